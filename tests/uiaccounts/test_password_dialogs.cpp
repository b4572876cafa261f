// The two password dialogs, and how all account windows look in English and
// Chinese.
#include "AppFolders.h"
#include "KorvantaCommon.h"
#include "LocalUserDBModel.h"
#include "ScriptedDialogService.h"
#include "SysDBSchema.h"
#include "UiAccountsSupport.h"
#include "UnitChangePassword.h"
#include "UnitLocalUserSetting.h"
#include "UnitNimbraUserSetting.h"
#include "UnitPasswordValidate.h"
#include "UserNimbraModel.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>

namespace {

// Drives the two password dialogs as a user would, then shows four account windows in English and
// Chinese. In the dialog tests, WithModal gets two callables: one opens the dialog and stores its
// result, the other works on the open dialog. What is seen while the dialog is open is copied into
// locals, so the checks can run after the call has returned. The fixture's scripted service
// records the warnings, and the language is shared state that has to go back to English after each
// test.
class PasswordDialogs : public ::testing::Test {
protected:
    // Runs once, ahead of the first test. The fixture never undoes either call, so the tests share
    // what they set up.
    static void SetUpTestSuite() {
        TestApp();
        UseContactsLangTable();
    }
    // The language outlives a test. The tip test ends while zh is still active, and without this
    // reset the next one would start in Chinese.
    void TearDown() override { FixedTexts().SetLanguage(QStringLiteral("en")); }
    // Each test gets a new fixture object and so a new recorder, which keeps one test's warnings
    // out of the next one's counts.
    TScriptedDialogService FDialogs;
};

TEST_F(PasswordDialogs, WrongPasswordWarnsAndStaysOpenUntilTheRightOne) {
    // Keeps each value the check is given, in order, so that extra or missing calls show up below.
    QStringList judged;
    QString password;
    bool ok = false;
    bool openAfterWrong = false;
    QString keptText;
    WithModal(
        [&] {
            ok = ShowInputPassword(nullptr, QString(), password, [&](const QString& AValue) {
                judged << AValue;
                return AValue == QStringLiteral("right pw");
            });
        },
        [&](QDialog* ADialog) {
            EXPECT_EQ(ADialog->objectName(), QStringLiteral("TfrmPasswordValidate"));
            TypeInto(ADialog, "edtPassword", QStringLiteral("wrong pw"));
            QTest::keyClick(Find<QLineEdit>(ADialog, "edtPassword"), Qt::Key_Return); // Enter acts as OK
            // Read before the second attempt, because a dialog that closed on the wrong password
            // can only be caught at this point.
            openAfterWrong = ADialog->isVisible();
            // The refused text is still in the field here. The second judged value is exactly
            // "right pw", so TypeInto has to replace the old text, not append to it.
            keptText = TextOf(ADialog, "edtPassword");
            TypeInto(ADialog, "edtPassword", QStringLiteral("right pw"));
            Click(ADialog, "btnOK");
        });
    EXPECT_TRUE(openAfterWrong);
    EXPECT_EQ(keptText, QStringLiteral("wrong pw"));
    // Two attempts give two calls, one from Enter and one from btnOK. A check that ran on each
    // keystroke would leave more entries.
    EXPECT_EQ(judged, (QStringList{QStringLiteral("wrong pw"), QStringLiteral("right pw")}));
    // The lambda shows no box itself, so this single warning comes from the dialog's own handling
    // of a refusal.
    EXPECT_EQ(FDialogs.Texts(TShownKind::skWarning), QStringList{QStringLiteral("Password is incorrect!")});
    EXPECT_TRUE(ok);
    EXPECT_EQ(password, QStringLiteral("right pw"));
}

TEST_F(PasswordDialogs, TipReplacesTheDesignedOneAndCancelHandsBackTheText) {
    FixedTexts().SetLanguage(QStringLiteral("zh"));
    struct Case {
        QString Tip;
        QString Shown;
    };
    // "Password" is looked up and comes out as 密码, while a text that is no key comes out as it
    // went in.
    const Case cases[] = {
        {QString(), QStringLiteral("请输入密码。")},                            // designed tip, translated
        {QStringLiteral("Password"), QStringLiteral("密码")},                   // a key: translated
        {QStringLiteral("输入 bob 的密码"), QStringLiteral("输入 bob 的密码")}, // already translated
    };
    for (const Case& c : cases) {
        // The start values are the opposite of what is expected: "stale" must become "typed" and
        // ok must turn from true to false, so a call that leaves either alone fails.
        QString password = QStringLiteral("stale");
        QString shownTip, title;
        bool ok = true;
        // No check is passed, as this test only clicks Cancel.
        WithModal([&] { ok = ShowInputPassword(nullptr, c.Tip, password, nullptr); },
                  [&](QDialog* ADialog) {
                      shownTip = Find<QLabel>(ADialog, "lblTip")->text();
                      title = ADialog->windowTitle();
                      TypeInto(ADialog, "edtPassword", QStringLiteral("typed"));
                      Click(ADialog, "btnCancel");
                  });
        EXPECT_EQ(shownTip, c.Shown);
        EXPECT_EQ(title, QStringLiteral("密码验证"));
        EXPECT_FALSE(ok);
        // The typed text comes back even on Cancel, so a caller must go by the return value and
        // not by whether the password changed.
        EXPECT_EQ(password, QStringLiteral("typed"));
    }
    EXPECT_TRUE(FDialogs.Shown().empty());
}

TEST_F(PasswordDialogs, ChangePasswordSavesOnlyFromTheConfirmationAndIsReachableWhileOpen) {
    struct Judged {
        QString Old, New, Confirm;
    };
    std::vector<Judged> judged;
    // Captured by reference, so the test can turn the judge from refusing to accepting while the
    // dialog is open.
    bool accept = false;
    QString newPassword;
    bool ok = true;
    const auto judge = [&](const QString& AOld, const QString& ANew, const QString& AConfirm) {
        // Stored before the verdict is returned, so refused attempts are counted too.
        judged.push_back({AOld, ANew, AConfirm});
        return accept;
    };
    TfrmChangePassword* reachable = nullptr;
    bool openAfterRefusal = false;
    WithModal([&] { ok = ShowChangePassword(nullptr, newPassword, judge); },
              [&](QDialog* ADialog) {
                  // The dialog can be reached this way only while ShowChangePassword runs; after
                  // each run the test expects nullptr.
                  reachable = ActiveChangePasswordDialog();
                  EXPECT_EQ(reachable, ADialog);
                  TypeInto(ADialog, "edtOldPassword", QStringLiteral("old"));
                  // The judge still refuses at this stage, so the dialog staying open proves
                  // little. The empty judged list is what shows that Enter did not save.
                  QTest::keyClick(Find<QLineEdit>(ADialog, "edtOldPassword"), Qt::Key_Return);
                  TypeInto(ADialog, "edtNewPassword", QStringLiteral("new"));
                  QTest::keyClick(Find<QLineEdit>(ADialog, "edtNewPassword"), Qt::Key_Return);
                  EXPECT_TRUE(judged.empty()) << "Enter before the confirmation must not save";
                  EXPECT_TRUE(ADialog->isVisible());
                  TypeInto(ADialog, "edtNewPasswordConfirm", QStringLiteral("confirm"));
                  // This is the first call to the judge, and it is refused because accept is still
                  // false.
                  QTest::keyClick(Find<QLineEdit>(ADialog, "edtNewPasswordConfirm"), Qt::Key_Return);
                  openAfterRefusal = ADialog->isVisible(); // the judge said no
                  // The same three texts are judged again by the click on btnSave, this time with
                  // a yes.
                  accept = true;
                  Click(ADialog, "btnSave");
              });
    // Must be an ASSERT, since judged[0] below would read past the end of an empty vector. The two
    // calls are Enter in the confirmation field and the click on btnSave.
    ASSERT_EQ(judged.size(), 2u);
    EXPECT_EQ(judged[0].Old, QStringLiteral("old"));
    EXPECT_EQ(judged[0].New, QStringLiteral("new"));
    // "confirm" differs from "new", yet both reach the judge and the second attempt succeeds.
    // Comparing the two is therefore the judge's job, not the dialog's.
    EXPECT_EQ(judged[0].Confirm, QStringLiteral("confirm"));
    EXPECT_TRUE(openAfterRefusal);
    EXPECT_TRUE(ok);
    EXPECT_EQ(newPassword, QStringLiteral("new"));
    EXPECT_EQ(ActiveChangePasswordDialog(), nullptr);

    // Close: no OK, the judge is not asked.
    judged.clear();
    // ok is still true from the first run, so the false below has to come from this call.
    WithModal([&] { ok = ShowChangePassword(nullptr, newPassword, judge); },
              [&](QDialog* ADialog) {
                  TypeInto(ADialog, "edtNewPassword", QStringLiteral("other"));
                  Click(ADialog, "btnClose");
              });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(judged.empty());
    EXPECT_EQ(ActiveChangePasswordDialog(), nullptr);
}

// Every account window in English and in Chinese: the caption and fixed
// texts follow the language, nothing is cut off, and English comes back as
// designed. With KT_UI_SCREENSHOTS set to a folder, each window is saved
// there as a picture.
TEST_F(PasswordDialogs, AccountWindowsShowTheirTextsUncutInEveryLanguage) {
    // Locals are destroyed in reverse order, so the store goes before the folder that holds its
    // file.
    TTempFolder temp;
    CreateSysDB(temp.File(QStringLiteral("ktSys.db")), QStringLiteral("admin pw"));
    TLocalUserDBModel store(temp.File(QStringLiteral("ktSys.db")));
    TKtLoginUserInfo loginUser;
    QString msg;
    // Fills loginUser, which the local settings window is built from, so the test stops here if
    // the login fails.
    ASSERT_TRUE(store.LoginValidate(QStringLiteral("admin"), QStringLiteral("admin pw"), loginUser, msg));
    TNimbraCookieStore cookies;
    TKtNimbraUserInfo nimbraUser;
    nimbraUser.FName = QStringLiteral("alice");
    nimbraUser.FNickName = QStringLiteral("Alice");
    nimbraUser.FEmail = QStringLiteral("alice@example.org");
    // Takes the addresses of cookies and nimbraUser, so both must be declared before it and
    // outlive it.
    TUserNimbraModel userNimbra(nullptr, &cookies, &nimbraUser);

    struct Window {
        const char* Name;
        // A factory and not a finished dialog, so that each window is built inside the loop, after
        // the language has been set to English.
        std::function<std::unique_ptr<QDialog>()> Make;
        const char* ZhTitle;
    };
    const Window windows[] = {
        {"password", [] { return std::make_unique<TfrmPasswordValidate>(); }, "密码验证"},
        {"changepassword", [] { return std::make_unique<TfrmChangePassword>(); }, "修改密码"},
        {"localsetting", [&] { return std::make_unique<TfrmLocalUserSetting>(store, loginUser, nullptr); },
         "本地账号设置"},
        {"nimbrasetting", [&] { return std::make_unique<TfrmNimbraUserSetting>(userNimbra, nimbraUser); },
         "Nimbra 云账号设置"},
    };
    const QString shots = qEnvironmentVariable("KT_UI_SCREENSHOTS");
    for (const Window& w : windows) {
        SCOPED_TRACE(w.Name);
        FixedTexts().SetLanguage(QStringLiteral("en"));
        auto dialog = w.Make();
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        // The baseline for the last check of the loop, so it is taken in English before any
        // switch.
        const auto designed = FixedTextsOf(dialog.get());
        for (const char* lang : {"en", "zh"}) {
            FixedTexts().SetLanguage(QString::fromLatin1(lang));
            // New texts change the sizes the layout wants. The dialog is fitted again and pending
            // events are run before widths are read, or the checks would measure the old layout.
            dialog->adjustSize();
            QApplication::processEvents();
            if (QString::fromLatin1(lang) == QStringLiteral("zh")) {
                EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8(w.ZhTitle));
            }
            for (auto* label : dialog->findChildren<QLabel*>()) {
                EXPECT_FALSE(label->text().isEmpty()) << lang << ' ' << label->objectName().toStdString();
                // Labels are held to their minimum size hint, buttons below to their full size
                // hint.
                EXPECT_GE(label->width(), label->minimumSizeHint().width())
                    << lang << ' ' << label->objectName().toStdString();
            }
            for (auto* button : dialog->findChildren<QPushButton*>())
                EXPECT_GE(button->width(), button->sizeHint().width())
                    << lang << ' ' << button->objectName().toStdString();
            // Four windows in two languages give eight pictures, with names such as
            // changepassword_zh.png.
            if (!shots.isEmpty())
                dialog->grab().save(
                    shots + QStringLiteral("/%1_%2.png").arg(QLatin1String(w.Name), QLatin1String(lang)));
        }
        // The inner loop ends in zh, so this is a real switch back and not a repeat of English.
        FixedTexts().SetLanguage(QStringLiteral("en"));
        EXPECT_EQ(FixedTextsOf(dialog.get()), designed);
    }
}

} // namespace
