#pragma once

#include <QString>
#include <QStringList>

#include "ContactData.h"

#include <functional>
#include <vector>

class QWidget;
class TContactDBModel;

// Actions on many contacts run in batches on a worker thread, so that the
// window keeps painting and answering while they run.
struct TBatchRunResult {
    int Done = 0;         // contacts of the batches that succeeded
    bool Stopped = false; // the person pressed Stop
    bool Failed = false;  // a batch failed: it and the rest were not done
};

struct TBatchRunOptions {
    QString ProgressText; // "%d" and "%d": done and total, formatted with group separators
    int BatchSize = 2000;
    // The progress dialog appears only when the work takes longer than this.
    int ShowAfterMs = 400;
};

// Runs AWork over AIDs in batches of ABatchSize on a worker thread, one
// call per batch (AWork answers false for a batch that changed nothing and
// ends the run). Meanwhile the interface thread runs a local event loop: a
// window-modal progress dialog with Stop appears after a moment; Stop ends
// the run after the batch in progress. Returns when the run has ended.
// AFinally, when set, runs on the worker after the last batch (to free
// what the work no longer needs without holding up the window).
TBatchRunResult RunContactBatches(QWidget* AParent, const std::vector<int>& AIDs,
                                  const TBatchRunOptions& AOptions,
                                  const std::function<bool(const std::vector<int>&)>& AWork,
                                  std::function<void()> AFinally = {});

// True while a batch run is in progress (the window's commands wait).
bool IsContactBatchRunning();

// A count as people read it: 100,000.
QString FormatCount(int ACount);

// The delete command's question: the count and at most ten names
// ("Delete 100,000 contacts: A, B, … and 99,990 more?"), or the one name
// ("Delete "Ann"?").
QString DeleteContactsQuestion(const QStringList& AFirstNames, int ACount);

// The Delete command's run: deletes AIDs from ADB in batches of 10,000 (one
// transaction each, with their delete jobs) under a larger page cache.
// ADetached holds the records the list let go of; they are freed on the
// worker after the last batch, and the memory handed back to the system.
// The contacts go to the trash; ATrashIDs, when given, receives the trash
// entries of the batches that succeeded, in the order of AIDs.
TBatchRunResult DeleteContactsInBatches(QWidget* AParent, TContactDBModel& ADB, const std::vector<int>& AIDs,
                                        TKtContactList ADetached, std::vector<int>* ATrashIDs = nullptr);
