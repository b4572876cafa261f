/*
 * Reads a text block of name=value lines out of a named ELF section and builds a user agent string
 * from it. The file is loaded whole, the section table is walked by hand with bounds-checked
 * reads, and the section found is parsed into the version structure. A file that can't be opened,
 * isn't a little-endian ELF or lacks the section ends in an empty result, not an error. The user
 * agent takes the running program's version through the same path and adds the kernel's release.
 */
#include "ElfVersionInfo.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <cstring>
#include <sys/utsname.h>

// The version information is the ".ktversion" ELF section written at build
// time (cmake/KtVersion.cmake).

namespace {
// Subtracting after the first test avoids the wrap-around that AOffset + sizeof(T) could have with
// an offset taken from the file. On failure AOut keeps its value, which is why callers preset it
// to 0.
template <class T> bool ReadAt(const QByteArray& AData, quint64 AOffset, T& AOut) {
    if (AOffset > quint64(AData.size()) || quint64(AData.size()) - AOffset < sizeof(T))
        return false;
    // Copied rather than cast, because an offset from the file need not be aligned for T.
    std::memcpy(&AOut, AData.constData() + AOffset, sizeof(T));
    return true;
}

// Returns the bytes of the named section, or empty when there is none.
QByteArray ReadElfSection(const QByteArray& AData, const QByteArray& AName) {
    // 64 bytes is the size of the 64-bit header, so every fixed header offset read below lies
    // inside the data. The literal is split because "E" is a hex digit and would otherwise become
    // part of the \x7f escape.
    if (AData.size() < 64 || !AData.startsWith("\x7f"
                                               "ELF"))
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
    // The entry size must cover a full section header (64 or 40 bytes), as the fields are read at
    // fixed offsets within each entry. shstrndx must name an existing entry, since section names
    // can't be resolved without it.
    if (shoff == 0 || shnum == 0 || shstrndx >= shnum || shentsize < (is64 ? 64 : 40))
        return {};
    // Reads one section header and reports its name offset and file range; true only if the range
    // lies within the data. With 64-byte entries, index 3 starts at shoff + 192.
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
        // Such a section takes no space in the file, so its recorded size must not count in the
        // range check.
        if (type == 8 /* SHT_NOBITS */)
            ASize = 0;
        return AOff <= quint64(AData.size()) && ASize <= quint64(AData.size()) - AOff;
    };
    quint32 strName = 0;
    quint64 strOff = 0, strSize = 0;
    if (!sectionRange(shstrndx, strName, strOff, strSize))
        return {};
    // A section with a bad range or name is skipped, so it doesn't hide a good one after it. The
    // first section with the name wins.
    for (quint16 i = 0; i < shnum; ++i) {
        quint32 nameOff = 0;
        quint64 off = 0, size = 0;
        if (!sectionRange(i, nameOff, off, size) || nameOff >= strSize)
            continue;
        const char* name = AData.constData() + strOff + nameOff;
        // Bounds the name's length by the rest of the string table, so a name lacking its
        // terminator isn't read past the table.
        const qsizetype maxLen = qsizetype(strSize - nameOff);
        if (QByteArray(name, qstrnlen(name, maxLen)) == AName)
            return AData.mid(qsizetype(off), qsizetype(size));
    }
    return {};
}
} // namespace

void GetFileVersionInfo(const QString& AFileName, TFileVersionInfo& AInfo) {
    // Reset first, so each early return leaves an empty result rather than values from an earlier
    // call.
    AInfo = TFileVersionInfo();
    QString path = AFileName;
    // applicationFilePath needs an application object; without one, the kernel's link to the
    // running executable serves.
    if (path.isEmpty())
        path = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                            : QStringLiteral("/proc/self/exe");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray section = ReadElfSection(file.readAll(), QByteArrayLiteral(".ktversion"));
    if (!section.startsWith("KTVERSION1\n"))
        return;
    // The text ends at the first zero byte, if there is one; bytes after it are ignored.
    const QString text =
        QString::fromUtf8(section.left(section.indexOf('\0') >= 0 ? section.indexOf('\0') : section.size()));
    const QStringList lines = text.split(QLatin1Char('\n'));
    // Anything but a number from 0 to 65535 becomes 0: "70000" and "1a" both do.
    auto number = [](const QString& AValue) -> uint16_t {
        bool ok = false;
        const uint v = AValue.toUInt(&ok);
        return ok && v <= 0xFFFF ? uint16_t(v) : 0;
    };
    // Skips the signature line. Each other line splits at its first "=", so a value may contain
    // more of them; names match by exact case, unknown ones are ignored and a repeated one
    // overwrites.
    for (const QString& line : lines.mid(1)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = line.left(eq), value = line.mid(eq + 1);
        if (key == QLatin1String("CompanyName"))
            AInfo.fCompanyName = value;
        else if (key == QLatin1String("FileDescription"))
            AInfo.fFileDescription = value;
        else if (key == QLatin1String("FileVersion"))
            AInfo.fFileVersion = value;
        else if (key == QLatin1String("InternalName"))
            AInfo.fInternalName = value;
        else if (key == QLatin1String("LegalCopyRight"))
            AInfo.fLegalCopyRight = value;
        else if (key == QLatin1String("LegalTradeMark"))
            AInfo.fLegalTradeMark = value;
        else if (key == QLatin1String("OriginalFileName"))
            AInfo.fOriginalFileName = value;
        else if (key == QLatin1String("ProductName"))
            AInfo.fProductName = value;
        else if (key == QLatin1String("ProductVersion"))
            AInfo.fProductVersion = value;
        else if (key == QLatin1String("Comments"))
            AInfo.fComments = value;
        else if (key == QLatin1String("Major"))
            AInfo.fMajor = number(value);
        else if (key == QLatin1String("Minor"))
            AInfo.fMinor = number(value);
        else if (key == QLatin1String("Release"))
            AInfo.fRelease = number(value);
        else if (key == QLatin1String("Build"))
            AInfo.fBuild = number(value);
    }
}

QString GetUserAgent() {
    TFileVersionInfo info;
    GetFileVersionInfo(QString(), info);
    // Stays plain "Linux" if uname fails or the release doesn't start with two numbers;
    // "6.8.0-45-generic" gives "Linux 6.8".
    QString system = QStringLiteral("Linux");
    struct utsname u {};
    if (uname(&u) == 0) {
        static const QRegularExpression re(QStringLiteral("^(\\d+)\\.(\\d+)"));
        const auto m = re.match(QString::fromLatin1(u.release));
        if (m.hasMatch())
            system += QStringLiteral(" %1.%2").arg(m.captured(1).toInt()).arg(m.captured(2).toInt());
    }
    const QString v = info.fFileVersion;
    // One arg call with three strings fills all places in a single pass, so a "%" sequence within
    // a value isn't expanded again.
    return QStringLiteral("ktContacts/%1 (compatible; ktContacts %2; %3; SV1)").arg(v, v, system);
}
