/*
 * Checks SQLite database files, copies them into dated or named snapshots, and puts a snapshot
 * back in place of the database. Copies take one path: a connection, opened by CheckFile or
 * supplied by the caller, feeds WriteBackup, which fills a hidden temporary file in the
 * destination folder, and RenameNoReplace then gives that file its final name. A half-written copy
 * therefore never carries a final name. Pruning finds old snapshots by file name, so the functions
 * that build names and those that match them must change together.
 */
#include "ContactDBBackup.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Limits both the problems quick_check looks for and the lines put into the detail text.
constexpr int kCheckLines = 5;

// Closes the connection when it goes out of scope.
struct TDBHandle {
    sqlite3* FDB = nullptr;
    TDBHandle() = default;
    // Copying is barred because two handles would close the same connection.
    TDBHandle(const TDBHandle&) = delete;
    TDBHandle& operator=(const TDBHandle&) = delete;
    ~TDBHandle() { Close(); }
    // Closing a null connection does nothing in SQLite, so Close may run more than once, as when
    // TakeSnapshot closes its source early and the destructor follows.
    void Close() {
        sqlite3_close_v2(FDB);
        FDB = nullptr;
    }
};

// A failed open usually still yields a connection that holds the detailed message; without one,
// the general text for the code has to do.
QString ErrorText(sqlite3* ADB, int ACode) {
    return ADB ? QString::fromUtf8(sqlite3_errmsg(ADB)) : QString::fromUtf8(sqlite3_errstr(ACode));
}

// Reads errno, so it has to run before any other call that may change it. FsyncPath builds its
// message before closing the descriptor for this reason.
QString SystemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Opens AFile for reading only. The last connection to a WAL database
// normally checkpoints it on close; this one must leave the file as it is.
bool OpenReadOnly(const QString& AFile, TDBHandle& AHandle, QString& AError) {
    const int rc =
        sqlite3_open_v2(QFile::encodeName(AFile).constData(), &AHandle.FDB, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
        AError = ErrorText(AHandle.FDB, rc);
        // SQLite normally hands back a connection even when opening fails, and that one needs
        // closing too. The message is fetched first because it belongs to the connection.
        AHandle.Close();
        return false;
    }
    sqlite3_extended_result_codes(AHandle.FDB, 1);
    // A call that meets another connection's lock retries for up to five seconds before it fails
    // as busy.
    sqlite3_busy_timeout(AHandle.FDB, 5000);
    sqlite3_db_config(AHandle.FDB, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    return true;
}

bool OpenReadWrite(const QString& AFile, TDBHandle& AHandle, QString& AError) {
    const int rc = sqlite3_open_v2(QFile::encodeName(AFile).constData(), &AHandle.FDB,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        AError = ErrorText(AHandle.FDB, rc);
        AHandle.Close();
        return false;
    }
    sqlite3_busy_timeout(AHandle.FDB, 5000);
    return true;
}

// Runs ASQL and gathers the first column of its rows as text (at most
// AMaxRows). False with SQLite's error (and its primary code) on failure.
bool QueryLines(sqlite3* ADB, const char* ASQL, QStringList& ALines, QString& AError, int& ACode,
                int AMaxRows = 1000) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(ADB, ASQL, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        // Steps to the end even when AMaxRows lines are stored, so an error in a later row still
        // fails the query. Lines are appended, so a caller that reuses ALines has to clear it
        // first.
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
            if (ALines.size() < AMaxRows)
                ALines << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        if (rc == SQLITE_DONE)
            rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK) {
        AError = ErrorText(ADB, rc);
        // With extended codes on, the upper bits carry extra detail: 267 is SQLITE_CORRUPT (11)
        // plus 1 << 8, and 267 & 0xff gives 11 again. Callers can then compare with the primary
        // codes.
        ACode = rc & 0xff;
    }
    sqlite3_finalize(stmt);
    return rc == SQLITE_OK;
}

TContactDBCheck Fail(TContactDBState AState, const QString& ADetail) {
    return {AState, ADetail};
}

// The check on an open connection: a readable schema with tables, then
// quick_check.
TContactDBCheck CheckOpenDB(sqlite3* ADB) {
    QStringList lines;
    QString error;
    int code = SQLITE_OK;
    // SQLite does not read the header when it opens a file, so this first query is where a file
    // that is no database shows itself.
    if (!QueryLines(ADB, "SELECT count(*) FROM sqlite_master", lines, error, code))
        return Fail(code == SQLITE_NOTADB ? TContactDBState::NotADatabase : TContactDBState::Damaged, error);
    if (lines.value(0) == QLatin1String("0"))
        return Fail(TContactDBState::Empty, QStringLiteral("the database holds no tables"));
    lines.clear();
    // quick_check(N) stops after N problems; the first few tell enough.
    const QByteArray sql = "PRAGMA quick_check(" + QByteArray::number(kCheckLines) + ")";
    const bool ran = QueryLines(ADB, sql.constData(), lines, error, code, kCheckLines);
    // A sound database gives exactly one row, "ok"; other rows describe problems.
    if (ran && lines == QStringList{QStringLiteral("ok")})
        return {TContactDBState::Ok, {}};
    // When the check itself broke off, its error follows whatever problems it had listed before.
    if (!ran)
        lines << error;
    return Fail(TContactDBState::Damaged, lines.mid(0, kCheckLines).join(QLatin1Char('\n')));
}

// Checks AFile and, when it is sound, leaves the connection open in AHandle.
TContactDBCheck CheckFile(const QString& AFile, TDBHandle& AHandle) {
    const QFileInfo info(AFile);
    if (!info.exists())
        return Fail(TContactDBState::Missing, QStringLiteral("no such file"));
    if (!info.isFile())
        return Fail(TContactDBState::NotADatabase, QStringLiteral("not a regular file"));
    // SQLite accepts a file of 0 bytes as a new database without tables, so this case is caught
    // early and gets its own detail text.
    if (info.size() == 0)
        return Fail(TContactDBState::Empty, QStringLiteral("the file is empty (0 bytes)"));
    QString error;
    if (!OpenReadOnly(AFile, AHandle, error))
        return Fail(TContactDBState::NotADatabase, error);
    TContactDBCheck check = CheckOpenDB(AHandle.FDB);
    if (!check.Ok())
        AHandle.Close();
    return check;
}

// Syncing a file covers its contents; syncing the folder is what makes a rename inside it last
// through a power loss.
bool FsyncPath(const QString& APath, bool AFolder, QString& AError) {
    const int fd =
        ::open(QFile::encodeName(APath).constData(), O_RDONLY | O_CLOEXEC | (AFolder ? O_DIRECTORY : 0));
    if (fd < 0 || ::fsync(fd) != 0) {
        AError = QStringLiteral("cannot sync \"%1\": %2").arg(APath, SystemError());
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

// Renames AFrom to ATo unless ATo exists (checked by the kernel, no race).
bool RenameNoReplace(const QString& AFrom, const QString& ATo, QString& AError) {
    const QByteArray from = QFile::encodeName(AFrom);
    const QByteArray to = QFile::encodeName(ATo);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // File systems without the flag: a hard link also refuses an existing name.
    if ((errno == EINVAL || errno == ENOSYS) && ::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return true;
    }
    // The text describes the last call that failed: renameat2, or the link if the fallback was
    // tried.
    AError = QStringLiteral("cannot rename \"%1\" to \"%2\": %3").arg(AFrom, ATo, SystemError());
    return false;
}

// AFolder must end with a slash. The leading dot keeps the file out of the snapshot listings,
// which leave out hidden files, and together with the base name and ".tmp" it is what
// RemoveStaleTemps looks for. The file lies in the destination folder because a rename cannot
// cross file systems.
QString TempName(const QString& AFolder, const QString& AFinalName) {
    return AFolder + QLatin1Char('.') + AFinalName + QLatin1Char('.') +
           QString::number(QRandomGenerator::global()->generate64(), 36) + QStringLiteral(".tmp");
}

QString WithSlash(const QString& AFolder) {
    return AFolder.endsWith(QLatin1Char('/')) ? AFolder : AFolder + QLatin1Char('/');
}

// Writes a complete copy of the database open on ASource into the new file
// ATarget with the online backup (which reads what the source connection
// sees, its -wal file included), turns it into a plain rollback-journal
// database and fsyncs it. Removes ATarget on failure.
bool WriteBackup(sqlite3* ASource, const QString& ATarget, QString& AError) {
    // SQLite may have created companion files beside the copy, so they go with it. The failures
    // below return through here, which lets callers forget the temporary name when WriteBackup
    // returns false.
    auto fail = [&](const QString& AWhat) {
        AError = AWhat;
        QFile::remove(ATarget);
        QFile::remove(ATarget + QStringLiteral("-wal"));
        QFile::remove(ATarget + QStringLiteral("-shm"));
        QFile::remove(ATarget + QStringLiteral("-journal"));
        return false;
    };
    {
        // The block closes this connection before the second one opens the same file.
        TDBHandle dest;
        QString error;
        if (!OpenReadWrite(ATarget, dest, error))
            return fail(QStringLiteral("cannot create \"%1\": %2").arg(ATarget, error));
        // The file is only renamed into place when complete, so it needs no
        // journal; it is synced below.
        sqlite3_exec(dest.FDB, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
        sqlite3_backup* backup = sqlite3_backup_init(dest.FDB, "main", ASource, "main");
        if (!backup)
            return fail(QStringLiteral("backup failed: %1").arg(ErrorText(dest.FDB, SQLITE_ERROR)));
        // -1 asks for all pages in one step, so only SQLITE_DONE is success; SQLITE_OK would mean
        // that pages remain.
        int rc = sqlite3_backup_step(backup, -1);
        // Has to run whatever the step returned, because it frees the backup object. Its own
        // result can report an error too, so both are tested.
        const int finish = sqlite3_backup_finish(backup);
        if (rc != SQLITE_DONE || finish != SQLITE_OK)
            return fail(QStringLiteral("backup failed: %1")
                            .arg(rc != SQLITE_DONE && rc != SQLITE_OK ? QString::fromUtf8(sqlite3_errstr(rc))
                                                                      : ErrorText(dest.FDB, finish)));
    }
    {
        // The copy carries the source's WAL flag in its header; reopened,
        // it is switched to a single self-contained file.
        TDBHandle dest;
        QString error;
        if (!OpenReadWrite(ATarget, dest, error))
            return fail(QStringLiteral("cannot reopen \"%1\": %2").arg(ATarget, error));
        QStringList mode;
        int code = 0;
        if (!QueryLines(dest.FDB, "PRAGMA journal_mode=DELETE", mode, error, code) ||
            mode.value(0) != QLatin1String("delete"))
            return fail(QStringLiteral("cannot leave WAL mode in \"%1\": %2").arg(ATarget, error));
    }
    QString error;
    // With synchronous off during the copy, nothing has forced the pages to disk yet. This must
    // happen before the caller's rename, or a crash could leave the final name on incomplete data.
    if (!FsyncPath(ATarget, false, error))
        return fail(error);
    return true;
}

// Removes the temporary files of ADBFile's snapshots and restorations left
// in AFolder by interrupted runs (older than an hour, so a second program
// busy with a snapshot keeps its own).
void RemoveStaleTemps(const QString& ADBFile, const QString& AFolder) {
    const QDateTime limit = QDateTime::currentDateTime().addSecs(-3600);
    const QString pattern =
        QLatin1Char('.') + QFileInfo(ADBFile).completeBaseName() + QStringLiteral("*.tmp");
    // QDir::Hidden is needed because the temporary names start with a dot.
    for (const QFileInfo& info : QDir(AFolder).entryInfoList({pattern}, QDir::Files | QDir::Hidden))
        if (info.lastModified() < limit)
            QFile::remove(info.absoluteFilePath());
}

struct TSnapshotFile {
    QDate FDate;
    QString FPath;
};

std::vector<TSnapshotFile> SnapshotFiles(const QString& ADBFile, const QString& ASnapshotDir) {
    const QFileInfo db(ADBFile);
    // Base name and suffix are escaped because they may hold characters with a meaning in
    // patterns, such as the dot in "my.contacts". The anchors and digits keep out the
    // before-restore and before-version snapshots, which can share the folder and the base name.
    const QRegularExpression pattern(
        QStringLiteral("^%1-(\\d{4}-\\d{2}-\\d{2})\\.%2$")
            .arg(QRegularExpression::escape(db.completeBaseName()), QRegularExpression::escape(db.suffix())));
    std::vector<TSnapshotFile> files;
    const QDir dir(ASnapshotDir);
    for (const QString& name : dir.entryList(QDir::Files)) {
        const QRegularExpressionMatch m = pattern.match(name);
        if (!m.hasMatch())
            continue;
        const QDate date = QDate::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd"));
        // The digits alone would admit a month 13. Such a file is skipped, so it is neither
        // offered for restoring nor pruned.
        if (date.isValid())
            files.push_back({date, dir.filePath(name)});
    }
    // Newest first is relied on by callers: PruneSnapshots spares the front of the list, and
    // NewestGoodSnapshot stops at the first sound entry.
    std::sort(files.begin(), files.end(),
              [](const TSnapshotFile& A, const TSnapshotFile& B) { return A.FDate > B.FDate; });
    return files;
}

void PruneSnapshots(const QString& ADBFile, const QString& ASnapshotDir, const QString& AKeep) {
    const auto files = SnapshotFiles(ADBFile, ASnapshotDir);
    // If the clock was set back, the snapshot just taken sorts behind those with later days and
    // may fall past the limit. The comparison with AKeep saves it from being deleted at once.
    for (size_t i = kContactDBSnapshotsKept; i < files.size(); ++i)
        if (QFileInfo(files[i].FPath) != QFileInfo(AKeep))
            for (const char* suffix : {"", "-wal", "-shm", "-journal"})
                QFile::remove(files[i].FPath + QLatin1String(suffix));
}

QString StateText(TContactDBState AState) {
    switch (AState) {
    case TContactDBState::Ok:
        return QStringLiteral("sound");
    case TContactDBState::Missing:
        return QStringLiteral("missing");
    case TContactDBState::Empty:
        return QStringLiteral("empty");
    case TContactDBState::NotADatabase:
        return QStringLiteral("not a database");
    case TContactDBState::Damaged:
        return QStringLiteral("damaged");
    }
    return {};
}

} // namespace

// The connection serves the check alone and is closed on return.
TContactDBCheck CheckContactDB(const QString& ADBFile) {
    TDBHandle handle;
    return CheckFile(ADBFile, handle);
}

QString ContactDBSnapshotDir(const QString& ADBFile) {
    return WithSlash(QFileInfo(ADBFile).absolutePath()) + QStringLiteral("backup/");
}

// The day goes before the last suffix: "friends.v2.db" gives "friends.v2-", the day, then ".db".
// SnapshotFiles matches exactly this form.
QString ContactDBSnapshotName(const QString& ADBFile, QDate ADay) {
    const QFileInfo db(ADBFile);
    return db.completeBaseName() + QLatin1Char('-') + ADay.toString(QStringLiteral("yyyy-MM-dd")) +
           QLatin1Char('.') + db.suffix();
}

namespace {

QString NotSnapshotted(const QString& ADBFile, const TContactDBCheck& ACheck) {
    return QStringLiteral("\"%1\" is %2, no snapshot taken: %3")
        .arg(ADBFile, StateText(ACheck.FState), ACheck.FDetail);
}

// SnapshotContactDB; ASource is a connection to ADBFile that has passed the
// check already, or null to check when a snapshot is due.
bool TakeSnapshot(const QString& ADBFile, const QString& ASnapshotDir, QDate AToday, TDBHandle* ASource,
                  QString& AError) {
    // An invalid date formats as an empty string, which would give a name SnapshotFiles does not
    // recognise.
    if (!AToday.isValid()) {
        AError = QStringLiteral("no valid date for the snapshot");
        return false;
    }
    const QString folder = WithSlash(ASnapshotDir);
    if (!QDir().mkpath(folder)) {
        AError = QStringLiteral("cannot create the folder \"%1\"").arg(folder);
        return false;
    }
    RemoveStaleTemps(ADBFile, folder);
    const QString name = ContactDBSnapshotName(ADBFile, AToday);
    const QString target = folder + name;
    // One snapshot a day is enough: when today's exists, the check and the copy are both skipped
    // and only the pruning below runs.
    if (!QFileInfo::exists(target)) {
        TDBHandle own;
        // Refers to the caller's connection or to the local one, so the steps below are the same
        // for both.
        TDBHandle& source = ASource ? *ASource : own;
        if (!ASource) {
            const TContactDBCheck check = CheckFile(ADBFile, source);
            if (!check.Ok()) {
                AError = NotSnapshotted(ADBFile, check);
                return false;
            }
        }
        const QString temp = TempName(folder, name);
        if (!WriteBackup(source.FDB, temp, AError))
            return false;
        // This closes the caller's connection too when one was passed in, so the caller must not
        // use it afterwards.
        source.Close();
        if (!RenameNoReplace(temp, target, AError)) {
            QFile::remove(temp);
            // Another program took today's snapshot meanwhile: that one stays.
            if (!QFileInfo::exists(target))
                return false;
            AError.clear();
        }
        QString syncError;
        FsyncPath(folder, true, syncError); // the snapshot is complete either way
    }
    // Pruning comes last, so a failed snapshot does not cost an older one.
    PruneSnapshots(ADBFile, folder, target);
    return true;
}

} // namespace

bool SnapshotContactDB(const QString& ADBFile, const QString& ASnapshotDir, QDate AToday, QString& AError) {
    return TakeSnapshot(ADBFile, ASnapshotDir, AToday, nullptr, AError);
}

TContactDBCheck CheckAndSnapshotContactDB(const QString& ADBFile, const QString& ASnapshotDir, QDate AToday,
                                          QString& ASnapshotError) {
    ASnapshotError.clear();
    TDBHandle source;
    // One connection serves both the check and the copy, so quick_check, which may take long on a
    // large database, does not run twice.
    const TContactDBCheck check = CheckFile(ADBFile, source);
    if (!check.Ok())
        ASnapshotError = NotSnapshotted(ADBFile, check);
    else
        TakeSnapshot(ADBFile, ASnapshotDir, AToday, &source, ASnapshotError);
    // The result speaks of the database only; a snapshot that failed shows up in ASnapshotError
    // and leaves the check as it is.
    return check;
}

QStringList ListSnapshots(const QString& ADBFile, const QString& ASnapshotDir) {
    QStringList paths;
    for (const auto& file : SnapshotFiles(ADBFile, ASnapshotDir))
        paths << file.FPath;
    return paths;
}

// Runs the full check on every daily snapshot, so the time grows with their number and size. When
// only one is wanted, NewestGoodSnapshot stops earlier.
QStringList ListGoodSnapshots(const QString& ADBFile, const QString& ASnapshotDir) {
    QStringList good;
    for (const QString& path : ListSnapshots(ADBFile, ASnapshotDir))
        if (CheckContactDB(path).Ok())
            good << path;
    return good;
}

QString NewestGoodSnapshot(const QString& ADBFile, const QString& ASnapshotDir) {
    // Damaged newer snapshots are passed over until a sound one turns up; an empty result means
    // there is none.
    for (const QString& path : ListSnapshots(ADBFile, ASnapshotDir))
        if (CheckContactDB(path).Ok())
            return path;
    return {};
}

bool RestoreContactDB(const QString& ADBFile, const QString& ASnapshot, QString& AKeptAsideAs,
                      QString& AError) {
    // The current database stays untouched until a complete copy of the snapshot lies beside it;
    // only then are files moved. Connections to ADBFile should be closed before the call, since an
    // open one would go on using the files that are set aside.
    AKeptAsideAs.clear();
    TDBHandle source;
    const TContactDBCheck check = CheckFile(ASnapshot, source);
    if (!check.Ok()) {
        AError = QStringLiteral("the snapshot \"%1\" is %2: %3")
                     .arg(ASnapshot, StateText(check.FState), check.FDetail);
        return false;
    }
    const QFileInfo db(ADBFile);
    const QString folder = WithSlash(db.absolutePath());
    RemoveStaleTemps(ADBFile, folder);
    // The copy is made in the database's own folder, so the last step is a plain rename. The
    // snapshot itself is only read and remains available.
    const QString temp = TempName(folder, db.fileName());
    if (!WriteBackup(source.FDB, temp, AError))
        return false;
    source.Close();

    // The database and its companions go aside under one new name.
    const QStringList suffixes{QString(), QStringLiteral("-wal"), QStringLiteral("-shm")};
    // A "-wal" file left behind could be taken for the log of the restored database, so the
    // companions move as well. They keep their suffixes, so the database set aside still finds its
    // own log.
    const QString base = ADBFile + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    auto taken = [&](const QString& AName) {
        for (const QString& s : suffixes)
            if (QFileInfo::exists(AName + s))
                return true;
        return false;
    };
    QString aside = base;
    // Counts up until none of the three names is in use: the plain name first, then the same with
    // "-2", then "-3". Two restorations within one second therefore get different names.
    for (int n = 2; taken(aside); ++n)
        aside = base + QLatin1Char('-') + QString::number(n);

    QStringList moved; // suffixes moved so far
    // Undoes the moves made so far. It reads moved when it is called, not when it is defined, and
    // its own errors go into ignored so that AError keeps the cause of the failure.
    auto putBack = [&] {
        QString ignored;
        for (const QString& s : moved)
            RenameNoReplace(aside + s, ADBFile + s, ignored);
    };
    for (const QString& s : suffixes) {
        // A missing file is no obstacle: a lost database can be restored, and often there are no
        // companions.
        if (!QFileInfo::exists(ADBFile + s))
            continue;
        if (!RenameNoReplace(ADBFile + s, aside + s, AError)) {
            putBack();
            QFile::remove(temp);
            return false;
        }
        moved << s;
    }
    // If a file has appeared under the database's name since the move, this refuses to replace it
    // and the restoration fails.
    if (!RenameNoReplace(temp, ADBFile, AError)) {
        putBack();
        QFile::remove(temp);
        return false;
    }
    // Reported only when the database file itself was moved; if just a companion was found,
    // AKeptAsideAs stays empty.
    if (moved.contains(QString()))
        AKeptAsideAs = aside;
    // The restored file is already in place, so a failed folder sync is not reported as a failed
    // restoration.
    QString syncError;
    FsyncPath(folder, true, syncError);
    return true;
}

// --- Snapshots of their own: before a restore, before a new version ----------

namespace {

// The extra snapshots of ADBFile whose names start with "<base>-APrefix",
// newest (by modification time) first.
QFileInfoList ExtraSnapshots(const QString& ADBFile, const QString& ASnapshotDir, const QString& APrefix) {
    const QFileInfo db(ADBFile);
    // Sorted by modification time because version names do not sort by age: as text, "1.10" comes
    // before "1.9".
    return QDir(ASnapshotDir)
        .entryInfoList(
            {db.completeBaseName() + QLatin1Char('-') + APrefix + QStringLiteral("*.") + db.suffix()},
            QDir::Files, QDir::Time);
}

void PruneExtraSnapshots(const QString& ADBFile, const QString& ASnapshotDir) {
    // Each kind has its own limit, so a run of restorations cannot push out the snapshots taken
    // before new versions.
    for (const auto& [prefix, kept] :
         {std::pair{QStringLiteral("before-restore-"), kContactDBRestoreSnapshotsKept},
          std::pair{QStringLiteral("before-version-"), kContactDBVersionSnapshotsKept}}) {
        const QFileInfoList files = ExtraSnapshots(ADBFile, ASnapshotDir, prefix);
        for (qsizetype i = kept; i < files.size(); ++i)
            for (const char* suffix : {"", "-wal", "-shm", "-journal"})
                QFile::remove(files[i].absoluteFilePath() + QLatin1String(suffix));
    }
}

// ASource belongs to the caller and stays open. Unlike TakeSnapshot, an existing ATargetName
// counts as a failure here, and the older file is kept.
bool WriteNamedSnapshot(sqlite3* ASource, const QString& ADBFile, const QString& ASnapshotDir,
                        const QString& ATargetName, QString& AError) {
    const QString folder = WithSlash(ASnapshotDir);
    if (!QDir().mkpath(folder)) {
        AError = QStringLiteral("cannot create the folder \"%1\"").arg(folder);
        return false;
    }
    RemoveStaleTemps(ADBFile, folder);
    const QString temp = TempName(folder, ATargetName);
    if (!WriteBackup(ASource, temp, AError))
        return false;
    if (!RenameNoReplace(temp, folder + ATargetName, AError)) {
        QFile::remove(temp);
        return false;
    }
    QString syncError;
    FsyncPath(folder, true, syncError);
    // Reached only when the new snapshot is in place, so a failed attempt removes no older ones.
    PruneExtraSnapshots(ADBFile, folder);
    return true;
}

} // namespace

// The part after the base name has to match the prefix in PruneExtraSnapshots. The time is exact
// to the second, so two calls within one second give the same name and the second snapshot is
// refused.
QString ContactDBBeforeRestoreName(const QString& ADBFile, const QDateTime& ATime) {
    const QFileInfo db(ADBFile);
    return db.completeBaseName() + QStringLiteral("-before-restore-") +
           ATime.toString(QStringLiteral("yyyyMMdd-HHmmss")) + QLatin1Char('.') + db.suffix();
}

QString ContactDBBeforeVersionName(const QString& ADBFile, const QString& AVersion) {
    // Other characters become underscores, so "2.1 beta/3" gives "2.1_beta_3". A slash left in
    // would point into another folder.
    static const QRegularExpression unsafe(QStringLiteral("[^0-9A-Za-z._-]"));
    const QFileInfo db(ADBFile);
    return db.completeBaseName() + QStringLiteral("-before-version-") +
           QString(AVersion).replace(unsafe, QStringLiteral("_")) + QLatin1Char('.') + db.suffix();
}

bool SnapshotOpenContactDB(sqlite3* ASource, const QString& ADBFile, const QString& ASnapshotDir,
                           const QString& ATargetName, QString& AError) {
    // No check runs here; the copy holds what the caller's open connection sees.
    return WriteNamedSnapshot(ASource, ADBFile, ASnapshotDir, ATargetName, AError);
}

bool SnapshotContactDBForVersion(const QString& ADBFile, const QString& ASnapshotDir, const QString& AVersion,
                                 bool& ATaken, QString& AError) {
    ATaken = false;
    const QString name = ContactDBBeforeVersionName(ADBFile, AVersion);
    // A snapshot already taken for this version is kept and counts as success, with ATaken left
    // false. This way a later call does not replace the earlier state with a newer one.
    if (QFileInfo::exists(WithSlash(ASnapshotDir) + name))
        return true;
    TDBHandle source;
    const TContactDBCheck check = CheckFile(ADBFile, source);
    if (!check.Ok()) {
        AError = NotSnapshotted(ADBFile, check);
        return false;
    }
    // ATaken becomes true only for a snapshot written by this call, which lets the caller tell it
    // from one that was there before.
    ATaken = WriteNamedSnapshot(source.FDB, ADBFile, ASnapshotDir, name, AError);
    return ATaken;
}
