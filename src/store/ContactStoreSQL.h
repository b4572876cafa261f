#pragma once

// Small query helpers shared by the files that implement TContactDBModel's
// operations. Query errors raise ESQLiteError to the caller.
#include "SQLiteDB.h"

#include <vector>

namespace kt::store {

// The contact item query: items of the model's user joined with their field
// and type, ordered by contact, field, type and item id. Parameters: the
// user id twice, then those of AExtraCondition (" AND ...").
QString ContactItemQuerySQL(const QString& AExtraCondition = {});

// The first column of the first row as an integer; ANoRow without a row or
// for NULL.
int QueryInt(TSQLiteDatabase& ADB, const TSQLStatement& AStatement, int ANoRow);
// The first column when the query yields exactly one row (NULL reads as 0);
// else AOther.
int QueryUniqueInt(TSQLiteDatabase& ADB, const TSQLStatement& AStatement, int AOther);
// The same for text; empty unless exactly one row.
QString QueryUniqueText(TSQLiteDatabase& ADB, const TSQLStatement& AStatement);
// The first column of every row.
std::vector<int> QueryIntegers(TSQLiteDatabase& ADB, const TSQLStatement& AStatement);
// Id lists cut into pieces small enough to bind as one parameter each.
std::vector<std::vector<int>> SplitIDs(const std::vector<int>& AIDs);

// A read transaction for operations made of many queries (nothing is
// written inside it): one consistent state of the file, and no transaction
// opened and closed per query. Joins a transaction already open.
class TReadSnapshot {
public:
    explicit TReadSnapshot(TSQLiteDatabase& ADB);
    ~TReadSnapshot();
    TReadSnapshot(const TReadSnapshot&) = delete;
    TReadSnapshot& operator=(const TReadSnapshot&) = delete;

private:
    TSQLiteDatabase& FDB;
    bool FActive = false;
};

} // namespace kt::store
