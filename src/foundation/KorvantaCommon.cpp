#include "KorvantaCommon.h"

#include "AppFolders.h"
#include "AtomicFile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <sys/utsname.h>

EConvertError::EConvertError(const QString& AMessage) : std::runtime_error(AMessage.toStdString()) {}

QString MD5Hex(const QString& AText) {
    QByteArray bytes;
    bytes.reserve(AText.size());
    for (const QChar c : AText)
        bytes.append(c.unicode() < 128 ? char(c.unicode()) : '?');
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

namespace {
int VersionComponent(const QString& AText, const QString& AVersion) {
    static const QRegularExpression re(QStringLiteral("^\\s*[+-]?\\d+\\s*$"));
    bool ok = false;
    const int value = AText.trimmed().toInt(&ok);
    if (!re.match(AText).hasMatch() || !ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value (version \"%2\")")
                                .arg(AText, AVersion));
    return value;
}
} // namespace

int CompareVersion(const QString& A, const QString& B) {
    if (A.isEmpty() || B.isEmpty())
        return 0; // no components to compare
    const QStringList a = A.split(QLatin1Char('.'));
    const QStringList b = B.split(QLatin1Char('.'));
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const int x = VersionComponent(a[i], A);
        const int y = VersionComponent(b[i], B);
        if (x > y)
            return 1;
        if (x < y)
            return -1;
    }
    return 0;
}

void OpenWithShell(const QString& ATarget) {
    // The desktop's opener, started directly with the target as its only
    // argument: no shell sees the text.
    QProcess::startDetached(QStringLiteral("xdg-open"), {ATarget});
}

bool RunCommandLine(const QString& ACommandLine) {
    QStringList args = QProcess::splitCommand(ACommandLine);
    if (args.isEmpty())
        return false;
    const QString program = args.takeFirst();
    return QProcess::startDetached(program, args);
}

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

QString JoinStrings(const QStringList& AList, const QString& ASeparator) { return AList.join(ASeparator); }

QString JoinIntegers(const std::vector<int>& AList, const QString& ASeparator) {
    QString result;
    for (size_t i = 0; i < AList.size(); ++i) {
        if (i > 0)
            result += ASeparator;
        result += QString::number(AList[i]);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Version information: the ".ktversion" ELF section written at build time.

namespace {
template <class T>
bool ReadAt(const QByteArray& AData, quint64 AOffset, T& AOut) {
    if (AOffset > quint64(AData.size()) || quint64(AData.size()) - AOffset < sizeof(T))
        return false;
    std::memcpy(&AOut, AData.constData() + AOffset, sizeof(T));
    return true;
}

// Returns the bytes of the named section, or empty when there is none.
QByteArray ReadElfSection(const QByteArray& AData, const QByteArray& AName) {
    if (AData.size() < 64 || !AData.startsWith("\x7f" "ELF"))
        return {};
    const bool is64 = AData[4] == 2;
    if (AData[5] != 1) // little-endian only, as on every machine we build for
        return {};
    quint64 shoff = 0;
    quint16 shentsize = 0, shnum = 0, shstrndx = 0;
    if (is64) {
        quint64 v64 = 0;
        if (!ReadAt(AData, 0x28, v64))
            return {};
        shoff = v64;
        ReadAt(AData, 0x3A, shentsize);
        ReadAt(AData, 0x3C, shnum);
        ReadAt(AData, 0x3E, shstrndx);
    } else {
        quint32 v32 = 0;
        if (!ReadAt(AData, 0x20, v32))
            return {};
        shoff = v32;
        ReadAt(AData, 0x2E, shentsize);
        ReadAt(AData, 0x30, shnum);
        ReadAt(AData, 0x32, shstrndx);
    }
    if (shoff == 0 || shnum == 0 || shstrndx >= shnum || shentsize < (is64 ? 64 : 40))
        return {};
    auto sectionRange = [&](quint16 AIndex, quint32& ANameOff, quint64& AOff, quint64& ASize) -> bool {
        const quint64 base = shoff + quint64(AIndex) * shentsize;
        if (!ReadAt(AData, base, ANameOff))
            return false;
        quint32 type = 0;
        ReadAt(AData, base + 4, type);
        if (is64) {
            if (!ReadAt(AData, base + 0x18, AOff) || !ReadAt(AData, base + 0x20, ASize))
                return false;
        } else {
            quint32 o = 0, s = 0;
            if (!ReadAt(AData, base + 0x10, o) || !ReadAt(AData, base + 0x14, s))
                return false;
            AOff = o;
            ASize = s;
        }
        if (type == 8 /* SHT_NOBITS */)
            ASize = 0;
        return AOff <= quint64(AData.size()) && ASize <= quint64(AData.size()) - AOff;
    };
    quint32 strName = 0;
    quint64 strOff = 0, strSize = 0;
    if (!sectionRange(shstrndx, strName, strOff, strSize))
        return {};
    for (quint16 i = 0; i < shnum; ++i) {
        quint32 nameOff = 0;
        quint64 off = 0, size = 0;
        if (!sectionRange(i, nameOff, off, size) || nameOff >= strSize)
            continue;
        const char* name = AData.constData() + strOff + nameOff;
        const qsizetype maxLen = qsizetype(strSize - nameOff);
        if (QByteArray(name, qstrnlen(name, maxLen)) == AName)
            return AData.mid(qsizetype(off), qsizetype(size));
    }
    return {};
}
} // namespace

void GetFileVersionInfo(const QString& AFileName, TFileVersionInfo& AInfo) {
    AInfo = TFileVersionInfo();
    QString path = AFileName;
    if (path.isEmpty())
        path = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                             : QStringLiteral("/proc/self/exe");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray section = ReadElfSection(file.readAll(), QByteArrayLiteral(".ktversion"));
    if (!section.startsWith("KTVERSION1\n"))
        return;
    const QString text = QString::fromUtf8(section.left(section.indexOf('\0') >= 0 ? section.indexOf('\0')
                                                                                   : section.size()));
    const QStringList lines = text.split(QLatin1Char('\n'));
    auto number = [](const QString& AValue) -> uint16_t {
        bool ok = false;
        const uint v = AValue.toUInt(&ok);
        return ok && v <= 0xFFFF ? uint16_t(v) : 0;
    };
    for (const QString& line : lines.mid(1)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = line.left(eq), value = line.mid(eq + 1);
        if (key == QLatin1String("CompanyName")) AInfo.fCompanyName = value;
        else if (key == QLatin1String("FileDescription")) AInfo.fFileDescription = value;
        else if (key == QLatin1String("FileVersion")) AInfo.fFileVersion = value;
        else if (key == QLatin1String("InternalName")) AInfo.fInternalName = value;
        else if (key == QLatin1String("LegalCopyRight")) AInfo.fLegalCopyRight = value;
        else if (key == QLatin1String("LegalTradeMark")) AInfo.fLegalTradeMark = value;
        else if (key == QLatin1String("OriginalFileName")) AInfo.fOriginalFileName = value;
        else if (key == QLatin1String("ProductName")) AInfo.fProductName = value;
        else if (key == QLatin1String("ProductVersion")) AInfo.fProductVersion = value;
        else if (key == QLatin1String("Comments")) AInfo.fComments = value;
        else if (key == QLatin1String("Major")) AInfo.fMajor = number(value);
        else if (key == QLatin1String("Minor")) AInfo.fMinor = number(value);
        else if (key == QLatin1String("Release")) AInfo.fRelease = number(value);
        else if (key == QLatin1String("Build")) AInfo.fBuild = number(value);
    }
}

QString GetUserAgent() {
    TFileVersionInfo info;
    GetFileVersionInfo(QString(), info);
    QString system = QStringLiteral("Linux");
    struct utsname u {};
    if (uname(&u) == 0) {
        static const QRegularExpression re(QStringLiteral("^(\\d+)\\.(\\d+)"));
        const auto m = re.match(QString::fromLatin1(u.release));
        if (m.hasMatch())
            system += QStringLiteral(" %1.%2").arg(m.captured(1).toInt()).arg(m.captured(2).toInt());
    }
    const QString v = info.fFileVersion;
    return QStringLiteral("ktContacts/%1 (compatible; ktContacts %2; %3; SV1)").arg(v, v, system);
}

// ---------------------------------------------------------------------------

void DeleteFolderTree(const QString& AFolder) {
    const QFileInfo top(AFolder);
    if (top.isSymLink()) { // a link given as the folder: remove the link only
        QFile::remove(top.absoluteFilePath());
        return;
    }
    if (!top.isDir())
        return;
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
    dir.rmdir(dir.absolutePath());
}

QString GetAppTempPath() { return AppPath() + QStringLiteral("apptemp/"); }

QString GetAppExeFile(const QString& AAppName) {
    return AppPath() + AAppName + QString::fromLatin1(kExeSuffix);
}

QString GetAppVerFile(const QString& AAppName) {
    const QString file = AppPath() + AAppName + QStringLiteral(".ver");
    return QFileInfo::exists(file) ? file : QString();
}

// ---------------------------------------------------------------------------
// Text files

bool IsValidUtf8(const QByteArray& ABytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(ABytes.constData());
    const qsizetype n = ABytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = p[i];
        int extra = 0;
        char32_t cp = 0, min = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (i + extra >= n)
            return false;
        for (int k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false; // overlong forms, surrogates, beyond Unicode
        i += extra + 1;
    }
    return true;
}

QString DecodeGbk(const QByteArray& ABytes) {
    iconv_t cd = iconv_open("UTF-16LE", "GBK");
    if (cd == iconv_t(-1))
        return QString::fromLatin1(ABytes);
    QByteArray out;
    out.resize(ABytes.size() * 2 + 4);
    char* in = const_cast<char*>(ABytes.constData());
    size_t inLeft = size_t(ABytes.size());
    char* o = out.data();
    size_t outLeft = size_t(out.size());
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &o, &outLeft) == size_t(-1)) {
            if (errno == E2BIG)
                break; // cannot happen: two bytes out per byte in is enough
            // An invalid or truncated sequence: emit U+FFFD and skip a byte.
            if (outLeft < 2)
                break;
            *o++ = char(0xFD);
            *o++ = char(0xFF);
            outLeft -= 2;
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    out.resize(out.size() - qsizetype(outLeft));
    return QString(reinterpret_cast<const QChar*>(out.constData()), out.size() / 2);
}

namespace {
enum class TTextEncoding { Utf8Bom, Utf8, Utf16LE, Utf16BE, Gbk };

TTextEncoding DetectEncoding(const QByteArray& ABytes) {
    if (ABytes.startsWith("\xEF\xBB\xBF"))
        return TTextEncoding::Utf8Bom;
    if (ABytes.startsWith("\xFF\xFE"))
        return TTextEncoding::Utf16LE;
    if (ABytes.startsWith("\xFE\xFF"))
        return TTextEncoding::Utf16BE;
    return IsValidUtf8(ABytes) ? TTextEncoding::Utf8 : TTextEncoding::Gbk;
}

QString Decode(const QByteArray& ABytes, TTextEncoding AEncoding) {
    switch (AEncoding) {
    case TTextEncoding::Utf8Bom:
        return QString::fromUtf8(ABytes.mid(3));
    case TTextEncoding::Utf8:
        return QString::fromUtf8(ABytes);
    case TTextEncoding::Utf16LE:
        return QStringDecoder(QStringDecoder::Utf16LE)(ABytes.mid(2));
    case TTextEncoding::Utf16BE:
        return QStringDecoder(QStringDecoder::Utf16BE)(ABytes.mid(2));
    case TTextEncoding::Gbk:
        return DecodeGbk(ABytes);
    }
    return {};
}

QByteArray EncodeGbk(const QString& AText, bool* AOk) {
    *AOk = true;
    iconv_t cd = iconv_open("GBK", "UTF-16LE");
    if (cd == iconv_t(-1)) {
        *AOk = false;
        return {};
    }
    QByteArray in(reinterpret_cast<const char*>(AText.utf16()), AText.size() * 2);
    QByteArray out;
    out.resize(in.size() * 2 + 4);
    char* i = in.data();
    size_t inLeft = size_t(in.size());
    char* o = out.data();
    size_t outLeft = size_t(out.size());
    if (iconv(cd, &i, &inLeft, &o, &outLeft) == size_t(-1))
        *AOk = false;
    iconv_close(cd);
    out.resize(out.size() - qsizetype(outLeft));
    return out;
}

QByteArray Encode(const QString& AText, TTextEncoding AEncoding, bool* AOk) {
    *AOk = true;
    switch (AEncoding) {
    case TTextEncoding::Utf8Bom:
        return QByteArray("\xEF\xBB\xBF") + AText.toUtf8();
    case TTextEncoding::Utf8:
        return AText.toUtf8();
    case TTextEncoding::Utf16LE:
        return QByteArray("\xFF\xFE") + QByteArray(QStringEncoder(QStringEncoder::Utf16LE)(AText));
    case TTextEncoding::Utf16BE:
        return QByteArray("\xFE\xFF") + QByteArray(QStringEncoder(QStringEncoder::Utf16BE)(AText));
    case TTextEncoding::Gbk:
        return EncodeGbk(AText, AOk);
    }
    return {};
}
} // namespace

QString DecodeTextFileBytes(const QByteArray& ABytes) { return Decode(ABytes, DetectEncoding(ABytes)); }

QString ReadFirstLineOfTextFile(const QString& AFileName) {
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QString text = DecodeTextFileBytes(file.readAll());
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\n|\r"));
    if (text.isEmpty())
        return QString();
    return text.split(lineEnd).first();
}

bool RewriteTextFile(const QString& AFileName, const QString& AText) {
    QFile in(AFileName);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const TTextEncoding encoding = DetectEncoding(in.readAll());
    in.close();
    bool ok = true;
    const QByteArray bytes = Encode(AText, encoding, &ok);
    if (!ok)
        return false;
    return WriteFileAtomically(AFileName, bytes); // a failed write keeps the old text
}
