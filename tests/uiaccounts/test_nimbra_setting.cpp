// The cloud account settings dialog against a real nimbra-server on
// loopback. End-of-work handlers are held by the test's dispatcher until
// the test delivers them, so a result can be made to arrive after a dialog
// closed.
#include "CloudFixture.h"
#include "ScriptedDialogService.h"
#include "UiAccountsSupport.h"
#include "UnitChangePassword.h"
#include "UnitNimbraUserSetting.h"

#include <QPushButton>

#include <deque>
#include <future>

namespace {

// Workers hand their end-of-work handlers here and wait; the test runs them
// on the interface thread with Deliver().
class THeldUiDispatcher : public IUiDispatcher {
public:
    bool RunAndWait(const std::function<void()>& ARoutine) override {
        auto call = std::make_shared<TCall>();
        call->Routine = ARoutine;
        std::unique_lock lock(FMutex);
        if (FShutdown)
            return false;
        FHeld.push_back(call);
        FChanged.wait(lock, [&] { return call->Done || FShutdown; });
        return call->Done;
    }
    // Waits (running the event loop) for the next held handler and runs it.
    bool Deliver(int ATimeoutMs = 20000) {
        if (!QTest::qWaitFor([this] { return Held() > 0; }, ATimeoutMs))
            return false;
        std::shared_ptr<TCall> call;
        {
            std::lock_guard lock(FMutex);
            call = FHeld.front();
            FHeld.pop_front();
        }
        call->Routine();
        std::lock_guard lock(FMutex);
        call->Done = true;
        FChanged.notify_all();
        return true;
    }
    size_t Held() {
        std::lock_guard lock(FMutex);
        return FHeld.size();
    }
    void Shutdown() {
        std::lock_guard lock(FMutex);
        FShutdown = true;
        FChanged.notify_all();
    }

private:
    struct TCall {
        std::function<void()> Routine;
        bool Done = false;
    };
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::deque<std::shared_ptr<TCall>> FHeld;
    bool FShutdown = false;
};

const QString kNewPassword = QStringLiteral("n3w cloud pw");

class NimbraUserSetting : public TCloudFixture {
protected:
    static void SetUpTestSuite() {
        TestApp();
        UseContactsLangTable();
    }
    void SetUp() override {
        TCloudFixture::SetUp();
        if (HasFatalFailure())
            return;
        FPC = &NewComputer(1);
        ASSERT_TRUE(SignIn(*FPC).Success);
        ASSERT_GT(FPC->NimbraUser.FID, 0);
        // The program's model: same cookies (the signed-in session), same
        // user record, handlers through the dispatcher.
        FUserNimbra = std::make_unique<TUserNimbraModel>(&FUi, &FPC->Cookies, &FPC->NimbraUser);
    }
    void TearDown() override {
        FDialog.reset();
        FUi.Shutdown();
        FUserNimbra.reset();
        TCloudFixture::TearDown();
    }

    TfrmNimbraUserSetting& Open() {
        FDialog = std::make_unique<TfrmNimbraUserSetting>(*FUserNimbra, FPC->NimbraUser);
        FDialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(FDialog.get()));
        return *FDialog;
    }
    // The account as the service has it now, read by another computer.
    TKtNimbraUserInfo ServiceView(const QString& APassword = QString::fromLatin1(kPassword)) {
        TComputer& other = NewComputer(int(FComputers.size()) + 1);
        EXPECT_TRUE(SignIn(other, QString::fromLatin1(kAccount), APassword).Success);
        return other.NimbraUser;
    }
    // Waits for every worker of the dialog's model while the event loop runs.
    void WaitForRequests() {
        auto done = std::async(std::launch::async, [this] { FUserNimbra->WaitForWorkers(); });
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000));
    }

    TScriptedDialogService FDialogs;
    THeldUiDispatcher FUi;
    TComputer* FPC = nullptr;
    std::unique_ptr<TUserNimbraModel> FUserNimbra;
    std::unique_ptr<TfrmNimbraUserSetting> FDialog;
};

TEST_F(NimbraUserSetting, SaveSendsTheTypedTextsAndClosesOnSuccessOnly) {
    struct Case {
        const char* Name;
        QString NickName; // null: leave the edit as shown
        QString Email;
        const char* Warning; // null: the service accepts
    };
    const Case cases[] = {
        {"unchanged", QString(), QString(), nullptr},
        {"changed", QStringLiteral("Ally 艾丽"), QStringLiteral("ally@example.org"), nullptr},
        {"empty email", QStringLiteral("Ally"), QStringLiteral(""), nullptr},
        {"refused", QStringLiteral("Al"), QStringLiteral("not-an-address"),
         "The e-mail address is not valid!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FDialogs.Clear();
        const TKtNimbraUserInfo before = FPC->NimbraUser;
        TRequestLog log;
        Open();
        EXPECT_EQ(TextOf(FDialog.get(), "edtName"), QString::fromLatin1(kAccount));
        EXPECT_TRUE(Find<QLineEdit>(FDialog.get(), "edtName")->isReadOnly());
        EXPECT_EQ(TextOf(FDialog.get(), "edtNickName"), before.FNickName);
        EXPECT_EQ(TextOf(FDialog.get(), "edtEmail"), before.FEmail);
        if (!c.NickName.isNull()) {
            TypeInto(FDialog.get(), "edtNickName", c.NickName);
            TypeInto(FDialog.get(), "edtEmail", c.Email);
        }
        const QString nick = TextOf(FDialog.get(), "edtNickName");
        const QString email = TextOf(FDialog.get(), "edtEmail");
        Click(FDialog.get(), "btnSave");
        EXPECT_TRUE(FDialog->isVisible()) << "usable while the request runs";
        ASSERT_TRUE(FUi.Deliver());
        ASSERT_EQ(log.To(QStringLiteral("EditUser2")).size(), 1u);
        if (c.Warning) {
            EXPECT_TRUE(FDialog->isVisible());
            EXPECT_EQ(FDialogs.Texts(TShownKind::skWarning), QStringList{QString::fromUtf8(c.Warning)});
            EXPECT_EQ(FPC->NimbraUser.FNickName, before.FNickName);
            EXPECT_EQ(FPC->NimbraUser.FEmail, before.FEmail);
            EXPECT_EQ(ServiceView().FEmail, before.FEmail);
        } else {
            EXPECT_FALSE(FDialog->isVisible());
            EXPECT_EQ(FDialog->result(), QDialog::Accepted);
            EXPECT_TRUE(FDialogs.Shown().empty());
            EXPECT_EQ(FPC->NimbraUser.FNickName, nick);
            EXPECT_EQ(FPC->NimbraUser.FEmail, email);
            const TKtNimbraUserInfo service = ServiceView();
            EXPECT_EQ(service.FNickName, nick);
            EXPECT_EQ(service.FEmail, email);
        }
        WaitForRequests();
    }
}

TEST_F(NimbraUserSetting, PasswordChangeShowsTheServiceMessageAndClosesOnlyTheChangeDialog) {
    Open();
    TRequestLog log;
    QStringList warnings;
    bool openAfterWrongOld = false;
    WithModal([&] { Click(FDialog.get(), "btnChangePwd"); },
              [&](QDialog* AChange) {
                  // Mismatch: nothing is sent.
                  TypeInto(AChange, "edtOldPassword", QString::fromLatin1(kPassword));
                  TypeInto(AChange, "edtNewPassword", kNewPassword);
                  TypeInto(AChange, "edtNewPasswordConfirm", kNewPassword + QLatin1Char('x'));
                  Click(AChange, "btnSave");
                  EXPECT_EQ(FUi.Held(), 0u);
                  // Wrong old password: the service's message, still open.
                  TypeInto(AChange, "edtOldPassword", QStringLiteral("not it"));
                  TypeInto(AChange, "edtNewPasswordConfirm", kNewPassword);
                  Click(AChange, "btnSave");
                  EXPECT_TRUE(AChange->isVisible()) << "open while the request runs";
                  ASSERT_TRUE(FUi.Deliver());
                  openAfterWrongOld = AChange->isVisible();
                  warnings = FDialogs.Texts(TShownKind::skWarning);
                  // The right one: the message, then the dialog closes.
                  TypeInto(AChange, "edtOldPassword", QString::fromLatin1(kPassword));
                  Click(AChange, "btnSave");
                  ASSERT_TRUE(FUi.Deliver());
              });
    EXPECT_EQ(warnings, (QStringList{QStringLiteral("Two input passwords do not match!"),
                                     QStringLiteral("Old password is incorrect!")}));
    EXPECT_TRUE(openAfterWrongOld);
    EXPECT_EQ(FDialogs.Texts(TShownKind::skInformation),
              QStringList{QStringLiteral("Change password successfully!")});
    EXPECT_EQ(log.To(QStringLiteral("ChangeUserPwd2")).size(), 2u);
    EXPECT_TRUE(FDialog->isVisible()); // the settings dialog stays
    EXPECT_EQ(ActiveChangePasswordDialog(), nullptr);
    WaitForRequests();
    EXPECT_EQ(ServiceView(kNewPassword).FName, QString::fromLatin1(kAccount));
}

// A new cloud password outside printable ASCII is refused in the dialog,
// before anything is sent: the service's digest could not tell it apart.
TEST_F(NimbraUserSetting, NewPasswordOutsidePrintableAsciiIsRefusedBeforeSending) {
    Open();
    TRequestLog log;
    QStringList warnings;
    bool stillOpen = true;
    const char* const refused[] = {"密码密码密码", "pässword", "pass😀word", "no\u00a0break", "ｆｕｌｌwidth"};
    WithModal([&] { Click(FDialog.get(), "btnChangePwd"); },
              [&](QDialog* AChange) {
                  TypeInto(AChange, "edtOldPassword", QString::fromLatin1(kPassword));
                  for (const char* password : refused) {
                      // Set whole: key events one UTF-16 unit at a time would lose the emoji.
                      Find<QLineEdit>(AChange, "edtNewPassword")->setText(QString::fromUtf8(password));
                      Find<QLineEdit>(AChange, "edtNewPasswordConfirm")->setText(QString::fromUtf8(password));
                      Click(AChange, "btnSave");
                      stillOpen = stillOpen && AChange->isVisible();
                  }
                  warnings = FDialogs.Texts(TShownKind::skWarning);
                  AChange->reject();
              });
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(warnings, QStringList(std::size(refused), kCloudPasswordCharsMsg));
    EXPECT_EQ(FUi.Held(), 0u);
    WaitForRequests();
    EXPECT_TRUE(log.To(QStringLiteral("ChangeUserPwd2")).empty());
    // Every printable ASCII character, the space included, is taken.
    QString keyboard;
    for (char16_t c = 0x20; c <= 0x7e; ++c)
        keyboard += QChar(c);
    EXPECT_TRUE(IsCloudPasswordText(keyboard));
    for (const char* control : {"tab\tword", "del\x7fword", "cr\rword"})
        EXPECT_FALSE(IsCloudPasswordText(QString::fromLatin1(control))) << control;
    EXPECT_EQ(ServiceView().FName, QString::fromLatin1(kAccount)); // the old password still signs in
}

TEST_F(NimbraUserSetting, SaveResultAfterTheDialogClosedIsDropped) {
    const TKtNimbraUserInfo before = FPC->NimbraUser;
    Open();
    TypeInto(FDialog.get(), "edtNickName", QStringLiteral("Late"));
    Click(FDialog.get(), "btnSave");
    Click(FDialog.get(), "btnClose");
    const int result = FDialog->result();
    FDialog.reset();
    ASSERT_TRUE(FUi.Deliver()); // the service answered; nobody is there
    WaitForRequests();
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(FPC->NimbraUser.FNickName, before.FNickName);
    EXPECT_TRUE(FDialogs.Shown().empty());
    EXPECT_EQ(ServiceView().FNickName, QStringLiteral("Late")); // the request itself went through
}

// The first change-password dialog sends a change and is closed; its answer
// arrives while a second one is open, which must neither close nor show it.
TEST_F(NimbraUserSetting, PasswordResultForAClosedChangeDialogIsDropped) {
    Open();
    WithModal([&] { Click(FDialog.get(), "btnChangePwd"); },
              [&](QDialog* AChange) {
                  TypeInto(AChange, "edtOldPassword", QString::fromLatin1(kPassword));
                  TypeInto(AChange, "edtNewPassword", kNewPassword);
                  TypeInto(AChange, "edtNewPasswordConfirm", kNewPassword);
                  Click(AChange, "btnSave");
                  Click(AChange, "btnClose");
              });
    bool secondStaysOpen = false;
    WithModal([&] { Click(FDialog.get(), "btnChangePwd"); },
              [&](QDialog* ASecond) {
                  EXPECT_TRUE(FUi.Deliver());
                  secondStaysOpen = ASecond->isVisible();
                  Click(ASecond, "btnClose");
              });
    WaitForRequests();
    EXPECT_TRUE(secondStaysOpen);
    EXPECT_TRUE(FDialogs.Shown().empty());
    EXPECT_TRUE(FDialog->isVisible());
    EXPECT_EQ(ServiceView(kNewPassword).FName, QString::fromLatin1(kAccount)); // the change was made
}

} // namespace
