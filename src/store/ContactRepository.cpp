// Contact operations of the model that read: listing and reading contacts,
// counts, name look-ups, photos, the plain-text copy and the catalogue
// lists; the query helpers shared with ContactWriting.cpp.
#include "ContactDBModel.h"
#include "ContactStoreSQL.h"

#include "AppFolders.h"
#include "LangTable.h"
#include "Pinyin.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <tuple>

using namespace kt::store;

namespace {

// Largest number of ids bound in one membership condition.
constexpr size_t kIDChunk = 500;

void SetNameKeys(TKtContact& AContact) {
    AContact.FContactNamePyFull = GetPinyin(AContact.FContactName, TPinyinMode::Full, kPinyinMaxLength);
    AContact.FContactNamePyFirst = GetPinyin(AContact.FContactName, TPinyinMode::Initials, kPinyinMaxLength);
}

} // namespace

namespace kt::store {

QString ContactItemQuerySQL(const QString& AExtraCondition) {
    return QStringLiteral(
               "SELECT c.ID AS ItemID, c.ContactID, c.FieldID, c.FieldTypeID, f.Title AS FieldTitle, "
               "t.Type AS FieldType, t.Name AS FieldTypeName, f.Name AS FieldName, c.Content, c.UpdateTime "
               "FROM AB_Contacts c "
               "JOIN AB_ContactFieldTypes t ON t.FieldID = c.FieldID AND t.ID = c.FieldTypeID "
               "JOIN AB_ContactFields f ON f.ID = t.FieldID "
               "WHERE c.UserID = ? AND t.UserID = ?") +
           AExtraCondition + QStringLiteral(" ORDER BY c.ContactID, c.FieldID, c.FieldTypeID, c.ID");
}

int QueryInt(TSQLiteDatabase& ADB, const TSQLStatement& AStatement, int ANoRow) {
    TSQLiteQuery query(ADB, AStatement);
    if (!query.Next() || query.IsNull(0))
        return ANoRow;
    return int(query.Int(0));
}

int QueryUniqueInt(TSQLiteDatabase& ADB, const TSQLStatement& AStatement, int AOther) {
    TSQLiteQuery query(ADB, AStatement);
    if (!query.Next())
        return AOther;
    const int value = query.IsNull(0) ? 0 : int(query.Int(0));
    return query.Next() ? AOther : value;
}

QString QueryUniqueText(TSQLiteDatabase& ADB, const TSQLStatement& AStatement) {
    TSQLiteQuery query(ADB, AStatement);
    if (!query.Next())
        return QString();
    const QString value = query.Text(0);
    return query.Next() ? QString() : value;
}

std::vector<int> QueryIntegers(TSQLiteDatabase& ADB, const TSQLStatement& AStatement) {
    std::vector<int> values;
    TSQLiteQuery query(ADB, AStatement);
    while (query.Next())
        values.push_back(int(query.Int(0)));
    return values;
}

std::vector<std::vector<int>> SplitIDs(const std::vector<int>& AIDs) {
    std::vector<std::vector<int>> chunks;
    for (size_t i = 0; i < AIDs.size(); i += kIDChunk)
        chunks.emplace_back(AIDs.begin() + qsizetype(i),
                            AIDs.begin() + qsizetype(std::min(AIDs.size(), i + kIDChunk)));
    return chunks;
}

TReadSnapshot::TReadSnapshot(TSQLiteDatabase& ADB) : FDB(ADB) {
    if (sqlite3_get_autocommit(FDB.Handle()) != 0) {
        FDB.Exec(QStringLiteral("BEGIN"));
        FActive = true;
    }
}

TReadSnapshot::~TReadSnapshot() {
    if (FActive && sqlite3_get_autocommit(FDB.Handle()) == 0)
        sqlite3_exec(FDB.Handle(), "COMMIT", nullptr, nullptr, nullptr);
}

} // namespace kt::store

// --- Reading contacts --------------------------------------------------------

namespace {

// The texts of a catalogue type, shared by all items of that type.
struct TTypeTexts {
    int FieldID;
    QString FieldTitle, FieldType, FieldTypeName, FieldName;
};

// The user's catalogue types by id.
QHash<int, TTypeTexts> ReadTypeTexts(TSQLiteDatabase& ADB, int AUserID) {
    QHash<int, TTypeTexts> catalogue;
    TSQLiteQuery query(
        ADB,
        QStringLiteral("SELECT t.ID, t.FieldID, f.Title, t.Type, t.Name, f.Name "
                       "FROM AB_ContactFieldTypes t JOIN AB_ContactFields f ON f.ID = t.FieldID "
                       "WHERE t.UserID = ?"),
        {AUserID});
    while (query.Next())
        catalogue.insert(int(query.Int(0)),
                         {int(query.Int(1)), query.Text(2), query.Text(3), query.Text(4), query.Text(5)});
    return catalogue;
}

// Each contact's tags text: its first row, as GetContactTagsStr reads it,
// taken in one pass instead of one query a contact.
// AIDs, when given, limits the reading to those contacts.
QHash<int, QString> ReadFirstTagTexts(TSQLiteDatabase& ADB, int AUserID,
                                      const std::vector<int>* AIDs = nullptr,
                                      const TContactDBModel::TContactIDRange* ARange = nullptr) {
    QHash<int, QString> tags;
    if (ARange) {
        TSQLiteQuery query(ADB,
                           QStringLiteral("SELECT ContactID, Tags FROM AB_ContactTags WHERE UserID = ? AND "
                                          "ContactID > ? AND ContactID <= ? ORDER BY ID"),
                           {AUserID, ARange->After, ARange->Last});
        while (query.Next())
            if (const int contactID = int(query.Int(0)); !tags.contains(contactID))
                tags.insert(contactID, query.Text(1));
        return tags;
    }
    if (AIDs) {
        for (const auto& chunk : SplitIDs(*AIDs)) {
            QVariantList params{AUserID};
            params += ToParams(chunk);
            TSQLiteQuery query(
                ADB,
                QStringLiteral("SELECT ContactID, Tags FROM AB_ContactTags WHERE UserID = ? AND "
                               "ContactID IN (") +
                    SQLPlaceholders(chunk.size()) + QStringLiteral(") ORDER BY ID"),
                params);
            while (query.Next())
                if (const int contactID = int(query.Int(0)); !tags.contains(contactID))
                    tags.insert(contactID, query.Text(1));
        }
        return tags;
    }
    TSQLiteQuery query(
        ADB, QStringLiteral("SELECT ContactID, Tags FROM AB_ContactTags WHERE UserID = ? ORDER BY ID"),
        {AUserID});
    while (query.Next()) {
        const int contactID = int(query.Int(0));
        if (!tags.contains(contactID))
            tags.insert(contactID, query.Text(1));
    }
    return tags;
}

// The user's items ordered by contact, field, type and item id. The whole
// table is read in storage order and put in item order here: walking the
// contact index would look up every row in the table once more, and the
// rows are nearly in order already.
TKtContactDBList ReadItemsInOrder(TSQLiteDatabase& ADB, int AUserID, const std::vector<int>* AIDs = nullptr,
                                  const TContactDBModel::TContactIDRange* ARange = nullptr,
                                  bool ARangeByIndex = false) {
    TKtContactDBList items;
    if (ARange) {
        // A small range is found through the contact index; a large one is
        // read in storage order like the whole list.
        MapRows(ADB,
                {QStringLiteral("SELECT ID AS ItemID, ContactID, FieldID, FieldTypeID, Content, UpdateTime "
                                "FROM AB_Contacts ") +
                     (ARangeByIndex ? QString() : QStringLiteral("NOT INDEXED ")) +
                     QStringLiteral("WHERE UserID = ? AND ContactID > ? AND ContactID <= ?"),
                 {AUserID, ARange->After, ARange->Last}},
                items);
    } else if (AIDs) {
        for (const auto& chunk : SplitIDs(*AIDs)) {
            QVariantList params{AUserID};
            params += ToParams(chunk);
            TKtContactDBList part; // the rows of each piece are mapped into a list of their own
            MapRows(
                ADB,
                {QStringLiteral("SELECT ID AS ItemID, ContactID, FieldID, FieldTypeID, Content, UpdateTime "
                                "FROM AB_Contacts WHERE UserID = ? AND ContactID IN (") +
                     SQLPlaceholders(chunk.size()) + QLatin1Char(')'),
                 params},
                part);
            std::move(part.begin(), part.end(), std::back_inserter(items));
        }
    } else {
        MapRows(ADB,
                {QStringLiteral("SELECT ID AS ItemID, ContactID, FieldID, FieldTypeID, Content, UpdateTime "
                                "FROM AB_Contacts NOT INDEXED WHERE UserID = ?"),
                 {AUserID}},
                items);
    }
    // The order is found on a compact copy of the keys: comparing through
    // the item pointers misses the cache on every step.
    struct TKey {
        int ContactID, FieldID, FieldTypeID, ItemID;
        quint32 Index;
        bool operator<(const TKey& B) const {
            return std::tie(ContactID, FieldID, FieldTypeID, ItemID) <
                   std::tie(B.ContactID, B.FieldID, B.FieldTypeID, B.ItemID);
        }
    };
    std::vector<TKey> keys;
    keys.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const TKtContactDB& item = *items[i];
        keys.push_back({item.FContactID, item.FFieldID, item.FFieldTypeID, item.FItemID, quint32(i)});
    }
    if (std::is_sorted(keys.begin(), keys.end()))
        return items;
    std::sort(keys.begin(), keys.end());
    TKtContactDBList ordered;
    ordered.reserve(items.size());
    for (const TKey& key : keys)
        ordered.push_back(std::move(items[key.Index]));
    return ordered;
}

// Moves the items of the contact at AIndex into a new contact, with the
// texts of their catalogue types, and leaves AIndex at the next contact's
// first item. Items whose type is not in the catalogue are invisible and
// left behind.
std::unique_ptr<TKtContact> TakeContactItems(TKtContactDBList& AItems, size_t& AIndex,
                                             const QHash<int, TTypeTexts>& ACatalogue) {
    auto contact = std::make_unique<TKtContact>();
    contact->FContactID = AItems[AIndex]->FContactID;
    contact->FContactObj = std::make_unique<TKtContactDBList>();
    for (; AIndex < AItems.size() && AItems[AIndex]->FContactID == contact->FContactID; ++AIndex) {
        auto& item = AItems[AIndex];
        const auto type = ACatalogue.constFind(item->FFieldTypeID);
        if (type == ACatalogue.cend() || type->FieldID != item->FFieldID)
            continue;
        item->FFieldTitle = type->FieldTitle;
        item->FFieldType = type->FieldType;
        item->FFieldTypeName = type->FieldTypeName;
        item->FFieldName = type->FieldName;
        contact->FContactObj->push_back(std::move(item));
    }
    return contact;
}

} // namespace

bool TContactDBModel::ListContacts(TKtContactList& AContactList) {
    return ReadContactList(AContactList, nullptr);
}

bool TContactDBModel::ListContacts(const std::vector<int>& AContactIDs, TKtContactList& AContactList) {
    return ReadContactList(AContactList, &AContactIDs);
}

namespace {

// The contact list as ReadContactList reads it, from the connection ADB.
bool ReadContactListFrom(TSQLiteDatabase& ADB, int AUserID, TKtContactList& AContactList,
                         const std::vector<int>* AContactIDs,
                         const TContactDBModel::TContactIDRange* ARange) {
    // All reads of the listing see one state of the file, and the tag query
    // of each contact does not open a read transaction of its own.
    TReadSnapshot snapshot(ADB);
    // The items are those of the contact item query: the user's items whose
    // field and type are in the user's catalogue, ordered by contact, field,
    // type and item id. The join is made here in memory against the small
    // catalogue, whose texts are then shared by all items of a type.
    const QHash<int, TTypeTexts> catalogue = ReadTypeTexts(ADB, AUserID);
    const QHash<int, QString> tags = ReadFirstTagTexts(ADB, AUserID, AContactIDs, ARange);
    TKtContactDBList items = ReadItemsInOrder(ADB, AUserID, AContactIDs, ARange,
                                              ARange && ARange->After == std::numeric_limits<int>::min());
    AContactList.clear();
    size_t i = 0;
    while (i < items.size()) {
        auto contact = TakeContactItems(items, i, catalogue);
        if (contact->FContactObj->empty())
            continue; // a contact made only of invisible items
        contact->FContactTags = tags.value(contact->FContactID);
        contact->FContactName = TContactDBModel::GetContactFieldValue(*contact, QStringLiteral("Name"));
        SetNameKeys(*contact);
        contact->FUpdateTime = TContactDBModel::GetContactUpdateTime(*contact);
        AContactList.push_back(std::move(contact));
    }
    return true;
}

} // namespace

bool TContactDBModel::ListFirstContacts(int ACount, TKtContactList& AContactList, TContactIDRange& ARest) {
    std::lock_guard lock(FMutex);
    TReadSnapshot snapshot(*FSQLiteDB);
    const int last = QueryInt(
        *FSQLiteDB,
        {QStringLiteral("SELECT MAX(ContactID) FROM AB_Contacts WHERE UserID = ?"), {FLoginUserID}}, 0);
    // The id of the ACount-th contact (0: there are fewer).
    const int boundary =
        ACount <= 0
            ? 0
            : QueryInt(*FSQLiteDB,
                       {QStringLiteral("SELECT ContactID FROM (SELECT DISTINCT ContactID FROM AB_Contacts "
                                       "WHERE UserID = ? ORDER BY ContactID LIMIT 1 OFFSET ?)"),
                        {FLoginUserID, ACount - 1}},
                       0);
    if (boundary == 0 || boundary >= last) {
        ARest = {};
        return ReadContactList(AContactList, nullptr);
    }
    ARest = {boundary, last};
    const TContactIDRange first{std::numeric_limits<int>::min(), boundary};
    return ReadContactList(AContactList, nullptr, &first);
}

bool TContactDBModel::ListContactsInRange(const TContactIDRange& ARange, TKtContactList& AContactList) {
    AContactList.clear();
    if (ARange.IsEmpty())
        return true;
    // On a connection of its own: the model's connection and lock stay free
    // for the window while a large part is read.
    TSQLiteDatabase db(FSQLiteDB->FileName());
    return ReadContactListFrom(db, FLoginUserID, AContactList, nullptr, &ARange);
}

bool TContactDBModel::ReadContactList(TKtContactList& AContactList, const std::vector<int>* AContactIDs,
                                      const TContactIDRange* ARange) {
    std::lock_guard lock(FMutex);
    return ReadContactListFrom(*FSQLiteDB, FLoginUserID, AContactList, AContactIDs, ARange);
}

bool TContactDBModel::GetContactObj(int AContactID, TKtContactDBList& AContactObj) {
    std::lock_guard lock(FMutex);
    try {
        MapRows(*FSQLiteDB,
                {ContactItemQuerySQL(QStringLiteral(" AND c.ContactID = ?")),
                 {FLoginUserID, FLoginUserID, AContactID}},
                AContactObj);
    } catch (const std::exception& e) {
        SetLastError(QString::fromUtf8(e.what()));
        AContactObj.clear();
        return false;
    }
    return !AContactObj.empty();
}

bool TContactDBModel::GetContactData(int AContactID, TKtContact& AContact) {
    std::lock_guard lock(FMutex);
    TReadSnapshot snapshot(*FSQLiteDB);
    AContact.FContactID = AContactID;
    AContact.FContactName = GetContactNameByID(AContactID);
    SetNameKeys(AContact);
    auto items = std::make_unique<TKtContactDBList>();
    const bool result = GetContactObj(AContactID, *items);
    AContact.FContactObj = std::move(items);
    AContact.FContactTags = GetContactTagsStr(AContactID);
    AContact.FContactPhoto.clear();
    QFile photo(GenerateContactPhoto(AContactID));
    if (photo.exists() && photo.open(QIODevice::ReadOnly))
        AContact.FContactPhoto = QString::fromLatin1(photo.readAll().toBase64());
    AContact.FUpdateTime = GetContactUpdateTime(AContact);
    return result;
}

QString TContactDBModel::GetContactFieldValue(const TKtContact& AContact, const QString& AFieldTitle) {
    QString value;
    bool first = true;
    if (AContact.FContactObj)
        for (const auto& item : *AContact.FContactObj)
            if (item->FFieldTitle == AFieldTitle) {
                if (!first)
                    value += QLatin1Char(' ');
                value += item->FContent;
                first = false;
            }
    return value;
}

TDateTime TContactDBModel::GetContactUpdateTime(const TKtContact& AContact) {
    if (AContact.FContactObj)
        for (const auto& item : *AContact.FContactObj)
            if (item->FFieldTitle == QLatin1String("Name"))
                return item->FUpdateTime;
    return TDateTime();
}

QString TContactDBModel::GetContactTagsStr(int AContactID) {
    std::lock_guard lock(FMutex);
    return QueryUniqueText(
        *FSQLiteDB, {QStringLiteral("SELECT Tags FROM AB_ContactTags WHERE UserID = ? AND ContactID = ? "
                                    "ORDER BY ID LIMIT 1"),
                     {FLoginUserID, AContactID}});
}

// --- Photos and the plain-text copy ------------------------------------------

QString TContactDBModel::GenerateContactPhoto(int AContactID) const {
    // Named from numbers only: nothing a contact holds reaches the path.
    return GetUserDataPath(FLoginUserID) + QStringLiteral("%1_%2_75.png").arg(FLoginUserID).arg(AContactID);
}

QString TContactDBModel::GetContactPhoto(const TKtContact* AContact) const {
    if (AContact) {
        const QString photo = GenerateContactPhoto(AContact->FContactID);
        if (QFileInfo::exists(photo))
            return photo;
    }
    return GetImageFile(QStringLiteral("default-photo"));
}

QString TContactDBModel::GetContactText(const TKtContact& AContact) const {
    static const QStringList untyped{QStringLiteral("Name"), QStringLiteral("NickName"),
                                     QStringLiteral("Sex"), QStringLiteral("Website"),
                                     QStringLiteral("Note")};
    QString text;
    if (AContact.FContactObj)
        for (const auto& item : *AContact.FContactObj) {
            QString suffix;
            if (!untyped.contains(item->FFieldTitle))
                suffix = QStringLiteral(" (") + LangTranslate(item->FFieldTypeName) + QLatin1Char(')');
            text += QStringLiteral("%1: %2 %3").arg(LangTranslate(item->FFieldName), item->FContent, suffix) +
                    QStringLiteral("\r\n");
        }
    if (!AContact.FContactTags.isEmpty())
        text += QStringLiteral("%1: %2").arg(LangTranslate(QStringLiteral("Tags")), AContact.FContactTags) +
                QStringLiteral("\r\n");
    return text;
}

// --- Counts --------------------------------------------------------------------

int TContactDBModel::GetAllContactsCount() {
    std::lock_guard lock(FMutex);
    return QueryInt(*FSQLiteDB,
                    {QStringLiteral("SELECT COUNT(*) FROM AB_Contacts WHERE UserID = ? AND FieldID = 1 AND "
                                    "FieldTypeID = 1"),
                     {FLoginUserID}},
                    0);
}

int TContactDBModel::GetNameItemsCount() {
    std::lock_guard lock(FMutex);
    // UserID and FieldID lead an index that holds the rows' contents too, so
    // the count never visits the table (the type, as GetAllContactsCount
    // checks it, would).
    return QueryInt(
        *FSQLiteDB,
        {QStringLiteral("SELECT COUNT(*) FROM AB_Contacts WHERE UserID = ? AND FieldID = 1"), {FLoginUserID}},
        0);
}

int TContactDBModel::GetHaveNumContactsCount() {
    std::lock_guard lock(FMutex);
    return QueryInt(*FSQLiteDB,
                    {QStringLiteral("SELECT COUNT(DISTINCT ContactID) FROM AB_Contacts WHERE UserID = ? AND "
                                    "FieldID = 4"),
                     {FLoginUserID}},
                    0);
}

// --- Look-ups by name ----------------------------------------------------------

namespace {
// Items of the field titled "Name" with exactly this content. Written with
// IN so that the (UserID, FieldID, Content) index is searched whatever the
// planner knows about the tables.
const QString kNameItemsSQL =
    QStringLiteral("SELECT c.ContactID FROM AB_Contacts c WHERE c.UserID = ? AND "
                   "c.FieldID IN (SELECT ID FROM AB_ContactFields WHERE Title = 'Name') AND c.Content = ?");
} // namespace

int TContactDBModel::GetContactIDByName(const QString& AName) {
    std::lock_guard lock(FMutex);
    return QueryUniqueInt(*FSQLiteDB, {kNameItemsSQL + QStringLiteral(" LIMIT 2"), {FLoginUserID, AName}}, 0);
}

QString TContactDBModel::GetContactNameByID(int AContactID) {
    std::lock_guard lock(FMutex);
    return QueryUniqueText(*FSQLiteDB,
                           {QStringLiteral("SELECT c.Content FROM AB_Contacts c JOIN AB_ContactFields f ON "
                                           "f.ID = c.FieldID WHERE c.UserID = ? AND c.ContactID = ? AND "
                                           "f.Title = 'Name' LIMIT 2"),
                            {FLoginUserID, AContactID}});
}

bool TContactDBModel::CheckContactNamesakeAddStatus(const QString& AName, std::vector<int>& AContactIDList) {
    std::lock_guard lock(FMutex);
    AContactIDList = QueryIntegers(*FSQLiteDB, {kNameItemsSQL, {FLoginUserID, AName}});
    return !AContactIDList.empty();
}

bool TContactDBModel::CheckContactNamesakeEditStatus(const QString& AName, int AContactID,
                                                     std::vector<int>& AContactIDList) {
    std::lock_guard lock(FMutex);
    AContactIDList = QueryIntegers(*FSQLiteDB, {kNameItemsSQL + QStringLiteral(" AND c.ContactID <> ?"),
                                                {FLoginUserID, AName, AContactID}});
    return !AContactIDList.empty();
}

// --- Catalogue lists -----------------------------------------------------------

bool TContactDBModel::ListContactFields(TObjectList<TKtContactFieldDB>& AList) {
    std::lock_guard lock(FMutex);
    MapRows(*FSQLiteDB,
            {QStringLiteral("SELECT ID, Title, Name, [Order] FROM AB_ContactFields ORDER BY [Order]"), {}},
            AList);
    return true;
}

bool TContactDBModel::ListContactFieldTypes(TObjectList<TKtContactFieldTypeDB>& AList, int AFieldID) {
    std::lock_guard lock(FMutex);
    MapRows(*FSQLiteDB,
            {QStringLiteral("SELECT ID, FieldID, Type AS FieldType, Name, [Order] FROM AB_ContactFieldTypes "
                            "WHERE UserID = ? AND FieldID = ? ORDER BY [Order]"),
             {FLoginUserID, AFieldID}},
            AList);
    return true;
}

bool TContactDBModel::ListContactFieldTypesAll(TObjectList<TKtContactFieldTypeDB>& AList) {
    std::lock_guard lock(FMutex);
    TObjectList<TKtContactFieldTypeDB> types;
    MapRows(*FSQLiteDB,
            {QStringLiteral("SELECT ID, FieldID, Type AS FieldType, Name, [Order] FROM AB_ContactFieldTypes "
                            "WHERE UserID = ? AND Type <> 'OtherCompany' ORDER BY ID"),
             {FLoginUserID}},
            types);
    // Every type but the last is shown under its column title.
    for (size_t i = 0; i + 1 < types.size(); ++i)
        types[i]->FName = GetGridColumnTitle(types[i]->FFieldID, types[i]->FName, types[i]->FType);
    AList.clear();
    auto none = std::make_unique<TKtContactFieldTypeDB>();
    none->FType = QStringLiteral("None");
    AList.push_back(std::move(none));
    for (auto& t : types)
        AList.push_back(std::move(t));
    auto tags = std::make_unique<TKtContactFieldTypeDB>();
    tags->FType = QStringLiteral("Tags");
    tags->FName = LangTranslate(QStringLiteral("Tags"));
    AList.push_back(std::move(tags));
    return true;
}

QString TContactDBModel::GetGridColumnTitle(int AFieldID, const QString& ATypeName, const QString& ATypeKey) {
    std::lock_guard lock(FMutex);
    TSQLiteQuery query(*FSQLiteDB,
                       QStringLiteral("SELECT Title, Name FROM AB_ContactFields WHERE ID = ? LIMIT 2"),
                       {AFieldID});
    if (!query.Next())
        return ATypeName;
    const QString title = query.Text(0);
    const QString fieldName = query.Text(1);
    if (query.Next())
        return ATypeName;
    const bool combined = (title == QLatin1String("Phone") && ATypeKey != QLatin1String("CellPhone") &&
                           ATypeKey != QLatin1String("WorkFax") && ATypeKey != QLatin1String("BP")) ||
                          title == QLatin1String("Email") ||
                          (title == QLatin1String("IM") && ATypeKey == QLatin1String("OtherIM")) ||
                          title == QLatin1String("Address");
    return combined ? LangTranslate(ATypeName) + LangTranslate(fieldName) : ATypeName;
}

QString TContactDBModel::GetContactFieldTypeNameByType(const QString& AType) {
    std::lock_guard lock(FMutex);
    return QueryUniqueText(
        *FSQLiteDB,
        {QStringLiteral("SELECT Name FROM AB_ContactFieldTypes WHERE Type = ? LIMIT 2"), {AType}});
}

int TContactDBModel::GetContactFieldTypeIDByType(const QString& AType) {
    std::lock_guard lock(FMutex);
    return QueryUniqueInt(
        *FSQLiteDB, {QStringLiteral("SELECT ID FROM AB_ContactFieldTypes WHERE Type = ? LIMIT 2"), {AType}},
        0);
}
