/*
 * Wraps the SQLite C API in one shared connection and short-lived queries, turning error codes
 * into ESQLiteError. A query takes a prepared statement for its SQL text out of the database's
 * cache, or has one compiled, binds its values, steps through the rows and hands the statement
 * back when it ends. The cache holds idle statements only, so two running queries never share one,
 * and queries must end before their database does. The functions at the end prepare parameter
 * lists and match result columns to record properties for the row mapping.
 */
#include "SQLiteDB.h"

#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>

namespace {
// Call this right after the failure: sqlite3_errmsg describes the connection's latest call, so
// another call in between may replace the text.
[[noreturn]] void Raise(sqlite3* ADB, int ACode, const QString& AContext = {}) {
    QString msg = ADB ? QString::fromUtf8(sqlite3_errmsg(ADB)) : QString::fromUtf8(sqlite3_errstr(ACode));
    if (!AContext.isEmpty())
        msg += QStringLiteral(" (") + AContext + QLatin1Char(')');
    throw ESQLiteError(ACode, msg);
}
} // namespace

ESQLiteError::ESQLiteError(int ACode, const QString& AMessage)
    : std::runtime_error(AMessage.toStdString()), Code(ACode) {}

TSQLiteDatabase::TSQLiteDatabase(const QString& AFileName, bool ACreate) : FFileName(AFileName) {
    Open(SQLITE_OPEN_READWRITE | (ACreate ? SQLITE_OPEN_CREATE : 0),
         "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
}

TSQLiteDatabase::TSQLiteDatabase(const QString& AFileName, TReadOnly) : FFileName(AFileName) {
    // "immutable": SQLite neither locks the file nor looks for journals,
    // which would otherwise cost a dozen system calls per statement.
    QByteArray uri = QUrl::fromLocalFile(QFileInfo(AFileName).absoluteFilePath()).toEncoded();
    // The encoded path has its own ? and # escaped (a folder a#1 is written a%231), so this ? is
    // the one that starts the URI parameters.
    uri += "?immutable=1";
    Open(SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, "PRAGMA schema_version;", uri);
}

// Leaves FDB open and configured, or closes it and throws. The destructor does not run when a
// constructor throws, so each failure path closes the handle itself, after copying the message
// that belongs to it.
void TSQLiteDatabase::Open(int AFlags, const char* ACheckSQL, const QByteArray& AName) {
    const QByteArray name = AName.isEmpty() ? FFileName.toUtf8() : AName;
    const int rc = sqlite3_open_v2(name.constData(), &FDB, AFlags | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString msg =
            FDB ? QString::fromUtf8(sqlite3_errmsg(FDB)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(FDB);
        FDB = nullptr;
        throw ESQLiteError(rc, QStringLiteral("cannot open database \"%1\": %2").arg(FFileName, msg));
    }
    // Errors now carry the detailed code: a unique violation arrives as 2067 (19 + 8 * 256), so
    // test Code & 0xFF for the general kind.
    sqlite3_extended_result_codes(FDB, 1);
    // Waits up to 5000 ms for another connection's lock. Set before the check below, which may
    // need a lock itself.
    sqlite3_busy_timeout(FDB, 5000);
    // A file that is not a database fails here, at open, as a read error.
    char* err = nullptr;
    if (sqlite3_exec(FDB, ACheckSQL, nullptr, nullptr, &err) != SQLITE_OK) {
        const QString msg = QString::fromUtf8(err ? err : "unknown error");
        sqlite3_free(err);
        sqlite3_close_v2(FDB);
        FDB = nullptr;
        throw ESQLiteError(SQLITE_NOTADB,
                           QStringLiteral("cannot open database \"%1\": %2").arg(FFileName, msg));
    }
}

TSQLiteDatabase::~TSQLiteDatabase() {
    for (auto& [sql, stmts] : FCache)
        for (sqlite3_stmt* s : stmts)
            sqlite3_finalize(s);
    FCache.clear();
    sqlite3_close_v2(FDB);
}

// The caller owns the statement until it passes it to Release with the same text. Since it leaves
// the cache, a second query with equal SQL, nested or on another thread, gets a different one and
// cannot reset this one.
sqlite3_stmt* TSQLiteDatabase::Acquire(const QString& ASQL) {
    {
        std::lock_guard lock(FCacheMutex);
        auto it = FCache.find(ASQL);
        if (it != FCache.end() && !it->second.empty()) {
            sqlite3_stmt* s = it->second.back();
            it->second.pop_back();
            return s;
        }
    }
    sqlite3_stmt* stmt = nullptr;
    const QByteArray sql = ASQL.toUtf8();
    const int rc =
        sqlite3_prepare_v3(FDB, sql.constData(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK)
        Raise(FDB, rc, ASQL);
    if (!stmt) // only whitespace or a comment
        throw ESQLiteError(SQLITE_MISUSE, QStringLiteral("empty statement"));
    return stmt;
}

void TSQLiteDatabase::Release(const QString& ASQL, sqlite3_stmt* AStmt) {
    // The reset ends the statement's hold on the database. Its result is ignored because it only
    // repeats the error of the last step, which Next has raised. Clearing the bindings frees the
    // copied values.
    sqlite3_reset(AStmt);
    sqlite3_clear_bindings(AStmt);
    std::lock_guard lock(FCacheMutex);
    auto& list = FCache[ASQL];
    // Keeps at most four idle statements per SQL text: when five equal queries overlap, the last
    // to end has its statement finalized.
    if (list.size() < 4)
        list.push_back(AStmt);
    else
        sqlite3_finalize(AStmt);
}

int TSQLiteDatabase::Exec(const TSQLStatement& AStatement) {
    TSQLiteQuery query(*this, AStatement);
    while (query.Next()) {
    }
    return query.Changes();
}

// Stops at the first failing statement; those before it stay in effect unless a transaction is
// open.
void TSQLiteDatabase::ExecScript(const QString& ASQL) {
    char* err = nullptr;
    const int rc = sqlite3_exec(FDB, ASQL.toUtf8().constData(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const QString msg = QString::fromUtf8(err ? err : "unknown error");
        sqlite3_free(err);
        throw ESQLiteError(rc, msg);
    }
}

qint64 TSQLiteDatabase::LastInsertRowId() const {
    return sqlite3_last_insert_rowid(FDB);
}

void BindParams(sqlite3* ADB, sqlite3_stmt* AStmt, const QVariantList& AParams) {
    // SQLite treats an unbound parameter as NULL without complaint, so a list that is too short
    // has to be caught here.
    const int expected = sqlite3_bind_parameter_count(AStmt);
    if (expected != AParams.size())
        throw ESQLiteError(
            SQLITE_RANGE,
            QStringLiteral("statement expects %1 values, %2 given").arg(expected).arg(AParams.size()));
    for (int i = 0; i < AParams.size(); ++i) {
        const QVariant& v = AParams[i];
        int rc = SQLITE_OK;
        if (v.isNull()) {
            rc = sqlite3_bind_null(AStmt, i + 1);
        } else {
            switch (v.typeId()) {
            case QMetaType::Bool:
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::Long:
            case QMetaType::LongLong:
            case QMetaType::Short:
            case QMetaType::UShort:
                rc = sqlite3_bind_int64(AStmt, i + 1, v.toLongLong());
                break;
            case QMetaType::ULongLong:
                // The 64 bits are kept as they are: 18446744073709551615 is stored as -1.
                rc = sqlite3_bind_int64(AStmt, i + 1, qint64(v.toULongLong()));
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                rc = sqlite3_bind_double(AStmt, i + 1, v.toDouble());
                break;
            case QMetaType::QByteArray: {
                const QByteArray b = v.toByteArray();
                rc = sqlite3_bind_blob64(AStmt, i + 1, b.constData(), sqlite3_uint64(b.size()),
                                         SQLITE_TRANSIENT);
                break;
            }
            case QMetaType::QString: {
                const QString s = v.toString();
                // The length is in bytes, so "abc" passes 6. SQLITE_TRANSIENT makes SQLite copy
                // the text, as s is gone before the statement runs.
                rc = sqlite3_bind_text16(AStmt, i + 1, s.utf16(), int(s.size() * 2), SQLITE_TRANSIENT);
                break;
            }
            default:
                throw ESQLiteError(
                    SQLITE_MISMATCH,
                    QStringLiteral("cannot bind a value of type %1").arg(QString::fromLatin1(v.typeName())));
            }
        }
        if (rc != SQLITE_OK)
            Raise(ADB, rc);
    }
}

TSQLiteQuery::TSQLiteQuery(TSQLiteDatabase& ADB, const TSQLStatement& AStatement)
    : FDB(ADB), FSQL(AStatement.SQL) {
    FStmt = FDB.Acquire(FSQL);
    try {
        BindParams(FDB.FDB, FStmt, AStatement.Params);
    } catch (...) {
        // The destructor does not run when the constructor throws, so the statement is given back
        // here.
        FDB.Release(FSQL, FStmt);
        throw;
    }
}

TSQLiteQuery::~TSQLiteQuery() {
    FDB.Release(FSQL, FStmt);
}

// Column reads refer to the row reached by the latest call. Stop at false: a further sqlite3_step
// would run the statement again.
bool TSQLiteQuery::Next() {
    const int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    Raise(FDB.FDB, rc, FSQL);
}

int TSQLiteQuery::ColumnCount() const {
    return sqlite3_column_count(FStmt);
}

QString TSQLiteQuery::ColumnName(int AIndex) const {
    return QString::fromUtf8(sqlite3_column_name(FStmt, AIndex));
}

QString TSQLiteQuery::DeclaredType(int AIndex) const {
    const char* t = sqlite3_column_decltype(FStmt, AIndex);
    return t ? QString::fromUtf8(t).toUpper() : QString();
}

int TSQLiteQuery::ColumnIndex(const QString& AName) const {
    for (int i = 0; i < ColumnCount(); ++i)
        if (ColumnName(i).compare(AName, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// Ask this before reading the value: after a conversion by Int, Float or Text the type SQLite
// reports is undefined.
bool TSQLiteQuery::IsNull(int AIndex) const {
    return sqlite3_column_type(FStmt, AIndex) == SQLITE_NULL;
}
qint64 TSQLiteQuery::Int(int AIndex) const {
    return sqlite3_column_int64(FStmt, AIndex);
}
double TSQLiteQuery::Float(int AIndex) const {
    return sqlite3_column_double(FStmt, AIndex);
}

QString TSQLiteQuery::Text(int AIndex) const {
    // The databases store UTF-8: converting here is cheaper than asking the
    // library for UTF-16, which converts into a buffer it allocates per value.
    const unsigned char* p = sqlite3_column_text(FStmt, AIndex);
    if (!p)
        return QString();
    return QString::fromUtf8(reinterpret_cast<const char*>(p), sqlite3_column_bytes(FStmt, AIndex));
}

TDateTime TSQLiteQuery::DateTimeValue(int AIndex) const {
    const unsigned char* p = sqlite3_column_text(FStmt, AIndex);
    if (!p)
        return TDateTime();
    const QByteArrayView text(reinterpret_cast<const char*>(p), sqlite3_column_bytes(FStmt, AIndex));
    // Parses only when the text differs from the last one read, whichever column or row that came
    // from.
    if (text != FLastDateText) {
        FLastDateText = text.toByteArray();
        FLastDate = ParseDateTimeUtf8(text.data(), text.size());
    }
    return FLastDate;
}

// The mutex exists because Open asks for SQLITE_OPEN_FULLMUTEX. Other threads' calls on the
// connection wait until the hold ends, which must happen on the thread that began it.
TConnectionHold::TConnectionHold(TSQLiteDatabase& ADB) : FMutex(sqlite3_db_mutex(ADB.Handle())) {
    sqlite3_mutex_enter(FMutex);
}

TConnectionHold::~TConnectionHold() {
    sqlite3_mutex_leave(FMutex);
}

QByteArray TSQLiteQuery::Blob(int AIndex) const {
    const void* p = sqlite3_column_blob(FStmt, AIndex);
    return p ? QByteArray(static_cast<const char*>(p), sqlite3_column_bytes(FStmt, AIndex)) : QByteArray();
}

int TSQLiteQuery::Changes() const {
    return sqlite3_changes(sqlite3_db_handle(FStmt));
}

QString SQLPlaceholders(size_t ACount) {
    QString s;
    s.reserve(qsizetype(ACount * 2));
    for (size_t i = 0; i < ACount; ++i) {
        if (i)
            s += QLatin1Char(',');
        s += QLatin1Char('?');
    }
    return s;
}

QVariantList ToParams(const std::vector<int>& AIDs) {
    QVariantList params;
    params.reserve(qsizetype(AIDs.size()));
    for (int id : AIDs)
        params.append(id);
    return params;
}

namespace detail {
// Matches names once per query, so that rows need only indexes. Columns ID, Extra, Name against
// the names {Name, ID} give {0, 1} and {2, 0}; Extra has no property and is left out. The property
// index follows the order of ANames.
std::vector<TColumnBinding> BindColumns(const TSQLiteQuery& AQuery, const std::vector<QString>& ANames) {
    std::vector<TColumnBinding> bindings;
    for (int c = 0; c < AQuery.ColumnCount(); ++c) {
        const QString name = AQuery.ColumnName(c);
        for (size_t p = 0; p < ANames.size(); ++p) {
            if (name.compare(ANames[p], Qt::CaseInsensitive) == 0) {
                bindings.push_back({c, int(p)});
                break;
            }
        }
    }
    return bindings;
}

TDateTime ColumnDateTime(const TSQLiteQuery& AQuery, int AColumn) {
    // A text that does not parse yields an empty value.
    return AQuery.DateTimeValue(AColumn);
}
} // namespace detail
