#pragma once

#include "LocalUserDBModel.h"
#include "SysUserData.h"

#include <QString>

// Rules of the local user manager's windows, free of widgets.

enum class TLocalUserStatus { luAdd, luEdit };

// Grid texts (English; the window translates them): the account type of
// GetUserTypeDisplay; "No" for 0, "Yes" for 1, empty otherwise.
QString GetIsLockDisplay(int AIsLocked);

// The account "admin" in any letter case is protected.
bool IsAdminAccount(const QString& AName);

// The checks of "Save", in order; the first failing one is reported.
enum class TLocalUserInputError { lieNone, lieAccountEmpty, liePasswordMismatch };
TLocalUserInputError CheckLocalUserInput(const QString& AAccount, const QString& APassword,
                                         const QString& APasswordConfirm);

// The record "Save" stores. AOriginal is the record being edited (ignored
// for luAdd). For luEdit the stored password stays unless the password
// fields were edited (APasswordEdited); then the hash of the text is stored
// (HashLocalPassword), so fields emptied by hand store the hash of the empty
// text. A hash that cannot be computed leaves FPassword empty: the store
// refuses such a new account, and an edited one cannot sign in until its
// password is set again. The name, type
// and lock of the account "admin" never change.
TKtLocalUserDB BuildLocalUserForSave(TLocalUserStatus AStatus, const TKtLocalUserDB& AOriginal,
                                     const QString& AAccount, const QString& APassword, bool APasswordEdited,
                                     int AUserType, bool AIsLocked);

// Removes the data folder userdata/<id>/ of a deleted account below the
// program folder, with all its content. A link there is removed as a link;
// nothing outside the folder is touched. IDs below 1 do nothing.
void DeleteLocalUserDataFolder(int AUserID);
