// Sync up against a real nimbra-server: the queue, the upload JSON, the
// identifiers written back, attempt counting, delete batching and the end
// of a pass when the session ends.
#include "CloudFixture.h"

#include "NimbraJson.h"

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
    Session::Options.SyncUpWithPhoto = false;
    FPc->Up().RunPass();
    auto uploads = log.To(QStringLiteral("UpdateContactDetail"));
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_TRUE(uploads[0].Body.endsWith("&p2="));
    EXPECT_EQ(ServiceContacts().Rows[0]->FContactPhoto, kDefaultNimbraPhoto);

    Session::Options.SyncUpWithPhoto = true;
    FPc->QueueChange(id);
    FPc->Up().RunPass();
    uploads = log.To(QStringLiteral("UpdateContactDetail"));
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(Field(uploads[1], QStringLiteral("p2")).toLatin1(), QByteArray(kPngBase64));
    EXPECT_NE(ServiceContacts().Rows[0]->FContactPhoto, kDefaultNimbraPhoto);
}

} // namespace
