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

// Unpacks every entry into AFolder, creating folders and replacing files of
// the same names. Before anything is written the archive is checked as above
// and every target is checked not to pass through a link; a refused archive
// writes nothing. Each file is written under a temporary name in its folder
// and renamed into place, so no program file is ever left half written. On a
// read or write error the remaining entries are not unpacked and the result
// is false.
bool UnpackUpgradePackage(const QString& AZipFile, const QString& AFolder, QString* AReason = nullptr);
