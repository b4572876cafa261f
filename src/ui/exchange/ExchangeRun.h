#pragma once

#include "ContactDBModel.h"
#include "ExchangeWizardLogic.h"

#include "OwnerCall.h"

#include <QObject>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// One export or import run beside the window: the job runs on a worker
// thread; its progress reports are collected and handed to the window's
// thread in batches (at most one every AIntervalMs, and the rest at the
// end), so the window stays responsive and never repaints per record.
//
// Usage:
//   FRun.Start([this](const TProcessFunc& AReport, const std::atomic<bool>& ACancel) {
//       return model.ImportContactsVCF(file, count, AReport, true, &summary);  // summary.CancelRequest =
//       &ACancel
//   });
//   connect(&FRun, &TExchangeRun::Progress, ...);   // batches on the window's thread
//   connect(&FRun, &TExchangeRun::Finished, ...);   // Result(), Error(), Cancelled()
//   FRun.RequestCancel();
// The job must not touch widgets. An exception that leaves the job ends the
// run with Error() set to its message. The destructor cancels a run that is
// still going and waits for it.
class TExchangeRun : public QObject {
    Q_OBJECT
public:
    using TJob = std::function<bool(const TProcessFunc& AReport, const std::atomic<bool>& ACancel)>;

    explicit TExchangeRun(QObject* AParent = nullptr, int AIntervalMs = 25);
    ~TExchangeRun() override;

    void Start(TJob AJob);
    void RequestCancel() { FCancel = true; }
    bool IsRunning() const { return FThread.joinable(); }
    bool CancelRequested() const { return FCancel; }

    // After Finished.
    bool Result() const { return FResult; }
    QString Error() const { return FError; }
    // The job ended early because of RequestCancel (an export throws
    // TExchangeCancelled from its report; an import stops by its summary).
    bool Cancelled() const { return FCancelled; }
    void SetCancelled() { FCancelled = true; }

    // Thrown by a report callback to end a job that has no other way to stop.
    struct TExchangeCancelled {};
    // The report callback of a job that stops by throwing.
    void ThrowIfCancelled() const {
        if (FCancel)
            throw TExchangeCancelled{};
    }

signals:
    void Progress(const std::vector<TExchangeProgress>& AReports);
    void Finished();

private:
    // On the worker: hands the collected reports over when AIntervalMs
    // passed since the last hand-over, or at the end (AFinal).
    void HandOver(bool AFinal);
    // On the window's thread.
    void Drain(bool AFinal);
    std::thread FThread;
    const int FIntervalMs;
    const TOwnerCall FToWindow;
    std::mutex FLock;
    std::vector<TExchangeProgress> FPending;
    std::atomic<bool> FCancel{false};
    bool FResult = false;
    bool FCancelled = false;
    QString FError;
};
