// Sync bookkeeping of the contact model: the queue of pending uploads and
// deletions, the service's identifiers on contact items, and the merging of
// the service's contacts into the local database.
#include "ContactDBModel.h"
#include "ContactStoreSQL.h"

#include "DateTime.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sqlite3.h>

using namespace kt::store;

// --- The queue -------------------------------------------------------------------

bool TContactDBModel::AddContactToNimbraQueue(int DealType, int AContactID) {
    std::lock_guard lock(FMutex);
    try {
        // The test is by contact and job type together, so a contact can hold one job of each type
        // but not two of the same. A second change of a queued contact returns true here and
        // leaves the waiting row with its ID and DealCount as they are.
        const int existing = QueryInt(*FSQLiteDB,
                                      {QStringLiteral("SELECT COUNT(*) FROM AB_NimbraSyncQueue WHERE "
                                                      "DealContactID = ? AND DealType = ?"),
                                       {AContactID, DealType}},
                                      0);
        if (existing > 0)
            return true;
    } catch (const std::exception& e) {
        SetLastError(QString::fromUtf8(e.what()));
        return false; // callers carry on; the change waits for the next one
    }
    // A new job starts with DealCount 0; IncNimbraSyncQueueItemDealCount raises it later.
    return ExeSQL({QStringLiteral("INSERT INTO AB_NimbraSyncQueue (DealType, DealContactID, DealCount) "
                                  "VALUES (?, ?, 0)"),
                   {DealType, AContactID}});
}

void TContactDBModel::AddContactListToNimbraQueue(int DealType, const std::vector<int>& AList) {
    // AddContactToNimbraQueue takes the same lock again for each contact, as do the nested calls
    // in the merge methods below, so FMutex must be one that its holding thread can lock again.
    std::lock_guard lock(FMutex);
    for (int contactID : AList)
        if (contactID != 0)
            AddContactToNimbraQueue(DealType, contactID);
}

// Calls may nest: only the step from depth 0 to 1 changes the cache. SQLite reads a negative
// cache_size as KiB, so 131072 means 128 MiB. Each call needs its EndBulkChange(), or the
// connection keeps the large cache.
void TContactDBModel::BeginBulkChange() {
    std::lock_guard lock(FMutex);
    // A change of many contacts touches pages all over the indexes: a page
    // cache that holds them spares reading them again for every batch.
    if (FBulkDepth++ == 0)
        sqlite3_exec(FSQLiteDB->Handle(), "PRAGMA cache_size = -131072", nullptr, nullptr, nullptr);
}

void TContactDBModel::EndBulkChange() {
    std::lock_guard lock(FMutex);
    // Testing the depth before lowering it makes a call without a matching begin do nothing, where
    // a negative depth would spoil the next begin. With two nested begins the first end goes from
    // 2 to 1 and keeps the large cache; the second reaches 0 and resets it.
    if (FBulkDepth > 0 && --FBulkDepth == 0)
        sqlite3_exec(FSQLiteDB->Handle(), "PRAGMA cache_size = -2000", nullptr, nullptr,
                     nullptr); // SQLite's default
}

// Jobs of all types count. The sync down worker asks before it starts a pass and again once it
// holds the pass mutex, and pulls only when the answer is 0, so that local changes go up first.
int TContactDBModel::GetNimbraQueueCount() {
    std::lock_guard lock(FMutex);
    return QueryInt(*FSQLiteDB, {QStringLiteral("SELECT COUNT(*) FROM AB_NimbraSyncQueue"), {}}, 0);
}

bool TContactDBModel::IsContactIDInNimbraQueue(int AContactID) {
    std::lock_guard lock(FMutex);
    return QueryInt(*FSQLiteDB,
                    {QStringLiteral("SELECT COUNT(*) FROM AB_NimbraSyncQueue WHERE DealContactID = ?"),
                     {AContactID}},
                    0) == 1;
}

bool TContactDBModel::ListNimbraSyncQueue(TObjectList<TKtNimbraSyncQueue>& ANimbraSyncQueue) {
    std::lock_guard lock(FMutex);
    // DealCount is not selected, so the listed items don't carry it;
    // GetNimbraSyncQueueItemDealCount reads it for one job. The result is true for an empty queue
    // too, so callers look at the list itself.
    MapRows(*FSQLiteDB,
            {QStringLiteral("SELECT ID, DealType, DealContactID FROM AB_NimbraSyncQueue ORDER BY ID"), {}},
            ANimbraSyncQueue);
    return true;
}

bool TContactDBModel::DelNimbraSyncQueueItem(int AItemID) {
    std::lock_guard lock(FMutex);
    // AItemID is the ID of the queue row, not a contact; other jobs of the same contact stay.
    return ExeSQL({QStringLiteral("DELETE FROM AB_NimbraSyncQueue WHERE ID = ?"), {AItemID}});
}

// Unlike DelNimbraSyncQueueItem, this matches DealContactID: the list holds contact ids, and all
// jobs of those contacts go, whatever their type.
bool TContactDBModel::DelNimbraSyncQueueItems(const std::vector<int>& AItemIDList) {
    std::lock_guard lock(FMutex);
    bool result = true;
    // The ids are bound as parameters, and SQLite limits how many one statement may have, hence
    // the chunks. ExeSQL stands left of the && so that a failed chunk does not keep the later ones
    // from running; the result is true only if none failed.
    for (const auto& chunk : SplitIDs(AItemIDList))
        result = ExeSQL({QStringLiteral("DELETE FROM AB_NimbraSyncQueue WHERE DealContactID IN (") +
                             SQLPlaceholders(chunk.size()) + QLatin1Char(')'),
                         ToParams(chunk)}) &&
                 result;
    return result;
}

bool TContactDBModel::ModifyNimbraQueueItemDealType(int AItemID, int DealType) {
    std::lock_guard lock(FMutex);
    // The row is changed in place, so the job keeps its ID, and with it its place in
    // ListNimbraSyncQueue, and its DealCount.
    return ExeSQL(
        {QStringLiteral("UPDATE AB_NimbraSyncQueue SET DealType = ? WHERE ID = ?"), {DealType, AItemID}});
}

bool TContactDBModel::IncNimbraSyncQueueItemDealCount(int AItemID) {
    std::lock_guard lock(FMutex);
    // In SQL, NULL + 1 is NULL; without IFNULL a row with no count would never start counting.
    // With it, such a row goes to 1.
    return ExeSQL(
        {QStringLiteral("UPDATE AB_NimbraSyncQueue SET DealCount = IFNULL(DealCount, 0) + 1 WHERE ID = ?"),
         {AItemID}});
}

int TContactDBModel::GetNimbraSyncQueueItemDealCount(int AItemID) {
    std::lock_guard lock(FMutex);
    // The fallback of -1 can't be mistaken for the 0 of a job that has not been counted yet.
    return QueryUniqueInt(
        *FSQLiteDB,
        {QStringLiteral("SELECT DealCount FROM AB_NimbraSyncQueue WHERE ID = ? LIMIT 2"), {AItemID}}, -1);
}

// --- Service identifiers ---------------------------------------------------------
// Each local account has its own database file, so the user condition below
// changes no result; it lets the look-ups use the (UserID, ...) indexes.

int TContactDBModel::GetContactItemIDByNimbraID(int ANimbraID) {
    // Two service identifiers are stored on the rows of AB_Contacts: NimbraID names the single
    // item (one row), NimbraContactID the contact it belongs to. This look-up goes from the
    // service's item to the local row; 0 means no match.
    std::lock_guard lock(FMutex);
    return QueryUniqueInt(
        *FSQLiteDB,
        {QStringLiteral("SELECT ID FROM AB_Contacts WHERE UserID = ? AND NimbraID = ? LIMIT 2"),
         {FLoginUserID, ANimbraID}},
        0);
}

int TContactDBModel::GetNimbraIDByContactItemID(int AItemID) {
    // IFNULL gives a row without a service id the same 0 as a missing row, so a caller can't tell
    // the two apart by the result.
    std::lock_guard lock(FMutex);
    return QueryUniqueInt(
        *FSQLiteDB,
        {QStringLiteral("SELECT IFNULL(NimbraID, 0) FROM AB_Contacts WHERE ID = ? AND UserID = ?"),
         {AItemID, FLoginUserID}},
        0);
}

int TContactDBModel::GetContactIDByNimbraContactID(int ANimbraContactID) {
    // A contact spans several rows that can carry the same NimbraContactID; FieldID = 1, the name
    // row, picks the one that speaks for the contact. A contact whose name row lacks the id gives
    // 0 here, and SyncContact then takes the service's contact for a new one.
    std::lock_guard lock(FMutex);
    return QueryUniqueInt(*FSQLiteDB,
                          {QStringLiteral("SELECT ContactID FROM AB_Contacts WHERE UserID = ? AND "
                                          "NimbraContactID = ? AND FieldID = 1 LIMIT 2"),
                           {FLoginUserID, ANimbraContactID}},
                          0);
}

int TContactDBModel::GetNimbraContactIDByContactID(int AContactID) {
    std::lock_guard lock(FMutex);
    return QueryUniqueInt(
        *FSQLiteDB,
        {QStringLiteral("SELECT IFNULL(NimbraContactID, 0) FROM AB_Contacts WHERE UserID = ? AND "
                        "ContactID = ? AND FieldID = 1 LIMIT 2"),
         {FLoginUserID, AContactID}},
        0);
}

// Here FItemID and FContactID of the item are the service's ids. The local row is found by field
// title, type and content instead, so an item whose content was edited in the meantime finds no
// row and gets no ids. Among equal rows the lowest ID is taken.
bool TContactDBModel::WriteNimbraInfoToDB(int AContactID, const TKtContactDB& AContactObjItem) {
    std::lock_guard lock(FMutex);
    qint64 rowID = 0;
    {
        TSQLiteQuery query(
            *FSQLiteDB,
            QStringLiteral("SELECT c.ID, IFNULL(c.NimbraID, 0), IFNULL(c.NimbraContactID, 0) "
                           "FROM AB_Contacts c "
                           "JOIN AB_ContactFieldTypes t ON t.FieldID = c.FieldID AND t.ID = c.FieldTypeID "
                           "JOIN AB_ContactFields f ON f.ID = t.FieldID "
                           "WHERE c.UserID = ? AND t.UserID = ? AND c.ContactID = ? AND t.Type = ? "
                           "AND f.Title = ? AND c.Content = ? "
                           "ORDER BY c.ContactID, c.FieldID, c.FieldTypeID, c.ID LIMIT 1"),
            {FLoginUserID, FLoginUserID, AContactID, AContactObjItem.FFieldType, AContactObjItem.FFieldTitle,
             AContactObjItem.FContent});
        // No matching row is not a failure: there is nothing to mark, and the caller gets true.
        if (!query.Next())
            return true;
        if (query.Int(1) != 0 || query.Int(2) != 0)
            return true; // identifiers were written before
        rowID = query.Int(0);
    }
    // The block above ends the SELECT before this UPDATE writes to the same table; only the row ID
    // is carried over.
    return ExeSQL({QStringLiteral("UPDATE AB_Contacts SET NimbraID = ?, NimbraContactID = ? WHERE ID = ?"),
                   {AContactObjItem.FItemID, AContactObjItem.FContactID, rowID}});
}

// --- Merging the service's contacts ------------------------------------------

bool TContactDBModel::SyncContact(TKtContact& AContactData, int& AContactID, int& ADealType) {
    std::lock_guard lock(FMutex);
    // On entry FContactID is the service's id. The local id must be fetched before EditContactEx,
    // which overwrites that field with it.
    const int localID = GetContactIDByNimbraContactID(AContactData.FContactID);
    if (localID != 0) {
        ADealType = ndtUpdate;
        if (!EditContactEx(AContactData))
            return false;
        AContactID = localID;
        return true;
    }
    ADealType = ndtAdd;
    // A job naming the service's id: the contact waits to be deleted there.
    if (IsContactIDInNimbraQueue(AContactData.FContactID))
        return true;
    return AddContactEx(AContactData, AContactID);
}

bool TContactDBModel::AddContactEx(TKtContact& AContactData, int& NewContactID) {
    std::lock_guard lock(FMutex);
    // The contact's FContactID changes from the service's id to the new local one, which
    // DelContactsNotOnNimbra later compares. The items keep the service's ids in FItemID and
    // FContactID, and these are stored with each row.
    NewContactID = GenerateContactID();
    AContactData.FContactID = NewContactID;
    if (AContactData.FContactObj)
        for (const auto& item : *AContactData.FContactObj)
            if (!InsertContactItem(NewContactID, item->FFieldTitle, item->FFieldType, item->FContent,
                                   item->FItemID, item->FContactID))
                return false;
    return true;
}

bool TContactDBModel::EditContactEx(TKtContact& AContactData) {
    std::lock_guard lock(FMutex);
    // The update works in three steps: each service item is matched to a local row by its service
    // id and updated or inserted, the ids of those rows are collected, and the contact's other
    // rows are deleted. FContactID and each FItemID are turned from service ids into local ones on
    // the way.
    const int localID = GetContactIDByNimbraContactID(AContactData.FContactID);
    if (localID == 0)
        return false; // no local contact carries this service id
    AContactData.FContactID = localID;

    bool result = true;
    bool changed = false;
    std::vector<int> kept;
    if (AContactData.FContactObj)
        for (const auto& item : *AContactData.FContactObj) {
            // Saved because FItemID is about to become the local row ID, while the insert and the
            // second look-up below still need the service's id.
            const int serviceItemID = item->FItemID;
            item->FItemID = GetContactItemIDByNimbraID(serviceItemID);
            if (item->FItemID != 0) {
                int fieldID = 0;
                int fieldTypeID = 0;
                const bool knownType = FindUserFieldType(item->FFieldType, fieldID, fieldTypeID);
                // The comparison in the next step receives the whole item, so its local row ID and
                // type ID are filled in first.
                item->FFieldTypeID = fieldTypeID;
                // After a failure no further item is written, but the loop still runs on to
                // translate the remaining ids. The failure also holds back the delete below.
                if (result && IsContactItemContentChanged(*item)) {
                    // A type this database does not know would hide the item.
                    result =
                        knownType &&
                        ExeSQL({QStringLiteral("UPDATE AB_Contacts SET FieldID = ?, FieldTypeID = ?, "
                                               "Content = ?, UpdateTime = ? WHERE ID = ? AND UserID = ?"),
                                {fieldID, fieldTypeID, item->FContent, FormatDateTimeText(TDateTime::Now()),
                                 item->FItemID, FLoginUserID}});
                    changed = true;
                }
            } else {
                if (result) {
                    result = InsertContactItem(localID, item->FFieldTitle, item->FFieldType, item->FContent,
                                               serviceItemID, item->FContactID);
                    changed = true;
                }
                item->FItemID = GetContactItemIDByNimbraID(serviceItemID);
                if (item->FItemID == 0) {
                    // Not inserted because the contact already holds the same
                    // item: that row stands for the service's item.
                    int fieldID = 0;
                    int fieldTypeID = 0;
                    if (FindUserFieldType(item->FFieldType, fieldID, fieldTypeID))
                        item->FItemID = GetContactItemID(localID, fieldID, fieldTypeID, item->FContent);
                }
            }
            // May be 0 when no row was found for the item; such entries are sorted out before the
            // delete.
            kept.push_back(item->FItemID);
        }

    if (result) {
        // Items the service no longer has.
        QVariantList params{FLoginUserID, localID};
        QString sql = QStringLiteral("DELETE FROM AB_Contacts WHERE UserID = ? AND ContactID = ?");
        std::vector<int> keptIDs;
        for (int id : kept)
            if (id != 0)
                keptIDs.push_back(id);
        // Kept ids of 12, 0 and 15 give NOT IN (?, ?) bound to 12 and 15. With no id left the
        // condition is omitted, since there is nothing to spare, and all rows of the contact are
        // deleted.
        if (!keptIDs.empty()) {
            // A contact's items are few; bound one parameter each.
            sql += QStringLiteral(" AND ID NOT IN (") + SQLPlaceholders(keptIDs.size()) + QLatin1Char(')');
            params += ToParams(keptIDs);
        }
        int rows = 0;
        result = ExeSQL({sql, params}, rows);
        if (rows > 0)
            changed = true;
    }
    // The update time moves only when a row was written or deleted, so a pass that finds the
    // contact unchanged leaves its time alone.
    if (result && changed)
        result = ChangeContactUpdateTime(localID);
    return result;
}

bool TContactDBModel::SyncUserTags(const QString& AUserTagName) {
    std::lock_guard lock(FMutex);
    // True means that the tag can be used, whether it was there before or has just been added;
    // SyncContactTags relies on this.
    if (!UserTagValidate(0, AUserTagName))
        return true; // a tag of that name exists
    return AddUserTag(AUserTagName, 0);
}

bool TContactDBModel::SyncContactTags(int AContactID, const QString& AContactTags) {
    std::lock_guard lock(FMutex);
    // An empty text is the service saying that the contact has no tags, so the local ones are
    // cleared. This differs from a text that yields no usable name, which leaves them as they are.
    if (AContactTags.isEmpty())
        return UpdateContactTags(AContactID, QString());
    QString tags;
    for (const QString& part : AContactTags.split(QLatin1Char(','))) {
        if (part.size() < 3)
            continue; // no name between the brackets
        // Takes off the bracket at each end: "[Work]" has 6 characters, and the 4 from index 1 on
        // are "Work". The part is appended with its brackets and without the comma, so
        // "[Work],[Home]" is stored as "[Work][Home]".
        const QString name = part.mid(1, part.size() - 2);
        if (SyncUserTags(name))
            tags += part;
    }
    if (tags.isEmpty())
        return true;
    return UpdateContactTags(AContactID, tags);
}

bool TContactDBModel::DelContactsNotOnNimbra(const TKtContactList& AContactList, int& RowsAffected) {
    std::lock_guard lock(FMutex);
    // Counts deleted rows of AB_Contacts, not contacts: one contact with five items adds 5.
    RowsAffected = 0;
    QSet<int> listed;
    // These must be local ids, as EditContactEx and AddContactEx leave them in the merged
    // contacts. The list must also be complete, because a contact missing from it counts as
    // removed; the sync down worker calls this only after it has received every page.
    for (const auto& contact : AContactList)
        listed.insert(contact->FContactID);
    // Candidates: contacts that were on the service once (a service id on
    // their name row) and have no pending add job. A contact that never
    // reached the service is the user's only copy and stays.
    std::vector<int> gone;
    {
        TSQLiteQuery query(
            *FSQLiteDB,
            QStringLiteral("SELECT DISTINCT ContactID FROM AB_Contacts WHERE UserID = ? AND "
                           "FieldID = 1 AND IFNULL(NimbraContactID, 0) <> 0 AND ContactID NOT IN "
                           "(SELECT DealContactID FROM AB_NimbraSyncQueue WHERE DealType = ?)"),
            {FLoginUserID, int(ndtAdd)});
        while (query.Next()) {
            const int contactID = int(query.Int(0));
            if (!listed.contains(contactID))
                gone.push_back(contactID);
        }
    }
    // They go to the trash: a removal on the service made by mistake can be
    // undone here.
    try {
        // Has to come before the deletes, while the rows still exist. If the versions can't be
        // kept, nothing is deleted.
        KeepContactVersions(gone, KtHistoryCause::RemovedBySync, true);
    } catch (const std::exception& e) {
        SetLastError(QString::fromUtf8(e.what()));
        return false;
    }
    const auto chunks = SplitIDs(gone);
    bool result = true;
    for (const auto& chunk : chunks) {
        QVariantList params{FLoginUserID};
        params += ToParams(chunk);
        int rows = 0;
        result = ExeSQL({QStringLiteral("DELETE FROM AB_Contacts WHERE UserID = ? AND ContactID IN (") +
                             SQLPlaceholders(chunk.size()) + QLatin1Char(')'),
                         params},
                        rows) &&
                 result;
        RowsAffected += rows;
    }
    // The tag links are in a table of their own and go by the same chunks, but only if contact
    // rows were deleted.
    if (RowsAffected > 0)
        for (const auto& chunk : chunks) {
            QVariantList params{FLoginUserID};
            params += ToParams(chunk);
            result =
                ExeSQL({QStringLiteral("DELETE FROM AB_ContactTags WHERE UserID = ? AND ContactID IN (") +
                            SQLPlaceholders(chunk.size()) + QLatin1Char(')'),
                        params}) &&
                result;
        }
    // A later contact may be given the same number: its photo must not be
    // this one's.
    for (int contactID : gone) {
        const QString photo = GenerateContactPhoto(contactID);
        if (QFileInfo::exists(photo))
            QFile::remove(photo);
    }
    // False if one of the deletes failed, though others may have worked; RowsAffected tells what
    // was removed, and the sync down worker goes by that.
    return result;
}
