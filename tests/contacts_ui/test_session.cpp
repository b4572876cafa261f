// The cloud session in the main window: timers, status polls, sign-out and
// the upgrade program's start, against a real nimbra-server on loopback.
#include "ContactNimbraModel.h"
#include "ContactsUiSupport.h"
#include "NimbraHttp.h"
#include "NimbraMessageModel.h"
#include "NimbraServerLauncher.h"
#include "SyncContactsDownThread.h"
#include "UnitContacts.h"
#include "UserNimbraModel.h"

#include <QLabel>

namespace {

const char* kCloudAccount = "alice";
const char* kCloudPassword = "s3cret pass";

class CloudSession : public TContactsUiFixture {
protected:
    void SetUp() override {
        TContactsUiFixture::SetUp();
        FServer = std::make_unique<TNimbraServerLauncher>(DistDir() + QStringLiteral("nimbra-server"),
                                                          FTemp.File(QStringLiteral("nimbra")));
        ASSERT_TRUE(FServer->Command({QStringLiteral("add-user"), QString::fromLatin1(kCloudAccount),
                                      QString::fromLatin1(kCloudPassword), QStringLiteral("Alice"),
                                      QStringLiteral("alice@example.org")}));
        ASSERT_TRUE(FServer->Start());
        SetCommon("IsFirstTimeRunApp", QStringLiteral("0"));
        SetCommon("NimbraHost", FServer->BaseUrl());
        // admin is bound to the cloud account: a cloud sign-in enters it.
        ASSERT_TRUE(FStore->BindingToLocalUser(QString::fromLatin1(kCloudAccount), 1, QString(), 0));
    }
    void TearDown() override {
        FWindow.reset();
        FServer.reset();
        TContactsUiFixture::TearDown();
    }

    // Starts the main window with a cloud sign-in.
    TfrmContacts& StartSignedIn() {
        FWindow = std::make_unique<TfrmContacts>();
        bool started = false;
        WithModals([&] { started = FWindow->FormCreate(); }, {[](QDialog* ALogin) {
                       Find<QTabWidget>(ALogin, "tabLogin")->setCurrentIndex(1);
                       SetText(ALogin, "edtCloudUserName", QString::fromLatin1(kCloudAccount));
                       SetText(ALogin, "edtCloudUserPassword", QString::fromLatin1(kCloudPassword));
                       Click(ALogin, "btnLogin");
                   }});
        EXPECT_TRUE(started);
        EXPECT_EQ(Session::CloudType, 0);
        return *FWindow;
    }

    // Whether the service still accepts ACookies as a session.
    bool SessionAccepted(const QStringList& ACookies) {
        TNimbraHttp http;
        http.SetPrivateCookies(ACookies);
        return http.Post(FServer->BaseUrl() + NimbraPath::GetMessage, {}).Status == 200;
    }

    QString Title(const char* AState) {
        return LangTranslate(QStringLiteral("Korvanta Nimbra Contacts")) + QStringLiteral(" [") +
               LangTranslate(QString::fromLatin1(AState)) + QStringLiteral("]");
    }

    std::unique_ptr<TNimbraServerLauncher> FServer;
    std::unique_ptr<TfrmContacts> FWindow;
};

TEST_F(CloudSession, SignedInWindowShowsTheCloudAccountAndStartsTheWorkersOnce) {
    TScriptedDialogService dialogs;
    TfrmContacts& window = StartSignedIn();
    EXPECT_EQ(Find<QLabel>(&window, "lblUserInfo")->text(), QStringLiteral("Cloud Account: Alice(alice)"));
    EXPECT_TRUE(Find<QTimer>(&window, "tmrSync")->isActive());
    EXPECT_TRUE(Find<QTimer>(&window, "tmrServ")->isActive());

    window.tmrSyncTimer();
    EXPECT_FALSE(Find<QTimer>(&window, "tmrSync")->isActive()); // once per sign-in
    EXPECT_TRUE(window.ContactNimbraModel()->UpThread().IsStarted());
    EXPECT_TRUE(window.ContactNimbraModel()->DownThread().IsStarted());
    EXPECT_TRUE(window.NimbraMessageModel()->Thread().IsStarted());

    // Sign out and in again from the user menu: the running workers are
    // kept, no second set is started.
    window.DoNimbraUserInfoItemLogout();
    EXPECT_EQ(Find<QLabel>(&window, "lblUserInfo")->text(), QStringLiteral("Local Account: admin"));
    bool signedIn = false;
    WithModals([&] { signedIn = window.DoUserLogin(1); }, {[](QDialog* ALogin) {
                   EXPECT_EQ(TextOf(ALogin, "edtCloudUserName"), QString::fromLatin1(kCloudAccount));
                   SetText(ALogin, "edtCloudUserPassword", QString::fromLatin1(kCloudPassword));
                   Click(ALogin, "btnLogin");
               }});
    ASSERT_TRUE(signedIn);
    window.SetUserInfoUI();
    EXPECT_TRUE(Find<QTimer>(&window, "tmrSync")->isActive());
    window.tmrSyncTimer();
    EXPECT_FALSE(window.SessionController()->SyncTimerTick());
    EXPECT_TRUE(dialogs.Shown().empty());
}

// Three failed polls in a row keep the session; the fourth turns it
// offline and the next tick of tmrServ signs out.
TEST_F(CloudSession, FourthFailedPollSignsOut) {
    TScriptedDialogService dialogs;
    TfrmContacts& window = StartSignedIn();
    TNimbraMessageThread& poll = window.NimbraMessageModel()->Thread();
    poll.PollOnce();
    EXPECT_TRUE(poll.FSuccess);
    FServer->Stop();
    for (int i = 1; i <= 3; ++i)
        poll.PollOnce();
    EXPECT_TRUE(Session::IsOnline);
    window.tmrServTimer();
    EXPECT_EQ(window.windowTitle(), Title("Online"));
    EXPECT_EQ(Session::CloudType, 0);

    poll.PollOnce();
    EXPECT_FALSE(Session::IsOnline);
    window.tmrServTimer();
    EXPECT_EQ(window.windowTitle(), Title("Offline"));
    EXPECT_EQ(Session::CloudType, -1);
    EXPECT_EQ(Find<QLabel>(&window, "lblUserInfo")->text(), QStringLiteral("Local Account: admin"));
    EXPECT_TRUE(dialogs.Shown().empty());
}

// The sign-out command asks first; only Yes ends the service session.
TEST_F(CloudSession, SignOutCommandAsksAndEndsTheServiceSession) {
    TScriptedDialogService dialogs;
    TfrmContacts& window = StartSignedIn();
    const QStringList cookies = NimbraCookieStore().Snapshot();
    ASSERT_TRUE(SessionAccepted(cookies));
    auto* logout = window.findChild<QAction*>(QStringLiteral("pmNimbraUserInfoItemLogout"));
    ASSERT_NE(logout, nullptr);
    logout->trigger(); // No is the default answer
    EXPECT_EQ(Session::CloudType, 0);
    dialogs.PushAnswer(true);
    logout->trigger();
    EXPECT_EQ(dialogs.Texts(TShownKind::skQuestion),
              QStringList({QStringLiteral("Logout the account \"admin\"?"),
                           QStringLiteral("Logout the account \"admin\"?")}));
    EXPECT_EQ(Session::CloudType, -1);
    window.UserNimbra()->WaitForWorkers();
    EXPECT_FALSE(SessionAccepted(cookies));
}

// Closing while signed in signs out of the service before the options are
// written, and the request reaches the service before the window is gone.
TEST_F(CloudSession, CloseWhileSignedInSignsOutFirst) {
    TScriptedDialogService dialogs;
    TfrmContacts& window = StartSignedIn();
    const QStringList cookies = NimbraCookieStore().Snapshot();
    ASSERT_TRUE(SessionAccepted(cookies));
    window.close();
    EXPECT_EQ(Session::CloudType, -1);
    EXPECT_EQ(UserOption(1, "Lang"), QStringLiteral("en"));
    FWindow.reset();
    EXPECT_FALSE(SessionAccepted(cookies));
}

// tmrUpgrade starts the upgrade program quietly when the option is on;
// "Online Upgrade" starts it with its window.
TEST_F(CloudSession, UpgradeTimerAndCommandStartTheUpgradeProgram) {
    const QString argsFile = FTemp.File(QStringLiteral("upgrade-args.txt"));
    {
        QFile script(GetAppExeFile(QStringLiteral("ktUpgrade")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\necho \"$@\" >> '%1'\n").arg(argsFile).toUtf8());
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    }
    auto readArgs = [&] {
        QFile f(argsFile);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    };
    TScriptedDialogService dialogs;
    TfrmContacts& window = StartSignedIn();
    QTimer* timer = Find<QTimer>(&window, "tmrUpgrade");
    EXPECT_EQ(timer->interval(), 30000);

    Session::Options.CheckNewVerWhenAppStart = false;
    window.tmrUpgradeTimer();
    EXPECT_EQ(timer->interval(), 21600000);
    Session::Options.CheckNewVerWhenAppStart = true;
    window.tmrUpgradeTimer();
    ASSERT_TRUE(WaitUntil([&] { return !readArgs().isEmpty(); }));
    EXPECT_EQ(readArgs(), QStringLiteral("-L:en -App:ktContacts -Silence"));

    QFile::remove(argsFile);
    window.findChild<QAction*>(QStringLiteral("pmHelpItemOnlineUpgrade"))->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !readArgs().isEmpty(); }));
    EXPECT_EQ(readArgs(), QStringLiteral("-L:en -App:ktContacts"));
}

} // namespace
