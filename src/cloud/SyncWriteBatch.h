#pragma once

#include "ContactDBModel.h"

#include <QScopeGuard>

#include <mutex>

#include <sqlite3.h>

// The writes of one step of a sync worker (one contact merged, one upload's
// answer recorded) in one commit instead of one commit per statement. The
// model's lock is held from the start to the commit, so the interface
// thread's own writes never land inside the batch; nothing that waits for
// the interface thread may run while a batch is open.
//
// A statement that fails inside the batch changes nothing, as on its own.
// The database may abandon the whole batch (a full disk, an I/O error);
// then Commit() answers false and the caller treats the step as failed.
// Inside a transaction of the caller the writes simply join it.
class TSyncWriteBatch {
public:
    explicit TSyncWriteBatch(TContactDBModel& AModel)
        : FLock(AModel.Mutex(), std::defer_lock), FDB(AModel.SQLiteDB().Handle()) {
        Begin();
    }
    ~TSyncWriteBatch() { Commit(); }
    TSyncWriteBatch(const TSyncWriteBatch&) = delete;
    TSyncWriteBatch& operator=(const TSyncWriteBatch&) = delete;

    // Commits the writes so far and lets the model go; false when the
    // database abandoned them. Later writes stand on their own.
    bool Commit() {
        const auto release = qScopeGuard([this] {
            if (FLock.owns_lock())
                FLock.unlock();
        });
        if (!FOwn)
            return FCommitted;
        FOwn = false;
        // Autocommit again before the COMMIT: the database rolled the batch
        // back on its own.
        if (sqlite3_get_autocommit(FDB) != 0)
            return FCommitted = false;
        if (sqlite3_exec(FDB, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
            return FCommitted = true;
        if (sqlite3_get_autocommit(FDB) == 0)
            sqlite3_exec(FDB, "ROLLBACK", nullptr, nullptr, nullptr);
        return FCommitted = false;
    }

    // After Commit(): a new batch for the writes that follow.
    void Begin() {
        if (!FLock.owns_lock())
            FLock.lock();
        FCommitted = true;
        FOwn = sqlite3_get_autocommit(FDB) != 0;
        if (FOwn && sqlite3_exec(FDB, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            FOwn = false; // the statements then stand on their own, as without a batch
    }

private:
    std::unique_lock<std::recursive_mutex> FLock;
    sqlite3* FDB;
    bool FOwn = false;
    bool FCommitted = true;
};
