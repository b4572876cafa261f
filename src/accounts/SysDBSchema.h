#pragma once

#include <QString>

// The schema of the system database ktSys.db. Names of local accounts are
// unique without regard to letter case, so "Admin" never sits beside
// "admin"; cloud account names compare exactly.
QString SysDBSchemaSQL();

// Creates a new system database file with the schema and the account
// "admin" (type 0) whose password is AAdminPassword, stored hashed. Raises
// ESQLiteError when the file cannot be created or written, or the password
// cannot be hashed.
void CreateSysDB(const QString& AFileName, const QString& AAdminPassword);
