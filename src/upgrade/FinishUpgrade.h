#pragma once

#include <QString>

// What the contact manager's start-up found of a pending upgrade hand-over.
struct TFinishUpgradeResult {
    bool Replaced = false; // "ktUpgrade_New" became "ktUpgrade"
    bool Unpacked = false; // "apptemp/ktUpgrade.zip" was unpacked and deleted
    QString UnpackError;   // why the archive stayed, when it did
};

// Completes what the upgrade program left behind when it upgraded itself,
// in the program folder (AppPath when AFolder is empty):
// 1. when "ktUpgrade_New" exists next to an existing "ktUpgrade", it takes
//    that name (an atomic rename, so there is never a moment without
//    either); otherwise the new file stays where it is;
// 2. when "apptemp/ktUpgrade.zip" exists with the proof of its digest check
//    (PackageHasProof), it is unpacked into the folder with the checks of
//    UnpackUpgradePackage and then deleted; a damaged or refused archive
//    stays for the next start. One without a matching proof is deleted
//    unread.
// Failures are not reported to the user.
TFinishUpgradeResult FinishUpgrade(const QString& AFolder = QString());
