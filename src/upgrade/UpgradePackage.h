#pragma once

#include <QString>

// Checks of a downloaded package and its unpacking into the program folder.

// True when the file's SHA-256 equals the expected hexadecimal digest (either
// letter case). An empty expected digest never matches.
bool VerifyPackageDigest(const QString& AFile, const QString& AExpectedHex);

enum class TPackageCheck {
    Ok,
    NotZip,      // not a readable, consistent ZIP archive
    UnsafeEntry, // an entry is absolute, climbs out of the folder, or is a link or device
};

// Opens the archive with a consistency check and looks at every entry name
// and type without writing anything.
TPackageCheck CheckUpgradePackage(const QString& AZipFile, QString* AReason = nullptr);

// The most one package may unpack to.
inline constexpr qint64 kMaxUnpackedBytes = qint64(4) * 1024 * 1024 * 1024;

// Unpacks every entry into AFolder, creating folders and replacing files of
// the same names. Before anything is written the archive is checked as above
// and every target is checked not to pass through a link; a refused archive
// writes nothing. Sizes are counted as the bytes come out: an entry whose
// data is longer or shorter than its header says, or a package whose entries
// together pass AMaxBytes, is refused. Every file is first written under a
// temporary name in its folder; only when all entries were written whole are
// they renamed into place. Any read or write error removes what was written
// (and the folders made for it) and the result is false.
bool UnpackUpgradePackage(const QString& AZipFile, const QString& AFolder, QString* AReason = nullptr,
                          qint64 AMaxBytes = kMaxUnpackedBytes);

// The proof that a package passed its digest: a file beside it (the
// package's name + ".sha256") holding the digest, written only after the
// check. The contact manager unpacks the upgrade program's own package only
// when that proof exists and still matches the package's bytes.
QString PackageProofFile(const QString& AZipFile);
bool WritePackageProof(const QString& AZipFile, const QString& ADigestHex);
bool PackageHasProof(const QString& AZipFile);
