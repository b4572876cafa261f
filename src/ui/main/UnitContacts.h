#pragma once

#include "ContactUndo.h"
#include "NimbraWorker.h"
#include "Session.h"

#include <QMainWindow>
#include <QTimer>
#include <memory>
#include <mutex>
#include <thread>

namespace Ui {
class TfrmContacts;
}
class QMenu;
class QAction;
class QLabel;
class QPushButton;
class QStackedWidget;
class TTrashPane;
class TLocalUserDBModel;
class TUserNimbraModel;
class TContactNimbraModel;
class TNimbraMessageModel;
class TNimbraSessionController;
class TContactListView;
class TContactTagsPanel;
class QTreeWidgetItem;
class TfrmContactAddEdit;
class TfrmLogin;
struct TContactDetailControls;
struct TToolButtons;
struct TContactDBCheck;

// The contact manager's main window. FormCreate runs the start-up sequence
// (settings, language, sign-in, the user's database and contact list);
// closing signs out of the cloud first and writes the window's options;
// the destructor frees whatever start-up created.
class TfrmContacts : public QMainWindow, public ISyncContactsView {
    Q_OBJECT
public:
    explicit TfrmContacts(QWidget* AParent = nullptr);
    ~TfrmContacts() override;

    // The start-up sequence; false when the program is to end (no system
    // database, sign-in cancelled, no usable contact database). An early
    // end writes no option.
    bool FormCreate();

    // Shows the sign-in dialog (AUIType 0 at start-up, 1 for the bound
    // cloud account, 2 for a cloud account of the current local account);
    // true when it closed with a signed-in user. At start-up the dialog
    // stays shown, busy, until FormCreate ends.
    bool DoUserLogin(int AUIType);
    // The first-run language choice; "en" when cancelled.
    QString SelectLanguage();
    // The user area: label, menus, and in a cloud session the sync timers.
    void SetUserInfoUI();
    // The texts the window composes in code, after a language change.
    void TranslateSomeControls();
    // The sign-out sequence (no confirmation).
    void DoNimbraUserInfoItemLogout();
    // Starts the upgrade program; AIsSilence for the periodic check.
    bool CheckNewVersionForUpgrade(bool AIsSilence);

    // The list's context menu: what it offers at APos, and its commands.
    void lstBoxContactsMouseDown(const QPoint& APos);
    void pmContactsCopyTextClick();
    void pmContactsCopyContactClick();
    void pmContactsPasteContactClick();

    void tmrSyncTimer();
    void tmrServTimer();
    void tmrUpgradeTimer();

    // The options the window keeps in its own fields.
    TMainWindowOptions FOptions;
    bool FIsFirstTimeRunApp = true;

    // Parts of the session (null before start-up made them).
    TLocalUserDBModel* LocalUserDB() const { return FLocalUserDB.get(); }
    TUserNimbraModel* UserNimbra() const { return FUserNimbra.get(); }
    TNimbraSessionController* SessionController() const { return FSessionController.get(); }
    TContactNimbraModel* ContactNimbraModel() const { return FContactNimbraModel.get(); }
    TNimbraMessageModel* NimbraMessageModel() const { return FNimbraMessageModel.get(); }
    // The pauses of the sync workers (tests shorten them before FormCreate).
    TNimbraTimings FWorkerTimings;

    // The contact list (lstBoxContacts) and its operations, for the detail
    // pane, the tag tree and the commands:
    //   GetCurrentContactData()       the selected contact, null when none;
    //   signal CurrentContactChanged  the selection changed (the detail pane);
    //   GetCheckedContacts()          visible and checked contacts, list order;
    //   RemoveContacts(IDs)           entries and ContactList records (Delete);
    //   GetVisibleContactsCount(), SelectFirstVisible();
    //   RefreshContactDisplay(ID)     after an edit (re-shows it when selected);
    //   SearchContactsByTag(name)     the tag filter ("" = "All tags");
    //   signals ContactListReloaded (after sort/refresh: rebuild the tag
    //   tree, re-applying its selection), TagsContactCountChanged,
    //   NewContactRequested, EditContactRequested, DeleteContactsRequested
    //   (Ctrl+N; Enter, F2 and double click; Delete).
    TContactListView& ContactListView() const { return *FContactListView; }

    // The contact editor, created with the window and reused.
    TfrmContactAddEdit* ContactEditor() const { return FfrmContactAddEdit; }
    // New Contact (Ctrl+N), Edit (Enter, F2, double click) and Tags.
    void btnAddContactClick();
    void btnEditContactClick();
    void btnUserTagsClick();

    // ISyncContactsView, called on the interface thread by the workers.
    void SetSyncStatus(const QString& AText) override;
    void SyncDownContactAdded(int AContactID) override;
    void SyncDownContactUpdated(int AContactID) override;
    void SyncDownContactsRemoved(const TKtContactList& AKeep) override;
    void SyncDownTagsChanged() override;

    // Import, Export, Options and About; a .vcf or .csv file dropped on the
    // window opens the import wizard with that file.
    void btnImportContactClick(const QString& AFilename = QString());
    void btnExportContactClick();
    void btnOptionsClick();
    // The restore of the whole book from a snapshot, over AParent (the
    // options); afterwards the list and the tag tree are read again.
    void RestoreBook(QWidget* AParent);
    void pmHelpItemAboutClick();

    // The session's undo and redo of changes of contacts; every stored
    // change that can be turned back is pushed here.
    TContactUndoStack& UndoStack() { return FUndoStack; }
    void PushUndoStep(TContactUndoStep AStep);
    // Ctrl+Z and the Undo button; Ctrl+Y, Ctrl+Shift+Z and the Redo
    // button. A step runs on a worker, in batches with progress when it is
    // big; the list, the tag tree's counts and the trash follow it, and a
    // change that could not be turned back is reported (the rest stays done).
    void UndoLastChange();
    void RedoLastChange();
    // The status bar's offer to undo a delete of several contacts: shown
    // for kUndoOfferMs, it undoes that delete while it is still the newest
    // step of the undo list.
    static constexpr int kUndoOfferMs = 8000;
    void btnUndoOfferClick();

    // The trash, shown in place of the contact list while the tag tree's
    // trash node is selected.
    TTrashPane* TrashPane() const { return pnlTrash; }
    bool IsTrashShown() const;
    // Restore (pushes an undo step), Delete forever and Empty trash (both
    // after a question) of the selected trash entries.
    void btnTrashRestoreClick();
    void btnTrashDeleteForeverClick();
    void btnEmptyTrashClick();

    // Finding duplicates among all contacts, and merging the ticked
    // contacts of the list (2 to kMaxMergeContacts); both push undo steps.
    static constexpr int kMaxMergeContacts = 20;
    void btnFindDuplicatesClick();
    void pmContactsMergeClick();
    QPushButton* FindDuplicatesButton() const { return btnFindDuplicates; }

protected:
    void closeEvent(QCloseEvent* AEvent) override;
    void dragEnterEvent(QDragEnterEvent* AEvent) override;
    void dropEvent(QDropEvent* AEvent) override;

private:
    bool FormCloseQuery();
    void FormClose();
    void FormDestroy();
    // Reads the contacts with ids above AAfter up to ALast on a worker
    // while the first part is shown; CompleteContactList adds them when they
    // are read.
    void StartLoadingRest(int AAfter, int ALast);
    // Waits for the contacts still being read and adds them to the list:
    // what works on the whole list calls it first. Nothing when all are in.
    void CompleteContactList();
    void CreateMenus();
    // The parts of the constructor: the list, tag and detail panes, the
    // tool buttons, and the timers of the cloud session.
    void ConnectContactPanes();
    void ConnectToolButtons();
    void CreateTimers();
    // The steps of FormCreate. Common settings, language, the system
    // database and the sign-in; false when the program is to end.
    bool StartSessionAndSignIn();
    // The signed-in user's settings file, language and options.
    void ApplyUserSettings();
    // Prepares, checks and opens the user's contact database and reads its
    // contacts into AListed; false when the program is to end.
    // AListed: the first part of the contacts; ARestAfter and ARestLast:
    // the ids of the rest (ARestLast 0 when none is left).
    bool OpenUserContacts(TKtContactList& AListed, int& ARestAfter, int& ARestLast);
    // The sync workers' models and the cloud session controller.
    void CreateCloudModels();
    // Takes the day's snapshot of a sound database; offers a damaged one's
    // newest good backup. False when the program must end.
    bool CheckUserContactDB(const TContactDBCheck& ACheck);
    TContactDetailControls DetailControls() const;
    TToolButtons ToolButtons() const;
    // Shows the selected contact in the detail pane (null: clears it).
    void lstBoxContactsChange(TKtContact* AContact);
    // Builds the main tag tree ("All tags" first), keeping the selected tag
    // when AKeepSelection.
    void RefreshUserTagsTree(bool AKeepSelection);
    void tvUserTagsMainChange(QTreeWidgetItem* AItem);
    // Deletes the visible checked contacts after the question and queues
    // their deletion on the service.
    void btnDelContactClick();
    // Fills the list from AListed (contacts read already) or the database.
    void LoadContactList(TKtContactList* AListed = nullptr);
    // The Undo and Redo buttons, their keys and the status bar's offer; the
    // trash page beside the contact list.
    void CreateUndoControls();
    void CreateTrashPage();
    // Enables the Undo and Redo buttons and names their steps.
    void UpdateUndoControls();
    // The tool buttons' look for Undo and Redo (after SetToolButtonImage).
    void SetUndoButtonsLook();
    void RunUndoStep(bool ARedo);
    // The list after a step: AGone went to the trash, ABack are stored
    // again, AChanged were written back.
    void ShowStepInList(const std::vector<int>& AGone, const std::vector<int>& ABack,
                        const std::vector<int>& AChanged);
    // Puts contacts that are stored again back into the list.
    void ShowContactsAgain(const std::vector<int>& AContactIDs);
    // The trash node's count, the trash page when it is shown, and the tag
    // counts when they are shown.
    void RefreshTrashAndCounts();
    void ShowTrashPage(bool AShow);
    // The Find duplicates button and the list menu's Merge item.
    void CreateDuplicateCommands();
    // The list after a merge: AGone went to the trash, ASurvivors changed.
    void ShowMergeInList(TContactUndoStep AStep, const std::vector<int>& AGone,
                         const std::vector<int>& ASurvivors);
    // Merges the groups as proposed, in batches on a worker; answers how
    // many groups, from the first, were merged.
    int MergeGroupsInBatches(QWidget* AParent, const std::vector<std::vector<int>>& AGroups,
                             std::vector<int>& AGone);
    void ShowUndoOffer(int ACount);
    void btnUserInfoClick();
    void imgUserInfoClick();
    void pmLocalUserInfoItemLoginBindingAccoutClick();
    void pmLocalUserInfoItemLoginClick();
    void pmNimbraUserInfoItemLogoutClick();
    void btnHelpClick();

    std::unique_ptr<Ui::TfrmContacts> ui;
    TContactListView* FContactListView = nullptr;     // child of the window
    TContactTagsPanel* pnlContactTags = nullptr;      // floats over the detail list
    TfrmContactAddEdit* FfrmContactAddEdit = nullptr; // child of the window
    QMenu* pmLocalUserInfo = nullptr;
    QMenu* pmNimbraUserInfo = nullptr;
    QMenu* pmHelp = nullptr;
    QMenu* pmContacts = nullptr;
    QAction* pmContactsCopyText = nullptr;
    QAction* pmContactsCopyContact = nullptr;
    QAction* pmContactsPasteContact = nullptr;
    QAction* pmContactsMerge = nullptr;
    QPushButton* btnFindDuplicates = nullptr;
    QAction* pmLocalUserInfoItemLoginBindingAccout = nullptr;
    QAction* pmLocalUserInfoItemLogin = nullptr;
    QAction* pmLocalUserInfoItemRegister = nullptr;
    QAction* pmLocalUserInfoItemLearnNimbra = nullptr;
    QAction* pmNimbraUserInfoItemLogout = nullptr;
    QAction* pmNimbraUserInfoItemLearnNimbra = nullptr;
    QAction* pmHelpItemOnlineUpgrade = nullptr;
    QAction* pmHelpItemAbout = nullptr;
    QTimer tmrSync;
    QTimer tmrServ;
    QTimer tmrUpgrade;

    QStackedWidget* stkContactArea = nullptr; // the contact list or the trash
    TTrashPane* pnlTrash = nullptr;
    QPushButton* btnUndo = nullptr;
    QPushButton* btnRedo = nullptr;
    QWidget* pnlUndoOffer = nullptr; // in the status bar
    QLabel* lblUndoOffer = nullptr;
    QPushButton* btnUndoOffer = nullptr;
    QTimer tmrUndoOffer;

    TContactUndoStack FUndoStack;
    // Counts every change of the undo lists; the offer holds the count of
    // its delete.
    unsigned FUndoGeneration = 0;
    unsigned FUndoOfferGeneration = 0;
    bool FStarted = false;           // start-up reached its end
    std::thread FSnapshotThread;     // the day's snapshot of the contact database
    std::thread FHistoryPurgeThread; // the purge of old kept versions
    // The contacts after the first screenful, read behind the shown list
    // at start-up (see StartLoadingRest).
    std::thread FRestLoader;
    bool FRestLoading = false;
    std::mutex FRestMutex;
    TKtContactList FRestContacts; // under FRestMutex
    bool FRestFailed = false;     // under FRestMutex
    std::unique_ptr<TQtUiDispatcher> FUi;
    std::unique_ptr<TLocalUserDBModel> FLocalUserDB;
    // The start-up sign-in, shown busy while the contacts are opened.
    std::unique_ptr<TfrmLogin> FStartupLogin;
    std::unique_ptr<TUserNimbraModel> FUserNimbra;
    std::unique_ptr<TContactNimbraModel> FContactNimbraModel;
    std::unique_ptr<TNimbraMessageModel> FNimbraMessageModel;
    std::unique_ptr<TNimbraSessionController> FSessionController;
};
