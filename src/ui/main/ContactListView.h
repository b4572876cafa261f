#pragma once

#include "ContactData.h"
#include "Session.h"

#include <QObject>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPushButton;
class QWidget;
class TContactListModel;
class TContactListDelegate;

// The controls of the main window that the contact list works with.
struct TContactListControls {
    QListView* lstBoxContacts = nullptr;
    QLabel* lblContactCount = nullptr;
    QLabel* lblSync = nullptr;
    QLineEdit* edtSearchKeyword = nullptr;
    QCheckBox* chkbxCheckedAll = nullptr;
    QPushButton* btnSortContact = nullptr;
    QPushButton* btnRefreshContact = nullptr;
};

// The main window's contact list: loading, the searches, the tag filter,
// sorting, check marks and the maintenance operations the editor, the
// delete command and sync down use. Entries refer to the records of
// Session::ContactList(), which owns them; every operation runs on the
// interface thread (sync down reaches it through the UI dispatcher).
//
// "Visible" is the only filter state; searches and the tag filter hide
// and show entries, ResetContactList shows them all again. An entry counts
// as checked only while it is visible.
class TContactListView : public QObject {
    Q_OBJECT
public:
    // AOptions holds the sort field and order (read at start-up, written
    // when the window closes) and whether the tag tree shows counts.
    TContactListView(QWidget* AWindow, const TContactListControls& AControls, TMainWindowOptions& AOptions);
    ~TContactListView() override;

    // --- Loading
    // Rebuilds the entries from AContactList (the session's list): all
    // shown and unchecked; selects the first entry when there is one; the
    // count label shows the number of contacts.
    void LoadContactList(TKtContactList& AContactList);
    // Drops every entry; call before the session's list is freed.
    void ClearList();
    // Reloads all contacts from the database, sorts and loads them, then
    // emits ContactListReloaded (the tag tree re-applies its filter).
    void btnRefreshContactClick();

    // --- Searches and the tag filter (each selects its first match, or
    // nothing, and sets the count label to the number of matches)
    // The search box's Enter: pinyin keys and word starts for a keyword of
    // letters only, item contents otherwise, always with the raw text of
    // the box.
    void edtSearchKeywordEnter();
    // Every change of the search box's text: an empty box shows all.
    void edtSearchKeywordChange(const QString& AText);
    void SearchContacts(const QString& AKeyword);
    // The keyword begins a pinyin key (full or initials), a word of the
    // name, nick name, company or e-mail, or a syllable of the full key
    // (BuildContactWordStarts).
    void SearchContactsPy(const QString& AKeyword);
    // Shows the contacts carrying the tag ATag (the tag name without any
    // count suffix); an empty name shows all ("All tags").
    void SearchContactsByTag(const QString& ATag);
    // Shows every entry, count = all, selects the first. The search box
    // and the tag tree are left as they are.
    void ResetContactList();

    // --- Sorting
    // Builds pmSort (once, at start-up).
    void InitialSortPopupMenu();
    // The sort item texts and the count label in the current language
    // (after a switch).
    void TranslateSortMenu();
    void Retranslate();
    void btnSortContactClick();
    // Every click flips the order, also when it picks another field; then
    // sorts the session's list, reloads the entries and emits
    // ContactListReloaded.
    void pmSortItemClick(QAction* AItem);
    QMenu* SortMenu() const { return pmSort; }

    // --- Check marks
    // The select-all box took AChecked: every entry, hidden ones included
    // (the list is completed first when its rest is still being read).
    void chkbxCheckedAllClick(bool AChecked);
    // Called before an action that needs every contact in the list: waits
    // for contacts still being read (set by the window at start-up).
    void SetListCompleter(std::function<void()> ACompleter) { FCompleteList = std::move(ACompleter); }
    void SetContactChecked(int AContactID, bool AChecked);

    // --- Queries (list order)
    void GetCheckedContactsIDList(std::vector<int>& AContactsIDList) const;
    int GetCheckedContactsCount() const;
    // The visible and checked contacts.
    std::vector<TKtContact*> GetCheckedContacts() const;
    void GetVisibleContactsIDList(std::vector<int>& AContactsIDList) const;
    int GetVisibleContactsCount() const;
    // Entry index of the selection, or -1.
    int GetCurrentContactListItem() const;
    // The selected contact, or null.
    TKtContact* GetCurrentContactData() const;
    // Entry index of the first visible entry, or -1.
    int GetListBoxPreItemIndex() const;
    bool IsContactExistsInListBox(int AContactID) const;
    int EntryCount() const;

    // --- Selection
    // Selects entry AIndex (-1 or a hidden entry: nothing) and emits
    // CurrentContactChanged.
    void SetItemIndex(int AIndex);
    // Selects the first visible entry, or nothing.
    void SelectFirstVisible();

    // --- Maintenance
    // Appends an entry at the end (shown, whatever filter or sort is
    // active), hands the contact to the session's list, selects it (not
    // when ASelect is false: sync down adds behind the person's back); the
    // count label shows all entries. Returns the contact.
    TKtContact* AddContactToListBox(std::unique_ptr<TKtContact> AContactData, bool ASelect = true);
    // Reloads the contact in place from the database (same record, new
    // items); the entry keeps its check mark.
    void UpdateContactInListBox(int AContactID);
    // Removes the contacts (entries and records) whose IDs are not in
    // AKeepContactIDs, with a status line each; count = visible entries.
    // The selection stays, or moves to the removed contact's neighbour;
    // the view keeps its scroll position.
    void DeleteContactInListBox(const std::vector<int>& AKeepContactIDs);
    // The delete command's removal: entries and records of these IDs; the
    // count label shows the visible entries and the first visible entry is
    // selected (nothing when none is left).
    void RemoveContacts(const std::vector<int>& AContactIDs);
    // The same, handing the records to the caller instead of freeing them
    // (the delete command frees them off the interface thread) and leaving
    // the tag tree's counts alone until the database has changed.
    TKtContactList DetachContacts(const std::vector<int>& AContactIDs);
    // After the contact was edited: the entry is painted again with a
    // fresh photo and no check mark; when it is the selected one,
    // CurrentContactChanged is emitted again.
    void RefreshContactDisplay(int AContactID);

    // --- The person's place: kept across the reloads the person did not
    // ask for (sync down, an import finishing, a change of tags).
    struct TListFilter {
        enum TKind { lfNone, lfText, lfPinyin, lfTag } Kind = lfNone;
        QString Keyword; // the search keyword or the tag name
    };
    struct TListPlace {
        TListFilter Filter;
        int SelectedID = 0;
        std::vector<int> NeighbourIDs; // below, then above the selection
        int TopID = 0;                 // the contact at the top of the view
        int TopOffset = 0;
        int ScrollValue = 0;
        std::unordered_set<int> CheckedIDs;
    };
    TListPlace SavePlace() const;
    // Applies the saved filter again (a search, or the tag, as the last one
    // the person chose), ticks the saved checks, selects the saved contact
    // (or a neighbour when it is gone) and scrolls back.
    void RestorePlace(const TListPlace& APlace);
    // Reloads every contact from the database, sorts, loads and emits
    // ContactListReloaded like a refresh, then restores the place (APlace,
    // or the one before the reload).
    void ReloadContactsKeepingPlace(const TListPlace* APlace = nullptr);
    // Adds records read already (contacts restored) in their sorted places,
    // keeping the filter, the selection and the scroll position. The tag
    // counts are the caller's to refresh.
    void AddContactsKeepingPlace(TKtContactList AContacts);

    // The count label in the current language.
    void ShowContactCount(int ACount);
    // While the contacts after the first ones are read, the count label
    // says so.
    void SetReadingRest(bool AReading) {
        FReadingRest = AReading;
        ShowContactCount(FShownCount);
    }
    // Ctrl+F, Ctrl+A, F5, Ctrl+N, Delete on the window; Enter and F2 on
    // the list.
    void InstallShortcuts(QWidget* AWindow);

    TContactListModel* Model() const { return FModel; }
    TContactListDelegate* Delegate() const { return FDelegate; }

signals:
    // The selection changed (null: nothing selected); the detail pane
    // shows this contact.
    void CurrentContactChanged(TKtContact* AContact);
    // The entries were rebuilt after a sort or a refresh: the tag tree is
    // rebuilt and re-applies the selected tag.
    void ContactListReloaded();
    // Contacts were added or removed while the tag tree shows counts.
    void TagsContactCountChanged();
    // Keyboard and double-click hooks of the window's commands.
    void NewContactRequested();
    void EditContactRequested();
    void DeleteContactsRequested();

private:
    template <class TMatch> void ApplyFilter(TMatch AMatch);
    // All contacts read, sorted and loaded again; ContactListReloaded is
    // emitted. False without a contact database.
    bool ReloadFromDatabase();
    QString SortItemText(QAction* AItem, bool AWithOrder) const;
    void KeepListFocus();

    QWidget* FWindow;
    TContactListControls FControls;
    TMainWindowOptions& FOptions;
    std::function<void()> FCompleteList;
    TContactListModel* FModel;
    TContactListDelegate* FDelegate;
    QMenu* pmSort = nullptr;
    std::vector<QAction*> FpmSortItems;
    bool FSettingIndex = false;
    int FShownCount = 0;
    bool FReadingRest = false;
    TListFilter FFilter; // the filter the list shows now
};
