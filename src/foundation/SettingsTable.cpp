/*
 * Turns the entries of KtSetting into reads and writes of the settings files. An entry's scope
 * picks the file, its key finds the text, and its type picks the conversion; numbers with a range
 * are clamped after reading. The default is turned into stored text first, so it runs through the
 * same conversion as a value from the file. Some reads raise on a text that does not convert,
 * others fall back to the default.
 */
#include "SettingsTable.h"

#include "AppFolders.h"

#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <type_traits>

namespace {

// Passed only to fill the parameter: ReadSettingsValue and WriteSettingsValue do not look at their
// section.
const QString kSection = QString::fromLatin1(kGeneralSections);

QString KeyOf(const char* AKey) {
    return QString::fromLatin1(AKey);
}

QString ReadText(const char* AKey, TSettingScope AScope, const QString& ADefault) {
    return ReadSettingsValue(SettingFile(AScope), kSection, KeyOf(AKey), ADefault);
}

bool WriteText(const char* AKey, TSettingScope AScope, const QString& AValue) {
    const QString file = SettingFile(AScope);
    // WriteSettingsValue does not test for an empty path and would try to create a file there, so
    // the write stops here.
    if (file.isEmpty())
        return false;
    return WriteSettingsValue(file, kSection, KeyOf(AKey), AValue);
}

template <class T> TSettingRow Row(const TSetting<T>& ASetting, TSettingRow::TKind AKind) {
    TSettingRow row{ASetting.Key, ASetting.Scope, AKind, SettingText(ASetting.Default)};
    // Text entries have no numeric limits, and a pointer does not convert to double, so this part
    // must not be compiled for them. Booleans pass through it and get 0 and 0, which means no
    // range.
    if constexpr (std::is_arithmetic_v<T>) {
        row.Min = double(ASetting.Min);
        row.Max = double(ASetting.Max);
    }
    return row;
}

} // namespace

const std::vector<TSettingRow>& SettingsTable() {
    using namespace KtSetting;
    // Built once, on the first call, and valid until the program ends. The kind is given by hand,
    // and a new KtSetting entry appears here only when a row is added for it.
    static const std::vector<TSettingRow> table = {
        Row(Lang, TSettingRow::skText),
        Row(ShowContactCountInTags, TSettingRow::skBool),
        Row(SupportMutilLevelTags, TSettingRow::skBool),
        Row(SupportNamesakeRemind, TSettingRow::skBool),
        Row(SupportCellphoneLocationAndType, TSettingRow::skBool),
        Row(CheckNewVerWhenAppStart, TSettingRow::skBool),
        Row(SyncDownInterval, TSettingRow::skMinutes),
        Row(SyncUpInterval, TSettingRow::skMinutes),
        Row(SyncDownWithPhoto, TSettingRow::skBool),
        Row(SyncUpWithPhoto, TSettingRow::skBool),
        Row(ContactSortField, TSettingRow::skInt),
        Row(ContactSortOrder, TSettingRow::skInt),
    };
    return table;
}

QString SettingText(bool AValue) {
    return BoolToSettingText(AValue);
}

QString SettingText(int AValue) {
    return QString::number(AValue);
}

QString SettingText(double AMinutes) {
    return MinutesToSettingText(AMinutes);
}

// Without this overload a const char* would convert to bool, and every text would come out as
// "-1".
QString SettingText(const char* AValue) {
    return QString::fromUtf8(AValue);
}

QString SettingFile(TSettingScope AScope) {
    // The choice below would silently take this scope for the user's file, so callers must name
    // one of the two.
    Q_ASSERT(AScope != TSettingScope::ssCommonAndUser);
    return AScope == TSettingScope::ssCommon ? GetCommonSettingsFile() : UserSettingsFile();
}

bool ReadSetting(const TBoolSetting& ASetting) {
    const QString text = ReadText(ASetting.Key, ASetting.Scope, SettingText(ASetting.Default));
    return SettingTextToBool(text, SettingFile(ASetting.Scope), KeyOf(ASetting.Key));
}

int ReadSetting(const TIntSetting& ASetting) {
    const QString text = ReadText(ASetting.Key, ASetting.Scope, SettingText(ASetting.Default));
    const int value = SettingTextToInt(text, SettingFile(ASetting.Scope), KeyOf(ASetting.Key));
    // Entries without a range have Min and Max of 0, and clamping them would turn every value into
    // 0.
    return ASetting.HasRange() ? std::clamp(value, ASetting.Min, ASetting.Max) : value;
}

int ReadIntervalMs(const TMinutesSetting& ASetting) {
    const QString file = SettingFile(ASetting.Scope);
    const QString key = KeyOf(ASetting.Key);
    const int ms =
        SettingIntervalToMs(ReadText(ASetting.Key, ASetting.Scope, SettingText(ASetting.Default)), file, key);
    if (!ASetting.HasRange())
        return ms;
    // The limits take the same conversion as the value, so all three are cut to milliseconds
    // alike. For SyncUpInterval they are 18000 and 600000, and a stored "0.1" (6000) becomes
    // 18000.
    return std::clamp(ms, SettingIntervalToMs(SettingText(ASetting.Min), file, key),
                      SettingIntervalToMs(SettingText(ASetting.Max), file, key));
}

// The caller's AScope decides the file; the entry's own scope is not used, since Lang is kept in
// both.
QString ReadSetting(const TTextSetting& ASetting, TSettingScope AScope) {
    return ReadText(ASetting.Key, AScope, SettingText(ASetting.Default));
}

bool ReadSettingOrDefault(const TBoolSetting& ASetting) {
    // Read outside the try block, so that errors of the file itself still reach the caller and
    // only a failed conversion gives the default.
    const QString text = ReadText(ASetting.Key, ASetting.Scope, SettingText(ASetting.Default));
    try {
        return SettingTextToBool(text, SettingFile(ASetting.Scope), KeyOf(ASetting.Key));
    } catch (const ESettingsError&) {
        return ASetting.Default;
    }
}

double ReadMinutesOrDefault(const TMinutesSetting& ASetting) {
    bool ok = false;
    const double value =
        ReadText(ASetting.Key, ASetting.Scope, SettingText(ASetting.Default)).trimmed().toDouble(&ok);
    // NaN compares false with both limits and would pass through the clamp, so it is sorted out
    // first. For SyncDownInterval "abc" gives 5 and "12" gives 10.
    if (!ok || !std::isfinite(value))
        return ASetting.Default;
    return ASetting.HasRange() ? std::clamp(value, ASetting.Min, ASetting.Max) : value;
}

bool WriteSetting(const TBoolSetting& ASetting, bool AValue) {
    return WriteText(ASetting.Key, ASetting.Scope, SettingText(AValue));
}

bool WriteSetting(const TIntSetting& ASetting, int AValue) {
    return WriteText(ASetting.Key, ASetting.Scope, SettingText(AValue));
}

// The range is not applied on writing: 20 minutes for SyncDownInterval is stored as "20" and
// becomes 10 when read.
bool WriteSetting(const TMinutesSetting& ASetting, double AMinutes) {
    return WriteText(ASetting.Key, ASetting.Scope, SettingText(AMinutes));
}

// Writes one file per call; a text wanted in both files takes two calls.
bool WriteSetting(const TTextSetting& ASetting, TSettingScope AScope, const QString& AValue) {
    return WriteText(ASetting.Key, AScope, AValue);
}
