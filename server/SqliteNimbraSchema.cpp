#include "SqliteNimbraDb.h"
#include "SqliteNimbraStore.h"

namespace nimbra {

using sqlite::TStmt;
using sqlite::TTransaction;

namespace {

// Rows that reference an account or a contact go with it by ON DELETE CASCADE, which needs
// foreign_keys on. LoginFailures, LoginChecks and SignInPace have no such reference, so they can
// hold names that match no account. NOCASE folds ASCII letters only: 'Bob' and 'bob' clash, 'É'
// and 'é' do not.
const char* const kTables = R"(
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
)";

} // namespace

TSqliteNimbraStore::TSqliteNimbraStore(const std::string& ADatabasePath) {
    if (sqlite3_open_v2(ADatabasePath.c_str(), &FDB,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite can hand back a handle even when the open fails, so read the message first, then
        // close it; closing null does nothing.
        const std::string msg = FDB ? sqlite3_errmsg(FDB) : "out of memory";
        sqlite3_close(FDB);
        FDB = nullptr;
        throw TStoreError("cannot open " + ADatabasePath + ": " + msg);
    }
    // Set first, so that a locked database is waited for, up to 5 seconds, while the schema is
    // made too.
    sqlite3_busy_timeout(FDB, 5000);
    // The destructor does not run when a constructor throws, so a failure here must close the
    // connection itself.
    try {
        Exec("PRAGMA journal_mode=WAL");
        Exec("PRAGMA synchronous=NORMAL");
        // Holds per connection, and SQLite ignores it inside a transaction, so it has to come
        // before the schema work.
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
    // Runs the statements in turn and stops at the first error. The message is SQLite's memory:
    // copy it, then free it.
    if (sqlite3_exec(FDB, ASql, nullptr, nullptr, &err) != SQLITE_OK) {
        const std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        throw TStoreError(msg);
    }
}

void TSqliteNimbraStore::CreateSchema() {
    Exec(kTables);
    CreateUsage();
    CreateCards();
}

void TSqliteNimbraStore::CreateCards() {
    // Version 2: the address book's card states (a change number per
    // contact, kept as a tombstone after a delete, maintained by triggers
    // so that both doors count) and the app passwords.
    {
        TStmt st(FDB, "PRAGMA user_version");
        if (st.Step() && st.Int(0) >= 2)
            return;
    }
    TTransaction tx(FDB);
    // Seq grows across the whole table, not per account. Existing contacts start with their ID as
    // Seq: with IDs 3, 7 and 9, the next change gets 10. A delete gives the kept row a fresh Seq,
    // so a reader asking for numbers above its last one can see it. ContactID has no foreign key,
    // else the tombstone would go with the contact. The version is set in the same transaction, so
    // a failed step leaves the old number and is tried again at the next open.
    Exec(R"(
CREATE TABLE IF NOT EXISTS CardState (
  ContactID INTEGER PRIMARY KEY,
  AccountID INTEGER NOT NULL REFERENCES Accounts(ID) ON DELETE CASCADE,
  Href TEXT,
  Seq INTEGER NOT NULL,
  Deleted INTEGER NOT NULL DEFAULT 0,
  Kept TEXT NOT NULL DEFAULT '');
CREATE UNIQUE INDEX IF NOT EXISTS CardStateByHref ON CardState(AccountID, Href);
CREATE INDEX IF NOT EXISTS CardStateByAccountSeq ON CardState(AccountID, Seq);
CREATE INDEX IF NOT EXISTS CardStateBySeq ON CardState(Seq);
INSERT OR IGNORE INTO CardState (ContactID, AccountID, Seq) SELECT ID, AccountID, ID FROM Contacts;
CREATE TRIGGER IF NOT EXISTS CardContactAdd AFTER INSERT ON Contacts BEGIN
  INSERT OR REPLACE INTO CardState (ContactID, AccountID, Seq)
    VALUES (new.ID, new.AccountID, (SELECT COALESCE(MAX(Seq), 0) + 1 FROM CardState));
END;
CREATE TRIGGER IF NOT EXISTS CardContactChange AFTER UPDATE ON Contacts BEGIN
  UPDATE CardState SET Seq = (SELECT COALESCE(MAX(Seq), 0) + 1 FROM CardState) WHERE ContactID = new.ID;
END;
CREATE TRIGGER IF NOT EXISTS CardContactDelete AFTER DELETE ON Contacts BEGIN
  UPDATE CardState SET Deleted = 1, Kept = '', Seq = (SELECT COALESCE(MAX(Seq), 0) + 1 FROM CardState)
    WHERE ContactID = old.ID;
END;
CREATE TABLE IF NOT EXISTS AppPasswords (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  AccountID INTEGER NOT NULL REFERENCES Accounts(ID) ON DELETE CASCADE,
  Name TEXT NOT NULL,
  Hash TEXT NOT NULL UNIQUE,
  CreateTime INTEGER NOT NULL,
  LastUse INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS AppPasswordsByAccount ON AppPasswords(AccountID);
PRAGMA user_version = 2;
)");
    tx.Commit();
}

void TSqliteNimbraStore::CreateUsage() {
    // What each account stores, so that an upload checks its account's
    // limits without summing the account's rows. Triggers count contacts
    // and take a deleted contact's items and photo off; SaveContact adds
    // the change of the items and the photo it writes.
    bool haveUsage = false;
    {
        // The table and its triggers are made in one transaction, so finding the table means the
        // triggers came with it.
        TStmt st(FDB, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'AccountUsage'");
        haveUsage = st.Step();
    }
    if (haveUsage)
        return;
    TTransaction tx(FDB);
    // Fills the counters from rows already stored. Sizes are in bytes: length() of the text 'é' is
    // 1, but cast to BLOB it is 2. The delete trigger must run BEFORE, while the contact's items
    // and photo still exist; after the cascade both sums would be 0. The add trigger first inserts
    // a missing counter row, as its UPDATE would otherwise match nothing.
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

// Takes no lock, so the caller must hold FMutex. An account added later has no row until its first
// contact; the result then keeps its default values.
TAccountUsage TSqliteNimbraStore::Usage(std::int64_t AAccountID) {
    TAccountUsage u;
    TStmt st(FDB, "SELECT Contacts, DataBytes, PhotoBytes FROM AccountUsage WHERE AccountID = ?1");
    st.Bind(1, AAccountID);
    if (st.Step()) {
        u.Contacts = st.Int(0);
        u.DataBytes = st.Int(1);
        u.PhotoBytes = st.Int(2);
    }
    return u;
}

} // namespace nimbra
