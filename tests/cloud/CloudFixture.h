#pragma once

// A real nimbra-server process on a free loopback port with a fresh data
// folder, a program folder with the shipped template, and local contact
// databases ("computers") whose workers talk to the server.

#include "ContactNimbraModel.h"
#include "NimbraHttp.h"
#include "NimbraMessageModel.h"
#include "Session.h"
#include "StoreFixture.h"
#include "SyncContactsDownThread.h"
#include "UserNimbraModel.h"

#include "KorvantaCommon.h"

#include <QProcess>
#include <QRegularExpression>

#include <condition_variable>
#include <future>
#include <mutex>

inline QString ServerExe() {
    return DistDir() + QStringLiteral("nimbra-server");
}

class TNimbraServerProcess {
public:
    explicit TNimbraServerProcess(const QString& ADataDir) : FDataDir(ADataDir) {}
    ~TNimbraServerProcess() { Stop(); }

    // Runs one administration command of the server; true on exit code 0.
    bool Command(const QStringList& AArgs) {
        QProcess p;
        p.start(ServerExe(), QStringList{QStringLiteral("--data"), FDataDir} + AArgs);
        if (!p.waitForFinished(30000))
            return false;
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    bool Start() {
        FProcess.start(ServerExe(),
                       {QStringLiteral("--data"), FDataDir, QStringLiteral("--port"), QStringLiteral("0")});
        if (!FProcess.waitForStarted(10000))
            return false;
        static const QRegularExpression re(QStringLiteral("listening on ([0-9.]+):([0-9]+)"));
        QByteArray out;
        for (int i = 0; i < 100; ++i) {
            FProcess.waitForReadyRead(100);
            out += FProcess.readAllStandardOutput();
            const auto m = re.match(QString::fromUtf8(out));
            if (m.hasMatch()) {
                FBase = QStringLiteral("http://") + m.captured(1) + QLatin1Char(':') + m.captured(2);
                return true;
            }
        }
        return false;
    }

    void Stop() {
        if (FProcess.state() == QProcess::NotRunning)
            return;
        FProcess.terminate();
        if (!FProcess.waitForFinished(10000)) {
            FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }

    const QString& BaseUrl() const { return FBase; }

private:
    QString FDataDir;
    QProcess FProcess;
    QString FBase;
};

// Records what the sync workers show; a hook may act on a status line.
class TRecordingView : public ISyncContactsView {
public:
    void SetSyncStatus(const QString& AText) override {
        std::lock_guard lock(FMutex);
        Statuses << AText;
        if (OnStatus)
            OnStatus(AText);
    }
    void SyncDownContactAdded(int AContactID) override { Added.push_back(AContactID); }
    void SyncDownContactUpdated(int AContactID) override { Updated.push_back(AContactID); }
    void SyncDownContactsRemoved(const TKtContactList& AKeep) override {
        ++Removals;
        KeptOnRemoval = int(AKeep.size());
    }
    void SyncDownTagsChanged() override { ++TagTreeRefreshes; }

    QStringList StatusesContaining(const QString& AText) {
        std::lock_guard lock(FMutex);
        return Statuses.filter(AText);
    }

    std::mutex FMutex;
    QStringList Statuses;
    std::function<void(const QString&)> OnStatus;
    std::vector<int> Added, Updated;
    int Removals = 0, KeptOnRemoval = -1, TagTreeRefreshes = 0;
};

// Catalogue type keys and their titles.
struct TKeyItem {
    const char* Type;
    QString Content;
};

// One "computer": a local user's contact database, its own cookie store and
// the cloud models over them.
struct TComputer {
    std::unique_ptr<TContactDBModel> Model;
    TNimbraCookieStore Cookies;
    TRecordingView View;
    std::unique_ptr<TUserNimbraModel> User;
    std::unique_ptr<TContactNimbraModel> Sync;
    TKtNimbraUserInfo NimbraUser;

    TNimbraWorkerContext Context() {
        TNimbraWorkerContext c;
        c.Model = Model.get();
        c.View = &View;
        c.Cookies = &Cookies;
        c.Timings.SyncUpJobPause = 0;
        c.Timings.SyncDownContactPause = 0;
        c.Timings.SyncDownTagPause = 0;
        return c;
    }
    TSyncContactsUpThread& Up() { return Sync->UpThread(); }
    TSyncContactsDownThread& Down() { return Sync->DownThread(); }

    // Stores a contact as the editor does and queues its add job.
    int AddContact(std::initializer_list<TKeyItem> AItems, const QString& ATags = QString()) {
        TKtContact contact;
        contact.FContactObj = std::make_unique<TKtContactDBList>();
        for (const TKeyItem& spec : AItems) {
            auto item = std::make_unique<TKtContactDB>();
            EXPECT_TRUE(
                Model->FindUserFieldType(QString::fromLatin1(spec.Type), item->FFieldID, item->FFieldTypeID))
                << spec.Type;
            item->FContent = spec.Content;
            contact.FContactObj->push_back(std::move(item));
        }
        EXPECT_TRUE(Model->AddContact(contact));
        if (!ATags.isEmpty()) {
            EXPECT_TRUE(Model->UpdateContactTags(contact.FContactID, ATags));
        }
        Model->AddContactToNimbraQueue(0, contact.FContactID);
        return contact.FContactID;
    }

    // Changes the content of the contact's first item of type AType and
    // queues the change as the editor does.
    void EditContact(int AContactID, const char* AType, const QString& AContent) {
        TKtContact contact;
        ASSERT_TRUE(Model->GetContactData(AContactID, contact));
        int fieldID = 0, typeID = 0;
        ASSERT_TRUE(Model->FindUserFieldType(QString::fromLatin1(AType), fieldID, typeID));
        bool found = false;
        for (auto& item : *contact.FContactObj)
            if (!found && item->FFieldTypeID == typeID) {
                item->FContent = AContent;
                found = true;
            }
        if (!found) {
            auto item = std::make_unique<TKtContactDB>();
            item->FContactID = AContactID;
            item->FFieldID = fieldID;
            item->FFieldTypeID = typeID;
            item->FContent = AContent;
            contact.FContactObj->push_back(std::move(item));
        }
        ASSERT_TRUE(Model->EditContact(contact, {}));
        QueueChange(AContactID);
    }

    void QueueChange(int AContactID) {
        const int serviceID = Model->GetNimbraContactIDByContactID(AContactID);
        if (serviceID != 0)
            Model->AddContactToNimbraQueue(1, serviceID);
        else
            Model->AddContactToNimbraQueue(0, AContactID);
    }

    void DeleteContacts(const std::vector<int>& AIDs) {
        std::vector<int> serviceIDs;
        for (int id : AIDs)
            serviceIDs.push_back(Model->GetNimbraContactIDByContactID(id));
        ASSERT_TRUE(Model->DelContacts(AIDs));
        Model->AddContactListToNimbraQueue(2, serviceIDs);
    }

    // All contacts as "name|type=content;..." texts, sorted, for comparing
    // two computers.
    QStringList Snapshot() {
        TKtContactList list;
        Model->ListContacts(list);
        QStringList out;
        for (const auto& c : list) {
            QStringList items;
            for (const auto& i : *c->FContactObj)
                items << i->FFieldType + QLatin1Char('=') + i->FContent;
            items.sort();
            out << c->FContactName + QLatin1Char('|') + items.join(QLatin1Char(';')) + QLatin1Char('|') +
                       c->FContactTags;
        }
        out.sort();
        return out;
    }
};

class TCloudFixture : public TStoreFixture {
protected:
    static constexpr const char* kAccount = "alice";
    static constexpr const char* kPassword = "s3cret pass";

    // Extra server set-up before it starts (accounts, constants).
    virtual void PrepareServer() {}

    void SetUp() override {
        TStoreFixture::SetUp();
        FServer = std::make_unique<TNimbraServerProcess>(FTemp.File(QStringLiteral("nimbra")));
        ASSERT_TRUE(FServer->Command({QStringLiteral("add-user"), QString::fromLatin1(kAccount),
                                      QString::fromLatin1(kPassword), QStringLiteral("Alice"),
                                      QStringLiteral("alice@example.org")}))
            << "cannot run " << ServerExe().toStdString() << "; build the nimbra-server target";
        PrepareServer();
        ASSERT_TRUE(FServer->Start());
        FSaved = {Session::NimbraHostURL, Session::Options};
        Session::NimbraHostURL = FServer->BaseUrl();
        Session::CloudType = -1;
        Session::IsOnline = false;
        Session::IsSyncingDown = false;
        Session::IsImportingContacts = false;
        Session::NimbraUser = TKtNimbraUserInfo();
    }

    void TearDown() override {
        TNimbraHttp::SetObserver(nullptr);
        FComputers.clear();
        FServer.reset();
        Session::NimbraHostURL = FSaved.first;
        Session::Options = FSaved.second;
        Session::CloudType = -1;
        Session::IsOnline = false;
        TStoreFixture::TearDown();
    }

    // A local user's database with cloud models over it.
    TComputer& NewComputer(int ALocalUserID) {
        auto c = std::make_unique<TComputer>();
        const QString file = GetUserContactDBFile(ALocalUserID);
        EXPECT_TRUE(PrepareUserContactDB(file, ALocalUserID));
        c->Model = std::make_unique<TContactDBModel>(file, ALocalUserID);
        c->User = std::make_unique<TUserNimbraModel>(nullptr, &c->Cookies, &c->NimbraUser);
        c->Sync = std::make_unique<TContactNimbraModel>(c->Context());
        FComputers.push_back(std::move(c));
        return *FComputers.back();
    }

    // Signs AComputer in and waits for the worker's end.
    struct TLoginOutcome {
        bool Success = false;
        QString Msg;
    };
    TLoginOutcome SignIn(TComputer& AComputer, const QString& AAccount = QString::fromLatin1(kAccount),
                         const QString& APassword = QString::fromLatin1(kPassword)) {
        std::promise<TLoginOutcome> done;
        AComputer.User->LoginValidate(AAccount, MD5Hex(APassword), [&](TLoginThread& AWorker) {
            done.set_value({AWorker.Success, AWorker.Msg});
        });
        auto future = done.get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const TLoginOutcome outcome = future.get();
        AComputer.User->WaitForWorkers();
        if (outcome.Success) {
            Session::CloudType = 0;
            Session::IsOnline = true;
            Session::NimbraUser = AComputer.NimbraUser;
        }
        return outcome;
    }

    std::unique_ptr<TNimbraServerProcess> FServer;
    std::vector<std::unique_ptr<TComputer>> FComputers;
    std::pair<QString, TSessionOptions> FSaved;
};

// Every request of every client, for checking what went over the wire.
class TRequestLog {
public:
    TRequestLog() {
        TNimbraHttp::SetObserver([this](const THttpRequestTrace& ATrace) {
            std::lock_guard lock(FMutex);
            FTraces.push_back(ATrace);
        });
    }
    ~TRequestLog() { TNimbraHttp::SetObserver(nullptr); }
    std::vector<THttpRequestTrace> To(const QString& APathPart) {
        std::lock_guard lock(FMutex);
        std::vector<THttpRequestTrace> out;
        for (const auto& t : FTraces)
            if (t.Url.contains(APathPart))
                out.push_back(t);
        return out;
    }

private:
    std::mutex FMutex;
    std::vector<THttpRequestTrace> FTraces;
};
