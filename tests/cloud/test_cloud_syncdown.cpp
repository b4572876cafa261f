// Sync down and the two workers together: two local databases ("two
// computers") bound to one cloud account on a real nimbra-server.
#include "CloudFixture.h"
#include "FullDisk.h"
#include "StoreFixture.h"

#include "NimbraJson.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

namespace {

const char* const kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

class CloudSyncDown : public TCloudFixture {
protected:
    void SetUp() override {
        TCloudFixture::SetUp();
        FA = &NewComputer(1);
        FB = &NewComputer(2);
        ASSERT_TRUE(SignIn(*FA).Success);
        ASSERT_TRUE(SignIn(*FB).Success);
    }

    QStringList TagNames(TComputer& APc) {
        TObjectList<TKtUserTagsDB> tags;
        APc.Model->ListUserTags(tags, 0);
        QStringList names;
        for (const auto& t : tags)
            names << t->FName;
        names.sort();
        return names;
    }

    void WritePhoto(TComputer& APc, int AContactID) {
        QFile photo(APc.Model->GenerateContactPhoto(AContactID));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(photo).path()));
        ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
        photo.write(QByteArray::fromBase64(kPngBase64));
    }

    TComputer* FA = nullptr;
    TComputer* FB = nullptr;
};

TEST_F(CloudSyncDown, ANamelessContactOnTheServiceIsNotCopiedEveryPass) {
    // An older client uploaded a contact without a name item.
    TNimbraHttp http(&FA->Cookies);
    const THttpReply reply = http.Post(
        NimbraUrl(NimbraPath::UpdateContactDetail),
        {{QStringLiteral("p"),
          QStringLiteral(R"({"ID":0,"DATA":[{"ItemID":0,"FieldTitle":"Phone","FieldType":"CellPhone",)"
                         R"("Content":"13800000002"}],"DELITEMS":"","TAGITEMS":""})")},
         {QStringLiteral("p2"), QString()}});
    ASSERT_TRUE(ReadNimbraResult(reply).Success) << reply.Body.toStdString();
    FB->AddContact({{"Name", QStringLiteral("Kept")}});
    FB->Up().RunPass();
    const QStringList before = FB->Snapshot();
    for (int pass = 0; pass < 3; ++pass)
        FB->Down().RunPass();
    EXPECT_EQ(FB->Snapshot(), before);
}

TEST_F(CloudSyncDown, TwoComputersKeepTheSameContacts) {
    const QString odd = QStringLiteral("\"Quoted\" back\\slash \\u0041 张三丰");
    const int plain = FA->AddContact({{"Name", QStringLiteral("Li Lei")}, {"CellPhone", QStringLiteral("1")}},
                                     QStringLiteral("[Friends]"));
    FA->AddContact({{"Name", odd},
                    {"HomeEmail", QStringLiteral("a\"b@example.org")},
                    {"Note", QStringLiteral("line1\r\nline2 \\\" end")},
                    {"HomeAddress", QStringLiteral("北京市 \"海淀\" 区")}},
                   QStringLiteral("[Family][家人]"));
    WritePhoto(*FA, plain);
    FA->Up().RunPass();
    ASSERT_EQ(FA->Model->GetNimbraQueueCount(), 0);

    TRequestLog log;
    FB->Down().RunPass();
    EXPECT_EQ(log.To(QStringLiteral("/Contacts/Photo.ashx")).size(), 1u); // not the default picture
    EXPECT_EQ(FB->Snapshot(), FA->Snapshot());
    EXPECT_EQ(FB->Snapshot().size(), 2);
    EXPECT_TRUE(FB->Snapshot().join(QLatin1Char('\n')).contains(odd));
    EXPECT_EQ(FB->View.Added.size(), 2u);
    EXPECT_EQ(TagNames(*FB),
              (QStringList{QStringLiteral("Family"), QStringLiteral("Friends"), QStringLiteral("家人")}));
    const int bPlain = FB->Model->GetContactIDByName(QStringLiteral("Li Lei"));
    ASSERT_GT(bPlain, 0);
    QFile photo(FB->Model->GenerateContactPhoto(bPlain));
    ASSERT_TRUE(photo.open(QIODevice::ReadOnly));
    EXPECT_TRUE(photo.readAll().startsWith("\x89PNG"));
    EXPECT_EQ(FB->View.TagTreeRefreshes, 1);
    EXPECT_FALSE(Session::IsSyncingDown);

    // A second listing finds both unchanged: nothing added or removed.
    FB->Down().RunPass();
    EXPECT_EQ(FB->View.Added.size(), 2u);
    EXPECT_EQ(FB->View.Removals, 0);

    // An edit and a delete on the second computer reach the first.
    const int bOdd = FB->Model->GetContactIDByName(odd);
    FB->EditContact(bOdd, "CellPhone", QStringLiteral("+86 139 \"0\""));
    FB->DeleteContacts({bPlain});
    FB->Up().RunPass();
    ASSERT_EQ(FB->Model->GetNimbraQueueCount(), 0);

    FA->Down().RunPass();
    EXPECT_EQ(FA->Snapshot(), FB->Snapshot());
    EXPECT_EQ(FA->Snapshot().size(), 1);
    EXPECT_EQ(FA->View.Removals, 1);
    EXPECT_EQ(FA->Model->GetContactIDByName(QStringLiteral("Li Lei")), 0);
    EXPECT_FALSE(QFile::exists(FA->Model->GenerateContactPhoto(plain)));
}

TEST_F(CloudSyncDown, LocalContactsAreNeverLostOnTheWay) {
    FA->AddContact({{"Name", QStringLiteral("Shared")}});
    FA->Up().RunPass();

    // B: one contact waits for its upload, one was never uploaded and has
    // no job any more (its job was dropped), one is on the service.
    FB->Down().RunPass();
    const int never = FB->AddContact({{"Name", QStringLiteral("Never uploaded")}});
    FB->Model->DelNimbraSyncQueueItem([&] {
        TObjectList<TKtNimbraSyncQueue> jobs;
        FB->Model->ListNimbraSyncQueue(jobs);
        return jobs.back()->FID;
    }());
    FB->Down().RunPass();
    EXPECT_EQ(FB->Model->GetContactNameByID(never), QStringLiteral("Never uploaded"));
    EXPECT_EQ(FB->View.Removals, 0);

    const int waiting = FB->AddContact({{"Name", QStringLiteral("Waiting")}});
    // A pass does not start while a job is queued.
    TRequestLog log;
    FB->Down().RunPass();
    EXPECT_TRUE(log.To(QStringLiteral("ListContact")).empty());
    EXPECT_EQ(FB->Model->GetContactNameByID(waiting), QStringLiteral("Waiting"));

    FB->Up().RunPass();
    FB->Down().RunPass();
    QStringList names;
    for (const QString& row : FB->Snapshot())
        names << row.section(QLatin1Char('|'), 0, 0);
    EXPECT_EQ(names, (QStringList{QStringLiteral("Never uploaded"), QStringLiteral("Shared"),
                                  QStringLiteral("Waiting")}));
}

TEST_F(CloudSyncDown, ListingsLongerThanAPageAreFetchedToTheEnd) {
    for (int i = 0; i < 5; ++i)
        FA->AddContact({{"Name", QStringLiteral("P%1").arg(i)}});
    FA->Up().RunPass();
    FB->Down().FPageSize = 2;
    TRequestLog log;
    FB->Down().RunPass();
    const auto lists = log.To(QStringLiteral("ListContact"));
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_TRUE(lists[2].Body.contains("limit=2&start=4&"));
    EXPECT_EQ(FB->Snapshot(), FA->Snapshot());

    // Removal works over the pages too.
    FA->DeleteContacts({FA->Model->GetContactIDByName(QStringLiteral("P0"))});
    FA->Up().RunPass();
    FB->Down().RunPass();
    EXPECT_EQ(FB->Snapshot().size(), 4);
    EXPECT_EQ(FB->View.Removals, 1);
}

TEST_F(CloudSyncDown, ServiceTagsComeAndGoButLocalOnesStay) {
    const int id = FA->AddContact({{"Name", QStringLiteral("T")}}, QStringLiteral("[Family][Work]"));
    FA->Up().RunPass();
    ASSERT_TRUE(FB->Model->AddUserTag(QStringLiteral("Mine"), 0));
    FB->Down().RunPass();
    EXPECT_EQ(TagNames(*FB),
              (QStringList{QStringLiteral("Family"), QStringLiteral("Mine"), QStringLiteral("Work")}));

    ASSERT_TRUE(FA->Model->UpdateContactTags(id, QStringLiteral("[Family]")));
    FA->QueueChange(id);
    FA->Up().RunPass();
    FB->Down().RunPass();
    EXPECT_EQ(TagNames(*FB), (QStringList{QStringLiteral("Family"), QStringLiteral("Mine")}));
    const int bID = FB->Model->GetContactIDByName(QStringLiteral("T"));
    EXPECT_EQ(FB->Model->GetContactTagsStr(bID), QStringLiteral("[Family]"));
}

TEST_F(CloudSyncDown, FullDiskKeepsTheRecordOfListedTags) {
    TFullDisk disk(8 * 1024 * 1024);
    if (!disk.IsUsable())
        GTEST_SKIP() << "no way to run out of room: " << disk.Reason().toStdString();
    // A third computer whose program folder is on the small disk.
    MoveProgramFolder(disk.Folder());
    ASSERT_FALSE(HasFatalFailure());
    TComputer& pc = NewComputer(3);
    ASSERT_TRUE(SignIn(pc).Success);

    const int id = FA->AddContact({{"Name", QStringLiteral("T")}}, QStringLiteral("[Family][Work]"));
    FA->Up().RunPass();
    pc.Down().RunPass();
    ASSERT_EQ(TagNames(pc), (QStringList{QStringLiteral("Family"), QStringLiteral("Work")}));

    // A pass while the disk is full cannot record the listed tags.
    disk.Fill();
    pc.View.Statuses.clear();
    pc.Down().RunPass();
    disk.Release();
    EXPECT_TRUE(pc.View.Statuses.filter(QStringLiteral("NimbraListedTags")).size() == 1)
        << disk.Kind().toStdString();

    // The earlier record still says that the service listed "Work", so the
    // service dropping it removes it here too.
    ASSERT_TRUE(FA->Model->UpdateContactTags(id, QStringLiteral("[Family]")));
    FA->QueueChange(id);
    FA->Up().RunPass();
    pc.Down().RunPass();
    EXPECT_EQ(TagNames(pc), (QStringList{QStringLiteral("Family")})) << disk.Kind().toStdString();
    FComputers.pop_back(); // closed before the small disk goes away
}

TEST_F(CloudSyncDown, SigningOutStopsTheListingAndRemovesNothing) {
    for (int i = 0; i < 3; ++i)
        FA->AddContact({{"Name", QStringLiteral("S%1").arg(i)}});
    FA->Up().RunPass();
    FB->Down().RunPass();
    ASSERT_EQ(FB->Snapshot().size(), 3);
    // Two go on the service; B signs out while listing the first row.
    FA->DeleteContacts({FA->Model->GetContactIDByName(QStringLiteral("S1")),
                        FA->Model->GetContactIDByName(QStringLiteral("S2"))});
    FA->Up().RunPass();
    TRequestLog log;
    FB->View.OnStatus = [](const QString&) { Session::CloudType = -1; };
    FB->Down().RunPass();
    FB->View.OnStatus = nullptr;
    EXPECT_EQ(FB->Snapshot().size(), 3);
    EXPECT_TRUE(log.To(QStringLiteral("ListTags")).empty());
    EXPECT_FALSE(Session::IsSyncingDown);
}

TEST_F(CloudSyncDown, WorkersRunInTurnAndStopAtOnce) {
    TNimbraWorkerContext ctx = FA->Context();
    ctx.Timings.SyncUpIdlePause = 20;
    ctx.Timings.SyncDownIdlePause = 20;
    ctx.Timings.SyncDownBusyPause = 20;
    ctx.Timings.SyncUpInterval = 20;
    ctx.Timings.SyncDownInterval = 20;
    ctx.Timings.PollPause = 20;
    // (The flags are the process's: B uploads before A's workers run.)
    FB->AddContact({{"Name", QStringLiteral("From B")}});
    FB->Up().RunPass();
    auto sync = std::make_unique<TContactNimbraModel>(ctx);
    TNimbraMessageModel messages(ctx);
    TNimbraSessionController controller(*FA->User, *sync, messages, &FA->Cookies);
    EXPECT_TRUE(controller.SyncTimerTick());
    EXPECT_FALSE(controller.SyncTimerTick()); // a second sign-in starts no second set

    FA->AddContact({{"Name", QStringLiteral("From A")}});
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000 &&
           !(FA->Model->GetNimbraQueueCount() == 0 && FA->Snapshot().size() == 2 && !Session::IsSyncingDown))
        QThread::msleep(20);
    EXPECT_EQ(FA->Snapshot().size(), 2) << FA->Snapshot().join(QLatin1Char('\n')).toStdString();
    messages.Thread().Stop();
    EXPECT_TRUE(messages.Thread().FSuccess);
    sync.reset();

    // Workers in their long pauses (no session: 10 s and 60 s) end at once.
    Session::CloudType = -1;
    auto idle = std::make_unique<TContactNimbraModel>(FA->Context());
    TNimbraMessageModel idlePoll(FA->Context());
    idle->SyncContactsDown();
    idle->SyncContactsUp();
    idlePoll.RunNimbraMessage();
    timer.start();
    while (timer.elapsed() < 10000 &&
           !(idle->UpThread().IsPausing() && idle->DownThread().IsPausing() && idlePoll.Thread().IsPausing()))
        QThread::msleep(5);
    ASSERT_TRUE(idle->UpThread().IsPausing() && idle->DownThread().IsPausing() &&
                idlePoll.Thread().IsPausing());
    timer.restart();
    idle.reset();
    idlePoll.Thread().Stop();
    EXPECT_LT(timer.elapsed(), 1000);
}

} // namespace

// What sync down removes or overwrites is kept: a removal on the service
// goes to the trash here ("removed by sync") and, restored, is uploaded
// again and reaches the other computer; a contact changed by sync keeps its
// previous state, and writing that back travels as an update.
TEST_F(CloudSyncDown, RemovalsAndChangesBySyncCanBeTakenBack) {
    const int ann = FA->AddContact({{"Name", QStringLiteral("Ann")}, {"CellPhone", QStringLiteral("138")}},
                                   QStringLiteral("[Friends]"));
    WritePhoto(*FA, ann);
    FA->AddContact({{"Name", QStringLiteral("Bob")}, {"CellPhone", QStringLiteral("139")}});
    FA->Up().RunPass();
    FB->Down().RunPass();
    ASSERT_EQ(FB->Snapshot(), FA->Snapshot());
    const QStringList both = FA->Snapshot();

    // Bob is changed and Ann deleted on the second computer.
    const int bBob = FB->Model->GetContactIDByName(QStringLiteral("Bob"));
    FB->EditContact(bBob, "CellPhone", QStringLiteral("150"));
    FB->DeleteContacts({FB->Model->GetContactIDByName(QStringLiteral("Ann"))});
    FB->Up().RunPass();
    FA->Down().RunPass();
    ASSERT_EQ(FA->Snapshot(), FB->Snapshot());

    std::vector<TTrashEntry> trash;
    ASSERT_TRUE(FA->Model->ListTrash(trash));
    ASSERT_EQ(trash.size(), 1u);
    EXPECT_EQ(trash[0].Cause, KtHistoryCause::RemovedBySync);
    EXPECT_EQ(trash[0].Name, QStringLiteral("Ann"));
    const int aBob = FA->Model->GetContactIDByName(QStringLiteral("Bob"));
    std::vector<TContactVersion> versions;
    ASSERT_TRUE(FA->Model->ListContactVersions(aBob, versions));
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0].Cause, KtHistoryCause::ChangedBySync);

    // Taken back on the first computer, both travel up and down again.
    ASSERT_TRUE(FA->Model->RestoreFromTrash({trash[0].HistoryID}));
    ASSERT_TRUE(FA->Model->RestoreContactVersion(versions[0].ID).Ok());
    FA->Up().RunPass();
    ASSERT_EQ(FA->Model->GetNimbraQueueCount(), 0);
    EXPECT_EQ(FA->Snapshot(), both);
    FB->Down().RunPass();
    EXPECT_EQ(FB->Snapshot(), both);
    const int bAnn = FB->Model->GetContactIDByName(QStringLiteral("Ann"));
    ASSERT_GT(bAnn, 0);
    QFile photo(FB->Model->GenerateContactPhoto(bAnn));
    ASSERT_TRUE(photo.open(QIODevice::ReadOnly));
    EXPECT_TRUE(photo.readAll().startsWith("\x89PNG"));
}
