/*
 * Lets a test run one or more clients of a cloud account against a live server and look at what
 * each ends up with. TCloudFixture creates the account, starts the server and points the Session
 * globals at it. A test then builds a TComputer with NewComputer, signs it in with SignIn, changes
 * contacts through it and drives its Up and Down workers. Results are read from the recording
 * view, from Snapshot or from a TRequestLog. The Session values and the TNimbraHttp observer
 * belong to the whole process, so all computers of a test share them and TearDown resets them.
 */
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
#include "LoopbackPeer.h"
#include "NimbraServerLauncher.h"

#include <condition_variable>
#include <future>
#include <mutex>

inline QString ServerExe() {
    return DistDir() + QStringLiteral("nimbra-server");
}

// Records what the sync workers show; a hook may act on a status line.
class TRecordingView : public ISyncContactsView {
public:
    // The hook runs with FMutex held, and std::mutex is not recursive. A hook that calls
    // StatusesContaining or SetSyncStatus on this view would therefore deadlock.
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
    // Unlike Statuses, these and the counters below are written without FMutex, so read them when
    // no sync worker is running.
    std::vector<int> Added, Updated;
    // KeptOnRemoval starts at -1 to tell "no removal reported" from a removal that kept 0
    // contacts.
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
    // Members are destroyed in reverse order, so Sync goes while the Model, Cookies, Settings and
    // View that its context points to still exist. Keep them declared ahead of it.
    std::unique_ptr<TContactDBModel> Model;
    TNimbraCookieStore Cookies;
    TNimbraSessionSettings Settings; // the session values its workers see
    TRecordingView View;
    std::unique_ptr<TUserNimbraModel> User;
    std::unique_ptr<TContactNimbraModel> Sync;
    TKtNimbraUserInfo NimbraUser;

    // The context borrows addresses inside this object, so it must not outlive the computer, and
    // Model has to be set before the call. The pauses are zero so that workers do not wait between
    // jobs, contacts or tags.
    TNimbraWorkerContext Context() {
        TNimbraWorkerContext c;
        c.Model = Model.get();
        c.View = &View;
        c.Cookies = &Cookies;
        c.Settings = &Settings;
        c.Timings.SyncUpJobPause = 0;
        c.Timings.SyncDownContactPause = 0;
        c.Timings.SyncDownTagPause = 0;
        return c;
    }
    // Changes this computer's options as the options dialog would.
    template <class F> void ChangeValues(F AChange) {
        // AChange edits a local copy, and Set hands over the whole set of values at once, so
        // workers see none of the changes before that.
        TNimbraSessionValues values = Settings.Get();
        AChange(values);
        Settings.Set(values);
    }
    TSyncContactsUpThread& Up() { return Sync->UpThread(); }
    TSyncContactsDownThread& Down() { return Sync->DownThread(); }

    // Stores a contact as the editor does and queues its add job.
    int AddContact(std::initializer_list<TKeyItem> AItems, const QString& ATags = QString()) {
        TKtContact contact;
        contact.FContactObj = std::make_unique<TKtContactDBList>();
        for (const TKeyItem& keyed : AItems) {
            auto item = std::make_unique<TKtContactDB>();
            EXPECT_TRUE(
                Model->FindUserFieldType(QString::fromLatin1(keyed.Type), item->FFieldID, item->FFieldTypeID))
                << keyed.Type;
            item->FContent = keyed.Content;
            contact.FContactObj->push_back(std::move(item));
        }
        // The model puts the new contact's ID into FContactID here; the tag update, the queue
        // entry and the return value all depend on it.
        EXPECT_TRUE(Model->AddContact(contact));
        if (!ATags.isEmpty()) {
            EXPECT_TRUE(Model->UpdateContactTags(contact.FContactID, ATags));
        }
        // Job kind 0 (add) carries the local contact ID, while kinds 1 (change) and 2 (delete)
        // carry the service's ID.
        Model->AddContactToNimbraQueue(0, contact.FContactID);
        return contact.FContactID;
    }

    // Changes the content of the contact's first item of type AType and
    // queues the change as the editor does.
    void EditContact(int AContactID, const char* AType, const QString& AContent) {
        TKtContact contact;
        // The whole contact is loaded and saved again, so the items that are not edited go back
        // with it.
        ASSERT_TRUE(Model->GetContactData(AContactID, contact));
        int fieldID = 0, typeID = 0;
        ASSERT_TRUE(Model->FindUserFieldType(QString::fromLatin1(AType), fieldID, typeID));
        bool found = false;
        // Only the first match changes: with two items of the same type, the second keeps its
        // content.
        for (auto& item : *contact.FContactObj)
            if (!found && item->FFieldTypeID == typeID) {
                item->FContent = AContent;
                found = true;
            }
        // A contact without an item of this type gets a new one, so the edit also serves to add a
        // field.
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
        // A service ID of 0 means the service does not know the contact yet, so the change is
        // queued as an add under the local ID. For example, local contact 5 queues (0, 5) without
        // a service ID and (1, 42) once its service ID is 42.
        const int serviceID = Model->GetNimbraContactIDByContactID(AContactID);
        if (serviceID != 0)
            Model->AddContactToNimbraQueue(1, serviceID);
        else
            Model->AddContactToNimbraQueue(0, AContactID);
    }

    void DeleteContacts(const std::vector<int>& AIDs) {
        // The service IDs are collected while the contacts still exist, because the delete jobs
        // need them after the local rows are gone.
        std::vector<int> serviceIDs;
        for (int id : AIDs)
            serviceIDs.push_back(Model->GetNimbraContactIDByContactID(id));
        ASSERT_TRUE(Model->DelContacts(AIDs));
        Model->AddContactListToNimbraQueue(2, serviceIDs);
    }

    // All contacts as "name|type=content;..." texts, sorted, for comparing
    // two computers.
    QStringList Snapshot() {
        // Local IDs are left out and both items and lines are sorted, so storage order does not
        // matter. A contact Bob with phone=1, email=a and the tag Work gives
        // "Bob|email=a;phone=1|Work" on either computer.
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
        FServer = std::make_unique<TNimbraServerLauncher>(ServerExe(), FTemp.File(QStringLiteral("nimbra")));
        ASSERT_TRUE(FServer->Command({QStringLiteral("add-user"), QString::fromLatin1(kAccount),
                                      QString::fromLatin1(kPassword), QStringLiteral("Alice"),
                                      QStringLiteral("alice@example.org")}))
            << "cannot run " << ServerExe().toStdString() << "; build the nimbra-server target";
        PrepareServer();
        ASSERT_TRUE(FServer->Start()) << FServer->ErrorText().toStdString();
        FSaved = {Session::NimbraHostURL, Session::Options};
        Session::NimbraHostURL = FServer->BaseUrl();
        // Statics outlive a test, so each one starts from the signed-out state: CloudType is -1
        // here and SignIn makes it 0.
        Session::CloudType = -1;
        Session::IsOnline = false;
        Session::IsSyncingDown = false;
        Session::IsImportingContacts = false;
        Session::NimbraUser = TKtNimbraUserInfo();
    }

    void TearDown() override {
        TNimbraHttp::SetObserver(nullptr);
        // The computers go before the server, so a request still under way while a model is
        // destroyed finds the service running.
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
        // Use a different ALocalUserID for each computer of a test, since the ID selects the
        // database file.
        auto c = std::make_unique<TComputer>();
        const QString file = GetUserContactDBFile(ALocalUserID);
        EXPECT_TRUE(PrepareUserContactDB(file, ALocalUserID));
        c->Model = std::make_unique<TContactDBModel>(file, ALocalUserID);
        c->Settings.SetHostURL(FServer->BaseUrl());
        c->User = std::make_unique<TUserNimbraModel>(nullptr, &c->Cookies, &c->NimbraUser);
        // Context() copies the Model pointer, so the model has to be created before this line.
        c->Sync = std::make_unique<TContactNimbraModel>(c->Context());
        // Held by pointer so that the returned reference, and the addresses the models keep, stay
        // valid when the vector grows.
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
        // The callback refers to this local promise, so the function may not return before it has
        // fired. After a timeout the EXPECT records the failure and get() keeps waiting. A worker
        // that finishes before get_future() is no problem, as the promise holds the value.
        std::promise<TLoginOutcome> done;
        AComputer.User->LoginValidate(AAccount, MD5Hex(APassword), [&](TLoginThread& AWorker) {
            done.set_value({AWorker.Success, AWorker.Msg});
        });
        auto future = done.get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const TLoginOutcome outcome = future.get();
        // The callback fires from a worker that may still be winding up, so its end is awaited
        // too.
        AComputer.User->WaitForWorkers();
        // A failed sign-in leaves the Session values as they were. With several computers the last
        // successful sign-in owns Session, while each keeps its own user ID in Settings.
        if (outcome.Success) {
            Session::CloudType = 0;
            Session::IsOnline = true;
            Session::NimbraUser = AComputer.NimbraUser;
            AComputer.Settings.SetNimbraUserID(AComputer.NimbraUser.FID);
        }
        return outcome;
    }

    // Points the program and every computer at another service address.
    void PointAt(const QString& ABaseUrl) {
        // The address is held both globally and in each computer's Settings, so both change
        // together. A computer created later gets the real server's address again.
        Session::NimbraHostURL = ABaseUrl;
        for (auto& c : FComputers)
            c->Settings.SetHostURL(ABaseUrl);
    }

    std::unique_ptr<TNimbraServerLauncher> FServer;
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
    // The observer captures this object, so it has to be removed before the object goes. Keep one
    // log alive at a time, since the end of either clears the observer.
    ~TRequestLog() { TNimbraHttp::SetObserver(nullptr); }
    // Matches any part of the URL and returns copies in the order recorded, so the result stays
    // valid while further requests are logged.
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
