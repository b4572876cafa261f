// Sync up against a real nimbra-server: the queue, the upload JSON, the
// identifiers written back, attempt counting, delete batching and the end
// of a pass when the session ends.
#include "CloudFixture.h"

#include "NimbraJson.h"

#include <QElapsedTimer>
#include <QFile>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

namespace {

// A 1x1 PNG.
const char* const kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

class CloudSyncUp : public TCloudFixture {
protected:
    void SetUp() override {
        TCloudFixture::SetUp();
        FPc = &NewComputer(1);
        ASSERT_TRUE(SignIn(*FPc).Success);
    }

    // The service's listing as this computer's session sees it.
    TContactListing ServiceContacts() {
        TNimbraHttp http(&FPc->Cookies);
        const THttpReply reply =
            http.Post(NimbraUrl(NimbraPath::ListContact), {{QStringLiteral("limit"), QStringLiteral("1000")},
                                                           {QStringLiteral("start"), QStringLiteral("0")},
                                                           {QStringLiteral("searchKey"), QString()},
                                                           {QStringLiteral("tag"), QString()}});
        EXPECT_TRUE(reply.Ok) << reply.Error.toStdString();
        return ReadContactListing(reply.Body);
    }

    int QueueCount() { return FPc->Model->GetNimbraQueueCount(); }

    // The form fields of a logged request.
    static QString Field(const THttpRequestTrace& ATrace, const QString& AName) {
        const QUrlQuery q(QString::fromLatin1(ATrace.Body));
        return q.queryItemValue(AName, QUrl::FullyDecoded);
    }

    TComputer* FPc = nullptr;
};

TEST_F(CloudSyncUp, EmptyQueueSendsAndShowsNothing) {
    TRequestLog log;
    FPc->Up().RunPass();
    EXPECT_TRUE(log.To(QStringLiteral("DoContact")).empty());
    EXPECT_TRUE(FPc->View.Statuses.isEmpty());
}

TEST_F(CloudSyncUp, AddEditDeleteEachMakeOneRoundTrip) {
    TRequestLog log;
    const int id =
        FPc->AddContact({{"Name", QStringLiteral("张三")}, {"CellPhone", QStringLiteral("13800000000")}},
                        QStringLiteral("[Family][Work]"));
    FPc->Up().RunPass();
    EXPECT_EQ(QueueCount(), 0);
    auto uploads = log.To(QStringLiteral("UpdateContactDetail"));
    ASSERT_EQ(uploads.size(), 1u);
    const auto sent = nlohmann::json::parse(Field(uploads[0], QStringLiteral("p")).toStdString());
    EXPECT_EQ(sent["ID"], 0);
    EXPECT_EQ(sent["TAGITEMS"], "[Family][Work]");
    EXPECT_EQ(sent["DATA"].size(), 2u);

    const int serviceID = FPc->Model->GetNimbraContactIDByContactID(id);
    EXPECT_GT(serviceID, 0);
    TKtContactDBList items;
    ASSERT_TRUE(FPc->Model->GetContactObj(id, items));
    for (const auto& item : items)
        EXPECT_GT(FPc->Model->GetNimbraIDByContactItemID(item->FItemID), 0) << item->FContent.toStdString();
    EXPECT_EQ(
        FPc->View.StatusesContaining(QStringLiteral("Add contact (张三) to Nimbra successfully!")).size(), 1);
    EXPECT_TRUE(FPc->View.Statuses.last().startsWith(QStringLiteral("Sync Up (1/1) : ")));

    TContactListing service = ServiceContacts();
    ASSERT_EQ(service.Rows.size(), 1u);
    EXPECT_EQ(service.Rows[0]->FContactID, serviceID);
    EXPECT_EQ(service.Rows[0]->FContactTags, QStringLiteral("[Family],[Work]"));

    // An edit: an update naming the service id; the service keeps the ids.
    FPc->EditContact(id, "CellPhone", QStringLiteral("13900000000"));
    FPc->Up().RunPass();
    EXPECT_EQ(QueueCount(), 0);
    uploads = log.To(QStringLiteral("UpdateContactDetail"));
    ASSERT_EQ(uploads.size(), 2u);
    const auto update = nlohmann::json::parse(Field(uploads[1], QStringLiteral("p")).toStdString());
    EXPECT_EQ(update["ID"], serviceID);
    for (const auto& item : update["DATA"])
        EXPECT_GT(item["ItemID"].get<int>(), 0);
    service = ServiceContacts();
    ASSERT_EQ(service.Rows.size(), 1u);
    EXPECT_EQ(service.Rows[0]->FContactID, serviceID);
    QStringList contents;
    for (const auto& item : *service.Rows[0]->FContactObj)
        contents << item->FContent;
    EXPECT_TRUE(contents.contains(QStringLiteral("13900000000")));
    EXPECT_FALSE(contents.contains(QStringLiteral("13800000000")));

    FPc->DeleteContacts({id});
    FPc->Up().RunPass();
    EXPECT_EQ(QueueCount(), 0);
    const auto deletes = log.To(QStringLiteral("DeleteContact"));
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(Field(deletes[0], QStringLiteral("ids")), QString::number(serviceID));
    EXPECT_EQ(ServiceContacts().Total, 0);
    EXPECT_EQ(FPc->View
                  .StatusesContaining(
                      QStringLiteral("Delete contact (%1) from Nimbra successfully!").arg(serviceID))
                  .size(),
              1);
}

TEST_F(CloudSyncUp, RefusedAddIsDroppedOnTheFourthFailure) {
    // The service refuses items longer than 64 KiB.
    const int id =
        FPc->AddContact({{"Name", QStringLiteral("Big")}, {"Note", QString(70000, QLatin1Char('x'))}});
    for (int attempt = 1; attempt <= 3; ++attempt) {
        FPc->Up().RunPass();
        TObjectList<TKtNimbraSyncQueue> jobs;
        FPc->Model->ListNimbraSyncQueue(jobs);
        ASSERT_EQ(jobs.size(), 1u) << "attempt " << attempt;
        EXPECT_EQ(FPc->Model->GetNimbraSyncQueueItemDealCount(jobs[0]->FID), attempt);
        EXPECT_TRUE(
            FPc->View.Statuses.last().contains(QStringLiteral("Add contact (Big) to Nimbra failed!")));
    }
    FPc->Up().RunPass();
    EXPECT_EQ(QueueCount(), 0);
    EXPECT_TRUE(FPc->View.Statuses.last().contains(
        QStringLiteral("Add contact (Big) to Nimbra failed and try to exceed the maximum number")));
    EXPECT_EQ(ServiceContacts().Total, 0);
    EXPECT_EQ(FPc->Model->GetNimbraContactIDByContactID(id), 0);

    // The contact never reached the service: sync down keeps it.
    FPc->Down().RunPass();
    EXPECT_EQ(FPc->Model->GetContactNameByID(id), QStringLiteral("Big"));
}

TEST_F(CloudSyncUp, OverlappingUploadsEndInQueueOrderAndKeepTheAttemptRules) {
    // More jobs than uploads in flight: a refused one among them, and two
    // jobs of one contact (an update and a late add job of the same local
    // contact), which must not travel at the same time.
    const int same = FPc->AddContact({{"Name", QStringLiteral("Same")}});
    FPc->Up().RunPass();
    const int sameServiceID = FPc->Model->GetNimbraContactIDByContactID(same);
    ASSERT_GT(sameServiceID, 0);
    FPc->View.Statuses.clear();

    FPc->EditContact(same, "CellPhone", QStringLiteral("13900000001"));
    FPc->Model->AddContactToNimbraQueue(0, same);
    const int big =
        FPc->AddContact({{"Name", QStringLiteral("Big")}, {"Note", QString(70000, QLatin1Char('x'))}});
    QStringList names;
    for (int i = 0; i < 2 * TSyncContactsUpThread::kUploadsInFlight; ++i) {
        names << QStringLiteral("N%1").arg(i);
        FPc->AddContact({{"Name", names.last()}});
    }
    TObjectList<TKtNimbraSyncQueue> before;
    FPc->Model->ListNimbraSyncQueue(before);
    ASSERT_EQ(int(before.size()), names.size() + 3);
    const int updateJob = before.front()->FID;

    // When a request of the contact goes out, no earlier job of it may
    // still wait for its answer (a job leaves the queue with its answer).
    int sameSent = 0;
    bool earlierAnswered = true;
    TNimbraHttp::SetObserver([&](const THttpRequestTrace& ATrace) {
        const QString p = QUrlQuery(QString::fromLatin1(ATrace.Body))
                              .queryItemValue(QStringLiteral("p"), QUrl::FullyDecoded);
        if (!p.contains(QStringLiteral("\"Same\"")))
            return;
        if (++sameSent == 2) {
            TObjectList<TKtNimbraSyncQueue> jobs;
            FPc->Model->ListNimbraSyncQueue(jobs);
            for (const auto& job : jobs)
                earlierAnswered = earlierAnswered && job->FID != updateJob;
        }
    });
    FPc->Up().RunPass();
    TNimbraHttp::SetObserver(nullptr);
    EXPECT_EQ(sameSent, 2);
    EXPECT_TRUE(earlierAnswered);

    // Every status line in queue order, one per job.
    const int total = names.size() + 3;
    ASSERT_EQ(FPc->View.Statuses.size(), total);
    for (int i = 0; i < total; ++i)
        EXPECT_TRUE(
            FPc->View.Statuses[i].startsWith(QStringLiteral("Sync Up (%1/%2) : ").arg(i + 1).arg(total)))
            << FPc->View.Statuses[i].toStdString();
    EXPECT_TRUE(
        FPc->View.Statuses[0].contains(QStringLiteral("Update contact (Same) to Nimbra successfully!")));
    EXPECT_TRUE(FPc->View.Statuses[1].contains(QStringLiteral("Add contact (Same) to Nimbra successfully!")));
    EXPECT_TRUE(FPc->View.Statuses[2].contains(QStringLiteral("Add contact (Big) to Nimbra failed!")));
    for (int i = 0; i < names.size(); ++i)
        EXPECT_TRUE(FPc->View.Statuses[i + 3].contains(
            QStringLiteral("Add contact (%1) to Nimbra successfully!").arg(names[i])));

    // The refused job alone stays, with its one attempt counted; the others
    // reached the service (the late add job as a second copy: it names no
    // service contact).
    TObjectList<TKtNimbraSyncQueue> left;
    FPc->Model->ListNimbraSyncQueue(left);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->FDealContactID, big);
    EXPECT_EQ(FPc->Model->GetNimbraSyncQueueItemDealCount(left[0]->FID), 1);
    EXPECT_EQ(ServiceContacts().Total, names.size() + 2);
    EXPECT_EQ(FPc->Model->GetNimbraContactIDByContactID(same), sameServiceID);
}

TEST_F(CloudSyncUp, DeletionsOfAPassGoInOneRequestAndStayWhenRefused) {
    const int a = FPc->AddContact({{"Name", QStringLiteral("A")}});
    const int b = FPc->AddContact({{"Name", QStringLiteral("B")}});
    const int c = FPc->AddContact({{"Name", QStringLiteral("C")}});
    FPc->Up().RunPass();
    ASSERT_EQ(ServiceContacts().Total, 3);
    const int sa = FPc->Model->GetNimbraContactIDByContactID(a);
    const int sb = FPc->Model->GetNimbraContactIDByContactID(b);

    TRequestLog log;
    FPc->DeleteContacts({a, b});
    FPc->Up().RunPass();
    auto deletes = log.To(QStringLiteral("DeleteContact"));
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(Field(deletes[0], QStringLiteral("ids")), QStringLiteral("%1,%2").arg(sa).arg(sb));
    EXPECT_EQ(QueueCount(), 0);
    const TContactListing left = ServiceContacts();
    ASSERT_EQ(left.Rows.size(), 1u);
    EXPECT_EQ(left.Rows[0]->FContactName, QStringLiteral("C"));

    // A request the service refuses (one id it cannot read) keeps both jobs.
    const int sc = FPc->Model->GetNimbraContactIDByContactID(c);
    FPc->DeleteContacts({c});
    FPc->Model->AddContactToNimbraQueue(2, -5);
    FPc->Up().RunPass();
    FPc->Up().RunPass();
    EXPECT_EQ(QueueCount(), 2);
    EXPECT_EQ(ServiceContacts().Total, 1);
    deletes = log.To(QStringLiteral("DeleteContact"));
    ASSERT_EQ(deletes.size(), 3u);
    EXPECT_EQ(Field(deletes[2], QStringLiteral("ids")), QStringLiteral("%1,-5").arg(sc));
}

TEST_F(CloudSyncUp, DeleteJobsLeaveAnAddJobOfTheSameNumberAlone) {
    // Local contact numbers and service ids are counted apart, so an add
    // job may carry the same number as a delete job.
    const int first = FPc->AddContact({{"Name", QStringLiteral("First")}});
    FPc->Up().RunPass();
    const int serviceID = FPc->Model->GetNimbraContactIDByContactID(first);
    FPc->DeleteContacts({first});
    // The freed number comes again; this upload is refused this pass.
    const int local =
        FPc->AddContact({{"Name", QStringLiteral("Again")}, {"Note", QString(70000, QLatin1Char('x'))}});
    ASSERT_EQ(local, serviceID);
    FPc->Up().RunPass();
    EXPECT_EQ(ServiceContacts().Total, 0);
    TObjectList<TKtNimbraSyncQueue> jobs;
    FPc->Model->ListNimbraSyncQueue(jobs);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]->FDealType, 0);
    EXPECT_EQ(jobs[0]->FDealContactID, local);
}

TEST_F(CloudSyncUp, SigningOutStopsThePassAfterTheCurrentJob) {
    const int a = FPc->AddContact({{"Name", QStringLiteral("A")}});
    FPc->Up().RunPass();
    FPc->DeleteContacts({a});
    FPc->AddContact({{"Name", QStringLiteral("B")}});
    FPc->AddContact({{"Name", QStringLiteral("C")}});
    ASSERT_EQ(QueueCount(), 3);

    TRequestLog log;
    FPc->View.Statuses.clear();
    FPc->View.OnStatus = [](const QString&) { Session::CloudType = -1; };
    FPc->Up().RunPass();
    FPc->View.OnStatus = nullptr;
    // The delete job came first: collected, but its request was not sent.
    EXPECT_TRUE(log.To(QStringLiteral("DeleteContact")).empty());
    EXPECT_TRUE(log.To(QStringLiteral("UpdateContactDetail")).empty());
    EXPECT_EQ(QueueCount(), 3);
    EXPECT_EQ(FPc->View.Statuses.size(), 1);

    // Signed in again, the next pass does the rest.
    Session::CloudType = 0;
    FPc->Up().RunPass();
    EXPECT_EQ(QueueCount(), 0);
    EXPECT_EQ(ServiceContacts().Total, 2);
}

TEST_F(CloudSyncUp, PhotoTravelsOnlyWhenTheOptionIsOn) {
    const int id = FPc->AddContact({{"Name", QStringLiteral("Pic")}});
    QFile photo(FPc->Model->GenerateContactPhoto(id));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(photo).path()));
    ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
    photo.write(QByteArray::fromBase64(kPngBase64));
    photo.close();

    TRequestLog log;
    FPc->ChangeValues([](TNimbraSessionValues& AValues) { AValues.SyncUpWithPhoto = false; });
    FPc->Up().RunPass();
    auto uploads = log.To(QStringLiteral("UpdateContactDetail"));
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_TRUE(uploads[0].Body.endsWith("&p2="));
    EXPECT_EQ(ServiceContacts().Rows[0]->FContactPhoto, kDefaultNimbraPhoto);

    FPc->ChangeValues([](TNimbraSessionValues& AValues) { AValues.SyncUpWithPhoto = true; });
    FPc->QueueChange(id);
    FPc->Up().RunPass();
    uploads = log.To(QStringLiteral("UpdateContactDetail"));
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(Field(uploads[1], QStringLiteral("p2")).toLatin1(), QByteArray(kPngBase64));
    EXPECT_NE(ServiceContacts().Rows[0]->FContactPhoto, kDefaultNimbraPhoto);
}

TEST_F(CloudSyncUp, ANamelessContactIsDroppedFromTheQueueAndNeverMultiplies) {
    // A contact without a name item (a CSV row with an empty name cell).
    FPc->AddContact({{"CellPhone", QStringLiteral("13800000001")}});
    FPc->AddContact({{"Name", QStringLiteral("Named")}});
    const QStringList before = FPc->Snapshot();
    ASSERT_EQ(before.size(), 2);
    TRequestLog log;
    FPc->Up().RunPass();
    EXPECT_EQ(QueueCount(), 0);
    EXPECT_EQ(
        FPc->View
            .StatusesContaining(QStringLiteral("Add contact to Nimbra failed! The contact may not exist!"))
            .size(),
        1);
    EXPECT_EQ(log.To(QStringLiteral("UpdateContactDetail")).size(), 1u);
    EXPECT_EQ(ServiceContacts().Total, 1);

    // Passes in both directions leave both sides as they are.
    for (int pass = 0; pass < 3; ++pass) {
        FPc->Down().RunPass();
        FPc->Up().RunPass();
    }
    EXPECT_EQ(FPc->Snapshot(), before);
    EXPECT_EQ(ServiceContacts().Total, 1);
}

TEST_F(CloudSyncUp, AtProgramEndTheUploadInFlightIsFinishedAndRecorded) {
    // The service stores the contact at once; its reply arrives late.
    TLoopbackPeer slow(FServer->Port(), 1500);
    ASSERT_GT(slow.Port(), 0);
    FPc->Settings.SetHostURL(slow.BaseUrl());
    const int id = FPc->AddContact({{"Name", QStringLiteral("Late")}});
    TNimbraWorkerContext ctx = FPc->Context();
    ctx.Timings.SyncUpInterval = 60000;
    auto sync = std::make_unique<TContactNimbraModel>(ctx);
    sync->SyncContactsUp();
    ASSERT_TRUE(slow.WaitForRequests(1, 20000));

    // The window closes: the request returns at once, the worker finishes
    // the job before it stops.
    QElapsedTimer timer;
    timer.start();
    sync->RequestStop();
    EXPECT_LT(timer.elapsed(), 500);
    EXPECT_FALSE(sync->WaitForStop(100));
    EXPECT_TRUE(sync->WaitForStop(30000));
    sync.reset();
    EXPECT_EQ(QueueCount(), 0);
    EXPECT_GT(FPc->Model->GetNimbraContactIDByContactID(id), 0);

    // The next run uploads nothing again and sync down brings no copy.
    FPc->Settings.SetHostURL(FServer->BaseUrl());
    FPc->Up().RunPass();
    FPc->Down().RunPass();
    EXPECT_EQ(ServiceContacts().Total, 1);
    EXPECT_EQ(FPc->Snapshot().size(), 1);
}

TEST_F(CloudSyncUp, AtProgramEndASilentServiceHoldsTheWorkerOnlyUntilTheTimeLimit) {
    TLoopbackPeer silent;
    ASSERT_GT(silent.Port(), 0);
    FPc->Settings.SetHostURL(silent.BaseUrl());
    FPc->AddContact({{"Name", QStringLiteral("Nobody answers")}});
    TNimbraWorkerContext ctx = FPc->Context();
    ctx.Timings.ConnectTimeout = 1000;
    ctx.Timings.TotalTimeout = 1000;
    auto sync = std::make_unique<TContactNimbraModel>(ctx);
    sync->SyncContactsUp();
    ASSERT_TRUE(silent.WaitForRequests(1, 20000));
    QElapsedTimer timer;
    timer.start();
    sync.reset();
    EXPECT_LT(timer.elapsed(), 1000 + 3000);
    // The failed attempt counts; the job waits for the next run.
    TObjectList<TKtNimbraSyncQueue> jobs;
    FPc->Model->ListNimbraSyncQueue(jobs);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(FPc->Model->GetNimbraSyncQueueItemDealCount(jobs[0]->FID), 1);
}

TEST_F(CloudSyncUp, APassWorksWithTheSessionValuesItStartedWith) {
    FPc->AddContact({{"Name", QStringLiteral("One")}});
    FPc->AddContact({{"Name", QStringLiteral("Two")}});
    // The window changes the service address while the pass runs (after
    // the first job): the pass keeps the address it started with.
    const QString closed = QStringLiteral("http://127.0.0.1:1");
    FPc->View.OnStatus = [&](const QString&) { FPc->Settings.SetHostURL(closed); };
    FPc->Up().RunPass();
    FPc->View.OnStatus = nullptr;
    EXPECT_EQ(QueueCount(), 0);
    EXPECT_EQ(ServiceContacts().Total, 2);

    // The next pass sees the change.
    FPc->AddContact({{"Name", QStringLiteral("Three")}});
    TRequestLog log;
    FPc->Up().RunPass();
    EXPECT_EQ(QueueCount(), 1);
    const auto uploads = log.To(QStringLiteral("UpdateContactDetail"));
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_TRUE(uploads[0].Url.startsWith(closed));
}

} // namespace
