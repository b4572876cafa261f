/*
 * Makes the decisions behind a local user form: whether the input may be saved, which record
 * results, and whether a deleted account's folder is removed. BuildLocalUserForSave does no checks
 * of its own, so CheckLocalUserInput has to run before it. The built record is handed back to the
 * caller, not stored here.
 */
#include "LocalUserRules.h"

#include "AppFolders.h"
#include "KorvantaCommon.h"
#include "LocalPassword.h"

#include <QFileInfo>

QString GetIsLockDisplay(int AIsLocked) {
    switch (AIsLocked) {
    case 0:
        return QStringLiteral("No");
    case 1:
        return QStringLiteral("Yes");
    default:
        return {};
    }
}

bool IsAdminAccount(const QString& AName) {
    return AName.toLower() == QLatin1String("admin");
}

TLocalUserInputError CheckLocalUserInput(const QString& AAccount, const QString& APassword,
                                         const QString& APasswordConfirm) {
    if (AAccount.trimmed().isEmpty())
        return TLocalUserInputError::lieAccountEmpty;
    if (!(APassword.isEmpty() && APasswordConfirm.isEmpty()) && APassword != APasswordConfirm)
        return TLocalUserInputError::liePasswordMismatch;
    return TLocalUserInputError::lieNone;
}

TKtLocalUserDB BuildLocalUserForSave(TLocalUserStatus AStatus, const TKtLocalUserDB& AOriginal,
                                     const QString& AAccount, const QString& APassword, bool APasswordEdited,
                                     int AUserType, bool AIsLocked) {
    TKtLocalUserDB user;
    if (AStatus == TLocalUserStatus::luAdd) {
        user.FID = 0;
        user.FName = AAccount;
        user.FPassword = HashLocalPassword(APassword);
        user.FType = AUserType;
        user.FIsLocked = AIsLocked ? 1 : 0;
        user.FCreateTime = TDateTime::Now();
        user.FLoginCount = 0;
        return user;
    }
    // Starting from a copy carries over the ID, creation time and login count, which the form does
    // not supply.
    user = AOriginal;
    if (APasswordEdited)
        user.FPassword = HashLocalPassword(APassword);
    // The stored name is tested, not the typed one, so typing another name cannot lift the
    // protection.
    if (IsAdminAccount(AOriginal.FName))
        return user; // only the password of "admin" can change
    user.FName = AAccount;
    user.FType = AUserType;
    user.FIsLocked = AIsLocked ? 1 : 0;
    return user;
}

void DeleteLocalUserDataFolder(int AUserID) {
    if (AUserID < 1)
        return;
    QString folder = GetUserDataPath(AUserID);
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    const QFileInfo info(folder);
    // exists() follows a link and is false when its target is gone, so isSymLink() is asked too;
    // otherwise a dangling link would stay behind.
    if (info.isSymLink() || info.exists())
        DeleteFolderTree(folder);
}
