// The sign-in dialog, the binding dialog and the version gate against a real
// ktSys.db and a real nimbra-server on loopback.
#include "ContactsUiSupport.h"
#include "NimbraHttp.h"
#include "NimbraServerLauncher.h"
#include "UnitLogin.h"
#include "UserNimbraModel.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <tuple>

namespace {

const char* kCloudAccount = "alice";
const char* kCloudPassword = "s3cret pass";

// Counts the end-of-work handlers handed to the interface thread.
class TCountingDispatcher : public IUiDispatcher {
public:
    explicit TCountingDispatcher(IUiDispatcher& AInner) : FInner(AInner) {}
    bool RunAndWait(const std::function<void()>& ARoutine) override {
        const bool ran = FInner.RunAndWait(ARoutine);
        ++Handed;
        return ran;
    }
    std::atomic<int> Handed{0};

private:
    IUiDispatcher& FInner;
};

class SignIn : public TContactsUiFixture {
protected:
    // Server constants to set before the server starts (name, value).
    std::vector<std::pair<QString, QString>> FConstants;

    void StartServer() {
        FServer = std::make_unique<TNimbraServerLauncher>(DistDir() + QStringLiteral("nimbra-server"),
                                                          FTemp.File(QStringLiteral("nimbra")));
        ASSERT_TRUE(FServer->Command({QStringLiteral("add-user"), QString::fromLatin1(kCloudAccount),
                                      QString::fromLatin1(kCloudPassword), QStringLiteral("Alice"),
                                      QStringLiteral("alice@example.org")}));
        for (const auto& [name, value] : FConstants)
            ASSERT_TRUE(FServer->Command({QStringLiteral("set-constant"), name, value}));
        ASSERT_TRUE(FServer->Start());
        Session::NimbraHostURL = FServer->BaseUrl();
    }

    void SetUp() override {
        TContactsUiFixture::SetUp();
        FUiContext = std::make_unique<QObject>();
        FUi = std::make_unique<TQtUiDispatcher>(FUiContext.get());
        FCounting = std::make_unique<TCountingDispatcher>(*FUi);
        FUserNimbra = std::make_unique<TUserNimbraModel>(FCounting.get());
        Session::LoginUser = TKtLoginUserInfo();
        Session::NimbraUser = TKtNimbraUserInfo();
        NimbraCookieStore().Clear();
    }
    void TearDown() override {
        FUi->Shutdown();
        FUserNimbra.reset();
        FServer.reset();
        Session::LoginUser = TKtLoginUserInfo();
        Session::NimbraUser = TKtNimbraUserInfo();
        NimbraCookieStore().Clear();
        TContactsUiFixture::TearDown();
    }

    std::unique_ptr<TfrmLogin> NewLogin(int AUIType = 0) {
        auto login = std::make_unique<TfrmLogin>(*FStore, *FUserNimbra);
        if (AUIType == 1)
            login->SetUIType(1, FStore->GetCloudAccountByLocalUserID(Session::LoginUser.FID));
        else if (AUIType == 2)
            login->SetUIType(2);
        // Shown without a modal loop of its own: the dialogs it opens are
        // the modal ones the tests answer.
        login->setModal(false);
        login->show();
        return login;
    }

    // Types the cloud account and presses Login; the dialogs the sign-in
    // opens get AActions; returns once the sign-in has ended.
    void CloudLogin(TfrmLogin& ALogin, std::vector<TModalAction> AActions = {},
                    const QString& APassword = QString::fromLatin1(kCloudPassword)) {
        Find<QTabWidget>(&ALogin, "tabLogin")->setCurrentIndex(1);
        if (Find<QLineEdit>(&ALogin, "edtCloudUserName")->isEnabled())
            SetText(&ALogin, "edtCloudUserName", QString::fromLatin1(kCloudAccount));
        SetText(&ALogin, "edtCloudUserPassword", APassword);
        WithModals(
            [&] {
                Click(&ALogin, "btnLogin");
                EXPECT_TRUE(WaitUntil([&] { return !ALogin.IsCloudLoginRunning(); }));
            },
            std::move(AActions));
    }

    std::unique_ptr<QObject> FUiContext;
    std::unique_ptr<TQtUiDispatcher> FUi;
    std::unique_ptr<TCountingDispatcher> FCounting;
    std::unique_ptr<TUserNimbraModel> FUserNimbra;
    std::unique_ptr<TNimbraServerLauncher> FServer;
};

// The password dialog: types APassword and presses OK.
TModalAction TypePassword(const QString& APassword) {
    return [APassword](QDialog* ADialog) {
        SetText(ADialog, "edtPassword", APassword);
        Click(ADialog, "btnOK");
    };
}

TEST_F(SignIn, LocalSignInChecksTheNameAndPassword) {
    TScriptedDialogService dialogs;
    auto login = NewLogin();
    Find<QTabWidget>(login.get(), "tabLogin")->setCurrentIndex(0);
    SetText(login.get(), "edtLocalUserName", QStringLiteral("   "));
    Click(login.get(), "btnLogin");
    EXPECT_EQ(TextOf(login.get(), "edtLocalUserName"), QString()); // written back trimmed
    SetText(login.get(), "edtLocalUserName", QStringLiteral(" admin "));
    SetText(login.get(), "edtLocalUserPassword", QStringLiteral("wrong"));
    Find<QLineEdit>(login.get(), "edtLocalUserName")->setFocus();
    Click(login.get(), "btnLogin");
    EXPECT_TRUE(login->isVisible());
    EXPECT_EQ(dialogs.Texts(TShownKind::skWarning),
              QStringList({QStringLiteral("Please input \"Local Account\"!"),
                           QStringLiteral("Local account password is incorrect!")}));
    // The refused password is selected in its focused field: typing replaces it.
    auto* password = Find<QLineEdit>(login.get(), "edtLocalUserPassword");
    EXPECT_EQ(login->focusWidget(), password);
    EXPECT_EQ(password->selectedText(), QStringLiteral("wrong"));
    QTest::keyClicks(password, QStringLiteral("new"));
    EXPECT_EQ(password->text(), QStringLiteral("new"));
    SetText(login.get(), "edtLocalUserPassword", QString::fromLatin1(kAdminPassword));
    Click(login.get(), "btnLogin");
    EXPECT_EQ(login->result(), QDialog::Accepted);
    EXPECT_EQ(Session::LoginUser.FName, QStringLiteral("admin"));
    EXPECT_EQ(Session::CloudType, -1);
}

// An account from before hashes (an MD5 digest in its column) signs in
// through the dialog once with its password, is rehashed, and from then on
// the question marks the digest could not tell from its characters fail.
TEST_F(SignIn, OldDigestAccountIsRehashedAtItsFirstSignIn) {
    const QString password = QString::fromUtf8("密码密码密码");
    const int li = AddAccount(QStringLiteral("li"), QString(), 1, 0, MD5Hex(password));
    auto stored = [&] {
        TSQLiteQuery q(FStore->SQLiteDB(), QStringLiteral("SELECT Password FROM Sys_LocalUsers WHERE ID = ?"),
                       {li});
        return q.Next() ? q.Text(0) : QString();
    };
    TScriptedDialogService dialogs;
    auto signIn = [&](const QString& APassword) {
        auto login = NewLogin();
        Find<QTabWidget>(login.get(), "tabLogin")->setCurrentIndex(0);
        SetText(login.get(), "edtLocalUserName", QStringLiteral("li"));
        SetText(login.get(), "edtLocalUserPassword", APassword);
        Click(login.get(), "btnLogin");
        return login->result() == QDialog::Accepted;
    };
    ASSERT_TRUE(signIn(password));
    EXPECT_EQ(Session::LoginUser.FID, li);
    EXPECT_TRUE(stored().startsWith(QStringLiteral("$argon2id$")));
    EXPECT_FALSE(signIn(QStringLiteral("??????")));
    EXPECT_FALSE(signIn(QStringLiteral("wrong")));
    EXPECT_EQ(dialogs.Texts(TShownKind::skWarning),
              QStringList(2, QStringLiteral("Local account password is incorrect!")));
    EXPECT_TRUE(signIn(password));
}

// The tab of the last close is the tab of the next opening, however the
// dialog was closed.
TEST_F(SignIn, RemembersTheTab) {
    {
        auto login = NewLogin();
        Find<QTabWidget>(login.get(), "tabLogin")->setCurrentIndex(1);
        Click(login.get(), "btnClose");
    }
    EXPECT_EQ(Common("LoginTabIndex"), QStringLiteral("1"));
    auto login = NewLogin();
    EXPECT_EQ(Find<QTabWidget>(login.get(), "tabLogin")->currentIndex(), 1);
    login->close();
    EXPECT_EQ(Common("LoginTabIndex"), QStringLiteral("1"));
}

// The first cloud sign-in binds the cloud account to the local account the
// person proves to own; the next one enters it directly.
TEST_F(SignIn, FirstCloudSignInBindsThenEnters) {
    StartServer();
    const QString zpw = QString::fromUtf8("密码密码密码");
    const int zhang = AddAccount(QStringLiteral("zhang"), zpw);
    TScriptedDialogService dialogs;
    {
        auto login = NewLogin();
        QStringList listed;
        CloudLogin(*login, {[&](QDialog* ABinding) {
                                auto* list = Find<QListWidget>(ABinding, "lstBoxLocalUsers");
                                for (int i = 0; i < list->count(); ++i)
                                    listed << list->item(i)->text();
                                list->setCurrentRow(1);
                                Click(ABinding, "btnOK");
                            },
                            [&zpw](QDialog* APassword) {
                                // The prompt names the chosen local account.
                                EXPECT_EQ(Find<QLabel>(APassword, "lblTip")->text(),
                                          QStringLiteral("Password of the local account \"zhang\":"));
                                // A wrong password keeps the dialog open for another
                                // try; the question marks an old digest took are wrong.
                                for (const char* wrong : {"nope", "??????"}) {
                                    SetText(APassword, "edtPassword", QString::fromUtf8(wrong));
                                    Click(APassword, "btnOK");
                                    EXPECT_TRUE(APassword->isVisible());
                                }
                                TypePassword(zpw)(APassword);
                            }});
        EXPECT_EQ(listed, QStringList({QStringLiteral("admin"), QStringLiteral("zhang")}));
        EXPECT_EQ(login->result(), QDialog::Accepted);
        EXPECT_EQ(dialogs.Texts(TShownKind::skWarning),
                  QStringList(2, QStringLiteral("Password is incorrect!")));
        EXPECT_EQ(dialogs.Texts(TShownKind::skInformation),
                  QStringList(QStringLiteral("Local account binding successfully!")));
    }
    EXPECT_EQ(Session::LoginUser.FID, zhang);
    EXPECT_EQ(Session::CloudType, 0);
    EXPECT_TRUE(Session::IsOnline);
    EXPECT_EQ(FStore->GetCloudAccountByLocalUserID(zhang), QString::fromLatin1(kCloudAccount));
    // The binding keeps a hash of the digest the service takes, not the digest.
    auto bindingPassword = [&] {
        TSQLiteQuery q(FStore->SQLiteDB(),
                       QStringLiteral("SELECT Password FROM Sys_CloudUsers WHERE Account = ?"),
                       {QString::fromLatin1(kCloudAccount)});
        return q.Next() ? q.Text(0) : QString();
    };
    const QString digest = MD5Hex(QString::fromLatin1(kCloudPassword));
    EXPECT_EQ(CheckLocalPassword(bindingPassword(), digest), TLocalPasswordMatch::lpmRight);

    // Again: no binding dialog, straight into the bound account.
    Session::CloudType = -1;
    Session::LoginUser = TKtLoginUserInfo();
    dialogs.Clear();
    auto login = NewLogin();
    CloudLogin(*login);
    EXPECT_EQ(login->result(), QDialog::Accepted);
    EXPECT_EQ(Session::LoginUser.FID, zhang);
    EXPECT_TRUE(dialogs.Shown().empty());
    EXPECT_EQ(CheckLocalPassword(bindingPassword(), digest), TLocalPasswordMatch::lpmRight); // refreshed
}

// With every local account bound, the binding list is empty: OK does
// nothing, Cancel returns to the sign-in dialog, and the session stays local.
TEST_F(SignIn, EmptyBindingListLeavesTheSignInOpen) {
    StartServer();
    ASSERT_TRUE(FStore->BindingToLocalUser(QStringLiteral("someone-else"), 1, QString(), 0));
    TScriptedDialogService dialogs;
    auto login = NewLogin();
    CloudLogin(*login, {[](QDialog* ABinding) {
        EXPECT_EQ(Find<QListWidget>(ABinding, "lstBoxLocalUsers")->count(), 0);
        Click(ABinding, "btnOK");
        EXPECT_TRUE(ABinding->isVisible());
        Click(ABinding, "btnCancel");
    }});
    EXPECT_TRUE(login->isVisible());
    EXPECT_NE(login->result(), QDialog::Accepted);
    EXPECT_EQ(Session::CloudType, -1);
    EXPECT_TRUE(Find<QPushButton>(login.get(), "btnLogin")->isEnabled());
    EXPECT_TRUE(dialogs.Shown().empty());
}

TEST_F(SignIn, LockedBoundAccountCannotBeEntered) {
    StartServer();
    const int locked = AddAccount(QStringLiteral("locked"), QStringLiteral("pw"), 1, 1);
    ASSERT_TRUE(FStore->BindingToLocalUser(QString::fromLatin1(kCloudAccount), locked, QString(), 0));
    TScriptedDialogService dialogs;
    auto login = NewLogin();
    CloudLogin(*login);
    EXPECT_TRUE(login->isVisible());
    EXPECT_EQ(Session::CloudType, -1);
    EXPECT_EQ(dialogs.Texts(TShownKind::skWarning),
              QStringList(QStringLiteral("The account has been locked! Please contact the administrator!")));
}

// "Login Cloud Account" of a local session whose cloud account is bound to
// another local account is refused instead of binding it twice.
TEST_F(SignIn, SecondBindingOfACloudAccountIsRefused) {
    StartServer();
    const int zhang = AddAccount(QStringLiteral("zhang"), QStringLiteral("zpw"));
    ASSERT_TRUE(FStore->BindingToLocalUser(QString::fromLatin1(kCloudAccount), 1, QString(), 0));
    QString msg;
    ASSERT_TRUE(
        FStore->LoginValidate(QStringLiteral("zhang"), QStringLiteral("zpw"), Session::LoginUser, msg));
    TScriptedDialogService dialogs;
    auto login = NewLogin(2);
    EXPECT_FALSE(Find<QWidget>(login.get(), "btnRegisterCloudAccount")->isVisible());
    CloudLogin(*login);
    EXPECT_TRUE(login->isVisible());
    EXPECT_EQ(Session::CloudType, -1);
    EXPECT_EQ(dialogs.Texts(TShownKind::skWarning),
              QStringList(
                  QStringLiteral("The cloud account \"alice\" is already bound to another local account!")));
    EXPECT_EQ(FStore->GetCloudAccountByLocalUserID(zhang), QString());
}

// A failed cloud sign-in followed by a local one leaves a local session.
TEST_F(SignIn, FailedCloudThenLocalSignInIsLocal) {
    StartServer();
    TScriptedDialogService dialogs;
    auto login = NewLogin();
    CloudLogin(*login, {}, QStringLiteral("wrong password"));
    EXPECT_EQ(dialogs.Count(TShownKind::skWarning), 1);
    EXPECT_TRUE(login->isVisible());
    EXPECT_EQ(login->focusWidget(), Find<QLineEdit>(login.get(), "edtCloudUserPassword"));
    EXPECT_EQ(Find<QLineEdit>(login.get(), "edtCloudUserPassword")->selectedText(),
              QStringLiteral("wrong password"));
    LocalLogin(QStringLiteral("admin"), QString::fromLatin1(kAdminPassword))(login.get());
    EXPECT_EQ(login->result(), QDialog::Accepted);
    EXPECT_EQ(Session::CloudType, -1);
}

// The start-up text: the count with the group separators of the language.
TEST_F(SignIn, OpeningContactsTextInEveryLanguage) {
    TFixedTextTranslator& texts = FixedTexts();
    for (auto [lang, count, expected] :
         {std::tuple{"en", 100000, "Opening 100,000 contacts…"}, std::tuple{"en", 7, "Opening 7 contacts…"},
          std::tuple{"zh", 100000, "正在打开 100,000 个联系人……"},
          std::tuple{"tw", 1234567, "正在開啟 1,234,567 個聯絡人……"}}) {
        SCOPED_TRACE(lang);
        texts.SetLanguage(QString::fromLatin1(lang));
        EXPECT_EQ(OpeningContactsText(count), QString::fromUtf8(expected));
    }
    texts.SetLanguage(QStringLiteral("en"));
}

class VersionGate : public SignIn {};

// The service's client constants decide whether this version may sign in.
TEST_F(VersionGate, MissingMinimumVersionFailsSilently) {
    FConstants = {{QStringLiteral("ktContacts_LoginMinVersion"), QString()}};
    StartServer();
    TScriptedDialogService dialogs;
    auto login = NewLogin();
    ASSERT_FALSE(login->FClientVersion.isEmpty()) << "the test program carries the project version";
    CloudLogin(*login);
    EXPECT_TRUE(login->isVisible());
    EXPECT_EQ(Session::CloudType, -1);
    EXPECT_TRUE(dialogs.Shown().empty());
}

TEST_F(VersionGate, OldVersionIsOfferedTheUpgradeAndRefused) {
    FConstants = {{QStringLiteral("ktContacts_LoginMinVersion"), QStringLiteral("99.0")},
                  {QStringLiteral("ktContacts_LatestVersion"), QStringLiteral("99.1")}};
    StartServer();
    TScriptedDialogService dialogs;
    dialogs.PushAnswer(false);
    auto login = NewLogin();
    login->FClientVersion = QStringLiteral("1.0.0.1");
    CloudLogin(*login);
    EXPECT_EQ(Session::CloudType, -1);
    EXPECT_EQ(dialogs.Texts(TShownKind::skQuestion),
              QStringList(QStringLiteral(
                  "The current version (1.0.0.1) is not allowed to log in! The minimum version "
                  "is 99.0. Upgrading to the latest version (99.1) is recommended. Do you want "
                  "to upgrade now?")));
}

TEST_F(VersionGate, ClientsNotAllowedAreToldTheReason) {
    FConstants = {{QStringLiteral("ktContacts_AllowClientLogin"), QStringLiteral("False")},
                  {QStringLiteral("ktContacts_NotAllowClientLoginReason"), QStringLiteral("maintenance")}};
    StartServer();
    TScriptedDialogService dialogs;
    auto login = NewLogin();
    CloudLogin(*login);
    EXPECT_EQ(dialogs.Texts(TShownKind::skWarning),
              QStringList(
                  QStringLiteral("The client is not allowed to log in now! The reason given by the server is "
                                 "\"maintenance\".")));
}

// A sign-in whose dialog was closed before the service answered is
// dropped: nothing is shown and the session stays as it was.
TEST_F(SignIn, ResultAfterTheDialogClosedIsDropped) {
    StartServer();
    TScriptedDialogService dialogs;
    {
        auto login = NewLogin();
        Find<QTabWidget>(login.get(), "tabLogin")->setCurrentIndex(1);
        SetText(login.get(), "edtCloudUserName", QString::fromLatin1(kCloudAccount));
        SetText(login.get(), "edtCloudUserPassword", QString::fromLatin1(kCloudPassword));
        Click(login.get(), "btnLogin");
        EXPECT_FALSE(Find<QPushButton>(login.get(), "btnLogin")->isEnabled());
        login->close();
    }
    EXPECT_TRUE(WaitUntil([&] { return FCounting->Handed == 1; }));
    EXPECT_TRUE(dialogs.Shown().empty());
    EXPECT_EQ(Session::CloudType, -1);
    EXPECT_EQ(Session::LoginUser.FID, 0);
}

} // namespace
