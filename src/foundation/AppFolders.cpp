/*
 * Builds the paths of data, settings and image files from one program folder kept in a global
 * string. Every path function goes through AppPath(), so a SetAppPath() call moves all paths asked
 * for afterwards, while strings already handed out stay as they were. The paths are only put
 * together as text; no folder or file is created or checked here.
 */
#include "AppFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>

namespace {
QMutex gAppPathMutex;
QString gAppPath;

// Turns "C:\app" into "C:/app/". Empty input would become "/", the root, so SetAppPath() handles
// that case itself.
QString WithSlash(QString APath) {
    APath.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!APath.endsWith(QLatin1Char('/')))
        APath += QLatin1Char('/');
    return APath;
}
} // namespace

QString AppPath() {
    QMutexLocker lock(&gAppPathMutex);
    // The folder is worked out once and then kept, so a later change of the current directory has
    // no effect.
    if (gAppPath.isEmpty()) {
        const QString dir =
            QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
        gAppPath = WithSlash(dir);
    }
    return gAppPath;
}

void SetAppPath(const QString& APath) {
    QMutexLocker lock(&gAppPathMutex);
    // An empty path clears the stored folder, and the next AppPath() call works out the default
    // again.
    gAppPath = APath.isEmpty() ? QString() : WithSlash(APath);
}

QString GetAppDataPath() {
    return AppPath() + QStringLiteral("appdata/");
}

QString GetUserDataPath(int AUserID) {
    return AppPath() + QStringLiteral("userdata/") + QString::number(AUserID) + QLatin1Char('/');
}

QString GetUserContactDBFile(int AUserID) {
    return GetUserDataPath(AUserID) + QStringLiteral("ktContacts.db");
}

QString GetImageFile(const QString& AName) {
    return AppPath() + QStringLiteral("images/") + AName + QStringLiteral(".png");
}

QString GetCommonSettingsFile() {
    return GetAppDataPath() + QStringLiteral("ktCommonSettings.xml");
}
QString GetSysDBFile() {
    return GetAppDataPath() + QStringLiteral("ktSys.db");
}
QString GetContactDBTemplateFile() {
    return GetAppDataPath() + QStringLiteral("ktContacts.db");
}
QString GetContactFieldsScriptFile() {
    return GetAppDataPath() + QStringLiteral("ktContactFields.script");
}

QString GetUserSettingsFile(int AUserID) {
    return GetUserDataPath(AUserID) + QStringLiteral("ktContactsSettings.xml");
}

QString GetPhoneNumberDBFile() {
    return AppPath() + QStringLiteral("plugin/ktMobile_zh_CN.db");
}
