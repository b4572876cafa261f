/*
 * Lists the snapshot files of a contact database, compares one with the live book and applies the
 * differences to the live book. Compare reads both sides into hashes keyed by contact number and
 * sorts the contacts into three lists; the preview hands out those lists, and the restore works
 * through them with one helper each. The restore holds the model's mutex from the comparison to
 * the last change, and takes a snapshot of the live book before it changes anything. The helpers
 * add to one shared undo step.
 */
#include "ContactBookRestore.h"

#include "ContactDBBackup.h"
#include "ContactDBModel.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QScopeGuard>

#include <sqlite3.h>

namespace {

// -1 marks a file that cannot be opened or queried, while 0 is a readable book without such rows;
// the list shows both kinds.
int SnapshotContactCount(const QString& AFile) {
    try {
        TSQLiteDatabase db(AFile, TSQLiteDatabase::TReadOnly{});
        TSQLiteQuery query(db, QStringLiteral("SELECT COUNT(*) FROM AB_Contacts WHERE FieldID = 1"));
        return query.Next() ? int(query.Int(0)) : 0;
    } catch (const std::exception&) {
        return -1;
    }
}

using TStates = QHash<int, TContactVersion>;

bool ReadStates(TSQLiteDatabase& ADB, int AUserID, TStates& AStates, QString& AError) {
    try {
        std::vector<TContactVersion> states;
        ReadContactStates(ADB, AUserID, states);
        for (TContactVersion& state : states)
            AStates.insert(state.ContactID, std::move(state));
        return true;
    } catch (const std::exception& e) {
        AError = QString::fromUtf8(e.what());
        return false;
    }
}

// Only items and tags count. A contact that differs in its photo alone is the same here, as the
// snapshot has no photo to give back.
bool SameState(const TContactVersion& A, const TContactVersion& B) {
    return A.Items == B.Items && A.Tags == B.Tags;
}

// The snapshot's and the live states and what differs.
struct TBookCompare {
    TStates Snapshot;
    TStates Live;
    TBookDiff Diff;
};

// With contacts 1, 2, 3 in the snapshot and 2, 3, 4 live, where 3 has other tags, Added gets 1,
// Changed gets 3 and Removed gets 4; contact 2 is in no list.
bool Compare(TContactDBModel& AModel, const QString& ASnapshot, TBookCompare& ACompare, QString& AError) {
    if (!QFileInfo::exists(ASnapshot)) {
        AError = QStringLiteral("\"%1\" does not exist").arg(ASnapshot);
        return false;
    }
    // Opening the file can throw before ReadStates and its own handler are reached.
    try {
        TSQLiteDatabase snapshot(ASnapshot, TSQLiteDatabase::TReadOnly{});
        if (!ReadStates(snapshot, AModel.LoginUserID(), ACompare.Snapshot, AError))
            return false;
    } catch (const std::exception& e) {
        AError = QString::fromUtf8(e.what());
        return false;
    }
    {
        // RestoreBookFromSnapshot calls this with the mutex already held, so the mutex has to be a
        // recursive one.
        std::lock_guard lock(AModel.Mutex());
        if (!ReadStates(AModel.SQLiteDB(), AModel.LoginUserID(), ACompare.Live, AError))
            return false;
    }
    for (auto it = ACompare.Snapshot.cbegin(); it != ACompare.Snapshot.cend(); ++it) {
        const auto live = ACompare.Live.constFind(it.key());
        if (live == ACompare.Live.cend())
            ACompare.Diff.Added.push_back({it.key(), it->Name});
        else if (!SameState(*it, *live))
            ACompare.Diff.Changed.push_back({it.key(), live->Name});
    }
    for (auto it = ACompare.Live.cbegin(); it != ACompare.Live.cend(); ++it)
        if (!ACompare.Snapshot.contains(it.key()))
            ACompare.Diff.Removed.push_back({it.key(), it->Name});
    // QHash has no fixed order, so the lists are sorted by number to come out the same each time.
    auto byNumber = [](const TBookChange& A, const TBookChange& B) { return A.ContactID < B.ContactID; };
    std::sort(ACompare.Diff.Added.begin(), ACompare.Diff.Added.end(), byNumber);
    std::sort(ACompare.Diff.Removed.begin(), ACompare.Diff.Removed.end(), byNumber);
    std::sort(ACompare.Diff.Changed.begin(), ACompare.Diff.Changed.end(), byNumber);
    return true;
}

} // namespace

std::vector<TSnapshotInfo> ListContactDBSnapshots(const QString& ADBFile) {
    const QFileInfo db(ADBFile);
    // The file name is escaped because a dot or bracket in it would otherwise act as pattern
    // syntax.
    const QString base = QRegularExpression::escape(db.completeBaseName());
    const QString suffix = QRegularExpression::escape(db.suffix());
    const QRegularExpression daily(QStringLiteral("^%1-(\\d{4}-\\d{2}-\\d{2})\\.%2$").arg(base, suffix));
    const QRegularExpression beforeRestore(
        QStringLiteral("^%1-before-restore-(\\d{8}-\\d{6})\\.%2$").arg(base, suffix));
    const QRegularExpression beforeVersion(QStringLiteral("^%1-before-version-(.+)\\.%2$").arg(base, suffix));
    std::vector<TSnapshotInfo> list;
    const QDir dir(ContactDBSnapshotDir(ADBFile));
    for (const QFileInfo& file : dir.entryInfoList(QDir::Files)) {
        TSnapshotInfo info;
        info.File = file.absoluteFilePath();
        if (const auto m = daily.match(file.fileName()); m.hasMatch()) {
            info.Kind = TSnapshotInfo::TKind::Daily;
            info.Taken =
                QDateTime(QDate::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd")), QTime(0, 0));
        } else if (const auto r = beforeRestore.match(file.fileName()); r.hasMatch()) {
            info.Kind = TSnapshotInfo::TKind::BeforeRestore;
            info.Taken = QDateTime::fromString(r.captured(1), QStringLiteral("yyyyMMdd-HHmmss"));
        } else if (const auto v = beforeVersion.match(file.fileName()); v.hasMatch()) {
            info.Kind = TSnapshotInfo::TKind::BeforeVersion;
            info.Version = v.captured(1);
            // This kind has a version in its name instead of a time, so the file's modification
            // time stands in.
            info.Taken = file.lastModified();
        } else {
            continue;
        }
        // Digits can fit the pattern without being a date, such as month 13; those files are left
        // out.
        if (!info.Taken.isValid())
            continue;
        info.ContactCount = SnapshotContactCount(info.File);
        list.push_back(std::move(info));
    }
    // A daily snapshot counts as midnight, so one taken before a restore later that day is listed
    // above it.
    std::sort(list.begin(), list.end(),
              [](const TSnapshotInfo& A, const TSnapshotInfo& B) { return A.Taken > B.Taken; });
    return list;
}

bool CompareBookWithSnapshot(TContactDBModel& AModel, const QString& ASnapshot, TBookDiff& ADiff,
                             QString& AError) {
    TBookCompare compare;
    if (!Compare(AModel, ASnapshot, compare, AError))
        return false;
    // Moved only on success, so a failed comparison leaves ADiff as it was.
    ADiff = std::move(compare.Diff);
    return true;
}

namespace {

// Live only: to the trash, with their delete jobs.
bool TrashLiveOnly(TContactDBModel& AModel, const TBookDiff& ADiff, TContactUndoStep& AStep) {
    if (ADiff.Removed.empty())
        return true;
    std::vector<int> ids;
    for (const TBookChange& change : ADiff.Removed)
        ids.push_back(change.ContactID);
    std::vector<int> trash;
    if (!AModel.DeleteContacts(ids, KtHistoryCause::BookRestored, &trash))
        return false;
    for (int entry : trash)
        if (entry != 0)
            AStep.Changes.push_back({TContactChange::TKind::Removed, 0, entry});
    return true;
}

// In the snapshot only: put in the trash as they were there, then restored
// like any trashed contact (numbers, tags, the photo of their newest kept
// version, add jobs).
bool BringBackSnapshotOnly(TContactDBModel& AModel, const TBookCompare& ACompare, TContactUndoStep& AStep) {
    if (ACompare.Diff.Added.empty())
        return true;
    bool ok = true;
    std::vector<int> entries;
    for (const TBookChange& change : ACompare.Diff.Added) {
        TContactVersion state = ACompare.Snapshot.value(change.ContactID);
        state.Cause = KtHistoryCause::BookRestored;
        state.Trashed = true;
        state.PhotoHash = AModel.NewestHistoryPhotoHash(change.ContactID);
        // An entry of 0 means the version was not stored. That contact is left out and makes the
        // result false, but the others can still come back.
        if (const int entry = AModel.AddContactVersion(state); entry != 0)
            entries.push_back(entry);
        else
            ok = false;
    }
    std::vector<int> restored;
    if (!AModel.RestoreFromTrash(entries, &restored))
        return false;
    // The undo step takes the contact numbers that RestoreFromTrash reports, not those of the
    // snapshot.
    for (int contactID : restored)
        if (contactID != 0)
            AStep.Changes.push_back({TContactChange::TKind::Added, contactID, 0});
    return ok;
}

// In both: the snapshot's items and tags, written like an edit; the contact
// keeps its photo; the state it had is kept in its history.
bool RewriteChanged(TContactDBModel& AModel, const TBookCompare& ACompare, TContactUndoStep& AStep) {
    bool ok = true;
    for (const TBookChange& change : ACompare.Diff.Changed) {
        TContactVersion state = ACompare.Snapshot.value(change.ContactID);
        TContactVersion current;
        // A contact that cannot be read is skipped and counted as a failure; the rest are still
        // rewritten.
        if (!AModel.GetCurrentContactVersion(change.ContactID, current)) {
            ok = false;
            continue;
        }
        // The snapshot has no photo to offer, so the live hash is carried into the state that gets
        // written.
        state.PhotoHash = current.PhotoHash;
        const TContactSaveResult result = AModel.RestoreContactState(state, KtHistoryCause::BookRestored);
        if (!result.Ok())
            ok = false;
        else if (result.VersionID != 0)
            AStep.Changes.push_back({TContactChange::TKind::Changed, change.ContactID, result.VersionID});
    }
    return ok;
}

} // namespace

bool RestoreBookFromSnapshot(TContactDBModel& AModel, const QString& ASnapshot, TContactUndoStep& AStep,
                             QString& AError) {
    std::lock_guard lock(AModel.Mutex());
    // Set before the first return, so the caller gets a valid empty step when nothing was changed.
    AStep = {KtUndoAction::RestoreBook, {}};
    TBookCompare compare;
    if (!Compare(AModel, ASnapshot, compare, AError))
        return false;
    // Checked before the present state is saved, so a book that already equals the snapshot costs
    // no extra file.
    if (compare.Diff.Empty())
        return true;
    const QString dbFile = AModel.SQLiteDB().FileName();
    if (!SnapshotOpenContactDB(AModel.SQLiteDB().Handle(), dbFile, ContactDBSnapshotDir(dbFile),
                               ContactDBBeforeRestoreName(dbFile, QDateTime::currentDateTime()), AError)) {
        AError =
            QStringLiteral("no snapshot of the present state could be taken, nothing was changed: ") + AError;
        return false;
    }
    // Each part goes on when another failed: what was done is in AStep.
    const bool trashed = TrashLiveOnly(AModel, compare.Diff, AStep);
    const bool broughtBack = BringBackSnapshotOnly(AModel, compare, AStep);
    const bool rewritten = RewriteChanged(AModel, compare, AStep);
    // The three results were stored first; joining the calls themselves with && would skip the
    // later parts after a failure.
    if (trashed && broughtBack && rewritten)
        return true;
    // The model may have no error text to give, so a general one is ready.
    AError = AModel.LastError().isEmpty() ? QStringLiteral("some contacts could not be restored")
                                          : AModel.LastError();
    return false;
}
