#pragma once

#include "DateTime.h"
#include "RecordProperties.h"

#include <QString>
#include <memory>
#include <vector>

// One row of Sys_LocalUsers; FType is reached as "UserType".
struct TKtLocalUserDB {
    int FID = 0;
    QString FName;
    QString FPassword; // the stored form: an argon2id hash (older databases: an MD5Hex digest)
    int FType = 0;     // 0 administrator, 1 ordinary user
    int FIsLocked = 0;
    TDateTime FCreateTime;
    TDateTime FLastLoginTime;
    int FLoginCount = 0;
};

using TKtLocalUserList = std::vector<std::unique_ptr<TKtLocalUserDB>>;

// The signed-in local user.
struct TKtLoginUserInfo {
    int FID = 0;
    QString FName;
    int FType = 0;
    bool FIsLocked = false;
    TDateTime FCreateTime;
    TDateTime FLastLoginTime;
    int FLoginCount = 0;
};

template <> std::span<const TProperty<TKtLocalUserDB>> RecordProperties<TKtLocalUserDB>();
template <> std::span<const TProperty<TKtLoginUserInfo>> RecordProperties<TKtLoginUserInfo>();
