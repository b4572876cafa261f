#include "ContactNimbraModel.h"

#include "ContactDBModel.h"
#include "KorvantaCommon.h"
#include "LangTable.h"
#include "NimbraJson.h"
#include "Session.h"
#include "SyncContactsDownThread.h"
#include "UserNimbraModel.h"

#include <QElapsedTimer>
#include <QFile>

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
    std::vector<int> deleteIDs;    // service identifiers, in collection order
    std::vector<int> deleteJobIDs; // their queue jobs

    for (const auto& job : jobs) {
        FMessage.clear();
        db.IncNimbraSyncQueueItemDealCount(job->FID);
        if (job->FDealType == ndtAdd || job->FDealType == ndtUpdate) {
            RunUploadJob(*job);
        } else if (job->FDealType == ndtDelete) {
            deleteIDs.push_back(job->FDealContactID);
            deleteJobIDs.push_back(job->FID);
            FMessage = FillFormat(Tr("Delete contact (%d) from Nimbra successfully!"),
                                  {QString::number(job->FDealContactID)});
        }
        ++FDealIndex;
        if (!FMessage.isEmpty())
            ReportStatus();
        // The session ended, or the program: the rest waits for a later pass.
        if (!SessionOpen() || StopRequested())
            return;
        if (!Pause(FContext.Timings.SyncUpJobPause))
            return;
    }

    if (!deleteIDs.empty() && SendDeletion(deleteIDs)) {
        // By job id: an add job whose local contact number equals one of the
        // service ids must not go with them.
        for (int jobID : deleteJobIDs)
            db.DelNimbraSyncQueueItem(jobID);
    }
}

void TSyncContactsUpThread::RunUploadJob(const TKtNimbraSyncQueue& AJob) {
    TContactDBModel& db = *FContext.Model;
    const bool isAdd = AJob.FDealType == ndtAdd;
    const int localID = isAdd ? AJob.FDealContactID : db.GetContactIDByNimbraContactID(AJob.FDealContactID);
    // The name is that of the contact's name items (a contact with two name
    // items is still uploaded). A contact without a name counts as gone: the
    // service's identifier of a contact is kept on its name item, so a
    // nameless contact would never learn it and sync down would bring the
    // service's copy back every pass.
    TKtContact contact;
    contact.FContactObj = std::make_unique<TKtContactDBList>();
    const bool exists = localID != 0 && db.GetContactObj(localID, *contact.FContactObj);
    const QString name = TContactDBModel::GetContactFieldValue(contact, QStringLiteral("Name"));
    if (!exists || name.isEmpty()) {
        db.DelNimbraSyncQueueItem(AJob.FID);
        FMessage = isAdd ? Tr("Add contact to Nimbra failed! The contact may not exist!")
                         : Tr("Update contact to Nimbra failed! The contact may not exist!");
    } else if (UploadContact(localID, isAdd ? 0 : AJob.FDealContactID, *contact.FContactObj)) {
        db.DelNimbraSyncQueueItem(AJob.FID);
        FMessage = FillFormat(isAdd ? Tr("Add contact (%s) to Nimbra successfully!")
                                    : Tr("Update contact (%s) to Nimbra successfully!"),
                              {name});
    } else {
        KeepFailedUploadJob(AJob, localID, name);
    }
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

bool TSyncContactsUpThread::UploadContact(int ALocalID, int AID, const TKtContactDBList& AItems) {
    TContactDBModel& db = *FContext.Model;
    std::vector<TUploadItem> upload;
    upload.reserve(AItems.size());
    for (const auto& item : AItems)
        upload.push_back({db.GetNimbraIDByContactItemID(item->FItemID), item->FFieldTitle, item->FFieldType,
                          item->FContent});
    const QByteArray p = BuildContactJson(AID, upload, db.GetContactTagsStr(ALocalID));

    QString p2;
    if (FSession.SyncUpWithPhoto) {
        QFile photo(db.GenerateContactPhoto(ALocalID));
        if (photo.exists() && photo.open(QIODevice::ReadOnly))
            p2 = QString::fromLatin1(photo.readAll().toBase64());
    }

    const THttpReply reply =
        FIdHTTP.Post(Url(NimbraPath::UpdateContactDetail),
                     {{QStringLiteral("p"), QString::fromUtf8(p)}, {QStringLiteral("p2"), p2}});
    if (!reply.Ok)
        return false;
    try {
        const TUploadReply result = ReadUploadReply(reply.Body);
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
