#pragma once

#include "NimbraWorker.h"

#include <memory>
#include <mutex>
#include <vector>

class TSyncContactsDownThread;

// The sync-up worker: works through the queue while a cloud session is
// open, uploads added and changed contacts one by one, sends the collected
// deletions in one request and retries failed uploads a bounded number of
// times.
class TSyncContactsUpThread : public TNimbraWorkerThread {
public:
    // APassMutex keeps the passes of sync up and sync down apart.
    TSyncContactsUpThread(const TNimbraWorkerContext& AContext, std::mutex* APassMutex);
    ~TSyncContactsUpThread() override;

    // One pass over the queue (the loop's body).
    void RunPass();

    // Jobs that failed this many attempts are dropped on the next failure.
    static constexpr int kMaxAttempts = 3;
    // Uploads of different contacts in flight at once. Jobs still end in
    // queue order, each after its answer; a job waits for the answer to an
    // earlier job of the same contact before it is sent.
    static constexpr int kUploadsInFlight = 4;

    int FTotalCount = 0;
    int FDealIndex = 0;
    QString FMessage;

protected:
    void Execute() override;

private:
    // A job begun in this pass and not yet ended.
    struct TStartedJob {
        const TKtNimbraSyncQueue* Job = nullptr;
        int LocalID = 0; // the local contact of an add or update job
        QString Name;
        int Request = -1; // the upload in flight, -1 when none was sent
        QString Message;  // the outcome of a job settled without a request
    };
    // Raises the job's attempt count and prepares it: an upload is sent, a
    // deletion collected, a job whose contact is gone removed.
    TStartedJob BeginJob(const TKtNimbraSyncQueue& AJob, int ALocalID, std::vector<int>& ADeleteIDs,
                         std::vector<int>& ADeleteJobIDs);
    // Takes the answer of an upload: the identifiers written back and the
    // job done, or kept for another try; FMessage tells the outcome.
    void EndUploadJob(const TStartedJob& AStarted);
    void KeepFailedUploadJob(const TKtNimbraSyncQueue& AJob, int ALocalID, const QString& AName);
    // Writes back the identifiers of an upload's reply; true when the
    // service stored the contact and every identifier was written.
    bool RecordUpload(int ALocalID, const THttpReply& AReply);
    bool SendDeletion(const std::vector<int>& AServiceIDs);
    void ReportStatus();

    std::unique_ptr<TNimbraHttpPipeline> FUploads; // during a pass
    std::mutex* FPassMutex;
};

// Owns the two sync workers (created suspended, stopped and joined when the
// model goes).
//
// At program end the window calls RequestStop() and may close at once: sync
// down ends its listing, while an upload in flight runs to its end (bounded
// by the request time limits of the context's timings) and its job is
// recorded before sync up stops. WaitForStop() waits for that with a bound
// of the caller's choosing; the destructor waits for it in any case, so the
// owner destroys the model (and then the contact database model) only after
// the interface is gone.
class TContactNimbraModel {
public:
    explicit TContactNimbraModel(const TNimbraWorkerContext& AContext);
    // RequestStop(), then waits until both workers have ended.
    ~TContactNimbraModel();

    // Asks both workers to stop; returns at once.
    void RequestStop();
    // Waits at most AMilliseconds for both workers to end; true when they
    // have (or were never started).
    bool WaitForStop(int AMilliseconds);
    TContactNimbraModel(const TContactNimbraModel&) = delete;
    TContactNimbraModel& operator=(const TContactNimbraModel&) = delete;

    // Start the workers; a second start is ignored.
    void SyncContactsUp();
    void SyncContactsDown();

    TSyncContactsUpThread& UpThread() { return *FSyncContactsUpThread; }
    TSyncContactsDownThread& DownThread() { return *FSyncContactsDownThread; }

private:
    std::mutex FPassMutex;
    std::unique_ptr<TSyncContactsDownThread> FSyncContactsDownThread;
    std::unique_ptr<TSyncContactsUpThread> FSyncContactsUpThread;
};
