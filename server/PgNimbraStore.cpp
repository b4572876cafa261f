#include "PgNimbraStore.h"

#include "NimbraText.h"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <unordered_map>

namespace nimbra {

namespace {

// A write transaction that met a deadlock or a serialisation failure runs
// again, up to this many times more.
constexpr int kMaxWriteRetries = 3;

// Raised for a failed statement; knows whether the connection is gone and
// the server's SQLSTATE.
class TPgError : public TStoreError {
public:
    TPgError(const std::string& AMessage, std::string AState, bool AConnectionLost)
        : TStoreError(AMessage), State(std::move(AState)), ConnectionLost(AConnectionLost) {}
    std::string State;
    bool ConnectionLost;
};

struct TResultDeleter {
    void operator()(PGresult* AResult) const { PQclear(AResult); }
};

// One statement's result rows.
class TPgResult {
public:
    explicit TPgResult(PGresult* AResult) : FResult(AResult) {}
    int Rows() const { return PQntuples(FResult.get()); }
    bool IsNull(int ARow, int ACol) const { return PQgetisnull(FResult.get(), ARow, ACol) != 0; }
    std::string Text(int ARow, int ACol) const {
        return std::string(PQgetvalue(FResult.get(), ARow, ACol),
                           static_cast<std::size_t>(PQgetlength(FResult.get(), ARow, ACol)));
    }
    std::int64_t Int(int ARow, int ACol) const {
        return IsNull(ARow, ACol) ? 0 : std::strtoll(PQgetvalue(FResult.get(), ARow, ACol), nullptr, 10);
    }
    double Real(int ARow, int ACol) const {
        return std::strtod(PQgetvalue(FResult.get(), ARow, ACol), nullptr);
    }
    bool Bool(int ARow, int ACol) const { return PQgetvalue(FResult.get(), ARow, ACol)[0] == 't'; }
    // Rows a statement without RETURNING changed.
    std::int64_t Changed() const { return std::strtoll(PQcmdTuples(FResult.get()), nullptr, 10); }

private:
    std::unique_ptr<PGresult, TResultDeleter> FResult;
};

// Statement parameters, all sent apart from the statement text.
class TPgParams {
public:
    TPgParams& Int(std::int64_t AValue) { return Add(std::to_string(AValue), 0); }
    TPgParams& Text(std::string AValue) { return Add(std::move(AValue), 0); }
    TPgParams& Binary(std::string AValue) { return Add(std::move(AValue), 1); }
    TPgParams& Real(double AValue) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", AValue);
        return Add(buf, 0);
    }
    // Arrays in PostgreSQL's text form, for statements over many rows.
    TPgParams& IntArray(const std::vector<std::int64_t>& AValues) {
        std::string t = "{";
        for (std::size_t i = 0; i < AValues.size(); ++i)
            t += (i ? "," : "") + std::to_string(AValues[i]);
        return Add(t + "}", 0);
    }
    TPgParams& TextArray(const std::vector<std::string>& AValues) {
        std::string t = "{";
        for (std::size_t i = 0; i < AValues.size(); ++i) {
            if (i)
                t += ',';
            t += '"';
            for (const char c : AValues[i]) {
                if (c == '"' || c == '\\')
                    t += '\\';
                t += c;
            }
            t += '"';
        }
        return Add(t + "}", 0);
    }

    int Count() const { return static_cast<int>(FValues.size()); }
    // Pointers into the values; valid until the next Add.
    void Fill(std::vector<const char*>& AValues, std::vector<int>& ALengths) const {
        AValues.clear();
        ALengths.clear();
        for (const std::string& v : FValues) {
            AValues.push_back(v.data());
            ALengths.push_back(static_cast<int>(v.size()));
        }
    }
    const int* Formats() const { return FFormats.data(); }

private:
    TPgParams& Add(std::string AValue, int AFormat) {
        FValues.push_back(std::move(AValue));
        FFormats.push_back(AFormat);
        return *this;
    }
    std::vector<std::string> FValues;
    std::vector<int> FFormats;
};

struct TPgQuery {
    std::string Sql;
    TPgParams Params;
};

} // namespace

// One connection with the statements it has prepared.
class TPgConnection {
public:
    explicit TPgConnection(const std::string& AConnInfo) {
        FConn = PQconnectdb(AConnInfo.c_str());
        if (!FConn)
            throw TStoreError("PostgreSQL: out of memory");
        if (PQstatus(FConn) != CONNECTION_OK) {
            std::string msg = PQerrorMessage(FConn);
            while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' '))
                msg.pop_back();
            PQfinish(FConn);
            FConn = nullptr;
            throw TPgError("cannot connect to PostgreSQL: " + msg, "08001", true);
        }
        if (PQsetClientEncoding(FConn, "UTF8") != 0) {
            PQfinish(FConn);
            FConn = nullptr;
            throw TStoreError("PostgreSQL: cannot use UTF-8");
        }
        // Every statement gets a bounded time; a stuck lock ends as an error.
        Simple("SET statement_timeout = '60s'; SET client_min_messages = warning");
    }
    ~TPgConnection() {
        if (FConn)
            PQfinish(FConn);
    }
    TPgConnection(const TPgConnection&) = delete;
    TPgConnection& operator=(const TPgConnection&) = delete;

    bool Ok() const { return FConn && PQstatus(FConn) == CONNECTION_OK; }

    // Runs a statement that is prepared on this connection the first time
    // it is used. AResultFormat 1 gives binary columns.
    TPgResult Exec(const std::string& ASql, const TPgParams& AParams = TPgParams(), int AResultFormat = 0) {
        auto it = FPrepared.find(ASql);
        if (it == FPrepared.end()) {
            const std::string name = "s" + std::to_string(FPrepared.size() + 1);
            Check(PQprepare(FConn, name.c_str(), ASql.c_str(), AParams.Count(), nullptr), ASql);
            it = FPrepared.emplace(ASql, name).first;
        }
        std::vector<const char*> values;
        std::vector<int> lengths;
        AParams.Fill(values, lengths);
        return Check(PQexecPrepared(FConn, it->second.c_str(), AParams.Count(), values.data(), lengths.data(),
                                    AParams.Formats(), AResultFormat),
                     ASql);
    }
    // Sends the statements at once (one round trip) and returns their
    // results; the first error is raised after all came back (the server
    // skips the statements after a failed one). Statements without
    // parameters (BEGIN, COMMIT) are sent as they are.
    std::vector<TPgResult> Batch(const std::vector<TPgQuery>& AQueries) {
        for (const TPgQuery& q : AQueries)
            if (q.Params.Count() > 0 && !FPrepared.count(q.Sql)) {
                const std::string name = "s" + std::to_string(FPrepared.size() + 1);
                Check(PQprepare(FConn, name.c_str(), q.Sql.c_str(), q.Params.Count(), nullptr), q.Sql);
                FPrepared.emplace(q.Sql, name);
            }
        if (PQenterPipelineMode(FConn) != 1)
            throw TPgError("PostgreSQL: cannot send statements together", "", !Ok());
        std::vector<const char*> values;
        std::vector<int> lengths;
        bool sent = true;
        for (const TPgQuery& q : AQueries) {
            q.Params.Fill(values, lengths);
            sent = sent &&
                   (q.Params.Count() == 0
                        ? PQsendQueryParams(FConn, q.Sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)
                        : PQsendQueryPrepared(FConn, FPrepared[q.Sql].c_str(), q.Params.Count(),
                                              values.data(), lengths.data(), q.Params.Formats(), 0)) == 1;
        }
        sent = sent && PQpipelineSync(FConn) == 1;
        std::vector<TPgResult> results;
        std::string error;
        std::string state;
        if (sent) {
            for (std::size_t i = 0; i < AQueries.size(); ++i) {
                PGresult* r = PQgetResult(FConn);
                if (!r) {
                    sent = false;
                    break;
                }
                const ExecStatusType st = PQresultStatus(r);
                if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && error.empty()) {
                    const char* code = PQresultErrorField(r, PG_DIAG_SQLSTATE);
                    state = code ? code : "";
                    error = st == PGRES_PIPELINE_ABORTED ? "statement skipped" : PQresultErrorMessage(r);
                }
                results.emplace_back(r);
                while (PGresult* extra = PQgetResult(FConn)) // the end of this statement's results
                    PQclear(extra);
            }
            if (sent) {
                PGresult* sync = PQgetResult(FConn);
                sent = sync && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
                PQclear(sync);
            }
        }
        if (!sent || PQexitPipelineMode(FConn) != 1) {
            // The connection is in no state to be used again.
            const std::string msg = PQerrorMessage(FConn);
            PQfinish(FConn);
            FConn = nullptr;
            throw TPgError("PostgreSQL: " + msg, state, true);
        }
        if (!error.empty()) {
            while (!error.empty() && (error.back() == '\n' || error.back() == ' '))
                error.pop_back();
            throw TPgError("PostgreSQL: " + error, state, !Ok());
        }
        return results;
    }

    // A statement without parameters, or several separated by ";".
    void Simple(const char* ASql) { Check(PQexec(FConn, ASql), ASql); }
    void TryRollback() {
        if (Ok())
            PQclear(PQexec(FConn, "ROLLBACK"));
    }

private:
    TPgResult Check(PGresult* AResult, const std::string& ASql) {
        TPgResult r(AResult);
        const ExecStatusType st = AResult ? PQresultStatus(AResult) : PGRES_FATAL_ERROR;
        if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK)
            return r;
        const char* state = AResult ? PQresultErrorField(AResult, PG_DIAG_SQLSTATE) : nullptr;
        std::string msg = AResult ? PQresultErrorMessage(AResult) : PQerrorMessage(FConn);
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' '))
            msg.pop_back();
        (void)ASql;
        throw TPgError("PostgreSQL: " + msg, state ? state : "", !Ok());
    }

    PGconn* FConn = nullptr;
    std::unordered_map<std::string, std::string> FPrepared;
};

// Connections shared by the handler threads; at most AMax open at once.
class TPgPool {
public:
    TPgPool(std::string AConnInfo, std::size_t AMax)
        : FConnInfo(std::move(AConnInfo)), FMax(std::max<std::size_t>(AMax, 1)) {}

    std::unique_ptr<TPgConnection> Take() {
        std::unique_lock lock(FMutex);
        if (!FFree.wait_for(lock, std::chrono::seconds(30),
                            [this] { return !FIdle.empty() || FOpen < FMax; }))
            throw TStoreError("PostgreSQL: no free connection");
        if (!FIdle.empty()) {
            auto c = std::move(FIdle.back());
            FIdle.pop_back();
            return c;
        }
        ++FOpen;
        lock.unlock();
        try {
            return std::make_unique<TPgConnection>(FConnInfo);
        } catch (...) {
            lock.lock();
            --FOpen;
            FFree.notify_one();
            throw;
        }
    }
    void Give(std::unique_ptr<TPgConnection> AConn) {
        {
            std::lock_guard lock(FMutex);
            if (AConn && AConn->Ok())
                FIdle.push_back(std::move(AConn));
            else
                --FOpen;
        }
        FFree.notify_one();
    }

private:
    std::string FConnInfo;
    std::size_t FMax;
    std::mutex FMutex;
    std::condition_variable FFree;
    std::vector<std::unique_ptr<TPgConnection>> FIdle;
    std::size_t FOpen = 0;
};

namespace {

// A connection borrowed from the pool for one operation.
class TLease {
public:
    explicit TLease(TPgPool& APool) : FPool(APool), FConn(APool.Take()) {}
    ~TLease() { FPool.Give(std::move(FConn)); }
    TLease(const TLease&) = delete;
    TLease& operator=(const TLease&) = delete;
    TPgConnection& operator*() { return *FConn; }

private:
    TPgPool& FPool;
    std::unique_ptr<TPgConnection> FConn;
};

// Runs AWork on a pooled connection; once more on a fresh connection when
// the pooled one turned out to be gone (the database restarted).
template <class F> auto Read(TPgPool& APool, F AWork) {
    for (int attempt = 0;; ++attempt) {
        TLease lease(APool);
        try {
            return AWork(*lease);
        } catch (const TPgError& e) {
            if (!e.ConnectionLost || attempt >= 1)
                throw;
        }
    }
}

// Runs AWork(connection, commit) in one transaction, committed when AWork
// leaves commit true and rolled back otherwise or on an error. A
// transaction that met a deadlock or a serialisation failure, or lost its
// connection before COMMIT was sent, runs again (it changed nothing); a
// connection lost during COMMIT is an error, as the outcome is unknown.
template <class F> auto Write(TPgPool& APool, F AWork, const char* ABegin = "BEGIN") {
    for (int attempt = 0;; ++attempt) {
        TLease lease(APool);
        TPgConnection& c = *lease;
        bool open = false;
        bool ending = false;
        try {
            c.Simple(ABegin);
            open = true;
            bool commit = true;
            auto result = AWork(c, commit);
            open = false;
            ending = true;
            c.Simple(commit ? "COMMIT" : "ROLLBACK");
            return result;
        } catch (const TPgError& e) {
            if (open)
                c.TryRollback();
            const bool again = e.State == "40001" || e.State == "40P01" || (e.ConnectionLost && !ending);
            if (!again || attempt >= kMaxWriteRetries)
                throw;
        } catch (...) {
            if (open)
                c.TryRollback();
            throw;
        }
    }
}

// ASCII letters in lower case, the rest as it is: names, constants and
// search keys compare this way in both stores.
std::string AsciiLower(std::string AText) {
    for (char& c : AText)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return AText;
}

// PostgreSQL text holds valid UTF-8 without NUL only; a key outside that
// matches nothing stored.
bool Storable(const std::string& AText) {
    return IsValidUtf8(AText);
}

const char* const kAccountColumns = "SELECT ID, Name, PasswordHash, NickName, Email FROM Accounts ";

TNimbraAccount ReadAccount(const TPgResult& AResult, int ARow) {
    TNimbraAccount a;
    a.ID = AResult.Int(ARow, 0);
    a.Name = AResult.Text(ARow, 1);
    a.PasswordHash = AResult.Text(ARow, 2);
    a.NickName = AResult.Text(ARow, 3);
    a.Email = AResult.Text(ARow, 4);
    return a;
}

// The filter shared by counting and listing: $1 account, then the search
// text and the tag when they are given (their numbers follow on).
std::string ContactFilter(bool ASearch, bool ATag, TPgParams& AParams, std::int64_t AAccountID,
                          const std::string& ASearchKey, const std::string& ATagName) {
    std::string sql = " FROM Contacts c WHERE c.AccountID = $1";
    AParams.Int(AAccountID);
    int next = 2;
    if (ASearch) {
        sql += " AND EXISTS (SELECT 1 FROM ContactItems i WHERE i.ContactID = c.ID AND "
               "strpos(translate(i.Content,"
               " 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz'), $" +
               std::to_string(next++) + "::text) > 0)";
        AParams.Text(AsciiLower(ASearchKey));
    }
    if (ATag) {
        sql += " AND EXISTS (SELECT 1 FROM ContactTags ct JOIN Tags t ON t.ID = ct.TagID"
               " WHERE ct.ContactID = c.ID AND t.Name = $" +
               std::to_string(next++) + "::text)";
        AParams.Text(ATagName);
    }
    return sql;
}

const char* const kSchemaV1 = R"(
CREATE TABLE Accounts (
  ID BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  Name TEXT NOT NULL,
  NameKey TEXT NOT NULL UNIQUE,
  PasswordHash TEXT NOT NULL,
  NickName TEXT NOT NULL DEFAULT '',
  Email TEXT NOT NULL DEFAULT '');
CREATE TABLE AccountUsage (
  AccountID BIGINT PRIMARY KEY REFERENCES Accounts(ID) ON DELETE CASCADE,
  Contacts BIGINT NOT NULL DEFAULT 0,
  DataBytes BIGINT NOT NULL DEFAULT 0,
  PhotoBytes BIGINT NOT NULL DEFAULT 0);
CREATE TABLE Sessions (
  TokenHash TEXT PRIMARY KEY,
  AccountID BIGINT NOT NULL REFERENCES Accounts(ID) ON DELETE CASCADE,
  CreateTime BIGINT NOT NULL,
  LastUse BIGINT NOT NULL);
CREATE INDEX SessionsByAccount ON Sessions(AccountID);
CREATE INDEX SessionsByLastUse ON Sessions(LastUse);
CREATE TABLE Constants (
  NameKey TEXT PRIMARY KEY,
  Name TEXT NOT NULL,
  Value TEXT NOT NULL);
CREATE TABLE Contacts (
  ID BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  AccountID BIGINT NOT NULL REFERENCES Accounts(ID) ON DELETE CASCADE,
  PhotoVersion BIGINT NOT NULL DEFAULT 0,
  UpdateTime BIGINT NOT NULL);
CREATE INDEX ContactsByAccount ON Contacts(AccountID, ID);
CREATE TABLE ContactItems (
  ID BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  ContactID BIGINT NOT NULL REFERENCES Contacts(ID) ON DELETE CASCADE,
  Position INTEGER NOT NULL,
  FieldTitle TEXT NOT NULL,
  FieldType TEXT NOT NULL,
  Content TEXT NOT NULL);
CREATE INDEX ItemsByContact ON ContactItems(ContactID, Position);
CREATE TABLE Photos (
  ContactID BIGINT PRIMARY KEY REFERENCES Contacts(ID) ON DELETE CASCADE,
  Png BYTEA NOT NULL);
CREATE TABLE Tags (
  ID BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  AccountID BIGINT NOT NULL REFERENCES Accounts(ID) ON DELETE CASCADE,
  Name TEXT NOT NULL,
  UNIQUE (AccountID, Name));
CREATE TABLE ContactTags (
  ContactID BIGINT NOT NULL REFERENCES Contacts(ID) ON DELETE CASCADE,
  TagID BIGINT NOT NULL REFERENCES Tags(ID) ON DELETE CASCADE,
  Position INTEGER NOT NULL,
  PRIMARY KEY (ContactID, TagID));
CREATE INDEX ContactTagsByTag ON ContactTags(TagID);
CREATE TABLE LoginFailures (
  Name TEXT PRIMARY KEY,
  Failures INTEGER NOT NULL DEFAULT 0,
  LockedUntil BIGINT NOT NULL DEFAULT 0,
  LastChange BIGINT NOT NULL);
CREATE TABLE LoginChecks (
  ID BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  Name TEXT NOT NULL,
  Started BIGINT NOT NULL);
CREATE INDEX LoginChecksByName ON LoginChecks(Name);
CREATE TABLE SignInPace (
  Address TEXT PRIMARY KEY,
  Tokens DOUBLE PRECISION NOT NULL,
  Last DOUBLE PRECISION NOT NULL);
)";

// Each step takes the schema from the version before it to its own number
// (index + 1). New steps are appended; old ones never change.
const char* const kSchemaSteps[] = {kSchemaV1};

// Locks the account's usage row (creating it when missing) and returns
// contacts, data bytes and photo bytes.
struct TUsage {
    std::int64_t Contacts = 0, DataBytes = 0, PhotoBytes = 0;
};

const char* const kLockUsage =
    "INSERT INTO AccountUsage AS u (AccountID) VALUES ($1) ON CONFLICT (AccountID)"
    " DO UPDATE SET AccountID = u.AccountID RETURNING Contacts, DataBytes, PhotoBytes";
const char* const kPruneTags = "DELETE FROM Tags t WHERE t.AccountID = $1"
                               " AND NOT EXISTS (SELECT 1 FROM ContactTags ct WHERE ct.TagID = t.ID)";

TUsage LockUsage(TPgConnection& AConn, std::int64_t AAccountID) {
    const TPgResult r = AConn.Exec(kLockUsage, TPgParams().Int(AAccountID));
    return {r.Int(0, 0), r.Int(0, 1), r.Int(0, 2)};
}

void PruneTags(TPgConnection& AConn, std::int64_t AAccountID) {
    AConn.Exec(kPruneTags, TPgParams().Int(AAccountID));
}

// The name's failure row, locked (created when missing).
std::pair<std::int64_t, std::int64_t> LockFailures(TPgConnection& AConn, const std::string& ANameKey,
                                                   std::int64_t ANow) {
    const TPgResult r =
        AConn.Exec("INSERT INTO LoginFailures AS f (Name, LastChange) VALUES ($1, $2)"
                   " ON CONFLICT (Name) DO UPDATE SET Name = f.Name RETURNING Failures, LockedUntil",
                   TPgParams().Text(ANameKey).Int(ANow));
    return {r.Int(0, 0), r.Int(0, 1)};
}

} // namespace

int TPgNimbraStore::SchemaVersion() {
    return static_cast<int>(std::size(kSchemaSteps));
}

TPgNimbraStore::TPgNimbraStore(const std::string& AConnInfo, std::size_t AMaxConnections)
    : FPool(std::make_unique<TPgPool>(AConnInfo, AMaxConnections)) {
    CreateSchema();
}

TPgNimbraStore::~TPgNimbraStore() = default;

void TPgNimbraStore::CreateSchema() {
    Write(*FPool, [](TPgConnection& c, bool&) {
        const TPgResult enc = c.Exec("SELECT current_setting('server_encoding')");
        if (enc.Text(0, 0) != "UTF8")
            throw TStoreError("the PostgreSQL database must use the encoding UTF8, not " + enc.Text(0, 0));
        // One process at a time creates or migrates the schema.
        c.Exec("SELECT pg_advisory_xact_lock(7300194811)");
        c.Simple("CREATE TABLE IF NOT EXISTS NimbraSchema (Version INTEGER NOT NULL)");
        const TPgResult v = c.Exec("SELECT Version FROM NimbraSchema");
        int version = v.Rows() ? static_cast<int>(v.Int(0, 0)) : 0;
        if (version > SchemaVersion())
            throw TStoreError("the database has schema version " + std::to_string(version) +
                              ", newer than this server's " + std::to_string(SchemaVersion()) +
                              "; run a newer nimbra-server");
        if (!v.Rows())
            c.Simple("INSERT INTO NimbraSchema (Version) VALUES (0)");
        for (; version < SchemaVersion(); ++version)
            c.Simple(kSchemaSteps[version]);
        c.Exec("UPDATE NimbraSchema SET Version = $1", TPgParams().Int(version));
        return 0;
    });
}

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
        if (r.Rows() == 0) {
            commit = false;
            return std::nullopt;
        }
        const std::int64_t id = r.Int(0, 0);
        c.Exec("INSERT INTO AccountUsage (AccountID) VALUES ($1)", TPgParams().Int(id));
        return id;
    });
}

std::optional<TNimbraAccount> TPgNimbraStore::FindAccountByName(const std::string& AName) {
    if (!Storable(AName))
        return std::nullopt;
    return Read(*FPool, [&](TPgConnection& c) -> std::optional<TNimbraAccount> {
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

bool TPgNimbraStore::UpdateAccountProfile(std::int64_t AAccountID, const std::string& ANickName,
                                          const std::string& AEmail) {
    return Write(*FPool, [&](TPgConnection& c, bool&) {
        return c.Exec("UPDATE Accounts SET NickName = $2, Email = $3 WHERE ID = $1",
                      TPgParams().Int(AAccountID).Text(ANickName).Text(AEmail))
                   .Changed() == 1;
    });
}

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
        const std::int64_t lastUse = r.Int(0, 1);
        if (ANow - lastUse > AMaxIdleSeconds) {
            c.Exec("DELETE FROM Sessions WHERE TokenHash = $1", TPgParams().Text(ATokenHash));
            return std::nullopt;
        }
        if (ANow - lastUse > 60) // keep writes rare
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

std::int64_t TPgNimbraStore::BeginLoginCheck(const std::string& ANameKey, std::int64_t ANow,
                                             const TLoginPolicy& APolicy) {
    return Write(*FPool, [&](TPgConnection& c, bool&) -> std::int64_t {
        const auto [failures, lockedUntil] = LockFailures(c, ANameKey, ANow);
        c.Exec("DELETE FROM LoginChecks WHERE Name = $1 AND Started < $2",
               TPgParams().Text(ANameKey).Int(ANow - APolicy.CheckTimeoutSeconds));
        const TPgResult running =
            c.Exec("SELECT COUNT(*) FROM LoginChecks WHERE Name = $1", TPgParams().Text(ANameKey));
        if (lockedUntil > ANow || failures + running.Int(0, 0) >= APolicy.FailuresBeforeLock)
            return 0;
        return c
            .Exec("INSERT INTO LoginChecks (Name, Started) VALUES ($1, $2) RETURNING ID",
                  TPgParams().Text(ANameKey).Int(ANow))
            .Int(0, 0);
    });
}

void TPgNimbraStore::EndLoginCheck(std::int64_t AReservation, const std::string& ANameKey,
                                   std::optional<bool> ASuccess, std::int64_t ANow,
                                   const TLoginPolicy& APolicy) {
    Write(*FPool, [&](TPgConnection& c, bool&) {
        auto [failures, lockedUntil] = LockFailures(c, ANameKey, ANow);
        c.Exec("DELETE FROM LoginChecks WHERE ID = $1", TPgParams().Int(AReservation));
        if (ASuccess) {
            if (*ASuccess) {
                failures = 0;
            } else if (++failures >= APolicy.FailuresBeforeLock) {
                failures = 0;
                lockedUntil = ANow + APolicy.LockSeconds;
            }
        }
        if (failures == 0 && lockedUntil <= ANow)
            c.Exec("DELETE FROM LoginFailures WHERE Name = $1", TPgParams().Text(ANameKey));
        else
            c.Exec(
                "UPDATE LoginFailures SET Failures = $2, LockedUntil = $3, LastChange = $4 WHERE Name = $1",
                TPgParams().Text(ANameKey).Int(failures).Int(lockedUntil).Int(ANow));
        return 0;
    });
}

bool TPgNimbraStore::TakeSignInToken(const std::string& AAddress, double ANow, double ABurst,
                                     double APerSecond) {
    if (!Storable(AAddress))
        return false;
    return Write(*FPool, [&](TPgConnection& c, bool&) {
        const TPgResult r =
            c.Exec("INSERT INTO SignInPace AS p (Address, Tokens, Last) VALUES ($1, $2, $3)"
                   " ON CONFLICT (Address) DO UPDATE SET Address = p.Address RETURNING Tokens, Last",
                   TPgParams().Text(AAddress).Real(ABurst).Real(ANow));
        double tokens = std::min(ABurst, r.Real(0, 0) + std::max(0.0, ANow - r.Real(0, 1)) * APerSecond);
        const bool taken = tokens >= 1.0;
        if (taken)
            tokens -= 1.0;
        c.Exec("UPDATE SignInPace SET Tokens = $2, Last = $3 WHERE Address = $1",
               TPgParams().Text(AAddress).Real(tokens).Real(ANow));
        return taken;
    });
}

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

TSaveResult TPgNimbraStore::SaveContact(std::int64_t AAccountID, const TNimbraContactSave& AContact,
                                        std::int64_t ANow, TNimbraContact& AStored) {
    // Two round trips: the reads the decisions need (the account's usage
    // row, locked first, so that saves and deletes of one account take
    // their turns in any process; the contact; its items and photo size),
    // then every write and the COMMIT at once.
    const bool isNew = AContact.ContactID == 0;
    const std::int64_t photoStep = AContact.PhotoPng ? 1 : 0;
    for (int attempt = 0;; ++attempt) {
        TLease lease(*FPool);
        TPgConnection& c = *lease;
        bool ending = false;
        try {
            std::vector<TPgQuery> first;
            first.push_back({"BEGIN", {}});
            first.push_back({kLockUsage, TPgParams().Int(AAccountID)});
            if (isNew)
                first.push_back(
                    {"INSERT INTO Contacts (AccountID, UpdateTime, PhotoVersion) VALUES ($1, $2, $3)"
                     " RETURNING ID, PhotoVersion",
                     TPgParams().Int(AAccountID).Int(ANow).Int(photoStep)});
            else
                first.push_back(
                    {"UPDATE Contacts SET UpdateTime = $3, PhotoVersion = PhotoVersion + $4"
                     " WHERE ID = $1 AND AccountID = $2 RETURNING ID, PhotoVersion",
                     TPgParams().Int(AContact.ContactID).Int(AAccountID).Int(ANow).Int(photoStep)});
            if (!isNew) {
                first.push_back({"SELECT i.ID, octet_length(i.Content) FROM ContactItems i JOIN Contacts c"
                                 " ON c.ID = i.ContactID WHERE i.ContactID = $1 AND c.AccountID = $2",
                                 TPgParams().Int(AContact.ContactID).Int(AAccountID)});
                first.push_back({"SELECT COALESCE(SUM(octet_length(p.Png)), 0) FROM Photos p JOIN Contacts c"
                                 " ON c.ID = p.ContactID WHERE p.ContactID = $1 AND c.AccountID = $2",
                                 TPgParams().Int(AContact.ContactID).Int(AAccountID)});
            }
            const std::vector<TPgResult> read = c.Batch(first);
            const TUsage before{read[1].Int(0, 0), read[1].Int(0, 1), read[1].Int(0, 2)};
            if (read[2].Rows() == 0) {
                c.Simple("ROLLBACK");
                return TSaveResult::NotFound;
            }
            const std::int64_t contactID = read[2].Int(0, 0);
            const std::int64_t photoVersion = read[2].Int(0, 1);
            std::set<std::int64_t> existing;
            std::int64_t dataDelta = 0;
            std::int64_t photoDelta =
                AContact.PhotoPng ? static_cast<std::int64_t>(AContact.PhotoPng->size()) : 0;
            if (!isNew) {
                for (int i = 0; i < read[3].Rows(); ++i) {
                    existing.insert(read[3].Int(i, 0));
                    dataDelta -= read[3].Int(i, 1);
                }
                if (AContact.PhotoPng)
                    photoDelta -= read[4].Int(0, 0);
            }
            for (const TNimbraItem& item : AContact.Items)
                dataDelta += static_cast<std::int64_t>(item.Content.size());

            // Limits: a save that would leave the account above one of them
            // and grows it is refused (and undone); shrinking always passes.
            const TAccountLimits& limits = AContact.Limits;
            TSaveResult refusal = TSaveResult::Saved;
            if (isNew && limits.MaxContacts > 0 && before.Contacts + 1 > limits.MaxContacts)
                refusal = TSaveResult::TooManyContacts;
            else if (dataDelta > 0 && limits.MaxDataBytes > 0 &&
                     before.DataBytes + dataDelta > limits.MaxDataBytes)
                refusal = TSaveResult::DataQuota;
            else if (photoDelta > 0 && limits.MaxPhotoBytes > 0 &&
                     before.PhotoBytes + photoDelta > limits.MaxPhotoBytes)
                refusal = TSaveResult::PhotoQuota;
            if (refusal != TSaveResult::Saved) {
                c.Simple("ROLLBACK");
                return refusal;
            }

            std::vector<TPgQuery> writes;
            if (isNew || dataDelta != 0 || photoDelta != 0)
                writes.push_back(
                    {"UPDATE AccountUsage SET Contacts = Contacts + $2, DataBytes = DataBytes + $3,"
                     " PhotoBytes = PhotoBytes + $4 WHERE AccountID = $1",
                     TPgParams().Int(AAccountID).Int(isNew ? 1 : 0).Int(dataDelta).Int(photoDelta)});
            // Items: those naming one of this contact's items keep their id
            // (the first time only), the others are new; the rest go.
            AStored = TNimbraContact{};
            AStored.ContactID = contactID;
            AStored.UpdateTime = ANow;
            AStored.Items = AContact.Items;
            std::set<std::int64_t> kept;
            std::vector<std::int64_t> updIDs, updPos, insPos;
            std::vector<std::string> updTitle, updType, updContent, insTitle, insType, insContent;
            for (std::size_t i = 0; i < AContact.Items.size(); ++i) {
                const TNimbraItem& item = AContact.Items[i];
                if (item.ItemID != 0 && existing.count(item.ItemID) && kept.insert(item.ItemID).second) {
                    updIDs.push_back(item.ItemID);
                    updPos.push_back(static_cast<std::int64_t>(i));
                    updTitle.push_back(item.FieldTitle);
                    updType.push_back(item.FieldType);
                    updContent.push_back(item.Content);
                } else {
                    insPos.push_back(static_cast<std::int64_t>(i));
                    insTitle.push_back(item.FieldTitle);
                    insType.push_back(item.FieldType);
                    insContent.push_back(item.Content);
                }
            }
            std::vector<std::int64_t> gone;
            for (const std::int64_t id : existing)
                if (!kept.count(id))
                    gone.push_back(id);
            if (!gone.empty())
                writes.push_back(
                    {"DELETE FROM ContactItems WHERE ID = ANY($1::bigint[])", TPgParams().IntArray(gone)});
            if (!updIDs.empty())
                writes.push_back({"UPDATE ContactItems i SET Position = u.p, FieldTitle = u.t, FieldType = "
                                  "u.y, Content = u.c"
                                  " FROM unnest($1::bigint[], $2::int[], $3::text[], $4::text[], $5::text[]) "
                                  "AS u(id, p, t, y, c)"
                                  " WHERE i.ID = u.id",
                                  TPgParams()
                                      .IntArray(updIDs)
                                      .IntArray(updPos)
                                      .TextArray(updTitle)
                                      .TextArray(updType)
                                      .TextArray(updContent)});
            std::size_t insertAt = writes.size();
            if (!insPos.empty())
                writes.push_back(
                    {"INSERT INTO ContactItems (ContactID, Position, FieldTitle, FieldType, Content)"
                     " SELECT $1, u.p, u.t, u.y, u.c FROM unnest($2::int[], $3::text[], $4::text[],"
                     " $5::text[]) WITH ORDINALITY AS u(p, t, y, c, o) ORDER BY u.o RETURNING ID, Position",
                     TPgParams()
                         .Int(contactID)
                         .IntArray(insPos)
                         .TextArray(insTitle)
                         .TextArray(insType)
                         .TextArray(insContent)});
            else
                insertAt = std::string::npos;

            // Tags: the contact's list replaces the old one; every named tag
            // becomes a tag of the account, and tags no contact carries any
            // more are dropped.
            std::vector<std::string> tags;
            for (const std::string& t : AContact.Tags)
                if (std::find(tags.begin(), tags.end(), t) == tags.end())
                    tags.push_back(t);
            if (!isNew)
                writes.push_back(
                    {"DELETE FROM ContactTags WHERE ContactID = $1", TPgParams().Int(contactID)});
            if (!tags.empty()) {
                writes.push_back({"INSERT INTO Tags (AccountID, Name) SELECT $1, u.n FROM unnest($2::text[])"
                                  " WITH ORDINALITY AS u(n, o) ORDER BY u.o ON CONFLICT DO NOTHING",
                                  TPgParams().Int(AAccountID).TextArray(tags)});
                writes.push_back(
                    {"INSERT INTO ContactTags (ContactID, TagID, Position)"
                     " SELECT $1, t.ID, u.o - 1 FROM unnest($3::text[]) WITH ORDINALITY AS u(n, o)"
                     " JOIN Tags t ON t.AccountID = $2 AND t.Name = u.n",
                     TPgParams().Int(contactID).Int(AAccountID).TextArray(tags)});
            }
            if (!isNew)
                writes.push_back({kPruneTags, TPgParams().Int(AAccountID)});
            if (AContact.PhotoPng)
                writes.push_back({"INSERT INTO Photos (ContactID, Png) VALUES ($1, $2)"
                                  " ON CONFLICT (ContactID) DO UPDATE SET Png = EXCLUDED.Png",
                                  TPgParams().Int(contactID).Binary(*AContact.PhotoPng)});
            writes.push_back({"COMMIT", {}});
            ending = true;
            const std::vector<TPgResult> done = c.Batch(writes);
            if (insertAt != std::string::npos) {
                const TPgResult& r = done[insertAt];
                for (int i = 0; i < r.Rows(); ++i) {
                    const std::size_t pos = static_cast<std::size_t>(r.Int(i, 1));
                    if (pos < AStored.Items.size())
                        AStored.Items[pos].ItemID = r.Int(i, 0);
                }
            }
            AStored.Tags = std::move(tags);
            AStored.HasPhoto = photoVersion > 0;
            AStored.PhotoVersion = photoVersion;
            return TSaveResult::Saved;
        } catch (const TPgError& e) {
            c.TryRollback();
            const bool again = e.State == "40001" || e.State == "40P01" || (e.ConnectionLost && !ending);
            if (!again || attempt >= kMaxWriteRetries)
                throw;
        } catch (...) {
            c.TryRollback();
            throw;
        }
    }
}

std::int64_t TPgNimbraStore::CountContacts(std::int64_t AAccountID, const std::string& ASearchKey,
                                           const std::string& ATag) {
    if (!Storable(ASearchKey) || !Storable(ATag))
        return 0;
    return Read(*FPool, [&](TPgConnection& c) {
        TPgParams params;
        const std::string sql = "SELECT COUNT(*)" + ContactFilter(!ASearchKey.empty(), !ATag.empty(), params,
                                                                  AAccountID, ASearchKey, ATag);
        return c.Exec(sql, params).Int(0, 0);
    });
}

std::vector<TNimbraContact> TPgNimbraStore::ListContacts(std::int64_t AAccountID, std::int64_t ALimit,
                                                         std::int64_t AStart, const std::string& ASearchKey,
                                                         const std::string& ATag,
                                                         std::size_t AMaxContentBytes) {
    if (!Storable(ASearchKey) || !Storable(ATag))
        return {};
    // One snapshot for the three reads, as a page must be whole; two round
    // trips: the page, then its items, its tags and the end.
    return Read(*FPool, [&](TPgConnection& c) {
        try {
            std::vector<TNimbraContact> out;
            TPgParams params;
            std::string filter =
                ContactFilter(!ASearchKey.empty(), !ATag.empty(), params, AAccountID, ASearchKey, ATag);
            const int n = params.Count();
            params.Int(ALimit).Int(AStart);
            // Each contact with the size of its contents as the reply budget
            // counts it; the page ends before the first contact that begins
            // beyond the budget.
            std::vector<TPgQuery> first;
            first.push_back({"BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", {}});
            first.push_back(
                {"SELECT c.ID, c.PhotoVersion, c.UpdateTime, COALESCE((SELECT SUM(octet_length(i.Content)"
                 " + 64) FROM ContactItems i WHERE i.ContactID = c.ID), 0)" +
                     filter + " ORDER BY c.ID LIMIT $" + std::to_string(n + 1) + " OFFSET $" +
                     std::to_string(n + 2),
                 std::move(params)});
            const std::vector<TPgResult> read = c.Batch(first);
            const TPgResult& page = read[1];
            std::unordered_map<std::int64_t, std::size_t> index;
            std::vector<std::int64_t> ids;
            std::int64_t bytes = 0;
            for (int i = 0; i < page.Rows(); ++i) {
                if (AMaxContentBytes > 0 && i > 0 && bytes >= static_cast<std::int64_t>(AMaxContentBytes))
                    break;
                TNimbraContact ct;
                ct.ContactID = page.Int(i, 0);
                ct.PhotoVersion = page.Int(i, 1);
                ct.HasPhoto = ct.PhotoVersion > 0;
                ct.UpdateTime = page.Int(i, 2);
                bytes += page.Int(i, 3);
                index[ct.ContactID] = out.size();
                ids.push_back(ct.ContactID);
                out.push_back(std::move(ct));
            }
            if (out.empty()) {
                c.Simple("COMMIT");
                return out;
            }
            std::vector<TPgQuery> second;
            second.push_back({"SELECT ID, ContactID, FieldTitle, FieldType, Content FROM ContactItems"
                              " WHERE ContactID = ANY($1::bigint[]) ORDER BY ContactID, Position",
                              TPgParams().IntArray(ids)});
            second.push_back({"SELECT ct.ContactID, t.Name FROM ContactTags ct JOIN Tags t ON t.ID = ct.TagID"
                              " WHERE ct.ContactID = ANY($1::bigint[]) ORDER BY ct.ContactID, ct.Position",
                              TPgParams().IntArray(ids)});
            second.push_back({"COMMIT", {}});
            const std::vector<TPgResult> rest = c.Batch(second);
            const TPgResult& items = rest[0];
            for (int i = 0; i < items.Rows(); ++i) {
                const auto it = index.find(items.Int(i, 1));
                if (it == index.end())
                    continue;
                TNimbraItem item;
                item.ItemID = items.Int(i, 0);
                item.FieldTitle = items.Text(i, 2);
                item.FieldType = items.Text(i, 3);
                item.Content = items.Text(i, 4);
                out[it->second].Items.push_back(std::move(item));
            }
            const TPgResult& tags = rest[1];
            for (int i = 0; i < tags.Rows(); ++i) {
                const auto it = index.find(tags.Int(i, 0));
                if (it != index.end())
                    out[it->second].Tags.push_back(tags.Text(i, 1));
            }
            return out;
        } catch (...) {
            c.TryRollback();
            throw;
        }
    });
}

std::int64_t TPgNimbraStore::DeleteContacts(std::int64_t AAccountID,
                                            const std::vector<std::int64_t>& AContactIDs) {
    if (AContactIDs.empty())
        return 0;
    return Write(*FPool, [&](TPgConnection& c, bool&) -> std::int64_t {
        LockUsage(c, AAccountID);
        const TPgResult sizes =
            c.Exec("SELECT COUNT(*), COALESCE(SUM((SELECT COALESCE(SUM(octet_length(i.Content)), 0)"
                   " FROM ContactItems i WHERE i.ContactID = c.ID)), 0),"
                   " COALESCE(SUM((SELECT COALESCE(SUM(octet_length(p.Png)), 0) FROM Photos p WHERE "
                   "p.ContactID = c.ID)), 0)"
                   " FROM Contacts c WHERE c.AccountID = $1 AND c.ID = ANY($2::bigint[])",
                   TPgParams().Int(AAccountID).IntArray(AContactIDs));
        const std::int64_t count = sizes.Int(0, 0);
        if (count == 0)
            return 0;
        c.Exec("DELETE FROM Contacts WHERE AccountID = $1 AND ID = ANY($2::bigint[])",
               TPgParams().Int(AAccountID).IntArray(AContactIDs));
        c.Exec("UPDATE AccountUsage SET Contacts = Contacts - $2, DataBytes = DataBytes - $3,"
               " PhotoBytes = PhotoBytes - $4 WHERE AccountID = $1",
               TPgParams().Int(AAccountID).Int(count).Int(sizes.Int(0, 1)).Int(sizes.Int(0, 2)));
        PruneTags(c, AAccountID);
        return count;
    });
}

std::optional<std::string> TPgNimbraStore::GetPhoto(std::int64_t AAccountID, std::int64_t AContactID) {
    return Read(*FPool, [&](TPgConnection& c) -> std::optional<std::string> {
        const TPgResult r = c.Exec("SELECT p.Png FROM Photos p JOIN Contacts c ON c.ID = p.ContactID"
                                   " WHERE p.ContactID = $1 AND c.AccountID = $2",
                                   TPgParams().Int(AContactID).Int(AAccountID), 1);
        if (!r.Rows())
            return std::nullopt;
        return r.Text(0, 0);
    });
}

std::vector<std::string> TPgNimbraStore::ListTags(std::int64_t AAccountID) {
    return Read(*FPool, [&](TPgConnection& c) {
        std::vector<std::string> out;
        const TPgResult r =
            c.Exec("SELECT Name FROM Tags WHERE AccountID = $1 ORDER BY ID", TPgParams().Int(AAccountID));
        for (int i = 0; i < r.Rows(); ++i)
            out.push_back(r.Text(i, 0));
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

namespace {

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

} // namespace

TStoreCounts TPgNimbraStore::Counts() {
    return Read(*FPool, [&](TPgConnection& c) { return CountAll(c); });
}

// The import: one connection, one transaction, ids kept.
class TPgNimbraStore::TImportSink final : public TNimbraImportSink {
public:
    explicit TImportSink(TPgPool& APool) : FPool(APool), FConn(APool.Take()) {
        FConn->Simple("BEGIN");
        // Nobody signs up while the store is filled.
        FConn->Simple("LOCK TABLE Accounts IN EXCLUSIVE MODE");
        if (FConn->Exec("SELECT COUNT(*) FROM Accounts").Int(0, 0) != 0) {
            FConn->TryRollback();
            FPool.Give(std::move(FConn));
            throw TStoreError(
                "the target database already holds accounts; move a store only into an empty one");
        }
    }
    ~TImportSink() override {
        if (FConn) {
            if (!FDone)
                FConn->TryRollback();
            FPool.Give(std::move(FConn));
        }
    }

    void Constant(const std::string& AName, const std::string& AValue) override {
        FConn->Exec("INSERT INTO Constants (NameKey, Name, Value) VALUES ($1, $2, $3)"
                    " ON CONFLICT (NameKey) DO UPDATE SET Name = EXCLUDED.Name, Value = EXCLUDED.Value",
                    TPgParams().Text(AsciiLower(AName)).Text(AName).Text(AValue));
    }
    void Account(const TNimbraAccount& AAccount, const std::vector<std::string>& ATags) override {
        FConn->Exec("INSERT INTO Accounts (ID, Name, NameKey, PasswordHash, NickName, Email)"
                    " VALUES ($1, $2, $3, $4, $5, $6)",
                    TPgParams()
                        .Int(AAccount.ID)
                        .Text(AAccount.Name)
                        .Text(AsciiLower(AAccount.Name))
                        .Text(AAccount.PasswordHash)
                        .Text(AAccount.NickName)
                        .Text(AAccount.Email));
        FConn->Exec("INSERT INTO AccountUsage (AccountID) VALUES ($1)", TPgParams().Int(AAccount.ID));
        if (!ATags.empty())
            FConn->Exec(
                "INSERT INTO Tags (AccountID, Name) SELECT $1, u.n FROM unnest($2::text[]) WITH ORDINALITY"
                " AS u(n, o) ORDER BY u.o",
                TPgParams().Int(AAccount.ID).TextArray(ATags));
    }
    void Session(const TNimbraSession& ASession) override {
        FConn->Exec(
            "INSERT INTO Sessions (TokenHash, AccountID, CreateTime, LastUse) VALUES ($1, $2, $3, $4)",
            TPgParams()
                .Text(ASession.TokenHash)
                .Int(ASession.AccountID)
                .Int(ASession.CreateTime)
                .Int(ASession.LastUse));
    }
    void Contacts(std::int64_t AAccountID, const std::vector<TNimbraContact>& AContacts,
                  const std::vector<std::string>& APhotos) override {
        std::vector<std::int64_t> ids, versions, times, itemIDs, itemContacts, itemPos, tagContacts, tagPos;
        std::vector<std::string> titles, types, contents, tagNames;
        for (const TNimbraContact& ct : AContacts) {
            ids.push_back(ct.ContactID);
            versions.push_back(ct.PhotoVersion);
            times.push_back(ct.UpdateTime);
            for (std::size_t i = 0; i < ct.Items.size(); ++i) {
                itemIDs.push_back(ct.Items[i].ItemID);
                itemContacts.push_back(ct.ContactID);
                itemPos.push_back(static_cast<std::int64_t>(i));
                titles.push_back(ct.Items[i].FieldTitle);
                types.push_back(ct.Items[i].FieldType);
                contents.push_back(ct.Items[i].Content);
            }
            for (std::size_t i = 0; i < ct.Tags.size(); ++i) {
                tagContacts.push_back(ct.ContactID);
                tagPos.push_back(static_cast<std::int64_t>(i));
                tagNames.push_back(ct.Tags[i]);
            }
        }
        if (ids.empty())
            return;
        FConn->Exec(
            "INSERT INTO Contacts (ID, AccountID, PhotoVersion, UpdateTime)"
            " SELECT u.id, $1, u.v, u.t FROM unnest($2::bigint[], $3::bigint[], $4::bigint[]) AS u(id, v, t)",
            TPgParams().Int(AAccountID).IntArray(ids).IntArray(versions).IntArray(times));
        if (!itemIDs.empty())
            FConn->Exec("INSERT INTO ContactItems (ID, ContactID, Position, FieldTitle, FieldType, Content)"
                        " SELECT * FROM unnest($1::bigint[], $2::bigint[], $3::int[], $4::text[], "
                        "$5::text[], $6::text[])",
                        TPgParams()
                            .IntArray(itemIDs)
                            .IntArray(itemContacts)
                            .IntArray(itemPos)
                            .TextArray(titles)
                            .TextArray(types)
                            .TextArray(contents));
        if (!tagNames.empty()) {
            const TPgResult r = FConn->Exec(
                "INSERT INTO ContactTags (ContactID, TagID, Position)"
                " SELECT u.c, t.ID, u.p FROM unnest($2::bigint[], $3::int[], $4::text[]) AS u(c, p, n)"
                " JOIN Tags t ON t.AccountID = $1 AND t.Name = u.n",
                TPgParams().Int(AAccountID).IntArray(tagContacts).IntArray(tagPos).TextArray(tagNames));
            if (r.Changed() != static_cast<std::int64_t>(tagNames.size()))
                throw TStoreError("a contact names a tag its account does not have");
        }
        std::size_t photo = 0;
        for (const TNimbraContact& ct : AContacts) {
            if (!ct.HasPhoto)
                continue;
            if (photo >= APhotos.size())
                throw TStoreError("a contact's photo is missing");
            FConn->Exec("INSERT INTO Photos (ContactID, Png) VALUES ($1, $2)",
                        TPgParams().Int(ct.ContactID).Binary(APhotos[photo++]));
        }
    }
    TStoreCounts CountsSoFar() override { return CountAll(*FConn); }
    void Commit() override {
        // What each account stores, and the id sequences past every id taken.
        FConn->Simple(R"(
UPDATE AccountUsage u SET
  Contacts = (SELECT COUNT(*) FROM Contacts c WHERE c.AccountID = u.AccountID),
  DataBytes = (SELECT COALESCE(SUM(octet_length(i.Content)), 0) FROM ContactItems i
               JOIN Contacts c ON c.ID = i.ContactID WHERE c.AccountID = u.AccountID),
  PhotoBytes = (SELECT COALESCE(SUM(octet_length(p.Png)), 0) FROM Photos p
                JOIN Contacts c ON c.ID = p.ContactID WHERE c.AccountID = u.AccountID);
SELECT setval(pg_get_serial_sequence('accounts', 'id'), COALESCE((SELECT MAX(ID) FROM Accounts), 0) + 1, false);
SELECT setval(pg_get_serial_sequence('contacts', 'id'), COALESCE((SELECT MAX(ID) FROM Contacts), 0) + 1, false);
SELECT setval(pg_get_serial_sequence('contactitems', 'id'), COALESCE((SELECT MAX(ID) FROM ContactItems), 0) + 1, false);
SELECT setval(pg_get_serial_sequence('tags', 'id'), COALESCE((SELECT MAX(ID) FROM Tags), 0) + 1, false);
)");
        FConn->Simple("COMMIT");
        FDone = true;
    }

private:
    TPgPool& FPool;
    std::unique_ptr<TPgConnection> FConn;
    bool FDone = false;
};

std::unique_ptr<TNimbraImportSink> TPgNimbraStore::BeginImport() {
    return std::make_unique<TImportSink>(*FPool);
}

} // namespace nimbra
