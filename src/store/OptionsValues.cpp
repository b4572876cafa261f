#include "OptionsValues.h"

#include "Settings.h"

#include <algorithm>

namespace {

const QString kSection = QString::fromLatin1(kGeneralSections);

bool ReadBool(const char* AKey, bool ADefault) {
    const QString key = QString::fromLatin1(AKey);
    const QString text = ReadGeneralOption(kSection, key, BoolToSettingText(ADefault));
    try {
        return SettingTextToBool(text, UserSettingsFile(), key);
    } catch (const ESettingsError&) {
        return ADefault;
    }
}

double ReadMinutes(const char* AKey, double ADefault, double AMin, double AMax) {
    bool ok = false;
    const double value =
        ReadGeneralOption(kSection, QString::fromLatin1(AKey), MinutesToSettingText(ADefault))
            .trimmed()
            .toDouble(&ok);
    if (!ok)
        return ADefault;
    return std::clamp(value, AMin, AMax);
}

void Write(const char* AKey, const QString& AValue) {
    WriteGeneralOption(kSection, QString::fromLatin1(AKey), AValue);
}

} // namespace

TOptionsValues ReadOptionsValues() {
    TOptionsValues v;
    v.ShowContactCountInTags = ReadBool("ShowContactCountInTags", true);
    v.SupportMutilLevelTags = ReadBool("SupportMutilLevelTags", false);
    v.SupportNamesakeRemind = ReadBool("SupportNamesakeRemind", true);
    v.SupportCellphoneLocationAndType = ReadBool("SupportCellphoneLocationAndType", true);
    v.CheckNewVerWhenAppStart = ReadBool("CheckNewVerWhenAppStart", true);
    v.SyncDownInterval = ReadMinutes("SyncDownInterval", 5, 3, 10);
    v.SyncUpInterval = ReadMinutes("SyncUpInterval", 0.5, 0.3, 10);
    v.SyncDownWithPhoto = ReadBool("SyncDownWithPhoto", true);
    v.SyncUpWithPhoto = ReadBool("SyncUpWithPhoto", true);
    return v;
}

void WriteOptionsValues(const TOptionsValues& AValues, const QString& ALang) {
    Write("Lang", ALang);
    Write("ShowContactCountInTags", BoolToSettingText(AValues.ShowContactCountInTags));
    Write("SupportMutilLevelTags", BoolToSettingText(AValues.SupportMutilLevelTags));
    Write("SupportNamesakeRemind", BoolToSettingText(AValues.SupportNamesakeRemind));
    Write("SupportCellphoneLocationAndType", BoolToSettingText(AValues.SupportCellphoneLocationAndType));
    Write("CheckNewVerWhenAppStart", BoolToSettingText(AValues.CheckNewVerWhenAppStart));
    Write("SyncDownInterval", MinutesToSettingText(AValues.SyncDownInterval));
    Write("SyncUpInterval", MinutesToSettingText(AValues.SyncUpInterval));
    Write("SyncDownWithPhoto", BoolToSettingText(AValues.SyncDownWithPhoto));
    Write("SyncUpWithPhoto", BoolToSettingText(AValues.SyncUpWithPhoto));
}

TOptionsValues DefaultOptionsValues(const TOptionsValues& ACurrent) {
    TOptionsValues v;
    v.CheckNewVerWhenAppStart = ACurrent.CheckNewVerWhenAppStart;
    return v;
}
