#pragma once

#include <QString>

// The options of the options dialog as one value, read from and written to
// the signed-in user's settings file (section "ktGeneralSections").
struct TOptionsValues {
    bool ShowContactCountInTags = true;
    bool SupportMutilLevelTags = false;
    bool SupportNamesakeRemind = true;
    bool SupportCellphoneLocationAndType = true;
    bool CheckNewVerWhenAppStart = true;
    double SyncDownInterval = 5; // minutes, 3 to 10
    double SyncUpInterval = 0.5; // minutes, 0.3 to 10
    bool SyncDownWithPhoto = true;
    bool SyncUpWithPhoto = true;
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
