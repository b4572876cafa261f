/*
 * Holds the program-wide contact model and contact list, and fills the window and session options
 * from the stored settings. The compile-time checks tie the options' initial values to the
 * settings table, so changing a default on one side alone stops the build. ReadOptionsBase then
 * overwrites those initial values with what the settings return.
 */
#include "Session.h"

#include "ContactDBModel.h"
#include "SettingsTable.h"

#include <QLocale>

namespace Session {
namespace {
std::unique_ptr<TContactDBModel> gContactDB;
TKtContactList gContactList;
} // namespace

TContactDBModel* ContactDB() {
    return gContactDB.get();
}
// Takes ownership and destroys the previous model, so pointers obtained earlier from ContactDB()
// must no longer be used. Until the first call ContactDB() returns null.
void SetContactDB(std::unique_ptr<TContactDBModel> AModel) {
    gContactDB = std::move(AModel);
}
TKtContactList& ContactList() {
    return gContactList;
}
} // namespace Session

// The options' initial values are the table's defaults.
static_assert(TSessionOptions{}.SupportNamesakeRemind == KtSetting::SupportNamesakeRemind.Default);
static_assert(TSessionOptions{}.SupportCellphoneLocationAndType ==
              KtSetting::SupportCellphoneLocationAndType.Default);
static_assert(TSessionOptions{}.CheckNewVerWhenAppStart == KtSetting::CheckNewVerWhenAppStart.Default);
static_assert(TSessionOptions{}.SyncDownWithPhoto == KtSetting::SyncDownWithPhoto.Default);
static_assert(TSessionOptions{}.SyncUpWithPhoto == KtSetting::SyncUpWithPhoto.Default);
// The setting counts in units of 60000 ms, the option in milliseconds: 5 in the table would have
// to be 300000 here.
static_assert(TSessionOptions{}.SyncDownInterval == int(KtSetting::SyncDownInterval.Default * 60000));
static_assert(TSessionOptions{}.SyncUpInterval == int(KtSetting::SyncUpInterval.Default * 60000));
static_assert(TMainWindowOptions{}.FIsShowContactsCount == KtSetting::ShowContactCountInTags.Default);
static_assert(TMainWindowOptions{}.FIsSupportMutilLevelTags == KtSetting::SupportMutilLevelTags.Default);

void ReadOptionsBase(TMainWindowOptions& AWindow, TSessionOptions& AOptions, bool AIsFirstTimeRunApp,
                     const QString& ACurrentLang) {
    // Any stored value other than 1 falls back to sorting by name, and likewise to ascending order
    // below.
    AWindow.FContactSortField = ReadSetting(KtSetting::ContactSortField) == 1
                                    ? TContactSortField::csfUpdateTime
                                    : TContactSortField::csfName;
    AWindow.FContactSortOrder = ReadSetting(KtSetting::ContactSortOrder) == 1 ? TContactSortOrder::csoDesc
                                                                              : TContactSortOrder::csoAsc;
    AWindow.FIsShowContactsCount = ReadSetting(KtSetting::ShowContactCountInTags);
    AWindow.FIsSupportMutilLevelTags = ReadSetting(KtSetting::SupportMutilLevelTags);

    AOptions.SupportNamesakeRemind = ReadSetting(KtSetting::SupportNamesakeRemind);
    AOptions.SupportCellphoneLocationAndType = ReadSetting(KtSetting::SupportCellphoneLocationAndType);
    // Must follow the read above, which would otherwise undo it. The comparison is exact, so only
    // "zh" itself keeps the stored value on a first run. The change is made in AOptions alone;
    // nothing is written to the settings here.
    if (AIsFirstTimeRunApp && ACurrentLang != QLatin1String("zh"))
        AOptions.SupportCellphoneLocationAndType = false;
    AOptions.CheckNewVerWhenAppStart = ReadSetting(KtSetting::CheckNewVerWhenAppStart);
    AOptions.SyncDownInterval = ReadIntervalMs(KtSetting::SyncDownInterval);
    AOptions.SyncUpInterval = ReadIntervalMs(KtSetting::SyncUpInterval);
    AOptions.SyncDownWithPhoto = ReadSetting(KtSetting::SyncDownWithPhoto);
    AOptions.SyncUpWithPhoto = ReadSetting(KtSetting::SyncUpWithPhoto);
}

// Call this early: it sets the locale for QLocale objects default-constructed afterwards.
void SetProgramDateFormat() {
    // Our own conversions go through FormatDateTimeText/ParseDateTimeText;
    // the C locale keeps number formatting ("." separator) stable too.
    QLocale::setDefault(QLocale::c());
}
