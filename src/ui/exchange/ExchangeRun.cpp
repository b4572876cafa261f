#include "ExchangeRun.h"

#include "ExchangeCommon.h"

TExchangeRun::TExchangeRun(QObject* AParent, int AIntervalMs) : QObject(AParent) {
    FTimer.setInterval(AIntervalMs);
    connect(&FTimer, &QTimer::timeout, this, &TExchangeRun::Drain);
}

TExchangeRun::~TExchangeRun() {
    FCancel = true;
    if (FThread.joinable())
        FThread.join();
}

void TExchangeRun::Start(TJob AJob) {
    if (FThread.joinable())
        return;
    FCancel = false;
    FDone = false;
    FResult = false;
    FCancelled = false;
    FError.clear();
    FPending.clear();
    FThread = std::thread([this, job = std::move(AJob)] {
        const TProcessFunc report = [this](int ATotal, int AIndex, bool AResult, const QString& AName) {
            {
                std::lock_guard lock(FLock);
                FPending.push_back({ATotal, AIndex, AResult, AName});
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
        FDone = true;
    });
    FTimer.start();
}

void TExchangeRun::Drain() {
    const bool done = FDone; // read before the reports, so none is missed
    std::vector<TExchangeProgress> reports;
    {
        std::lock_guard lock(FLock);
        reports.swap(FPending);
    }
    if (!reports.empty())
        emit Progress(reports);
    if (!done)
        return;
    FTimer.stop();
    if (FThread.joinable())
        FThread.join();
    emit Finished();
}
