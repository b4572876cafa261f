#pragma once

#include "ContactUndo.h"

#include <QDateTime>
#include <QString>
#include <vector>

class TContactDBModel;

// Restoring a whole address book from one of its snapshots (the daily ones,
// those taken before a restore and before a new program version first
// opened the database; see ContactDBBackup.h for the files).
//
// A restore does not swap the database file: it compares the snapshot's
// contacts with the live ones by contact number and changes the live book
// through the model's own operations, so every change keeps its version,
// queues its jobs for the service and can be undone:
//   in the snapshot only   comes back as a new local contact (add job);
//   live only              goes to the trash (delete job);
//   in both, different     gets the snapshot's items and tags (update job).
// Photos are not in snapshots: a contact that comes back takes the photo of
// its newest kept version, a changed one keeps its own.

struct TSnapshotInfo {
    enum class TKind { Daily, BeforeRestore, BeforeVersion };
    QString File;
    TKind Kind = TKind::Daily;
    QDateTime Taken;       // local time; a daily one's date at midnight
    QString Version;       // BeforeVersion: the program version about to start
    int ContactCount = -1; // -1: the file cannot be read as a contact database
};

// The snapshots of the database file ADBFile, newest first.
std::vector<TSnapshotInfo> ListContactDBSnapshots(const QString& ADBFile);

struct TBookChange {
    int ContactID = 0;
    QString Name;
};
struct TBookDiff {
    std::vector<TBookChange> Added;   // in the snapshot only: would come back
    std::vector<TBookChange> Removed; // live only: would go to the trash
    std::vector<TBookChange> Changed; // in both, with other items or tags
    bool Empty() const { return Added.empty() && Removed.empty() && Changed.empty(); }
};

// What restoring ASnapshot would change in the model's book. False with
// AError when the snapshot cannot be read.
bool CompareBookWithSnapshot(TContactDBModel& AModel, const QString& ASnapshot, TBookDiff& ADiff,
                             QString& AError);

// Takes a snapshot of the live book first (a "before restore" one), then
// restores ASnapshot as described above. AStep receives the undo step of
// everything that was changed (even when a part failed). False with AError
// when the snapshot cannot be read, the first snapshot cannot be taken (then
// nothing is changed) or a change failed.
bool RestoreBookFromSnapshot(TContactDBModel& AModel, const QString& ASnapshot, TContactUndoStep& AStep,
                             QString& AError);
