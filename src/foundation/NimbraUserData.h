#pragma once

#include "DateTime.h"

#include <QString>

// The user signed in to the Nimbra service.
struct TKtNimbraUserInfo {
    int FID = 0;
    QString FName;
    QString FNickName;
    QString FEmail;
    TDateTime FServerDateTime;
    QString FSysConstantKeyValue; // "name=value" lines; read with GetValueFromText
};
