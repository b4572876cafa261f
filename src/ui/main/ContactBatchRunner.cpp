#include "ContactBatchRunner.h"

#include "LangTable.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocale>
#include <QPointer>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <thread>

namespace {

bool GRunning = false;

} // namespace

bool IsContactBatchRunning() {
    return GRunning;
}

QString FormatCount(int ACount) {
    return CurrentLangLocale().toString(ACount);
}

QString DeleteContactsQuestion(const QStringList& AFirstNames, int ACount) {
    constexpr int kShownNames = 10;
    if (ACount == 1 && !AFirstNames.isEmpty())
        return FillFormat(LangTranslate(QStringLiteral("Delete \"%s\"?")), {AFirstNames.front()});
    const QString names = QStringList(AFirstNames.mid(0, kShownNames)).join(QStringLiteral(", "));
    if (ACount <= kShownNames)
        return FillFormat(LangTranslate(QStringLiteral("Delete %d contacts: %s?")),
                          {FormatCount(ACount), names});
    return FillFormat(LangTranslate(QStringLiteral("Delete %d contacts: %s, … and %d more?")),
                      {FormatCount(ACount), names,
                       FormatCount(ACount - int(std::min<qsizetype>(AFirstNames.size(), kShownNames)))});
}

TBatchRunResult RunContactBatches(QWidget* AParent, const std::vector<int>& AIDs,
                                  const TBatchRunOptions& AOptions,
                                  const std::function<bool(const std::vector<int>&)>& AWork,
                                  std::function<void()> AFinally) {
    TBatchRunResult result;
    if (AIDs.empty()) {
        if (AFinally)
            AFinally();
        return result;
    }
    GRunning = true;
    std::atomic<bool> stop{false};
    const int total = int(AIDs.size());
    const int batchSize = std::max(1, AOptions.BatchSize);

    QEventLoop loop;
    QObject receiver; // batches report to the interface thread through it
    bool finished = false;
    QPointer<QProgressDialog> progress;
    QElapsedTimer clock;
    clock.start();
    auto progressText = [&] {
        return FillFormat(LangTranslate(AOptions.ProgressText),
                          {FormatCount(result.Done), FormatCount(total)});
    };
    auto showProgress = [&] {
        if (progress || finished)
            return;
        progress =
            new QProgressDialog(progressText(), LangTranslate(QStringLiteral("Stop")), 0, total, AParent);
        progress->setObjectName(QStringLiteral("dlgBatchProgress"));
        progress->setWindowTitle(QCoreApplication::applicationName());
        progress->setWindowModality(Qt::WindowModal);
        progress->setMinimumDuration(0);
        progress->setAutoClose(false);
        progress->setAutoReset(false);
        progress->setValue(result.Done);
        QObject::connect(progress, &QProgressDialog::canceled, &receiver, [&] {
            stop = true;
            if (progress)
                progress->setLabelText(LangTranslate(QStringLiteral("Stopping…")));
        });
        progress->show();
    };
    QTimer showTimer;
    showTimer.setSingleShot(true);
    QObject::connect(&showTimer, &QTimer::timeout, &receiver, showProgress);
    showTimer.start(AOptions.ShowAfterMs);

    std::thread worker([&] {
        bool failed = false;
        for (int from = 0; from < total && !stop && !failed; from += batchSize) {
            std::vector<int> batch(AIDs.begin() + from, AIDs.begin() + std::min(total, from + batchSize));
            bool ok = false;
            try {
                ok = AWork(batch);
            } catch (...) {
                ok = false;
            }
            failed = !ok;
            QMetaObject::invokeMethod(
                &receiver,
                [&, ok, count = int(batch.size())] {
                    if (!ok) {
                        result.Failed = true;
                        return;
                    }
                    result.Done += count;
                    if (progress) {
                        progress->setValue(result.Done);
                        if (!stop)
                            progress->setLabelText(progressText());
                    }
                },
                Qt::QueuedConnection);
        }
        if (AFinally)
            AFinally();
        QMetaObject::invokeMethod(
            &receiver,
            [&] {
                finished = true;
                loop.quit();
            },
            Qt::QueuedConnection);
    });
    while (!finished)
        loop.exec();
    worker.join();
    showTimer.stop();
    result.Stopped = stop && result.Done < total;
    delete progress.data();
    GRunning = false;
    return result;
}
