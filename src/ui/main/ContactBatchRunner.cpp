/*
 * Runs work over a long list of contact ids in batches on a worker thread, while the calling
 * thread stays in a local event loop and shows progress. The worker posts each batch's outcome to
 * the calling thread, which alone changes the result and the dialog; the atomic stop flag carries
 * the Stop button's request the other way. A last post ends the loop, and the thread is joined
 * before the result is returned. Deleting contacts is built on this, with a bulk change opened
 * before the run and closed on the worker after the last batch.
 */
#include "ContactBatchRunner.h"

#include "ContactDBModel.h"
#include "LangTable.h"
#include "OwnerCall.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <QCoreApplication>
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

// A plain bool without a lock: RunContactBatches sets and clears it on the thread that calls it,
// and the worker never touches it. Read it from that thread too.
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
    // A count of 1 without a name falls through to the list form, as there is nothing to quote.
    if (ACount == 1 && !AFirstNames.isEmpty())
        return FillFormat(LangTranslate(QStringLiteral("Delete \"%s\"?")), {AFirstNames.front()});
    const QString names = QStringList(AFirstNames.mid(0, kShownNames)).join(QStringLiteral(", "));
    if (ACount <= kShownNames)
        return FillFormat(LangTranslate(QStringLiteral("Delete %d contacts: %s?")),
                          {FormatCount(ACount), names});
    // The rest is counted from the names really shown, not from ten: 25 contacts with 4 names
    // given end in "and 21 more".
    return FillFormat(LangTranslate(QStringLiteral("Delete %d contacts: %s, … and %d more?")),
                      {FormatCount(ACount), names,
                       FormatCount(ACount - int(std::min<qsizetype>(AFirstNames.size(), kShownNames)))});
}

namespace {

// The window-modal progress dialog of a batch run, with Stop: it appears
// only when the run takes longer than the options' moment.
class TBatchProgress {
public:
    // Options and stop flag are kept as references and must outlive this object. The timer fires
    // from the caller's event loop, so a run that ends sooner never creates a dialog.
    TBatchProgress(QWidget* AParent, const TBatchRunOptions& AOptions, int ATotal, std::atomic<bool>& AStop)
        : FParent(AParent), FOptions(AOptions), FTotal(ATotal), FStop(AStop) {
        FShowTimer.setSingleShot(true);
        QObject::connect(&FShowTimer, &QTimer::timeout, &FShowTimer, [this] { Show(); });
        FShowTimer.start(AOptions.ShowAfterMs);
    }
    // The guarded pointer is null when no dialog was shown or when the parent window has already
    // deleted it.
    ~TBatchProgress() { delete FDialog.data(); }

    void SetDone(int ADone) {
        FDone = ADone;
        if (!FDialog)
            return;
        FDialog->setValue(ADone);
        // Asked after setValue, which handles events for a modal dialog: Stop may be pressed in
        // there, and its label must not be overwritten by the count.
        if (!FStop)
            FDialog->setLabelText(Text());
    }
    // The run ended: the dialog no longer appears.
    void Finish() { FShowTimer.stop(); }

private:
    QString Text() const {
        return FillFormat(LangTranslate(FOptions.ProgressText), {FormatCount(FDone), FormatCount(FTotal)});
    }
    void Show() {
        FDialog = new QProgressDialog(Text(), LangTranslate(QStringLiteral("Stop")), 0, FTotal, FParent);
        FDialog->setObjectName(QStringLiteral("dlgBatchProgress"));
        FDialog->setWindowTitle(QCoreApplication::applicationName());
        FDialog->setWindowModality(Qt::WindowModal);
        // The timer has done the waiting, so the dialog's own delay is turned off. Without the
        // next two settings it would reset and hide itself on reaching the total, before the run
        // has ended.
        FDialog->setMinimumDuration(0);
        FDialog->setAutoClose(false);
        FDialog->setAutoReset(false);
        FDialog->setValue(FDone);
        QObject::connect(FDialog, &QProgressDialog::canceled, &FShowTimer, [this] {
            FStop = true;
            if (FDialog)
                FDialog->setLabelText(LangTranslate(QStringLiteral("Stopping…")));
        });
        FDialog->show();
    }

    QWidget* FParent;
    const TBatchRunOptions& FOptions;
    const int FTotal;
    std::atomic<bool>& FStop;
    int FDone = 0;
    QTimer FShowTimer;
    QPointer<QProgressDialog> FDialog;
};

} // namespace

TBatchRunResult RunContactBatches(QWidget* AParent, const std::vector<int>& AIDs,
                                  const TBatchRunOptions& AOptions,
                                  const std::function<bool(const std::vector<int>&)>& AWork,
                                  std::function<void()> AFinally) {
    TBatchRunResult result;
    // AFinally runs even with nothing to do, here on the calling thread, so a caller can rely on
    // it to close what it opened.
    if (AIDs.empty()) {
        if (AFinally)
            AFinally();
        return result;
    }
    GRunning = true;
    std::atomic<bool> stop{false};
    const int total = int(AIDs.size());
    // At least 1, since a step of 0 would repeat the same empty batch for ever.
    const int batchSize = std::max(1, AOptions.BatchSize);

    QEventLoop loop;
    bool finished = false;
    auto progress = std::make_unique<TBatchProgress>(AParent, AOptions, total, stop);
    QObject receiver; // batches report to the interface thread through it
    const TOwnerCall toWindow(&receiver);
    std::thread worker([&] {
        bool failed = false;
        // Stop and failure are looked at between batches, so a batch once begun is completed. With
        // 25,000 ids and a size of 10,000 the batches hold 10,000, 10,000 and 5,000.
        for (int from = 0; from < total && !stop && !failed; from += batchSize) {
            std::vector<int> batch(AIDs.begin() + from, AIDs.begin() + std::min(total, from + batchSize));
            bool ok = false;
            try {
                ok = AWork(batch);
            } catch (...) {
                ok = false;
            }
            failed = !ok;
            // The outcome and the size are captured by value, because these locals are gone when
            // the post runs. The rest is captured by reference and lives until after the join.
            toWindow.Post([&, ok, count = int(batch.size())] {
                if (!ok) {
                    result.Failed = true;
                    return;
                }
                result.Done += count;
                progress->SetDone(result.Done);
            });
        }
        if (AFinally)
            AFinally();
        // Posted after all batch reports, so Done and Failed are final when the loop ends.
        toWindow.Post([&] {
            finished = true;
            loop.quit();
        });
    });
    // The flag decides, not the return of exec(), which can also come back for other reasons.
    // Going on early would block the window in join().
    while (!finished)
        loop.exec();
    worker.join();
    progress->Finish();
    // Stop pressed during the last batch changes nothing if that batch succeeds: all contacts are
    // done, and the run counts as complete.
    result.Stopped = stop && result.Done < total;
    progress.reset();
    GRunning = false;
    return result;
}

TBatchRunResult DeleteContactsInBatches(QWidget* AParent, TContactDBModel& ADB, const std::vector<int>& AIDs,
                                        TKtContactList ADetached, std::vector<int>* ATrashIDs) {
    // Shared, so that the closure can be copied along with std::function without copying the
    // records.
    auto detached = std::make_shared<TKtContactList>(std::move(ADetached));
    ADB.BeginBulkChange();
    // Filled on the worker only; the caller reads it after the run.
    std::vector<int> trash;
    const TBatchRunResult result = RunContactBatches(
        AParent, AIDs, {QStringLiteral("Deleting contacts: %d of %d"), 10000, 400},
        [&ADB, &trash](const std::vector<int>& ABatch) {
            std::vector<int> entries;
            if (!ADB.DeleteContacts(ABatch, KtHistoryCause::Deleted, &entries))
                return false;
            // Zero entries are left out, so the list can be shorter than AIDs and its positions
            // need not match. A failed batch returns before this and adds nothing.
            for (int entry : entries)
                if (entry != 0)
                    trash.push_back(entry);
            return true;
        },
        [&ADB, detached] {
            // Runs after a stop or a failure as well, and for an empty id list, so the bulk change
            // begun above is closed each time.
            ADB.EndBulkChange();
            detached->clear();
#ifdef __GLIBC__
            // Hands the freed memory back to the system here, not at the
            // window's next free().
            malloc_trim(0);
#endif
        });
    // The worker has been joined, so its list can be moved without a lock. After a stop or a
    // failure it holds the entries of the batches done so far.
    if (ATrashIDs)
        *ATrashIDs = std::move(trash);
    return result;
}
