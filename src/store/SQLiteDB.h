#pragma once

#include "ContactData.h"
#include "RecordProperties.h"

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_mutex;

// An error reported by SQLite (or a database file that cannot be opened).
class ESQLiteError : public std::runtime_error {
public:
    ESQLiteError(int ACode, const QString& AMessage);
    int Code;
    QString Message() const { return QString::fromUtf8(what()); }
};

// One statement with the values bound to its "?" parameters, in order.
// QVariant kinds: null, integers, double, QString, QByteArray (blob).
struct TSQLStatement {
    QString SQL;
    QVariantList Params;
};
using TSQLStatements = std::vector<TSQLStatement>;

// One open connection in SQLite's serialized mode, shared by threads.
// Prepared statements are cached by text and reused; each use resets and
// clears them when it ends.
class TSQLiteDatabase {
public:
    // Opens (creating when ACreate) the file; UTF-8 text, WAL journal,
    // synchronous=NORMAL, a busy timeout so two programs can share a file.
    explicit TSQLiteDatabase(const QString& AFileName, bool ACreate = false);
    // Opens an existing file for reading only, as it is: no journal mode is
    // set, nothing is written and no lock is taken. For shipped data files
    // (possibly in read-only folders) that nothing changes while they are open.
    struct TReadOnly {};
    TSQLiteDatabase(const QString& AFileName, TReadOnly);
    ~TSQLiteDatabase();
    TSQLiteDatabase(const TSQLiteDatabase&) = delete;
    TSQLiteDatabase& operator=(const TSQLiteDatabase&) = delete;

    sqlite3* Handle() const { return FDB; }
    const QString& FileName() const { return FFileName; }

    // Runs one statement; raises ESQLiteError. Returns the rows changed.
    int Exec(const TSQLStatement& AStatement);
    int Exec(const QString& ASQL, const QVariantList& AParams = {}) { return Exec({ASQL, AParams}); }
    // Runs text that may hold several statements, no parameters (schema).
    void ExecScript(const QString& ASQL);
    qint64 LastInsertRowId() const;

private:
    friend class TSQLiteQuery;
    // Opens FFileName (or the URI AName when given) and runs ACheckSQL.
    void Open(int AFlags, const char* ACheckSQL, const QByteArray& AName = {});
    sqlite3_stmt* Acquire(const QString& ASQL);
    void Release(const QString& ASQL, sqlite3_stmt* AStmt);

    sqlite3* FDB = nullptr;
    QString FFileName;
    std::mutex FCacheMutex;
    std::unordered_map<QString, std::vector<sqlite3_stmt*>> FCache;
};

// A running query: binds the parameters, steps through rows, and gives the
// statement back to the cache when destroyed.
class TSQLiteQuery {
public:
    TSQLiteQuery(TSQLiteDatabase& ADB, const TSQLStatement& AStatement);
    TSQLiteQuery(TSQLiteDatabase& ADB, const QString& ASQL, const QVariantList& AParams = {})
        : TSQLiteQuery(ADB, TSQLStatement{ASQL, AParams}) {}
    ~TSQLiteQuery();
    TSQLiteQuery(const TSQLiteQuery&) = delete;
    TSQLiteQuery& operator=(const TSQLiteQuery&) = delete;

    // Advances to the next row; false at the end. Raises ESQLiteError.
    bool Next();
    int ColumnCount() const;
    QString ColumnName(int AIndex) const;
    QString DeclaredType(int AIndex) const;      // upper-case; empty for expressions
    int ColumnIndex(const QString& AName) const; // case-insensitive; -1 when absent
    bool IsNull(int AIndex) const;
    qint64 Int(int AIndex) const;
    double Float(int AIndex) const;
    QString Text(int AIndex) const;
    // The column's text read as a date-time; empty when it does not parse.
    TDateTime DateTimeValue(int AIndex) const;
    QByteArray Blob(int AIndex) const;
    int Changes() const;

private:
    TSQLiteDatabase& FDB;
    QString FSQL;
    sqlite3_stmt* FStmt = nullptr;
    // The last date-time text read and its value: the items of one contact
    // are mostly written at the same moment.
    mutable QByteArray FLastDateText;
    mutable TDateTime FLastDate;
};

// Holds the connection's own lock while many rows are read, so that the
// column reads inside take it again without waiting (it is recursive)
// instead of taking and releasing it each time.
class TConnectionHold {
public:
    explicit TConnectionHold(TSQLiteDatabase& ADB);
    ~TConnectionHold();
    TConnectionHold(const TConnectionHold&) = delete;
    TConnectionHold& operator=(const TConnectionHold&) = delete;

private:
    sqlite3_mutex* FMutex;
};

// Binds AParams to AStmt; raises ESQLiteError on a kind it cannot bind.
void BindParams(sqlite3* ADB, sqlite3_stmt* AStmt, const QVariantList& AParams);

// "?,?,?" for membership conditions over id lists, one parameter per id.
QString SQLPlaceholders(size_t ACount);
QVariantList ToParams(const std::vector<int>& AIDs);

// The row mapping: clears AList, runs the query and creates one record per
// row, copying each column into the property of the same name (letter case
// ignored). Date-time properties are read from the column's text (the
// DATETIME columns); a NULL column leaves the property at its initial value.
namespace detail {
struct TColumnBinding {
    int Column;
    int Property;
};
std::vector<TColumnBinding> BindColumns(const TSQLiteQuery& AQuery, const std::vector<QString>& ANames);
TDateTime ColumnDateTime(const TSQLiteQuery& AQuery, int AColumn);
} // namespace detail

template <class T>
void MapRow(const TSQLiteQuery& AQuery, const std::vector<detail::TColumnBinding>& ABindings, T& ARecord) {
    const auto props = RecordProperties<T>();
    for (const auto& b : ABindings) {
        if (AQuery.IsNull(b.Column))
            continue;
        std::visit(
            [&](auto member) {
                using M = std::remove_reference_t<decltype(ARecord.*member)>;
                if constexpr (std::is_same_v<M, int>)
                    ARecord.*member = int(AQuery.Int(b.Column));
                else if constexpr (std::is_same_v<M, bool>)
                    ARecord.*member = AQuery.Int(b.Column) != 0;
                else if constexpr (std::is_same_v<M, QString>)
                    ARecord.*member = AQuery.Text(b.Column);
                else if constexpr (std::is_same_v<M, TDateTime>)
                    ARecord.*member = detail::ColumnDateTime(AQuery, b.Column);
            },
            props[size_t(b.Property)].Member);
    }
}

template <class T> std::vector<detail::TColumnBinding> BindRecordColumns(const TSQLiteQuery& AQuery) {
    std::vector<QString> names;
    for (const auto& p : RecordProperties<T>())
        names.push_back(QString::fromLatin1(p.Name));
    return detail::BindColumns(AQuery, names);
}

template <class T>
void MapRows(TSQLiteDatabase& ADB, const TSQLStatement& AStatement, std::vector<std::unique_ptr<T>>& AList) {
    AList.clear();
    TSQLiteQuery query(ADB, AStatement);
    const auto bindings = BindRecordColumns<T>(query);
    TConnectionHold hold(ADB);
    while (query.Next()) {
        auto record = std::make_unique<T>();
        MapRow(query, bindings, *record);
        AList.push_back(std::move(record));
    }
}
