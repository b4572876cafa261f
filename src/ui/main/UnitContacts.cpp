/*
 * Builds the contact manager's main window and carries out its contact commands: delete, add,
 * edit, copy, paste, import, export, tags, options and restore. The constructor creates the panes
 * and menus and wires their signals; after that, buttons, list shortcuts, menu entries and dropped
 * files lead into the same few handlers. The session's contact database is looked up afresh when a
 * command runs, because it can be null. A command that stores something typically changes the
 * database first, then pushes an undo step, then brings the list, the tag tree and the trash count
 * into line; deleting instead takes the entries off the list before the database follows.
 */
#include "UnitContacts.h"

#include "ContactBatchRunner.h"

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
#include "UnitRestoreBook.h"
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

// The order of the calls matters: setupUi makes the widgets that the rest uses, and
// ConnectContactPanes makes FContactListView, whose signals ConnectToolButtons connects.
TfrmContacts::TfrmContacts(QWidget* AParent)
    : QMainWindow(AParent), ui(std::make_unique<Ui::TfrmContacts>()) {
    ui->setupUi(this);
    // Mouse clicks pass through the label to the widget beneath it.
    ui->lblUserInfo->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Sync texts are shown literally; with automatic format detection, text that looks like markup
    // would be rendered as rich text.
    ui->lblSync->setTextFormat(Qt::PlainText);
    ui->StatusBar1->addPermanentWidget(ui->lblSync);
    CreateMenus();
    // Tag tree 201 and detail pane 311 wide as designed; the list takes the rest.
    ui->spltMain->setStretchFactor(0, 0);
    // Only the middle pane has a stretch factor, so a wider window gives its extra width to the
    // contact list. The starting width of the list is 1000 - 201 - 311 = 488.
    ui->spltMain->setStretchFactor(1, 1);
    ui->spltMain->setStretchFactor(2, 0);
    ui->spltMain->setSizes({201, 1000 - 201 - 311, 311});
    FixedTexts().Register(this);
    ConnectContactPanes();
    ConnectToolButtons();
    CreateTrashPage();
    CreateUndoControls();
    CreateDuplicateCommands();
    CreateTimers();
    connect(&FixedTexts(), &TFixedTextTranslator::LanguageChanged, this, [this] {
        // A language change during start-up is ignored here, since FStarted is set only when
        // start-up has reached its end.
        if (FStarted)
            TranslateSomeControls();
    });
}

// Must run before ConnectToolButtons. The callbacks test Session::ContactDB() when they run, not
// when they are connected, so the panes can be wired before a database is open.
void TfrmContacts::ConnectContactPanes() {
    FContactListView =
        new TContactListView(this,
                             {ui->lstBoxContacts, ui->lblContactCount, ui->lblSync, ui->edtSearchKeyword,
                              ui->chkbxCheckedAll, ui->btnSortContact, ui->btnRefreshContact},
                             FOptions);
    FContactListView->InstallShortcuts(this);
    FContactListView->SetListCompleter([this] { CompleteContactList(); });
    pnlContactTags = new TContactTagsPanel(ui->lstBoxContactDetail);
    pnlContactTags->HideOnMousePress({ui->pnlContactDetail, ui->txtContactName, ui->imgContactPhoto});
    // The tag panel gets functions instead of pointers: the database and the selected contact
    // change during the session, and each call fetches the current ones.
    pnlContactTags->SetContext(
        {[] { return Session::ContactDB(); }, [this] { return FContactListView->GetCurrentContactData(); },
         [this](TKtContact& AContact, int AVersionID) {
             // Version id 0 means there is no kept version to go back to, so no undo step is
             // pushed. Otherwise the step names the contact and the version that held its earlier
             // state. The display is refreshed in both cases.
             if (AVersionID != 0)
                 PushUndoStep({KtUndoAction::Tags,
                               {{TContactChange::TKind::Changed, AContact.FContactID, AVersionID}}});
             FContactListView->RefreshContactDisplay(AContact.FContactID);
             if (FOptions.FIsShowContactsCount && Session::ContactDB())
                 RefreshTagsContactCount(*Session::ContactDB(), ui->tvUserTagsMain, true);
         }});
    connect(ui->btnModifyContactTags, &QPushButton::clicked, this,
            [this] { pnlContactTags->btnModifyContactTagsClick(FOptions.FIsSupportMutilLevelTags); });
    connect(FContactListView, &TContactListView::CurrentContactChanged, this,
            &TfrmContacts::lstBoxContactsChange);
    // Reloading the list also rebuilds the tag tree through this signal, keeping its selection.
    // Code that needs the tree to start afresh calls RefreshUserTagsTree(false) itself.
    connect(FContactListView, &TContactListView::ContactListReloaded, this,
            [this] { RefreshUserTagsTree(true); });
    connect(FContactListView, &TContactListView::TagsContactCountChanged, this, [this] {
        if (FOptions.FIsShowContactsCount && Session::ContactDB())
            RefreshTagsContactCount(*Session::ContactDB(), ui->tvUserTagsMain, true);
    });
    // The list's delete request and the Delete button share one handler, so the question, the
    // batches and the undo step are the same for both.
    connect(FContactListView, &TContactListView::DeleteContactsRequested, this,
            &TfrmContacts::btnDelContactClick);
}

void TfrmContacts::ConnectToolButtons() {
    connect(ui->btnDelContact, &QPushButton::clicked, this, &TfrmContacts::btnDelContactClick);
    connect(ui->tvUserTagsMain, &QTreeWidget::currentItemChanged, this, &TfrmContacts::tvUserTagsMainChange);
    // Without this policy the list would not emit customContextMenuRequested, and the handler
    // below would never run.
    ui->lstBoxContacts->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->lstBoxContacts, &QWidget::customContextMenuRequested, this, [this](const QPoint& APos) {
        // Selects the entry under the pointer and enables the copy and paste items before the menu
        // appears. Merge depends on the ticks instead and needs at least two contacts. For a
        // scroll area such as this list the position is in viewport coordinates, so the viewport
        // maps it to the screen.
        lstBoxContactsMouseDown(APos);
        pmContactsMerge->setEnabled(FContactListView->GetCheckedContactsCount() >= 2);
        pmContacts->popup(ui->lstBoxContacts->viewport()->mapToGlobal(APos));
    });
    // The lambda drops the button's checked argument and leaves the file name empty, so the wizard
    // opens without a preset file.
    connect(ui->btnImportContact, &QPushButton::clicked, this, [this] { btnImportContactClick(); });
    connect(ui->btnExportContact, &QPushButton::clicked, this, &TfrmContacts::btnExportContactClick);
    connect(ui->btnOptions, &QPushButton::clicked, this, &TfrmContacts::btnOptionsClick);
    setAcceptDrops(true);
    FfrmContactAddEdit = new TfrmContactAddEdit(this);
    // The editor is created once and reused, so the tag name is read from the tree when the editor
    // asks for it, not fixed here. Its undo steps go through PushUndoStep like those of the other
    // commands.
    FfrmContactAddEdit->SetContext({{},
                                    [this] {
                                        QString name;
                                        GetCurrentUserTagName(ui->tvUserTagsMain, name);
                                        return name;
                                    },
                                    {},
                                    [this](TContactUndoStep AStep) { PushUndoStep(std::move(AStep)); }});
    connect(ui->btnAddContact, &QPushButton::clicked, this, &TfrmContacts::btnAddContactClick);
    connect(FContactListView, &TContactListView::NewContactRequested, this,
            &TfrmContacts::btnAddContactClick);
    connect(ui->btnEditContact, &QPushButton::clicked, this, &TfrmContacts::btnEditContactClick);
    connect(FContactListView, &TContactListView::EditContactRequested, this,
            &TfrmContacts::btnEditContactClick);
    connect(ui->btnUserTags, &QPushButton::clicked, this, &TfrmContacts::btnUserTagsClick);

    connect(ui->btnUserInfo, &QPushButton::clicked, this, &TfrmContacts::btnUserInfoClick);
    connect(ui->imgUserInfo, &QToolButton::clicked, this, &TfrmContacts::imgUserInfoClick);
    connect(ui->btnHelp, &QPushButton::clicked, this, &TfrmContacts::btnHelpClick);
}

// Sets names, intervals and handlers only; none of the three timers is started here.
void TfrmContacts::CreateTimers() {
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
}

// The body runs while the members and the widgets still exist. A std::thread member that is still
// joinable when it is destroyed ends the program, so the window's threads must be joined or
// detached before the members go.
TfrmContacts::~TfrmContacts() {
    FormDestroy();
}

// The actions are created without captions, and their object names identify them. The menus are
// children of the window, which frees them together with their actions.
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
    // False marks a check the person asked for, as opposed to the silent periodic one.
    pmHelpItemOnlineUpgrade = pmHelp->addAction(QString(), [this] { CheckNewVersionForUpgrade(false); });
    pmHelpItemOnlineUpgrade->setObjectName(QStringLiteral("pmHelpItemOnlineUpgrade"));
    AddHelpMenuItems(pmHelp);
    pmHelp->addSeparator();
    pmHelpItemAbout = addItem(pmHelp, "pmHelpItemAbout", &TfrmContacts::pmHelpItemAboutClick);
}

// Replaces the session's contact list. The view is emptied before the records are dropped, so it
// does not go on showing contacts that no longer exist, and it is filled again only after sorting.
// The contents of AListed are moved out, so the caller must not rely on them afterwards. With
// null, the contacts are read from the database, which must then be open.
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

// Runs on each change of the selection. Without a contact or a database the pane is cleared, since
// ShowContactDetail takes references to both.
void TfrmContacts::lstBoxContactsChange(TKtContact* AContact) {
    if (!AContact || !Session::ContactDB()) {
        ClearContactDetail(DetailControls(), Session::ContactDB());
        return;
    }
    ShowContactDetail(DetailControls(), *Session::ContactDB(), *AContact,
                      Session::Options.SupportCellphoneLocationAndType);
}

// The number for the whole book comes from the session's list in memory, the trash count from the
// database. Does nothing while no database is open.
void TfrmContacts::RefreshUserTagsTree(bool AKeepSelection) {
    if (!Session::ContactDB())
        return;
    const int count = static_cast<int>(Session::ContactList().size());
    // Has to be read before the tree is rebuilt: the trash node is added anew afterwards, and the
    // selection must then be set on the new item.
    const bool trashSelected = AKeepSelection && IsTrashNode(ui->tvUserTagsMain->currentItem());
    if (AKeepSelection)
        ReloadMainUserTagsTree(*Session::ContactDB(), ui->tvUserTagsMain, count,
                               FOptions.FIsShowContactsCount);
    else
        LoadMainUserTagsTree(*Session::ContactDB(), ui->tvUserTagsMain, count, FOptions.FIsShowContactsCount);
    // The trash follows the tags.
    QTreeWidgetItem* trash = AddTrashNode(ui->tvUserTagsMain, Session::ContactDB()->GetTrashCount());
    // Making the node current emits currentItemChanged, which leads to tvUserTagsMainChange and so
    // to the trash page.
    if (trashSelected)
        ui->tvUserTagsMain->setCurrentItem(trash);
}

// Handles selections made by the person and by code. A null item, as when the tree is being
// emptied, changes neither the page nor the filter.
void TfrmContacts::tvUserTagsMainChange(QTreeWidgetItem* AItem) {
    if (!AItem || !Session::ContactDB())
        return;
    ShowTrashPage(IsTrashNode(AItem));
    // The trash is no tag: the list behind its page keeps the filter it had.
    if (IsTrashNode(AItem))
        return;
    // Tag id 0 stands for all tags and becomes an empty name, which removes the tag filter.
    FContactListView->SearchContactsByTag(TagID(AItem) == 0 ? QString() : TagString(AItem));
}

// Collects ids, asks, takes the entries off the list, deletes in batches, and then settles undo,
// list and counts by what was really done. Nothing is changed before the question is answered with
// yes.
void TfrmContacts::btnDelContactClick() {
    TContactDBModel* db = Session::ContactDB();
    // The batches run off the interface thread, so a second request could arrive during a run; it
    // is dropped.
    if (!db || IsContactBatchRunning())
        return;
    // While the trash is shown, the same button and request mean deleting the selected trash
    // entries for good.
    if (IsTrashShown()) {
        btnTrashDeleteForeverClick();
        return;
    }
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
    // Each id is kept, but only the first ten names go into the question. With 25 contacts it
    // receives 10 names and the count 25.
    for (TKtContact* contact : contacts) {
        ids.push_back(contact->FContactID);
        if (names.size() < 10)
            names << contact->FContactName;
    }
    if (!Dialogs().AskYesNo(this, DeleteContactsQuestion(names, int(ids.size()))))
        return;
    // The list shows the deletion at once; the database follows in batches
    // off the interface thread, and the records are freed there too.
    ui->lstBoxContacts->setFocus();
    std::vector<int> trash;
    // DetachContacts hands the records over to the run, which frees them. From here on only ids
    // may be used, not the pointers in contacts.
    const TBatchRunResult run =
        DeleteContactsInBatches(this, *db, ids, FContactListView->DetachContacts(ids), &trash);
    // What went to the trash can be undone.
    TContactUndoStep step{KtUndoAction::Delete, {}};
    step.Changes.reserve(trash.size());
    // A removed contact is recorded by its trash entry, with 0 in place of the contact id. The
    // whole delete forms one step, so a single undo brings back the contacts together.
    for (int entry : trash)
        step.Changes.push_back({TContactChange::TKind::Removed, 0, entry});
    PushUndoStep(std::move(step));
    // Must follow PushUndoStep, because the offer is tied to the newest state of the undo list.
    // Deleting a single contact makes no offer.
    if (trash.size() >= 2)
        ShowUndoOffer(int(trash.size()));
    // The entries left the list before the run. If 30 of 50 were deleted, the reload brings back
    // the other 20. A run the person stopped ends without a message; only a failure is reported,
    // with the database's error text if there is one.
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
    if (run.Done > 0)
        RefreshTrashAndCounts();
}

// The new record belongs to this method while the editor fills it through a plain pointer.
// Accepting moves it into the list; cancelling frees it on return.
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
    // The enabled state is tested because Enter, F2 and double click reach this method without
    // going through the button.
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
    // The dialog's flag decides, not its result, so changed tags are followed up however the
    // dialog was closed.
    if (!dialog.FIsContactTagsChanged)
        return;
    // The tags may have been renamed or removed: the tree starts again at
    // all tags, and a tag filter goes with it; a search stays.
    TContactListView::TListPlace place = FContactListView->SavePlace();
    // The place was saved before the tree is rebuilt, because a new tree selection can itself
    // change the filter. The reload below is given this saved place, with a tag filter cleared.
    if (place.Filter.Kind == TContactListView::TListFilter::lfTag)
        place.Filter = {};
    RefreshUserTagsTree(false);
    FContactListView->ReloadContactsKeepingPlace(&place);
}

// The clipboard's text as lines, for the vCard check.
static QStringList ClipboardLines() {
    // The pair \r\n comes first in the pattern so that it counts as one break: "A\r\nB" gives "A"
    // and "B". If \r alone were tried first, an empty line would appear between them.
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text().split(QRegularExpression(QStringLiteral("\\r\\n|\\n|\\r")))
                     : QStringList();
}

// Prepares the menu for a click at APos in viewport coordinates. A click on an entry selects it,
// so the copy commands act on what was clicked.
void TfrmContacts::lstBoxContactsMouseDown(const QPoint& APos) {
    const QModelIndex index = ui->lstBoxContacts->indexAt(APos);
    if (index.isValid())
        ui->lstBoxContacts->setCurrentIndex(index);
    // A click on the empty area leaves the selection alone but still disables copying, even if a
    // contact is selected.
    const bool onEntry = index.isValid() && FContactListView->GetCurrentContactData();
    pmContactsCopyText->setEnabled(onEntry);
    pmContactsCopyContact->setEnabled(onEntry);
    QString name;
    // Paste depends on the clipboard alone, not on the entry clicked: the text must be a vCard
    // with a name.
    pmContactsPasteContact->setEnabled(TContactDBModel::CheckVCard(ClipboardLines(), name) &&
                                       !name.isEmpty());
}

void TfrmContacts::pmContactsCopyTextClick() {
    if (TKtContact* contact = FContactListView->GetCurrentContactData(); contact && Session::ContactDB())
        QGuiApplication::clipboard()->setText(Session::ContactDB()->GetContactText(*contact));
}

// The vCard is put on the clipboard as ordinary text, the form in which the paste command looks
// for it.
void TfrmContacts::pmContactsCopyContactClick() {
    if (TKtContact* contact = FContactListView->GetCurrentContactData(); contact && Session::ContactDB())
        QGuiApplication::clipboard()->setText(Session::ContactDB()->GetContactVCFText(*contact));
}

void TfrmContacts::pmContactsPasteContactClick() {
    TContactDBModel* db = Session::ContactDB();
    // The clipboard is read once, so the text that is checked is the text that is stored, even if
    // the clipboard changes while the question is open.
    const QStringList lines = ClipboardLines();
    QString name;
    if (!db || !TContactDBModel::CheckVCard(lines, name) || name.isEmpty())
        return;
    if (!Dialogs().AskYesNo(
            this,
            LangTranslate(QStringLiteral("Paste the contact \"%s\" ?")).replace(QStringLiteral("%s"), name)))
        return;
    int id = 0;
    // On failure neither an undo step nor a list entry is made. On success id holds the new
    // contact's id.
    if (!db->WriteVCardToDB(lines, id, true))
        return;
    // Pushed before the contact is read back, so the paste can be undone even if that reading
    // fails.
    PushUndoStep({KtUndoAction::Paste, {{TContactChange::TKind::Added, id, 0}}});
    // The list gets the contact as the database returns it, not as the clipboard text described
    // it.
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
    // The ids of the ticked contacts are handed to the wizard, which takes over the vector; it is
    // empty when nothing is ticked.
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
    const int result = wizard.exec();
    // The contacts the run added (none when its own undo took them back).
    TContactUndoStep step{KtUndoAction::Import, {}};
    for (int id : wizard.Summary().AddedContactIDs)
        step.Changes.push_back({TContactChange::TKind::Added, id, 0});
    // The undo step and the counts are dealt with before the result is looked at, since a run may
    // have added contacts although the wizard was not closed by accepting it.
    PushUndoStep(std::move(step));
    RefreshTrashAndCounts();
    if (result != QDialog::Accepted)
        return;
    // The reload rebuilds the tag tree (new tags), keeping its selection.
    FContactListView->ReloadContactsKeepingPlace();
}

// The one importable file among dropped URLs; empty when there is none.
static QString DroppedImportFile(const QMimeData* AData) {
    // Exactly one URL is required; dropping two files gives an empty name, and so no import.
    if (!AData || !AData->hasUrls() || AData->urls().size() != 1)
        return QString();
    // A URL that is not a local file becomes an empty path, so the result is empty whatever
    // IsImportableFile answers.
    const QUrl url = AData->urls().first();
    const QString file = url.isLocalFile() ? url.toLocalFile() : QString();
    return IsImportableFile(file) ? file : QString();
}

// Without acceptance here Qt delivers no drop, so the pointer already shows that other content is
// refused, as is a drop before start-up has ended or without a database.
void TfrmContacts::dragEnterEvent(QDragEnterEvent* AEvent) {
    if (FStarted && Session::ContactDB() && !DroppedImportFile(AEvent->mimeData()).isEmpty())
        AEvent->acceptProposedAction();
}

void TfrmContacts::dropEvent(QDropEvent* AEvent) {
    // The name is copied out now because the event's data does not outlive the event, while the
    // wizard opens later.
    const QString file = DroppedImportFile(AEvent->mimeData());
    if (!FStarted || file.isEmpty())
        return;
    AEvent->acceptProposedAction();
    // The wizard opens after the drop has finished.
    QTimer::singleShot(0, this, [this, file] { btnImportContactClick(file); });
}

void TfrmContacts::btnOptionsClick() {
    TfrmOptions dialog(this);
    // Restoring is offered only with an open database. The callback may refer to the local dialog
    // because it is used while that dialog is running.
    if (Session::ContactDB())
        dialog.SetRestoreBook([this, &dialog] { RestoreBook(&dialog); });
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Remembered before the options are read again, to tell below whether the switch was changed.
    const bool showedCounts = FOptions.FIsShowContactsCount;
    try {
        // The options are read back from the settings into the window's and the session's fields.
        // An error is shown, but the steps below still run with the values the fields then hold.
        ReadOptionsBase(FOptions, Session::Options, false, CurrentLang());
    } catch (const ESettingsError& e) {
        Dialogs().ShowError(this, e.Message());
    }
    NimbraSessionSettings().Publish();
    // The tree is touched only when the switch changed; the new value is passed on, so the same
    // call shows or hides the counts.
    if (FOptions.FIsShowContactsCount != showedCounts && Session::ContactDB())
        RefreshTagsContactCount(*Session::ContactDB(), ui->tvUserTagsMain, FOptions.FIsShowContactsCount);
}

void TfrmContacts::pmHelpItemAboutClick() {
    TfrmAbout dialog(this);
    dialog.exec();
}

// Runs on top of the dialog given as parent. The restore hands its undo step back through the
// callback, so it lands in the same undo list as the other changes.
void TfrmContacts::RestoreBook(QWidget* AParent) {
    TContactDBModel* db = Session::ContactDB();
    if (!db)
        return;
    TfrmRestoreBook dialog(
        *db, Session::UserContactDBFile, [this](TContactUndoStep AStep) { PushUndoStep(std::move(AStep)); },
        AParent);
    dialog.exec();
    // Without a completed restore the list, the tree and the trash stay as they are.
    if (!dialog.Restored())
        return;
    // The tags of the restored book may differ, so the old selection is not kept. The list is read
    // next, and the trash and tag counts come last so that they reflect the restored contacts.
    RefreshUserTagsTree(false);
    FContactListView->ReloadContactsKeepingPlace();
    RefreshTrashAndCounts();
}
