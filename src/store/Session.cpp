#include "Session.h"

#include "ContactDBModel.h"
#include "Settings.h"

#include <QLocale>

namespace Session {
namespace {
std::unique_ptr<TContactDBModel> gContactDB;
TKtContactList gContactList;
} // namespace

TContactDBModel* ContactDB() {
    return gContactDB.get();
}
void SetContactDB(std::unique_ptr<TContactDBModel> AModel) {
    gContactDB = std::move(AModel);
}
TKtContactList& ContactList() {
    return gContactList;
}
} // namespace Session

void ReadOptionsBase(TMainWindowOptions& AWindow, TSessionOptions& AOptions, bool AIsFirstTimeRunApp,
                     const QString& ACurrentLang) {
    const QString file = UserSettingsFile();
    auto readInt = [&](const char* AKey, const char* ADefault) {
        return ReadIntSetting(file, QString::fromLatin1(AKey), QString::fromLatin1(ADefault));
    };
    auto readBool = [&](const char* AKey, const char* ADefault) {
        return ReadBoolSetting(file, QString::fromLatin1(AKey), QString::fromLatin1(ADefault));
    };
    AWindow.FContactSortField =
        readInt("ContactSortField", "0") == 1 ? TContactSortField::csfUpdateTime : TContactSortField::csfName;
    AWindow.FContactSortOrder =
        readInt("ContactSortOrder", "0") == 1 ? TContactSortOrder::csoDesc : TContactSortOrder::csoAsc;
    AWindow.FIsShowContactsCount = readBool("ShowContactCountInTags", "True");
    AWindow.FIsSupportMutilLevelTags = readBool("SupportMutilLevelTags", "False");

    AOptions.SupportNamesakeRemind = readBool("SupportNamesakeRemind", "True");
    AOptions.SupportCellphoneLocationAndType = readBool("SupportCellphoneLocationAndType", "True");
    if (AIsFirstTimeRunApp && ACurrentLang != QLatin1String("zh"))
        AOptions.SupportCellphoneLocationAndType = false;
    AOptions.CheckNewVerWhenAppStart = readBool("CheckNewVerWhenAppStart", "True");
    AOptions.SyncDownInterval =
        ReadIntervalSettingMs(file, QStringLiteral("SyncDownInterval"), QStringLiteral("5"));
    AOptions.SyncUpInterval =
        ReadIntervalSettingMs(file, QStringLiteral("SyncUpInterval"), QStringLiteral("0.5"));
    AOptions.SyncDownWithPhoto = readBool("SyncDownWithPhoto", "True");
    AOptions.SyncUpWithPhoto = readBool("SyncUpWithPhoto", "True");
}

void SetProgramDateFormat() {
    // Our own conversions go through FormatDateTimeText/ParseDateTimeText;
    // the C locale keeps number formatting ("." separator) stable too.
    QLocale::setDefault(QLocale::c());
}
