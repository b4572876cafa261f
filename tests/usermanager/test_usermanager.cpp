// ktLocalUserManager's windows driven on the offscreen platform over a
// real ktSys.db in a scratch program folder.
#include "AppFolders.h"
#include "AppLanguage.h"
#include "FixedTextTranslator.h"
#include "GuiTestSupport.h"
#include "KorvantaCommon.h"
#include "LangTable.h"
#include "LocalPassword.h"
#include "LocalUserDBModel.h"
#include "ScriptedDialogService.h"
#include "SysDBSchema.h"
#include "TestSupport.h"
#include "UnitLocalUserAddEdit.h"
#include "UnitLocalUserManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

namespace {

// Mixed case matters here: the upper-case form "ADM1N!PASS" serves as one of the wrong passwords,
// so a login that ignored case would fail the wrong-password test.
const char* kAdminPassword = "Adm1n!pass";

// Each test gets its own scratch program folder and a new ktSys.db holding the admin account.
// FStore works on that database beside the window, which is built without being handed it, so a
// check through Stored or FStore shows what really reached the file and not what the window holds
// in memory.
class LocalUserManager : public ::testing::Test {
protected:
    // Runs once before the first test, because the application object and the language table must
    // exist before a window is built. The table stays loaded for the whole suite, which is why
    // SetUp can test for it.
    static void SetUpTestSuite() {
        TestApp();
        InitProgramLanguage(QStringLiteral(":/lang/ktLocalUserManager.lang"));
    }
    void SetUp() override {
        ASSERT_NE(AppLangTable(), nullptr);
        FixedTexts().SetLanguage(QStringLiteral("en"));
        // Saved before SetAppPath replaces it, otherwise TearDown would put the scratch path back.
        FSavedAppPath = AppPath();
        // The program path has to change before the next lines ask for the data folder and the
        // database file, so that both land in the scratch folder.
        SetAppPath(FTemp.Path());
        ASSERT_TRUE(QDir().mkpath(GetAppDataPath()));
        CreateSysDB(GetSysDBFile(), QString::fromUtf8(kAdminPassword));
        FStore = std::make_unique<TLocalUserDBModel>(GetSysDBFile());
    }
    // English is set again here because a failed ASSERT can end a test body while Chinese is still
    // on. The window goes first, while the store, the database and the scratch path it was opened
    // with are still in place.
    void TearDown() override {
        FixedTexts().SetLanguage(QStringLiteral("en"));
        FWindow.reset();
        FStore.reset();
        SetAppPath(FSavedAppPath);
    }

    // Type 1 shows as "User" in the grid and type 0 as "Admin". The password is hashed here, so
    // callers pass plain text. AddLocalUser fills in FID, which is why the ID can be returned
    // after the call. The check is an EXPECT because an ASSERT cannot be used in a function that
    // returns a value.
    int AddAccount(const char* AName, const char* APassword, int AType = 1, int ALocked = 0) {
        TKtLocalUserDB u;
        u.FName = QString::fromUtf8(AName);
        u.FPassword = HashLocalPassword(QString::fromUtf8(APassword));
        u.FType = AType;
        u.FIsLocked = ALocked;
        u.FCreateTime = TDateTime::FromDate(2024, 1, 2, 3, 4, 5);
        EXPECT_TRUE(FStore->AddLocalUser(u));
        return u.FID;
    }
    // Reads the whole account list from the database on every call, so two calls around an action
    // show its effect. The match is moved out of the local list, which then goes away. An ID with
    // no row gives nullptr: the deletion test relies on that, and callers that read a field
    // directly need an account that exists.
    std::unique_ptr<TKtLocalUserDB> Stored(int AID) {
        TKtLocalUserList all;
        FStore->ListLocalUsers(all);
        for (auto& u : all)
            if (u->FID == AID)
                return std::move(u);
        return nullptr;
    }

    // Starts the main window with the right admin password.
    TfrmLocalUserManager& StartManager() {
        // The answer has to be queued before Start, which asks for the password while it runs. A
        // successful start counts as a sign-in of admin, so after this call admin's login count is
        // 1 in a new database.
        FDialogs.PushPromptValues({QString::fromUtf8(kAdminPassword)});
        FWindow = std::make_unique<TfrmLocalUserManager>();
        EXPECT_TRUE(FWindow->Start());
        FWindow->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
        return *FWindow;
    }
    QTableWidget* Grid() { return Find<QTableWidget>(FWindow.get(), "gridLocalUsers"); }
    // Compares the Account column exactly, letter case included, so a renamed admin must be looked
    // up as "AdMiN". The result is -1 when no row matches.
    int RowOf(const QString& AName) {
        for (int r = 0; r < Grid()->rowCount(); ++r)
            if (Grid()->item(r, 1)->text() == AName)
                return r;
        return -1;
    }
    // QTableWidget::item gives a null pointer for a row or column out of range, and it is used
    // here unchecked. Pass a row that is known to exist, not a -1 from RowOf.
    QString Cell(int ARow, int AColumn) { return Grid()->item(ARow, AColumn)->text(); }

    // Opens the edit dialog of account AName, runs AAction in it.
    void EditAccount(const QString& AName, std::function<void(QDialog*)> AAction) {
        // The row is selected first because the Edit button works on the selected account. AAction
        // runs while the dialog is open and has to end by closing it, with Save or Close, since
        // the tests read the grid and the database once this returns.
        Grid()->selectRow(RowOf(AName));
        WithModal([&] { Click(FWindow.get(), "btnEditUser"); }, AAction);
    }

    // Members are destroyed in reverse order, so the folder declared first outlives the store and
    // the window that use files in it.
    TTempFolder FTemp;
    QString FSavedAppPath;
    // Takes the queued answers for prompts and questions and records each dialog shown. Tests with
    // several phases call Clear between them, so that counts and texts start again from nothing.
    TScriptedDialogService FDialogs;
    std::unique_ptr<TLocalUserDBModel> FStore;
    std::unique_ptr<TfrmLocalUserManager> FWindow;
};

TEST_F(LocalUserManager, MissingSystemDatabaseShowsTheErrorAndEnds) {
    // The store is closed first so that no open connection holds the file while it is removed.
    FStore.reset();
    ASSERT_TRUE(QFile::remove(GetSysDBFile()));
    TfrmLocalUserManager window;
    EXPECT_FALSE(window.Start());
    ASSERT_EQ(FDialogs.Count(TShownKind::skError), 1);
    EXPECT_EQ(
        FDialogs.Texts(TShownKind::skError)[0],
        QStringLiteral("The database file (%1) of this program was not found!\n"
                       "To prepare the program folder, run \"scripts/prepare-dist.sh\" in the source folder "
                       "(it creates the account \"admin\"), or install the program again.")
            .arg(GetSysDBFile()));
    // No prompt means that the missing file is noticed before the login is asked for. SQLite by
    // default creates an empty file when it opens a path that does not exist, so the next check
    // shows that Start did not open the database just to find out.
    EXPECT_EQ(FDialogs.Count(TShownKind::skPrompt), 0);
    EXPECT_FALSE(QFile::exists(GetSysDBFile()));
}

TEST_F(LocalUserManager, WrongAdminPasswordsWarnEachTimeAndCancelEnds) {
    // Three wrong values bring three warnings, then the cancel makes Start return false. The third
    // value differs from the right password in letter case alone.
    FDialogs.PushPromptValues(
        {QStringLiteral("a"), QStringLiteral("b"), QString::fromUtf8(kAdminPassword).toUpper()});
    FDialogs.PushPromptCancel();
    TfrmLocalUserManager first;
    EXPECT_FALSE(first.Start());
    EXPECT_EQ(FDialogs.Texts(TShownKind::skWarning),
              QStringList(3, QStringLiteral("Local account password is incorrect!")));
    EXPECT_EQ(FDialogs.Count(TShownKind::skPrompt), 1); // one prompt that stayed open
    // Failed attempts do not count as sign-ins.
    EXPECT_EQ(Stored(1)->FLoginCount, 0);

    FDialogs.Clear();
    // Three wrong values again, but now the fourth is right and is accepted, so three failures do
    // not end the login.
    FDialogs.PushPromptValues(
        {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z"), QString::fromUtf8(kAdminPassword)});
    TfrmLocalUserManager second;
    EXPECT_TRUE(second.Start());
    EXPECT_EQ(FDialogs.Count(TShownKind::skWarning), 3);
    EXPECT_EQ(FDialogs.Texts(TShownKind::skPrompt), QStringList(QStringLiteral("Password")));
    EXPECT_EQ(FDialogs.Shown()[0].Caption, QStringLiteral("Admin Login"));
    EXPECT_EQ(Stored(1)->FLoginCount, 1); // counted as a sign-in of admin
    // Start has already loaded the accounts, although the window was never shown. The one entry is
    // admin.
    EXPECT_EQ(second.LocalUsers().size(), 1u);

    // A locked admin is told so.
    ASSERT_TRUE(FStore->ExeSQL({QStringLiteral("UPDATE Sys_LocalUsers SET IsLocked = 1"), {}}));
    FDialogs.Clear();
    FDialogs.PushPromptValues({QString::fromUtf8(kAdminPassword)});
    TfrmLocalUserManager third;
    EXPECT_FALSE(third.Start());
    EXPECT_EQ(FDialogs.Texts(TShownKind::skWarning),
              QStringList(QStringLiteral("The account has been locked! Please contact the administrator!")));
}

// A ktSys.db from before hashes: admin's column holds the MD5 digest of a
// password with Chinese characters. The admin login takes the password,
// stores a hash in its place, and the question marks the digest could not
// tell apart no longer open the tool.
TEST_F(LocalUserManager, OldAdminDigestIsRehashedAtTheAdminLogin) {
    const QString password = QString::fromUtf8("管理员 pw");
    ASSERT_TRUE(FStore->ExeSQL(
        {QStringLiteral("UPDATE Sys_LocalUsers SET Password = ? WHERE ID = 1"), {MD5Hex(password)}}));
    // The wrong value first shows that an old digest still refuses other passwords. The right one
    // is then accepted, and signing in replaces the digest.
    FDialogs.PushPromptValues({QStringLiteral("wrong"), password});
    TfrmLocalUserManager first;
    EXPECT_TRUE(first.Start());
    EXPECT_TRUE(IsLocalPasswordHash(Stored(1)->FPassword));

    FDialogs.Clear();
    // Three question marks stand where the password has three Chinese characters, followed by the
    // same " pw". Against the old digest this text would match; against the new hash it brings one
    // warning, and the cancel ends the login.
    FDialogs.PushPromptValues({QStringLiteral("??? pw")});
    FDialogs.PushPromptCancel();
    TfrmLocalUserManager second;
    EXPECT_FALSE(second.Start());
    EXPECT_EQ(FDialogs.Texts(TShownKind::skWarning),
              QStringList(QStringLiteral("Local account password is incorrect!")));
}

TEST_F(LocalUserManager, GridShowsEveryAccountInEightColumns) {
    const int bob = AddAccount("bob", "b", 1, 1);
    AddAccount("carl", "c", 0, 0);
    // Bound before the window starts, so the first load of the grid already has to show the cloud
    // name.
    ASSERT_TRUE(FStore->BindingToLocalUser(QStringLiteral("bob@cloud"), bob, MD5Hex(QStringLiteral("x")), 0));
    StartManager();
    ASSERT_EQ(Grid()->rowCount(), 3);
    QStringList headers;
    for (int c = 0; c < Grid()->columnCount(); ++c)
        headers << Grid()->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers, QStringList({"ID", "Account", "Type", "Locked ?", "Create Time", "Last Login Time",
                                    "Login Count", "Cloud user binding"}));
    const int b = RowOf(QStringLiteral("bob"));
    QStringList row;
    for (int c = 0; c < 8; ++c)
        row << Cell(b, c);
    // The date stored by AddAccount is 2024, 1, 2, 3, 4, 5: month, day and hour show without a
    // leading zero, minutes and seconds with two digits. An account that has not signed in has an
    // empty last login time.
    EXPECT_EQ(row, QStringList({QString::number(bob), "bob", "User", "Yes", "2024-1-2 3:04:05", "", "0",
                                "bob@cloud"}));
    const int c = RowOf(QStringLiteral("carl"));
    EXPECT_EQ(Cell(c, 2), QStringLiteral("Admin"));
    EXPECT_EQ(Cell(c, 3), QStringLiteral("No"));
    EXPECT_EQ(Cell(c, 7), QString());
    // This is the sign-in made by StartManager, so the grid must be filled after the login has
    // been counted and not before.
    EXPECT_EQ(Cell(RowOf(QStringLiteral("admin")), 6), QStringLiteral("1"));
    EXPECT_EQ(Grid()->columnWidth(1), 100);
    // Every column holds its heading and its values whole; no column takes
    // the left-over width.
    const QFontMetrics fm = Grid()->fontMetrics();
    for (int col = 0; col < 8; ++col) {
        // The width must reach the heading's size hint, and below it must exceed the text width of
        // each cell strictly, since a cell also needs room for its margins.
        EXPECT_GE(Grid()->columnWidth(col), Grid()->horizontalHeader()->sectionSizeHint(col))
            << headers[col].toStdString();
        for (int r = 0; r < Grid()->rowCount(); ++r)
            EXPECT_GT(Grid()->columnWidth(col), fm.horizontalAdvance(Cell(r, col))) << col << "," << r;
    }
    EXPECT_FALSE(Grid()->horizontalHeader()->stretchLastSection());
    EXPECT_LT(Grid()->columnWidth(7), 200);
    EXPECT_EQ(Grid()->verticalHeader()->defaultSectionSize(), 21);
    EXPECT_EQ(Grid()->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST_F(LocalUserManager, AdminIsProtectedInAnyLetterCase) {
    // The stored spelling differs from "admin" so that a comparison with exact case would miss it.
    // StartManager must still be able to sign in after the rename.
    ASSERT_TRUE(
        FStore->ExeSQL({QStringLiteral("UPDATE Sys_LocalUsers SET Name = 'AdMiN' WHERE ID = 1"), {}}));
    AddAccount("bob", "b");
    StartManager();
    auto* del = Find<QPushButton>(FWindow.get(), "btnDelUser");
    Grid()->selectRow(RowOf(QStringLiteral("bob")));
    EXPECT_TRUE(del->isEnabled());
    Grid()->selectRow(RowOf(QStringLiteral("AdMiN")));
    EXPECT_FALSE(del->isEnabled());
    // Triggered anyway: refused with the warning, nothing asked or deleted.
    FWindow->btnDelUserClick();
    EXPECT_EQ(FDialogs.Texts(TShownKind::skWarning),
              QStringList(QStringLiteral("The account \"admin\" cannot be deleted!")));
    EXPECT_EQ(FDialogs.Count(TShownKind::skQuestion), 0);
    EXPECT_NE(Stored(1), nullptr);

    // Its name, type and lock cannot be changed; a double click edits.
    const QRect cell = Grid()->visualRect(Grid()->model()->index(RowOf(QStringLiteral("AdMiN")), 1));
    WithModal(
        [&] {
            // Mouse events of an item view go to its viewport, and visualRect gives viewport
            // coordinates. The single click comes first because QAbstractItemView takes a double
            // click on a cell that was not pressed before as a plain press, and no dialog would
            // open.
            QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, {}, cell.center());
            QTest::mouseDClick(Grid()->viewport(), Qt::LeftButton, {}, cell.center());
        },
        [&](QDialog* ADialog) {
            EXPECT_FALSE(Find<QLineEdit>(ADialog, "edtAccount")->isEnabled());
            EXPECT_FALSE(Find<QComboBox>(ADialog, "cmbbxUserType")->isEnabled());
            EXPECT_FALSE(Find<QCheckBox>(ADialog, "chkbxIsLocked")->isEnabled());
            EXPECT_TRUE(Find<QLineEdit>(ADialog, "edtPassword")->isEnabled());
            EXPECT_EQ(ADialog->windowTitle(), QStringLiteral("Edit Account"));
            Click(ADialog, "btnClose");
        });
}

TEST_F(LocalUserManager, PasswordFieldsKeepTheStoredPasswordUnlessChanged) {
    const int bob = AddAccount("bob", "bob-pw");
    StartManager();
    // Taken from the database before any edit, as the value that both the untouched save and the
    // refused saves must leave in place.
    const QString original = Stored(bob)->FPassword;

    // Untouched fields keep the stored hash; they show empty with a
    // placeholder, never the hash; the lock is saved.
    EditAccount(QStringLiteral("bob"), [&](QDialog* ADialog) {
        for (const char* name : {"edtPassword", "edtPasswordConfirm"}) {
            auto* edit = Find<QLineEdit>(ADialog, name);
            EXPECT_EQ(edit->text(), QString()) << name;
            EXPECT_EQ(edit->placeholderText(), QStringLiteral("unchanged")) << name;
            EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        }
        Find<QCheckBox>(ADialog, "chkbxIsLocked")->setChecked(true);
        Click(ADialog, "btnSave");
    });
    EXPECT_EQ(Stored(bob)->FPassword, original);
    EXPECT_EQ(Stored(bob)->FIsLocked, 1);
    EXPECT_EQ(Cell(RowOf(QStringLiteral("bob")), 3), QStringLiteral("Yes"));

    // Fields that differ stay open with a warning and change nothing.
    EditAccount(QStringLiteral("bob"), [&](QDialog* ADialog) {
        QTest::keyClicks(Find<QLineEdit>(ADialog, "edtPassword"), QStringLiteral("one"));
        QTest::keyClicks(Find<QLineEdit>(ADialog, "edtPasswordConfirm"), QStringLiteral("two"));
        Click(ADialog, "btnSave");
        EXPECT_TRUE(ADialog->isVisible());
        // The passwords still differ at this point, yet the second Save warns about the account
        // alone. So the name is checked before the passwords, and a name of nothing but spaces
        // counts as empty.
        Find<QLineEdit>(ADialog, "edtAccount")->setText(QStringLiteral("   "));
        Click(ADialog, "btnSave");
        EXPECT_TRUE(ADialog->isVisible());
        Click(ADialog, "btnClose");
    });
    EXPECT_EQ(FDialogs.Texts(TShownKind::skWarning),
              QStringList({QStringLiteral("Two input passwords do not match!"),
                           QStringLiteral("Account cannot be empty!")}));
    EXPECT_EQ(Stored(bob)->FPassword, original);
    EXPECT_EQ(Stored(bob)->FName, QStringLiteral("bob"));

    // Fields typed into and emptied again store the hash of the empty text.
    EditAccount(QStringLiteral("bob"), [&](QDialog* ADialog) {
        // After the Backspace the field is as empty as an untouched one, and only the typing tells
        // them apart. The confirm field is left alone: both texts are empty, so they match and
        // Save goes through.
        auto* edit = Find<QLineEdit>(ADialog, "edtPassword");
        QTest::keyClicks(edit, QStringLiteral("x"));
        QTest::keyClick(edit, Qt::Key_Backspace);
        Click(ADialog, "btnSave");
    });
    EXPECT_TRUE(IsLocalPasswordHash(Stored(bob)->FPassword));
    EXPECT_EQ(CheckLocalPassword(Stored(bob)->FPassword, QString()), TLocalPasswordMatch::lpmRight);

    // Typing replaces the password (nothing is appended to an old text).
    EditAccount(QStringLiteral("bob"), [&](QDialog* ADialog) {
        Find<QLineEdit>(ADialog, "edtAccount")->setText(QStringLiteral("robert"));
        QTest::keyClicks(Find<QLineEdit>(ADialog, "edtPassword"), QStringLiteral("new"));
        QTest::keyClicks(Find<QLineEdit>(ADialog, "edtPasswordConfirm"), QStringLiteral("new"));
        Click(ADialog, "btnSave");
    });
    EXPECT_EQ(CheckLocalPassword(Stored(bob)->FPassword, QStringLiteral("new")),
              TLocalPasswordMatch::lpmRight);
    // The row is found under the new name with the old ID, so the rename changed the account in
    // place and the grid was reloaded.
    EXPECT_EQ(Cell(RowOf(QStringLiteral("robert")), 0), QString::number(bob));
}

// Enter in the grid edits, Delete asks to delete (naming the account), the
// buttons answer Alt+letter.
TEST_F(LocalUserManager, KeyboardEditsAndDeletesTheSelectedAccount) {
    AddAccount("bob", "b");
    StartManager();
    Grid()->setFocus();
    Grid()->selectRow(RowOf(QStringLiteral("bob")));
    // Filled in while the dialog is open and compared after it has closed, since the dialog's
    // widgets are not used past that point.
    QString title, account;
    WithModal([&] { QTest::keyClick(Grid(), Qt::Key_Return); },
              [&](QDialog* ADialog) {
                  title = ADialog->windowTitle();
                  account = Find<QLineEdit>(ADialog, "edtAccount")->text();
                  QTest::keyClick(ADialog, Qt::Key_Escape);
              });
    EXPECT_EQ(title, QStringLiteral("Edit Account"));
    EXPECT_EQ(account, QStringLiteral("bob"));

    // The modal dialog took the activation, so the window is made active and the grid focused
    // again before Delete is sent.
    FWindow->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(FWindow.get()));
    Grid()->setFocus();
    // The queued No lets the test check the question's text and still find bob in the grid.
    FDialogs.PushAnswer(false);
    QTest::keyClick(Grid(), Qt::Key_Delete);
    EXPECT_EQ(FDialogs.Texts(TShownKind::skQuestion),
              QStringList(
                  QStringLiteral("Delete the account \"bob\" and all its contacts? This cannot be undone.")));
    EXPECT_NE(RowOf(QStringLiteral("bob")), -1);

    // Delete on "admin" does nothing: its button is off.
    FDialogs.Clear();
    Grid()->selectRow(RowOf(QStringLiteral("admin")));
    QTest::keyClick(Grid(), Qt::Key_Delete);
    // Neither a question nor a warning appears. This differs from calling btnDelUserClick
    // directly, which does warn.
    EXPECT_EQ(FDialogs.Shown().size(), 0u);

    // Access keys, in English and in Chinese.
    const std::pair<const char*, const char*> keys[] = {{"btnAddUser", "&Add User"},
                                                        {"btnEditUser", "&Edit User"},
                                                        {"btnDelUser", "&Del User"},
                                                        {"btnRefreshUser", "&Refresh"}};
    for (const auto& [name, text] : keys)
        EXPECT_EQ(Find<QPushButton>(FWindow.get(), name)->text(), QString::fromLatin1(text));
    FixedTexts().SetLanguage(QStringLiteral("zh"));
    EXPECT_EQ(Find<QPushButton>(FWindow.get(), "btnAddUser")->text(), QStringLiteral("添加用户(&A)"));
    FixedTexts().SetLanguage(QStringLiteral("en"));
    // (Pressing Alt+letter is checked under Xvfb, with real X input.)
}

TEST_F(LocalUserManager, DeleteBindingActsAtOnceEvenWhenClosedWithoutSaving) {
    const int bob = AddAccount("bob", "b");
    AddAccount("carl", "c");
    ASSERT_TRUE(FStore->BindingToLocalUser(QStringLiteral("bob@cloud"), bob, MD5Hex(QStringLiteral("x")), 0));
    StartManager();

    EditAccount(QStringLiteral("carl"), [&](QDialog* ADialog) {
        // An account without a cloud binding has nothing to delete, so the button starts disabled.
        EXPECT_FALSE(Find<QPushButton>(ADialog, "btnDelBinding")->isEnabled());
        Click(ADialog, "btnClose");
    });

    EditAccount(QStringLiteral("bob"), [&](QDialog* ADialog) {
        auto* binding = Find<QComboBox>(ADialog, "cmbbxCloudUser");
        EXPECT_EQ(binding->currentText(), QStringLiteral("bob@cloud"));
        ASSERT_TRUE(Find<QPushButton>(ADialog, "btnDelBinding")->isEnabled());
        // Each click on the button uses one queued answer, so No is queued for the first click and
        // Yes for the second. That also gives the two identical questions checked at the end.
        FDialogs.PushAnswer(false); // No keeps it
        Click(ADialog, "btnDelBinding");
        EXPECT_EQ(FStore->GetCloudAccountByLocalUserID(bob), QStringLiteral("bob@cloud"));
        FDialogs.PushAnswer(true);
        Click(ADialog, "btnDelBinding");
        EXPECT_EQ(binding->count(), 0);
        EXPECT_FALSE(Find<QPushButton>(ADialog, "btnDelBinding")->isEnabled());
        // Read while the dialog is still open and before any Save, which shows that the Yes itself
        // removes the binding from the database.
        EXPECT_EQ(FStore->GetCloudAccountByLocalUserID(bob), QString());
        Click(ADialog, "btnClose");
    });
    EXPECT_EQ(FDialogs.Texts(TShownKind::skQuestion),
              QStringList(2, QStringLiteral("Delete the cloud user binding?")));
    EXPECT_FALSE(FStore->CheckLocalUserIsBinding(bob));
    // The dialog was left with Close, and the grid must still be refreshed, or it would go on
    // showing "bob@cloud".
    EXPECT_EQ(Cell(RowOf(QStringLiteral("bob")), 7), QString());
}

TEST_F(LocalUserManager, AddUserAppendsTheAccountAndExplainsANameClash) {
    StartManager();
    WithModal([&] { Click(FWindow.get(), "btnAddUser"); },
              [&](QDialog* ADialog) {
                  EXPECT_EQ(ADialog->windowTitle(), QStringLiteral("Add Account"));
                  EXPECT_EQ(Find<QComboBox>(ADialog, "cmbbxUserType")->currentText(), QStringLiteral("User"));
                  EXPECT_FALSE(Find<QPushButton>(ADialog, "btnDelBinding")->isEnabled());
                  // Clashes with the stored "admin" although the case differs. The dialog stays
                  // open after the warning, so the same one is used again for a name that is free.
                  Find<QLineEdit>(ADialog, "edtAccount")->setText(QStringLiteral("ADMIN"));
                  Click(ADialog, "btnSave");
                  EXPECT_TRUE(ADialog->isVisible());
                  Find<QLineEdit>(ADialog, "edtAccount")->setText(QStringLiteral("dora"));
                  Find<QLineEdit>(ADialog, "edtPassword")->setText(QStringLiteral("pw"));
                  Find<QLineEdit>(ADialog, "edtPasswordConfirm")->setText(QStringLiteral("pw"));
                  // Index 0 is the admin type and is stored as FType 0. The dialog opens on
                  // "User", so this proves that the chosen type is saved and not the default.
                  Find<QComboBox>(ADialog, "cmbbxUserType")->setCurrentIndex(0);
                  Click(ADialog, "btnSave");
              });
    EXPECT_EQ(FDialogs.Texts(TShownKind::skWarning),
              QStringList(QStringLiteral("The account \"ADMIN\" already exists!")));
    ASSERT_EQ(Grid()->rowCount(), 2);
    // Admin holds row 0, so the new account is expected at row 1, the end of the grid.
    EXPECT_EQ(Cell(1, 1), QStringLiteral("dora"));
    const int dora = FStore->GetLocalUserIDByName(QStringLiteral("dora"));
    EXPECT_EQ(Cell(1, 0), QString::number(dora));
    const auto stored = Stored(dora);
    EXPECT_EQ(CheckLocalPassword(stored->FPassword, QStringLiteral("pw")), TLocalPasswordMatch::lpmRight);
    EXPECT_EQ(stored->FType, 0);
    EXPECT_EQ(stored->FLoginCount, 0);
    EXPECT_FALSE(stored->FCreateTime.IsZero());

    // Closing the dialog adds nothing.
    WithModal([&] { Click(FWindow.get(), "btnAddUser"); },
              [](QDialog* ADialog) {
                  Find<QLineEdit>(ADialog, "edtAccount")->setText(QStringLiteral("eve"));
                  Click(ADialog, "btnClose");
              });
    EXPECT_EQ(Grid()->rowCount(), 2);
    // GetLocalUserIDByName gives 0 when no account has the name.
    EXPECT_EQ(FStore->GetLocalUserIDByName(QStringLiteral("eve")), 0);
}

TEST_F(LocalUserManager, DeletingAccount7RemovesItsDataFolderOnly) {
    // The ID is written by hand so that the folder path for account 7 is known in advance.
    ASSERT_TRUE(FStore->ExeSQL(
        {QStringLiteral("INSERT INTO Sys_LocalUsers (ID, Name, Password, Type) VALUES (7, 'seven', '', 1)"),
         {}}));
    AddAccount("eight", "e");
    ASSERT_TRUE(FStore->BindingToLocalUser(QStringLiteral("seven@cloud"), 7, QString(), 0));
    const QString folder = GetUserDataPath(7);
    const QString outside = FTemp.Path() + QStringLiteral("outside/");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("photos/deep")));
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QDir().mkpath(GetUserDataPath(8)));
    // Two files lie inside the folder to be deleted, one of them two levels down, and two lie
    // outside it: one behind the link, one in the folder of account 8.
    const QStringList files = {
        folder + QStringLiteral("ktContacts.db"), folder + QStringLiteral("photos/deep/1.png"),
        outside + QStringLiteral("keep.txt"), GetUserDataPath(8) + QStringLiteral("ktContacts.db")};
    for (const QString& f : files) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << f.toStdString();
        file.write("x");
    }
    for (const QString& f : files)
        ASSERT_TRUE(QFileInfo::exists(f));
    // The link lies inside the account's folder and points to the outside one. A recursive delete
    // that went through links would take keep.txt with it; the right result is that the link goes
    // and its target stays.
    ASSERT_TRUE(QFile::link(outside, folder + QStringLiteral("link-out")));
    StartManager();

    Grid()->selectRow(RowOf(QStringLiteral("seven")));
    // The No comes first, to show that neither the account nor its folder is touched before the
    // question is confirmed.
    FDialogs.PushAnswer(false);
    Click(FWindow.get(), "btnDelUser");
    EXPECT_NE(Stored(7), nullptr);
    EXPECT_TRUE(QFileInfo::exists(folder));

    FDialogs.PushAnswer(true);
    Click(FWindow.get(), "btnDelUser");
    EXPECT_EQ(
        FDialogs.Texts(TShownKind::skQuestion),
        QStringList(
            2, QStringLiteral("Delete the account \"seven\" and all its contacts? This cannot be undone.")));
    EXPECT_EQ(Stored(7), nullptr);
    EXPECT_EQ(RowOf(QStringLiteral("seven")), -1);
    // Three accounts less one: admin and "eight" remain.
    EXPECT_EQ(Grid()->rowCount(), 2);
    EXPECT_EQ(FStore->GetCloudAccountByLocalUserID(7), QString());
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("keep.txt"))); // the link was not followed
    EXPECT_TRUE(QFileInfo::exists(GetUserDataPath(8) + QStringLiteral("ktContacts.db")));
}

TEST_F(LocalUserManager, SwitchingToZhAndBackRestoresEveryDesignedText) {
    AddAccount("bob", "b");
    StartManager();
    // Taken before the first switch, so a text that is not restored on the way back shows up in
    // the comparison, even one that is not checked by name.
    const auto designed = FixedTextsOf(FWindow.get());
    FixedTexts().SetLanguage(QStringLiteral("zh"));
    EXPECT_EQ(Find<QPushButton>(FWindow.get(), "btnAddUser")->text(), QStringLiteral("添加用户(&A)"));
    EXPECT_EQ(Grid()->horizontalHeaderItem(1)->text(), QStringLiteral("账号"));
    EXPECT_EQ(FWindow->windowTitle(), QStringLiteral("Korvanta 本地用户管理器"));
    // The type is text made by the program inside a data cell, so an open grid has to translate
    // its cells as well as its headings.
    EXPECT_EQ(Cell(RowOf(QStringLiteral("admin")), 2), QStringLiteral("管理员"));
    FixedTexts().SetLanguage(QStringLiteral("en"));
    EXPECT_EQ(FixedTextsOf(FWindow.get()), designed);
    EXPECT_EQ(FWindow->windowTitle(), QStringLiteral("Korvanta Local User Manager"));

    EditAccount(QStringLiteral("bob"), [&](QDialog* ADialog) {
        const auto dialogTexts = FixedTextsOf(ADialog);
        FixedTexts().SetLanguage(QStringLiteral("zh"));
        EXPECT_EQ(Find<QLabel>(ADialog, "lblPasswordConfirm")->text(), QStringLiteral("确认密码"));
        EXPECT_EQ(Find<QCheckBox>(ADialog, "chkbxIsLocked")->text(), QStringLiteral("锁定"));
        EXPECT_EQ(Find<QComboBox>(ADialog, "cmbbxUserType")->itemText(1), QStringLiteral("普通用户"));
        EXPECT_EQ(ADialog->windowTitle(), QStringLiteral("编辑账号"));
        // The account name is the user's data, and a language switch in the open dialog must leave
        // it as it is.
        EXPECT_EQ(Find<QLineEdit>(ADialog, "edtAccount")->text(), QStringLiteral("bob"));
        FixedTexts().SetLanguage(QStringLiteral("en"));
        EXPECT_EQ(FixedTextsOf(ADialog), dialogTexts);
        Click(ADialog, "btnClose");
    });
}

} // namespace
