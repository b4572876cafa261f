/*
 * Checks upgrade packages against their digest and unpacks them into a folder, trying to leave
 * that folder unchanged when something is wrong. Unpacking runs in stages: the headers of every
 * entry are read and judged, then the targets on disk, then the data goes to temporary files
 * beside the targets, and only when all of it is written do renames put the files in place.
 * TUnpackWork holds the temporary files and new folders in between and cleans up after a failure.
 * A proof file beside a package records its digest so that it can be checked again later.
 */
#include "UpgradePackage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Returns false for a digest that is missing or malformed as well as for a file that cannot be
// read, so a list entry without a digest never passes. The expected text is trimmed and lowered
// because toHex() gives lower case.
bool VerifyPackageDigest(const QString& AFile, const QString& AExpectedHex) {
    const QString expected = AExpectedHex.trimmed().toLower();
    // A SHA-256 digest has 32 bytes, which makes 64 hex digits.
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

struct TEntry {
    zip_uint64_t Index = 0;
    zip_uint64_t Size = 0; // as the headers declare it
    QString RelPath;       // normalised, "/" separated, no trailing "/"
    bool IsDir = false;
    bool HasMode = false;
    unsigned Mode = 0;
};

void SetReason(QString* AReason, const QString& AText) {
    if (AReason)
        *AReason = AText;
}

// Returns an empty pointer on failure, with the reason set; the closer is not run for it.
// ZIP_CHECKCONS makes libzip compare the local headers with the central directory, so an archive
// whose two descriptions disagree is refused at opening.
TZipPtr OpenZip(const QString& AZipFile, QString* AReason) {
    int error = 0;
    zip_t* za = zip_open(QFile::encodeName(AZipFile).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!za) {
        // With no archive there is no handle to ask for the error, so the text is made from the
        // bare code. The error object may own memory and has to be finished after its text was
        // copied.
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        SetReason(AReason,
                  QStringLiteral("%1: %2").arg(AZipFile, QString::fromUtf8(zip_error_strerror(&ze))));
        zip_error_fini(&ze);
    }
    return TZipPtr(za);
}

// Turns an entry name into a relative path below the folder (empty for the
// folder itself), or nothing when the name is absolute or climbs out.
std::optional<QString> SafeRelativePath(const QString& AName) {
    QString name = AName;
    // Backslashes count as separators too, so a name such as "..\x" is split and judged like
    // "../x" instead of passing as one odd file name.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
        return std::nullopt;
    QStringList kept;
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        // Empty parts and "." are dropped: "a\b/./c" becomes "a/b/c", and "./" becomes the empty
        // path. Any ".." is refused, even in "a/../b", which would stay inside. A colon is refused
        // because it could mark a drive.
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..") || part.contains(QLatin1Char(':')) || part.contains(QChar(0)))
            return std::nullopt;
        kept << part;
    }
    return kept.join(QLatin1Char('/'));
}

// Judges all entries by their headers before anything is written; the first bad one refuses the
// whole archive. AEntries may be partly filled when the result is false. Entries that name the
// folder itself are checked but not added.
bool ReadEntries(zip_t* AZip, std::vector<TEntry>& AEntries, QString* AReason,
                 qint64 AMaxBytes = kMaxUnpackedBytes) {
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
        // A name like "." comes out as the folder itself but has no trailing slash, so it would be
        // a file without a name.
        if (entry.RelPath.isEmpty() && !entry.IsDir) {
            SetReason(AReason, QStringLiteral("entry \"%1\" has no file name").arg(name));
            return false;
        }
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        // The mode is meaningful only when the entry was made on a Unix system; it then sits in
        // the upper 16 bits. An attribute value of 0x81ED0000 gives 0100755: a regular file with
        // mode 0755. A symbolic link, 0120777, is refused, as it could lead later entries out of
        // the folder.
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
            // Permission bits that are all zero count as "no mode given"; EntryPermissions then
            // picks another source.
            if (mode & 0777) {
                entry.HasMode = true;
                entry.Mode = mode & 0777;
            }
        }
        // The headers' sizes give an early refusal; the bytes are counted
        // again as they are unpacked, where a lying header is caught.
        if (!entry.IsDir) {
            if (!(st.valid & ZIP_STAT_SIZE)) {
                SetReason(AReason, QStringLiteral("entry \"%1\" has no size").arg(name));
                return false;
            }
            entry.Size = st.size;
            total += st.size;
            // Both comparisons are needed. A huge declared size could wrap the unsigned sum round
            // to a small total, but the test of the single size catches it first.
            if (st.size > zip_uint64_t(AMaxBytes) || total > zip_uint64_t(AMaxBytes)) {
                SetReason(AReason,
                          QStringLiteral("the archive unpacks to more than %1 bytes").arg(AMaxBytes));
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
        // Tested before exists(), which follows links: a link to a missing target would otherwise
        // count as absent and be accepted.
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

// Carries over the permission bits apart from write for group and others, so 0775 becomes 0755 and
// 0666 becomes 0644.
QFileDevice::Permissions PermissionsOf(unsigned AMode) {
    QFileDevice::Permissions p;
    if (AMode & S_IRUSR)
        p |= QFileDevice::ReadOwner | QFileDevice::ReadUser;
    if (AMode & S_IWUSR)
        p |= QFileDevice::WriteOwner | QFileDevice::WriteUser;
    if (AMode & S_IXUSR)
        p |= QFileDevice::ExeOwner | QFileDevice::ExeUser;
    if (AMode & S_IRGRP)
        p |= QFileDevice::ReadGroup;
    if (AMode & S_IXGRP)
        p |= QFileDevice::ExeGroup;
    if (AMode & S_IROTH)
        p |= QFileDevice::ReadOther;
    if (AMode & S_IXOTH)
        p |= QFileDevice::ExeOther;
    return p; // never writable by group or others, never set-id
}

// Copies the data of an archive entry into AFile. Fails on a read error
// (a wrong checksum included), on data that is not exactly as long as the
// header says, and once the archive's total passes AMaxBytes.
bool CopyEntryData(zip_t* AZip, const TEntry& AEntry, QFileDevice& AFile, qint64& ATotal, qint64 AMaxBytes,
                   QString* AReason) {
    zip_file_t* zf = zip_fopen_index(AZip, AEntry.Index, 0);
    if (!zf) {
        SetReason(AReason, QStringLiteral("cannot read \"%1\": %2")
                               .arg(AEntry.RelPath, QString::fromUtf8(zip_strerror(AZip))));
        return false;
    }
    char buffer[64 * 1024];
    qint64 written = 0;
    bool ok = true;
    for (;;) {
        // One byte more than declared is enough to know the header lies.
        const qint64 room = qint64(AEntry.Size) + 1 - written;
        const zip_int64_t n =
            zip_fread(zf, buffer, zip_uint64_t(std::min<qint64>(qint64(sizeof buffer), room)));
        if (n < 0) { // includes a wrong checksum at the end of the entry
            SetReason(AReason, QStringLiteral("cannot read \"%1\": %2")
                                   .arg(AEntry.RelPath, QString::fromUtf8(zip_file_strerror(zf))));
            ok = false;
            break;
        }
        if (n == 0)
            break;
        written += n;
        ATotal += n;
        // Tested before the write, so bytes beyond the declared size or the limit do not reach the
        // disk.
        if (written > qint64(AEntry.Size) || ATotal > AMaxBytes) {
            SetReason(AReason,
                      written > qint64(AEntry.Size)
                          ? QStringLiteral("\"%1\" holds more than the %2 bytes its header says")
                                .arg(AEntry.RelPath)
                                .arg(AEntry.Size)
                          : QStringLiteral("the archive unpacks to more than %1 bytes").arg(AMaxBytes));
            ok = false;
            break;
        }
        if (AFile.write(buffer, n) != n) {
            SetReason(AReason,
                      QStringLiteral("cannot write \"%1\": %2").arg(AFile.fileName(), AFile.errorString()));
            ok = false;
            break;
        }
    }
    zip_fclose(zf);
    if (!ok)
        return false;
    // Catches the opposite case, an entry that ends before its declared size.
    if (written != qint64(AEntry.Size)) {
        SetReason(AReason, QStringLiteral("\"%1\" holds %2 bytes, its header says %3")
                               .arg(AEntry.RelPath)
                               .arg(written)
                               .arg(AEntry.Size));
        return false;
    }
    return true;
}

// The mode of an unpacked file: the entry's own, else that of the file it
// replaces, else rw-r--r--.
QFileDevice::Permissions EntryPermissions(const TEntry& AEntry, const QFileInfo& ATargetInfo) {
    if (AEntry.HasMode)
        return PermissionsOf(AEntry.Mode);
    if (ATargetInfo.exists())
        return QFile::permissions(ATargetInfo.filePath()); // a replaced file keeps its mode
    return PermissionsOf(0644);
}

// What one unpacking has written so far: files under temporary names and
// the folders it made. Unless committed, everything goes away again.
class TUnpackWork {
public:
    ~TUnpackWork() {
        if (FCommitted)
            return;
        // The files must go first, because rmdir removes only empty folders. The folders then go
        // in reverse order of their making, children before parents.
        FFiles.clear(); // the temporary files remove themselves
        for (auto it = FMadeDirs.rbegin(); it != FMadeDirs.rend(); ++it)
            QDir().rmdir(*it);
    }

    // Makes the folder and every missing step below AFolder, remembering them.
    bool MakePath(const QString& AFolder, const QString& APath) {
        QStringList missing;
        // Climbs from APath until it meets a folder that exists or the length of AFolder, so APath
        // must begin with AFolder. With "/app" and "/app/a/b" it collects "/app/a" and "/app/a/b";
        // prepending puts the parent first, as mkdir makes one level at a time.
        for (QString p = APath; p.size() > AFolder.size() && !QFileInfo::exists(p); p = QFileInfo(p).path())
            missing.prepend(p);
        for (const QString& p : missing) {
            if (!QDir().mkdir(p))
                return false;
            // Only folders made here are remembered, so undoing the work does not touch those that
            // were there before.
            FMadeDirs.push_back(p);
        }
        return QFileInfo(APath).isDir();
    }

    bool WriteEntry(zip_t* AZip, const QString& AFolder, const TEntry& AEntry, qint64& ATotal,
                    qint64 AMaxBytes, QString* AReason);
    bool Commit(QString* AReason);

private:
    struct TPending {
        std::unique_ptr<QTemporaryFile> Temp;
        QString Target;
    };
    std::vector<TPending> FFiles;
    std::vector<QString> FMadeDirs;
    bool FCommitted = false;
};

bool TUnpackWork::WriteEntry(zip_t* AZip, const QString& AFolder, const TEntry& AEntry, qint64& ATotal,
                             qint64 AMaxBytes, QString* AReason) {
    const QString target = AFolder + QLatin1Char('/') + AEntry.RelPath;
    if (AEntry.IsDir) {
        if (!MakePath(AFolder, target)) {
            SetReason(AReason, QStringLiteral("cannot create \"%1\"").arg(target));
            return false;
        }
        return true;
    }
    const QFileInfo targetInfo(target);
    const QString dir = targetInfo.absolutePath();
    // An archive need not hold entries for its folders, so the folder of a file is made here when
    // it is missing.
    if (!MakePath(AFolder, dir)) {
        SetReason(AReason, QStringLiteral("cannot create \"%1\"").arg(dir));
        return false;
    }
    // The temporary file lies in the folder of its target, so the later rename stays within one
    // file system. The leading dot hides it, and Qt replaces the XXXXXX with a unique part.
    auto temp = std::make_unique<QTemporaryFile>(dir + QLatin1String("/.") + targetInfo.fileName() +
                                                 QLatin1String(".part-XXXXXX"));
    if (!temp->open()) {
        SetReason(AReason, QStringLiteral("cannot write in \"%1\": %2").arg(dir, temp->errorString()));
        return false;
    }
    // FFiles takes over the file before any data is copied, so each failure below leaves its
    // removal to the destructor.
    FFiles.push_back({nullptr, target});
    FFiles.back().Temp = std::move(temp);
    QTemporaryFile& file = *FFiles.back().Temp;
    if (!CopyEntryData(AZip, AEntry, file, ATotal, AMaxBytes, AReason))
        return false;
    // The permissions are set while the file still has its temporary name, so the target appears
    // with the right mode from the start.
    if (!file.flush() || !file.setPermissions(EntryPermissions(AEntry, targetInfo))) {
        SetReason(AReason,
                  QStringLiteral("cannot write \"%1\": %2").arg(file.fileName(), file.errorString()));
        return false;
    }
    ::fsync(file.handle());
    file.close(); // the name stays reserved until the work is committed or undone
    return true;
}

bool TUnpackWork::Commit(QString* AReason) {
    // Every entry is whole on disk; now they take their names. A rename
    // within a folder does not fail for want of room.
    for (TPending& pending : FFiles) {
        // std::rename replaces an existing file, which QFile::rename would not do. A program still
        // running from the old file keeps that file until it ends. Should two file entries have
        // the same path, the later one stays, since the files are renamed in archive order.
        if (std::rename(QFile::encodeName(pending.Temp->fileName()).constData(),
                        QFile::encodeName(pending.Target).constData()) != 0) {
            SetReason(AReason, QStringLiteral("cannot replace \"%1\"").arg(pending.Target));
            return false;
        }
        pending.Temp->setAutoRemove(false); // it has become the target
    }
    FCommitted = true;
    return true;
}
} // namespace

// Reads headers only, so damage inside the data shows up when the package is unpacked, not here.
// NotZip covers a missing file as well, and UnsafeEntry also stands for entries that cannot be
// read.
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

bool UnpackUpgradePackage(const QString& AZipFile, const QString& AFolder, QString* AReason,
                          qint64 AMaxBytes) {
    const QFileInfo folderInfo(AFolder);
    if (!folderInfo.isDir()) {
        SetReason(AReason, QStringLiteral("%1 is not a folder").arg(AFolder));
        return false;
    }
    // Must be absolute: WriteEntry takes the absolute folder of each target, and MakePath compares
    // its length with that of this path.
    const QString folder = folderInfo.absoluteFilePath();
    TZipPtr zip = OpenZip(AZipFile, AReason);
    if (!zip)
        return false;
    std::vector<TEntry> entries;
    if (!ReadEntries(zip.get(), entries, AReason, AMaxBytes))
        return false;
    // A separate pass over all entries, so a link or a misplaced folder under the last entry is
    // found before the first file is written.
    for (const TEntry& entry : entries) {
        if (!TargetStaysInside(folder, entry, AReason))
            return false;
    }
    // Returning early from the loop below destroys this object uncommitted, which removes the
    // temporary files and the new folders.
    TUnpackWork work;
    qint64 total = 0;
    for (const TEntry& entry : entries) {
        if (!work.WriteEntry(zip.get(), folder, entry, total, AMaxBytes, AReason))
            return false;
    }
    return work.Commit(AReason);
}

QString PackageProofFile(const QString& AZipFile) {
    return AZipFile + QStringLiteral(".sha256");
}

bool WritePackageProof(const QString& AZipFile, const QString& ADigestHex) {
    // QSaveFile puts the text under its real name only at commit(), so a half-written proof is
    // never found there.
    QSaveFile file(PackageProofFile(AZipFile));
    return file.open(QIODevice::WriteOnly) &&
           file.write(ADigestHex.trimmed().toLower().toLatin1() + '\n') > 0 && file.commit();
}

// Does not rely on the proof being present: the digest of the package is computed anew and
// compared, so a package changed after its proof was written fails. The proof is 64 digits and a
// line break, so 200 bytes are ample, and text of any other length is refused by
// VerifyPackageDigest.
bool PackageHasProof(const QString& AZipFile) {
    QFile proof(PackageProofFile(AZipFile));
    if (!proof.open(QIODevice::ReadOnly))
        return false;
    const QString digest = QString::fromLatin1(proof.read(200)).trimmed();
    return VerifyPackageDigest(AZipFile, digest);
}
