// Deleting contacts into the trash, bringing them back, and writing a kept
// version back over a contact: each with the jobs that carry it to the
// service.
#include "ContactDBModel.h"
#include "ContactStoreSQL.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>

#include <sqlite3.h>

using namespace kt::store;

namespace {

// A transaction of the operation's own, unless the caller has one open
// (then the statements join it and the caller commits).
class TOwnTransaction {
public:
    // Autocommit is on exactly when no transaction is open on the connection, so it tells whether
    // this object has to begin one. BEGIN IMMEDIATE takes the write lock at once: a database busy
    // with another writer shows up as Open() being false, before any work is done.
    explicit TOwnTransaction(sqlite3* ADB) : FDB(ADB), FOwn(sqlite3_get_autocommit(ADB) != 0) {
        FOpen = !FOwn || sqlite3_exec(FDB, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~TOwnTransaction() { Rollback(); }
    TOwnTransaction(const TOwnTransaction&) = delete;
    TOwnTransaction& operator=(const TOwnTransaction&) = delete;
    bool Open() const { return FOpen; }
    bool Own() const { return FOwn; }
    // Joined to the caller's transaction, this reports success although nothing is on disk yet;
    // the data becomes permanent with the caller's commit.
    bool Commit() {
        if (!FOwn)
            return true;
        if (sqlite3_exec(FDB, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            return Rollback();
        FOwn = false;
        return true;
    }
    // The result is false in every case so that a failing operation can end with "return
    // transaction.Rollback()". SQLite rolls back by itself on some errors, after which autocommit
    // is on again and there is nothing left to undo; hence the check. In a joined transaction
    // nothing is undone here: the statements already run stay pending, and the caller has to roll
    // back.
    bool Rollback() {
        if (FOwn && sqlite3_get_autocommit(FDB) == 0)
            sqlite3_exec(FDB, "ROLLBACK", nullptr, nullptr, nullptr);
        FOwn = false;
        return false;
    }

private:
    sqlite3* FDB;
    // Cleared once the own transaction has ended, which turns the destructor's Rollback() into a
    // no-op after a commit.
    bool FOwn;
    bool FOpen = false;
};

// The big page cache for an operation on many contacts.
class TBulkChange {
public:
    // FModel doubles as the flag: it stays null up to and including 500 contacts, and then neither
    // Begin nor End is called.
    TBulkChange(TContactDBModel& AModel, size_t ACount) : FModel(ACount > 500 ? &AModel : nullptr) {
        if (FModel)
            FModel->BeginBulkChange();
    }
    ~TBulkChange() {
        if (FModel)
            FModel->EndBulkChange();
    }
    TBulkChange(const TBulkChange&) = delete;
    TBulkChange& operator=(const TBulkChange&) = delete;

private:
    TContactDBModel* FModel;
};

// "[a][b c]" gives "a" and "b c"; an empty pair "[]" gives nothing, since a name needs at least
// one character.
QStringList TagNames(const QString& ATags) {
    static const QRegularExpression tag(QStringLiteral("\\[([^\\]]+)\\]"));
    QStringList names;
    for (auto it = tag.globalMatch(ATags); it.hasNext();)
        names << it.next().captured(1);
    return names;
}

// The statement that writes a trashed version's items as live rows; with
// AContactID 0 each entry gets its own old number.
const QString kRestoreItemsSQL =
    QStringLiteral("INSERT INTO AB_Contacts (ContactID, FieldID, FieldTypeID, Content, UpdateTime, UserID) "
                   "SELECT IFNULL(NULLIF(?1, 0), h.ContactID), json_extract(j.value, '$[0]'), "
                   "json_extract(j.value, '$[1]'), json_extract(j.value, '$[2]'), ?2, ?3 FROM "
                   "AB_ContactHistory h, json_each(h.Items) j WHERE +h.UserID = ?3 AND h.ID IN (");

} // namespace

bool TContactDBModel::DeleteContacts(const std::vector<int>& AContactIDList, const QString& ACause,
                                     std::vector<int>* ATrashIDs) {
    std::lock_guard lock(FMutex);
    // Declared before the transaction and therefore destroyed after it: on every return path the
    // commit or rollback is over before the bulk change ends.
    TBulkChange bulk(*this, AContactIDList.size());
    TOwnTransaction transaction(FSQLiteDB->Handle());
    if (!transaction.Open())
        return false;
    std::vector<int> serviceIDs;
    std::vector<int> trashIDs;
    try {
        // The service ids are read while the rows still exist.
        for (const auto& chunk : SplitIDs(AContactIDList)) {
            // The user goes first because its placeholder precedes the IN list. Contacts without a
            // service number are filtered out by the query and so get no delete job; an add job
            // still queued for one is dropped by sync up when it finds the contact gone.
            QVariantList params{FLoginUserID};
            params += ToParams(chunk);
            const std::vector<int> found = QueryIntegers(
                *FSQLiteDB,
                {QStringLiteral("SELECT NimbraContactID FROM AB_Contacts WHERE UserID = ? AND FieldID = 1 "
                                "AND IFNULL(NimbraContactID, 0) <> 0 AND ContactID IN (") +
                     SQLPlaceholders(chunk.size()) + QLatin1Char(')'),
                 params});
            serviceIDs.insert(serviceIDs.end(), found.begin(), found.end());
        }
        // Has to run before DelContactRows, as the kept state is taken from rows that are about to
        // disappear.
        trashIDs = KeepContactVersions(AContactIDList, ACause, true);
    } catch (const std::exception& e) {
        SetLastError(QString::fromUtf8(e.what()));
        return transaction.Rollback();
    }
    if (!DelContactRows(AContactIDList))
        return transaction.Rollback();
    for (int serviceID : serviceIDs)
        if (!AddContactToNimbraQueue(ndtDelete, serviceID))
            return transaction.Rollback();
    // Commit() clears the flag, so ownership has to be remembered beforehand for the photo step.
    const bool own = transaction.Own();
    if (!transaction.Commit())
        return false;
    // Files cannot be rolled back, so they go only after a successful commit. Within a caller's
    // transaction the deletion may still be undone, and the photos are left in place.
    if (own)
        RemoveContactPhotos(AContactIDList);
    if (ATrashIDs)
        *ATrashIDs = std::move(trashIDs);
    return true;
}

namespace {

// A trash entry on its way back: the contact number it gets, its tag text
// and photo.
struct TRestoredEntry {
    // Stays 0 for an entry that needs a new number until WriteRestoredItems has generated one.
    int ContactID = 0;
    QString Tags;
    QString PhotoHash;
};
using TRestoredEntries = QHash<int, TRestoredEntry>; // by trash entry

// Writes the items of the trashed entries among AHistoryIDs back as live
// rows, each under its old number when that is free, else a new one.
TRestoredEntries WriteRestoredItems(TContactDBModel& AModel, const std::vector<int>& AHistoryIDs) {
    TSQLiteDatabase& db = AModel.SQLiteDB();
    const int user = AModel.LoginUserID();
    TRestoredEntries restored;
    std::vector<int> sameNumber;
    std::vector<int> newNumber;
    // Numbers given out in this call. Their rows are written only after all entries are sorted, so
    // the EXISTS test in the query cannot see them yet.
    QSet<int> taken;
    for (const auto& chunk : SplitIDs(AHistoryIDs)) {
        QVariantList params{user};
        params += ToParams(chunk);
        // Entries of another user or no longer in the trash yield no row and are missing from the
        // result; restoring an entry a second time thus writes nothing.
        TSQLiteQuery query(
            db, {QStringLiteral("SELECT h.ID, h.ContactID, IFNULL(h.Tags, ''), IFNULL(h.PhotoHash, ''), "
                                "EXISTS (SELECT 1 FROM AB_Contacts c WHERE c.UserID = h.UserID AND "
                                "c.ContactID = h.ContactID) FROM AB_ContactHistory h WHERE +h.UserID = "
                                "? AND +h.Trashed <> 0 AND h.ID IN (") +
                     SQLPlaceholders(chunk.size()) + QLatin1Char(')'),
                 params});
        while (query.Next()) {
            const int entry = int(query.Int(0));
            int contactID = int(query.Int(1));
            // Two trash entries may hold the same contact number. With entries 5 and 9 both of
            // contact 12 and 12 not live, the one read first gets 12 back and the other goes to
            // newNumber.
            if (query.Int(4) != 0 || taken.contains(contactID)) {
                contactID = 0; // the number is live again: a new one below
                newNumber.push_back(entry);
            } else {
                sameNumber.push_back(entry);
                taken.insert(contactID);
            }
            restored.insert(entry, {contactID, query.Text(2), query.Text(3)});
        }
    }
    const QString now = FormatDateTimeText(TDateTime::Now());
    for (const auto& chunk : SplitIDs(sameNumber)) {
        // The leading 0 makes NULLIF yield NULL, so IFNULL falls back to each entry's own number
        // and one statement serves many entries. SQLite numbers a plain "?" one above the highest
        // so far, so the ids bind from the fourth value on, after ?1 to ?3.
        QVariantList params{0, now, user};
        params += ToParams(chunk);
        // Sorting by the JSON array's index inserts the items in the order in which they were
        // kept. No NimbraContactID is written, so the rows come back without their old service
        // number.
        db.Exec(kRestoreItemsSQL + SQLPlaceholders(chunk.size()) +
                    QStringLiteral(") ORDER BY h.ID, CAST(j.key AS INTEGER)"),
                params);
    }
    // One entry at a time, since each needs a number of its own. The old numbers are already back
    // in the table here, and each entry's rows are written before the next number is generated.
    for (int entry : newNumber) {
        const int contactID = AModel.GenerateContactID();
        db.Exec(kRestoreItemsSQL + QStringLiteral("?) ORDER BY CAST(j.key AS INTEGER)"),
                {contactID, now, user, entry});
        restored[entry].ContactID = contactID;
    }
    return restored;
}

// The restored contacts' tag texts (user tags deleted from the tree since
// are made again), their entries no longer trashed, one add job each.
void WriteRestoredTagsAndJobs(TContactDBModel& AModel, const TRestoredEntries& ARestored) {
    TSQLiteDatabase& db = AModel.SQLiteDB();
    const int user = AModel.LoginUserID();
    // A set, so that a tag shared by many restored contacts is checked and created once.
    QSet<QString> tagNames;
    for (auto it = ARestored.cbegin(); it != ARestored.cend(); ++it) {
        if (it->Tags.isEmpty())
            continue;
        db.Exec(QStringLiteral("INSERT INTO AB_ContactTags (ContactID, Tags, UserID) VALUES (?, ?, ?)"),
                {it->ContactID, it->Tags, user});
        for (const QString& name : TagNames(it->Tags))
            tagNames.insert(name);
    }
    // Throwing carries the failure to the handler in RestoreFromTrash, which rolls the whole
    // restore back instead of leaving contacts with tags that the tree lacks.
    for (const QString& name : tagNames)
        if (AModel.UserTagValidate(0, name) && !AModel.AddUserTag(name, 0))
            throw ESQLiteError(SQLITE_ERROR, AModel.LastError());
    std::vector<int> entries;
    QStringList contacts;
    for (auto it = ARestored.cbegin(); it != ARestored.cend(); ++it) {
        entries.push_back(it.key());
        // The numbers are joined into one JSON array such as "[12,15]", which the queue insert
        // unpacks with json_each; a single bound value is enough for any number of contacts. A
        // contact that already has an add job waiting gets no second one.
        contacts << QString::number(it->ContactID);
    }
    for (const auto& chunk : SplitIDs(entries)) {
        QVariantList params{user};
        params += ToParams(chunk);
        // The entry is not deleted: it remains in the history as an ordinary kept version.
        db.Exec(QStringLiteral("UPDATE AB_ContactHistory SET Trashed = 0 WHERE +UserID = ? AND ID IN (") +
                    SQLPlaceholders(chunk.size()) + QLatin1Char(')'),
                params);
    }
    // Restored contacts are new to the service.
    db.Exec(QStringLiteral("INSERT INTO AB_NimbraSyncQueue (DealType, DealContactID, DealCount) "
                           "SELECT ?1, j.value, 0 FROM json_each(?2) j WHERE NOT EXISTS (SELECT 1 "
                           "FROM AB_NimbraSyncQueue q WHERE q.DealContactID = j.value AND "
                           "q.DealType = ?1) ORDER BY j.value"),
            {int(ndtAdd), QString(QLatin1Char('[') + contacts.join(QLatin1Char(',')) + QLatin1Char(']'))});
}

// A photo that cannot be written stays in the contact's kept versions.
void WriteRestoredPhotos(TContactDBModel& AModel, const TRestoredEntries& ARestored) {
    for (auto it = ARestored.cbegin(); it != ARestored.cend(); ++it) {
        if (it->PhotoHash.isEmpty())
            continue;
        const QByteArray png = AModel.GetHistoryPhoto(it->PhotoHash);
        // QSaveFile writes to a temporary file and replaces the target on commit(). When the write
        // is short or fails, commit() is not reached and a file already there stays as it was.
        QSaveFile file(AModel.GenerateContactPhoto(it->ContactID));
        if (!png.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(png) == png.size())
            file.commit();
    }
}

} // namespace

bool TContactDBModel::RestoreFromTrash(const std::vector<int>& AHistoryIDs, std::vector<int>* ARestored) {
    std::lock_guard lock(FMutex);
    TBulkChange bulk(*this, AHistoryIDs.size());
    TOwnTransaction transaction(FSQLiteDB->Handle());
    if (!transaction.Open())
        return false;
    TRestoredEntries restored;
    try {
        // Items come first because this step settles the contact numbers that the tag rows and add
        // jobs refer to.
        restored = WriteRestoredItems(*this, AHistoryIDs);
        WriteRestoredTagsAndJobs(*this, restored);
    } catch (const std::exception& e) {
        SetLastError(QString::fromUtf8(e.what()));
        return transaction.Rollback();
    }
    if (!transaction.Commit())
        return false;
    // Runs after the commit because photo files are outside the transaction; a photo that fails
    // does not make the restore fail.
    WriteRestoredPhotos(*this, restored);
    if (ARestored) {
        ARestored->clear();
        // The list runs parallel to AHistoryIDs, with 0 for an entry that was not restored: asked
        // for 5 and 8 with only 5 in the trash, the caller gets for example 12 and 0.
        for (int entry : AHistoryIDs)
            ARestored->push_back(restored.value(entry).ContactID);
    }
    return true;
}

namespace {

// The edit that turns the stored items into the version's: items equal in
// field, type and content stay; then items of the same field and type, then
// of the same field, are rewritten in place (so they keep their service
// ids); what is left is inserted or removed.
void MatchVersionItems(const std::vector<TContactVersionItem>& AVersion, const TKtContactDBList& AStored,
                       TContactSaveRequest& ARequest) {
    // Both lists track the pairing, so a stored row serves one version item at most and equal
    // duplicates pair off one by one.
    std::vector<bool> storedUsed(AStored.size(), false);
    std::vector<int> storedOf(AVersion.size(), -1);
    auto pass = [&](auto AMatches) {
        for (size_t v = 0; v < AVersion.size(); ++v) {
            if (storedOf[v] >= 0)
                continue;
            for (size_t s = 0; s < AStored.size(); ++s)
                if (!storedUsed[s] && AMatches(AVersion[v], *AStored[s])) {
                    storedUsed[s] = true;
                    storedOf[v] = int(s);
                    break;
                }
        }
    };
    // The strictest pass covers all items before a looser one starts; otherwise a loose match
    // could take the row that another item matches exactly. Example, all in one field: the version
    // has type 1 "111" and type 2 "333", stored are type 1 "111", type 2 "222" and type 1 "444".
    // The first pass pairs "111", the second pairs "333" with the row of "222", and "444" is left
    // for removal.
    pass([](const TContactVersionItem& v, const TKtContactDB& s) {
        return v.FieldID == s.FFieldID && v.FieldTypeID == s.FFieldTypeID && v.Content == s.FContent;
    });
    pass([](const TContactVersionItem& v, const TKtContactDB& s) {
        return v.FieldID == s.FFieldID && v.FieldTypeID == s.FFieldTypeID;
    });
    pass([](const TContactVersionItem& v, const TKtContactDB& s) { return v.FieldID == s.FFieldID; });
    ARequest.Items = std::make_unique<TKtContactDBList>();
    for (size_t v = 0; v < AVersion.size(); ++v) {
        auto item = std::make_unique<TKtContactDB>();
        // Copying the stored row first carries over its item id and other columns; the three
        // version values then overwrite the copy.
        if (storedOf[v] >= 0)
            *item = *AStored[storedOf[v]];
        item->FFieldID = AVersion[v].FieldID;
        item->FFieldTypeID = AVersion[v].FieldTypeID;
        item->FContent = AVersion[v].Content;
        ARequest.Items->push_back(std::move(item));
    }
    for (size_t s = 0; s < AStored.size(); ++s)
        if (!storedUsed[s])
            ARequest.DelItemIDs.push_back(AStored[s]->FItemID);
}

} // namespace

TContactSaveResult TContactDBModel::RestoreContactVersion(int AVersionID, const QString& ACause) {
    std::lock_guard lock(FMutex);
    TContactVersion version;
    // A trashed entry has no live contact to write over; it comes back through RestoreFromTrash
    // instead.
    if (!GetContactVersion(AVersionID, version) || version.Trashed)
        return {TContactSaveResult::TError::Vanished, {}};
    // RestoreContactState locks FMutex again on the same thread, so the mutex must remain a
    // recursive one.
    return RestoreContactState(version, ACause);
}

TContactSaveResult TContactDBModel::RestoreContactState(const TContactVersion& AState, const QString& ACause,
                                                        const QByteArray* APhotoPng) {
    std::lock_guard lock(FMutex);
    TContactVersion current;
    TKtContact contact;
    // The contact has to be live: its stored rows are what the version is matched against, and its
    // current photo hash decides below whether the photo changes.
    if (!GetCurrentContactVersion(AState.ContactID, current) || !GetContactData(AState.ContactID, contact) ||
        !contact.FContactObj)
        return {TContactSaveResult::TError::Vanished, {}};
    TContactSaveRequest request;
    request.Cause = ACause;
    request.Name = AState.Name;
    request.Tags = AState.Tags;
    MatchVersionItems(AState.Items, *contact.FContactObj, request);
    // Bytes passed in take precedence over the state's photo hash, and an empty array asks for no
    // photo. If the contact has none either, request.Photo keeps its default.
    if (APhotoPng) {
        request.PhotoPng = *APhotoPng;
        if (!APhotoPng->isEmpty() || !current.PhotoHash.isEmpty())
            request.Photo = APhotoPng->isEmpty() ? TContactSaveRequest::TPhoto::Clear
                                                 : TContactSaveRequest::TPhoto::Replace;
    } else if (AState.PhotoHash != current.PhotoHash) {
        // Reached only when the two hashes differ, so an unchanged photo is not written again.
        request.PhotoPng = AState.PhotoHash.isEmpty() ? QByteArray() : GetHistoryPhoto(AState.PhotoHash);
        request.Photo = request.PhotoPng.isEmpty() ? TContactSaveRequest::TPhoto::Clear
                                                   : TContactSaveRequest::TPhoto::Replace;
    }
    return SaveContact(contact, false, std::move(request));
}
