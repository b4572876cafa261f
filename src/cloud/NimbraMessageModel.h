#pragma once

#include "NimbraWorker.h"

#include <functional>
#include <memory>

class TUserNimbraModel;
class TContactNimbraModel;

// The status poll: tells whether the service still answers the session.
class TNimbraMessageThread : public TNimbraWorkerThread {
public:
    explicit TNimbraMessageThread(const TNimbraWorkerContext& AContext);
    ~TNimbraMessageThread() override;

    // One poll (the loop's body while a session is open).
    void PollOnce();

    // Failed polls in a row that still leave the session online.
    static constexpr int kToleratedFailures = 3;

    int FLoginUserID = 0;
    TDateTime FServerDateTime;
    bool FSuccess = false;
    int FErrorCount = 0;

protected:
    void Execute() override;
};

class TNimbraMessageModel {
public:
    explicit TNimbraMessageModel(const TNimbraWorkerContext& AContext);
    ~TNimbraMessageModel();
    TNimbraMessageModel(const TNimbraMessageModel&) = delete;
    TNimbraMessageModel& operator=(const TNimbraMessageModel&) = delete;

    // Starts the poll worker (once per run; later calls do nothing).
    void RunNimbraMessage();
    TNimbraMessageThread& Thread() { return *FNimbraMessageThread; }

private:
    std::unique_ptr<TNimbraMessageThread> FNimbraMessageThread;
};

// The cloud side of the main window's timers and of its sign-out command;
// the window owns the timers, the caption and the user area and calls
// these from its handlers (all on the interface thread).
class TNimbraSessionController {
public:
    static constexpr int kSyncTimerInterval = 10000;
    static constexpr int kServTimerInterval = 10000;
    static constexpr int kUpgradeFirstInterval = 30000;
    static constexpr int kUpgradeInterval = 21600000;

    // ACookies: the store the sign-out clears; ASettings: the workers'
    // session values the sign-out updates (null: the program's).
    TNimbraSessionController(TUserNimbraModel& AUserNimbra, TContactNimbraModel& AContactNimbra,
                             TNimbraMessageModel& ANimbraMessage, TNimbraCookieStore* ACookies = nullptr,
                             TNimbraSessionSettings* ASettings = nullptr);

    // tmrSyncTimer (the window switches the timer off first): the first tick
    // after the first cloud sign-in starts sync down, sync up and the poll.
    // True when this tick started them.
    bool SyncTimerTick();
    // tmrServTimer: the caption to show; when offline the sign-out sequence
    // runs (ARefreshUserArea is the window's user area refresh). While a
    // cloud sign-in runs the tick does nothing and returns an empty text
    // (the caption stays): signing out would clear the cookie store under
    // the sign-in.
    QString ServTimerTick(const std::function<void()>& ARefreshUserArea);
    // The sign-out sequence (after the window's confirmation, if any):
    // session values reset, user area refreshed, the service session ended,
    // the cookie store cleared. Never waits for the network.
    void SignOut(const std::function<void()>& ARefreshUserArea);
    // tmrUpgradeTimer (the window then sets kUpgradeInterval): a silent
    // upgrade check when the option is on. True when it started one.
    bool UpgradeTimerTick();

    bool FNimbraLoginFirst = true;

private:
    TUserNimbraModel& FUserNimbra;
    TContactNimbraModel& FContactNimbra;
    TNimbraMessageModel& FNimbraMessage;
    TNimbraCookieStore* FCookies;
    TNimbraSessionSettings* FSettings;
};

// Starts the upgrade program ("-L:<lang> -App:ktContacts", " -Silence")
// without waiting; its start is not checked.
bool CheckNewVersionForUpgrade(bool AIsSilence);
