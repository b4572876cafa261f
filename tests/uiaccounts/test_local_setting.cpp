// The local account settings dialog over a real ktSys.db in a scratch
// program folder.
#include "AppFolders.h"
#include "KorvantaCommon.h"
#include "LocalPassword.h"
#include "LocalUserDBModel.h"
#include "ScriptedDialogService.h"
#include "SysDBSchema.h"
#include "UiAccountsSupport.h"
#include "UnitLocalUserSetting.h"

#include <QDir>
#include <QPushButton>

namespace {

// Drives the local account settings dialog against a real user database that SetUp creates with
// one ordinary user, bob. Open signs him in through LoginValidate, which fills FLoginUser, and
// builds the dialog on that record and the store. The tests then compare three things: the texts
// the dialog shows, the messages caught by FDialogs, and what the store holds afterwards. The
// dialog uses the store, so it has to be destroyed first.
class LocalUserSetting : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TestApp();
        UseContactsLangTable();
    }
    void SetUp() override {
        FSavedAppPath = AppPath();
        // The path is switched before GetAppDataPath and GetSysDBFile are called, so the database
        // is created in the scratch folder.
        SetAppPath(FTemp.Path());
        // The folder has to exist first, because SQLite creates a database file but not its
        // directory.
        ASSERT_TRUE(QDir().mkpath(GetAppDataPath()));
        CreateSysDB(GetSysDBFile(), QStringLiteral("admin pw"));
        FStore = std::make_unique<TLocalUserDBModel>(GetSysDBFile());
        TKtLocalUserDB bob;
        bob.FName = QStringLiteral("bob");
        bob.FPassword = HashLocalPassword(QStringLiteral("bob pw"));
        // Type 1 is the one the dialog shows as "User".
        bob.FType = 1;
        // A fixed time lets the test compare the shown text exactly: 2024-1-2 3:04:05.
        bob.FCreateTime = TDateTime::FromDate(2024, 1, 2, 3, 4, 5);
        ASSERT_TRUE(FStore->AddLocalUser(bob));
        // AddLocalUser writes the new ID into the record passed to it; later lookups and bindings
        // go by this ID.
        FBobID = bob.FID;
    }
    void TearDown() override {
        // The language is process-wide and one test ends in Chinese.
        FixedTexts().SetLanguage(QStringLiteral("en"));
        FDialog.reset();
        FStore.reset();
        SetAppPath(FSavedAppPath);
    }

    // Signs bob in as the sign-in dialog does and opens his settings.
    QDialog& Open(const QString& APassword = QStringLiteral("bob pw")) {
        QString msg;
        EXPECT_TRUE(FStore->LoginValidate(QStringLiteral("bob"), APassword, FLoginUser, msg))
            << msg.toStdString();
        // The callback stands for the refresh of the user area and only counts its calls. On a
        // second Open the new dialog is built before the old one is destroyed.
        FDialog = std::make_unique<TfrmLocalUserSetting>(*FStore, FLoginUser, [this] { ++FRefreshes; });
        FDialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(FDialog.get()));
        return *FDialog;
    }
    QPushButton* RemoveButton() { return Find<QPushButton>(FDialog.get(), "btnRemoveAccountBinding"); }
    bool SignsIn(const QString& APassword) {
        // Uses a record of its own, so trying a password does not touch the FLoginUser the open
        // dialog was built on.
        TKtLoginUserInfo info;
        QString msg;
        return FStore->LoginValidate(QStringLiteral("bob"), APassword, info, msg);
    }
    QString StoredPassword() {
        // Reads the list afresh on each call, so it returns the hash now in the database, or a
        // null string if bob is gone.
        TKtLocalUserList all;
        FStore->ListLocalUsers(all);
        for (const auto& u : all)
            if (u->FID == FBobID)
                return u->FPassword;
        return QString();
    }

    TTempFolder FTemp;
    QString FSavedAppPath;
    TScriptedDialogService FDialogs;
    std::unique_ptr<TLocalUserDBModel> FStore;
    std::unique_ptr<TfrmLocalUserSetting> FDialog;
    TKtLoginUserInfo FLoginUser;
    int FBobID = 0;
    int FRefreshes = 0;
};

TEST_F(LocalUserSetting, ShowsTheAccountAsReadAtSignIn) {
    // First sign-in: never signed in before.
    Open();
    EXPECT_EQ(FDialog->windowTitle(), QStringLiteral("Local Account Setting"));
    EXPECT_EQ(TextOf(FDialog.get(), "Edit1"), QStringLiteral("bob"));
    EXPECT_EQ(TextOf(FDialog.get(), "Edit2"), QStringLiteral("User"));
    EXPECT_EQ(TextOf(FDialog.get(), "Edit3"), QStringLiteral("2024-1-2 3:04:05"));
    // The sign-in that opened this dialog is not shown: LoginValidate hands over the time and
    // count as they stood before it, here none and 0.
    EXPECT_EQ(TextOf(FDialog.get(), "Edit4"), QString());
    EXPECT_EQ(TextOf(FDialog.get(), "Edit5"), QStringLiteral("0"));
    for (const char* edit : {"Edit1", "Edit2", "Edit3", "Edit4", "Edit5"})
        EXPECT_TRUE(Find<QLineEdit>(FDialog.get(), edit)->isReadOnly()) << edit;
    EXPECT_FALSE(RemoveButton()->isEnabled()); // not bound

    // Second sign-in: the time and count of the first one.
    const TDateTime firstSignIn = [&] {
        // Read between the two sign-ins, so this is the time stored by the first one, which the
        // second dialog must show.
        TKtLocalUserList all;
        FStore->ListLocalUsers(all);
        for (const auto& u : all)
            if (u->FID == FBobID)
                return u->FLastLoginTime;
        return TDateTime();
    }();
    // With a zero time the comparison of Edit4 below would no longer prove that the first sign-in
    // was recorded.
    ASSERT_FALSE(firstSignIn.IsZero());
    Open();
    EXPECT_EQ(TextOf(FDialog.get(), "Edit4"), FormatDateTimeText(firstSignIn));
    // Bob has signed in twice by now, yet the count shown is 1, the value before the second
    // sign-in.
    EXPECT_EQ(TextOf(FDialog.get(), "Edit5"), QStringLiteral("1"));

    // The account type follows the language.
    FixedTexts().SetLanguage(QStringLiteral("zh"));
    // The dialog is not reopened; its texts change while it is on screen.
    EXPECT_EQ(TextOf(FDialog.get(), "Edit2"), QStringLiteral("普通用户"));
    EXPECT_EQ(FDialog->windowTitle(), QStringLiteral("本地账号设置"));
}

// One change-password dialog, several tries: a mismatch (with a wrong old
// password too, which must not even be looked at), a wrong old password,
// then the right change.
TEST_F(LocalUserSetting, PasswordChangeStaysOpenOnEveryRefusalAndWorksWithoutReopening) {
    Open();
    // Kept as the stored hash, so an unwanted write shows up even if the password itself were the
    // same.
    const QString before = StoredPassword();
    struct Try {
        const char* Old;
        const char* New;
        const char* Confirm;
        const char* Warning;
    };
    // The first row differs only in the case of the last letter, so the comparison must be
    // case-sensitive. The second is wrong in both ways and must report the mismatch, which shows
    // that the two new passwords are compared before the old one is checked.
    const Try refused[] = {
        {"bob pw", "n3w pw", "n3w pW", "Two input passwords do not match!"},
        {"not bob", "n3w pw", "other", "Two input passwords do not match!"},
        {"not bob", "n3w pw", "n3w pw", "Old password is incorrect!"},
    };
    // The first routine opens the change-password dialog, the second works in it while it is open.
    WithModal([&] { Click(FDialog.get(), "btnChangePwd"); },
              [&](QDialog* AChange) {
                  EXPECT_EQ(AChange->objectName(), QStringLiteral("TfrmChangePassword"));
                  for (const Try& t : refused) {
                      // Clearing before each try means that the single expected warning can only
                      // come from this one.
                      FDialogs.Clear();
                      TypeInto(AChange, "edtOldPassword", QString::fromUtf8(t.Old));
                      TypeInto(AChange, "edtNewPassword", QString::fromUtf8(t.New));
                      TypeInto(AChange, "edtNewPasswordConfirm", QString::fromUtf8(t.Confirm));
                      Click(AChange, "btnSave");
                      EXPECT_TRUE(AChange->isVisible()) << t.Old << '/' << t.Confirm;
                      EXPECT_EQ(FDialogs.Texts(TShownKind::skWarning),
                                QStringList{QString::fromUtf8(t.Warning)});
                      EXPECT_EQ(FDialogs.Count(TShownKind::skInformation), 0);
                      EXPECT_EQ(StoredPassword(), before);
                  }
                  // Drops the last refusal's warning, so the zero warnings expected after the
                  // dialog closes cover the successful change alone.
                  FDialogs.Clear();
                  TypeInto(AChange, "edtOldPassword", QStringLiteral("bob pw"));
                  TypeInto(AChange, "edtNewPassword", QStringLiteral("n3w pw"));
                  TypeInto(AChange, "edtNewPasswordConfirm", QStringLiteral("n3w pw"));
                  // Saves with the Return key instead of a click on btnSave, so the keyboard way
                  // is covered as well.
                  QTest::keyClick(Find<QLineEdit>(AChange, "edtNewPasswordConfirm"), Qt::Key_Return);
              });
    EXPECT_EQ(FDialogs.Texts(TShownKind::skInformation),
              QStringList{QStringLiteral("Change password successfully!")});
    EXPECT_EQ(FDialogs.Count(TShownKind::skWarning), 0);
    EXPECT_TRUE(FDialog->isVisible()); // only the change-password dialog closed
    EXPECT_EQ(CheckLocalPassword(StoredPassword(), QStringLiteral("n3w pw")), TLocalPasswordMatch::lpmRight);
    // Signing in both ways shows that the new password replaced the old one and was not merely
    // added beside it.
    EXPECT_TRUE(SignsIn(QStringLiteral("n3w pw")));
    EXPECT_FALSE(SignsIn(QStringLiteral("bob pw")));
}

TEST_F(LocalUserSetting, RemovingTheBindingAsksDisablesTheButtonAndRefreshesTheUserArea) {
    // A second user with a cloud account of his own, to show that removing bob's binding leaves
    // other bindings alone.
    const int carl = [&] {
        TKtLocalUserDB u;
        u.FName = QStringLiteral("carl");
        u.FPassword = HashLocalPassword(QStringLiteral("carl pw"));
        u.FType = 1;
        EXPECT_TRUE(FStore->AddLocalUser(u));
        return u.FID;
    }();
    // Bound before Open, because the button's state is expected to be right as soon as the dialog
    // shows.
    ASSERT_TRUE(
        FStore->BindingToLocalUser(QStringLiteral("bob-cloud"), FBobID, MD5Hex(QStringLiteral("c1")), 0));
    ASSERT_TRUE(
        FStore->BindingToLocalUser(QStringLiteral("carl-cloud"), carl, MD5Hex(QStringLiteral("c2")), 0));
    Open();
    ASSERT_TRUE(RemoveButton()->isEnabled());

    // No (the default): nothing happens.
    FDialogs.PushAnswer(false);
    RemoveButton()->click();
    EXPECT_EQ(FDialogs.Texts(TShownKind::skQuestion),
              QStringList{QStringLiteral("Remove the account binding?")});
    EXPECT_TRUE(RemoveButton()->isEnabled());
    EXPECT_EQ(FRefreshes, 0);
    EXPECT_TRUE(FStore->CheckLocalUserIsBinding(FBobID));

    // Forgets the first question, so the texts checked next belong to the second click.
    FDialogs.Clear();
    FDialogs.PushAnswer(true);
    RemoveButton()->click();
    EXPECT_EQ(FDialogs.Texts(TShownKind::skInformation),
              QStringList{QStringLiteral("Remove the account binding successfully!")});
    EXPECT_FALSE(RemoveButton()->isEnabled());
    // Exactly one refresh for the removal that worked; the declined one above left the count at 0.
    EXPECT_EQ(FRefreshes, 1);
    // The binding is looked up from both sides, by local user and by cloud account, and must be
    // gone from each.
    EXPECT_FALSE(FStore->CheckLocalUserIsBinding(FBobID));
    EXPECT_FALSE(FStore->CheckCloudUserIsBinding(QStringLiteral("bob-cloud"), 0, 0));
    EXPECT_EQ(FStore->GetCloudAccountByLocalUserID(carl), QStringLiteral("carl-cloud")); // others stay
    EXPECT_TRUE(FDialog->isVisible());
}

TEST_F(LocalUserSetting, BindingRemovedElsewhereMeanwhileReportsFailureAndDisablesTheButton) {
    ASSERT_TRUE(
        FStore->BindingToLocalUser(QStringLiteral("bob-cloud"), FBobID, MD5Hex(QStringLiteral("c1")), 0));
    Open();
    // The dialog has to start out believing in the binding, or the click below would do nothing.
    ASSERT_TRUE(RemoveButton()->isEnabled());
    // The local user manager removes it while the dialog is open.
    ASSERT_TRUE(FStore->DelBindingToLocalUser(QStringLiteral("bob-cloud"), FBobID));
    // The user still says yes, so the failure comes from the store, which no longer has the
    // binding to remove.
    FDialogs.PushAnswer(true);
    RemoveButton()->click();
    EXPECT_EQ(FDialogs.Texts(TShownKind::skWarning),
              QStringList{QStringLiteral("Remove the account binding failed!")});
    EXPECT_EQ(FDialogs.Count(TShownKind::skInformation), 0);
    // The button goes grey although the removal failed, as there is nothing left to remove; the
    // user area is not refreshed, unlike after a success.
    EXPECT_FALSE(RemoveButton()->isEnabled());
    EXPECT_EQ(FRefreshes, 0);
}

} // namespace
