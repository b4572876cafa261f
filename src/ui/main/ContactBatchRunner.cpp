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

QString FillInOrder(const QString& AText, const std::vector<QString>& AValues) {
    // Each "%s" or "%d" by the next value; the values are not searched again.
    static const QRegularExpression mark(QStringLiteral("%[sd]"));
    QString out;
    qsizetype from = 0;
    for (const QString& value : AValues) {
        const qsizetype at = AText.indexOf(mark, from);
        if (at < 0)
            break;
        out += QStringView(AText).mid(from, at - from);
        out += value;
        from = at + 2;
    }
    return out + QStringView(AText).mid(from);
}

bool IsContactBatchRunning() {
    return GRunning;
}

QString FormatCount(int ACount) {
    return CurrentLangLocale().toString(ACount);
}

QString DeleteContactsQuestion(const QStringList& AFirstNames, int ACount) {
    constexpr int kShownNames = 10;
    if (ACount == 1 && !AFirstNames.isEmpty())
        return FillInOrder(LangTranslate(QStringLiteral("Delete \"%s\"?")), {AFirstNames.front()});
    const QString names = QStringList(AFirstNames.mid(0, kShownNames)).join(QStringLiteral(", "));
    if (ACount <= kShownNames)
        return FillInOrder(LangTranslate(QStringLiteral("Delete %d contacts: %s?")),
                           {FormatCount(ACount), names});
    return FillInOrder(LangTranslate(QStringLiteral("Delete %d contacts: %s, … and %d more?")),
                       {FormatCount(ACount), names,
                        FormatCount(ACount - int(std::min<qsizetype>(AFirstNames.size(), kShownNames)))});
}

TBatchRunResult RunContactBatches(QWidget* AParent, const std::vector<int>& AIDs,
                                  const TBatchRunOptions& AOptions,
                                  const std::function<bool(const std::vector<int>&)>& AWork,
                                  const std::function<void(const std::vector<int>&)>& ADone,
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
        return FillInOrder(LangTranslate(AOptions.ProgressText),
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
                [&, ok, batch = std::move(batch)] {
                    if (!ok) {
                        result.Failed = true;
                        return;
                    }
                    result.Done += int(batch.size());
                    result.DoneIDs.insert(result.DoneIDs.end(), batch.begin(), batch.end());
                    if (ADone)
                        ADone(batch);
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
