/*
 * Wraps the SQLite C calls so that a statement or transaction ends with its scope and errors
 * surface as TStoreError. A TStmt is prepared, bound, then stepped for rows or run once, and its
 * getters read the current row. A TTransaction brackets several statements on the same connection;
 * declare it before them, so that they are finalised before it rolls back.
 */
#pragma once

// The SQLite store's statement and transaction helpers, shared by its parts.

#include "NimbraStore.h"

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace nimbra::sqlite {

// One prepared statement; finalised when it goes out of scope.
class TStmt {
public:
    // SQLite keeps its own copy of the SQL, so a temporary string will do. A failed prepare leaves
    // FStmt null, so throwing here leaks nothing.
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
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so AValue may die before the statement runs.
    TStmt& Bind(int AIndex, const std::string& AValue) {
        Check(sqlite3_bind_text(FStmt, AIndex, AValue.data(), static_cast<int>(AValue.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    TStmt& BindReal(int AIndex, double AValue) {
        Check(sqlite3_bind_double(FStmt, AIndex, AValue));
        return *this;
    }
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
        // The low byte holds the primary code: an extended 2067 (unique) masks to 19,
        // SQLITE_CONSTRAINT.
        if ((rc & 0xFF) == SQLITE_CONSTRAINT)
            return false;
        throw TStoreError(std::string("statement failed: ") + sqlite3_errmsg(FDB));
    }
    // sqlite3_reset alone keeps the old bindings; clearing sets them to NULL.
    void Reset() {
        sqlite3_reset(FStmt);
        sqlite3_clear_bindings(FStmt);
    }
    // Columns count from 0, parameters from 1. NULL reads as 0 here; IsNull tells the two apart.
    std::int64_t Int(int ACol) const { return sqlite3_column_int64(FStmt, ACol); }
    bool IsNull(int ACol) const { return sqlite3_column_type(FStmt, ACol) == SQLITE_NULL; }
    double Real(int ACol) const { return sqlite3_column_double(FStmt, ACol); }
    std::string Text(int ACol) const {
        // Fetch the text before its length: the call may convert the value, and the byte count
        // refers to the result.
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
    // Takes the write lock at once, so a read followed by a write cannot fail halfway for want of
    // it. SQLite refuses a nested BEGIN.
    explicit TTransaction(sqlite3* ADB) : FDB(ADB) { Exec("BEGIN IMMEDIATE"); }
    ~TTransaction() {
        if (!FDone)
            sqlite3_exec(FDB, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void Commit() {
        // If COMMIT throws, FDone stays false and the destructor rolls back.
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

} // namespace nimbra::sqlite
