/*
 * Keeps accounts, sessions, sign-in limits and constants in PostgreSQL. A method passes a lambda
 * to Read or Write, which run it on a connection from FPool; a Write lambda can clear its commit
 * flag so that a refused change is not kept. State shared between server processes lives in the
 * tables, so the sign-in methods first lock the row they depend on, let a policy function decide
 * on the values read, and store the outcome in the same transaction. A sign-in attempt is
 * bracketed by BeginLoginCheck and EndLoginCheck, tied together by the reservation ID.
 */
#include "PgNimbraStore.h"

#include "PgNimbraDb.h"

namespace nimbra {

namespace {

// The name's failure row, locked (created when missing).
TLoginFailures LockFailures(TPgConnection& AConn, const std::string& ANameKey, std::int64_t ANow) {
    // The update that sets Name to itself is needed: DO NOTHING would return no row for a name
    // already present and would not lock it. The lock lasts until the caller's transaction ends,
    // so this belongs inside Write. An existing row keeps its LastChange.
    const TPgResult r =
        AConn.Exec("INSERT INTO LoginFailures AS f (Name, LastChange) VALUES ($1, $2)"
                   " ON CONFLICT (Name) DO UPDATE SET Name = f.Name RETURNING Failures, LockedUntil",
                   TPgParams().Text(ANameKey).Int(ANow));
    return {r.Int(0, 0), r.Int(0, 1)};
}

} // namespace

// The name is unique without regard to ASCII case, because the conflict is on NameKey: with "Anna"
// stored, adding "ANNA" returns nullopt. The name itself is stored as typed.
std::optional<std::int64_t> TPgNimbraStore::AddAccount(const TNimbraAccount& AAccount) {
    return Write(*FPool, [&](TPgConnection& c, bool& commit) -> std::optional<std::int64_t> {
        const TPgResult r =
            c.Exec("INSERT INTO Accounts (Name, NameKey, PasswordHash, NickName, Email)"
                   " VALUES ($1, $2, $3, $4, $5) ON CONFLICT (NameKey) DO NOTHING RETURNING ID",
                   TPgParams()
                       .Text(AAccount.Name)
                       .Text(AsciiLower(AAccount.Name))
                       .Text(AAccount.PasswordHash)
                       .Text(AAccount.NickName)
                       .Text(AAccount.Email));
        // DO NOTHING returns no row when the key is taken, so an empty result means a duplicate
        // name and not an error.
        if (r.Rows() == 0) {
            commit = false;
            return std::nullopt;
        }
        const std::int64_t id = r.Int(0, 0);
        // The usage row is born in the account's own transaction, so neither is stored without the
        // other.
        c.Exec("INSERT INTO AccountUsage (AccountID) VALUES ($1)", TPgParams().Int(id));
        return id;
    });
}

// A name that Storable rejects is answered as not found without asking the database. Others are
// compared by their lower-case key, the same form AddAccount stores.
std::optional<TNimbraAccount> TPgNimbraStore::FindAccountByName(const std::string& AName) {
    if (!Storable(AName))
        return std::nullopt;
    return Read(*FPool, [&](TPgConnection& c) -> std::optional<TNimbraAccount> {
        // The WHERE text is joined straight onto kAccountColumns, so that constant has to end in
        // white space.
        const TPgResult r =
            c.Exec(std::string(kAccountColumns) + "WHERE NameKey = $1", TPgParams().Text(AsciiLower(AName)));
        if (!r.Rows())
            return std::nullopt;
        return ReadAccount(r, 0);
    });
}

std::optional<TNimbraAccount> TPgNimbraStore::GetAccount(std::int64_t AAccountID) {
    return Read(*FPool, [&](TPgConnection& c) -> std::optional<TNimbraAccount> {
        const TPgResult r =
            c.Exec(std::string(kAccountColumns) + "WHERE ID = $1", TPgParams().Int(AAccountID));
        if (!r.Rows())
            return std::nullopt;
        return ReadAccount(r, 0);
    });
}

// PostgreSQL counts matched rows even when the new values equal the old, so saving an unchanged
// profile still returns true; false means no account has this ID.
bool TPgNimbraStore::UpdateAccountProfile(std::int64_t AAccountID, const std::string& ANickName,
                                          const std::string& AEmail) {
    return Write(*FPool, [&](TPgConnection& c, bool&) {
        return c.Exec("UPDATE Accounts SET NickName = $2, Email = $3 WHERE ID = $1",
                      TPgParams().Int(AAccountID).Text(ANickName).Text(AEmail))
                   .Changed() == 1;
    });
}

// The new hash and the end of the other sessions take effect together. With AKeepTokenHash the
// account's sessions except that one are deleted; a null pointer leaves the sessions alone.
bool TPgNimbraStore::UpdateAccountPassword(std::int64_t AAccountID, const std::string& APasswordHash,
                                           const std::string* AKeepTokenHash) {
    return Write(*FPool, [&](TPgConnection& c, bool& commit) {
        if (c.Exec("UPDATE Accounts SET PasswordHash = $2 WHERE ID = $1",
                   TPgParams().Int(AAccountID).Text(APasswordHash))
                .Changed() != 1) {
            commit = false;
            return false;
        }
        if (AKeepTokenHash)
            c.Exec("DELETE FROM Sessions WHERE AccountID = $1 AND TokenHash <> $2",
                   TPgParams().Int(AAccountID).Text(*AKeepTokenHash));
        return true;
    });
}

// A non-empty AEndTokenHash names a session that the new one replaces, in one transaction. The
// third parameter is used twice, so a session made at 1000 has both CreateTime and LastUse 1000.
void TPgNimbraStore::AddSession(const std::string& ATokenHash, std::int64_t AAccountID, std::int64_t ANow,
                                const std::string& AEndTokenHash) {
    Write(*FPool, [&](TPgConnection& c, bool&) {
        if (!AEndTokenHash.empty())
            c.Exec("DELETE FROM Sessions WHERE TokenHash = $1", TPgParams().Text(AEndTokenHash));
        c.Exec("INSERT INTO Sessions (TokenHash, AccountID, CreateTime, LastUse) VALUES ($1, $2, $3, $3)",
               TPgParams().Text(ATokenHash).Int(AAccountID).Int(ANow));
        return 0;
    });
}

std::optional<std::int64_t> TPgNimbraStore::GetSessionAccount(const std::string& ATokenHash,
                                                              std::int64_t ANow,
                                                              std::int64_t AMaxIdleSeconds) {
    if (!Storable(ATokenHash))
        return std::nullopt;
    return Read(*FPool, [&](TPgConnection& c) -> std::optional<std::int64_t> {
        const TPgResult r = c.Exec("SELECT AccountID, LastUse FROM Sessions WHERE TokenHash = $1",
                                   TPgParams().Text(ATokenHash));
        if (!r.Rows())
            return std::nullopt;
        const std::int64_t account = r.Int(0, 0);
        // SessionUse weighs the idle time and gives three kinds of answer: expired, valid with
        // LastUse due for renewal, or valid as it stands. The last kind costs no write.
        const TSessionUse use = SessionUse(r.Int(0, 1), ANow, AMaxIdleSeconds);
        if (use == TSessionUse::Expired) {
            c.Exec("DELETE FROM Sessions WHERE TokenHash = $1", TPgParams().Text(ATokenHash));
            return std::nullopt;
        }
        // The LastUse condition keeps time from running backwards: if another process has already
        // stored 1005, a request that carries 1000 changes nothing.
        if (use == TSessionUse::Refresh)
            c.Exec("UPDATE Sessions SET LastUse = $2 WHERE TokenHash = $1 AND LastUse < $2",
                   TPgParams().Text(ATokenHash).Int(ANow));
        return account;
    });
}

void TPgNimbraStore::DeleteSession(const std::string& ATokenHash) {
    if (!Storable(ATokenHash))
        return;
    Read(*FPool, [&](TPgConnection& c) {
        c.Exec("DELETE FROM Sessions WHERE TokenHash = $1", TPgParams().Text(ATokenHash));
        return 0;
    });
}

// A failure row goes only when it is both old and no longer locked, so a long lock outlives the
// day: at ANow 100000 the row needs a LastChange below 13600 and a LockedUntil below 100000. An
// address dropped from SignInPace starts again with a full burst at its next TakeSignInToken.
void TPgNimbraStore::PurgeSessions(std::int64_t AUnusedSince, std::int64_t ANow) {
    Write(*FPool, [&](TPgConnection& c, bool&) {
        c.Exec("DELETE FROM Sessions WHERE LastUse < $1", TPgParams().Int(AUnusedSince));
        c.Exec("DELETE FROM LoginFailures WHERE LastChange < $1 AND LockedUntil < $2",
               TPgParams().Int(ANow - 86400).Int(ANow));
        c.Exec("DELETE FROM LoginChecks WHERE Started < $1", TPgParams().Int(ANow - 86400));
        c.Exec("DELETE FROM SignInPace WHERE Last < $1", TPgParams().Int(ANow - 3600));
        return 0;
    });
}

// Returns the reservation ID to hand to EndLoginCheck, or 0 when the check may not start. Locking
// the failure row first makes checks of one name queue up, so two processes cannot both count the
// running checks and then both take the last place.
std::int64_t TPgNimbraStore::BeginLoginCheck(const std::string& ANameKey, std::int64_t ANow,
                                             const TLoginPolicy& APolicy) {
    return Write(*FPool, [&](TPgConnection& c, bool&) -> std::int64_t {
        const TLoginFailures failures = LockFailures(c, ANameKey, ANow);
        // Reservations whose EndLoginCheck never came must go before the count, or they would hold
        // places for good. This cleanup is committed even when the check is then refused.
        c.Exec("DELETE FROM LoginChecks WHERE Name = $1 AND Started < $2",
               TPgParams().Text(ANameKey).Int(OldestLiveLoginCheck(ANow, APolicy)));
        const TPgResult running =
            c.Exec("SELECT COUNT(*) FROM LoginChecks WHERE Name = $1", TPgParams().Text(ANameKey));
        if (!MayStartLoginCheck(failures, running.Int(0, 0), ANow, APolicy))
            return 0;
        return c
            .Exec("INSERT INTO LoginChecks (Name, Started) VALUES ($1, $2) RETURNING ID",
                  TPgParams().Text(ANameKey).Int(ANow))
            .Int(0, 0);
    });
}

// Locks the failure row before touching LoginChecks, the same order as BeginLoginCheck, so the two
// cannot block each other for one name. The reservation is removed whatever the result.
void TPgNimbraStore::EndLoginCheck(std::int64_t AReservation, const std::string& ANameKey,
                                   std::optional<bool> ASuccess, std::int64_t ANow,
                                   const TLoginPolicy& APolicy) {
    Write(*FPool, [&](TPgConnection& c, bool&) {
        const TLoginOutcome outcome =
            EndOfLoginCheck(LockFailures(c, ANameKey, ANow), ASuccess, ANow, APolicy);
        c.Exec("DELETE FROM LoginChecks WHERE ID = $1", TPgParams().Int(AReservation));
        // Clear forgets the name's failures and Write stores the new count and lock time; with
        // another action the row stays as LockFailures left it.
        if (outcome.Action == TLoginOutcome::TAction::Clear)
            c.Exec("DELETE FROM LoginFailures WHERE Name = $1", TPgParams().Text(ANameKey));
        else if (outcome.Action == TLoginOutcome::TAction::Write)
            c.Exec(
                "UPDATE LoginFailures SET Failures = $2, LockedUntil = $3, LastChange = $4 WHERE Name = $1",
                TPgParams().Text(ANameKey).Int(outcome.Row.Failures).Int(outcome.Row.LockedUntil).Int(ANow));
        return 0;
    });
}

// The self-update locks the address's row as in LockFailures, so parallel requests cannot spend
// the same token. A new address starts with ABurst tokens at ANow; an address that cannot be
// stored gets none.
bool TPgNimbraStore::TakeSignInToken(const std::string& AAddress, double ANow, double ABurst,
                                     double APerSecond) {
    if (!Storable(AAddress))
        return false;
    return Write(*FPool, [&](TPgConnection& c, bool&) {
        const TPgResult r =
            c.Exec("INSERT INTO SignInPace AS p (Address, Tokens, Last) VALUES ($1, $2, $3)"
                   " ON CONFLICT (Address) DO UPDATE SET Address = p.Address RETURNING Tokens, Last",
                   TPgParams().Text(AAddress).Real(ABurst).Real(ANow));
        const TSignInTake take =
            TakeSignIn(TSignInBucket{r.Real(0, 0), r.Real(0, 1)}, ANow, ABurst, APerSecond);
        // Written even when no token was taken, so that Tokens and Last always move as the pair
        // TakeSignIn returned.
        c.Exec("UPDATE SignInPace SET Tokens = $2, Last = $3 WHERE Address = $1",
               TPgParams().Text(AAddress).Real(take.Bucket.Tokens).Real(take.Bucket.Last));
        return take.Taken;
    });
}

// Names that differ only in ASCII case share a row, and the latest spelling wins: "Theme" followed
// by "THEME" leaves one constant, named "THEME".
void TPgNimbraStore::SetConstant(const std::string& AName, const std::string& AValue) {
    Write(*FPool, [&](TPgConnection& c, bool&) {
        c.Exec("INSERT INTO Constants (NameKey, Name, Value) VALUES ($1, $2, $3)"
               " ON CONFLICT (NameKey) DO UPDATE SET Name = EXCLUDED.Name, Value = EXCLUDED.Value",
               TPgParams().Text(AsciiLower(AName)).Text(AName).Text(AValue));
        return 0;
    });
}

std::vector<std::pair<std::string, std::string>> TPgNimbraStore::ListConstants() {
    return Read(*FPool, [&](TPgConnection& c) {
        std::vector<std::pair<std::string, std::string>> out;
        const TPgResult r = c.Exec("SELECT Name, Value FROM Constants ORDER BY NameKey");
        for (int i = 0; i < r.Rows(); ++i)
            out.emplace_back(r.Text(i, 0), r.Text(i, 1));
        return out;
    });
}

std::vector<TNimbraAccount> TPgNimbraStore::ListAccounts() {
    return Read(*FPool, [&](TPgConnection& c) {
        std::vector<TNimbraAccount> out;
        const TPgResult r = c.Exec(std::string(kAccountColumns) + "ORDER BY ID");
        for (int i = 0; i < r.Rows(); ++i)
            out.push_back(ReadAccount(r, i));
        return out;
    });
}

std::vector<TNimbraSession> TPgNimbraStore::ListSessions() {
    return Read(*FPool, [&](TPgConnection& c) {
        std::vector<TNimbraSession> out;
        const TPgResult r = c.Exec(
            "SELECT TokenHash, AccountID, CreateTime, LastUse FROM Sessions ORDER BY AccountID, TokenHash");
        for (int i = 0; i < r.Rows(); ++i)
            out.push_back({r.Text(i, 0), r.Int(i, 1), r.Int(i, 2), r.Int(i, 3)});
        return out;
    });
}

// One statement reads all the figures, so they describe the same moment. SUM over an empty table
// is NULL, hence COALESCE. The order of the subqueries is the column order used below, so a new
// one goes at the end or shifts the indexes.
TStoreCounts CountAll(TPgConnection& AConn) {
    const TPgResult r = AConn.Exec(
        "SELECT (SELECT COUNT(*) FROM Accounts), (SELECT COUNT(*) FROM Sessions), (SELECT COUNT(*) FROM "
        "Constants),"
        " (SELECT COUNT(*) FROM Contacts), (SELECT COUNT(*) FROM ContactItems), (SELECT COUNT(*) FROM Tags),"
        " (SELECT COUNT(*) FROM ContactTags), (SELECT COUNT(*) FROM Photos),"
        " (SELECT COALESCE(SUM(octet_length(Png)), 0) FROM Photos),"
        " (SELECT COALESCE(SUM(octet_length(Content)), 0) FROM ContactItems)");
    TStoreCounts n;
    n.Accounts = r.Int(0, 0);
    n.Sessions = r.Int(0, 1);
    n.Constants = r.Int(0, 2);
    n.Contacts = r.Int(0, 3);
    n.Items = r.Int(0, 4);
    n.Tags = r.Int(0, 5);
    n.ContactTags = r.Int(0, 6);
    n.Photos = r.Int(0, 7);
    n.PhotoBytes = r.Int(0, 8);
    n.ContentBytes = r.Int(0, 9);
    return n;
}

TStoreCounts TPgNimbraStore::Counts() {
    return Read(*FPool, [&](TPgConnection& c) { return CountAll(c); });
}

} // namespace nimbra
