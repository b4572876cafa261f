// Start-up and shutdown of the contact manager's main window on real files.
#include "ContactDBBackup.h"
#include "ContactDBModel.h"
#include "ContactListSearch.h"
#include "ContactListView.h"
#include "ContactsUiSupport.h"
#include "UnitContacts.h"

#include <QAction>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <set>

namespace {

class Startup : public TContactsUiFixture {
protected:
    // Runs the start-up sequence, answering its dialogs with AActions.
    bool Start(TfrmContacts& AWindow, std::vector<TModalAction> AActions) {
        bool started = false;
        WithModals([&] { started = AWindow.FormCreate(); }, std::move(AActions));
        return started;
    }
    QString AdminPassword() const { return QString::fromLatin1(kAdminPassword); }
};

// The first start asks for the language; the cell-phone location is kept
// only for Chinese, and closing the window ends the first run.
TEST_F(Startup, FirstRunAsksForTheLanguageAndEndsTheFirstRunOnClose) {
    struct TCase {
        const char* Lang;
        const char* CellOptionAfterStart; // the user's stored option
        bool CellOption;
    };
    for (const TCase& c :
         {TCase{"zh", "<missing>", true}, TCase{"en", "0", false}, TCase{"tw", "0", false}}) {
        SCOPED_TRACE(c.Lang);
        QFile::remove(GetCommonSettingsFile());
        DeleteFolderTree(GetUserDataPath(1));
        TScriptedDialogService dialogs;
        {
            TfrmContacts window;
            ASSERT_TRUE(Start(window, {ChooseLanguage(QString::fromLatin1(c.Lang)),
                                       LocalLogin(QStringLiteral("admin"), AdminPassword())}));
            EXPECT_EQ(CurrentLang(), QString::fromLatin1(c.Lang));
            EXPECT_EQ(Common("Lang"), QString::fromLatin1(c.Lang)); // stored at once
            EXPECT_EQ(Common("IsFirstTimeRunApp"), QStringLiteral("<missing>"));
            EXPECT_EQ(UserOption(1, "SupportCellphoneLocationAndType"),
                      QString::fromLatin1(c.CellOptionAfterStart));
            EXPECT_EQ(Session::Options.SupportCellphoneLocationAndType, c.CellOption);
            EXPECT_EQ(window.windowTitle(), LangTranslate(QStringLiteral("Korvanta Nimbra Contacts")));
            window.close();
        }
        EXPECT_EQ(Common("IsFirstTimeRunApp"), QStringLiteral("0"));
        EXPECT_EQ(UserOption(1, "Lang"), QString::fromLatin1(c.Lang));
        EXPECT_TRUE(dialogs.Shown().empty());
    }

    // The next start reads "Lang" instead of asking.
    FixedTexts().SetLanguage(QStringLiteral("en"));
    TfrmContacts window;
    ASSERT_TRUE(Start(window, {LocalLogin(QStringLiteral("admin"), AdminPassword())}));
    EXPECT_EQ(CurrentLang(), QStringLiteral("tw"));
    EXPECT_FALSE(window.FIsFirstTimeRunApp);
}

TEST_F(Startup, CancelledLanguageDialogGivesEnglishAndStoresNothing) {
    TScriptedDialogService dialogs;
    TfrmContacts window;
    ASSERT_TRUE(Start(window, {Reject(), LocalLogin(QStringLiteral("admin"), AdminPassword())}));
    EXPECT_EQ(CurrentLang(), QStringLiteral("en"));
    EXPECT_EQ(Common("Lang"), QStringLiteral("<missing>"));
    EXPECT_FALSE(Session::Options.SupportCellphoneLocationAndType);
}

// Early ends write nothing: the first run stays a first run.
TEST_F(Startup, EarlyEndsWriteNothing) {
    {
        TScriptedDialogService dialogs;
        TfrmContacts window;
        ASSERT_FALSE(Start(window, {ChooseLanguage(QStringLiteral("en")), Reject()})); // sign-in cancelled
        EXPECT_TRUE(dialogs.Shown().empty());
        window.close();
    }
    EXPECT_EQ(Common("IsFirstTimeRunApp"), QStringLiteral("<missing>"));
    EXPECT_FALSE(QFile::exists(GetUserSettingsFile(1)));

    // Without the system database the program says which file is missing.
    SetCommon("IsFirstTimeRunApp", QStringLiteral("0"));
    auto commonFile = [] {
        QFile f(GetCommonSettingsFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray before = commonFile();
    FStore.reset();
    ASSERT_TRUE(QFile::remove(GetSysDBFile()));
    TScriptedDialogService dialogs;
    TfrmContacts window;
    ASSERT_FALSE(Start(window, {}));
    EXPECT_EQ(
        dialogs.Texts(TShownKind::skError),
        QStringList(QStringLiteral("The database file %1 of this program not found!").arg(GetSysDBFile())));
    window.close();
    EXPECT_FALSE(QFile::exists(GetSysDBFile()));
    EXPECT_EQ(commonFile(), before);
}

// A user other than admin keeps a language change to themselves; the
// sign-in dialog of the next start still speaks the common language.
TEST_F(Startup, OnlyAdminChangesTheCommonLanguage) {
    const int zhang = AddAccount(QStringLiteral("zhang"), QStringLiteral("pw"));
    SetCommon("IsFirstTimeRunApp", QStringLiteral("0"));
    SetCommon("Lang", QStringLiteral("zh"));
    TScriptedDialogService dialogs;
    for (const char* who : {"zhang", "admin"}) {
        SCOPED_TRACE(who);
        const bool admin = QLatin1String(who) == QLatin1String("admin");
        TfrmContacts window;
        ASSERT_TRUE(Start(
            window, {LocalLogin(QString::fromLatin1(who), admin ? AdminPassword() : QStringLiteral("pw"))}));
        FixedTexts().SetLanguage(QStringLiteral("en"));
        window.close();
        EXPECT_EQ(UserOption(admin ? 1 : zhang, "Lang"), QStringLiteral("en"));
        EXPECT_EQ(Common("Lang"), admin ? QStringLiteral("en") : QStringLiteral("zh"));
    }
}

// Start-up reads the user's options, opens their database and counts the
// contacts; close writes the window's options back.
TEST_F(Startup, LoadsTheUsersContactsAndWritesTheOptionsOnClose) {
    SetCommon("IsFirstTimeRunApp", QStringLiteral("0"));
    SetUserOption(1, "ContactSortField", QStringLiteral("1"));
    SetUserOption(1, "SupportMutilLevelTags", QStringLiteral("-1"));
    {
        const QString file = GetUserContactDBFile(1);
        ASSERT_TRUE(PrepareUserContactDB(file, 1));
        TContactDBModel db(file, 1);
        for (const char* name : {"Ann", "Bob"}) {
            TKtContact c;
            c.FContactObj = std::make_unique<TKtContactDBList>();
            auto item = std::make_unique<TKtContactDB>();
            ASSERT_TRUE(db.FindUserFieldType(QStringLiteral("Name"), item->FFieldID, item->FFieldTypeID));
            item->FContent = QString::fromLatin1(name);
            c.FContactObj->push_back(std::move(item));
            ASSERT_TRUE(db.AddContact(c));
        }
    }
    TScriptedDialogService dialogs;
    TfrmContacts window;
    ASSERT_TRUE(Start(window, {LocalLogin(QStringLiteral("admin"), AdminPassword())}));
    EXPECT_EQ(Session::ContactList().size(), 2u);
    EXPECT_EQ(Find<QLabel>(&window, "lblContactCount")->text(), QStringLiteral("Total 2 Contacts"));
    EXPECT_EQ(window.FOptions.FContactSortField, TContactSortField::csfUpdateTime);
    EXPECT_TRUE(window.FOptions.FIsSupportMutilLevelTags);
    EXPECT_EQ(Find<QLabel>(&window, "lblUserInfo")->text(), QStringLiteral("Local Account: admin"));
    EXPECT_TRUE(Find<QTimer>(&window, "tmrUpgrade")->isActive());
    EXPECT_FALSE(Find<QTimer>(&window, "tmrSync")->isActive());
    window.FOptions.FIsShowContactsCount = false;
    window.close();
    EXPECT_EQ(UserOption(1, "ShowContactCountInTags"), QStringLiteral("0"));
    EXPECT_EQ(UserOption(1, "SupportMutilLevelTags"), QStringLiteral("-1"));
    EXPECT_EQ(UserOption(1, "ContactSortField"), QStringLiteral("1"));
    EXPECT_EQ(UserOption(1, "ContactSortOrder"), QStringLiteral("0"));
}

// From the sign-in's OK until the window is ready the sign-in dialog stays
// shown, busy, and tells how many contacts are being opened.
TEST_F(Startup, SignInStaysShownBusyWhileTheContactsAreOpened) {
    SetCommon("IsFirstTimeRunApp", QStringLiteral("0"));
    {
        const QString file = GetUserContactDBFile(1);
        ASSERT_TRUE(PrepareUserContactDB(file, 1));
        TContactDBModel db(file, 1);
        for (int i = 0; i < 3; ++i) {
            TKtContact c;
            c.FContactObj = std::make_unique<TKtContactDBList>();
            auto item = std::make_unique<TKtContactDB>();
            ASSERT_TRUE(db.FindUserFieldType(QStringLiteral("Name"), item->FFieldID, item->FFieldTypeID));
            item->FContent = QStringLiteral("Person %1").arg(i);
            c.FContactObj->push_back(std::move(item));
            ASSERT_TRUE(db.AddContact(c));
        }
    }
    TScriptedDialogService dialogs;
    TfrmContacts window;
    QPointer<QDialog> login;
    bool busyAfterOK = false;
    // What the dialog showed while start-up went on after the sign-in (the
    // timer runs when the dialog lets the window paint).
    QStringList shown;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!login || !login->isVisible())
            return;
        auto* tip = Find<QLabel>(login.data(), "lblStartupTip");
        if (tip->isVisible() && !tip->text().isEmpty() && !shown.contains(tip->text()))
            shown << tip->text();
    });
    watch.start();
    ASSERT_TRUE(Start(window, {[&](QDialog* ADialog) {
                          login = ADialog;
                          EXPECT_FALSE(Find<QLabel>(ADialog, "lblStartupTip")->isVisible());
                          LocalLogin(QStringLiteral("admin"), AdminPassword())(ADialog);
                          busyAfterOK = ADialog->isVisible() &&
                                        Find<QWidget>(ADialog, "AniIndicatorStartup")->isVisible() &&
                                        !Find<QPushButton>(ADialog, "btnLogin")->isEnabled() &&
                                        !Find<QPushButton>(ADialog, "btnClose")->isEnabled();
                          ADialog->reject(); // Escape or the window's close box: ignored now
                          EXPECT_TRUE(ADialog->isVisible());
                      }}));
    watch.stop();
    EXPECT_TRUE(busyAfterOK);
    EXPECT_EQ(shown, QStringList(QStringLiteral("Opening 3 contacts…")));
    EXPECT_TRUE(login.isNull()); // gone once start-up is done
    EXPECT_EQ(Session::ContactList().size(), 3u);
    EXPECT_EQ(Session::LoginUser.FName, QStringLiteral("admin"));
    EXPECT_TRUE(dialogs.Shown().empty());
}

// A pending hand-over of the upgrade program is completed at start-up; an
// archive without the proof of its check is never unpacked (it is removed)
// and start-up goes on.
TEST_F(Startup, FinishesAPendingUpgradeHandOver) {
    SetCommon("IsFirstTimeRunApp", QStringLiteral("0"));
    auto write = [](const QString& AFile, const QByteArray& ABytes) {
        QFile f(AFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ABytes);
    };
    write(GetAppExeFile(QStringLiteral("ktUpgrade")), "old program");
    write(GetAppExeFile(QStringLiteral("ktUpgrade_New")), "new program");
    ASSERT_TRUE(QDir().mkpath(GetAppTempPath()));
    write(GetAppTempPath() + QStringLiteral("ktUpgrade.zip"), "not a zip archive");
    TScriptedDialogService dialogs;
    TfrmContacts window;
    ASSERT_TRUE(Start(window, {LocalLogin(QStringLiteral("admin"), AdminPassword())}));
    EXPECT_FALSE(QFile::exists(GetAppExeFile(QStringLiteral("ktUpgrade_New"))));
    QFile f(GetAppExeFile(QStringLiteral("ktUpgrade")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("new program"));
    EXPECT_FALSE(QFile::exists(GetAppTempPath() + QStringLiteral("ktUpgrade.zip")));
}

} // namespace

namespace {

// Each start keeps a snapshot of the user's database; a damaged database is
// offered the newest good snapshot and is never deleted.
TEST_F(Startup, DamagedDatabaseIsRestoredFromTheSnapshotOnlyWhenAsked) {
    SetCommon("IsFirstTimeRunApp", QStringLiteral("0"));
    const QString file = GetUserContactDBFile(1);
    {
        ASSERT_TRUE(PrepareUserContactDB(file, 1));
        TContactDBModel db(file, 1);
        TKtContact c;
        c.FContactObj = std::make_unique<TKtContactDBList>();
        auto item = std::make_unique<TKtContactDB>();
        ASSERT_TRUE(db.FindUserFieldType(QStringLiteral("Name"), item->FFieldID, item->FFieldTypeID));
        item->FContent = QStringLiteral("Kept Safe");
        c.FContactObj->push_back(std::move(item));
        ASSERT_TRUE(db.AddContact(c));
    }
    auto start = [&](TScriptedDialogService& ADialogs) {
        TfrmContacts window;
        bool started = false;
        WithModals([&] { started = window.FormCreate(); },
                   {LocalLogin(QStringLiteral("admin"), AdminPassword())});
        const size_t count = Session::ContactList().size();
        if (started)
            window.close();
        (void)ADialogs;
        return std::make_pair(started, count);
    };
    {
        TScriptedDialogService dialogs;
        EXPECT_EQ(start(dialogs), std::make_pair(true, size_t(1))); // takes today's snapshot
        EXPECT_TRUE(dialogs.Shown().empty());
    }
    ASSERT_EQ(ListSnapshots(file, ContactDBSnapshotDir(file)).size(), 1);

    // Truncate the database to half its size.
    const qint64 size = QFileInfo(file).size();
    ASSERT_TRUE(QFile::resize(file, size / 2));
    const QByteArray damaged = ReadFileBytes(file);
    {
        TScriptedDialogService dialogs; // No: the program ends, nothing changes
        EXPECT_FALSE(start(dialogs).first);
        ASSERT_EQ(dialogs.Count(TShownKind::skQuestion), 1);
        EXPECT_TRUE(dialogs.Texts(TShownKind::skQuestion)[0].startsWith(
            QStringLiteral("The contact database \"%1\" is damaged!\n").arg(file)));
        EXPECT_TRUE(ReadFileBytes(file) == damaged); // read while checked, never written
    }
    {
        TScriptedDialogService dialogs;
        dialogs.PushAnswer(true);
        EXPECT_EQ(start(dialogs), std::make_pair(true, size_t(1)));
        ASSERT_EQ(dialogs.Count(TShownKind::skInformation), 1);
        QStringList aside = QDir(GetUserDataPath(1)).entryList({QStringLiteral("ktContacts.db.damaged-*")});
        aside = aside.filter(QRegularExpression(QStringLiteral("damaged-[0-9-]+$")));
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(QFileInfo(GetUserDataPath(1) + aside[0]).size(), size / 2); // kept, not deleted
    }

    // Without a good snapshot the program says so and ends.
    QDir(ContactDBSnapshotDir(file)).removeRecursively();
    ASSERT_TRUE(QFile::resize(file, 1000));
    TScriptedDialogService dialogs;
    EXPECT_FALSE(start(dialogs).first);
    ASSERT_EQ(dialogs.Count(TShownKind::skError), 1);
    EXPECT_TRUE(dialogs.Texts(TShownKind::skError)[0].endsWith(
        QStringLiteral("No usable backup of it was found. The program ends without changing it.")));
}

} // namespace

namespace {

// Removing the binding in the account settings changes the user menu at
// once: "Login Cloud Account" and "Register Cloud Account" come back.
TEST_F(Startup, RemovingTheBindingUpdatesTheUserMenu) {
    SetCommon("IsFirstTimeRunApp", QStringLiteral("0"));
    ASSERT_TRUE(FStore->BindingToLocalUser(QStringLiteral("alice"), 1, QString(), 0));
    TScriptedDialogService dialogs;
    TfrmContacts window;
    ASSERT_TRUE(Start(window, {LocalLogin(QStringLiteral("admin"), AdminPassword())}));
    auto item = [&](const char* AName) { return window.findChild<QAction*>(QString::fromLatin1(AName)); };
    EXPECT_TRUE(item("pmLocalUserInfoItemLoginBindingAccout")->isVisible());
    EXPECT_EQ(item("pmLocalUserInfoItemLoginBindingAccout")->text(),
              QStringLiteral("Login Binding Cloud Account (alice)"));
    EXPECT_FALSE(item("pmLocalUserInfoItemLogin")->isVisible());
    EXPECT_FALSE(item("pmLocalUserInfoItemRegister")->isVisible());

    dialogs.PushAnswer(true);
    WithModals([&] { Click(&window, "btnUserInfo"); }, {[](QDialog* ASettings) {
                   Click(ASettings, "btnRemoveAccountBinding");
                   EXPECT_FALSE(Find<QPushButton>(ASettings, "btnRemoveAccountBinding")->isEnabled());
                   Click(ASettings, "btnClose");
               }});
    EXPECT_FALSE(item("pmLocalUserInfoItemLoginBindingAccout")->isVisible());
    EXPECT_TRUE(item("pmLocalUserInfoItemLogin")->isVisible());
    EXPECT_TRUE(item("pmLocalUserInfoItemRegister")->isVisible());
    EXPECT_TRUE(item("pmLocalUserInfoItemLearnNimbra")->isVisible());
    EXPECT_EQ(FStore->GetCloudAccountByLocalUserID(1), QString());
}

} // namespace

// A large list shows its first contacts at once and reads the rest behind
// them: what the person did meanwhile (a tick, a search) holds for the whole
// list once it is complete, and no contact is listed twice.
TEST_F(Startup, TheRestOfALargeListIsReadBehindTheFirstRows) {
    SetCommon("IsFirstTimeRunApp", QStringLiteral("0"));
    constexpr int kContacts = 2500;
    {
        const QString file = GetUserContactDBFile(1);
        ASSERT_TRUE(PrepareUserContactDB(file, 1));
        TContactDBModel db(file, 1);
        int field = 0, type = 0;
        ASSERT_TRUE(db.FindUserFieldType(QStringLiteral("Name"), field, type));
        db.SQLiteDB().Exec(QStringLiteral("BEGIN"));
        // The names run against the numbers: the first contacts read are the
        // last ones by name.
        for (int id = 1; id <= kContacts; ++id)
            db.SQLiteDB().Exec(
                QStringLiteral("INSERT INTO AB_Contacts (ContactID, FieldID, FieldTypeID, Content, "
                               "UpdateTime, UserID) VALUES (?, ?, ?, ?, '2020-1-1 10:00:00', 1)"),
                {id, field, type, QStringLiteral("P%1").arg(kContacts + 1 - id, 4, 10, QLatin1Char('0'))});
        db.SQLiteDB().Exec(QStringLiteral("COMMIT"));
    }
    TScriptedDialogService dialogs;
    TfrmContacts window;
    ASSERT_TRUE(Start(window, {LocalLogin(QStringLiteral("admin"), AdminPassword())}));
    TContactListView& view = window.ContactListView();
    ASSERT_EQ(Session::ContactList().size(), 1000u) << "the first part is shown before the rest is read";
    EXPECT_EQ(Find<QLabel>(&window, "lblContactCount")->text(),
              QStringLiteral("Total 1000 Contacts  Reading the other contacts..."));
    view.SetContactChecked(600, true); // P1901
    SetText(&window, "edtSearchKeyword", QStringLiteral("P1"));
    view.edtSearchKeywordEnter();
    EXPECT_EQ(view.GetVisibleContactsCount(), 499); // P1501 to P1999; P1000 to P1500 are still being read

    ASSERT_TRUE(WaitUntil([] { return Session::ContactList().size() == size_t(kContacts); }));
    EXPECT_EQ(view.EntryCount(), kContacts);
    EXPECT_EQ(view.GetVisibleContactsCount(), 1000) << "the search holds for the whole list";
    EXPECT_FALSE(Find<QLabel>(&window, "lblContactCount")->text().contains(QStringLiteral("Reading")));
    std::vector<int> checked;
    view.GetCheckedContactsIDList(checked);
    EXPECT_EQ(checked, std::vector<int>{600});
    std::set<int> ids;
    for (const auto& contact : Session::ContactList())
        ids.insert(contact->FContactID);
    EXPECT_EQ(ids.size(), size_t(kContacts));
    // In the order a whole reading gives.
    TKtContactList whole;
    ASSERT_TRUE(Session::ContactDB()->ListContacts(whole));
    SortContactList(whole, window.FOptions.FContactSortField, window.FOptions.FContactSortOrder);
    for (size_t i = 0; i < whole.size(); ++i)
        ASSERT_EQ(Session::ContactList()[i]->FContactID, whole[i]->FContactID) << i;
    window.close();
}
