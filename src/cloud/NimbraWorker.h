#pragma once

#include "ContactData.h"
#include "NimbraHttp.h"
#include "OwnerCall.h"

#include <QObject>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TContactDBModel;
struct TSessionOptions;

// The one way workers reach the interface thread: a routine handed over and
// waited for. The window implements it (TQtUiDispatcher below); tests
// implement it without a window.
class IUiDispatcher {
public:
    virtual ~IUiDispatcher() = default;
    // Runs ARoutine on the interface thread and returns once it has run;
    // false when it was dropped (the interface is gone or going).
    virtual bool RunAndWait(const std::function<void()>& ARoutine) = 0;
};

// The Qt form: the routine is queued to the thread of AContext (the
// interface thread) and the worker waits on a condition, so that Shutdown()
// can release waiting workers while the interface thread itself waits for
// them to end (no dead lock at exit). After Shutdown() routines are dropped.
class TQtUiDispatcher : public IUiDispatcher {
public:
    explicit TQtUiDispatcher(QObject* AContext);
    ~TQtUiDispatcher() override;
    bool RunAndWait(const std::function<void()>& ARoutine) override;
    void Shutdown();

private:
    struct TCall;
    void RunQueued(); // on the interface thread
    QObject* FContext;
    std::unique_ptr<QObject> FReceiver; // on the interface thread, as long as the dispatcher
    std::unique_ptr<TOwnerCall> FWake;  // wakes FReceiver to run the queued calls
    std::mutex FMutex;
    bool FShutdown = false;
    std::vector<std::shared_ptr<TCall>> FPending; // calls whose workers wait
    std::vector<std::shared_ptr<TCall>> FQueued;  // calls not yet run
};

// The routines of the main window that the sync workers run through the
// dispatcher (all run on the interface thread).
class ISyncContactsView {
public:
    virtual ~ISyncContactsView() = default;
    // The status label lblSync.
    virtual void SetSyncStatus(const QString& AText) = 0;
    // Sync down's list routine: a contact was added, updated, or the
    // contacts not in AKeep were removed.
    virtual void SyncDownContactAdded(int AContactID) = 0;
    virtual void SyncDownContactUpdated(int AContactID) = 0;
    virtual void SyncDownContactsRemoved(const TKtContactList& AKeep) = 0;
    // Rebuild the tag tree keeping the selected tag.
    virtual void SyncDownTagsChanged() = 0;
};

// Pauses that a stop request ends at once.
class TStopSignal {
public:
    // Waits AMilliseconds; false when stop was requested (before or during).
    bool Pause(int AMilliseconds);
    void RequestStop();
    bool StopRequested();
    // True while a Pause() waits (tests wait for a worker to be idle).
    bool Pausing();

private:
    std::mutex FMutex;
    std::condition_variable FCondition;
    bool FStop = false;
    int FPausing = 0;
};

// The pauses of the long-running workers; the program uses the defaults,
// tests and the benchmark shorten them.
struct TNimbraTimings {
    int SyncUpIdlePause = 10000;   // no session, importing, or sync down busy
    int SyncUpJobPause = 10;       // after each job
    int SyncDownIdlePause = 60000; // no session
    int SyncDownBusyPause = 30000; // queue not empty or importing
    int SyncDownContactPause = 100;
    int SyncDownTagPause = 10;
    int PollIdlePause = 30000;
    int PollPause = 60000;
    // Sync intervals; negative: the user's options.
    int SyncUpInterval = -1;
    int SyncDownInterval = -1;
    // Time limits of the worker's requests.
    int ConnectTimeout = TNimbraHttp::kDefaultConnectTimeoutMs;
    int TotalTimeout = TNimbraHttp::kDefaultTotalTimeoutMs;
};

// The session values a worker needs, as one copy.
struct TNimbraSessionValues {
    QString HostURL;      // the service's base address ("NimbraHost")
    int NimbraUserID = 0; // the signed-in cloud account, 0 when none
    bool SyncUpWithPhoto = true;
    bool SyncDownWithPhoto = true;
    int SyncUpInterval = 30000; // milliseconds
    int SyncDownInterval = 300000;

    // The values of the session globals (Session::NimbraHostURL,
    // Session::NimbraUser, Session::Options); interface thread only.
    static TNimbraSessionValues FromSession();
};

// How the session values travel from the interface thread to the workers.
// The interface thread owns the session globals and writes them without a
// lock; the workers never read those. Instead the main window writes this
// object whenever a value a worker needs changes (after start-up has read
// the options, after a cloud sign-in or sign-out, after the options dialog;
// Publish() takes them all from the globals), and each worker copies it
// under the lock when a pass (or a poll) starts and works with its copy
// until the pass ends. A change therefore reaches a worker at its next pass.
class TNimbraSessionSettings {
public:
    TNimbraSessionSettings() = default;
    explicit TNimbraSessionSettings(const TNimbraSessionValues& AValues) : FValues(AValues) {}
    TNimbraSessionSettings(const TNimbraSessionSettings&) = delete;
    TNimbraSessionSettings& operator=(const TNimbraSessionSettings&) = delete;

    TNimbraSessionValues Get() const;
    void Set(const TNimbraSessionValues& AValues);
    // Set(TNimbraSessionValues::FromSession()); interface thread only.
    void Publish();
    void SetHostURL(const QString& AHostURL);
    void SetNimbraUserID(int AID);
    void SetOptions(const TSessionOptions& AOptions);

private:
    mutable std::mutex FMutex;
    TNimbraSessionValues FValues;
};

// The program's settings object (created on first use, lives until exit);
// the workers use it when their context names none.
TNimbraSessionSettings& NimbraSessionSettings();

// What a long-running worker works with.
struct TNimbraWorkerContext {
    TContactDBModel* Model = nullptr;
    IUiDispatcher* Ui = nullptr;                // null: routines run on the worker
    ISyncContactsView* View = nullptr;          // null: nothing is shown
    TNimbraCookieStore* Cookies = nullptr;      // null: the program's store
    TNimbraSessionSettings* Settings = nullptr; // null: the program's
    TNimbraTimings Timings;
};

// A long-running worker: created suspended, started once, asked to stop and
// joined by its owner. Nothing thrown leaves its loop.
class TNimbraWorkerThread {
public:
    explicit TNimbraWorkerThread(const TNimbraWorkerContext& AContext);
    virtual ~TNimbraWorkerThread();
    TNimbraWorkerThread(const TNimbraWorkerThread&) = delete;
    TNimbraWorkerThread& operator=(const TNimbraWorkerThread&) = delete;

    // Starts the loop; false when it was started before.
    bool Start();
    // Asks the loop to stop and returns at once. The loop ends after its
    // current step; a request in flight is ended at once, except by a
    // worker whose request changes the service (sync up): that one runs to
    // its end, bounded by the request's time limits, so that what the
    // service did is recorded locally.
    void RequestStop();
    // Waits at most AMilliseconds for the loop to end; true when it has
    // ended (or never started).
    bool WaitForStop(int AMilliseconds);
    // RequestStop() and waits for the end.
    void Stop();
    bool IsStarted() const { return FThread.joinable(); }
    // True while the loop waits in one of its pauses.
    bool IsPausing() { return FStop.Pausing(); }

protected:
    virtual void Execute() = 0;
    // Copies the session values for the pass that starts now.
    void TakeSessionValues();
    // The service's address of APath, from the values of this pass.
    QString Url(const QString& APath) const { return FSession.HostURL + APath; }
    bool Pause(int AMilliseconds) { return FStop.Pause(AMilliseconds); }
    bool StopRequested() { return FStop.StopRequested(); }
    // Runs ARoutine on the interface thread and waits for it.
    void RunOnUi(const std::function<void()>& ARoutine);

    TNimbraWorkerContext FContext;
    TNimbraHttp FIdHTTP;
    TNimbraSessionValues FSession; // the values of the current pass
    bool FAbortRequestOnStop = true;

private:
    void Run();
    std::thread FThread;
    std::mutex FStartMutex;
    TStopSignal FStop;
    std::mutex FEndMutex;
    std::condition_variable FEnded;
    bool FRunning = false;
};

// The current time as the status lines show it.
QString NimbraStatusTime();
