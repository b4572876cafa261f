#pragma once

// Common helpers of all three programs. The digest and version comparison,
// the version information reader, text file encodings and process starting
// have headers of their own, included here for the code that takes them
// all from this one.

#include "DigestAndVersion.h"
#include "ElfVersionInfo.h"
#include "Processes.h"
#include "TextEncoding.h"

#include <QString>
#include <QStringList>
#include <vector>

// Value after the first "=" of the first line whose name (text before the
// "=") equals AName without regard to case; empty when none.
QString GetValueFromText(const QString& AText, const QString& AName);

QString JoinStrings(const QStringList& AList, const QString& ASeparator);
QString JoinIntegers(const std::vector<int>& AList, const QString& ASeparator);

// Removes a folder with its contents. Symbolic links are removed as links,
// never followed. Failures are ignored.
void DeleteFolderTree(const QString& AFolder);

// Helpers of the upgrade program.
QString GetAppTempPath();
QString GetAppExeFile(const QString& AAppName);
QString GetAppVerFile(const QString& AAppName);
