#pragma once

#include <QString>
#include <stdexcept>

// Settings files: a UTF-8 XML document
//   <ktContactsSettings><ktGeneralSections>
//     <section name="Key" value="Value"/> ...
// Every call opens, parses and (on write) saves the whole file again.

inline constexpr const char* kGeneralSections = "ktGeneralSections";

// A settings file that cannot be read, parsed, converted or saved. The
// message names the file and, where there is one, the key.
class ESettingsError : public std::runtime_error {
public:
    ESettingsError(const QString& AFile, const QString& AKey, const QString& AReason);
    QString FileName;
    QString Key;
    QString Message() const { return QString::fromUtf8(what()); }
};

// The value of AKey (the last element that has it), or ADefault when the
// file, its root or its section is missing. ASection is not used: the
// section is always "ktGeneralSections".
QString ReadSettingsValue(const QString& AFile, const QString& ASection, const QString& AKey,
                          const QString& ADefault);
// Stores AValue under AKey (the first element that has it, else a new
// element at the end), creating the file and the section when missing. The
// file is replaced atomically: when it cannot be saved (a full disk, a
// read-only folder) the old file stays as it was and ESettingsError is
// raised. A file whose root is not "ktContactsSettings" is left untouched.
// Every character of a value reads back, also those that XML cannot hold
// (they are stored escaped). An empty key raises ESettingsError.
bool WriteSettingsValue(const QString& AFile, const QString& ASection, const QString& AKey,
                        const QString& AValue);

// The signed-in user's settings file; empty before sign-in, so every read
// returns its default and writes are dropped.
QString UserSettingsFile();
void SetUserSettingsFile(const QString& AFile);
QString ReadGeneralOption(const QString& ASection, const QString& AKey, const QString& ADefault);
bool WriteGeneralOption(const QString& ASection, const QString& AKey, const QString& AValue);

// Value conventions. Conversions raise ESettingsError naming file and key.
QString BoolToSettingText(bool AValue); // "-1" / "0"
bool SettingTextToBool(const QString& AText, const QString& AFile, const QString& AKey);
int SettingTextToInt(const QString& AText, const QString& AFile, const QString& AKey);
// Minutes (decimal, "." separator) to whole milliseconds, fraction cut off.
int SettingIntervalToMs(const QString& AText, const QString& AFile, const QString& AKey);
QString MinutesToSettingText(double AMinutes);

// Typed reads of one setting.
bool ReadBoolSetting(const QString& AFile, const QString& AKey, const QString& ADefault);
int ReadIntSetting(const QString& AFile, const QString& AKey, const QString& ADefault);
int ReadIntervalSettingMs(const QString& AFile, const QString& AKey, const QString& ADefault);
