#pragma once

#include "ContactData.h"
#include "NimbraHttp.h"

#include <QObject>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TContactDBModel;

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
    QObject* FContext;
    std::mutex FMutex;
    bool FShutdown = false;
    std::vector<std::shared_ptr<TCall>> FPending;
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

private:
    std::mutex FMutex;
    std::condition_variable FCondition;
    bool FStop = false;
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
};

// What a long-running worker works with.
struct TNimbraWorkerContext {
    TContactDBModel* Model = nullptr;
    IUiDispatcher* Ui = nullptr;           // null: routines run on the worker
    ISyncContactsView* View = nullptr;     // null: nothing is shown
    TNimbraCookieStore* Cookies = nullptr; // null: the program's store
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
    // Asks the loop to stop, ends a request in flight and waits for the end.
    void Stop();
    bool IsStarted() const { return FThread.joinable(); }

protected:
    virtual void Execute() = 0;
    bool Pause(int AMilliseconds) { return FStop.Pause(AMilliseconds); }
    bool StopRequested() { return FStop.StopRequested(); }
    // Runs ARoutine on the interface thread and waits for it.
    void RunOnUi(const std::function<void()>& ARoutine);

    TNimbraWorkerContext FContext;
    TNimbraHttp FIdHTTP;

private:
    void Run();
    std::thread FThread;
    std::mutex FStartMutex;
    TStopSignal FStop;
};

// The current time as the status lines show it.
QString NimbraStatusTime();
