#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

struct sqlite3;

// Daily snapshots of a user's contact database and their restoration.
//
// Where the files live (user folder = the folder of ktContacts.db):
//   <user folder>/backup/ktContacts-2026-12-16.db
//       one snapshot a day, named by the database's base name and the date
//       (yyyy-MM-dd); the newest 7 are kept. A snapshot is a complete,
//       self-contained database in rollback-journal mode (no -wal/-shm).
//   <user folder>/ktContacts.db.damaged-20261216-121500
//       a damaged database moved aside by RestoreContactDB (with its -wal and
//       -shm companions under the same name + "-wal" / "-shm"); never
//       overwritten (a "-2", "-3", ... suffix when the name is taken) and
//       never deleted by the program.
//
// Use at start-up, after PrepareUserContactDB and before the contact model
// opens the database (nothing else may have it open for writing):
//
//   const QString file = GetUserContactDBFile(id);
//   QString snapshotError; // not empty: no snapshot today, and why; never a reason to stop
//   const TContactDBCheck check =
//       CheckAndSnapshotContactDB(file, ContactDBSnapshotDir(file), QDate::currentDate(), snapshotError);
//   if (!check.Ok()) {
//       // Tell the user (check.FDetail holds SQLite's words) and offer:
//       const QString snapshot = NewestGoodSnapshot(file, ContactDBSnapshotDir(file));
//       // empty: nothing to restore. Otherwise, when the user agrees:
//       QString keptAside, error;
//       if (RestoreContactDB(file, snapshot, keptAside, error)) ... // tell where the old file is
//   }
//
// Every function reports failures through its result (and AError where it
// has one); none throws. All are Qt Core only and run on the calling thread.

// What CheckContactDB found.
enum class TContactDBState {
    Ok,           // opens, holds tables, and PRAGMA quick_check says "ok"
    Missing,      // no file at that path
    Empty,        // a zero-length file, or a database without any table
    NotADatabase, // cannot be opened or read as a database (wrong header, unreadable)
    Damaged       // opens, but quick_check reports problems (or fails with an error)
};

struct TContactDBCheck {
    TContactDBState FState = TContactDBState::Missing;
    // SQLite's own words for anything but Ok: the open or read error, or the
    // first lines of quick_check's report (at most 5, joined by "\n").
    QString FDetail;
    bool Ok() const { return FState == TContactDBState::Ok; }
};

// Checks a database file with PRAGMA quick_check. Opens it read-only: the
// file is never changed (a -wal file beside it is read, not checkpointed).
// Takes about as long as reading the whole file once.
TContactDBCheck CheckContactDB(const QString& ADBFile);

// The folder of the snapshots of ADBFile: "<folder of ADBFile>/backup/".
QString ContactDBSnapshotDir(const QString& ADBFile);
// The snapshot file name of ADBFile for a day: "ktContacts-2026-12-16.db".
QString ContactDBSnapshotName(const QString& ADBFile, QDate ADay);

// How many daily snapshots are kept.
inline constexpr int kContactDBSnapshotsKept = 7;

// Snapshots of their own beside the daily ones, pruned apart from them:
//   ktContacts-before-restore-20261218-053000.db
//       the state before a whole-book restore (the newest
//       kContactDBRestoreSnapshotsKept are kept);
//   ktContacts-before-version-1.4.0.db
//       the state before program version 1.4.0 first opened the database
//       (the newest kContactDBVersionSnapshotsKept are kept).
inline constexpr int kContactDBRestoreSnapshotsKept = 5;
inline constexpr int kContactDBVersionSnapshotsKept = 3;
QString ContactDBBeforeRestoreName(const QString& ADBFile, const QDateTime& ATime);
// Characters of AVersion other than letters, digits, ".", "-" and "_"
// become "_".
QString ContactDBBeforeVersionName(const QString& ADBFile, const QString& AVersion);

// Writes a snapshot of the database open on the caller's connection ASource
// (what that connection sees, its -wal file included) into ATarget in
// ASnapshotDir, completely or not at all, and prunes the extra snapshots
// of ADBFile. False with AError; ATarget is never overwritten.
bool SnapshotOpenContactDB(sqlite3* ASource, const QString& ADBFile, const QString& ASnapshotDir,
                           const QString& ATargetName, QString& AError);

// The snapshot before program version AVersion first uses ADBFile: taken
// when the file is sound and that version's snapshot does not exist yet
// (ATaken tells whether it was taken now). Run before the database is
// opened for writing, beside the daily snapshot, whatever that did.
bool SnapshotContactDBForVersion(const QString& ADBFile, const QString& ASnapshotDir, const QString& AVersion,
                                 bool& ATaken, QString& AError);

// Takes today's snapshot of ADBFile into ASnapshotDir (created when missing):
// - only when ADBFile passes CheckContactDB; a damaged database is never
//   snapshotted, so older good snapshots are never pushed out by copies of it;
// - at most one a day: when a snapshot named for AToday exists already, it is
//   kept as it is (true is returned);
// - with SQLite's online backup from a read-only connection, so what is in the
//   database's -wal file is included; written into a temporary file in
//   ASnapshotDir, fsynced, then renamed to its name (a crash leaves either no
//   snapshot or a complete one) and the folder fsynced;
// - afterwards the snapshots beyond the newest kContactDBSnapshotsKept (by the
//   date in their names) are deleted with any -wal/-shm/-journal beside
//   them; today's is never deleted, even when the clock has gone back and
//   newer-dated ones exist. Leftover temporary files older than an hour are
//   removed too.
// Returns true when a snapshot for AToday exists afterwards; otherwise false
// with the reason in AError. A failure is never a reason to stop the program.
bool SnapshotContactDB(const QString& ADBFile, const QString& ASnapshotDir, QDate AToday, QString& AError);

// The start-up step in one call: CheckContactDB(ADBFile) and, when the file
// is sound, SnapshotContactDB on the same connection, so the file is read by
// quick_check once, not twice, on the first start of a day. ASnapshotError
// is empty when today's snapshot exists afterwards, else it tells why not
// (for a file that is not sound: that no snapshot was taken, and why).
TContactDBCheck CheckAndSnapshotContactDB(const QString& ADBFile, const QString& ASnapshotDir, QDate AToday,
                                          QString& ASnapshotError);

// The snapshot files of ADBFile in ASnapshotDir (full paths), newest date
// first, whatever their state. Files with other names are ignored.
QStringList ListSnapshots(const QString& ADBFile, const QString& ASnapshotDir);
// The same, only those that pass CheckContactDB (each is checked: slow for
// big databases; NewestGoodSnapshot stops at the first good one).
QStringList ListGoodSnapshots(const QString& ADBFile, const QString& ASnapshotDir);
// The newest snapshot that passes CheckContactDB; empty when there is none.
QString NewestGoodSnapshot(const QString& ADBFile, const QString& ASnapshotDir);

// Puts a copy of ASnapshot in the place of ADBFile (its connection must be
// closed). Steps, each reported through AError when it fails:
// 1. ASnapshot must pass CheckContactDB; otherwise nothing is touched.
// 2. The snapshot is copied into a temporary file beside ADBFile and fsynced.
// 3. ADBFile and its "-wal" and "-shm" files are moved aside to
//    ADBFile + ".damaged-yyyyMMdd-HHmmss" (+ "-wal", "-shm"); a name already
//    taken is never overwritten ("-2", "-3", ... is appended). AKeptAsideAs
//    receives the new name of the database file (empty when ADBFile did not
//    exist).
// 4. The copy is renamed to ADBFile and the folder fsynced.
// When step 4 fails, the moved files are put back. The snapshot itself is
// left as it is.
bool RestoreContactDB(const QString& ADBFile, const QString& ASnapshot, QString& AKeptAsideAs,
                      QString& AError);
