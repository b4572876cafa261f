// Contact operations of the model that write: adding, editing and
// deleting contacts, and the item rows they are made of.
#include "ContactDBModel.h"
#include "ContactStoreSQL.h"

#include <QFile>
#include <QFileInfo>

using namespace kt::store;

namespace {

// Both AddContact and EditContact bind to this text, so their value lists must keep this column
// order.
const QString kInsertItemSQL =
    QStringLiteral("INSERT INTO AB_Contacts (ContactID, FieldID, FieldTypeID, Content, UpdateTime, UserID) "
                   "VALUES (?, ?, ?, ?, ?, ?)");

QString NowText() {
    return FormatDateTimeText(TDateTime::Now());
}

} // namespace

// --- Writing contacts --------------------------------------------------------

int TContactDBModel::GenerateContactID() {
    // The user id is bound once and used twice through ?1. Each inner IFNULL is needed because the
    // two-argument MAX gives NULL as soon as one side is NULL. Contacts up to 7 and history up to
    // 9 give 10; with neither, the first number is 1.
    std::lock_guard lock(FMutex);
    // Numbers of contacts in the trash or with kept versions are never
    // given again: a restored contact gets its own number back.
    return QueryInt(*FSQLiteDB,
                    {QStringLiteral(
                         "SELECT MAX(IFNULL((SELECT MAX(ContactID) FROM AB_Contacts WHERE UserID = ?1), 0), "
                         "IFNULL((SELECT MAX(ContactID) FROM AB_ContactHistory WHERE UserID = ?1), 0))"),
                     {FLoginUserID}},
                    0) +
           1;
}

// The lock covers choosing the number and inserting the rows, so another thread using this model
// cannot get the same number in between. AContact receives the number before the insert and keeps
// it even if that fails. The items' own contact and item ids are not used. A contact without items
// writes no row, so its number remains free.
bool TContactDBModel::AddContact(TKtContact& AContact) {
    std::lock_guard lock(FMutex);
    AContact.FContactID = GenerateContactID();
    TSQLStatements inserts;
    if (AContact.FContactObj)
        for (const auto& item : *AContact.FContactObj)
            inserts.push_back({kInsertItemSQL,
                               {AContact.FContactID, item->FFieldID, item->FFieldTypeID, item->FContent,
                                NowText(), FLoginUserID}});
    return ExeSQL(inserts);
}

// Runs in a fixed order: inserts and updates together, then the deletes, then the contact's update
// time. Each step needs the one before it to have succeeded. The time moves only if something was
// written or deleted, so saving an unedited contact leaves it as it was.
bool TContactDBModel::EditContact(TKtContact& AContact, const std::vector<int>& ADelItemIDList) {
    std::lock_guard lock(FMutex);
    bool changed = false;
    TSQLStatements statements;
    if (AContact.FContactObj)
        for (const auto& item : *AContact.FContactObj) {
            // Item id 0 marks an item that has no row yet.
            if (item->FItemID == 0) {
                // A new item belongs to the edited contact unless it names one.
                const int contactID = item->FContactID != 0 ? item->FContactID : AContact.FContactID;
                statements.push_back({kInsertItemSQL,
                                      {contactID, item->FFieldID, item->FFieldTypeID, item->FContent,
                                       NowText(), FLoginUserID}});
                changed = true;
            } else if (IsContactItemContentChanged(*item)) {
                // FieldID is not part of the update: a stored item can change its type and
                // content, but its field stays what it was.
                statements.push_back(
                    {QStringLiteral("UPDATE AB_Contacts SET FieldTypeID = ?, Content = ?, UpdateTime = ? "
                                    "WHERE ID = ? AND UserID = ?"),
                     {item->FFieldTypeID, item->FContent, NowText(), item->FItemID, FLoginUserID}});
                changed = true;
            }
        }
    bool result = ExeSQL(statements);
    for (int itemID : ADelItemIDList) {
        if (!result)
            break;
        // Deletes run one by one for their row counts. An id that is already gone, or belongs to
        // another user, removes no row and does not count as a change.
        int rows = 0;
        result = ExeSQL(
            {QStringLiteral("DELETE FROM AB_Contacts WHERE ID = ? AND UserID = ?"), {itemID, FLoginUserID}},
            rows);
        if (rows > 0)
            changed = true;
    }
    if (changed && result)
        result = ChangeContactUpdateTime(AContact.FContactID);
    return result;
}

// Works on files only and takes no lock itself; DelContacts calls it while holding FMutex.
void TContactDBModel::RemoveContactPhotos(const std::vector<int>& AContactIDList) {
    for (int contactID : AContactIDList) {
        const QString photo = GenerateContactPhoto(contactID);
        if (QFileInfo::exists(photo))
            QFile::remove(photo); // one that cannot be removed stays silently
    }
}

// The result speaks for the database rows alone, since removing photos reports nothing back.
bool TContactDBModel::DelContacts(const std::vector<int>& AContactIDList) {
    std::lock_guard lock(FMutex);
    const bool result = DelContactRows(AContactIDList);
    RemoveContactPhotos(AContactIDList);
    return result;
}

// AB_Contacts has to be emptied first, because the last step finds outdated add jobs by the
// absence of a contact row with FieldID 1. That step looks at the whole queue, not just at the
// contacts in AContactIDList.
bool TContactDBModel::DelContactRows(const std::vector<int>& AContactIDList) {
    std::lock_guard lock(FMutex);
    const auto chunks = SplitIDs(AContactIDList);
    // A table name cannot be a bound parameter, so it is put into the SQL text; the callers below
    // pass fixed names.
    auto deleteFrom = [&](const QString& ATable) {
        bool ok = true;
        for (const auto& chunk : chunks) {
            QVariantList params{FLoginUserID};
            params += ToParams(chunk);
            // With ExeSQL on the left, every chunk is tried even after a failure, and one failure
            // makes the whole table's result false.
            ok = ExeSQL({QStringLiteral("DELETE FROM ") + ATable +
                             QStringLiteral(" WHERE UserID = ? AND ContactID IN (") +
                             SQLPlaceholders(chunk.size()) + QLatin1Char(')'),
                         params}) &&
                 ok;
        }
        return ok;
    };
    bool result = deleteFrom(QStringLiteral("AB_Contacts"));
    // Between tables the order of && is the other way round: once a step has failed, the later
    // ones are skipped.
    result = result && deleteFrom(QStringLiteral("AB_ContactTags"));
    // Add jobs of contacts that no longer exist.
    result =
        result && ExeSQL({QStringLiteral("DELETE FROM AB_NimbraSyncQueue WHERE DealType = ? AND NOT EXISTS "
                                         "(SELECT 1 FROM AB_Contacts c WHERE c.UserID = ? AND "
                                         "c.ContactID = AB_NimbraSyncQueue.DealContactID AND c.FieldID = 1)"),
                          {int(ndtAdd), FLoginUserID}});
    return result;
}

// Counts the rows that still equal the item, so one match means unchanged and none means changed.
// An id that is not stored for the user therefore also reads as changed, and so does a NULL
// content, since "= NULL" is not true in SQL. FieldID is not compared.
bool TContactDBModel::IsContactItemContentChanged(const TKtContactDB& AItem) {
    std::lock_guard lock(FMutex);
    const int count =
        QueryInt(*FSQLiteDB,
                 {QStringLiteral("SELECT COUNT(*) FROM AB_Contacts WHERE ID = ? AND UserID = ? AND "
                                 "FieldTypeID = ? AND Content = ?"),
                  {AItem.FItemID, FLoginUserID, AItem.FFieldTypeID, AItem.FContent}},
                 0);
    return count != 1;
}

// A contact's own update time is kept on its row with field 1 and type 1. The other rows keep the
// times of their own last write, and a contact without that row has no time to move.
bool TContactDBModel::ChangeContactUpdateTime(int AContactID) {
    std::lock_guard lock(FMutex);
    return ExeSQL(
        {QStringLiteral("UPDATE AB_Contacts SET UpdateTime = ? WHERE UserID = ? AND ContactID = ? AND "
                        "FieldID = 1 AND FieldTypeID = 1"),
         {NowText(), FLoginUserID, AContactID}});
}
// --- Item writing ------------------------------------------------------------

namespace {
// Contents of kContentCutAt or more UTF-16 units keep their first
// kContentKeptLength, one fewer when the last kept unit is the first half of
// a surrogate pair: a character is never split, so the stored text stays
// valid UTF-8 for every reader.
constexpr qsizetype kContentCutAt = 500;
constexpr qsizetype kContentKeptLength = kContentCutAt - 1;

// A text of 499 units comes back whole and one of 500 keeps 499. It keeps 498 if the unit at index
// 498 is a high surrogate, whose second half would be cut off.
QString CutContent(const QString& AContent) {
    if (AContent.size() < kContentCutAt)
        return AContent;
    const qsizetype length =
        AContent.at(kContentKeptLength - 1).isHighSurrogate() ? kContentKeptLength - 1 : kContentKeptLength;
    return AContent.left(length);
}
} // namespace

// Only ever inserts: with IsInsertModel false it does nothing and reports success. The content is
// cut before InsertContactItem looks for duplicates, so the same long text given twice is compared
// in its stored form and found.
bool TContactDBModel::UpdateContactItem(int AContactID, int AFieldID, int AFieldTypeID,
                                        const QString& AContent, bool IsInsertModel) {
    if (!IsInsertModel)
        return true;
    return InsertContactItem(AContactID, AFieldID, AFieldTypeID, CutContent(AContent));
}

bool TContactDBModel::UpdateContactItem(int AContactID, const QString& AFieldTitle, const QString& AFieldType,
                                        const QString& AContent, bool IsInsertModel) {
    if (!IsInsertModel)
        return true;
    return InsertContactItem(AContactID, AFieldTitle, AFieldType, CutContent(AContent));
}

// Items added this way get 0 in both NimbraID and NimbraContactID.
bool TContactDBModel::InsertContactItem(int AContactID, int AFieldID, int AFieldTypeID,
                                        const QString& AContent) {
    return InsertContactItem(AContactID, AFieldID, AFieldTypeID, AContent, 0, 0);
}

// Holds FMutex for its whole life and lets InsertContactItem look for duplicates of this contact
// in memory instead of querying each time. The set starts empty, so the contact must have no rows
// yet; existing ones would go unnoticed. Guards must not be nested on one model, because the inner
// one's end clears the state of the outer, and each must end on the thread that created it.
TContactDBModel::TNewContactItems::TNewContactItems(TContactDBModel& AModel, int AContactID)
    : FModel(AModel) {
    FModel.FMutex.lock();
    FModel.FNewContactID = AContactID;
    FModel.FNewContactItems.clear();
}

TContactDBModel::TNewContactItems::~TNewContactItems() {
    // The state is reset before the unlock, so other threads never find a contact still marked as
    // new.
    FModel.FNewContactID = 0;
    FModel.FNewContactItems.clear();
    FModel.FMutex.unlock();
}

// An item the contact already has counts as success and writes nothing; the Nimbra ids passed with
// it are then not stored either.
bool TContactDBModel::InsertContactItem(int AContactID, int AFieldID, int AFieldTypeID,
                                        const QString& AContent, int ANimbraID, int ANimbraContactID) {
    std::lock_guard lock(FMutex);
    // FNewContactID is 0 while no TNewContactItems exists, so contact id 0 must not match it.
    const bool newContact = AContactID != 0 && AContactID == FNewContactID;
    QString key;
    if (newContact) {
        // The content comes last, so slashes inside it cannot make two different items share a
        // key: field 1, type 2 and "a/b" give "1/2/a/b".
        key = QString::number(AFieldID) + QLatin1Char('/') + QString::number(AFieldTypeID) +
              QLatin1Char('/') + AContent;
        if (FNewContactItems.contains(key))
            return true;
    } else if (GetContactItemID(AContactID, AFieldID, AFieldTypeID, AContent) != 0) {
        return true;
    }
    const bool inserted = ExeSQL(
        {QStringLiteral("INSERT INTO AB_Contacts (ContactID, FieldID, FieldTypeID, Content, UpdateTime, "
                        "UserID, NimbraID, NimbraContactID) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
         {AContactID, AFieldID, AFieldTypeID, AContent, NowText(), FLoginUserID, ANimbraID,
          ANimbraContactID}});
    // Remembered only after the insert worked, so a failed item can be tried again.
    if (inserted && newContact)
        FNewContactItems.insert(key);
    return inserted;
}

bool TContactDBModel::InsertContactItem(int AContactID, const QString& AFieldTitle, const QString& AFieldType,
                                        const QString& AContent) {
    return InsertContactItem(AContactID, AFieldTitle, AFieldType, AContent, 0, 0);
}

bool TContactDBModel::InsertContactItem(int AContactID, const QString& /*AFieldTitle*/,
                                        const QString& AFieldType, const QString& AContent, int ANimbraID,
                                        int ANimbraContactID) {
    std::lock_guard lock(FMutex);
    // The type key alone decides field and type; it must name one type.
    int fieldID = 0;
    int fieldTypeID = 0;
    // An unknown or ambiguous type key ends here with false and no row written.
    if (!FindUserFieldType(AFieldType, fieldID, fieldTypeID))
        return false;
    return InsertContactItem(AContactID, fieldID, fieldTypeID, AContent, ANimbraID, ANimbraContactID);
}

// Looks each key up once and answers from FFieldTypeIDs afterwards. Failed lookups are remembered
// too, so a type added later under such a key is seen only after its entry has left the map. The
// output parameters are set only when the result is true.
bool TContactDBModel::FindUserFieldType(const QString& AFieldType, int& AFieldID, int& AFieldTypeID) {
    std::lock_guard lock(FMutex);
    auto known = FFieldTypeIDs.constFind(AFieldType);
    if (known == FFieldTypeIDs.cend()) {
        TFieldTypeIDs ids;
        TSQLiteQuery query(*FSQLiteDB,
                           QStringLiteral("SELECT ID, FieldID FROM AB_ContactFieldTypes WHERE UserID = ? "
                                          "AND Type = ? LIMIT 2"),
                           {FLoginUserID, AFieldType});
        if (query.Next()) {
            // The SELECT gives the type's ID first and the field second; the pair holds them the
            // other way round.
            ids = {int(query.Int(1)), int(query.Int(0))};
            if (query.Next())
                ids = {}; // the key must name one type
        }
        known = FFieldTypeIDs.insert(AFieldType, ids);
    }
    // Type id 0 stands for both cases without an answer: no such key, or more than one row with
    // it.
    if (known->FieldTypeID == 0)
        return false;
    AFieldID = known->FieldID;
    AFieldTypeID = known->FieldTypeID;
    return true;
}

// Several equal rows give the lowest ID, and 0 means there is none, which InsertContactItem takes
// as leave to insert.
int TContactDBModel::GetContactItemID(int AContactID, int AFieldID, int AFieldTypeID,
                                      const QString& AContent) {
    std::lock_guard lock(FMutex);
    return QueryInt(
        *FSQLiteDB,
        {QStringLiteral("SELECT ID FROM AB_Contacts WHERE UserID = ? AND ContactID = ? AND FieldID = ? "
                        "AND FieldTypeID = ? AND Content = ? ORDER BY ID LIMIT 1"),
         {FLoginUserID, AContactID, AFieldID, AFieldTypeID, AContent}},
        0);
}
