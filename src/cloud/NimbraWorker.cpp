/*
 * Gives the sync workers their thread, a stop signal that cuts pauses short, locked copies of the
 * session settings and a way to run steps on the interface thread. Run repeats Execute until it
 * returns normally or a stop is requested. A worker inside RunAndWait waits for the interface
 * thread, so that thread must call Shutdown on the dispatcher before it joins the worker, or each
 * would wait for the other.
 */
#include "NimbraWorker.h"

#include "Session.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

#include <algorithm>
#include <chrono>

// --- TQtUiDispatcher ---

struct TQtUiDispatcher::TCall {
    // Guards both flags and is held while Routine runs, so cancelling waits for a running routine
    // to end. A Routine must therefore not call Shutdown, which takes the same mutex.
    std::mutex Mutex;
    std::condition_variable Done;
    bool Finished = false;
    bool Cancelled = false;
    std::function<void()> Routine;
};

// Made on the interface thread (the context's): the wake-up of the queued
// calls runs there.
TQtUiDispatcher::TQtUiDispatcher(QObject* AContext)
    : FContext(AContext), FReceiver(std::make_unique<QObject>()),
      FWake(std::make_unique<TOwnerCall>(FReceiver.get())) {}

void TQtUiDispatcher::RunQueued() {
    for (;;) {
        std::shared_ptr<TCall> call;
        {
            // FMutex is held just to take one call off the list, so other threads can queue more
            // while a routine runs. A wake-up that finds the list already drained simply returns.
            std::lock_guard lock(FMutex);
            if (FQueued.empty())
                return;
            call = FQueued.front();
            FQueued.erase(FQueued.begin());
        }
        std::lock_guard lock(call->Mutex);
        if (!call->Cancelled) {
            try {
                call->Routine();
            } catch (const std::exception& e) {
                qWarning("A sync step on the interface thread failed: %s", e.what());
            } catch (...) {
                qWarning("A sync step on the interface thread failed: unknown error");
            }
        }
        // Set even when the routine threw or was skipped, as the waiting thread would otherwise
        // never wake.
        call->Finished = true;
        call->Done.notify_all();
    }
}

TQtUiDispatcher::~TQtUiDispatcher() {
    Shutdown();
}

bool TQtUiDispatcher::RunAndWait(const std::function<void()>& ARoutine) {
    // Queuing from the interface thread would make it wait for itself. On this path an exception
    // from the routine reaches the caller; on the queued path it is logged.
    if (FContext->thread() == QThread::currentThread()) {
        ARoutine();
        return true;
    }
    auto call = std::make_shared<TCall>();
    call->Routine = ARoutine;
    {
        std::lock_guard lock(FMutex);
        if (FShutdown)
            return false;
        // FPending lets Shutdown find calls whose callers still wait. If Shutdown comes between
        // this block and the next, the call is already cancelled: the wait ends at once and
        // RunQueued skips it.
        FPending.push_back(call);
    }
    // The call travels through our own list, locked with our mutex; the
    // wake-up only says that the list has something.
    {
        std::lock_guard lock(FMutex);
        FQueued.push_back(call);
    }
    FWake->Post([this] { RunQueued(); });
    bool ran = false;
    {
        std::unique_lock lock(call->Mutex);
        call->Done.wait(lock, [&] { return call->Finished || call->Cancelled; });
        // RunQueued marks skipped calls as finished too, so Finished alone does not show that the
        // routine ran.
        ran = call->Finished && !call->Cancelled;
        call->Cancelled = true; // a late delivery no longer runs the routine
    }
    std::lock_guard lock(FMutex);
    FPending.erase(std::remove(FPending.begin(), FPending.end(), call), FPending.end());
    return ran;
}

void TQtUiDispatcher::Shutdown() {
    // Locks FMutex first and the call's mutex second. The other methods never hold both, and
    // taking them in the opposite order could deadlock.
    std::lock_guard lock(FMutex);
    FShutdown = true;
    for (const auto& call : FPending) {
        std::lock_guard callLock(call->Mutex);
        call->Cancelled = true;
        call->Done.notify_all();
    }
}

// --- TStopSignal ---

bool TStopSignal::Pause(int AMilliseconds) {
    std::unique_lock lock(FMutex);
    // Zero or less does not wait and just reports the stop state. The predicate keeps a spurious
    // wake-up from ending the pause early; a stop after 1 of 5 seconds returns false right then.
    if (AMilliseconds > 0) {
        ++FPausing;
        FCondition.wait_for(lock, std::chrono::milliseconds(AMilliseconds), [this] { return FStop; });
        --FPausing;
    }
    return !FStop;
}

bool TStopSignal::Pausing() {
    std::lock_guard lock(FMutex);
    return FPausing > 0;
}

void TStopSignal::RequestStop() {
    std::lock_guard lock(FMutex);
    // Changed under the mutex so that a thread about to sleep in Pause cannot miss it. Nothing
    // here clears it: a stop is final.
    FStop = true;
    FCondition.notify_all();
}

bool TStopSignal::StopRequested() {
    std::lock_guard lock(FMutex);
    return FStop;
}

// --- session values ---

TNimbraSessionValues TNimbraSessionValues::FromSession() {
    TNimbraSessionValues values;
    values.HostURL = Session::NimbraHostURL;
    values.NimbraUserID = Session::NimbraUser.FID;
    values.SyncUpWithPhoto = Session::Options.SyncUpWithPhoto;
    values.SyncDownWithPhoto = Session::Options.SyncDownWithPhoto;
    values.SyncUpInterval = Session::Options.SyncUpInterval;
    values.SyncDownInterval = Session::Options.SyncDownInterval;
    return values;
}

TNimbraSessionValues TNimbraSessionSettings::Get() const {
    // Hands out a copy, so a worker keeps one consistent set of values through a pass while the
    // interface changes them.
    std::lock_guard lock(FMutex);
    return FValues;
}

void TNimbraSessionSettings::Set(const TNimbraSessionValues& AValues) {
    std::lock_guard lock(FMutex);
    FValues = AValues;
}

void TNimbraSessionSettings::Publish() {
    Set(TNimbraSessionValues::FromSession());
}

void TNimbraSessionSettings::SetHostURL(const QString& AHostURL) {
    // Changes one field under the lock; a Get followed by a Set could overwrite what another
    // thread changed in between.
    std::lock_guard lock(FMutex);
    FValues.HostURL = AHostURL;
}

void TNimbraSessionSettings::SetNimbraUserID(int AID) {
    std::lock_guard lock(FMutex);
    FValues.NimbraUserID = AID;
}

void TNimbraSessionSettings::SetOptions(const TSessionOptions& AOptions) {
    std::lock_guard lock(FMutex);
    FValues.SyncUpWithPhoto = AOptions.SyncUpWithPhoto;
    FValues.SyncDownWithPhoto = AOptions.SyncDownWithPhoto;
    FValues.SyncUpInterval = AOptions.SyncUpInterval;
    FValues.SyncDownInterval = AOptions.SyncDownInterval;
}

TNimbraSessionSettings& NimbraSessionSettings() {
    static TNimbraSessionSettings settings;
    return settings;
}

// --- TNimbraWorkerThread ---

TNimbraWorkerThread::TNimbraWorkerThread(const TNimbraWorkerContext& AContext)
    : FContext(AContext), FIdHTTP(AContext.Cookies ? AContext.Cookies : &NimbraCookieStore()) {
    if (!FContext.Settings)
        FContext.Settings = &NimbraSessionSettings();
    FIdHTTP.SetTimeouts(FContext.Timings.ConnectTimeout, FContext.Timings.TotalTimeout);
    FSession = FContext.Settings->Get();
}

void TNimbraWorkerThread::TakeSessionValues() {
    FSession = FContext.Settings->Get();
}

TNimbraWorkerThread::~TNimbraWorkerThread() {
    // Derived classes stop the loop in their own destructor, before their
    // members go; this is the last guard.
    Stop();
}

bool TNimbraWorkerThread::Start() {
    std::lock_guard lock(FStartMutex);
    // A thread that has ended stays joinable until Stop joins it, and by then the stop flag is
    // set, so a worker starts at most once.
    if (FThread.joinable() || FStop.StopRequested())
        return false;
    {
        std::lock_guard endLock(FEndMutex);
        // Set before the thread exists, so that a WaitForStop right after Start does not take the
        // worker for ended.
        FRunning = true;
    }
    FThread = std::thread([this] { Run(); });
    return true;
}

void TNimbraWorkerThread::RequestStop() {
    // The signal goes first: a worker whose request is then aborted already sees the stop and does
    // not count it as a service failure.
    FStop.RequestStop();
    if (FAbortRequestOnStop)
        FIdHTTP.Abort();
}

bool TNimbraWorkerThread::WaitForStop(int AMilliseconds) {
    std::unique_lock lock(FEndMutex);
    return FEnded.wait_for(lock, std::chrono::milliseconds(std::max(AMilliseconds, 0)),
                           [this] { return !FRunning; });
}

void TNimbraWorkerThread::Stop() {
    RequestStop();
    std::lock_guard lock(FStartMutex);
    // A thread cannot join itself, so a Stop from within the worker just leaves the request
    // standing. Repeated calls find nothing left to join.
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
}

void TNimbraWorkerThread::Run() {
    while (!FStop.StopRequested()) {
        try {
            Execute();
            break;
        } catch (const std::exception& e) {
            // A failure that escaped a pass (a database error, say) must
            // not end the program; the loop starts over after a pause.
            qWarning("A sync pass failed: %s", e.what());
            if (!Pause(1000))
                break;
        } catch (...) {
            qWarning("A sync pass failed: unknown error");
            if (!Pause(1000))
                break;
        }
    }
    std::lock_guard lock(FEndMutex);
    FRunning = false;
    FEnded.notify_all();
}

void TNimbraWorkerThread::RunOnUi(const std::function<void()>& ARoutine) {
    // The result is ignored: after Shutdown the routine may not run, so values it should fill need
    // a usable start value. Without a dispatcher it runs on the calling thread.
    if (FContext.Ui)
        FContext.Ui->RunAndWait(ARoutine);
    else
        ARoutine();
}

QString NimbraStatusTime() {
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));
}
