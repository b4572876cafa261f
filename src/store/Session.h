#pragma once

#include "ContactData.h"
#include "NimbraUserData.h"
#include "SysUserData.h"

#include <QString>
#include <atomic>
#include <memory>

class TContactDBModel;

// The process-wide state of one signed-in user of the contact manager,
// created by the start-up sequence and freed when the main window goes.
// The flags are read by the sync workers and written by one side each.
namespace Session {

inline QString NimbraHostURL;              // common option "NimbraHost"
inline std::atomic<int> CloudType{ctNone}; // a TCloudType
inline std::atomic<bool> IsOnline{false};
inline std::atomic<bool> IsSyncingDown{false};
inline std::atomic<bool> IsImportingContacts{false};

inline TKtLoginUserInfo LoginUser;
inline TKtNimbraUserInfo NimbraUser;
inline QString UserContactDBFile;

// The model over the signed-in user's contact database and all contacts of
// the user in the current sort order.
TContactDBModel* ContactDB();
void SetContactDB(std::unique_ptr<TContactDBModel> AModel);
TKtContactList& ContactList();

} // namespace Session

// Per-user options held while the program runs.
struct TSessionOptions {
    bool SupportNamesakeRemind = true;
    bool SupportCellphoneLocationAndType = true;
    bool CheckNewVerWhenAppStart = true;
    bool SyncDownWithPhoto = true;
    bool SyncUpWithPhoto = true;
    int SyncDownInterval = 300000; // milliseconds
    int SyncUpInterval = 30000;
};

// The options the main window keeps in its own fields.
struct TMainWindowOptions {
    bool FIsShowContactsCount = true;
    bool FIsSupportMutilLevelTags = false;
    TContactSortField FContactSortField = TContactSortField::csfName;
    TContactSortOrder FContactSortOrder = TContactSortOrder::csoAsc;
};

namespace Session {
inline TSessionOptions Options;
}

// Reads the per-user options from the signed-in user's settings file. On
// the first run with a language other than "zh" the cellphone location is
// switched off whatever the file holds. The intervals are kept within
// their ranges (3 to 10 minutes down, 0.3 to 10 minutes up). A value that
// does not convert raises ESettingsError naming file and key.
void ReadOptionsBase(TMainWindowOptions& AWindow, TSessionOptions& AOptions, bool AIsFirstTimeRunApp,
                     const QString& ACurrentLang);

// Sets the program-wide date format (dates "yyyy-m-d", times 24-hour) for
// conversions that go through the system locale.
void SetProgramDateFormat();
