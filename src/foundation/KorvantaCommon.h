#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <stdexcept>
#include <vector>

// Raised when a text does not convert to the number a caller needs (a
// version component, a stored option). The message names the text.
class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const QString& AMessage);
    QString Message() const { return QString::fromUtf8(what()); }
};

// MD5 digest of a text, 32 lower-case hex digits. Each UTF-16 unit becomes
// one byte: units below 128 as themselves, every other unit as "?".
QString MD5Hex(const QString& AText);

// Compares dotted decimal versions component by component over the shorter
// component count: -1, 0 or 1. An empty version has no components, so it
// compares equal to any version, as first or as second argument (the upgrade
// program relies on this: an installed program without version information
// hides its entry). A component that is not a decimal integer raises
// EConvertError.
int CompareVersion(const QString& A, const QString& B);

// Asks the desktop to open a file, folder, web address or mailto: address.
// The result is ignored.
void OpenWithShell(const QString& ATarget);

// Starts a process from a whole command line (program and arguments, quoted
// as a shell would split them) without a shell, detached. Returns whether
// the start succeeded; callers of the fire-and-forget kind ignore it.
bool RunCommandLine(const QString& ACommandLine);

// Value after the first "=" of the first line whose name (text before the
// "=") equals AName without regard to case; empty when none.
QString GetValueFromText(const QString& AText, const QString& AName);

QString JoinStrings(const QStringList& AList, const QString& ASeparator);
QString JoinIntegers(const std::vector<int>& AList, const QString& ASeparator);

// Version information embedded in our programs (".ktversion" section).
struct TFileVersionInfo {
    QString fCompanyName, fFileDescription, fFileVersion, fInternalName, fLegalCopyRight,
        fLegalTradeMark, fOriginalFileName, fProductName, fProductVersion, fComments;
    uint16_t fMajor = 0, fMinor = 0, fRelease = 0, fBuild = 0;
};

// Fills AInfo from AFileName; an empty name means the running program. A
// file without version information leaves everything empty and 0.
void GetFileVersionInfo(const QString& AFileName, TFileVersionInfo& AInfo);

// "ktContacts/V (compatible; ktContacts V; Linux X.Y; SV1)".
QString GetUserAgent();

// Removes a folder with its contents. Symbolic links are removed as links,
// never followed. Failures are ignored.
void DeleteFolderTree(const QString& AFolder);

// Helpers of the upgrade program.
QString GetAppTempPath();
QString GetAppExeFile(const QString& AAppName);
QString GetAppVerFile(const QString& AAppName);
// First line of a text file; empty when it has none or cannot be read.
QString ReadFirstLineOfTextFile(const QString& AFileName);
// Replaces a text file's content, keeping the encoding found (UTF-8 with or
// without byte-order mark, UTF-16 with mark, else the local code page).
// False when any step fails; the file then keeps its old content.
bool RewriteTextFile(const QString& AFileName, const QString& AText);

// Text-file decoding used by every reader of outside text files: a
// byte-order mark decides; without one, UTF-8 when the bytes are valid
// UTF-8, else GBK.
QString DecodeTextFileBytes(const QByteArray& ABytes);
bool IsValidUtf8(const QByteArray& ABytes);
QString DecodeGbk(const QByteArray& ABytes);
