#include "DialogFolders.h"

#include "Settings.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kSection = QString::fromLatin1(kGeneralSections);

bool IsFolder(const QString& APath) {
    return !APath.isEmpty() && QFileInfo(APath).isDir();
}

} // namespace

QString DialogStartFolder(const TDialogFolderKind& AKind) {
    QString remembered;
    try {
        remembered = ReadGeneralOption(kSection, QString::fromLatin1(AKind.Key), QString());
    } catch (const ESettingsError&) {
        // An unreadable settings file only costs the remembered folder.
    }
    if (IsFolder(remembered))
        return QDir::cleanPath(remembered);
    const QString standard = QStandardPaths::writableLocation(AKind.Location);
    if (IsFolder(standard))
        return QDir::cleanPath(standard);
    return QDir::homePath();
}

void RememberDialogFolder(const TDialogFolderKind& AKind, const QString& AChosenFile) {
    if (AChosenFile.isEmpty())
        return;
    const QString folder = QFileInfo(AChosenFile).absolutePath();
    try {
        WriteGeneralOption(kSection, QString::fromLatin1(AKind.Key), folder);
    } catch (const ESettingsError&) {
        // Not worth a message: the next dialog starts in the usual folder.
    }
}
