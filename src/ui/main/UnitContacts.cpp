#include "UnitContacts.h"

#include "ContactBatchRunner.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "AppFolders.h"
#include "ContactDBBackup.h"
#include "ContactDBModel.h"
#include "ContactDetailPane.h"
#include "ContactListSearch.h"
#include "ContactListView.h"
#include "ContactNimbraModel.h"
#include "ContactTagsPanel.h"
#include "DialogService.h"
#include "FinishUpgrade.h"
#include "FixedTextTranslator.h"
#include "KorvantaCommon.h"
#include "LangTable.h"
#include "LocalUserDBModel.h"
#include "MainWindowCommands.h"
#include "NimbraHttp.h"
#include "NimbraMessageModel.h"
#include "Settings.h"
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
#include <future>
#include <unordered_set>

namespace {

const QString kGeneral = QString::fromLatin1(kGeneralSections);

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

TfrmContacts::TfrmContacts(QWidget* AParent)
    : QMainWindow(AParent), ui(std::make_unique<Ui::TfrmContacts>()) {
    ui->setupUi(this);
    ui->lblUserInfo->setAttribute(Qt::WA_TransparentForMouseEvents);
    ui->lblSync->setTextFormat(Qt::PlainText);
    ui->StatusBar1->addPermanentWidget(ui->lblSync);
    CreateMenus();
    // Tag tree 201 and detail pane 311 wide as designed; the list takes the rest.
    ui->spltMain->setStretchFactor(0, 0);
    ui->spltMain->setStretchFactor(1, 1);
    ui->spltMain->setStretchFactor(2, 0);
    ui->spltMain->setSizes({201, 1000 - 201 - 311, 311});
    FixedTexts().Register(this);
    FContactListView =
        new TContactListView(this,
                             {ui->lstBoxContacts, ui->lblContactCount, ui->lblSync, ui->edtSearchKeyword,
                              ui->chkbxCheckedAll, ui->btnSortContact, ui->btnRefreshContact},
                             FOptions);
    FContactListView->InstallShortcuts(this);
    pnlContactTags = new TContactTagsPanel(ui->lstBoxContactDetail);
    pnlContactTags->HideOnMousePress({ui->pnlContactDetail, ui->txtContactName, ui->imgContactPhoto});
    pnlContactTags->SetContext(
        {[] { return Session::ContactDB(); }, [this] { return FContactListView->GetCurrentContactData(); },
         [this](TKtContact& AContact) {
             FContactListView->RefreshContactDisplay(AContact.FContactID);
             if (FOptions.FIsShowContactsCount && Session::ContactDB())
                 RefreshTagsContactCount(*Session::ContactDB(), ui->tvUserTagsMain, true);
         }});
    connect(ui->btnModifyContactTags, &QPushButton::clicked, this,
            [this] { pnlContactTags->btnModifyContactTagsClick(FOptions.FIsSupportMutilLevelTags); });
    connect(FContactListView, &TContactListView::CurrentContactChanged, this,
            &TfrmContacts::lstBoxContactsChange);
    connect(FContactListView, &TContactListView::ContactListReloaded, this,
            [this] { RefreshUserTagsTree(true); });
    connect(FContactListView, &TContactListView::TagsContactCountChanged, this, [this] {
        if (FOptions.FIsShowContactsCount && Session::ContactDB())
            RefreshTagsContactCount(*Session::ContactDB(), ui->tvUserTagsMain, true);
    });
    connect(FContactListView, &TContactListView::DeleteContactsRequested, this,
            &TfrmContacts::btnDelContactClick);
    connect(ui->btnDelContact, &QPushButton::clicked, this, &TfrmContacts::btnDelContactClick);
    connect(ui->tvUserTagsMain, &QTreeWidget::currentItemChanged, this, &TfrmContacts::tvUserTagsMainChange);
    ui->lstBoxContacts->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->lstBoxContacts, &QWidget::customContextMenuRequested, this, [this](const QPoint& APos) {
        lstBoxContactsMouseDown(APos);
        pmContacts->popup(ui->lstBoxContacts->viewport()->mapToGlobal(APos));
    });
    connect(ui->btnImportContact, &QPushButton::clicked, this, [this] { btnImportContactClick(); });
    connect(ui->btnExportContact, &QPushButton::clicked, this, &TfrmContacts::btnExportContactClick);
    connect(ui->btnOptions, &QPushButton::clicked, this, &TfrmContacts::btnOptionsClick);
    setAcceptDrops(true);
    FfrmContactAddEdit = new TfrmContactAddEdit(this);
    FfrmContactAddEdit->SetContext({{},
                                    [this] {
                                        QString name;
                                        GetCurrentUserTagName(ui->tvUserTagsMain, name);
                                        return name;
                                    },
                                    {}});
    connect(ui->btnAddContact, &QPushButton::clicked, this, &TfrmContacts::btnAddContactClick);
    connect(FContactListView, &TContactListView::NewContactRequested, this,
            &TfrmContacts::btnAddContactClick);
    connect(ui->btnEditContact, &QPushButton::clicked, this, &TfrmContacts::btnEditContactClick);
    connect(FContactListView, &TContactListView::EditContactRequested, this,
            &TfrmContacts::btnEditContactClick);
    connect(ui->btnUserTags, &QPushButton::clicked, this, &TfrmContacts::btnUserTagsClick);

    // Children of the window, so they are found by name like its controls
    // (each leaves the window again when it is destroyed as a member).
    for (QTimer* timer : {&tmrSync, &tmrServ, &tmrUpgrade})
        timer->setParent(this);
    tmrSync.setObjectName(QStringLiteral("tmrSync"));
    tmrServ.setObjectName(QStringLiteral("tmrServ"));
    tmrUpgrade.setObjectName(QStringLiteral("tmrUpgrade"));
    tmrSync.setInterval(TNimbraSessionController::kSyncTimerInterval);
    tmrServ.setInterval(TNimbraSessionController::kServTimerInterval);
    tmrUpgrade.setInterval(TNimbraSessionController::kUpgradeFirstInterval);
    connect(&tmrSync, &QTimer::timeout, this, &TfrmContacts::tmrSyncTimer);
    connect(&tmrServ, &QTimer::timeout, this, &TfrmContacts::tmrServTimer);
    connect(&tmrUpgrade, &QTimer::timeout, this, &TfrmContacts::tmrUpgradeTimer);

    connect(ui->btnUserInfo, &QPushButton::clicked, this, &TfrmContacts::btnUserInfoClick);
    connect(ui->imgUserInfo, &QToolButton::clicked, this, &TfrmContacts::imgUserInfoClick);
    connect(ui->btnHelp, &QPushButton::clicked, this, &TfrmContacts::btnHelpClick);
    connect(&FixedTexts(), &TFixedTextTranslator::LanguageChanged, this, [this] {
        if (FStarted)
            TranslateSomeControls();
    });
}

TfrmContacts::~TfrmContacts() {
    FormDestroy();
}

void TfrmContacts::CreateMenus() {
    auto addItem = [this](QMenu* AMenu, const char* AName, void (TfrmContacts::*AHandler)()) {
        QAction* action = AMenu->addAction(QString());
        action->setObjectName(QString::fromLatin1(AName));
        connect(action, &QAction::triggered, this, AHandler);
        return action;
    };
    pmLocalUserInfo = new QMenu(this);
    pmLocalUserInfo->setObjectName(QStringLiteral("pmLocalUserInfo"));
    pmLocalUserInfoItemLoginBindingAccout =
        addItem(pmLocalUserInfo, "pmLocalUserInfoItemLoginBindingAccout",
                &TfrmContacts::pmLocalUserInfoItemLoginBindingAccoutClick);
    pmLocalUserInfoItemLogin =
        addItem(pmLocalUserInfo, "pmLocalUserInfoItemLogin", &TfrmContacts::pmLocalUserInfoItemLoginClick);
    pmLocalUserInfoItemRegister = pmLocalUserInfo->addAction(QString(), [] { OpenNimbraRegisterPage(); });
    pmLocalUserInfoItemRegister->setObjectName(QStringLiteral("pmLocalUserInfoItemRegister"));
    pmLocalUserInfoItemLearnNimbra = pmLocalUserInfo->addAction(QString(), [] { OpenNimbraHomePage(); });
    pmLocalUserInfoItemLearnNimbra->setObjectName(QStringLiteral("pmLocalUserInfoItemLearnNimbra"));

    pmNimbraUserInfo = new QMenu(this);
    pmNimbraUserInfo->setObjectName(QStringLiteral("pmNimbraUserInfo"));
    pmNimbraUserInfoItemLogout = addItem(pmNimbraUserInfo, "pmNimbraUserInfoItemLogout",
                                         &TfrmContacts::pmNimbraUserInfoItemLogoutClick);
    pmNimbraUserInfoItemLearnNimbra = pmNimbraUserInfo->addAction(QString(), [] { OpenNimbraHomePage(); });
    pmNimbraUserInfoItemLearnNimbra->setObjectName(QStringLiteral("pmNimbraUserInfoItemLearnNimbra"));

    pmContacts = new QMenu(this);
    pmContacts->setObjectName(QStringLiteral("pmContacts"));
    pmContactsCopyText = pmContacts->addAction(QString(), this, &TfrmContacts::pmContactsCopyTextClick);
    pmContactsCopyText->setObjectName(QStringLiteral("pmContactsCopyText"));
    pmContactsCopyContact = pmContacts->addAction(QString(), this, &TfrmContacts::pmContactsCopyContactClick);
    pmContactsCopyContact->setObjectName(QStringLiteral("pmContactsCopyContact"));
    pmContactsPasteContact =
        pmContacts->addAction(QString(), this, &TfrmContacts::pmContactsPasteContactClick);
    pmContactsPasteContact->setObjectName(QStringLiteral("pmContactsPasteContact"));

    pmHelp = new QMenu(this);
    pmHelp->setObjectName(QStringLiteral("pmHelp"));
    pmHelpItemOnlineUpgrade = pmHelp->addAction(QString(), [this] { CheckNewVersionForUpgrade(false); });
    pmHelpItemOnlineUpgrade->setObjectName(QStringLiteral("pmHelpItemOnlineUpgrade"));
    AddHelpMenuItems(pmHelp);
    pmHelp->addSeparator();
    pmHelpItemAbout = addItem(pmHelp, "pmHelpItemAbout", &TfrmContacts::pmHelpItemAboutClick);
}

// ---------------------------------------------------------------- start-up

bool TfrmContacts::FormCreate() {
    // From the sign-in on, its dialog tells what start-up does; it goes
    // when start-up ends, however it ends.
    struct TCloseStartupLogin {
        std::unique_ptr<TfrmLogin>& Login;
        ~TCloseStartupLogin() { Login.reset(); }
    } closeStartupLogin{FStartupLogin};
    SetProgramDateFormat();
    resize(1000, 720);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    Session::NimbraHostURL = ReadCommon(QStringLiteral("NimbraHost"), kDefaultNimbraHost);
    Session::CloudType = ctNone;
    Session::IsOnline = false;
    FIsFirstTimeRunApp =
        ReadBoolSetting(GetCommonSettingsFile(), QStringLiteral("IsFirstTimeRunApp"), QStringLiteral("True"));

    const QString lang =
        FIsFirstTimeRunApp ? SelectLanguage() : ReadCommon(QStringLiteral("Lang"), QStringLiteral("en"));
    FixedTexts().SetLanguage(lang);

    const QString sysDBFile = GetSysDBFile();
    if (!QFile::exists(sysDBFile)) {
        Dialogs().ShowError(nullptr,
                            QStringLiteral("The database file %1 of this program not found!").arg(sysDBFile));
        return false;
    }

    FUi = std::make_unique<TQtUiDispatcher>(this);
    FLocalUserDB = std::make_unique<TLocalUserDBModel>(sysDBFile);
    Session::LoginUser = TKtLoginUserInfo();
    Session::NimbraUser = TKtNimbraUserInfo();
    FUserNimbra = std::make_unique<TUserNimbraModel>(FUi.get());
    NimbraCookieStore().Clear();

    if (!DoUserLogin(0))
        return false;

    const int userID = Session::LoginUser.FID;
    const QString userSettingsFile = GetUserSettingsFile(userID);
    SetUserSettingsFile(userSettingsFile);
    if (!FIsFirstTimeRunApp && QFile::exists(userSettingsFile))
        FixedTexts().SetLanguage(ReadGeneralOption(kGeneral, QStringLiteral("Lang"), QStringLiteral("en")));

    ReadOptionsBase(FOptions, Session::Options, FIsFirstTimeRunApp, CurrentLang());
    FStarted = true; // from here on a language switch re-sets the composed texts
    TranslateSomeControls();
    SetUserInfoUI();

    Session::UserContactDBFile = GetUserContactDBFile(userID);
    if (!PrepareUserContactDB(Session::UserContactDBFile, userID)) {
        FStarted = false;
        Dialogs().ShowError(nullptr,
                            LangTranslate(QStringLiteral("This local user's contact database file \"%s\" not "
                                                         "found!"))
                                .replace(QStringLiteral("%s"), Session::UserContactDBFile));
        return false;
    }

    // The check reads the whole file on a connection of its own; the
    // contacts are read meanwhile and dropped again when it fails.
    const QString file = Session::UserContactDBFile;
    std::future<TContactDBCheck> checking =
        std::async(std::launch::async, [file] { return CheckContactDB(file); });
    TKtContactList listed;
    std::exception_ptr listError;
    try {
        Session::SetContactDB(std::make_unique<TContactDBModel>(file, userID));
        if (FStartupLogin)
            FStartupLogin->ShowOpeningContacts(Session::ContactDB()->GetNameItemsCount());
        Session::ContactDB()->ListContacts(listed);
    } catch (...) {
        listError = std::current_exception();
    }
    const TContactDBCheck check = checking.get();
    if (!check.Ok()) {
        listed.clear();
        Session::SetContactDB(nullptr);
    } else if (listError) {
        std::rethrow_exception(listError);
    }
    if (!CheckUserContactDB(check)) {
        FStarted = false;
        return false;
    }
    if (!Session::ContactDB()) { // a backup was restored: read that
        Session::SetContactDB(std::make_unique<TContactDBModel>(file, userID));
        Session::ContactDB()->ListContacts(listed);
    }
    TNimbraWorkerContext context;
    context.Model = Session::ContactDB();
    context.Ui = FUi.get();
    context.View = this;
    context.Timings = FWorkerTimings;
    FContactNimbraModel = std::make_unique<TContactNimbraModel>(context);
    FNimbraMessageModel = std::make_unique<TNimbraMessageModel>(context);
    FSessionController =
        std::make_unique<TNimbraSessionController>(*FUserNimbra, *FContactNimbraModel, *FNimbraMessageModel);

    if (FIsFirstTimeRunApp && CurrentLang() != QLatin1String("zh"))
        WriteGeneralOption(kGeneral, QStringLiteral("SupportCellphoneLocationAndType"), QStringLiteral("0"));

    ClearContactDetail(DetailControls(), Session::ContactDB());
    LoadContactList(&listed);
    RefreshUserTagsTree(false);
    FinishUpgrade();
    tmrUpgrade.start(TNimbraSessionController::kUpgradeFirstInterval);
    return true;
}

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
    return true;
}

QString TfrmContacts::SelectLanguage() {
    TfrmSelectLanguage dialog;
    if (dialog.exec() != QDialog::Accepted)
        return QStringLiteral("en");
    const QString lang = dialog.FLang.isEmpty() ? QStringLiteral("en") : dialog.FLang;
    WriteCommon(QStringLiteral("Lang"), lang);
    return lang;
}

void TfrmContacts::LoadContactList(TKtContactList* AListed) {
    TKtContactList& list = Session::ContactList();
    FContactListView->ClearList();
    list.clear();
    if (AListed)
        list = std::move(*AListed);
    else
        Session::ContactDB()->ListContacts(list);
    FContactListView->InitialSortPopupMenu();
    SortContactList(list, FOptions.FContactSortField, FOptions.FContactSortOrder);
    FContactListView->LoadContactList(list);
}

TContactDetailControls TfrmContacts::DetailControls() const {
    return {ui->imgContactPhoto,      ui->txtContactName,      ui->btnEditContact,
            ui->btnModifyContactTags, ui->lstBoxContactDetail, pnlContactTags};
}

TToolButtons TfrmContacts::ToolButtons() const {
    return {ui->btnAddContact,    ui->btnDelContact,     ui->btnImportContact,
            ui->btnExportContact, ui->btnRefreshContact, ui->btnSortContact,
            ui->btnUserTags,      ui->btnOptions,        ui->btnHelp};
}

void TfrmContacts::lstBoxContactsChange(TKtContact* AContact) {
    if (!AContact || !Session::ContactDB()) {
        ClearContactDetail(DetailControls(), Session::ContactDB());
        return;
    }
    ShowContactDetail(DetailControls(), *Session::ContactDB(), *AContact,
                      Session::Options.SupportCellphoneLocationAndType);
}

void TfrmContacts::RefreshUserTagsTree(bool AKeepSelection) {
    if (!Session::ContactDB())
        return;
    const int count = static_cast<int>(Session::ContactList().size());
    if (AKeepSelection)
        ReloadMainUserTagsTree(*Session::ContactDB(), ui->tvUserTagsMain, count,
                               FOptions.FIsShowContactsCount);
    else
        LoadMainUserTagsTree(*Session::ContactDB(), ui->tvUserTagsMain, count, FOptions.FIsShowContactsCount);
}

void TfrmContacts::tvUserTagsMainChange(QTreeWidgetItem* AItem) {
    if (!AItem || !Session::ContactDB())
        return;
    FContactListView->SearchContactsByTag(TagID(AItem) == 0 ? QString() : TagString(AItem));
}

void TfrmContacts::btnDelContactClick() {
    TContactDBModel* db = Session::ContactDB();
    if (!db || IsContactBatchRunning())
        return;
    // The ticked contacts; without a tick, the selected one.
    std::vector<TKtContact*> contacts = FContactListView->GetCheckedContacts();
    if (contacts.empty())
        if (TKtContact* current = FContactListView->GetCurrentContactData())
            contacts.push_back(current);
    if (contacts.empty()) {
        Dialogs().ShowInformation(
            this, LangTranslate(QStringLiteral("Please tick or select the contacts to delete.")));
        return;
    }
    std::vector<int> ids;
    ids.reserve(contacts.size());
    QStringList names;
    for (TKtContact* contact : contacts) {
        ids.push_back(contact->FContactID);
        if (names.size() < 10)
            names << contact->FContactName;
    }
    if (!Dialogs().AskYesNo(this, DeleteContactsQuestion(names, int(ids.size()))))
        return;
    // The list shows the deletion at once; the database follows in batches
    // of one transaction each, off the interface thread, and the records
    // are freed there too.
    auto detached = std::make_shared<TKtContactList>(FContactListView->DetachContacts(ids));
    db->BeginBulkChange();
    ui->lstBoxContacts->setFocus();
    const TBatchRunResult run = RunContactBatches(
        this, ids, {QStringLiteral("Deleting contacts: %d of %d"), 10000, 400},
        [db](const std::vector<int>& ABatch) { return db->DelContactsAndQueue(ABatch); },
        [db, detached] {
            db->EndBulkChange();
            detached->clear();
#ifdef __GLIBC__
            // Hands the freed memory back to the system here, not at the
            // window's next free().
            malloc_trim(0);
#endif
        });
    if (run.Done < int(ids.size())) {
        // Stopped or failed: what is still stored comes back into the list.
        FContactListView->ReloadContactsKeepingPlace();
        if (run.Failed)
            Dialogs().ShowError(
                this, FillFormat(LangTranslate(QStringLiteral("%d of %d contacts were deleted; the "
                                                              "others could not be deleted.")),
                                 {FormatCount(run.Done), FormatCount(int(ids.size()))}) +
                          (db->LastError().isEmpty() ? QString() : QStringLiteral("\n") + db->LastError()));
    }
    if (FOptions.FIsShowContactsCount && run.Done > 0)
        RefreshTagsContactCount(*db, ui->tvUserTagsMain, true);
}

void TfrmContacts::btnAddContactClick() {
    if (!Session::ContactDB())
        return;
    auto contact = std::make_unique<TKtContact>();
    FfrmContactAddEdit->LoadContact(contact.get(), TContactStatus::csAdd);
    if (FfrmContactAddEdit->exec() == QDialog::Accepted)
        FContactListView->AddContactToListBox(std::move(contact));
}

void TfrmContacts::btnEditContactClick() {
    TKtContact* contact = FContactListView->GetCurrentContactData();
    if (!contact || !Session::ContactDB() || !ui->btnEditContact->isEnabled())
        return;
    FfrmContactAddEdit->LoadContact(contact, TContactStatus::csEdit);
    if (FfrmContactAddEdit->exec() != QDialog::Accepted)
        return;
    FContactListView->RefreshContactDisplay(contact->FContactID);
    if (FOptions.FIsShowContactsCount)
        RefreshTagsContactCount(*Session::ContactDB(), ui->tvUserTagsMain, true);
}

void TfrmContacts::btnUserTagsClick() {
    TContactDBModel* db = Session::ContactDB();
    if (!db)
        return;
    TfrmManageUserTags dialog(*db, FOptions.FIsSupportMutilLevelTags, this);
    dialog.exec();
    if (!dialog.FIsContactTagsChanged)
        return;
    // The tags may have been renamed or removed: the tree starts again at
    // all tags, and a tag filter goes with it; a search stays.
    TContactListView::TListPlace place = FContactListView->SavePlace();
    if (place.Filter.Kind == TContactListView::TListFilter::lfTag)
        place.Filter = {};
    RefreshUserTagsTree(false);
    FContactListView->ReloadContactsKeepingPlace(&place);
}

// The clipboard's text as lines, for the vCard check.
static QStringList ClipboardLines() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text().split(QRegularExpression(QStringLiteral("\\r\\n|\\n|\\r")))
                     : QStringList();
}

void TfrmContacts::lstBoxContactsMouseDown(const QPoint& APos) {
    const QModelIndex index = ui->lstBoxContacts->indexAt(APos);
    if (index.isValid())
        ui->lstBoxContacts->setCurrentIndex(index);
    const bool onEntry = index.isValid() && FContactListView->GetCurrentContactData();
    pmContactsCopyText->setEnabled(onEntry);
    pmContactsCopyContact->setEnabled(onEntry);
    QString name;
    pmContactsPasteContact->setEnabled(TContactDBModel::CheckVCard(ClipboardLines(), name) &&
                                       !name.isEmpty());
}

void TfrmContacts::pmContactsCopyTextClick() {
    if (TKtContact* contact = FContactListView->GetCurrentContactData(); contact && Session::ContactDB())
        QGuiApplication::clipboard()->setText(Session::ContactDB()->GetContactText(*contact));
}

void TfrmContacts::pmContactsCopyContactClick() {
    if (TKtContact* contact = FContactListView->GetCurrentContactData(); contact && Session::ContactDB())
        QGuiApplication::clipboard()->setText(Session::ContactDB()->GetContactVCFText(*contact));
}

void TfrmContacts::pmContactsPasteContactClick() {
    TContactDBModel* db = Session::ContactDB();
    const QStringList lines = ClipboardLines();
    QString name;
    if (!db || !TContactDBModel::CheckVCard(lines, name) || name.isEmpty())
        return;
    if (!Dialogs().AskYesNo(
            this,
            LangTranslate(QStringLiteral("Paste the contact \"%s\" ?")).replace(QStringLiteral("%s"), name)))
        return;
    int id = 0;
    if (!db->WriteVCardToDB(lines, id, true))
        return;
    auto contact = std::make_unique<TKtContact>();
    if (db->GetContactData(id, *contact))
        FContactListView->AddContactToListBox(std::move(contact));
}

// ------------------------------------------- exchange, options and about

void TfrmContacts::btnExportContactClick() {
    TContactDBModel* db = Session::ContactDB();
    if (!db)
        return;
    std::vector<int> checked;
    FContactListView->GetCheckedContactsIDList(checked);
    TfrmExportContacts wizard(*db, std::move(checked), this);
    wizard.exec();
}

void TfrmContacts::btnImportContactClick(const QString& AFilename) {
    TContactDBModel* db = Session::ContactDB();
    if (!db)
        return;
    TfrmImportContacts wizard(*db, this);
    if (!AFilename.isEmpty())
        wizard.SetImportFile(AFilename);
    if (wizard.exec() != QDialog::Accepted)
        return;
    // The reload rebuilds the tag tree (new tags), keeping its selection.
    FContactListView->ReloadContactsKeepingPlace();
}

// The one importable file among dropped URLs; empty when there is none.
static QString DroppedImportFile(const QMimeData* AData) {
    if (!AData || !AData->hasUrls() || AData->urls().size() != 1)
        return QString();
    const QUrl url = AData->urls().first();
    const QString file = url.isLocalFile() ? url.toLocalFile() : QString();
    return IsImportableFile(file) ? file : QString();
}

void TfrmContacts::dragEnterEvent(QDragEnterEvent* AEvent) {
    if (FStarted && Session::ContactDB() && !DroppedImportFile(AEvent->mimeData()).isEmpty())
        AEvent->acceptProposedAction();
}

void TfrmContacts::dropEvent(QDropEvent* AEvent) {
    const QString file = DroppedImportFile(AEvent->mimeData());
    if (!FStarted || file.isEmpty())
        return;
    AEvent->acceptProposedAction();
    // The wizard opens after the drop has finished.
    QTimer::singleShot(0, this, [this, file] { btnImportContactClick(file); });
}

void TfrmContacts::btnOptionsClick() {
    TfrmOptions dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const bool showedCounts = FOptions.FIsShowContactsCount;
    try {
        ReadOptionsBase(FOptions, Session::Options, false, CurrentLang());
    } catch (const ESettingsError& e) {
        Dialogs().ShowError(this, e.Message());
    }
    NimbraSessionSettings().Publish();
    if (FOptions.FIsShowContactsCount != showedCounts && Session::ContactDB())
        RefreshTagsContactCount(*Session::ContactDB(), ui->tvUserTagsMain, FOptions.FIsShowContactsCount);
}

void TfrmContacts::pmHelpItemAboutClick() {
    TfrmAbout dialog(this);
    dialog.exec();
}

// ---------------------------------------------------------------- sign-in

bool TfrmContacts::DoUserLogin(int AUIType) {
    if (AUIType == 0) {
        FStartupLogin = std::make_unique<TfrmLogin>(*FLocalUserDB, *FUserNimbra, nullptr);
        return FStartupLogin->ExecKeepShown();
    }
    TfrmLogin dialog(*FLocalUserDB, *FUserNimbra, isVisible() ? this : nullptr);
    if (AUIType == 1)
        dialog.SetUIType(1, FLocalUserDB->GetCloudAccountByLocalUserID(Session::LoginUser.FID));
    else if (AUIType == 2)
        dialog.SetUIType(2);
    return dialog.exec() == QDialog::Accepted;
}

void TfrmContacts::SetUserInfoUI() {
    // The sync workers see the session (service address, cloud account,
    // options) through their copy of these values.
    NimbraSessionSettings().Publish();
    QString text;
    if (Session::CloudType == ctNone) {
        text =
            LangTranslate(QStringLiteral("Local Account")) + QStringLiteral(": ") + Session::LoginUser.FName;
        const bool bound = FLocalUserDB && FLocalUserDB->CheckLocalUserIsBinding(Session::LoginUser.FID);
        if (bound)
            pmLocalUserInfoItemLoginBindingAccout->setText(
                LangTranslate(QStringLiteral("Login Binding Cloud Accout")) + QStringLiteral(" (") +
                FLocalUserDB->GetCloudAccountByLocalUserID(Session::LoginUser.FID) + QStringLiteral(")"));
        pmLocalUserInfoItemLoginBindingAccout->setVisible(bound);
        pmLocalUserInfoItemLogin->setVisible(!bound);
        pmLocalUserInfoItemRegister->setVisible(!bound);
        pmLocalUserInfoItemLearnNimbra->setVisible(true);
    } else {
        text = LangTranslate(QStringLiteral("Cloud Account")) +
               QStringLiteral(": %1(%2)").arg(Session::NimbraUser.FNickName, Session::NimbraUser.FName);
        tmrSync.start();
        if (!tmrServ.isActive())
            tmrServ.start();
    }
    ui->lblUserInfo->setText(text);
    // The button grows with its text (never below its designed width).
    ui->btnUserInfo->setMinimumWidth(std::max(136, ui->lytUserInfo->sizeHint().width()));
}

void TfrmContacts::TranslateSomeControls() {
    setWindowTitle(LangTranslate(QStringLiteral("Korvanta Nimbra Contacts")));
    pmHelpItemAbout->setText(LangTranslate(QStringLiteral("About")) + QLatin1Char(' ') + windowTitle());
    pmHelpItemOnlineUpgrade->setText(LangTranslate(QStringLiteral("Online Upgrade")));
    pmContactsCopyText->setText(LangTranslate(QStringLiteral("Copy Text")));
    pmContactsCopyContact->setText(LangTranslate(QStringLiteral("Copy Contact")));
    pmContactsPasteContact->setText(LangTranslate(QStringLiteral("Paste Contact")));
    pmLocalUserInfoItemLoginBindingAccout->setText(
        LangTranslate(QStringLiteral("Login Binding Cloud Accout")));
    pmLocalUserInfoItemLogin->setText(LangTranslate(QStringLiteral("Login Cloud Account")));
    pmLocalUserInfoItemRegister->setText(LangTranslate(QStringLiteral("Register Cloud Account")));
    pmLocalUserInfoItemLearnNimbra->setText(LangTranslate(QStringLiteral("Learning Nimbra")));
    pmNimbraUserInfoItemLearnNimbra->setText(LangTranslate(QStringLiteral("Learning Nimbra")));
    pmNimbraUserInfoItemLogout->setText(LangTranslate(QStringLiteral("Logout Cloud Accout")));
    FContactListView->Retranslate();
    SetUserInfoUI();
    // The tree and the detail rows hold data texts the translator leaves
    // alone; "All tags", the field names and the pictures are set again.
    SetToolButtonImage(ToolButtons());
    RefreshUserTagsTree(true);
    lstBoxContactsChange(FContactListView->GetCurrentContactData());
}

void TfrmContacts::btnUserInfoClick() {
    if (!FLocalUserDB)
        return;
    if (Session::CloudType == ctNone) {
        TfrmLocalUserSetting dialog(
            *FLocalUserDB, Session::LoginUser, [this] { SetUserInfoUI(); }, this);
        dialog.exec();
    } else {
        TfrmNimbraUserSetting dialog(*FUserNimbra, Session::NimbraUser, this);
        if (dialog.exec() == QDialog::Accepted)
            SetUserInfoUI();
    }
}

void TfrmContacts::imgUserInfoClick() {
    QMenu* menu = Session::CloudType == ctNone ? pmLocalUserInfo : pmNimbraUserInfo;
    menu->popup(ui->btnUserInfo->mapToGlobal(QPoint(0, ui->btnUserInfo->height())));
}

void TfrmContacts::pmLocalUserInfoItemLoginBindingAccoutClick() {
    if (DoUserLogin(1))
        SetUserInfoUI();
}

void TfrmContacts::pmLocalUserInfoItemLoginClick() {
    if (DoUserLogin(2))
        SetUserInfoUI();
}

void TfrmContacts::btnHelpClick() {
    pmHelp->popup(ui->btnHelp->mapToGlobal(QPoint(0, ui->btnHelp->height())));
}

// ------------------------------------------------------- the cloud session

void TfrmContacts::pmNimbraUserInfoItemLogoutClick() {
    if (Dialogs().AskYesNo(this, LangTranslate(QStringLiteral("Logout the account \"%s\"?"))
                                     .replace(QStringLiteral("%s"), Session::LoginUser.FName)))
        DoNimbraUserInfoItemLogout();
}

void TfrmContacts::DoNimbraUserInfoItemLogout() {
    if (FSessionController)
        FSessionController->SignOut([this] { SetUserInfoUI(); });
}

void TfrmContacts::tmrSyncTimer() {
    tmrSync.stop();
    if (FSessionController)
        FSessionController->SyncTimerTick();
}

void TfrmContacts::tmrServTimer() {
    if (!FSessionController)
        return;
    const QString caption = FSessionController->ServTimerTick([this] { SetUserInfoUI(); });
    if (!caption.isEmpty()) // empty: a cloud sign-in runs, the tick did nothing
        setWindowTitle(caption);
}

void TfrmContacts::tmrUpgradeTimer() {
    tmrUpgrade.setInterval(TNimbraSessionController::kUpgradeInterval);
    if (FSessionController)
        FSessionController->UpgradeTimerTick();
}

bool TfrmContacts::CheckNewVersionForUpgrade(bool AIsSilence) {
    return ::CheckNewVersionForUpgrade(AIsSilence);
}

// -------------------------------------------------- what sync down reports

void TfrmContacts::SetSyncStatus(const QString& AText) {
    ui->lblSync->setText(AText);
}

void TfrmContacts::SyncDownContactAdded(int AContactID) {
    if (FContactListView->IsContactExistsInListBox(AContactID)) {
        FContactListView->UpdateContactInListBox(AContactID);
        return;
    }
    auto contact = std::make_unique<TKtContact>();
    // Added behind the person's back: the selection stays where it is.
    if (Session::ContactDB() && Session::ContactDB()->GetContactData(AContactID, *contact))
        FContactListView->AddContactToListBox(std::move(contact), false);
}

void TfrmContacts::SyncDownContactUpdated(int AContactID) {
    FContactListView->UpdateContactInListBox(AContactID);
}

void TfrmContacts::SyncDownContactsRemoved(const TKtContactList& AKeep) {
    // Sync down deleted the local contacts that were on the service once
    // and are no longer listed there; a contact that never reached the
    // service is still stored and keeps its entry.
    std::vector<int> keep;
    keep.reserve(Session::ContactList().size());
    std::unordered_set<int> listed;
    for (const auto& contact : AKeep)
        listed.insert(contact->FContactID);
    TContactDBModel* db = Session::ContactDB();
    // The contact open in the editor keeps its record until the editor
    // closes (saving it then reports that it may not exist).
    const TKtContact* edited = FfrmContactAddEdit->isVisible() ? FfrmContactAddEdit->FContactData : nullptr;
    for (const auto& contact : Session::ContactList()) {
        TKtContactDBList items;
        if (listed.contains(contact->FContactID) || contact.get() == edited ||
            (db && db->GetContactObj(contact->FContactID, items)))
            keep.push_back(contact->FContactID);
    }
    FContactListView->DeleteContactInListBox(keep);
}

void TfrmContacts::SyncDownTagsChanged() {
    // The tree re-applies its tag: the search, the selection, the checks
    // and the scroll position the person had stay.
    const TContactListView::TListPlace place = FContactListView->SavePlace();
    RefreshUserTagsTree(true);
    FContactListView->RestorePlace(place);
}

// ---------------------------------------------------------------- shutdown

void TfrmContacts::closeEvent(QCloseEvent* AEvent) {
    if (FStarted && FormCloseQuery())
        FormClose();
    AEvent->accept();
}

bool TfrmContacts::FormCloseQuery() {
    if (Session::CloudType == ctNimbra)
        DoNimbraUserInfoItemLogout();
    return true;
}

void TfrmContacts::FormClose() {
    const QString lang = CurrentLang();
    WriteGeneralOption(kGeneral, QStringLiteral("Lang"), lang);
    if (Session::LoginUser.FName == QLatin1String("admin"))
        WriteCommon(QStringLiteral("Lang"), lang);
    WriteGeneralOption(kGeneral, QStringLiteral("ShowContactCountInTags"),
                       BoolToSettingText(FOptions.FIsShowContactsCount));
    WriteGeneralOption(kGeneral, QStringLiteral("SupportMutilLevelTags"),
                       BoolToSettingText(FOptions.FIsSupportMutilLevelTags));
    WriteGeneralOption(kGeneral, QStringLiteral("ContactSortField"),
                       QString::number(static_cast<int>(FOptions.FContactSortField)));
    WriteGeneralOption(kGeneral, QStringLiteral("ContactSortOrder"),
                       QString::number(static_cast<int>(FOptions.FContactSortOrder)));
    if (FIsFirstTimeRunApp)
        WriteCommon(QStringLiteral("IsFirstTimeRunApp"), QStringLiteral("0"));
    FStarted = false;
}

void TfrmContacts::FormDestroy() {
    if (FSnapshotThread.joinable())
        FSnapshotThread.join();
    tmrSync.stop();
    tmrServ.stop();
    tmrUpgrade.stop();
    // Workers waiting for the window are let go before they are joined.
    if (FUi)
        FUi->Shutdown();
    FSessionController.reset();
    FNimbraMessageModel.reset();
    FContactNimbraModel.reset();
    FUserNimbra.reset();           // waits for the sign-out request, within its time limit
    FContactListView->ClearList(); // its entries refer to the records
    Session::ContactList().clear();
    Session::SetContactDB(nullptr);
    FLocalUserDB.reset();
    FUi.reset();
    SetUserSettingsFile(QString());
    Session::LoginUser = TKtLoginUserInfo();
    Session::NimbraUser = TKtNimbraUserInfo();
    Session::CloudType = ctNone;
    Session::IsOnline = false;
}
