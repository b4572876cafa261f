#include "ContactDBModel.h"

#include "AppFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sqlite3.h>

TContactDBModel::TContactDBModel(const QString& ADBFileName, int ALoginUserID)
    : FSQLiteDB(std::make_unique<TSQLiteDatabase>(ADBFileName)), FLoginUserID(ALoginUserID) {}

TContactDBModel::~TContactDBModel() = default;

bool TContactDBModel::ExeSQL(const TSQLStatements& AStatements) {
    std::lock_guard lock(FMutex);
    // Several statements are written in one commit: a failed statement undoes
    // only itself (the others go on and stay), and a crash never leaves half
    // of the list in the file. Joins a transaction that is already open.
    sqlite3* db = FSQLiteDB->Handle();
    bool ownCommit = false;
    if (AStatements.size() > 1 && sqlite3_get_autocommit(db) != 0)
        ownCommit = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    int failed = 0;
    for (const TSQLStatement& s : AStatements)
        if (!ExeSQL(s))
            ++failed;
    if (ownCommit && sqlite3_get_autocommit(db) == 0 &&
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return failed == 0;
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
    } catch (const std::exception&) {
        return false;
    }
}

bool TContactDBModel::InitialDBData() {
    std::lock_guard lock(FMutex);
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
        QFile(work).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        try {
            TContactDBModel model(work, ALoginUserID);
            ok = model.InitialDBData();
        } catch (const std::exception&) {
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
