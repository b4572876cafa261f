/*
 * Small helpers for name=value text, joining lists, deleting folder trees and building file paths
 * beside the program.
 */
#include "KorvantaCommon.h"

#include "AppFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

// The name isn't trimmed, so "Lang =en" doesn't match "Lang"; "a=b=c" gives "b=c" for "a".
QString GetValueFromText(const QString& AText, const QString& AName) {
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\n|\r"));
    const QStringList lines = AText.split(lineEnd);
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        if (line.left(eq).compare(AName, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return QString();
}

QString JoinStrings(const QStringList& AList, const QString& ASeparator) {
    return AList.join(ASeparator);
}

QString JoinIntegers(const std::vector<int>& AList, const QString& ASeparator) {
    QString result;
    for (size_t i = 0; i < AList.size(); ++i) {
        if (i > 0)
            result += ASeparator;
        result += QString::number(AList[i]);
    }
    return result;
}

void DeleteFolderTree(const QString& AFolder) {
    // The link test must come before isDir, which follows links and would let the target's
    // contents be deleted.
    const QFileInfo top(AFolder);
    if (top.isSymLink()) { // a link given as the folder: remove the link only
        QFile::remove(top.absoluteFilePath());
        return;
    }
    if (!top.isDir())
        return;
    // Hidden and System entries, broken links among them, must be listed too, because rmdir
    // removes only an empty folder. Without NoDotAndDotDot the recursion would climb into the
    // parent.
    QDir dir(top.absoluteFilePath());
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink())
            QFile::remove(entry.absoluteFilePath()); // the link, never its target
        else if (entry.isDir())
            DeleteFolderTree(entry.absoluteFilePath());
        else
            QFile::remove(entry.absoluteFilePath());
    }
    // If an entry couldn't be removed, this fails as well, and the folders above it stay.
    dir.rmdir(dir.absolutePath());
}

QString GetAppTempPath() {
    return AppPath() + QStringLiteral("apptemp/");
}

QString GetAppExeFile(const QString& AAppName) {
    return AppPath() + AAppName + QString::fromLatin1(kExeSuffix);
}

// An empty result tells the caller that the file doesn't exist.
QString GetAppVerFile(const QString& AAppName) {
    const QString file = AppPath() + AAppName + QStringLiteral(".ver");
    return QFileInfo::exists(file) ? file : QString();
}
