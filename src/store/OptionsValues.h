#pragma once

#include "SettingsTable.h"

#include <QString>

// The options of the options dialog as one value, read from and written to
// the signed-in user's settings file (section "ktGeneralSections").
struct TOptionsValues {
    bool ShowContactCountInTags = KtSetting::ShowContactCountInTags.Default;
    bool SupportMutilLevelTags = KtSetting::SupportMutilLevelTags.Default;
    bool SupportNamesakeRemind = KtSetting::SupportNamesakeRemind.Default;
    bool SupportCellphoneLocationAndType = KtSetting::SupportCellphoneLocationAndType.Default;
    bool CheckNewVerWhenAppStart = KtSetting::CheckNewVerWhenAppStart.Default;
    double SyncDownInterval = KtSetting::SyncDownInterval.Default; // minutes
    double SyncUpInterval = KtSetting::SyncUpInterval.Default;
    bool SyncDownWithPhoto = KtSetting::SyncDownWithPhoto.Default;
    bool SyncUpWithPhoto = KtSetting::SyncUpWithPhoto.Default;
};

// The stored options; a missing key, or a value that does not read, gives
// that option's default. Intervals are kept within their ranges.
TOptionsValues ReadOptionsValues();
// Writes "Lang" and every option. Raises ESettingsError when the file
// cannot be saved.
void WriteOptionsValues(const TOptionsValues& AValues, const QString& ALang);
// The values "Default" sets: every default except the new-version check,
// which keeps ACurrent's value.
TOptionsValues DefaultOptionsValues(const TOptionsValues& ACurrent);
