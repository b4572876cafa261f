// Kept versions of contacts and the trash: the tables, the SQL that turns a
// contact's rows into one version row, and the reading and purging of them.
#include "ContactDBModel.h"
#include "ContactStoreSQL.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <optional>

#include <sqlite3.h>

using namespace kt::store;

namespace {

// Safe to run at every start, as each statement skips what exists. AUTOINCREMENT never hands out
// an ID twice, so a higher ID is a later version even after deletes. Pictures are keyed by their
// hash and carry no user, so versions with the same picture share one row.
const char* kHistorySchema = R"SQL(
CREATE TABLE IF NOT EXISTS AB_ContactHistory (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  UserID INTEGER NOT NULL,
  ContactID INTEGER NOT NULL,
  Time INTEGER NOT NULL,
  Cause TEXT NOT NULL,
  Name TEXT,
  Tags TEXT,
  Items TEXT NOT NULL,
  PhotoHash TEXT,
  Trashed INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS IX_AB_ContactHistory_User_Contact ON AB_ContactHistory (UserID, ContactID);
CREATE INDEX IF NOT EXISTS IX_AB_ContactHistory_Trash ON AB_ContactHistory (UserID, Trashed) WHERE Trashed <> 0;
CREATE TABLE IF NOT EXISTS AB_HistoryPhotos (
  Hash TEXT PRIMARY KEY,
  Png BLOB NOT NULL
) WITHOUT ROWID;
)SQL";

// One row per contact of the user ?1: ContactID, Name, Tags (text) and
// Items (JSON), the state kept in AB_ContactHistory. Conditions on "n"
// may follow.
#define KT_STATE_COLUMNS(NAME)                                                                               \
    "SELECT n.ContactID AS ContactID, " NAME " AS Name, "                                                    \
    "IFNULL((SELECT Tags FROM AB_ContactTags t WHERE t.UserID = ?1 AND t.ContactID = n.ContactID "           \
    "ORDER BY t.ID LIMIT 1), '') AS Tags, "                                                                  \
    "(SELECT json_group_array(json_array(FieldID, FieldTypeID, Content)) FROM "                              \
    "(SELECT FieldID, FieldTypeID, Content FROM AB_Contacts i WHERE i.UserID = ?1 AND "                      \
    "i.ContactID = n.ContactID ORDER BY FieldID, FieldTypeID, ID)) AS Items "                                \
    "FROM AB_Contacts n WHERE n.UserID = ?1 "
// A contact may have several rows of FieldID 1; MIN(ID) picks one, so each contact gives one
// state. The text ends inside its WHERE, which lets callers append "AND n.ContactID ...". Items
// come in a fixed order, so equal contacts give equal lists.
const QString kContactStatesSQL = QStringLiteral(
    KT_STATE_COLUMNS("n.Content") "AND n.FieldID = 1 AND n.ID = (SELECT MIN(ID) FROM "
                                  "AB_Contacts m WHERE m.UserID = ?1 AND m.ContactID = n.ContactID "
                                  "AND m.FieldID = 1)");
// The same for contacts without a name item (from data this program did
// not write): they are kept with an empty name rather than lost.
const QString kNamelessStatesSQL = QStringLiteral(
    KT_STATE_COLUMNS("''") "AND n.ID = (SELECT MIN(ID) FROM AB_Contacts m WHERE m.UserID = ?1 "
                           "AND m.ContactID = n.ContactID) AND NOT EXISTS (SELECT 1 FROM "
                           "AB_Contacts k WHERE k.UserID = ?1 AND k.ContactID = n.ContactID AND "
                           "k.FieldID = 1)");
#undef KT_STATE_COLUMNS

QString PhotoHashOf(const QByteArray& APng) {
    return QString::fromLatin1(QCryptographicHash::hash(APng, QCryptographicHash::Sha256).toHex());
}

// ReadVersion takes these by position, so a change of the order must be made there too, and in the
// selects of ReadCurrentState and ReadContactStates, which put constants in the places a live
// contact has no value for.
const QString kVersionColumns = QStringLiteral(
    "ID, ContactID, Time, Cause, Name, IFNULL(Tags, ''), Items, IFNULL(PhotoHash, ''), Trashed");

void ReadVersion(const TSQLiteQuery& AQuery, TContactVersion& AVersion) {
    AVersion.ID = int(AQuery.Int(0));
    AVersion.ContactID = int(AQuery.Int(1));
    AVersion.Time = AQuery.Int(2);
    AVersion.Cause = AQuery.Text(3);
    AVersion.Name = AQuery.Text(4);
    AVersion.Tags = AQuery.Text(5);
    // The parser appends, so the items of a reused AVersion have to go first.
    AVersion.Items.clear();
    ParseContactVersionItems(AQuery.Text(6), AVersion.Items);
    AVersion.PhotoHash = AQuery.Text(7);
    AVersion.Trashed = AQuery.Int(8) != 0;
}

} // namespace

// Writes the same shape as the json_array calls of the state SQL, so rows from either way are read
// by one parser: an item with FieldID 1, FieldTypeID 0 and Content Ann becomes [[1,0,"Ann"]]. No
// items give [].
QString ContactVersionItemsJson(const std::vector<TContactVersionItem>& AItems) {
    QJsonArray items;
    for (const TContactVersionItem& item : AItems)
        items.append(QJsonArray{item.FieldID, item.FieldTypeID, item.Content});
    return QString::fromUtf8(QJsonDocument(items).toJson(QJsonDocument::Compact));
}

// Appends to AItems without clearing it. On false the items before the bad entry stay in:
// [[1,0,"Ann"],[2]] adds Ann's item and then fails. Only the two numbers are checked for their
// type; a content that is no string, such as null, is read as empty text.
bool ParseContactVersionItems(const QString& AJson, std::vector<TContactVersionItem>& AItems) {
    const QJsonDocument doc = QJsonDocument::fromJson(AJson.toUtf8());
    if (!doc.isArray())
        return false;
    for (const QJsonValue& value : doc.array()) {
        // An entry that is no array turns into an empty one here, so the size test below rejects
        // it as well.
        const QJsonArray item = value.toArray();
        if (item.size() != 3 || !item[0].isDouble() || !item[1].isDouble())
            return false;
        AItems.push_back({item[0].toInt(), item[1].toInt(), item[2].toString()});
    }
    return true;
}

// Compares the items as bags, without regard to order but counting duplicates: from A, A, B to A,
// C the result is Removed A, B and Added C. An edited item shows up as one removed and one added.
// Name isn't compared by itself, since the name is also among the items.
TContactVersionDiff CompareContactVersions(const TContactVersion& AOlder, const TContactVersion& ANewer) {
    TContactVersionDiff diff;
    // Each item of one side is matched once by an equal item of the other.
    std::vector<bool> used(ANewer.Items.size(), false);
    for (const TContactVersionItem& item : AOlder.Items) {
        bool found = false;
        for (size_t i = 0; i < ANewer.Items.size() && !found; ++i)
            if (!used[i] && ANewer.Items[i] == item)
                used[i] = found = true;
        if (!found)
            diff.Removed.push_back(item);
    }
    for (size_t i = 0; i < ANewer.Items.size(); ++i)
        if (!used[i])
            diff.Added.push_back(ANewer.Items[i]);
    diff.TagsChanged = AOlder.Tags != ANewer.Tags;
    diff.PhotoChanged = AOlder.PhotoHash != ANewer.PhotoHash;
    return diff;
}

bool TContactDBModel::EnsureHistoryTables() {
    std::lock_guard lock(FMutex);
    try {
        FSQLiteDB->ExecScript(QString::fromLatin1(kHistorySchema));
        return true;
    } catch (const std::exception& e) {
        SetLastError(QString::fromUtf8(e.what()));
        return false;
    }
}

// Seconds since 1970, the unit of the Time column. Takes no lock itself; the methods here that
// call it hold FMutex, which also guards the change of the clock.
qint64 TContactDBModel::HistoryNow() const {
    return FHistoryClock ? FHistoryClock() : QDateTime::currentSecsSinceEpoch();
}

// An empty function brings the system clock back.
void TContactDBModel::SetHistoryClock(std::function<qint64()> AClock) {
    std::lock_guard lock(FMutex);
    FHistoryClock = std::move(AClock);
}

// Copies the rows inside SQLite, then adds the photos from their files. The result runs parallel
// to AContactIDs: one version ID for each entry, 0 where the contact has no rows. SQL errors
// aren't caught here; KeepContactVersion does that for a single contact.
std::vector<int> TContactDBModel::KeepContactVersions(const std::vector<int>& AContactIDs,
                                                      const QString& ACause, bool ATrashed) {
    std::lock_guard lock(FMutex);
    QHash<int, int> versionOf;
    // Read once, so all versions of one call bear the same time, however many chunks they take.
    const qint64 now = HistoryNow();
    auto keep = [&](const QString& AStatesSQL, const std::vector<int>& AIDs) {
        for (const auto& chunk : SplitIDs(AIDs)) {
            // The user must stay first, because the nested state SQL means the user by ?1 too. The
            // contact numbers follow the four numbered parameters, as their placeholders come last
            // in the text.
            QVariantList params{FLoginUserID, now, ACause, ATrashed ? 1 : 0};
            params += ToParams(chunk);
            const QString sql =
                QStringLiteral("INSERT INTO AB_ContactHistory (ContactID, Name, Tags, Items, UserID, "
                               "Time, Cause, Trashed) SELECT ContactID, Name, Tags, Items, ?1, ?2, "
                               "?3, ?4 FROM (") +
                AStatesSQL + QStringLiteral(" AND n.ContactID IN (") + SQLPlaceholders(chunk.size()) +
                QStringLiteral("))");
            const int rows = FSQLiteDB->Exec(sql, params);
            if (rows == 0)
                continue;
            // One INSERT under AUTOINCREMENT gives its rows consecutive IDs, so they can be found
            // from the last: with 3 rows and last 57 they are 55 to 57. They are read back because
            // the SELECT promises no order that would tell which contact got which ID.
            const qint64 last = FSQLiteDB->LastInsertRowId();
            TSQLiteQuery query(
                *FSQLiteDB,
                QStringLiteral("SELECT ID, ContactID FROM AB_ContactHistory WHERE ID BETWEEN ? AND ?"),
                {last - rows + 1, last});
            while (query.Next())
                versionOf.insert(int(query.Int(1)), int(query.Int(0)));
        }
    };
    keep(kContactStatesSQL, AContactIDs);
    // What the first pass left out has either no name item or no rows at all. The second pass
    // keeps the former; the latter stay out of versionOf and end up as 0.
    std::vector<int> nameless;
    for (int contactID : AContactIDs)
        if (!versionOf.contains(contactID))
            nameless.push_back(contactID);
    keep(kNamelessStatesSQL, nameless);
    // Photos: the files of the contacts that have one, each stored once.
    // For many contacts the folder is listed once instead of asking for
    // every file.
    std::optional<QSet<int>> withPhoto;
    if (versionOf.size() > 200) {
        withPhoto.emplace();
        const QString prefix = QString::number(FLoginUserID) + QLatin1Char('_');
        // GenerateContactPhoto(0) only serves to find the folder. For user 7 the name 7_42_75.png
        // loses its prefix 7_, and the part before the next underscore gives contact 42.
        for (const QString& name : QDir(QFileInfo(GenerateContactPhoto(0)).path())
                                       .entryList({prefix + QStringLiteral("*_75.png")}, QDir::Files))
            withPhoto->insert(name.mid(prefix.size()).section(QLatin1Char('_'), 0, 0).toInt());
    }
    for (auto it = versionOf.cbegin(); it != versionOf.cend(); ++it) {
        // Without the set, for few contacts, each file is asked for instead.
        if (withPhoto && !withPhoto->contains(it.key()))
            continue;
        QFile file(GenerateContactPhoto(it.key()));
        if (!file.exists() || !file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray png = file.readAll();
        // A missing, unreadable or empty file leaves PhotoHash NULL, which stands for a version
        // without a photo.
        if (png.isEmpty())
            continue;
        const QString hash = PhotoHashOf(png);
        // The picture goes in before the version names its hash. A hash already there means the
        // same bytes, so the insert may be ignored.
        FSQLiteDB->Exec(QStringLiteral("INSERT OR IGNORE INTO AB_HistoryPhotos (Hash, Png) VALUES (?, ?)"),
                        {hash, png});
        FSQLiteDB->Exec(QStringLiteral("UPDATE AB_ContactHistory SET PhotoHash = ? WHERE ID = ?"),
                        {hash, it.value()});
    }
    std::vector<int> result;
    result.reserve(AContactIDs.size());
    // A contact given twice gets the same version ID in both places.
    for (int contactID : AContactIDs)
        result.push_back(versionOf.value(contactID, 0));
    return result;
}

// Returns 0 both for a contact without rows and for an error, which is then in the last error.
// FMutex is locked again by the method called here, as in others below, so it has to be a
// recursive mutex.
int TContactDBModel::KeepContactVersion(int AContactID, const QString& ACause) {
    std::lock_guard lock(FMutex);
    try {
        return KeepContactVersions({AContactID}, ACause).front();
    } catch (const std::exception& e) {
        SetLastError(QString::fromUtf8(e.what()));
        return 0;
    }
}

// The user is part of the condition, so another user's version counts as not found. AVersion is
// left as it was then.
bool TContactDBModel::GetContactVersion(int AVersionID, TContactVersion& AVersion) {
    std::lock_guard lock(FMutex);
    TSQLiteQuery query(*FSQLiteDB,
                       QStringLiteral("SELECT ") + kVersionColumns +
                           QStringLiteral(" FROM AB_ContactHistory WHERE ID = ? AND UserID = ?"),
                       {AVersionID, FLoginUserID});
    if (!query.Next())
        return false;
    ReadVersion(query, AVersion);
    return true;
}

bool TContactDBModel::GetCurrentContactVersion(int AContactID, TContactVersion& AVersion) {
    QByteArray png;
    return ReadCurrentState(AContactID, AVersion, png);
}

// Shapes the live contact like a kept version, with ID and Time 0 and no cause, so that both can
// be compared. It is found only when it has a name item. The hash is taken from the very bytes put
// in APhoto, so the two belong together even if the file changes later.
bool TContactDBModel::ReadCurrentState(int AContactID, TContactVersion& AVersion, QByteArray& APhoto) {
    std::lock_guard lock(FMutex);
    TSQLiteQuery query(*FSQLiteDB,
                       QStringLiteral("SELECT 0, ContactID, 0, '', Name, Tags, Items, '', 0 FROM (") +
                           kContactStatesSQL + QStringLiteral(" AND n.ContactID = ?2)"),
                       {FLoginUserID, AContactID});
    if (!query.Next())
        return false;
    ReadVersion(query, AVersion);
    APhoto.clear();
    QFile photo(GenerateContactPhoto(AContactID));
    if (photo.exists() && photo.open(QIODevice::ReadOnly))
        APhoto = photo.readAll();
    if (!APhoto.isEmpty())
        AVersion.PhotoHash = PhotoHashOf(APhoto);
    return true;
}

// First half of a pair: call it before a change, and hand the result to KeepVersionIfChanged
// afterwards. FMutex isn't held in between. The photo's bytes are carried along because the change
// may replace or delete the file.
TPendingVersion TContactDBModel::ReadPendingVersion(int AContactID, const QString& ACause) {
    TPendingVersion pending;
    if (AContactID == 0)
        return pending;
    try {
        pending.Valid = ReadCurrentState(AContactID, pending.State, pending.Photo);
    } catch (const std::exception& e) {
        SetLastError(QString::fromUtf8(e.what()));
    }
    // Must follow the read, which overwrites Cause with an empty text.
    pending.State.Cause = ACause;
    return pending;
}

// Writes the state from before the change, not the present one. Returns its version ID, or 0 when
// there was no valid state, nothing changed or the writing failed.
int TContactDBModel::KeepVersionIfChanged(const TPendingVersion& APending) {
    if (!APending.Valid)
        return 0;
    std::lock_guard lock(FMutex);
    TContactVersion now;
    try {
        // Items can be compared in order, as both lists come from the same sorted SQL. A contact
        // that is gone by now counts as changed, so its last state is kept; so does one whose read
        // fails, as the catch goes on to the insert.
        if (GetCurrentContactVersion(APending.State.ContactID, now) && now.Items == APending.State.Items &&
            now.Tags == APending.State.Tags && now.PhotoHash == APending.State.PhotoHash)
            return 0;
    } catch (const std::exception& e) {
        SetLastError(QString::fromUtf8(e.what()));
    }
    // The picture comes first, and its failure ends the call, so no version is added that names a
    // picture not stored.
    if (!APending.Photo.isEmpty() &&
        !ExeSQL({QStringLiteral("INSERT OR IGNORE INTO AB_HistoryPhotos (Hash, Png) VALUES (?, ?)"),
                 {APending.State.PhotoHash, APending.Photo}}))
        return 0;
    return AddContactVersion(APending.State);
}

// Appends, newest first and trashed versions included. The order is by ID rather than Time, so a
// clock set back doesn't mix it up.
bool TContactDBModel::ListContactVersions(int AContactID, std::vector<TContactVersion>& AVersions) {
    std::lock_guard lock(FMutex);
    TSQLiteQuery query(*FSQLiteDB,
                       QStringLiteral("SELECT ") + kVersionColumns +
                           QStringLiteral(" FROM AB_ContactHistory WHERE UserID = ? AND ContactID = ? "
                                          "ORDER BY ID DESC"),
                       {FLoginUserID, AContactID});
    while (query.Next()) {
        TContactVersion version;
        ReadVersion(query, version);
        AVersions.push_back(std::move(version));
    }
    return true;
}

// An unknown hash gives an empty array.
QByteArray TContactDBModel::GetHistoryPhoto(const QString& AHash) {
    std::lock_guard lock(FMutex);
    TSQLiteQuery query(*FSQLiteDB, QStringLiteral("SELECT Png FROM AB_HistoryPhotos WHERE Hash = ?"),
                       {AHash});
    return query.Next() ? query.Blob(0) : QByteArray();
}

// Leaves out items and photo, so no JSON is parsed for the list; GetContactVersion gives the rest
// by the entry's ID. A contact trashed more than once has several entries.
bool TContactDBModel::ListTrash(std::vector<TTrashEntry>& AEntries) {
    std::lock_guard lock(FMutex);
    TSQLiteQuery query(
        *FSQLiteDB,
        QStringLiteral("SELECT ID, ContactID, Time, Cause, IFNULL(Name, ''), IFNULL(Tags, '') FROM "
                       "AB_ContactHistory WHERE UserID = ? AND Trashed <> 0 ORDER BY ID DESC"),
        {FLoginUserID});
    while (query.Next())
        AEntries.push_back({int(query.Int(0)), int(query.Int(1)), query.Int(2), query.Text(3), query.Text(4),
                            query.Text(5)});
    return true;
}

// Counts entries by the same condition as ListTrash, so the number equals the length of that list,
// not the number of different contacts.
int TContactDBModel::GetTrashCount() {
    std::lock_guard lock(FMutex);
    return QueryInt(
        *FSQLiteDB,
        {QStringLiteral("SELECT COUNT(*) FROM AB_ContactHistory WHERE UserID = ? AND Trashed <> 0"),
         {FLoginUserID}},
        0);
}

// Takes version IDs, not contact numbers; those not in this user's trash have no effect. If
// contact 42 has versions 5 and 8 and trash entry 9, then 9 removes all three, but none of them
// while 42 has live rows.
bool TContactDBModel::DeleteFromTrash(const std::vector<int>& AHistoryIDs) {
    std::lock_guard lock(FMutex);
    TSQLStatements statements;
    for (const auto& chunk : SplitIDs(AHistoryIDs)) {
        // Every kept version of those contacts goes, unless the number is
        // live again (restored, then deleted once more).
        QVariantList params{FLoginUserID, FLoginUserID, FLoginUserID};
        params += ToParams(chunk);
        // The unary plus keeps SQLite from using an index on UserID or Trashed, so it looks the
        // few given entries up by their ID instead of going through the user's whole trash.
        statements.push_back(
            {QStringLiteral(
                 "DELETE FROM AB_ContactHistory WHERE UserID = ? AND ContactID IN (SELECT h.ContactID "
                 "FROM AB_ContactHistory h WHERE +h.UserID = ? AND +h.Trashed <> 0 AND NOT EXISTS "
                 "(SELECT 1 FROM AB_Contacts c WHERE c.UserID = ? AND c.ContactID = h.ContactID) AND "
                 "h.ID IN (") +
                 SQLPlaceholders(chunk.size()) + QStringLiteral("))"),
             params});
    }
    // Runs after the versions are gone, so their pictures are no longer named. It looks at the
    // versions of all users, since pictures are shared. The NOT NULL condition is vital: a single
    // NULL in the list would make NOT IN match nothing.
    statements.push_back(
        {QStringLiteral("DELETE FROM AB_HistoryPhotos WHERE Hash NOT IN (SELECT PhotoHash FROM "
                        "AB_ContactHistory WHERE PhotoHash IS NOT NULL)"),
         {}});
    return ExeSQL(statements);
}

bool TContactDBModel::EmptyTrash() {
    std::lock_guard lock(FMutex);
    std::vector<int> all;
    {
        // In a block of its own, so the query is finished before the deletes on the same table
        // start.
        TSQLiteQuery query(
            *FSQLiteDB, QStringLiteral("SELECT ID FROM AB_ContactHistory WHERE UserID = ? AND Trashed <> 0"),
            {FLoginUserID});
        while (query.Next())
            all.push_back(int(query.Int(0)));
    }
    // The rule for live contacts holds here too, so entries of a contact that exists again remain
    // and the trash may not be empty afterwards.
    return DeleteFromTrash(all);
}

// A version goes only if it is both older than the kept days and beyond the newest
// kHistoryKeptVersions of its contact. With limits of, say, 30 days and 10 versions, a contact
// with 12 versions all 40 days old loses the oldest 2. Trashed versions are never removed here but
// do count among the newest. ANow is in seconds, hence 86400 for a day. Returns the number of
// versions removed, or -1 if either statement fails.
int TContactDBModel::PurgeContactHistory(qint64 ANow) {
    std::lock_guard lock(FMutex);
    int removed = 0;
    const bool ok =
        ExeSQL({QStringLiteral(
                    "DELETE FROM AB_ContactHistory WHERE UserID = ?1 AND Trashed = 0 AND Time < ?2 AND "
                    "ID IN (SELECT ID FROM (SELECT ID, row_number() OVER (PARTITION BY ContactID "
                    "ORDER BY ID DESC) AS Newer FROM AB_ContactHistory WHERE UserID = ?1) WHERE "
                    "Newer > ?3)"),
                {FLoginUserID, ANow - qint64(kHistoryKeptDays) * 86400, kHistoryKeptVersions}},
               removed) &&
        ExeSQL({QStringLiteral("DELETE FROM AB_HistoryPhotos WHERE Hash NOT IN (SELECT PhotoHash FROM "
                               "AB_ContactHistory WHERE PhotoHash IS NOT NULL)"),
                {}});
    return ok ? removed : -1;
}

// Ignores the ID and Time of AVersion: the row gets a new ID and the present time. Only the hash
// is written, so the picture must be stored by the caller. NULLIF turns an empty hash into NULL,
// which the searches for photos and the clearing of pictures rely on.
int TContactDBModel::AddContactVersion(const TContactVersion& AVersion) {
    std::lock_guard lock(FMutex);
    if (!ExeSQL(
            {QStringLiteral(
                 "INSERT INTO AB_ContactHistory (UserID, ContactID, Time, Cause, Name, Tags, Items, "
                 "PhotoHash, Trashed) VALUES (?, ?, ?, ?, ?, ?, ?, NULLIF(?, ''), ?)"),
             {FLoginUserID, AVersion.ContactID, HistoryNow(), AVersion.Cause, AVersion.Name, AVersion.Tags,
              ContactVersionItemsJson(AVersion.Items), AVersion.PhotoHash, AVersion.Trashed ? 1 : 0}}))
        return 0;
    // Still under the lock taken above, so no other method that takes it can insert in between.
    return int(FSQLiteDB->LastInsertRowId());
}

// Passes over newer versions without a photo, so the hash may come from an older version than the
// latest.
QString TContactDBModel::NewestHistoryPhotoHash(int AContactID) {
    std::lock_guard lock(FMutex);
    return QueryUniqueText(*FSQLiteDB,
                           {QStringLiteral("SELECT PhotoHash FROM AB_ContactHistory WHERE UserID = ? AND "
                                           "ContactID = ? AND PhotoHash IS NOT NULL ORDER BY ID DESC "
                                           "LIMIT 1"),
                            {FLoginUserID, AContactID}});
}

// Works on any connection and user, outside the model and its mutex. Photo hashes stay empty, as
// no files are read, and contacts without a name item are left out. The states are appended in the
// order of their contact numbers.
bool ReadContactStates(TSQLiteDatabase& ADB, int AUserID, std::vector<TContactVersion>& AStates) {
    TSQLiteQuery query(ADB,
                       QStringLiteral("SELECT 0, ContactID, 0, '', Name, Tags, Items, '', 0 FROM (") +
                           kContactStatesSQL + QStringLiteral(") ORDER BY ContactID"),
                       {AUserID});
    while (query.Next()) {
        TContactVersion state;
        ReadVersion(query, state);
        AStates.push_back(std::move(state));
    }
    return true;
}
