/*
 * Keeps accounts, sessions, sign-in limits and constants in SQLite and reads back lists and
 * totals. Each public method here locks FMutex and prepares its own statements; where writes must
 * succeed together it opens a transaction after the lock, so commit or rollback is over before the
 * next thread gets in. Decisions on idle sessions, login limits and pacing come from policy
 * functions: the code loads the stored values, passes them with the caller's time and writes back
 * the verdict. A login check spans two calls, BeginLoginCheck and EndLoginCheck, joined by a row
 * in LoginChecks.
 */
#include "SqliteNimbraStore.h"

#include "NimbraPolicy.h"
#include "SqliteNimbraDb.h"

namespace nimbra {

using sqlite::TStmt;
using sqlite::TTransaction;

std::optional<std::int64_t> TSqliteNimbraStore::AddAccount(const TNimbraAccount& AAccount) {
    std::lock_guard lock(FMutex);
    TStmt st(FDB, "INSERT INTO Accounts (Name, PasswordHash, NickName, Email) VALUES (?1, ?2, ?3, ?4)");
    st.Bind(1, AAccount.Name)
        .Bind(2, AAccount.PasswordHash)
        .Bind(3, AAccount.NickName)
        .Bind(4, AAccount.Email);
    // Run is false when the name is taken, in whatever ASCII case, as the column is NOCASE.
    if (!st.Run())
        return std::nullopt;
    // The value belongs to the connection; the held mutex keeps another insert from changing it.
    return sqlite3_last_insert_rowid(FDB);
}

namespace {
// ReadAccount reads by position, so the column order here and there must change together.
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
    // SQLite counts matched rows, changed or not: saving the same profile again gives 1, an
    // unknown id 0.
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
    // The other sessions end in the same transaction as the password change, so neither can happen
    // without the other.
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
    // The old session ends only if the new one is stored: a throw below rolls the delete back.
    if (!AEndTokenHash.empty()) {
        TStmt del(FDB, "DELETE FROM Sessions WHERE TokenHash = ?1");
        del.Bind(1, AEndTokenHash).Run();
    }
    TStmt st(FDB, "INSERT INTO Sessions (TokenHash, AccountID, CreateTime, LastUse) VALUES (?1, ?2, ?3, ?3)");
    st.Bind(1, ATokenHash).Bind(2, AAccountID).Bind(3, ANow);
    // False for a token hash already present, or for an account id that does not exist, by the
    // foreign key.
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
    // An expired row is deleted on the spot. LastUse is written only on Refresh, so a lookup that
    // finds the session Current writes nothing.
    switch (SessionUse(st.Int(1), ANow, AMaxIdleSeconds)) {
    case TSessionUse::Expired: {
        TStmt del(FDB, "DELETE FROM Sessions WHERE TokenHash = ?1");
        del.Bind(1, ATokenHash).Run();
        return std::nullopt;
    }
    case TSessionUse::Refresh: {
        TStmt upd(FDB, "UPDATE Sessions SET LastUse = ?2 WHERE TokenHash = ?1");
        upd.Bind(1, ATokenHash).Bind(2, ANow).Run();
        break;
    }
    case TSessionUse::Current:
        break;
    }
    return account;
}

void TSqliteNimbraStore::DeleteSession(const std::string& ATokenHash) {
    std::lock_guard lock(FMutex);
    TStmt st(FDB, "DELETE FROM Sessions WHERE TokenHash = ?1");
    st.Bind(1, ATokenHash).Run();
}

// Clears aged rows of four tables in one transaction. With ANow 1000000, login checks started
// before 913600 and pace rows last touched before 996400 go. A failure row must be older than
// 913600 and also have its lock run out, so a name still locked stays locked.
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

// Takes no lock; both callers hold FMutex and an open transaction, so the row cannot change before
// they act on it. No row gives the default values.
TLoginFailures TSqliteNimbraStore::ReadLoginFailures(const std::string& ANameKey) {
    TLoginFailures row;
    TStmt st(FDB, "SELECT Failures, LockedUntil FROM LoginFailures WHERE Name = ?1");
    st.Bind(1, ANameKey);
    if (st.Step())
        row = {st.Int(0), st.Int(1)};
    return row;
}

// A check counts from its start, not from its result. Counting and inserting share one immediate
// transaction, so two callers cannot both take the last free place.
std::int64_t TSqliteNimbraStore::BeginLoginCheck(const std::string& ANameKey, std::int64_t ANow,
                                                 const TLoginPolicy& APolicy) {
    std::lock_guard lock(FMutex);
    TTransaction tx(FDB);
    // A check that was begun but not ended would hold its place; those too old for the policy are
    // dropped before counting.
    TStmt stale(FDB, "DELETE FROM LoginChecks WHERE Name = ?1 AND Started < ?2");
    stale.Bind(1, ANameKey).Bind(2, OldestLiveLoginCheck(ANow, APolicy)).Run();
    const TLoginFailures failures = ReadLoginFailures(ANameKey);
    TStmt running(FDB, "SELECT COUNT(*) FROM LoginChecks WHERE Name = ?1");
    // COUNT(*) yields one row even when nothing matches, so Step needs no test.
    running.Bind(1, ANameKey).Step();
    if (!MayStartLoginCheck(failures, running.Int(0), ANow, APolicy)) {
        // Commit on refusal too, or the removal of stale checks would be undone.
        tx.Commit();
        // Ids of an AUTOINCREMENT table start at 1 here, so 0 cannot be mistaken for a
        // reservation.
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
    // The place is freed whatever the outcome; an id already removed as stale matches nothing.
    del.Bind(1, AReservation).Run();
    const TLoginOutcome outcome = EndOfLoginCheck(ReadLoginFailures(ANameKey), ASuccess, ANow, APolicy);
    // An action other than Clear or Write leaves the failure row as it is.
    if (outcome.Action == TLoginOutcome::TAction::Clear) {
        TStmt clear(FDB, "DELETE FROM LoginFailures WHERE Name = ?1");
        clear.Bind(1, ANameKey).Run();
    } else if (outcome.Action == TLoginOutcome::TAction::Write) {
        TStmt put(FDB, "INSERT INTO LoginFailures (Name, Failures, LockedUntil, LastChange)"
                       " VALUES (?1, ?2, ?3, ?4) ON CONFLICT(Name) DO UPDATE SET"
                       " Failures = excluded.Failures, LockedUntil = excluded.LockedUntil,"
                       " LastChange = excluded.LastChange");
        put.Bind(1, ANameKey).Bind(2, outcome.Row.Failures).Bind(3, outcome.Row.LockedUntil).Bind(4, ANow);
        put.Run();
    }
    tx.Commit();
}

bool TSqliteNimbraStore::TakeSignInToken(const std::string& AAddress, double ANow, double ABurst,
                                         double APerSecond) {
    std::lock_guard lock(FMutex);
    TTransaction tx(FDB);
    // Stays empty for an address without a row, which tells TakeSignIn that there is no earlier
    // bucket.
    std::optional<TSignInBucket> bucket;
    {
        TStmt st(FDB, "SELECT Tokens, Last FROM SignInPace WHERE Address = ?1");
        st.Bind(1, AAddress);
        if (st.Step())
            bucket = TSignInBucket{st.Real(0), st.Real(1)};
    }
    const TSignInTake take = TakeSignIn(bucket, ANow, ABurst, APerSecond);
    // The returned bucket is stored even when no token was taken, so the next call starts from its
    // level and time.
    TStmt put(FDB, "INSERT INTO SignInPace (Address, Tokens, Last) VALUES (?1, ?2, ?3)"
                   " ON CONFLICT(Address) DO UPDATE SET Tokens = excluded.Tokens, Last = excluded.Last");
    put.Bind(1, AAddress).BindReal(2, take.Bucket.Tokens).BindReal(3, take.Bucket.Last).Run();
    tx.Commit();
    return take.Taken;
}

void TSqliteNimbraStore::SetConstant(const std::string& AName, const std::string& AValue) {
    std::lock_guard lock(FMutex);
    // Names clash regardless of ASCII case: storing 'Limit' over 'limit' keeps one row, and
    // setting Name as well gives it the new spelling.
    TStmt st(FDB, "INSERT INTO Constants (Name, Value) VALUES (?1, ?2)"
                  " ON CONFLICT(Name) DO UPDATE SET Name = excluded.Name, Value = excluded.Value");
    st.Bind(1, AName).Bind(2, AValue).Run();
}

std::vector<std::pair<std::string, std::string>> TSqliteNimbraStore::ListConstants() {
    std::lock_guard lock(FMutex);
    std::vector<std::pair<std::string, std::string>> out;
    // The column's NOCASE collation also decides this sort order.
    TStmt st(FDB, "SELECT Name, Value FROM Constants ORDER BY Name");
    while (st.Step())
        out.emplace_back(st.Text(0), st.Text(1));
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
    // One statement, so the totals describe a single state of the database. The reads below go by
    // position, 0 to 9, in the order of the subqueries. Content is cast to BLOB to count bytes,
    // not characters.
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
