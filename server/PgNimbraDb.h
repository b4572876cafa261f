#pragma once

// The PostgreSQL store's connection, pool and transaction helpers, and the
// statements its parts share.

#include "NimbraPolicy.h"
#include "NimbraStore.h"
#include "NimbraText.h"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace nimbra {

// A write transaction that met a deadlock or a serialisation failure runs
// again, up to this many times more.
inline constexpr int kMaxWriteRetries = 3;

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

// A write whose last batch carries its own COMMIT: AWork(connection,
// ending) runs on a pooled connection and sets ending before it sends the
// COMMIT. A deadlock, a serialisation failure or a connection lost before
// the COMMIT runs it again, as in Write().
template <class F> auto WritePipelined(TPgPool& APool, F AWork) {
    for (int attempt = 0;; ++attempt) {
        TLease lease(APool);
        TPgConnection& c = *lease;
        bool ending = false;
        try {
            return AWork(c, ending);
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

// ASCII letters in lower case, the rest as it is: names, constants and
// search keys compare this way in both stores.
inline std::string AsciiLower(std::string AText) {
    for (char& c : AText)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return AText;
}

// PostgreSQL text holds valid UTF-8 without NUL only; a key outside that
// matches nothing stored.
inline bool Storable(const std::string& AText) {
    return IsValidUtf8(AText);
}

inline const char* const kAccountColumns = "SELECT ID, Name, PasswordHash, NickName, Email FROM Accounts ";

inline TNimbraAccount ReadAccount(const TPgResult& AResult, int ARow) {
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
inline std::string ContactFilter(bool ASearch, bool ATag, TPgParams& AParams, std::int64_t AAccountID,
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

inline const char* const kLockUsage =
    "INSERT INTO AccountUsage AS u (AccountID) VALUES ($1) ON CONFLICT (AccountID)"
    " DO UPDATE SET AccountID = u.AccountID RETURNING Contacts, DataBytes, PhotoBytes";
inline const char* const kPruneTags = "DELETE FROM Tags t WHERE t.AccountID = $1"
                                      " AND NOT EXISTS (SELECT 1 FROM ContactTags ct WHERE ct.TagID = t.ID)";

// Locks the account's usage row (creating it when missing) and returns it.
inline TAccountUsage LockUsage(TPgConnection& AConn, std::int64_t AAccountID) {
    const TPgResult r = AConn.Exec(kLockUsage, TPgParams().Int(AAccountID));
    return {r.Int(0, 0), r.Int(0, 1), r.Int(0, 2)};
}

inline void PruneTags(TPgConnection& AConn, std::int64_t AAccountID) {
    AConn.Exec(kPruneTags, TPgParams().Int(AAccountID));
}

// Everything the store holds, counted.
TStoreCounts CountAll(TPgConnection& AConn);

} // namespace nimbra
