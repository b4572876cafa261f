/*
 * Polls the service from a worker thread to decide whether the session is online, and lets the
 * main window's timers act on the answer. The two sides meet in Session: PollOnce sets IsOnline,
 * ServTimerTick reads it and signs out when it is false, and SignOut resets CloudType, which
 * leaves the poll loop idling rather than ended. The first SyncTimerTick starts the sync and the
 * poll.
 */
#include "NimbraMessageModel.h"

#include "AppFolders.h"
#include "ContactNimbraModel.h"
#include "KorvantaCommon.h"
#include "LangTable.h"
#include "NimbraJson.h"
#include "Session.h"
#include "UserNimbraModel.h"

// --- status poll ---

TNimbraMessageThread::TNimbraMessageThread(const TNimbraWorkerContext& AContext)
    : TNimbraWorkerThread(AContext) {}

// The loop must end here, while the Execute override and this class's fields still exist.
TNimbraMessageThread::~TNimbraMessageThread() {
    Stop();
}

void TNimbraMessageThread::Execute() {
    while (!StopRequested()) {
        if (Session::CloudType != ctNimbra) {
            // Pause returns false as soon as a stop is requested, so neither wait delays the
            // program's end.
            if (!Pause(FContext.Timings.PollIdlePause))
                return;
            continue;
        }
        PollOnce();
        if (!Pause(FContext.Timings.PollPause))
            return;
    }
}

void TNimbraMessageThread::PollOnce() {
    // Settings may have changed since the last pass; without this the poll would go on with the
    // old copy.
    TakeSessionValues();
    const THttpReply reply = FIdHTTP.Post(Url(NimbraPath::GetMessage), {});
    if (StopRequested())
        return; // cut short by the program's end: says nothing of the service
    // An answered but empty reply takes the session offline at once, without the tolerance given
    // to failures below, and leaves FErrorCount as it is.
    if (reply.Ok && reply.Body.trimmed().isEmpty()) {
        FSuccess = false;
        Session::IsOnline = false;
        return;
    }
    try {
        // A failed exchange is thrown so that it is counted in the same place as an unreadable
        // reply.
        if (!reply.Ok)
            throw ENimbraReplyError(reply.Error);
        const TNimbraMessageReply message = ReadNimbraMessage(reply.Body);
        FLoginUserID = message.LoginUserID;
        FServerDateTime = message.ServerDateTime;
        FSuccess = true;
        FErrorCount = 0;
        // A poll that was under way while the user signed out must not put
        // the ended session back online.
        if (Session::CloudType == ctNimbra)
            Session::IsOnline = true;
    } catch (const ENimbraReplyError&) {
        FSuccess = false;
        ++FErrorCount;
        // Failures 1 to 3 in a row leave IsOnline alone and the 4th clears it; one good poll
        // starts the count again from 0.
        if (FErrorCount > kToleratedFailures)
            Session::IsOnline = false;
    }
}

TNimbraMessageModel::TNimbraMessageModel(const TNimbraWorkerContext& AContext)
    : FNimbraMessageThread(std::make_unique<TNimbraMessageThread>(AContext)) {}

TNimbraMessageModel::~TNimbraMessageModel() {
    FNimbraMessageThread->Stop();
}

void TNimbraMessageModel::RunNimbraMessage() {
    FNimbraMessageThread->Start();
}

// --- the window's timers and sign-out ---

TNimbraSessionController::TNimbraSessionController(TUserNimbraModel& AUserNimbra,
                                                   TContactNimbraModel& AContactNimbra,
                                                   TNimbraMessageModel& ANimbraMessage,
                                                   TNimbraCookieStore* ACookies,
                                                   TNimbraSessionSettings* ASettings)
    : FUserNimbra(AUserNimbra), FContactNimbra(AContactNimbra), FNimbraMessage(ANimbraMessage),
      FCookies(ACookies ? ACookies : &NimbraCookieStore()),
      FSettings(ASettings ? ASettings : &NimbraSessionSettings()) {}

bool TNimbraSessionController::SyncTimerTick() {
    if (!FNimbraLoginFirst)
        return false;
    // Nothing here sets the flag again, so a later sign-in starts nothing new; the poll loop is
    // still alive and resumes once CloudType is ctNimbra.
    FNimbraLoginFirst = false;
    FContactNimbra.SyncContactsDown();
    FContactNimbra.SyncContactsUp();
    FNimbraMessage.RunNimbraMessage();
    return true;
}

QString TNimbraSessionController::ServTimerTick(const std::function<void()>& ARefreshUserArea) {
    if (FUserNimbra.IsSigningIn())
        return QString();
    // Read once, because the poll thread may change it: the caption and the sign-out must follow
    // the same value.
    const bool online = Session::IsOnline;
    const QString caption = NimbraCaption(online);
    if (!online)
        SignOut(ARefreshUserArea);
    return caption;
}

void TNimbraSessionController::SignOut(const std::function<void()>& ARefreshUserArea) {
    // Reset before the rest, so a poll finishing now does not set IsOnline again. The sequence
    // runs on every offline tick, so its steps must bear repeating.
    Session::CloudType = ctNone;
    Session::NimbraUser.FID = 0;
    Session::NimbraUser.FName.clear();
    Session::IsOnline = false;
    FSettings->SetNimbraUserID(0);
    if (ARefreshUserArea)
        ARefreshUserArea();
    // Takes the session cookie with it before the store is cleared.
    FUserNimbra.Logout();
    FCookies->Clear();
}

bool TNimbraSessionController::UpgradeTimerTick() {
    if (!Session::Options.CheckNewVerWhenAppStart)
        return false;
    CheckNewVersionForUpgrade(true);
    return true;
}

bool CheckNewVersionForUpgrade(bool AIsSilence) {
    return RunCommandLine(UpgradeCommandLine(AppPath(), CurrentLang(), AIsSilence));
}
