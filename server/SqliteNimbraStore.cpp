#include "SqliteNimbraStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <unordered_map>

namespace nimbra {

namespace {

// One prepared statement; finalised when it goes out of scope.
class TStmt {
public:
    TStmt(sqlite3* ADB, const char* ASql) : FDB(ADB) {
        if (sqlite3_prepare_v2(ADB, ASql, -1, &FStmt, nullptr) != SQLITE_OK)
            throw TStoreError(std::string("prepare failed: ") + sqlite3_errmsg(ADB));
    }
    ~TStmt() { sqlite3_finalize(FStmt); }
    TStmt(const TStmt&) = delete;
    TStmt& operator=(const TStmt&) = delete;

    TStmt& Bind(int AIndex, std::int64_t AValue) {
        Check(sqlite3_bind_int64(FStmt, AIndex, AValue));
        return *this;
    }
    TStmt& Bind(int AIndex, const std::string& AValue) {
        Check(sqlite3_bind_text(FStmt, AIndex, AValue.data(), static_cast<int>(AValue.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    TStmt& BindReal(int AIndex, double AValue) {
        Check(sqlite3_bind_double(FStmt, AIndex, AValue));
        return *this;
    }
    sqlite3_stmt* Handle() const { return FStmt; }
    TStmt& BindBlob(int AIndex, const std::string& AValue) {
        Check(sqlite3_bind_blob(FStmt, AIndex, AValue.data(), static_cast<int>(AValue.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    // True while there is a row.
    bool Step() {
        const int rc = sqlite3_step(FStmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw TStoreError(std::string("statement failed: ") + sqlite3_errmsg(FDB));
    }
    // Runs a statement that returns no rows; false on a constraint violation.
    bool Run() {
        const int rc = sqlite3_step(FStmt);
        if (rc == SQLITE_DONE || rc == SQLITE_ROW)
            return true;
        if ((rc & 0xFF) == SQLITE_CONSTRAINT)
            return false;
        throw TStoreError(std::string("statement failed: ") + sqlite3_errmsg(FDB));
    }
    void Reset() {
        sqlite3_reset(FStmt);
        sqlite3_clear_bindings(FStmt);
    }
    std::int64_t Int(int ACol) const { return sqlite3_column_int64(FStmt, ACol); }
    std::string Text(int ACol) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, ACol));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(FStmt, ACol)))
                 : std::string();
    }
    std::string Blob(int ACol) const {
        const void* p = sqlite3_column_blob(FStmt, ACol);
        return p ? std::string(static_cast<const char*>(p),
                               static_cast<std::size_t>(sqlite3_column_bytes(FStmt, ACol)))
                 : std::string();
    }

private:
    void Check(int ARc) {
        if (ARc != SQLITE_OK)
            throw TStoreError(std::string("bind failed: ") + sqlite3_errmsg(FDB));
    }
    sqlite3* FDB;
    sqlite3_stmt* FStmt = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT; rolls back when left without Commit().
class TTransaction {
public:
    explicit TTransaction(sqlite3* ADB) : FDB(ADB) { Exec("BEGIN IMMEDIATE"); }
    ~TTransaction() {
        if (!FDone)
            sqlite3_exec(FDB, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void Commit() {
        Exec("COMMIT");
        FDone = true;
    }

private:
    void Exec(const char* ASql) {
        if (sqlite3_exec(FDB, ASql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw TStoreError(std::string(ASql) + " failed: " + sqlite3_errmsg(FDB));
    }
    sqlite3* FDB;
    bool FDone = false;
};

// The filter shared by counting and listing: ?1 account, ?2 search flag,
// ?3 search text, ?4 tag flag, ?5 tag name. The text is searched as it is
// (no pattern characters; a NUL byte is a byte like any other), ASCII
// letters in either case.
const char* const kContactFilter =
    " FROM Contacts c WHERE c.AccountID = ?1"
    " AND (?2 = 0 OR EXISTS (SELECT 1 FROM ContactItems i WHERE i.ContactID = c.ID"
    "      AND instr(lower(i.Content), lower(?3)) > 0))"
    " AND (?4 = 0 OR EXISTS (SELECT 1 FROM ContactTags ct JOIN Tags t ON t.ID = ct.TagID"
    "      WHERE ct.ContactID = c.ID AND t.Name = ?5))";

void BindFilter(TStmt& AStmt, std::int64_t AAccountID, const std::string& ASearchKey,
                const std::string& ATag) {
    AStmt.Bind(1, AAccountID)
        .Bind(2, static_cast<std::int64_t>(!ASearchKey.empty()))
        .Bind(3, ASearchKey)
        .Bind(4, static_cast<std::int64_t>(!ATag.empty()))
        .Bind(5, ATag);
}

} // namespace

TSqliteNimbraStore::TSqliteNimbraStore(const std::string& ADatabasePath) {
    if (sqlite3_open_v2(ADatabasePath.c_str(), &FDB,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        const std::string msg = FDB ? sqlite3_errmsg(FDB) : "out of memory";
        sqlite3_close(FDB);
        FDB = nullptr;
        throw TStoreError("cannot open " + ADatabasePath + ": " + msg);
    }
    sqlite3_busy_timeout(FDB, 5000);
    try {
        Exec("PRAGMA journal_mode=WAL");
        Exec("PRAGMA synchronous=NORMAL");
        Exec("PRAGMA foreign_keys=ON");
        Exec("PRAGMA cache_size=-65536");   // 64 MiB
        Exec("PRAGMA mmap_size=268435456"); // reads without copying
        CreateSchema();
    } catch (...) {
        sqlite3_close(FDB);
        FDB = nullptr;
        throw;
    }
}

TSqliteNimbraStore::~TSqliteNimbraStore() {
    sqlite3_close(FDB);
}

void TSqliteNimbraStore::Exec(const char* ASql) {
    char* err = nullptr;
    if (sqlite3_exec(FDB, ASql, nullptr, nullptr, &err) != SQLITE_OK) {
        const std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        throw TStoreError(msg);
    }
}

void TSqliteNimbraStore::CreateSchema() {
    Exec(R"(
CREATE TABLE IF NOT EXISTS Accounts (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  Name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  PasswordHash TEXT NOT NULL,
  NickName TEXT NOT NULL DEFAULT '',
  Email TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS Sessions (
  TokenHash TEXT PRIMARY KEY,
  AccountID INTEGER NOT NULL REFERENCES Accounts(ID) ON DELETE CASCADE,
  CreateTime INTEGER NOT NULL,
  LastUse INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS SessionsByAccount ON Sessions(AccountID);
CREATE TABLE IF NOT EXISTS Constants (
  Name TEXT PRIMARY KEY COLLATE NOCASE,
  Value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS Contacts (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  AccountID INTEGER NOT NULL REFERENCES Accounts(ID) ON DELETE CASCADE,
  PhotoVersion INTEGER NOT NULL DEFAULT 0,
  UpdateTime INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS ContactsByAccount ON Contacts(AccountID, ID);
CREATE TABLE IF NOT EXISTS ContactItems (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  ContactID INTEGER NOT NULL REFERENCES Contacts(ID) ON DELETE CASCADE,
  Position INTEGER NOT NULL,
  FieldTitle TEXT NOT NULL,
  FieldType TEXT NOT NULL,
  Content TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS ItemsByContact ON ContactItems(ContactID, Position);
CREATE TABLE IF NOT EXISTS Photos (
  ContactID INTEGER PRIMARY KEY REFERENCES Contacts(ID) ON DELETE CASCADE,
  Png BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS Tags (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  AccountID INTEGER NOT NULL REFERENCES Accounts(ID) ON DELETE CASCADE,
  Name TEXT NOT NULL,
  UNIQUE (AccountID, Name));
CREATE TABLE IF NOT EXISTS ContactTags (
  ContactID INTEGER NOT NULL REFERENCES Contacts(ID) ON DELETE CASCADE,
  TagID INTEGER NOT NULL REFERENCES Tags(ID) ON DELETE CASCADE,
  Position INTEGER NOT NULL,
  PRIMARY KEY (ContactID, TagID));
CREATE INDEX IF NOT EXISTS ContactTagsByTag ON ContactTags(TagID);
CREATE TABLE IF NOT EXISTS LoginFailures (
  Name TEXT PRIMARY KEY,
  Failures INTEGER NOT NULL DEFAULT 0,
  LockedUntil INTEGER NOT NULL DEFAULT 0,
  LastChange INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS LoginChecks (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  Name TEXT NOT NULL,
  Started INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS LoginChecksByName ON LoginChecks(Name);
CREATE TABLE IF NOT EXISTS SignInPace (
  Address TEXT PRIMARY KEY,
  Tokens REAL NOT NULL,
  Last REAL NOT NULL);
PRAGMA user_version = 1;
)");
    // What each account stores, so that an upload checks its account's
    // limits without summing the account's rows. Triggers count contacts
    // and take a deleted contact's items and photo off; SaveContact adds
    // the change of the items and the photo it writes.
    bool haveUsage = false;
    {
        TStmt st(FDB, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'AccountUsage'");
        haveUsage = st.Step();
    }
    if (haveUsage)
        return;
    TTransaction tx(FDB);
    Exec(R"(
CREATE TABLE AccountUsage (
  AccountID INTEGER PRIMARY KEY REFERENCES Accounts(ID) ON DELETE CASCADE,
  Contacts INTEGER NOT NULL DEFAULT 0,
  DataBytes INTEGER NOT NULL DEFAULT 0,
  PhotoBytes INTEGER NOT NULL DEFAULT 0);
INSERT INTO AccountUsage (AccountID, Contacts, DataBytes, PhotoBytes)
  SELECT a.ID,
    (SELECT COUNT(*) FROM Contacts c WHERE c.AccountID = a.ID),
    (SELECT COALESCE(SUM(length(CAST(i.Content AS BLOB))), 0) FROM ContactItems i
       JOIN Contacts c ON c.ID = i.ContactID WHERE c.AccountID = a.ID),
    (SELECT COALESCE(SUM(length(p.Png)), 0) FROM Photos p JOIN Contacts c ON c.ID = p.ContactID
       WHERE c.AccountID = a.ID)
  FROM Accounts a;
CREATE TRIGGER UsageContactAdd AFTER INSERT ON Contacts BEGIN
  INSERT OR IGNORE INTO AccountUsage (AccountID) VALUES (new.AccountID);
  UPDATE AccountUsage SET Contacts = Contacts + 1 WHERE AccountID = new.AccountID;
END;
CREATE TRIGGER UsageContactDelete BEFORE DELETE ON Contacts BEGIN
  UPDATE AccountUsage SET Contacts = Contacts - 1,
    DataBytes = DataBytes - (SELECT COALESCE(SUM(length(CAST(Content AS BLOB))), 0) FROM ContactItems
                             WHERE ContactID = old.ID),
    PhotoBytes = PhotoBytes - (SELECT COALESCE(SUM(length(Png)), 0) FROM Photos WHERE ContactID = old.ID)
  WHERE AccountID = old.AccountID;
END;
)");
    tx.Commit();
}

TSqliteNimbraStore::TUsage TSqliteNimbraStore::Usage(std::int64_t AAccountID) {
    TUsage u;
    TStmt st(FDB, "SELECT Contacts, DataBytes, PhotoBytes FROM AccountUsage WHERE AccountID = ?1");
    st.Bind(1, AAccountID);
    if (st.Step()) {
        u.Contacts = st.Int(0);
        u.DataBytes = st.Int(1);
        u.PhotoBytes = st.Int(2);
    }
    return u;
}

std::optional<std::int64_t> TSqliteNimbraStore::AddAccount(const TNimbraAccount& AAccount) {
    std::lock_guard lock(FMutex);
    TStmt st(FDB, "INSERT INTO Accounts (Name, PasswordHash, NickName, Email) VALUES (?1, ?2, ?3, ?4)");
    st.Bind(1, AAccount.Name)
        .Bind(2, AAccount.PasswordHash)
        .Bind(3, AAccount.NickName)
        .Bind(4, AAccount.Email);
    if (!st.Run())
        return std::nullopt;
    return sqlite3_last_insert_rowid(FDB);
}

namespace {
const char* const kAccountColumns = "SELECT ID, Name, PasswordHash, NickName, Email FROM Accounts ";

TNimbraAccount ReadAccount(const TStmt& AStmt) {
    TNimbraAccount a;
    a.ID = AStmt.Int(0);
    a.Name = AStmt.Text(1);
    a.PasswordHash = AStmt.Text(2);
    a.NickName = AStmt.Text(3);
    a.Email = AStmt.Text(4);
    return a;
}
} // namespace

std::optional<TNimbraAccount> TSqliteNimbraStore::FindAccountByName(const std::string& AName) {
    std::lock_guard lock(FMutex);
    TStmt st(FDB, (std::string(kAccountColumns) + "WHERE Name = ?1").c_str());
    st.Bind(1, AName);
    if (!st.Step())
        return std::nullopt;
    return ReadAccount(st);
}

std::optional<TNimbraAccount> TSqliteNimbraStore::GetAccount(std::int64_t AAccountID) {
    std::lock_guard lock(FMutex);
    TStmt st(FDB, (std::string(kAccountColumns) + "WHERE ID = ?1").c_str());
    st.Bind(1, AAccountID);
    if (!st.Step())
        return std::nullopt;
    return ReadAccount(st);
}

bool TSqliteNimbraStore::UpdateAccountProfile(std::int64_t AAccountID, const std::string& ANickName,
                                              const std::string& AEmail) {
    std::lock_guard lock(FMutex);
    TStmt st(FDB, "UPDATE Accounts SET NickName = ?2, Email = ?3 WHERE ID = ?1");
    st.Bind(1, AAccountID).Bind(2, ANickName).Bind(3, AEmail);
    return st.Run() && sqlite3_changes(FDB) == 1;
}

bool TSqliteNimbraStore::UpdateAccountPassword(std::int64_t AAccountID, const std::string& APasswordHash,
                                               const std::string* AKeepTokenHash) {
    std::lock_guard lock(FMutex);
    TTransaction tx(FDB);
    TStmt st(FDB, "UPDATE Accounts SET PasswordHash = ?2 WHERE ID = ?1");
    st.Bind(1, AAccountID).Bind(2, APasswordHash);
    if (!st.Run() || sqlite3_changes(FDB) != 1)
        return false;
    if (AKeepTokenHash) {
        TStmt del(FDB, "DELETE FROM Sessions WHERE AccountID = ?1 AND TokenHash <> ?2");
        del.Bind(1, AAccountID).Bind(2, *AKeepTokenHash).Run();
    }
    tx.Commit();
    return true;
}

void TSqliteNimbraStore::AddSession(const std::string& ATokenHash, std::int64_t AAccountID, std::int64_t ANow,
                                    const std::string& AEndTokenHash) {
    std::lock_guard lock(FMutex);
    TTransaction tx(FDB);
    if (!AEndTokenHash.empty()) {
        TStmt del(FDB, "DELETE FROM Sessions WHERE TokenHash = ?1");
        del.Bind(1, AEndTokenHash).Run();
    }
    TStmt st(FDB, "INSERT INTO Sessions (TokenHash, AccountID, CreateTime, LastUse) VALUES (?1, ?2, ?3, ?3)");
    st.Bind(1, ATokenHash).Bind(2, AAccountID).Bind(3, ANow);
    if (!st.Run())
        throw TStoreError("session could not be stored");
    tx.Commit();
}

std::optional<std::int64_t> TSqliteNimbraStore::GetSessionAccount(const std::string& ATokenHash,
                                                                  std::int64_t ANow,
                                                                  std::int64_t AMaxIdleSeconds) {
    std::lock_guard lock(FMutex);
    TStmt st(FDB, "SELECT AccountID, LastUse FROM Sessions WHERE TokenHash = ?1");
    st.Bind(1, ATokenHash);
    if (!st.Step())
        return std::nullopt;
    const std::int64_t account = st.Int(0);
    const std::int64_t lastUse = st.Int(1);
    if (ANow - lastUse > AMaxIdleSeconds) {
        TStmt del(FDB, "DELETE FROM Sessions WHERE TokenHash = ?1");
        del.Bind(1, ATokenHash).Run();
        return std::nullopt;
    }
    if (ANow - lastUse > 60) { // keep writes rare
        TStmt upd(FDB, "UPDATE Sessions SET LastUse = ?2 WHERE TokenHash = ?1");
        upd.Bind(1, ATokenHash).Bind(2, ANow).Run();
    }
    return account;
}

void TSqliteNimbraStore::DeleteSession(const std::string& ATokenHash) {
    std::lock_guard lock(FMutex);
    TStmt st(FDB, "DELETE FROM Sessions WHERE TokenHash = ?1");
    st.Bind(1, ATokenHash).Run();
}

void TSqliteNimbraStore::PurgeSessions(std::int64_t AUnusedSince, std::int64_t ANow) {
    std::lock_guard lock(FMutex);
    TTransaction tx(FDB);
    TStmt st(FDB, "DELETE FROM Sessions WHERE LastUse < ?1");
    st.Bind(1, AUnusedSince).Run();
    TStmt failures(FDB, "DELETE FROM LoginFailures WHERE LastChange < ?1 AND LockedUntil < ?2");
    failures.Bind(1, ANow - 86400).Bind(2, ANow).Run();
    TStmt checks(FDB, "DELETE FROM LoginChecks WHERE Started < ?1");
    checks.Bind(1, ANow - 86400).Run();
    TStmt pace(FDB, "DELETE FROM SignInPace WHERE Last < ?1");
    pace.Bind(1, ANow - 3600).Run();
    tx.Commit();
}

std::int64_t TSqliteNimbraStore::BeginLoginCheck(const std::string& ANameKey, std::int64_t ANow,
                                                 const TLoginPolicy& APolicy) {
    std::lock_guard lock(FMutex);
    TTransaction tx(FDB);
    TStmt stale(FDB, "DELETE FROM LoginChecks WHERE Name = ?1 AND Started < ?2");
    stale.Bind(1, ANameKey).Bind(2, ANow - APolicy.CheckTimeoutSeconds).Run();
    std::int64_t failures = 0;
    std::int64_t lockedUntil = 0;
    {
        TStmt st(FDB, "SELECT Failures, LockedUntil FROM LoginFailures WHERE Name = ?1");
        st.Bind(1, ANameKey);
        if (st.Step()) {
            failures = st.Int(0);
            lockedUntil = st.Int(1);
        }
    }
    TStmt running(FDB, "SELECT COUNT(*) FROM LoginChecks WHERE Name = ?1");
    running.Bind(1, ANameKey).Step();
    if (lockedUntil > ANow || failures + running.Int(0) >= APolicy.FailuresBeforeLock) {
        tx.Commit();
        return 0;
    }
    TStmt ins(FDB, "INSERT INTO LoginChecks (Name, Started) VALUES (?1, ?2)");
    ins.Bind(1, ANameKey).Bind(2, ANow).Run();
    const std::int64_t id = sqlite3_last_insert_rowid(FDB);
    tx.Commit();
    return id;
}

void TSqliteNimbraStore::EndLoginCheck(std::int64_t AReservation, const std::string& ANameKey,
                                       std::optional<bool> ASuccess, std::int64_t ANow,
                                       const TLoginPolicy& APolicy) {
    std::lock_guard lock(FMutex);
    TTransaction tx(FDB);
    TStmt del(FDB, "DELETE FROM LoginChecks WHERE ID = ?1");
    del.Bind(1, AReservation).Run();
    if (ASuccess) {
        std::int64_t failures = 0;
        std::int64_t lockedUntil = 0;
        {
            TStmt st(FDB, "SELECT Failures, LockedUntil FROM LoginFailures WHERE Name = ?1");
            st.Bind(1, ANameKey);
            if (st.Step()) {
                failures = st.Int(0);
                lockedUntil = st.Int(1);
            }
        }
        if (*ASuccess) {
            failures = 0;
        } else if (++failures >= APolicy.FailuresBeforeLock) {
            failures = 0;
            lockedUntil = ANow + APolicy.LockSeconds;
        }
        if (failures == 0 && lockedUntil <= ANow) {
            TStmt clear(FDB, "DELETE FROM LoginFailures WHERE Name = ?1");
            clear.Bind(1, ANameKey).Run();
        } else {
            TStmt put(FDB, "INSERT INTO LoginFailures (Name, Failures, LockedUntil, LastChange)"
                           " VALUES (?1, ?2, ?3, ?4) ON CONFLICT(Name) DO UPDATE SET"
                           " Failures = excluded.Failures, LockedUntil = excluded.LockedUntil,"
                           " LastChange = excluded.LastChange");
            put.Bind(1, ANameKey).Bind(2, failures).Bind(3, lockedUntil).Bind(4, ANow).Run();
        }
    }
    tx.Commit();
}

bool TSqliteNimbraStore::TakeSignInToken(const std::string& AAddress, double ANow, double ABurst,
                                         double APerSecond) {
    std::lock_guard lock(FMutex);
    TTransaction tx(FDB);
    double tokens = ABurst;
    {
        TStmt st(FDB, "SELECT Tokens, Last FROM SignInPace WHERE Address = ?1");
        st.Bind(1, AAddress);
        if (st.Step())
            tokens = std::min(ABurst,
                              sqlite3_column_double(st.Handle(), 0) +
                                  std::max(0.0, ANow - sqlite3_column_double(st.Handle(), 1)) * APerSecond);
    }
    const bool taken = tokens >= 1.0;
    if (taken)
        tokens -= 1.0;
    TStmt put(FDB, "INSERT INTO SignInPace (Address, Tokens, Last) VALUES (?1, ?2, ?3)"
                   " ON CONFLICT(Address) DO UPDATE SET Tokens = excluded.Tokens, Last = excluded.Last");
    put.Bind(1, AAddress).BindReal(2, tokens).BindReal(3, ANow).Run();
    tx.Commit();
    return taken;
}

void TSqliteNimbraStore::SetConstant(const std::string& AName, const std::string& AValue) {
    std::lock_guard lock(FMutex);
    TStmt st(FDB, "INSERT INTO Constants (Name, Value) VALUES (?1, ?2)"
                  " ON CONFLICT(Name) DO UPDATE SET Name = excluded.Name, Value = excluded.Value");
    st.Bind(1, AName).Bind(2, AValue).Run();
}

std::vector<std::pair<std::string, std::string>> TSqliteNimbraStore::ListConstants() {
    std::lock_guard lock(FMutex);
    std::vector<std::pair<std::string, std::string>> out;
    TStmt st(FDB, "SELECT Name, Value FROM Constants ORDER BY Name");
    while (st.Step())
        out.emplace_back(st.Text(0), st.Text(1));
    return out;
}

std::vector<std::string> TSqliteNimbraStore::ContactTags(std::int64_t AContactID) {
    std::vector<std::string> tags;
    TStmt st(FDB, "SELECT t.Name FROM ContactTags ct JOIN Tags t ON t.ID = ct.TagID"
                  " WHERE ct.ContactID = ?1 ORDER BY ct.Position");
    st.Bind(1, AContactID);
    while (st.Step())
        tags.push_back(st.Text(0));
    return tags;
}

void TSqliteNimbraStore::PruneTags(std::int64_t AAccountID) {
    TStmt st(FDB, "DELETE FROM Tags WHERE AccountID = ?1"
                  " AND NOT EXISTS (SELECT 1 FROM ContactTags ct WHERE ct.TagID = Tags.ID)");
    st.Bind(1, AAccountID).Run();
}

TSaveResult TSqliteNimbraStore::SaveContact(std::int64_t AAccountID, const TNimbraContactSave& AContact,
                                            std::int64_t ANow, TNimbraContact& AStored) {
    std::lock_guard lock(FMutex);
    TTransaction tx(FDB);
    const TUsage before = Usage(AAccountID);
    const bool isNew = AContact.ContactID == 0;
    std::int64_t contactID = AContact.ContactID;
    std::int64_t photoVersion = 0;
    if (contactID != 0) {
        TStmt st(FDB, "SELECT PhotoVersion FROM Contacts WHERE ID = ?1 AND AccountID = ?2");
        st.Bind(1, contactID).Bind(2, AAccountID);
        if (!st.Step())
            return TSaveResult::NotFound;
        photoVersion = st.Int(0);
        TStmt upd(FDB, "UPDATE Contacts SET UpdateTime = ?2 WHERE ID = ?1");
        upd.Bind(1, contactID).Bind(2, ANow).Run();
    } else {
        TStmt ins(FDB, "INSERT INTO Contacts (AccountID, UpdateTime) VALUES (?1, ?2)");
        ins.Bind(1, AAccountID).Bind(2, ANow).Run();
        contactID = sqlite3_last_insert_rowid(FDB);
    }

    std::set<std::int64_t> existing;
    std::int64_t dataDelta = 0;
    {
        TStmt st(FDB, "SELECT ID, length(CAST(Content AS BLOB)) FROM ContactItems WHERE ContactID = ?1");
        st.Bind(1, contactID);
        while (st.Step()) {
            existing.insert(st.Int(0));
            dataDelta -= st.Int(1);
        }
    }
    for (const TNimbraItem& item : AContact.Items)
        dataDelta += static_cast<std::int64_t>(item.Content.size());
    std::int64_t photoDelta = 0;
    if (AContact.PhotoPng) {
        photoDelta = static_cast<std::int64_t>(AContact.PhotoPng->size());
        TStmt st(FDB, "SELECT length(Png) FROM Photos WHERE ContactID = ?1");
        st.Bind(1, contactID);
        if (st.Step())
            photoDelta -= st.Int(0);
    }
    // Limits: a save that would leave the account above one of them and
    // grows it is refused (and undone); shrinking is always possible.
    const TAccountLimits& limits = AContact.Limits;
    if (isNew && limits.MaxContacts > 0 && before.Contacts + 1 > limits.MaxContacts)
        return TSaveResult::TooManyContacts;
    if (dataDelta > 0 && limits.MaxDataBytes > 0 && before.DataBytes + dataDelta > limits.MaxDataBytes)
        return TSaveResult::DataQuota;
    if (photoDelta > 0 && limits.MaxPhotoBytes > 0 && before.PhotoBytes + photoDelta > limits.MaxPhotoBytes)
        return TSaveResult::PhotoQuota;
    if (dataDelta != 0 || photoDelta != 0) {
        TStmt st(FDB, "UPDATE AccountUsage SET DataBytes = DataBytes + ?2, PhotoBytes = PhotoBytes + ?3"
                      " WHERE AccountID = ?1");
        st.Bind(1, AAccountID).Bind(2, dataDelta).Bind(3, photoDelta).Run();
    }
    AStored = TNimbraContact{};
    AStored.ContactID = contactID;
    AStored.UpdateTime = ANow;
    std::set<std::int64_t> kept;
    TStmt upd(FDB, "UPDATE ContactItems SET Position = ?2, FieldTitle = ?3, FieldType = ?4, Content = ?5"
                   " WHERE ID = ?1");
    TStmt ins(FDB, "INSERT INTO ContactItems (ContactID, Position, FieldTitle, FieldType, Content)"
                   " VALUES (?1, ?2, ?3, ?4, ?5)");
    std::int64_t position = 0;
    for (const TNimbraItem& item : AContact.Items) {
        TNimbraItem stored = item;
        if (item.ItemID != 0 && existing.count(item.ItemID) && !kept.count(item.ItemID)) {
            upd.Reset();
            upd.Bind(1, item.ItemID).Bind(2, position).Bind(3, item.FieldTitle).Bind(4, item.FieldType);
            upd.Bind(5, item.Content).Run();
        } else {
            ins.Reset();
            ins.Bind(1, contactID).Bind(2, position).Bind(3, item.FieldTitle).Bind(4, item.FieldType);
            ins.Bind(5, item.Content).Run();
            stored.ItemID = sqlite3_last_insert_rowid(FDB);
        }
        kept.insert(stored.ItemID);
        AStored.Items.push_back(std::move(stored));
        ++position;
    }
    {
        TStmt del(FDB, "DELETE FROM ContactItems WHERE ID = ?1");
        for (const std::int64_t id : existing) {
            if (kept.count(id))
                continue;
            del.Reset();
            del.Bind(1, id).Run();
        }
    }

    // Tags: the contact's list replaces the old one; every named tag becomes
    // a tag of the account, and tags no contact carries any more are dropped.
    {
        TStmt clear(FDB, "DELETE FROM ContactTags WHERE ContactID = ?1");
        clear.Bind(1, contactID).Run();
        TStmt addTag(FDB, "INSERT INTO Tags (AccountID, Name) VALUES (?1, ?2) ON CONFLICT DO NOTHING");
        TStmt findTag(FDB, "SELECT ID FROM Tags WHERE AccountID = ?1 AND Name = ?2");
        TStmt link(FDB, "INSERT OR IGNORE INTO ContactTags (ContactID, TagID, Position) VALUES (?1, ?2, ?3)");
        std::int64_t tagPos = 0;
        for (const std::string& tag : AContact.Tags) {
            addTag.Reset();
            addTag.Bind(1, AAccountID).Bind(2, tag).Run();
            findTag.Reset();
            findTag.Bind(1, AAccountID).Bind(2, tag);
            if (!findTag.Step())
                throw TStoreError("tag vanished");
            const std::int64_t tagID = findTag.Int(0);
            link.Reset();
            link.Bind(1, contactID).Bind(2, tagID).Bind(3, tagPos++).Run();
        }
        PruneTags(AAccountID);
    }

    if (AContact.PhotoPng) {
        TStmt put(FDB, "INSERT INTO Photos (ContactID, Png) VALUES (?1, ?2)"
                       " ON CONFLICT(ContactID) DO UPDATE SET Png = excluded.Png");
        put.Bind(1, contactID).BindBlob(2, *AContact.PhotoPng).Run();
        ++photoVersion;
        TStmt ver(FDB, "UPDATE Contacts SET PhotoVersion = ?2 WHERE ID = ?1");
        ver.Bind(1, contactID).Bind(2, photoVersion).Run();
    }
    AStored.Tags = ContactTags(contactID);
    AStored.HasPhoto = photoVersion > 0;
    AStored.PhotoVersion = photoVersion;
    tx.Commit();
    return TSaveResult::Saved;
}

std::int64_t TSqliteNimbraStore::CountContacts(std::int64_t AAccountID, const std::string& ASearchKey,
                                               const std::string& ATag) {
    std::lock_guard lock(FMutex);
    TStmt st(FDB, (std::string("SELECT COUNT(*)") + kContactFilter).c_str());
    BindFilter(st, AAccountID, ASearchKey, ATag);
    st.Step();
    return st.Int(0);
}

std::vector<TNimbraContact> TSqliteNimbraStore::ListContacts(std::int64_t AAccountID, std::int64_t ALimit,
                                                             std::int64_t AStart,
                                                             const std::string& ASearchKey,
                                                             const std::string& ATag,
                                                             std::size_t AMaxContentBytes) {
    std::lock_guard lock(FMutex);
    std::vector<TNimbraContact> out;
    std::unordered_map<std::int64_t, std::size_t> index;
    const std::string page =
        std::string("SELECT c.ID") + kContactFilter + " ORDER BY c.ID LIMIT ?6 OFFSET ?7";
    {
        TStmt st(FDB, (std::string("SELECT c.ID, c.PhotoVersion, c.UpdateTime") + kContactFilter +
                       " ORDER BY c.ID LIMIT ?6 OFFSET ?7")
                          .c_str());
        BindFilter(st, AAccountID, ASearchKey, ATag);
        st.Bind(6, ALimit).Bind(7, AStart);
        while (st.Step()) {
            TNimbraContact c;
            c.ContactID = st.Int(0);
            c.PhotoVersion = st.Int(1);
            c.HasPhoto = c.PhotoVersion > 0;
            c.UpdateTime = st.Int(2);
            index[c.ContactID] = out.size();
            out.push_back(std::move(c));
        }
    }
    if (out.empty())
        return out;
    {
        TStmt st(FDB, ("SELECT ID, ContactID, FieldTitle, FieldType, Content FROM ContactItems"
                       " WHERE ContactID IN (" +
                       page + ") ORDER BY ContactID, Position")
                          .c_str());
        BindFilter(st, AAccountID, ASearchKey, ATag);
        st.Bind(6, ALimit).Bind(7, AStart);
        std::size_t bytes = 0;
        while (st.Step()) {
            const auto it = index.find(st.Int(1));
            if (it == index.end())
                continue;
            // Contacts come whole, in id order: the page ends before the
            // first contact that begins beyond the budget.
            if (AMaxContentBytes > 0 && bytes >= AMaxContentBytes && it->second > 0 &&
                out[it->second].Items.empty()) {
                out.resize(it->second);
                break;
            }
            TNimbraItem item;
            item.ItemID = st.Int(0);
            item.FieldTitle = st.Text(2);
            item.FieldType = st.Text(3);
            item.Content = st.Text(4);
            bytes += item.Content.size() + 64;
            out[it->second].Items.push_back(std::move(item));
        }
    }
    {
        TStmt st(FDB, ("SELECT ct.ContactID, t.Name FROM ContactTags ct JOIN Tags t ON t.ID = ct.TagID"
                       " WHERE ct.ContactID IN (" +
                       page + ") ORDER BY ct.ContactID, ct.Position")
                          .c_str());
        BindFilter(st, AAccountID, ASearchKey, ATag);
        st.Bind(6, ALimit).Bind(7, AStart);
        while (st.Step()) {
            const auto it = index.find(st.Int(0));
            if (it != index.end() && it->second < out.size())
                out[it->second].Tags.push_back(st.Text(1));
        }
    }
    return out;
}

std::int64_t TSqliteNimbraStore::DeleteContacts(std::int64_t AAccountID,
                                                const std::vector<std::int64_t>& AContactIDs) {
    std::lock_guard lock(FMutex);
    TTransaction tx(FDB);
    std::int64_t count = 0;
    TStmt del(FDB, "DELETE FROM Contacts WHERE ID = ?1 AND AccountID = ?2");
    for (const std::int64_t id : AContactIDs) {
        del.Reset();
        del.Bind(1, id).Bind(2, AAccountID).Run();
        count += sqlite3_changes(FDB);
    }
    PruneTags(AAccountID);
    tx.Commit();
    return count;
}

std::optional<std::string> TSqliteNimbraStore::GetPhoto(std::int64_t AAccountID, std::int64_t AContactID) {
    std::lock_guard lock(FMutex);
    TStmt st(FDB, "SELECT p.Png FROM Photos p JOIN Contacts c ON c.ID = p.ContactID"
                  " WHERE p.ContactID = ?1 AND c.AccountID = ?2");
    st.Bind(1, AContactID).Bind(2, AAccountID);
    if (!st.Step())
        return std::nullopt;
    return st.Blob(0);
}

std::vector<std::string> TSqliteNimbraStore::ListTags(std::int64_t AAccountID) {
    std::lock_guard lock(FMutex);
    std::vector<std::string> out;
    TStmt st(FDB, "SELECT Name FROM Tags WHERE AccountID = ?1 ORDER BY ID");
    st.Bind(1, AAccountID);
    while (st.Step())
        out.push_back(st.Text(0));
    return out;
}

std::vector<TNimbraAccount> TSqliteNimbraStore::ListAccounts() {
    std::lock_guard lock(FMutex);
    std::vector<TNimbraAccount> out;
    TStmt st(FDB, (std::string(kAccountColumns) + "ORDER BY ID").c_str());
    while (st.Step())
        out.push_back(ReadAccount(st));
    return out;
}

std::vector<TNimbraSession> TSqliteNimbraStore::ListSessions() {
    std::lock_guard lock(FMutex);
    std::vector<TNimbraSession> out;
    TStmt st(FDB,
             "SELECT TokenHash, AccountID, CreateTime, LastUse FROM Sessions ORDER BY AccountID, TokenHash");
    while (st.Step())
        out.push_back({st.Text(0), st.Int(1), st.Int(2), st.Int(3)});
    return out;
}

TStoreCounts TSqliteNimbraStore::Counts() {
    std::lock_guard lock(FMutex);
    TStmt st(FDB, "SELECT (SELECT COUNT(*) FROM Accounts), (SELECT COUNT(*) FROM Sessions),"
                  " (SELECT COUNT(*) FROM Constants), (SELECT COUNT(*) FROM Contacts),"
                  " (SELECT COUNT(*) FROM ContactItems), (SELECT COUNT(*) FROM Tags),"
                  " (SELECT COUNT(*) FROM ContactTags), (SELECT COUNT(*) FROM Photos),"
                  " (SELECT COALESCE(SUM(length(Png)), 0) FROM Photos),"
                  " (SELECT COALESCE(SUM(length(CAST(Content AS BLOB))), 0) FROM ContactItems)");
    st.Step();
    TStoreCounts c;
    c.Accounts = st.Int(0);
    c.Sessions = st.Int(1);
    c.Constants = st.Int(2);
    c.Contacts = st.Int(3);
    c.Items = st.Int(4);
    c.Tags = st.Int(5);
    c.ContactTags = st.Int(6);
    c.Photos = st.Int(7);
    c.PhotoBytes = st.Int(8);
    c.ContentBytes = st.Int(9);
    return c;
}

} // namespace nimbra
