/*
 * Defines the tables and indexes of a user database and fills a new file with them and one first
 * account. CreateSysDB works in a fixed order: hash, open, schema, then the account row, which
 * needs the table from the schema.
 */
#include "SysDBSchema.h"

#include "DateTime.h"
#include "LocalPassword.h"
#include "SQLiteDB.h"

QString SysDBSchemaSQL() {
    return QStringLiteral(R"SQL(
CREATE TABLE Sys_LocalUsers (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  Name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  Password TEXT NOT NULL DEFAULT '',
  Type INTEGER NOT NULL DEFAULT 1,
  IsLocked INTEGER NOT NULL DEFAULT 0,
  CreateTime DATETIME,
  LastLoginTime DATETIME,
  LoginCount INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE Sys_CloudUsers (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  Account TEXT NOT NULL,
  LocalUserID INTEGER NOT NULL,
  Password TEXT NOT NULL DEFAULT '',
  CloudType INTEGER NOT NULL DEFAULT 0,
  BindingTime DATETIME
);
CREATE INDEX IX_Sys_CloudUsers_Account ON Sys_CloudUsers (Account, CloudType);
CREATE INDEX IX_Sys_CloudUsers_LocalUser ON Sys_CloudUsers (LocalUserID);
)SQL");
}

void CreateSysDB(const QString& AFileName, const QString& AAdminPassword) {
    // Hashing comes before the file is opened, so a failed hash does not leave a database without
    // an account.
    const QString hash = HashLocalPassword(AAdminPassword);
    if (hash.isEmpty())
        throw ESQLiteError(7 /* SQLITE_NOMEM */, QStringLiteral("the admin password could not be hashed"));
    TSQLiteDatabase sqlite(AFileName, true);
    // The CREATE statements have no IF NOT EXISTS, so a file that already holds these tables makes
    // the script fail.
    sqlite.ExecScript(SysDBSchemaSQL());
    sqlite.Exec(
        QStringLiteral("INSERT INTO Sys_LocalUsers (Name, Password, Type, IsLocked, CreateTime, LoginCount) "
                       "VALUES (?, ?, 0, 0, ?, 0)"),
        {QStringLiteral("admin"), hash, FormatDateTimeText(TDateTime::Now())});
}
