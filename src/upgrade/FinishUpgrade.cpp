/*
 * Carries out two independent steps in one folder: the new upgrade program takes the place of the
 * old one, then a waiting archive is unpacked. The result reports each step separately, and a
 * failed rename does not hold back the archive.
 */
#include "FinishUpgrade.h"

#include "AppFolders.h"
#include "UpgradeAppList.h"
#include "UpgradePackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

TFinishUpgradeResult FinishUpgrade(const QString& AFolder) {
    TFinishUpgradeResult result;
    QString folder = AFolder.isEmpty() ? AppPath() : AFolder;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');

    const QString exe = folder + QLatin1String(kUpgradeAppName) + QLatin1String(kExeSuffix);
    const QString newExe =
        folder + QLatin1String(kUpgradeAppName) + QStringLiteral("_New") + QLatin1String(kExeSuffix);
    const QFileInfo newInfo(newExe);
    const QFileInfo exeInfo(exe);
    // Both must be plain files; a link on either side leaves them untouched.
    if (newInfo.isFile() && !newInfo.isSymLink() && exeInfo.isFile() && !exeInfo.isSymLink()) {
        // Keep the program's mode: the copy in the package may have lost it.
        QFile::setPermissions(newExe, QFile::permissions(newExe) | QFile::permissions(exe));
        // QFile::rename refuses an existing target, whereas std::rename can replace one where the
        // platform allows it.
        result.Replaced =
            std::rename(QFile::encodeName(newExe).constData(), QFile::encodeName(exe).constData()) == 0;
    }

    const QString archive =
        folder + QStringLiteral("apptemp/") + QLatin1String(kUpgradeAppName) + QStringLiteral(".zip");
    if (QFileInfo(archive).isFile()) {
        if (!PackageHasProof(archive)) {
            // Never checked, or changed since: it is not unpacked, ever.
            result.UnpackError = QStringLiteral("%1 carries no proof of its check").arg(archive);
            QFile::remove(archive);
            QFile::remove(PackageProofFile(archive));
        } else if (UnpackUpgradePackage(archive, folder, &result.UnpackError)) {
            // Unpacked stays false when the archive was unpacked but could not be deleted.
            result.Unpacked = QFile::remove(archive);
            QFile::remove(PackageProofFile(archive));
        }
    }
    return result;
}
