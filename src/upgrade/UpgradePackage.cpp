#include "UpgradePackage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <zip.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <unistd.h>
#include <sys/stat.h>
#include <vector>

bool VerifyPackageDigest(const QString& AFile, const QString& AExpectedHex) {
    const QString expected = AExpectedHex.trimmed().toLower();
    if (expected.size() != 64)
        return false;
    QFile file(AFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return false;
    return QString::fromLatin1(hash.result().toHex()) == expected;
}

namespace {
struct TZipCloser {
    void operator()(zip_t* AZip) const { zip_discard(AZip); } // read-only: nothing to write back
};
using TZipPtr = std::unique_ptr<zip_t, TZipCloser>;

// The declared size of everything in one package may not pass this.
constexpr zip_uint64_t kMaxUnpackedBytes = zip_uint64_t(4) * 1024 * 1024 * 1024;

struct TEntry {
    zip_uint64_t Index = 0;
    QString RelPath; // normalised, "/" separated, no trailing "/"
    bool IsDir = false;
    bool HasMode = false;
    unsigned Mode = 0;
};

void SetReason(QString* AReason, const QString& AText) {
    if (AReason)
        *AReason = AText;
}

TZipPtr OpenZip(const QString& AZipFile, QString* AReason) {
    int error = 0;
    zip_t* za = zip_open(QFile::encodeName(AZipFile).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!za) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        SetReason(AReason, QStringLiteral("%1: %2").arg(AZipFile, QString::fromUtf8(zip_error_strerror(&ze))));
        zip_error_fini(&ze);
    }
    return TZipPtr(za);
}

// Turns an entry name into a relative path below the folder (empty for the
// folder itself), or nothing when the name is absolute or climbs out.
std::optional<QString> SafeRelativePath(const QString& AName) {
    QString name = AName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
        return std::nullopt;
    QStringList kept;
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..") || part.contains(QLatin1Char(':')) || part.contains(QChar(0)))
            return std::nullopt;
        kept << part;
    }
    return kept.join(QLatin1Char('/'));
}

bool ReadEntries(zip_t* AZip, std::vector<TEntry>& AEntries, QString* AReason) {
    const zip_int64_t count = zip_get_num_entries(AZip, 0);
    if (count < 0) {
        SetReason(AReason, QStringLiteral("unreadable archive"));
        return false;
    }
    zip_uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(AZip, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
            SetReason(AReason, QStringLiteral("unreadable entry %1").arg(i));
            return false;
        }
        const QString name = QString::fromUtf8(st.name);
        TEntry entry;
        entry.Index = zip_uint64_t(i);
        const std::optional<QString> rel = SafeRelativePath(name);
        if (!rel) {
            SetReason(AReason, QStringLiteral("entry \"%1\" leaves the folder").arg(name));
            return false;
        }
        entry.RelPath = *rel;
        entry.IsDir = name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\'));
        if (entry.RelPath.isEmpty() && !entry.IsDir) {
            SetReason(AReason, QStringLiteral("entry \"%1\" has no file name").arg(name));
            return false;
        }
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(AZip, zip_uint64_t(i), 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX) {
            const unsigned mode = attributes >> 16;
            const unsigned type = mode & S_IFMT;
            if (type != 0 && type != S_IFREG && type != S_IFDIR) {
                SetReason(AReason, QStringLiteral("entry \"%1\" is a link or a device").arg(name));
                return false;
            }
            if (type == S_IFDIR)
                entry.IsDir = true;
            if (mode & 0777) {
                entry.HasMode = true;
                entry.Mode = mode & 0777;
            }
        }
        if (!entry.IsDir && (st.valid & ZIP_STAT_SIZE)) {
            total += st.size;
            if (st.size > kMaxUnpackedBytes || total > kMaxUnpackedBytes) {
                SetReason(AReason, QStringLiteral("the archive unpacks to more than %1 bytes").arg(kMaxUnpackedBytes));
                return false;
            }
        }
        if (!entry.RelPath.isEmpty())
            AEntries.push_back(entry);
    }
    return true;
}

// Every existing step of the target below the folder must be a real folder,
// and the target, when it exists, a real file (or folder for a folder entry).
bool TargetStaysInside(const QString& AFolder, const TEntry& AEntry, QString* AReason) {
    const QStringList parts = AEntry.RelPath.split(QLatin1Char('/'));
    QString path = AFolder;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        path += QLatin1Char('/') + parts[i];
        const QFileInfo info(path);
        const bool last = i + 1 == parts.size();
        if (info.isSymLink()) {
            SetReason(AReason, QStringLiteral("\"%1\" is a link").arg(path));
            return false;
        }
        if (!info.exists())
            return true; // everything below is created by us
        if ((!last || AEntry.IsDir) && !info.isDir()) {
            SetReason(AReason, QStringLiteral("\"%1\" is not a folder").arg(path));
            return false;
        }
        if (last && !AEntry.IsDir && !info.isFile()) {
            SetReason(AReason, QStringLiteral("\"%1\" is not a file").arg(path));
            return false;
        }
    }
    return true;
}

QFileDevice::Permissions PermissionsOf(unsigned AMode) {
    QFileDevice::Permissions p;
    if (AMode & S_IRUSR) p |= QFileDevice::ReadOwner | QFileDevice::ReadUser;
    if (AMode & S_IWUSR) p |= QFileDevice::WriteOwner | QFileDevice::WriteUser;
    if (AMode & S_IXUSR) p |= QFileDevice::ExeOwner | QFileDevice::ExeUser;
    if (AMode & S_IRGRP) p |= QFileDevice::ReadGroup;
    if (AMode & S_IXGRP) p |= QFileDevice::ExeGroup;
    if (AMode & S_IROTH) p |= QFileDevice::ReadOther;
    if (AMode & S_IXOTH) p |= QFileDevice::ExeOther;
    return p; // never writable by group or others, never set-id
}

bool WriteEntry(zip_t* AZip, const QString& AFolder, const TEntry& AEntry, QString* AReason) {
    const QString target = AFolder + QLatin1Char('/') + AEntry.RelPath;
    if (AEntry.IsDir) {
        if (!QDir().mkpath(target)) {
            SetReason(AReason, QStringLiteral("cannot create \"%1\"").arg(target));
            return false;
        }
        return true;
    }
    const QFileInfo targetInfo(target);
    const QString dir = targetInfo.absolutePath();
    if (!QDir().mkpath(dir)) {
        SetReason(AReason, QStringLiteral("cannot create \"%1\"").arg(dir));
        return false;
    }
    QTemporaryFile temp(dir + QLatin1String("/.") + targetInfo.fileName() + QLatin1String(".part-XXXXXX"));
    if (!temp.open()) {
        SetReason(AReason, QStringLiteral("cannot write in \"%1\": %2").arg(dir, temp.errorString()));
        return false;
    }
    zip_file_t* zf = zip_fopen_index(AZip, AEntry.Index, 0);
    if (!zf) {
        SetReason(AReason, QStringLiteral("cannot read \"%1\": %2")
                               .arg(AEntry.RelPath, QString::fromUtf8(zip_strerror(AZip))));
        return false;
    }
    char buffer[64 * 1024];
    bool ok = true;
    for (;;) {
        const zip_int64_t n = zip_fread(zf, buffer, sizeof buffer);
        if (n < 0) { // includes a wrong checksum at the end of the entry
            SetReason(AReason, QStringLiteral("cannot read \"%1\": %2")
                                   .arg(AEntry.RelPath, QString::fromUtf8(zip_file_strerror(zf))));
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (temp.write(buffer, n) != n) {
            SetReason(AReason, QStringLiteral("cannot write \"%1\": %2").arg(temp.fileName(), temp.errorString()));
            ok = false;
            break;
        }
    }
    zip_fclose(zf);
    if (!ok)
        return false;
    QFileDevice::Permissions permissions;
    if (AEntry.HasMode)
        permissions = PermissionsOf(AEntry.Mode);
    else if (targetInfo.exists())
        permissions = QFile::permissions(target); // a replaced file keeps its mode
    else
        permissions = PermissionsOf(0644);
    if (!temp.flush() || !temp.setPermissions(permissions)) {
        SetReason(AReason, QStringLiteral("cannot write \"%1\": %2").arg(temp.fileName(), temp.errorString()));
        return false;
    }
    ::fsync(temp.handle());
    temp.close();
    if (std::rename(QFile::encodeName(temp.fileName()).constData(), QFile::encodeName(target).constData()) != 0) {
        SetReason(AReason, QStringLiteral("cannot replace \"%1\"").arg(target));
        return false;
    }
    temp.setAutoRemove(false); // it has become the target
    return true;
}
} // namespace

TPackageCheck CheckUpgradePackage(const QString& AZipFile, QString* AReason) {
    if (!QFileInfo(AZipFile).isFile()) {
        SetReason(AReason, QStringLiteral("%1 is missing").arg(AZipFile));
        return TPackageCheck::NotZip;
    }
    TZipPtr zip = OpenZip(AZipFile, AReason);
    if (!zip)
        return TPackageCheck::NotZip;
    std::vector<TEntry> entries;
    return ReadEntries(zip.get(), entries, AReason) ? TPackageCheck::Ok : TPackageCheck::UnsafeEntry;
}

bool UnpackUpgradePackage(const QString& AZipFile, const QString& AFolder, QString* AReason) {
    const QFileInfo folderInfo(AFolder);
    if (!folderInfo.isDir()) {
        SetReason(AReason, QStringLiteral("%1 is not a folder").arg(AFolder));
        return false;
    }
    const QString folder = folderInfo.absoluteFilePath();
    TZipPtr zip = OpenZip(AZipFile, AReason);
    if (!zip)
        return false;
    std::vector<TEntry> entries;
    if (!ReadEntries(zip.get(), entries, AReason))
        return false;
    for (const TEntry& entry : entries) {
        if (!TargetStaysInside(folder, entry, AReason))
            return false;
    }
    for (const TEntry& entry : entries) {
        if (!WriteEntry(zip.get(), folder, entry, AReason))
            return false;
    }
    return true;
}
