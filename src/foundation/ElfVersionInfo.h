#pragma once

#include <QString>
#include <cstdint>

// Version information embedded in our programs (".ktversion" section).
struct TFileVersionInfo {
    QString fCompanyName, fFileDescription, fFileVersion, fInternalName, fLegalCopyRight, fLegalTradeMark,
        fOriginalFileName, fProductName, fProductVersion, fComments;
    uint16_t fMajor = 0, fMinor = 0, fRelease = 0, fBuild = 0;
};

// Fills AInfo from AFileName; an empty name means the running program. A
// file without version information leaves everything empty and 0.
void GetFileVersionInfo(const QString& AFileName, TFileVersionInfo& AInfo);

// "ktContacts/V (compatible; ktContacts V; Linux X.Y; SV1)".
QString GetUserAgent();
