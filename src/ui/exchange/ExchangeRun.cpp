/*
 * Runs a job on a worker thread and brings its reports back to the owner. The worker appends to
 * FPending under FLock and posts Drain, which takes the batch and emits Progress; the final Drain
 * also joins the thread and emits Finished. A joinable FThread marks a run as going, so Start does
 * nothing until that final Drain is through.
 */
#include "ExchangeRun.h"

#include "ExchangeCommon.h"

#include <QElapsedTimer>

TExchangeRun::TExchangeRun(QObject* AParent, int AIntervalMs)
    : QObject(AParent), FIntervalMs(AIntervalMs), FToWindow(this) {}

// Destroying a joinable std::thread would end the program; the wait lasts until the job notices
// FCancel or finishes.
TExchangeRun::~TExchangeRun() {
    FCancel = true;
    if (FThread.joinable())
        FThread.join();
}

void TExchangeRun::Start(TJob AJob) {
    if (FThread.joinable())
        return;
    FCancel = false;
    FResult = false;
    FCancelled = false;
    FError.clear();
    FPending.clear();
    FThread = std::thread([this, job = std::move(AJob)] {
        QElapsedTimer sinceHandOver;
        sinceHandOver.start();
        const TProcessFunc report = [&](int ATotal, int AIndex, bool AResult, const QString& AName) {
            {
                std::lock_guard lock(FLock);
                FPending.push_back({ATotal, AIndex, AResult, AName});
            }
            // With 25 ms, reports at 10, 20 and 30 ms leave together at 30.
            if (sinceHandOver.elapsed() >= FIntervalMs) {
                HandOver(false);
                sinceHandOver.restart();
            }
        };
        bool result = false;
        QString error;
        bool cancelled = false;
        try {
            result = job(report, FCancel);
        } catch (const TExchangeCancelled&) {
            cancelled = true;
        } catch (const EExchangeError& e) {
            error = e.Message();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        } catch (...) {
            error = QStringLiteral("unknown error");
        }
        {
            std::lock_guard lock(FLock);
            FResult = result;
            FError = error;
            FCancelled = FCancelled || cancelled;
        }
        HandOver(true);
    });
}

void TExchangeRun::HandOver(bool AFinal) {
    FToWindow.Post([this, AFinal] { Drain(AFinal); });
}

void TExchangeRun::Drain(bool AFinal) {
    std::vector<TExchangeProgress> reports;
    {
        std::lock_guard lock(FLock);
        // Taken under the lock but emitted without it, so slow slots don't hold up the worker.
        reports.swap(FPending);
    }
    if (!reports.empty())
        emit Progress(reports);
    if (!AFinal)
        return;
    // Joined before Finished, so that a slot can Start the next run.
    if (FThread.joinable())
        FThread.join();
    emit Finished();
}
