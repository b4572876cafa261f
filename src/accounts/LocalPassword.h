#pragma once

#include <QString>

// Local account passwords as the Password column of Sys_LocalUsers keeps
// them: an argon2id hash string ("$argon2id$...", salted, from the UTF-8
// bytes of the password). Databases written by earlier versions hold the
// 32-hex MD5Hex digest instead (every character outside ASCII digested as
// "?"); such a value still verifies, and the store replaces it with a hash
// at the first sign-in that proves the password.

enum class TLocalPasswordMatch {
    lpmWrong,       // the password does not fit (or the stored value is unusable)
    lpmRight,       // fits a current hash
    lpmRightRehash, // fits, but the stored value is an old digest or weaker hash: store a new hash
};

// The argon2id hash string of APassword; empty when it cannot be computed
// (out of memory), which callers treat as a failed write.
QString HashLocalPassword(const QString& APassword);

// True for a value HashLocalPassword wrote.
bool IsLocalPasswordHash(const QString& AStored);

// The one check of a typed password against a stored Password column.
// The old digest is compared in constant time.
TLocalPasswordMatch CheckLocalPassword(const QString& AStored, const QString& APassword);
