/*
 * Turns the XML of a published list into the entries worth offering on this machine, and reads the
 * command line that chooses them. LoadUpgradeAppList reads a file and hands its bytes to
 * LoadUpgradeAppListData, which parses, then filters by text, and only then compares with the
 * installed program on disk. AOk is filled by the parser, so a good list with nothing newer gives
 * an empty result and true. No function keeps results between calls.
 */
#include "UpgradeAppList.h"

#include "AppFolders.h"
#include "KorvantaCommon.h"
#include "LangTable.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>

TUpgradeOptions ParseUpgradeCommandLine(const QStringList& AArguments) {
    TUpgradeOptions options;
    // A repeated option overrides the earlier one. "-L:" without a code still sets HasLang and
    // leaves Lang empty, so the two must be read together.
    for (const QString& arg : AArguments) {
        if (arg.startsWith(QLatin1String("-L:"))) {
            options.HasLang = true;
            options.Lang = arg.mid(3);
        } else if (arg.startsWith(QLatin1String("-App:"))) {
            options.ApplicationFilter = arg.mid(5);
        } else if (arg == QLatin1String("-Silence")) {
            options.IsSilence = true;
        }
    }
    return options;
}

QString UpgradeAppListFileName(const QString& ALang) {
    // English has the name without a suffix; "de" gives ktUpgradeAppList_de.xml.
    if (ALang == QLatin1String("en"))
        return QStringLiteral("ktUpgradeAppList.xml");
    return QStringLiteral("ktUpgradeAppList_") + ALang + QStringLiteral(".xml");
}

QString UpgradeAppListUrl(const QString& ANimbraHost, const QString& ALang) {
    return ANimbraHost + QStringLiteral("/korvanta/Update/Win32/") + UpgradeAppListFileName(ALang);
}

bool IsPlainAppName(const QString& AName) {
    // The first character may be neither "." nor "-". The pattern alone would still accept "a..b",
    // hence the separate test for "..".
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]{0,127}$"));
    return re.match(AName).hasMatch() && !AName.contains(QLatin1String(".."));
}

namespace {
TAppInfo ReadEntry(const QXmlStreamAttributes& AAttrs) {
    TAppInfo app;
    app.fName = AAttrs.value(QLatin1String("name")).toString();
    app.fTitle = AAttrs.value(QLatin1String("title")).toString();
    app.fVersion = AAttrs.value(QLatin1String("version")).toString();
    app.fUpgradeDate = AAttrs.value(QLatin1String("upgradedate")).toString();
    bool ok = false;
    // A missing, negative or non-numeric size ("12 KB") becomes 0, the value for unknown.
    const qint64 size = AAttrs.value(QLatin1String("size")).trimmed().toLongLong(&ok);
    app.fSize = ok && size > 0 ? size : 0;
    app.fUrl = AAttrs.value(QLatin1String("url")).toString();
    app.fUpgradeDetail = AAttrs.value(QLatin1String("upgradedetail")).toString();
    app.fDependence = AAttrs.value(QLatin1String("dependence")).toString();
    app.fSha256 = AAttrs.value(QLatin1String("sha256")).trimmed().toString().toLower();
    return app;
}
} // namespace

std::vector<TAppInfo> ParseUpgradeAppList(const QByteArray& AXml, bool* AOk) {
    if (AOk)
        *AOk = false;
    std::vector<TAppInfo> result;
    QXmlStreamReader xml(AXml);
    // readNextStartElement gives false at the end of the enclosing element as well as on an error,
    // so the loops below just stop and hasError tells the two apart afterwards.
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("ktUpgradeAppList"))
        return {};
    bool listSeen = false;
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("ktAppList") || listSeen) {
            xml.skipCurrentElement();
            continue;
        }
        listSeen = true; // only the first list counts
        while (xml.readNextStartElement()) {
            const QXmlStreamAttributes attrs = xml.attributes();
            // The name becomes file names in the program folder: only plain
            // names are taken up.
            if (attrs.hasAttribute(QLatin1String("name")) &&
                IsPlainAppName(attrs.value(QLatin1String("name")).toString()))
                result.push_back(ReadEntry(attrs));
            // Moves to the end of this entry. Without it the next read would meet the entry's own
            // end tag, and the loop would stop after the first entry.
            xml.skipCurrentElement();
        }
    }
    // Entries read before the error are dropped too, so a list cut off halfway does not pass for a
    // short one.
    if (xml.hasError())
        return {};
    if (AOk)
        *AOk = true;
    return result;
}

bool MatchesApplicationFilter(const TAppInfo& AApp, const QString& AFilter) {
    return AFilter == QLatin1String(kAllAppFilter) || AFilter == AApp.fName ||
           AApp.fDependence.contains(AFilter);
}

QString InstalledAppVersion(const QString& AAppName) {
    const QString verFile = GetAppVerFile(AAppName);
    // The path alone decides the source: once there is a version file, the embedded version is not
    // consulted, even if the first line is empty.
    if (!verFile.isEmpty())
        return ReadFirstLineOfTextFile(verFile);
    TFileVersionInfo info;
    GetFileVersionInfo(GetAppExeFile(AAppName), info);
    return info.fFileVersion;
}

bool IsNewerThanInstalled(const TAppInfo& AApp) {
    // Has to come before the comparison: a missing program has no version to read, and an empty
    // one would count as equal and hide the entry.
    if (!QFileInfo::exists(GetAppExeFile(AApp.fName)))
        return true;
    // An unknown (empty) installed version equals every version: nothing to offer.
    try {
        return CompareVersion(AApp.fVersion, InstalledAppVersion(AApp.fName)) > 0;
    } catch (const EConvertError&) {
        return false;
    }
}

std::vector<TAppInfo> LoadUpgradeAppList(const QString& AFilename, const QString& AFilter, bool* AOk) {
    if (AOk)
        *AOk = false;
    QFile file(AFilename);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return LoadUpgradeAppListData(file.readAll(), AFilter, AOk);
}

std::vector<TAppInfo> LoadUpgradeAppListData(const QByteArray& AXml, const QString& AFilter, bool* AOk) {
    std::vector<TAppInfo> result;
    // The loop keeps the returned vector alive until it ends, and the non-const reference lets
    // accepted entries be moved out of it.
    for (TAppInfo& app : ParseUpgradeAppList(AXml, AOk)) {
        if (MatchesApplicationFilter(app, AFilter) && IsNewerThanInstalled(app))
            result.push_back(std::move(app));
    }
    return result;
}

QString FormatPackageSize(qint64 ABytes) {
    if (ABytes <= 0)
        return {};
    constexpr double kKB = 1024.0;
    constexpr double kMB = kKB * 1024.0;
    constexpr double kGB = kMB * 1024.0;
    // The limits below sit half a decimal step under the next unit. 1048524 bytes are 1023.949 KB
    // and show as "1023.9 KB"; 1048525 bytes would round to "1024.0 KB" and show as "1.0 MB"
    // instead.
    const double bytes = double(ABytes);
    // One decimal; a value that would round up to 1024 of a unit takes the next one.
    if (bytes < kMB - kKB * 0.05)
        return FillPercentS(LangTranslate(QStringLiteral("%s KB")), {QString::number(bytes / kKB, 'f', 1)});
    if (bytes < kGB - kMB * 0.05)
        return FillPercentS(LangTranslate(QStringLiteral("%s MB")), {QString::number(bytes / kMB, 'f', 1)});
    return FillPercentS(LangTranslate(QStringLiteral("%s GB")), {QString::number(bytes / kGB, 'f', 1)});
}

QString UpgradeDetailText(const QString& ADetail) {
    QString text = ADetail;
    return text.replace(QLatin1String("||"), QLatin1String("\n"));
}

// Works in one pass and does not scan inserted text again, so an argument containing "%s" stays as
// it is: "%s of %s" with "%s" and "2" gives "%s of 2". Places without an argument remain as "%s",
// surplus arguments are ignored.
QString FillPercentS(const QString& APattern, const QStringList& AArgs) {
    QString result;
    qsizetype argIndex = 0;
    for (qsizetype i = 0; i < APattern.size(); ++i) {
        if (APattern[i] == QLatin1Char('%') && i + 1 < APattern.size() &&
            APattern[i + 1] == QLatin1Char('s') && argIndex < AArgs.size()) {
            result += AArgs[argIndex++];
            ++i;
        } else {
            result += APattern[i];
        }
    }
    return result;
}
