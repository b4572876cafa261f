#include "ContactNimbraModel.h"

#include "ContactDBModel.h"
#include "KorvantaCommon.h"
#include "LangTable.h"
#include "NimbraJson.h"
#include "Session.h"
#include "SyncContactsDownThread.h"
#include "SyncWriteBatch.h"
#include "UserNimbraModel.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <deque>

namespace {

QString Tr(const char* AText) {
    return LangTranslate(QString::fromLatin1(AText));
}

bool SessionOpen() {
    return Session::CloudType == ctNimbra;
}

} // namespace

TSyncContactsUpThread::TSyncContactsUpThread(const TNimbraWorkerContext& AContext, std::mutex* APassMutex)
    : TNimbraWorkerThread(AContext), FPassMutex(APassMutex) {
    // An upload the service may already have stored is never cut off: its
    // reply carries the identifiers that keep the next pass from sending a
    // second copy.
    FAbortRequestOnStop = false;
}

TSyncContactsUpThread::~TSyncContactsUpThread() {
    Stop();
}

void TSyncContactsUpThread::Execute() {
    const TNimbraTimings& t = FContext.Timings;
    while (!StopRequested()) {
        if (!SessionOpen() || Session::IsImportingContacts || Session::IsSyncingDown) {
            if (!Pause(t.SyncUpIdlePause))
                return;
            continue;
        }
        RunPass();
        if (!Pause(t.SyncUpInterval >= 0 ? t.SyncUpInterval : FSession.SyncUpInterval))
            return;
    }
}

void TSyncContactsUpThread::ReportStatus() {
    const QString text =
        SyncStatusText(QStringLiteral("Sync Up"), FDealIndex, FTotalCount, FMessage, NimbraStatusTime());
    if (FContext.View)
        RunOnUi([this, &text] { FContext.View->SetSyncStatus(text); });
}

void TSyncContactsUpThread::RunPass() {
    std::unique_lock passLock(*FPassMutex);
    if (Session::IsSyncingDown)
        return;
    TakeSessionValues();
    TContactDBModel& db = *FContext.Model;
    TObjectList<TKtNimbraSyncQueue> jobs;
    db.ListNimbraSyncQueue(jobs);
    FTotalCount = int(jobs.size());
    FDealIndex = 0;
    if (jobs.empty())
        return;
    std::vector<int> deleteIDs;    // service identifiers, in collection order
    std::vector<int> deleteJobIDs; // their queue jobs

    // Uploads overlap: while the service stores one contact the next ones
    // are read and sent. Jobs end in queue order, each once its answer is
    // in, with its status line and the pause after it.
    FUploads = std::make_unique<TNimbraHttpPipeline>(
        FContext.Cookies ? FContext.Cookies : &NimbraCookieStore(), kUploadsInFlight);
    FUploads->SetTimeouts(FContext.Timings.ConnectTimeout, FContext.Timings.TotalTimeout);
    const auto dropUploads = qScopeGuard([this] { FUploads.reset(); });
    std::deque<TStartedJob> started;
    bool ended = false; // the session or the program ended: no job begins any more
    auto endOldest = [&] {
        const TStartedJob job = std::move(started.front());
        started.pop_front();
        FMessage = job.Message;
        if (job.Request >= 0)
            EndUploadJob(job);
        ++FDealIndex;
        if (!FMessage.isEmpty())
            ReportStatus();
        // The session ended, or the program: the rest waits for a later
        // pass; uploads already sent are still answered and recorded.
        if (ended || !SessionOpen() || StopRequested() || !Pause(FContext.Timings.SyncUpJobPause))
            ended = true;
    };
    auto inFlight = [&](int ALocalID) {
        return ALocalID != 0 && std::any_of(started.begin(), started.end(), [&](const TStartedJob& AJob) {
                   return AJob.Request >= 0 && AJob.LocalID == ALocalID;
               });
    };
    for (const auto& job : jobs) {
        if (ended)
            break;
        const int localID = job->FDealType == ndtAdd ? job->FDealContactID
                            : job->FDealType == ndtUpdate
                                ? db.GetContactIDByNimbraContactID(job->FDealContactID)
                                : 0;
        // A full window, or an earlier job of this contact not yet answered.
        while (!ended && !started.empty() && (int(started.size()) >= kUploadsInFlight || inFlight(localID)))
            endOldest();
        if (ended)
            break;
        started.push_back(BeginJob(*job, localID, deleteIDs, deleteJobIDs));
        // Jobs settled without a request end at once when nothing is ahead.
        while (!ended && !started.empty() && started.front().Request < 0)
            endOldest();
    }
    while (!started.empty())
        endOldest();

    if (!ended && !deleteIDs.empty() && SendDeletion(deleteIDs)) {
        // By job id: an add job whose local contact number equals one of the
        // service ids must not go with them.
        for (int jobID : deleteJobIDs)
            db.DelNimbraSyncQueueItem(jobID);
    }
}

TSyncContactsUpThread::TStartedJob TSyncContactsUpThread::BeginJob(const TKtNimbraSyncQueue& AJob,
                                                                   int ALocalID, std::vector<int>& ADeleteIDs,
                                                                   std::vector<int>& ADeleteJobIDs) {
    TContactDBModel& db = *FContext.Model;
    TStartedJob started;
    started.Job = &AJob;
    started.LocalID = ALocalID;
    // The attempt is counted, and the contact read, in one commit before
    // the request goes.
    TSyncWriteBatch batch(db);
    db.IncNimbraSyncQueueItemDealCount(AJob.FID);
    if (AJob.FDealType == ndtDelete) {
        ADeleteIDs.push_back(AJob.FDealContactID);
        ADeleteJobIDs.push_back(AJob.FID);
        started.Message = FillFormat(Tr("Delete contact (%d) from Nimbra successfully!"),
                                     {QString::number(AJob.FDealContactID)});
        return started;
    }
    if (AJob.FDealType != ndtAdd && AJob.FDealType != ndtUpdate)
        return started;
    const bool isAdd = AJob.FDealType == ndtAdd;
    // The name is that of the contact's name items (a contact with two name
    // items is still uploaded). A contact without a name counts as gone: the
    // service's identifier of a contact is kept on its name item, so a
    // nameless contact would never learn it and sync down would bring the
    // service's copy back every pass.
    TKtContact contact;
    contact.FContactObj = std::make_unique<TKtContactDBList>();
    const bool exists = ALocalID != 0 && db.GetContactObj(ALocalID, *contact.FContactObj);
    started.Name = TContactDBModel::GetContactFieldValue(contact, QStringLiteral("Name"));
    if (!exists || started.Name.isEmpty()) {
        db.DelNimbraSyncQueueItem(AJob.FID);
        started.Message = isAdd ? Tr("Add contact to Nimbra failed! The contact may not exist!")
                                : Tr("Update contact to Nimbra failed! The contact may not exist!");
        return started;
    }
    std::vector<TUploadItem> upload;
    upload.reserve(contact.FContactObj->size());
    for (const auto& item : *contact.FContactObj)
        upload.push_back({db.GetNimbraIDByContactItemID(item->FItemID), item->FFieldTitle, item->FFieldType,
                          item->FContent});
    const QByteArray p =
        BuildContactJson(isAdd ? 0 : AJob.FDealContactID, upload, db.GetContactTagsStr(ALocalID));
    const QString photoFile = db.GenerateContactPhoto(ALocalID);
    batch.Commit();

    QString p2;
    if (FSession.SyncUpWithPhoto) {
        QFile photo(photoFile);
        if (photo.exists() && photo.open(QIODevice::ReadOnly))
            p2 = QString::fromLatin1(photo.readAll().toBase64());
    }
    started.Request =
        FUploads->Post(Url(NimbraPath::UpdateContactDetail),
                       {{QStringLiteral("p"), QString::fromUtf8(p)}, {QStringLiteral("p2"), p2}});
    return started;
}

void TSyncContactsUpThread::EndUploadJob(const TStartedJob& AStarted) {
    TContactDBModel& db = *FContext.Model;
    const TKtNimbraSyncQueue& job = *AStarted.Job;
    const bool isAdd = job.FDealType == ndtAdd;
    const THttpReply reply = FUploads->Wait(AStarted.Request);
    bool done = false;
    {
        // The identifiers and the job's removal in one commit: a job leaves
        // the queue only together with what its answer said.
        TSyncWriteBatch batch(db);
        done = RecordUpload(AStarted.LocalID, reply);
        if (done)
            db.DelNimbraSyncQueueItem(job.FID);
        done = batch.Commit() && done;
    }
    if (done)
        FMessage = FillFormat(isAdd ? Tr("Add contact (%s) to Nimbra successfully!")
                                    : Tr("Update contact (%s) to Nimbra successfully!"),
                              {AStarted.Name});
    else
        KeepFailedUploadJob(job, AStarted.LocalID, AStarted.Name);
}

void TSyncContactsUpThread::KeepFailedUploadJob(const TKtNimbraSyncQueue& AJob, int ALocalID,
                                                const QString& AName) {
    TContactDBModel& db = *FContext.Model;
    const bool isAdd = AJob.FDealType == ndtAdd;
    const int serviceID = isAdd ? db.GetNimbraContactIDByContactID(ALocalID) : 0;
    if (isAdd && serviceID != 0) {
        // An earlier or partial upload reached the service: the job becomes
        // an update of that service contact.
        db.DelNimbraSyncQueueItem(AJob.FID);
        db.AddContactToNimbraQueue(ndtUpdate, serviceID);
        FMessage = FillFormat(Tr("Add contact (%s) to Nimbra failed! Maybe it has on the Nimbra, "
                                 "so modify the deal type!"),
                              {AName});
    } else if (db.GetNimbraSyncQueueItemDealCount(AJob.FID) > kMaxAttempts) {
        db.DelNimbraSyncQueueItem(AJob.FID);
        FMessage = FillFormat(isAdd ? Tr("Add contact (%s) to Nimbra failed and try to exceed the maximum "
                                         "number, so delete the task from the queue!")
                                    : Tr("Update contact (%s) to Nimbra failed and try to exceed the "
                                         "maximum number, so delete the task from the queue!"),
                              {AName});
    } else {
        FMessage = FillFormat(isAdd ? Tr("Add contact (%s) to Nimbra failed!")
                                    : Tr("Update contact (%s) to Nimbra failed!"),
                              {AName});
    }
}

bool TSyncContactsUpThread::RecordUpload(int ALocalID, const THttpReply& AReply) {
    if (!AReply.Ok)
        return false;
    TContactDBModel& db = *FContext.Model;
    try {
        const TUploadReply result = ReadUploadReply(AReply.Body);
        if (!result.Success)
            return false;
        for (const auto& item : result.Items)
            if (!db.WriteNimbraInfoToDB(ALocalID, *item))
                return false;
        return true;
    } catch (const ENimbraReplyError&) {
        return false;
    }
}

bool TSyncContactsUpThread::SendDeletion(const std::vector<int>& AServiceIDs) {
    const TNimbraResult result =
        NimbraPostExchange(FIdHTTP, Url(NimbraPath::DeleteContact),
                           {{QStringLiteral("ids"), JoinIntegers(AServiceIDs, QStringLiteral(","))}});
    return result.Success;
}

// --- TContactNimbraModel ---

TContactNimbraModel::TContactNimbraModel(const TNimbraWorkerContext& AContext)
    : FSyncContactsDownThread(std::make_unique<TSyncContactsDownThread>(AContext, &FPassMutex)),
      FSyncContactsUpThread(std::make_unique<TSyncContactsUpThread>(AContext, &FPassMutex)) {}

TContactNimbraModel::~TContactNimbraModel() {
    RequestStop();
    FSyncContactsUpThread->Stop();
    FSyncContactsDownThread->Stop();
}

void TContactNimbraModel::RequestStop() {
    FSyncContactsUpThread->RequestStop();
    FSyncContactsDownThread->RequestStop();
}

bool TContactNimbraModel::WaitForStop(int AMilliseconds) {
    QElapsedTimer timer;
    timer.start();
    const bool up = FSyncContactsUpThread->WaitForStop(AMilliseconds);
    return FSyncContactsDownThread->WaitForStop(int(std::max<qint64>(0, AMilliseconds - timer.elapsed()))) &&
           up;
}

void TContactNimbraModel::SyncContactsUp() {
    FSyncContactsUpThread->Start();
}
void TContactNimbraModel::SyncContactsDown() {
    FSyncContactsDownThread->Start();
}
