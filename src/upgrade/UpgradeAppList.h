#pragma once

#include <QString>
#include <QStringList>
#include <vector>

// One application of the published upgrade list.
struct TAppInfo {
    QString fName;
    QString fTitle;
    QString fVersion;
    QString fUpgradeDate;
    qint64 fSize = 0;
    QString fUrl;
    QString fUpgradeDetail;
    QString fDependence;
    QString fSha256; // hexadecimal digest of the package; empty when the list has none
};

inline constexpr const char* kAllAppFilter = "ktAllApp";
inline constexpr const char* kUpgradeAppName = "ktUpgrade";
// Base address of the service when the common settings name none: the
// nimbra-server of a local installation.
inline constexpr const char* kDefaultNimbraHost = "http://127.0.0.1:8642";

// What the command line asks for. Arguments are looked at one by one, letter
// case counts, unknown ones are ignored.
struct TUpgradeOptions {
    QString ApplicationFilter = QString::fromLatin1(kAllAppFilter);
    bool IsSilence = false;
    bool HasLang = false; // "-L:" was given; then Lang holds its code as given
    QString Lang;
};
TUpgradeOptions ParseUpgradeCommandLine(const QStringList& AArguments);

// Address and local file name of the list for a language.
QString UpgradeAppListUrl(const QString& ANimbraHost, const QString& ALang);
QString UpgradeAppListFileName(const QString& ALang); // name only, no folder

// A name that may become a file name of the program folder: letters, digits,
// "_", "-" and ".", no "..", nothing hidden.
bool IsPlainAppName(const QString& AName);

// Every entry with a plain name, in document order. A document that is not a
// well-formed list gives no entries and, when AOk is given, false in it.
std::vector<TAppInfo> ParseUpgradeAppList(const QByteArray& AXml, bool* AOk = nullptr);

// The application filter: everything, the application itself, or what
// names it in its dependence text.
bool MatchesApplicationFilter(const TAppInfo& AApp, const QString& AFilter);

// The installed version of an application of the program folder: the first
// line of its version file when there is one, else the version embedded in
// its program file (empty when it carries none).
QString InstalledAppVersion(const QString& AAppName);

// Whether the listed entry is newer than what is installed. A missing
// program is always offered. An empty installed version compares equal to
// anything, so such an entry is not offered; a version that is not made of
// dotted numbers is never taken as newer.
bool IsNewerThanInstalled(const TAppInfo& AApp);

// Reads the list file and keeps the entries that pass the filter and are
// newer than what is installed, in list order. AOk (when given) tells
// whether the file was read and is a well-formed list.
std::vector<TAppInfo> LoadUpgradeAppList(const QString& AFilename, const QString& AFilter,
                                         bool* AOk = nullptr);
// The same over the list's bytes.
std::vector<TAppInfo> LoadUpgradeAppListData(const QByteArray& AXml, const QString& AFilter,
                                             bool* AOk = nullptr);

// Display helpers of a row: a size in the current language with one
// decimal and the unit that fits ("1.0 KB" for 1000 bytes, "1.5 MB" for
// 1572864), empty for an unknown (0) size; "||" as line breaks.
QString FormatPackageSize(qint64 ABytes);
QString UpgradeDetailText(const QString& ADetail);

// Fills a translated text's "%s" places in turn with the arguments.
QString FillPercentS(const QString& APattern, const QStringList& AArgs);
