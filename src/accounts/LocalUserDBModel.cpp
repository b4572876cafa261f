/*
 * Keeps local accounts and their bindings to cloud accounts in two SQLite tables, and signs people
 * in against them. Account queries share one column list built by UserSelect, and MapRows turns
 * the rows into records. Writes go through ExeSQL, which turns an exception into false and a
 * stored message, while reads let exceptions through to the caller. Both sign-in paths, by local
 * password and by cloud account, copy the row into the login record first and then count the
 * sign-in. Every check of a typed local password runs through VerifyLocalUserPassword, which may
 * also rewrite the stored value.
 */
#include "LocalUserDBModel.h"

#include "DateTime.h"
#include "LocalPassword.h"

#include <QFileInfo>

namespace {

// Every list query selects Type as UserType so the row mapping finds it.
const QString kUserColumns =
    QStringLiteral("ID, Name, Password, Type AS UserType, IsLocked, CreateTime, LastLoginTime, LoginCount");

// AWhere is pasted into the SQL as it is, so it must be fixed text with "?" for each value; the
// values travel separately in the statement's parameter list.
QString UserSelect(const QString& AWhere = {}) {
    QString sql = QStringLiteral("SELECT ") + kUserColumns + QStringLiteral(" FROM Sys_LocalUsers");
    if (!AWhere.isEmpty())
        sql += QStringLiteral(" WHERE ") + AWhere;
    return sql;
}

// Times are stored in the program-wide text form; "no date" stays NULL.
QVariant TimeParam(const TDateTime& ATime) {
    return ATime.IsZero() ? QVariant() : QVariant(FormatDateTimeText(ATime));
}

QVariant NowParam() {
    return FormatDateTimeText(TDateTime::Now());
}

} // namespace

// The password is left out on purpose of the record's use: the login record receives only the
// identity, type, lock state, times and count. Any non-zero FIsLocked becomes true.
void FillLoginUserInfo(const TKtLocalUserDB& AUser, TKtLoginUserInfo& AInfo) {
    AInfo.FID = AUser.FID;
    AInfo.FName = AUser.FName;
    AInfo.FType = AUser.FType;
    AInfo.FIsLocked = AUser.FIsLocked != 0;
    AInfo.FCreateTime = AUser.FCreateTime;
    AInfo.FLastLoginTime = AUser.FLastLoginTime;
    AInfo.FLoginCount = AUser.FLoginCount;
}

// Throws the same exception type for a missing file as for a database error, so callers need one
// handler. A path that names a folder is refused too.
TLocalUserDBModel::TLocalUserDBModel(const QString& ADBFilename) {
    // The database ships with the program; a missing file is never created.
    if (!QFileInfo(ADBFilename).isFile())
        throw ESQLiteError(14 /* SQLITE_CANTOPEN */,
                           QStringLiteral("cannot open database \"%1\": file not found").arg(ADBFilename));
    FSQLiteDB = std::make_unique<TSQLiteDatabase>(ADBFilename, false);
}

TLocalUserDBModel::~TLocalUserDBModel() = default;

// For callers that do not need the row count. True means only that the statement ran; an UPDATE or
// DELETE that matched no row is also true.
bool TLocalUserDBModel::ExeSQL(const TSQLStatement& ASQLStr) {
    int changed = 0;
    return ExeSQL(ASQLStr, changed);
}

// ARowsChanged is 0 whenever this returns false. FLastError is not cleared by a later success, so
// it is meaningful only right after a false.
bool TLocalUserDBModel::ExeSQL(const TSQLStatement& ASQLStr, int& ARowsChanged) {
    ARowsChanged = 0;
    try {
        ARowsChanged = FSQLiteDB->Exec(ASQLStr);
        return true;
    } catch (const std::exception& e) {
        FLastError = QString::fromUtf8(e.what());
        return false;
    }
}

// For SELECT COUNT(*) statements: reads the first column of the first row. Exceptions are not
// caught here, so a failed count is not mistaken for 0.
int TLocalUserDBModel::CountRows(const TSQLStatement& AStatement) {
    TSQLiteQuery query(*FSQLiteDB, AStatement);
    return query.Next() ? int(query.Int(0)) : 0;
}

// The addition is done inside the SQL statement rather than from a count read earlier, so a
// sign-in counted in between is not lost.
void TLocalUserDBModel::CountLogin(const QString& AName) {
    // The outcome does not change the sign-in's result.
    ExeSQL({QStringLiteral("UPDATE Sys_LocalUsers SET LoginCount = LoginCount + 1, LastLoginTime = ? "
                           "WHERE Name = ?"),
            {NowParam(), AName}});
}

// Checks in a fixed order: account, password, lock. AMsg is set on every normal return, and
// ALoginUserInfo is untouched when the account is missing or the password is wrong.
bool TLocalUserDBModel::LoginValidate(const QString& AAccount, const QString& APassword,
                                      TKtLoginUserInfo& ALoginUserInfo, QString& AMsg) {
    AMsg.clear();
    TKtLocalUserList rows;
    MapRows(*FSQLiteDB, {UserSelect(QStringLiteral("Name = ?")), {AAccount}}, rows);
    if (rows.empty()) {
        AMsg = QStringLiteral("Local account does not exist!");
        return false;
    }
    TKtLocalUserDB& user = *rows.front();
    if (!VerifyLocalUserPassword(user, APassword)) {
        AMsg = QStringLiteral("Local account password is incorrect!");
        return false;
    }
    FillLoginUserInfo(user, ALoginUserInfo);
    // Tested after the password, so only someone who knows it learns that the account is locked. A
    // locked account returns before CountLogin, leaving its count and last sign-in time alone.
    if (user.FIsLocked != 0) {
        AMsg = QStringLiteral("The account has been locked! Please contact the administrator!");
        return false;
    }
    AMsg = QStringLiteral("Login successfully!");
    CountLogin(AAccount);
    return true;
}

bool TLocalUserDBModel::VerifyLocalUserPassword(TKtLocalUserDB& AUser, const QString& APassword) {
    const TLocalPasswordMatch match = CheckLocalPassword(AUser.FPassword, APassword);
    if (match == TLocalPasswordMatch::lpmWrong)
        return false;
    if (match == TLocalPasswordMatch::lpmRightRehash) {
        // The password is known only now; a failed write keeps the old
        // value, which still verifies, and the next sign-in tries again.
        const QString hash = HashLocalPassword(APassword);
        int changed = 0;
        // The old value in the WHERE clause makes this a compare-and-swap. If the password was
        // changed after AUser was read, no row matches, changed is 0 and the newer password stays.
        // AUser takes the hash only when exactly one row was written, so it does not claim a value
        // the table lacks.
        if (!hash.isEmpty() &&
            ExeSQL({QStringLiteral("UPDATE Sys_LocalUsers SET Password = ? WHERE ID = ? AND Password = ?"),
                    {hash, AUser.FID, AUser.FPassword}},
                   changed) &&
            changed == 1)
            AUser.FPassword = hash;
    }
    return true;
}

// The result is true whenever it returns; a failed query leaves by exception, with the list
// already cleared.
bool TLocalUserDBModel::ListLocalUsers(TKtLocalUserList& ALocalUserList) {
    ALocalUserList.clear();
    MapRows(*FSQLiteDB, {UserSelect(), {}}, ALocalUserList);
    return true;
}

bool TLocalUserDBModel::AddLocalUser(TKtLocalUserDB& ALocalUserDB) {
    // An empty value is what a failed hash gives; such an account could
    // never sign in.
    if (ALocalUserDB.FPassword.isEmpty())
        return false;
    const bool inserted =
        ExeSQL({QStringLiteral("INSERT INTO Sys_LocalUsers (Name, Password, Type, IsLocked, CreateTime, "
                               "LastLoginTime, LoginCount) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                {ALocalUserDB.FName, ALocalUserDB.FPassword, ALocalUserDB.FType, ALocalUserDB.FIsLocked,
                 TimeParam(ALocalUserDB.FCreateTime), TimeParam(ALocalUserDB.FLastLoginTime),
                 ALocalUserDB.FLoginCount}});
    // A refused insert (the name exists) must not pick up the existing
    // account's ID through the lookup below.
    if (!inserted)
        return false;
    // The new ID is looked up by name, and GetLocalUserIDByName answers 0 unless exactly one row
    // has it. So false here can also mean the row was inserted but could not be identified.
    ALocalUserDB.FID = GetLocalUserIDByName(ALocalUserDB.FName);
    return ALocalUserDB.FID > 0;
}

// Writes FPassword as it stands, so the record must carry the stored form: either the value read
// from the table or a fresh HashLocalPassword result. Creation time, last sign-in and count are
// not written.
bool TLocalUserDBModel::EditLocalUser(const TKtLocalUserDB& ALocalUserDB) {
    return ExeSQL({QStringLiteral("UPDATE Sys_LocalUsers SET Name = ?, Password = ?, Type = ?, IsLocked = ? "
                                  "WHERE ID = ?"),
                   {ALocalUserDB.FName, ALocalUserDB.FPassword, ALocalUserDB.FType, ALocalUserDB.FIsLocked,
                    ALocalUserDB.FID}});
}

// The bindings are touched only after the account row's DELETE ran without error. False can
// therefore also mean that the account is gone and the second statement failed; LastError() holds
// the cause.
bool TLocalUserDBModel::DelLocalUser(const TKtLocalUserDB& ALocalUserDB) {
    if (!ExeSQL({QStringLiteral("DELETE FROM Sys_LocalUsers WHERE ID = ?"), {ALocalUserDB.FID}}))
        return false;
    return ExeSQL({QStringLiteral("DELETE FROM Sys_CloudUsers WHERE LocalUserID = ?"), {ALocalUserDB.FID}});
}

int TLocalUserDBModel::GetLocalUserIDByName(const QString& AName) {
    TSQLiteQuery query(*FSQLiteDB, QStringLiteral("SELECT ID FROM Sys_LocalUsers WHERE Name = ?"), {AName});
    int id = 0;
    int count = 0;
    while (query.Next()) {
        id = int(query.Int(0));
        ++count;
    }
    return count == 1 ? id : 0;
}

// With ALocalUserID 0 the binding may belong to any local account. The count must be exactly 1: a
// cloud account bound to local accounts 3 and 5 gives 2 and so false for 0, but 1 and so true for
// 3.
bool TLocalUserDBModel::CheckCloudUserIsBinding(const QString& ACloudAccount, int ALocalUserID,
                                                int ACloudType) {
    QString sql = QStringLiteral("SELECT COUNT(*) FROM Sys_CloudUsers WHERE Account = ? AND CloudType = ?");
    QVariantList params{ACloudAccount, ACloudType};
    if (ALocalUserID != 0) {
        sql += QStringLiteral(" AND LocalUserID = ?");
        params.append(ALocalUserID);
    }
    return CountRows({sql, params}) == 1;
}

bool TLocalUserDBModel::CheckLocalUserIsBinding(int ALocalAccountID) {
    return CountRows({QStringLiteral("SELECT COUNT(*) FROM Sys_CloudUsers WHERE LocalUserID = ?"),
                      {ALocalAccountID}}) == 1;
}

bool TLocalUserDBModel::ListLocalUsersNoBinding(TKtLocalUserList& ALocalUserList, int ALocalUserID) {
    ALocalUserList.clear();
    if (ALocalUserID != 0)
        MapRows(*FSQLiteDB, {UserSelect(QStringLiteral("ID = ?")), {ALocalUserID}}, ALocalUserList);
    else
        MapRows(*FSQLiteDB,
                {UserSelect(QStringLiteral("ID NOT IN (SELECT LocalUserID FROM Sys_CloudUsers)")), {}},
                ALocalUserList);
    return true;
}

// The cloud sign-in sends the digest itself, so whoever read it from the file
// could sign in to the service with it: a binding keeps only its hash.
bool TLocalUserDBModel::BindingToLocalUser(const QString& ACloudAccount, int ALocalUserID,
                                           const QString& APassword, int ACloudType) {
    // Hashed before any SQL runs, so a failed hash leaves no binding with an empty password
    // behind.
    const QString hash = HashLocalPassword(APassword);
    if (hash.isEmpty())
        return false;
    return ExeSQL({QStringLiteral("INSERT INTO Sys_CloudUsers (Account, LocalUserID, Password, CloudType, "
                                  "BindingTime) VALUES (?, ?, ?, ?, ?)"),
                   {ACloudAccount, ALocalUserID, hash, ACloudType, NowParam()}});
}

// Selects by Account alone, so every binding of that cloud account gets the new hash, whatever its
// CloudType or local account.
bool TLocalUserDBModel::UpdateCloudUserBinding(const QString& AAccount, const QString& APassword) {
    const QString hash = HashLocalPassword(APassword);
    if (hash.isEmpty())
        return false;
    return ExeSQL(
        {QStringLiteral("UPDATE Sys_CloudUsers SET Password = ? WHERE Account = ?"), {hash, AAccount}});
}

bool TLocalUserDBModel::GetLocalUserInfo(const QString& ACloudAccount, TKtLoginUserInfo& ALoginUserInfo) {
    TKtLocalUserList rows;
    MapRows(*FSQLiteDB,
            {UserSelect(QStringLiteral("ID IN (SELECT LocalUserID FROM Sys_CloudUsers WHERE Account = ?)")),
             {ACloudAccount}},
            rows);
    if (rows.empty())
        return false;
    // Copied before CountLogin runs, so the caller sees the previous sign-in time and count.
    FillLoginUserInfo(*rows.front(), ALoginUserInfo);
    CountLogin(rows.front()->FName);
    return true;
}

QString TLocalUserDBModel::GetCloudAccountByLocalUserID(int ALocalAccountID) {
    TSQLiteQuery query(*FSQLiteDB, QStringLiteral("SELECT Account FROM Sys_CloudUsers WHERE LocalUserID = ?"),
                       {ALocalAccountID});
    QString account;
    int count = 0;
    while (query.Next()) {
        account = query.Text(0);
        ++count;
    }
    return count == 1 ? account : QString();
}

// An unknown account gets the same message as a wrong old password. The check may itself replace
// an old digest with a hash of the old password; the update below then overwrites that, which
// works because it selects by name and not by the stored value.
bool TLocalUserDBModel::ChangeLocalUserPassword(const QString& AAccount, const QString& AOldPassword,
                                                const QString& ANewPassword, QString& AMsg) {
    AMsg.clear();
    TKtLocalUserList rows;
    MapRows(*FSQLiteDB, {UserSelect(QStringLiteral("Name = ?")), {AAccount}}, rows);
    if (rows.size() != 1 || !VerifyLocalUserPassword(*rows.front(), AOldPassword)) {
        AMsg = QStringLiteral("Old password is incorrect!");
        return false;
    }
    const QString hash = HashLocalPassword(ANewPassword);
    if (!hash.isEmpty() &&
        ExeSQL({QStringLiteral("UPDATE Sys_LocalUsers SET Password = ? WHERE Name = ?"), {hash, AAccount}})) {
        AMsg = QStringLiteral("Change password successfully!");
        return true;
    }
    AMsg = QStringLiteral("Change password failed!");
    return false;
}

// Both values must match, so the cloud account's bindings to other local accounts stay. Removing a
// binding that does not exist also returns true.
bool TLocalUserDBModel::DelBindingToLocalUser(const QString& ACloudAccount, int ALocalUserID) {
    return ExeSQL({QStringLiteral("DELETE FROM Sys_CloudUsers WHERE Account = ? AND LocalUserID = ?"),
                   {ACloudAccount, ALocalUserID}});
}

QString GetUserTypeDisplay(int AType) {
    switch (AType) {
    case 0:
        return QStringLiteral("Admin");
    case 1:
        return QStringLiteral("User");
    default:
        return {};
    }
}
