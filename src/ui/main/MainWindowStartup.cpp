// The main window's start-up sequence and its shutdown.
#include "UnitContacts.h"

#include "AppFolders.h"
#include "ContactDBBackup.h"
#include "ContactDBModel.h"
#include "ContactDBOpen.h"
#include "ContactDetailPane.h"
#include "ContactListSearch.h"
#include "ContactListView.h"
#include "ContactNimbraModel.h"
#include "ContactTagsPanel.h"
#include "DialogService.h"
#include "ElfVersionInfo.h"
#include "FinishUpgrade.h"
#include "FixedTextTranslator.h"
#include "KorvantaCommon.h"
#include "LangTable.h"
#include "LocalUserDBModel.h"
#include "MainWindowCommands.h"
#include "NimbraHttp.h"
#include "NimbraMessageModel.h"
#include "SettingsTable.h"
#include "SyncContactsDownThread.h"
#include "UnitAbout.h"
#include "UnitContactAddEdit.h"
#include "UnitExportContacts.h"
#include "UnitImportContacts.h"
#include "UnitLocalUserSetting.h"
#include "UnitLogin.h"
#include "UnitManageUserTags.h"
#include "UnitNimbraUserSetting.h"
#include "UnitOptions.h"
#include "UnitSelectLanguage.h"
#include "UserNimbraModel.h"
#include "UserTagsTree.h"
#include "ui_UnitContacts.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QDate>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QTreeWidget>
#include <algorithm>
#include <exception>
#include <unordered_set>

namespace {

const QString kGeneral = QString::fromLatin1(kGeneralSections);

// Reads the common settings file, not a user's own, so it can be used before anyone has signed in.
QString ReadCommon(const QString& AKey, const QString& ADefault) {
    return ReadSettingsValue(GetCommonSettingsFile(), kGeneral, AKey, ADefault);
}

bool WriteCommon(const QString& AKey, const QString& AValue) {
    return WriteSettingsValue(GetCommonSettingsFile(), kGeneral, AKey, AValue);
}

} // namespace

// The address the contact manager talks to when the common settings name
// none: the nimbra-server that the set-up command starts on this computer.
const QString kDefaultNimbraHost = QStringLiteral("http://127.0.0.1:8642");

// ---------------------------------------------------------------- start-up

bool TfrmContacts::FormCreate() {
    // From the sign-in on, its dialog tells what start-up does; it goes
    // when start-up ends, however it ends.
    struct TCloseStartupLogin {
        // A reference, because the dialog is created only later, in DoUserLogin(0). If start-up
        // ends before that, resetting the empty pointer does nothing.
        std::unique_ptr<TfrmLogin>& Login;
        ~TCloseStartupLogin() { Login.reset(); }
    } closeStartupLogin{FStartupLogin};
    SetProgramDateFormat();
    resize(1000, 720);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // Must come first: the settings file and the contact database are both chosen by the FID of
    // the user who signs in.
    if (!StartSessionAndSignIn())
        return false;
    ApplyUserSettings();
    FStarted = true; // from here on a language switch re-sets the composed texts
    TranslateSomeControls();
    SetUserInfoUI();

    TKtContactList listed;
    int restAfter = 0, restLast = 0;
    if (!OpenUserContacts(listed, restAfter, restLast)) {
        // With the flag down again, closeEvent skips the sign-out and writes no settings for a
        // session that never came up.
        FStarted = false;
        return false;
    }
    // Comes after OpenUserContacts, since the models are handed the database that it puts in the
    // session.
    CreateCloudModels();
    if (FIsFirstTimeRunApp && CurrentLang() != QLatin1String("zh"))
        WriteSetting(KtSetting::SupportCellphoneLocationAndType, false);

    ClearContactDetail(DetailControls(), Session::ContactDB());
    LoadContactList(&listed);
    // Starts only when the first part is in the list, because CompleteContactList compares the
    // rest with what the list holds by then.
    StartLoadingRest(restAfter, restLast);
    RefreshUserTagsTree(false);
    FinishUpgrade();
    // Only the first wait has this length; the tick itself sets the regular interval.
    tmrUpgrade.start(TNimbraSessionController::kUpgradeFirstInterval);
    return true;
}

// Sets up what the sign-in needs, in the order it is needed, and returns its outcome. False, from
// a missing system database or a sign-in that was not completed, ends start-up.
bool TfrmContacts::StartSessionAndSignIn() {
    Session::NimbraHostURL = ReadCommon(QStringLiteral("NimbraHost"), kDefaultNimbraHost);
    Session::CloudType = ctNone;
    Session::IsOnline = false;
    FIsFirstTimeRunApp =
        ReadBoolSetting(GetCommonSettingsFile(), QStringLiteral("IsFirstTimeRunApp"), QStringLiteral("True"));
    // The user is not known yet, so the language comes from the person on a first run and from the
    // common settings otherwise. ApplyUserSettings may switch to the user's own later.
    const QString lang =
        FIsFirstTimeRunApp ? SelectLanguage() : ReadSetting(KtSetting::Lang, TSettingScope::ssCommon);
    FixedTexts().SetLanguage(lang);

    const QString sysDBFile = GetSysDBFile();
    // Tested before TLocalUserDBModel is given the file, so a missing database is reported and not
    // opened.
    if (!QFile::exists(sysDBFile)) {
        Dialogs().ShowError(nullptr,
                            QStringLiteral("The database file %1 of this program not found!").arg(sysDBFile));
        return false;
    }
    FUi = std::make_unique<TQtUiDispatcher>(this);
    FLocalUserDB = std::make_unique<TLocalUserDBModel>(sysDBFile);
    Session::LoginUser = TKtLoginUserInfo();
    Session::NimbraUser = TKtNimbraUserInfo();
    // Is handed a plain pointer to the dispatcher, so FUi is created before it and must outlive
    // it; FormDestroy keeps to that.
    FUserNimbra = std::make_unique<TUserNimbraModel>(FUi.get());
    NimbraCookieStore().Clear();
    return DoUserLogin(0);
}

void TfrmContacts::ApplyUserSettings() {
    const QString userSettingsFile = GetUserSettingsFile(Session::LoginUser.FID);
    // The file must be set before the ssUser language below is read from it.
    SetUserSettingsFile(userSettingsFile);
    // On a first run the language just picked stays, and a user without a settings file keeps the
    // common one.
    if (!FIsFirstTimeRunApp && QFile::exists(userSettingsFile))
        FixedTexts().SetLanguage(ReadSetting(KtSetting::Lang, TSettingScope::ssUser));
    ReadOptionsBase(FOptions, Session::Options, FIsFirstTimeRunApp, CurrentLang());
}

// Opens the user's database and puts it in the session. AListed gets the contacts to show at once,
// and ARestAfter and ARestLast the ID range that StartLoadingRest still has to read. On false the
// session has no new database and start-up ends.
bool TfrmContacts::OpenUserContacts(TKtContactList& AListed, int& ARestAfter, int& ARestLast) {
    const int userID = Session::LoginUser.FID;
    const QString file = GetUserContactDBFile(userID);
    Session::UserContactDBFile = file;
    if (!PrepareUserContactDB(file, userID)) {
        Dialogs().ShowError(nullptr,
                            LangTranslate(QStringLiteral("This local user's contact database file \"%s\" not "
                                                         "found!"))
                                .replace(QStringLiteral("%s"), file));
        return false;
    }
    // A program version new to this database keeps the state it found,
    // once, before it writes anything.
    TFileVersionInfo version;
    GetFileVersionInfo(QCoreApplication::applicationFilePath(), version);
    // Without a version text there is nothing to file the snapshot under, so none is taken. The
    // outcome is not looked at: a failed snapshot does not hold up start-up.
    if (!version.fFileVersion.isEmpty()) {
        bool taken = false;
        QString error;
        SnapshotContactDBForVersion(file, ContactDBSnapshotDir(file), version.fFileVersion, taken, error);
    }
    // The first screenful is shown at once; the rest is read behind it.
    constexpr int kFirstContacts = 1000;
    TOpenedContactDB opened = OpenCheckedContactDB(
        file, userID,
        [this](int ACount) {
            if (FStartupLogin)
                FStartupLogin->ShowOpeningContacts(ACount);
        },
        kFirstContacts);
    // Asked before the model goes to the session, so a database that was refused is never put to
    // use there.
    if (!CheckUserContactDB(opened.Check))
        return false;
    if (!opened.Model) { // a backup was restored: read that
        opened.Model = std::make_unique<TContactDBModel>(file, userID);
        opened.Model->ListContacts(opened.Contacts);
    }
    // Must come before the purge thread starts, because that thread takes its model from the
    // session.
    Session::SetContactDB(std::move(opened.Model));
    AListed = std::move(opened.Contacts);
    ARestAfter = opened.Rest.After;
    ARestLast = opened.Rest.Last;
    // Versions kept longer than their time go, beside the running window.
    FHistoryPurgeThread = std::thread([model = Session::ContactDB()] {
        // An exception that left the thread's function would end the whole program, so it is
        // caught here.
        try {
            model->PurgeContactHistory(model->HistoryNow());
        } catch (const std::exception&) {
            // kept for another start
        }
    });
    return true;
}

// Both models get the same context of plain pointers to the database, the dispatcher and this
// window. They own none of these, so they must be gone before any of the three is.
void TfrmContacts::CreateCloudModels() {
    TNimbraWorkerContext context;
    context.Model = Session::ContactDB();
    context.Ui = FUi.get();
    context.View = this;
    context.Timings = FWorkerTimings;
    FContactNimbraModel = std::make_unique<TContactNimbraModel>(context);
    FNimbraMessageModel = std::make_unique<TNimbraMessageModel>(context);
    // Holds on to the three models by reference, which is why FormDestroy lets it go before them.
    FSessionController =
        std::make_unique<TNimbraSessionController>(*FUserNimbra, *FContactNimbraModel, *FNimbraMessageModel);
}

// Returns true when start-up may go on: the database is sound, or a backup has just taken its
// place. On each false the damaged file has not been replaced.
bool TfrmContacts::CheckUserContactDB(const TContactDBCheck& ACheck) {
    // Each start keeps the day's snapshot of a sound database; a damaged one
    // is never written to without the person's say, and never deleted.
    const QString file = Session::UserContactDBFile;
    const QString snapshotDir = ContactDBSnapshotDir(file);
    const TContactDBCheck& check = ACheck;
    if (check.Ok()) {
        // The day's snapshot is taken beside the running window (its own
        // read-only connection); the window waits for it only when it goes.
        const QDate today = QDate::currentDate();
        // The values are captured by copy because the thread runs on after this method has
        // returned. FormDestroy joins it.
        FSnapshotThread = std::thread([file, snapshotDir, today] {
            QString error;
            SnapshotContactDB(file, snapshotDir, today, error);
        });
        return true;
    }
    const QString damaged = LangTranslate(QStringLiteral("The contact database \"%s\" is damaged!"))
                                .replace(QStringLiteral("%s"), file) +
                            QStringLiteral("\n") + check.FDetail + QStringLiteral("\n\n");
    const QString snapshot = NewestGoodSnapshot(file, snapshotDir);
    if (snapshot.isEmpty()) {
        Dialogs().ShowError(
            this, damaged + LangTranslate(QStringLiteral("No usable backup of it was found. The program "
                                                         "ends without changing it.")));
        return false;
    }
    if (!Dialogs().AskYesNo(
            this, damaged + LangTranslate(QStringLiteral("Restore the backup \"%s\"? The damaged file "
                                                         "is kept beside it; No ends the program "
                                                         "without changing it."))
                                .replace(QStringLiteral("%s"), snapshot)))
        return false;
    QString keptAside, error;
    if (!RestoreContactDB(file, snapshot, keptAside, error)) {
        Dialogs().ShowError(this, LangTranslate(QStringLiteral("The backup could not be restored: %s"))
                                      .replace(QStringLiteral("%s"), error));
        return false;
    }
    Dialogs().ShowInformation(
        this, LangTranslate(QStringLiteral("The backup was restored. The damaged file was kept "
                                           "as \"%s\"."))
                  .replace(QStringLiteral("%s"), keptAside));
    // Only the file was replaced. OpenUserContacts sees that it holds no model and then reads the
    // restored file as a whole.
    return true;
}

QString TfrmContacts::SelectLanguage() {
    TfrmSelectLanguage dialog;
    // Cancelling gives English for this run but stores nothing, while an accepted choice is
    // written to the common settings, an empty one as "en".
    if (dialog.exec() != QDialog::Accepted)
        return QStringLiteral("en");
    const QString lang = dialog.FLang.isEmpty() ? QStringLiteral("en") : dialog.FLang;
    WriteSetting(KtSetting::Lang, TSettingScope::ssCommon, lang);
    return lang;
}

// Reads the remaining contacts on a thread of their own, so the window can be used meanwhile. An
// empty range starts no thread and leaves FRestLoading false.
void TfrmContacts::StartLoadingRest(int AAfter, int ALast) {
    const TContactDBModel::TContactIDRange range{AAfter, ALast};
    if (range.IsEmpty())
        return;
    // Set before the thread starts, because CompleteContactList does nothing while it is false.
    // The loader never touches the flag; it stays with the window's thread.
    FRestLoading = true;
    FContactListView->SetReadingRest(true);
    FRestLoader = std::thread([this, range, model = Session::ContactDB()] {
        TKtContactList rest;
        bool failed = false;
        try {
            failed = !model->ListContactsInRange(range, rest);
        } catch (const std::exception& e) {
            qWarning("Reading the contact list failed: %s", e.what());
            failed = true;
        }
        {
            // The result is stored before the call below is queued, so it is there when
            // CompleteContactList comes for it.
            std::lock_guard lock(FRestMutex);
            FRestContacts = std::move(rest);
            FRestFailed = failed;
        }
        // Queued, so that it runs on the window's thread: CompleteContactList changes the list and
        // joins this loader, and a thread cannot join itself.
        QMetaObject::invokeMethod(
            this, [this] { CompleteContactList(); }, Qt::QueuedConnection);
    });
}

// Reached through the loader's queued call, or earlier when a command such as the duplicate search
// needs every contact. Whichever comes first does the work, and the later call returns at the
// flag.
void TfrmContacts::CompleteContactList() {
    if (!FRestLoading)
        return;
    FRestLoading = false;
    FContactListView->SetReadingRest(false);
    // Called early, this blocks until the loader has stored its result, so what is taken below is
    // complete.
    if (FRestLoader.joinable())
        FRestLoader.join();
    TKtContactList rest;
    bool failed = false;
    {
        std::lock_guard lock(FRestMutex);
        rest = std::move(FRestContacts);
        FRestContacts.clear();
        failed = FRestFailed;
    }
    if (failed) {
        // Read again as a whole, as the refresh button does.
        FContactListView->ReloadContactsKeepingPlace();
        return;
    }
    // Contacts that reached the list meanwhile (added, or brought by a
    // refresh) are there already.
    std::unordered_set<int> listed;
    for (const auto& contact : Session::ContactList())
        listed.insert(contact->FContactID);
    // If the rest holds 1001, 1002 and 1003 and a refresh has already listed 1002, only 1001 and
    // 1003 are added. Without this the contact would appear twice.
    std::erase_if(rest, [&](const auto& AContact) { return listed.contains(AContact->FContactID); });
    FContactListView->AddContactsKeepingPlace(std::move(rest));
    // The tree keeps its selection (rebuilding it would show all again);
    // only the counts change.
    if (FOptions.FIsShowContactsCount && Session::ContactDB())
        RefreshTagsContactCount(*Session::ContactDB(), ui->tvUserTagsMain, true);
}

// ---------------------------------------------------------------- shutdown

void TfrmContacts::closeEvent(QCloseEvent* AEvent) {
    // FormClose lowers FStarted, so a second close event neither signs out nor writes the settings
    // again. The event is accepted in every case.
    if (FStarted && FormCloseQuery())
        FormClose();
    AEvent->accept();
}

// Never refuses the close; it is the place where a cloud session is signed out while its models
// still exist.
bool TfrmContacts::FormCloseQuery() {
    if (Session::CloudType == ctNimbra)
        DoNimbraUserInfoItemLogout();
    return true;
}

void TfrmContacts::FormClose() {
    const QString lang = CurrentLang();
    WriteSetting(KtSetting::Lang, TSettingScope::ssUser, lang);
    // The common language is the one shown before sign-in, and closing as "admin" sets it for
    // everyone.
    if (Session::LoginUser.FName == QLatin1String("admin"))
        WriteSetting(KtSetting::Lang, TSettingScope::ssCommon, lang);
    WriteSetting(KtSetting::ShowContactCountInTags, FOptions.FIsShowContactsCount);
    WriteSetting(KtSetting::SupportMutilLevelTags, FOptions.FIsSupportMutilLevelTags);
    WriteSetting(KtSetting::ContactSortField, static_cast<int>(FOptions.FContactSortField));
    WriteSetting(KtSetting::ContactSortOrder, static_cast<int>(FOptions.FContactSortOrder));
    // Written only on a regular close: a first start that broke off counts as the first again and
    // asks for the language once more.
    if (FIsFirstTimeRunApp)
        WriteCommon(QStringLiteral("IsFirstTimeRunApp"), QStringLiteral("0"));
    FStarted = false;
}

// Takes the session down in an order that matters: first the threads that use the database, then
// the timers and cloud objects, then the list and its records, and the database and the dispatcher
// after everything that points to them.
void TfrmContacts::FormDestroy() {
    // Lowered before the join, so a CompleteContactList call still in the queue returns at once
    // and does not touch a list that is being taken down.
    FRestLoading = false;
    if (FRestLoader.joinable())
        FRestLoader.join();
    if (FSnapshotThread.joinable())
        FSnapshotThread.join();
    // The purge works through a plain pointer to the session's model, so it has to end before
    // SetContactDB(nullptr) below.
    if (FHistoryPurgeThread.joinable())
        FHistoryPurgeThread.join();
    tmrSync.stop();
    tmrServ.stop();
    tmrUpgrade.stop();
    // Workers waiting for the window are let go before they are joined.
    if (FUi)
        FUi->Shutdown();
    // The reverse of the order of creation, since the controller refers to the three models that
    // follow.
    FSessionController.reset();
    FNimbraMessageModel.reset();
    FContactNimbraModel.reset();
    FUserNimbra.reset();           // waits for the sign-out request, within its time limit
    FContactListView->ClearList(); // its entries refer to the records
    Session::ContactList().clear();
    Session::SetContactDB(nullptr);
    FLocalUserDB.reset();
    // Goes after the sign-in and cloud models, which were given its pointer.
    FUi.reset();
    SetUserSettingsFile(QString());
    Session::LoginUser = TKtLoginUserInfo();
    Session::NimbraUser = TKtNimbraUserInfo();
    Session::CloudType = ctNone;
    Session::IsOnline = false;
}
