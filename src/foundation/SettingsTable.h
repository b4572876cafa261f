#pragma once

#include "Settings.h"

#include <QString>
#include <vector>

// The options of the contact manager as one table: each setting's key, the
// file that holds it, its default and the range a number is kept within.
// Every read and write of these options goes through the setting's entry
// here, so a key, its default and its range are written down once. The
// stored texts stay those of Settings.h: booleans "-1" / "0", intervals
// minutes as decimal text, numbers as decimal text.

// Which settings file holds a setting: the common file of the program
// folder (GetCommonSettingsFile), the signed-in user's file
// (UserSettingsFile), or both (the language: the common file keeps the
// language of the last "admin" session and of the first run).
enum class TSettingScope { ssCommon, ssUser, ssCommonAndUser };

// One setting of type T. Numbers with Min < Max are kept within
// [Min, Max] when read; Min == Max means no range.
template <class T> struct TSetting {
    const char* Key;
    TSettingScope Scope;
    T Default;
    T Min{};
    T Max{};

    bool HasRange() const { return Min < Max; }
};

using TBoolSetting = TSetting<bool>;
using TIntSetting = TSetting<int>;
using TMinutesSetting = TSetting<double>; // minutes, stored as decimal text
using TTextSetting = TSetting<const char*>;

namespace KtSetting {
inline constexpr TTextSetting Lang{"Lang", TSettingScope::ssCommonAndUser, "en"};
inline constexpr TBoolSetting ShowContactCountInTags{"ShowContactCountInTags", TSettingScope::ssUser, true};
inline constexpr TBoolSetting SupportMutilLevelTags{"SupportMutilLevelTags", TSettingScope::ssUser, false};
inline constexpr TBoolSetting SupportNamesakeRemind{"SupportNamesakeRemind", TSettingScope::ssUser, true};
inline constexpr TBoolSetting SupportCellphoneLocationAndType{"SupportCellphoneLocationAndType",
                                                              TSettingScope::ssUser, true};
inline constexpr TBoolSetting CheckNewVerWhenAppStart{"CheckNewVerWhenAppStart", TSettingScope::ssUser, true};
inline constexpr TMinutesSetting SyncDownInterval{"SyncDownInterval", TSettingScope::ssUser, 5, 3, 10};
inline constexpr TMinutesSetting SyncUpInterval{"SyncUpInterval", TSettingScope::ssUser, 0.5, 0.3, 10};
inline constexpr TBoolSetting SyncDownWithPhoto{"SyncDownWithPhoto", TSettingScope::ssUser, true};
inline constexpr TBoolSetting SyncUpWithPhoto{"SyncUpWithPhoto", TSettingScope::ssUser, true};
// A TContactSortField / TContactSortOrder as its number; any value other
// than 1 reads as the first one, so there is no range to keep.
inline constexpr TIntSetting ContactSortField{"ContactSortField", TSettingScope::ssUser, 0};
inline constexpr TIntSetting ContactSortOrder{"ContactSortOrder", TSettingScope::ssUser, 0};
} // namespace KtSetting

// The whole table, for looking a key up and for checks over every entry.
struct TSettingRow {
    enum TKind { skBool, skInt, skMinutes, skText };
    const char* Key;
    TSettingScope Scope;
    TKind Kind;
    QString DefaultText; // the default as the file stores it
    double Min = 0, Max = 0;
};
const std::vector<TSettingRow>& SettingsTable();

// The stored text of a value.
QString SettingText(bool AValue);
QString SettingText(int AValue);
QString SettingText(double AMinutes);
QString SettingText(const char* AValue);

// The file of AScope: the common file, or the signed-in user's (empty
// before sign-in: reads give the default and writes are dropped). A
// setting kept in both files needs AScope to say which; for the others it
// is their own file.
QString SettingFile(TSettingScope AScope);

// Reads that raise ESettingsError (naming file and key) when the stored
// text does not convert. A missing file or key gives the default; a number
// outside its range is moved to the nearest end. Intervals come as whole
// milliseconds.
bool ReadSetting(const TBoolSetting& ASetting);
int ReadSetting(const TIntSetting& ASetting);
int ReadIntervalMs(const TMinutesSetting& ASetting);
QString ReadSetting(const TTextSetting& ASetting, TSettingScope AScope);

// Reads that give the default when the stored text does not convert;
// a file that cannot be read or parsed still raises ESettingsError.
// Minutes are kept within their range.
bool ReadSettingOrDefault(const TBoolSetting& ASetting);
double ReadMinutesOrDefault(const TMinutesSetting& ASetting);

// Writes the value's stored text into the setting's file (AScope for a
// setting kept in both). Raises ESettingsError when the file cannot be
// saved; before sign-in a user setting is not written and false comes back.
bool WriteSetting(const TBoolSetting& ASetting, bool AValue);
bool WriteSetting(const TIntSetting& ASetting, int AValue);
bool WriteSetting(const TMinutesSetting& ASetting, double AMinutes);
bool WriteSetting(const TTextSetting& ASetting, TSettingScope AScope, const QString& AValue);
