#pragma once

#include "SQLiteDB.h"
#include "SysUserData.h"

#include <QString>
#include <memory>

// The local account store: the only reader and writer of the system
// database ktSys.db (tables Sys_LocalUsers and Sys_CloudUsers). The contact
// manager and the local user manager each keep one instance for the whole
// run, on their interface thread.
//
// Local passwords arrive as typed; the store keeps only their hash (see
// LocalPassword.h) and checks them with VerifyLocalUserPassword. Cloud
// passwords arrive as the digest the cloud protocol sends; a binding keeps
// only a hash of that digest, which nothing reads back. Every value from
// a caller is bound as a statement parameter.
// Writes return false when the database reports an error (nothing is shown;
// the message is kept as LastError()); errors of read queries reach the
// caller as ESQLiteError.
// Messages returned in AMsg are the English texts; callers translate them
// for display.
class TLocalUserDBModel {
public:
    // Opens the database file, which must exist; raises ESQLiteError.
    explicit TLocalUserDBModel(const QString& ADBFilename);
    ~TLocalUserDBModel();
    TLocalUserDBModel(const TLocalUserDBModel&) = delete;
    TLocalUserDBModel& operator=(const TLocalUserDBModel&) = delete;

    TSQLiteDatabase& SQLiteDB() { return *FSQLiteDB; }

    // Runs one statement; false on any database error, whose message is
    // kept as LastError().
    bool ExeSQL(const TSQLStatement& ASQLStr);
    bool ExeSQL(const TSQLStatement& ASQLStr, int& ARowsChanged);

    // The cause of the last write that answered false.
    QString LastError() const { return FLastError; }

    // The one check of a typed local password against an account row. A
    // right password over an old digest (or a weaker hash) stores a new hash
    // in its place, unless the row changed meanwhile, and in AUser.
    bool VerifyLocalUserPassword(TKtLocalUserDB& AUser, const QString& APassword);

    // Local sign-in with the password as typed. On success the stored sign-in count rises by one and
    // the last sign-in time becomes now; ALoginUserInfo holds the values as
    // they were before. A locked account fills ALoginUserInfo and fails.
    bool LoginValidate(const QString& AAccount, const QString& APassword, TKtLoginUserInfo& ALoginUserInfo,
                       QString& AMsg);
    bool ListLocalUsers(TKtLocalUserList& ALocalUserList);
    // Stores the new account and sets its FID. False when the insert fails
    // (for example because the name exists) or the new row is not found.
    // FPassword is the stored form (HashLocalPassword), never empty.
    bool AddLocalUser(TKtLocalUserDB& ALocalUserDB);
    bool EditLocalUser(const TKtLocalUserDB& ALocalUserDB);
    // Deletes the account, then its cloud bindings.
    bool DelLocalUser(const TKtLocalUserDB& ALocalUserDB);
    // The ID of the one account with this name; 0 when none or several.
    int GetLocalUserIDByName(const QString& AName);

    bool CheckCloudUserIsBinding(const QString& ACloudAccount, int ALocalUserID, int ACloudType);
    bool CheckLocalUserIsBinding(int ALocalAccountID);
    // Non-zero ALocalUserID: that account alone; zero: every unbound account.
    bool ListLocalUsersNoBinding(TKtLocalUserList& ALocalUserList, int ALocalUserID);
    bool BindingToLocalUser(const QString& ACloudAccount, int ALocalUserID, const QString& APassword,
                            int ACloudType);
    bool UpdateCloudUserBinding(const QString& AAccount, const QString& APassword);
    // Enters the local account bound to a cloud account (the first one the
    // database returns) and counts the sign-in. No password or lock check.
    bool GetLocalUserInfo(const QString& ACloudAccount, TKtLoginUserInfo& ALoginUserInfo);
    // The bound cloud account when exactly one binding exists, else empty.
    QString GetCloudAccountByLocalUserID(int ALocalAccountID);
    // Both passwords as typed; the new one is stored hashed.
    bool ChangeLocalUserPassword(const QString& AAccount, const QString& AOldPassword,
                                 const QString& ANewPassword, QString& AMsg);
    bool DelBindingToLocalUser(const QString& ACloudAccount, int ALocalUserID);

private:
    // Counts a successful sign-in of the rows named AName.
    void CountLogin(const QString& AName);
    int CountRows(const TSQLStatement& AStatement);

    std::unique_ptr<TSQLiteDatabase> FSQLiteDB;
    QString FLastError;
};

// Copies the fields of an account row into the signed-in user record.
// The account type as shown (English; windows translate it): "Admin" for
// type 0, "User" for 1, empty otherwise.
QString GetUserTypeDisplay(int AType);

void FillLoginUserInfo(const TKtLocalUserDB& AUser, TKtLoginUserInfo& AInfo);
