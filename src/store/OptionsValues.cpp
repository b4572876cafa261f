/*
 * Carries the options between TOptionsValues and the stored settings, one key at a time, with no
 * state kept between calls. A new option needs a line in both the reading and the writing
 * function; without the first it always shows its default, without the second a change is lost.
 */
#include "OptionsValues.h"

#include "SettingsTable.h"

TOptionsValues ReadOptionsValues() {
    using namespace KtSetting;
    TOptionsValues v;
    v.ShowContactCountInTags = ReadSettingOrDefault(ShowContactCountInTags);
    v.SupportMutilLevelTags = ReadSettingOrDefault(SupportMutilLevelTags);
    v.SupportNamesakeRemind = ReadSettingOrDefault(SupportNamesakeRemind);
    v.SupportCellphoneLocationAndType = ReadSettingOrDefault(SupportCellphoneLocationAndType);
    v.CheckNewVerWhenAppStart = ReadSettingOrDefault(CheckNewVerWhenAppStart);
    // Intervals have a reader of their own because stored minutes must also be brought into range.
    v.SyncDownInterval = ReadMinutesOrDefault(SyncDownInterval);
    v.SyncUpInterval = ReadMinutesOrDefault(SyncUpInterval);
    v.SyncDownWithPhoto = ReadSettingOrDefault(SyncDownWithPhoto);
    v.SyncUpWithPhoto = ReadSettingOrDefault(SyncUpWithPhoto);
    return v;
}

void WriteOptionsValues(const TOptionsValues& AValues, const QString& ALang) {
    using namespace KtSetting;
    // The language is not a member of TOptionsValues, so it arrives separately.
    WriteSetting(Lang, TSettingScope::ssUser, ALang);
    WriteSetting(ShowContactCountInTags, AValues.ShowContactCountInTags);
    WriteSetting(SupportMutilLevelTags, AValues.SupportMutilLevelTags);
    WriteSetting(SupportNamesakeRemind, AValues.SupportNamesakeRemind);
    WriteSetting(SupportCellphoneLocationAndType, AValues.SupportCellphoneLocationAndType);
    WriteSetting(CheckNewVerWhenAppStart, AValues.CheckNewVerWhenAppStart);
    WriteSetting(SyncDownInterval, AValues.SyncDownInterval);
    WriteSetting(SyncUpInterval, AValues.SyncUpInterval);
    WriteSetting(SyncDownWithPhoto, AValues.SyncDownWithPhoto);
    WriteSetting(SyncUpWithPhoto, AValues.SyncUpWithPhoto);
}

TOptionsValues DefaultOptionsValues(const TOptionsValues& ACurrent) {
    // A fresh value already holds every default through its member initialisers.
    TOptionsValues v;
    v.CheckNewVerWhenAppStart = ACurrent.CheckNewVerWhenAppStart;
    return v;
}
