#include "ContactDBModel.h"

#include "AppFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtGlobal>

#include <sqlite3.h>

TContactDBModel::TContactDBModel(const QString& ADBFileName, int ALoginUserID)
    : FSQLiteDB(std::make_unique<TSQLiteDatabase>(ADBFileName)), FLoginUserID(ALoginUserID) {
    // Databases made before versions were kept get their tables here; one
    // that cannot take them still opens, and its deletes then fail.
    EnsureHistoryTables();
}

TContactDBModel::~TContactDBModel() = default;

namespace {
bool Run(sqlite3* ADB, const char* ASQL) {
    return sqlite3_exec(ADB, ASQL, nullptr, nullptr, nullptr) == SQLITE_OK;
}
bool InTransaction(sqlite3* ADB) {
    return sqlite3_get_autocommit(ADB) == 0;
}
} // namespace

bool TContactDBModel::ExeSQL(const TSQLStatements& AStatements) {
    std::lock_guard lock(FMutex);
    // Each statement stands on its own: a failed one changes nothing and the
    // others go on and stay. For speed the list is written in one commit,
    // each statement under a savepoint of its own so that a failure undoes
    // that statement alone. Some failures make the database abandon the
    // whole transaction (a full disk, an I/O error, a statement's own
    // ROLLBACK clause); then, and when the commit fails, nothing of the list
    // is in the file and the statements are run again one by one, each with
    // its own commit. Inside a transaction of the caller the statements join
    // it, each still under its savepoint.
    sqlite3* db = FSQLiteDB->Handle();
    if (AStatements.size() < 2) {
        bool ok = true;
        for (const TSQLStatement& s : AStatements)
            ok = ExeSQL(s) && ok;
        return ok;
    }
    const bool ownCommit = !InTransaction(db) && Run(db, "BEGIN IMMEDIATE");
    int failed = 0;
    bool abandoned = false;
    for (const TSQLStatement& s : AStatements) {
        if (!InTransaction(db)) {
            if (ownCommit) {
                abandoned = true; // the database rolled our transaction back
                break;
            }
            failed += ExeSQL(s) ? 0 : 1; // the caller's transaction is gone: each commits alone
            continue;
        }
        if (!Run(db, "SAVEPOINT kt_statement")) {
            failed += ExeSQL(s) ? 0 : 1;
            continue;
        }
        if (ExeSQL(s)) {
            Run(db, "RELEASE kt_statement");
            continue;
        }
        ++failed;
        if (InTransaction(db)) {
            Run(db, "ROLLBACK TO kt_statement"); // also what an OR FAIL statement did before failing
            Run(db, "RELEASE kt_statement");
        }
    }
    if (!ownCommit)
        return failed == 0;
    if (!abandoned && InTransaction(db) && Run(db, "COMMIT"))
        return failed == 0;
    if (InTransaction(db))
        Run(db, "ROLLBACK");
    failed = 0;
    for (const TSQLStatement& s : AStatements)
        failed += ExeSQL(s) ? 0 : 1;
    return failed == 0;
}

QString TContactDBModel::LastError() const {
    std::lock_guard lock(FErrorMutex);
    return FLastError;
}

void TContactDBModel::SetLastError(const QString& AError) {
    std::lock_guard lock(FErrorMutex);
    FLastError = AError;
}

bool TContactDBModel::ExeSQL(const TSQLStatement& AStatement) {
    int changed = 0;
    return ExeSQL(AStatement, changed);
}

bool TContactDBModel::ExeSQL(const TSQLStatement& AStatement, int& ARowsChanged) {
    std::lock_guard lock(FMutex);
    ARowsChanged = 0;
    try {
        ARowsChanged = FSQLiteDB->Exec(AStatement);
        return true;
    } catch (const std::exception& e) {
        SetLastError(QString::fromUtf8(e.what()));
        return false;
    }
}

bool TContactDBModel::InitialDBData() {
    std::lock_guard lock(FMutex);
    FFieldTypeIDs.clear();
    QFile file(GetContactFieldsScriptFile());
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\n|\r"));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(lineEnd);
    bool ok = true;
    for (const QString& line : lines) {
        if (!ok)
            break; // after the first failure nothing more is executed
        QString sql;
        if (line.contains(QLatin1String("INSERT INTO [AB_ContactFields]"))) {
            sql = line;
        } else if (line.contains(QLatin1String("INSERT INTO [AB_ContactFieldTypes]"))) {
            // Exactly one "%d", the user id; any other "%" cannot be formatted.
            if (line.count(QLatin1Char('%')) != 1 || line.count(QLatin1String("%d")) != 1) {
                ok = false;
                continue;
            }
            sql = QString(line).replace(QLatin1String("%d"), QString::number(FLoginUserID));
        } else {
            continue;
        }
        ok = ExeSQL(TSQLStatement{sql, {}});
    }
    return ok;
}

bool PrepareUserContactDB(const QString& ADBFileName, int ALoginUserID) {
    if (QFileInfo::exists(ADBFileName))
        return true;
    const QString templ = GetContactDBTemplateFile();
    if (!QFileInfo::exists(templ) || !QFileInfo::exists(GetContactFieldsScriptFile()))
        return false;
    const QFileInfo target(ADBFileName);
    QDir folder = target.absoluteDir();
    const bool folderExisted = folder.exists();
    if (!folderExisted && !QDir().mkpath(folder.absolutePath()))
        return false;
    // Build the database under a temporary name and rename it into place only
    // when it is complete, so a failure never leaves a half-made database.
    const QString work = ADBFileName + QStringLiteral(".new");
    QFile::remove(work);
    bool ok = QFile::copy(templ, work);
    if (ok) {
        QFile(work).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                   QFile::ReadOther);
        try {
            TContactDBModel model(work, ALoginUserID);
            ok = model.InitialDBData();
            if (!ok)
                qWarning("Preparing the contact database %s failed: %s", qUtf8Printable(ADBFileName),
                         qUtf8Printable(model.LastError()));
        } catch (const std::exception& e) {
            qWarning("Preparing the contact database %s failed: %s", qUtf8Printable(ADBFileName), e.what());
            ok = false;
        }
    }
    ok = ok && QFile::rename(work, ADBFileName);
    if (!ok) {
        QFile::remove(work);
        QFile::remove(work + QStringLiteral("-wal"));
        QFile::remove(work + QStringLiteral("-shm"));
        if (!folderExisted)
            QDir().rmdir(folder.absolutePath()); // the user folder we made, if empty
    }
    return ok;
}
