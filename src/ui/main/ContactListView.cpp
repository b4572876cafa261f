/*
 * Connects the main window's contact list controls to the session's contact records, through a
 * model that holds one entry per record and a delegate that paints them. Two numberings run side
 * by side: an entry index counts hidden entries too, while a row counts the visible ones, and the
 * model translates between them. Searches and the tag filter work out one match flag per entry and
 * pass it to ApplyFilter, which sets visibility, the count label and the selection. Entries hold
 * plain pointers into the session's list, so they must go before their records are freed. Saved
 * places hold contact IDs, which outlive a reload.
 */
#include "ContactListView.h"

#include "ContactDBModel.h"
#include "ContactListDelegate.h"
#include "ContactListModel.h"
#include "ContactListSearch.h"
#include "LangTable.h"
#include "NimbraJson.h"
#include "NimbraWorker.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QThread>
#include <unordered_set>

namespace {

// The sort menu: text key (also the item's tag string) and sort field.
struct TSortItemDef {
    const char* TagString;
    TContactSortField Field;
};
// The order here is the order in the menu, and it also numbers the object names: the first item
// becomes pmSortItem1, the second pmSortItem2.
const TSortItemDef kSortItems[] = {{"Sort by Name", TContactSortField::csfName},
                                   {"Sort by UpdateTime", TContactSortField::csfUpdateTime}};
// Name of the action property that keeps the untranslated text key, so that a language switch
// starts from the key and not from text translated earlier.
const char* const kTagStringProperty = "ktTagString";

} // namespace

// The list view must be set, as it is used without a check; the search box, the select-all box and
// the two buttons may be null and are then left unconnected. AOptions is kept by reference, so it
// must outlive this object.
TContactListView::TContactListView(QWidget* AWindow, const TContactListControls& AControls,
                                   TMainWindowOptions& AOptions)
    : QObject(AWindow), FWindow(AWindow), FControls(AControls), FOptions(AOptions),
      FModel(new TContactListModel(this)), FDelegate(new TContactListDelegate(this)) {
    QListView* list = FControls.lstBoxContacts;
    // setModel gives the view a new selection model, so this has to come before the connection to
    // list->selectionModel() below; connected earlier, the handler would listen to the wrong
    // object.
    list->setModel(FModel);
    list->setItemDelegate(FDelegate);
    // Lets the view measure one row and use that size for the others, which keeps layout quick in
    // a long list. It holds only while the delegate gives rows the same size.
    list->setUniformItemSizes(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setTextElideMode(Qt::ElideRight);
    connect(list->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
        // SetItemIndex raises this flag and emits the signal itself once it is done; without the
        // test its callers would cause two signals for one selection.
        if (!FSettingIndex)
            emit CurrentContactChanged(GetCurrentContactData());
    });
    connect(list, &QAbstractItemView::doubleClicked, this, [this] { emit EditContactRequested(); });

    if (QLineEdit* edit = FControls.edtSearchKeyword) {
        // textChanged also fires when code changes the text, so clearing the box with Escape
        // reaches edtSearchKeywordChange as well.
        connect(edit, &QLineEdit::textChanged, this, &TContactListView::edtSearchKeywordChange);
        connect(edit, &QLineEdit::returnPressed, this, &TContactListView::edtSearchKeywordEnter);
    }
    if (QCheckBox* box = FControls.chkbxCheckedAll)
        connect(box, &QCheckBox::clicked, this, &TContactListView::chkbxCheckedAllClick);
    if (QPushButton* button = FControls.btnSortContact)
        connect(button, &QPushButton::clicked, this, &TContactListView::btnSortContactClick);
    if (QPushButton* button = FControls.btnRefreshContact)
        connect(button, &QPushButton::clicked, this, &TContactListView::btnRefreshContactClick);
}

TContactListView::~TContactListView() = default;

// ---------------------------------------------------------------- loading

void TContactListView::LoadContactList(TKtContactList& AContactList) {
    // A sort only moves the owning pointers about, so it can load again without ClearList; when
    // records are replaced, ClearList must run first, as in ReloadFromDatabase.
    FModel->Load(AContactList);
    // The new entries are all shown, so the remembered filter is dropped to match. A caller that
    // wants the filter back saves it beforehand and uses RestorePlace.
    FFilter = {};
    // With an empty list no selection is made and CurrentContactChanged is not emitted from here.
    if (!AContactList.empty())
        SetItemIndex(0);
    ShowContactCount(int(AContactList.size()));
}

// With the model empty, SetItemIndex(-1) emits CurrentContactChanged with null, so receivers learn
// that the contact is gone while its record still exists.
void TContactListView::ClearList() {
    FModel->Clear();
    FDelegate->ForgetPhotos();
    SetItemIndex(-1);
}

// Without a database it returns before anything is touched, and the list stays as it was. The
// signal comes last, so that its receivers find the sorted entries in place and can apply a filter
// to them.
bool TContactListView::ReloadFromDatabase() {
    TContactDBModel* db = Session::ContactDB();
    if (!db)
        return false;
    // The entries refer to the records that are about to be replaced.
    ClearList();
    TKtContactList& list = Session::ContactList();
    list.clear();
    db->ListContacts(list);
    SortContactList(list, FOptions.FContactSortField, FOptions.FContactSortOrder);
    LoadContactList(list);
    emit ContactListReloaded();
    return true;
}

void TContactListView::btnRefreshContactClick() {
    if (ReloadFromDatabase())
        KeepListFocus();
}

// ---------------------------------------------------------------- searches

template <class TMatch> void TContactListView::ApplyFilter(TMatch AMatch) {
    // Every entry is set either way, so no filter builds on another.
    const int count = FModel->SetVisibility(AMatch);
    // The label and the selection follow the new visibility: row 0 is the first match, and with no
    // match EntryOfRow gives -1, which clears the selection.
    ShowContactCount(count);
    SetItemIndex(FModel->EntryOfRow(0));
}

// Typing alone does not search; a text that is not empty waits for Enter.
void TContactListView::edtSearchKeywordChange(const QString& AText) {
    if (AText.isEmpty())
        ResetContactList();
}

// For example, "wang" goes to the pinyin search and "wang5" to the contents, because of the digit.
// A box with nothing but blanks counts as letters, and SearchContactsPy then shows the whole list.
void TContactListView::edtSearchKeywordEnter() {
    const QString text = FControls.edtSearchKeyword->text();
    if (IsAllLetters(text))
        SearchContactsPy(text);
    else
        SearchContacts(text);
}

// Trimming serves only the test for a blank keyword; the search itself uses the text as typed, so
// "ab " with its trailing blank does not find "ab" at the end of a content.
void TContactListView::SearchContacts(const QString& AKeyword) {
    if (AKeyword.trimmed().isEmpty()) {
        ResetContactList();
        return;
    }
    // The column keeps each content apart by a separator; a keyword that
    // holds one (or cannot be put in UTF-8) is looked for in the records.
    std::vector<char> matches;
    if (AKeyword.contains(kContentSeparator) || !FindInTextColumn(FModel->Contents(), AKeyword, matches)) {
        // One flag per entry, hidden ones included, at the entry's own index; ApplyFilter relies
        // on that order.
        matches.resize(size_t(FModel->EntryCount()));
        for (int i = 0; i < FModel->EntryCount(); ++i)
            matches[size_t(i)] = ContactContentMatches(*FModel->Entry(i).Contact, AKeyword);
    }
    // Written before ApplyFilter, which emits CurrentContactChanged: a receiver that calls
    // SavePlace then gets the new filter, not the previous one.
    FFilter = {TListFilter::lfText, AKeyword};
    ApplyFilter(&matches);
}

// The result is the union of two tests: word starts first, then the pinyin prefixes for the
// entries not matched yet. The raw keyword is remembered, not the prepared key, so that
// RestorePlace can run the same search again.
void TContactListView::SearchContactsPy(const QString& AKeyword) {
    const QString key = PinyinSearchKey(AKeyword);
    if (key.isEmpty()) {
        ResetContactList();
        return;
    }
    // The start of the pinyin keys, or the start of a word or syllable.
    std::vector<char> matches;
    const QString wordKey = WordStartSearchKey(AKeyword);
    // The test starts at position 1, so a kWordStart at the very front of the key is accepted; one
    // further on sends the search to the records instead of the column.
    if (wordKey.indexOf(kWordStart, 1) >= 0 || !FindInTextColumn(FModel->WordStarts(), wordKey, matches)) {
        matches.resize(size_t(FModel->EntryCount()));
        for (int i = 0; i < FModel->EntryCount(); ++i)
            matches[size_t(i)] = ContactWordStartMatches(*FModel->Entry(i).Contact, AKeyword);
    }
    // Prefixes, flags and entries share one index, so prefix i belongs to entry i. Entries that
    // matched already are skipped, and a flag that is set is not cleared here.
    const std::vector<TPinyinPrefix>& prefixes = FModel->PinyinPrefixes();
    for (size_t i = 0; i < prefixes.size(); ++i)
        if (!matches[i])
            matches[i] = PinyinPrefixMatches(prefixes[i], *FModel->Entry(int(i)).Contact, key);
    FFilter = {TListFilter::lfPinyin, AKeyword};
    ApplyFilter(&matches);
}

void TContactListView::SearchContactsByTag(const QString& ATag) {
    if (ATag.isEmpty()) {
        ResetContactList();
        return;
    }
    // The brackets make the match cover a whole tag: "[VIP]" is not found in "[VIP2]", whereas a
    // bare "VIP" would be.
    const QString key = TagFilterKey(ATag);
    std::vector<char> matches;
    if (!FindInTextColumn(FModel->Tags(), key, matches))
        for (int i = 0; i < FModel->EntryCount(); ++i)
            matches[size_t(i)] = FModel->Entry(i).Contact->FContactTags.contains(key);
    FFilter = {TListFilter::lfTag, ATag};
    ApplyFilter(&matches);
}

// Clears the remembered filter as well, so a later RestorePlace of a place saved from here does
// not bring an old search back.
void TContactListView::ResetContactList() {
    FFilter = {};
    ApplyFilter(nullptr);
}

// ---------------------------------------------------------------- sorting

void TContactListView::InitialSortPopupMenu() {
    // A second call keeps the existing menu, so the items and their connections are not doubled.
    if (pmSort)
        return;
    pmSort = new QMenu(FWindow);
    pmSort->setObjectName(QStringLiteral("pmSort"));
    auto* group = new QActionGroup(pmSort);
    group->setExclusive(true);
    int row = 0;
    for (const TSortItemDef& def : kSortItems) {
        // Created without text; TranslateSortMenu fills it in at the end, once FpmSortItems holds
        // the items.
        QAction* item = pmSort->addAction(QString());
        item->setObjectName(QStringLiteral("pmSortItem%1").arg(++row));
        item->setCheckable(true);
        // The sort field travels as an int: TranslateSortMenu compares it with the current field,
        // and pmSortItemClick casts it back to TContactSortField.
        item->setData(int(def.Field));
        item->setProperty(kTagStringProperty, QString::fromLatin1(def.TagString));
        group->addAction(item);
        connect(item, &QAction::triggered, this, [this, item] { pmSortItemClick(item); });
        FpmSortItems.push_back(item);
    }
    TranslateSortMenu();
}

// The order word comes from FOptions at the time of the call, so a caller that changes the order
// must do so before asking for the text.
QString TContactListView::SortItemText(QAction* AItem, bool AWithOrder) const {
    QString text = LangTranslate(AItem->property(kTagStringProperty).toString());
    if (AWithOrder)
        text += QLatin1Char(' ') + LangTranslate(FOptions.FContactSortOrder == TContactSortOrder::csoAsc
                                                     ? QStringLiteral("ASC")
                                                     : QStringLiteral("DESC"));
    return text;
}

void TContactListView::TranslateSortMenu() {
    for (QAction* item : FpmSortItems) {
        const bool current = item->data().toInt() == int(FOptions.FContactSortField);
        // Ticking one item unticks the other through the exclusive group. setChecked does not emit
        // triggered, so translating the menu does not start a sort.
        if (current)
            item->setChecked(true);
        item->setText(SortItemText(item, current));
    }
}

void TContactListView::Retranslate() {
    TranslateSortMenu();
    // The last count is kept in FShownCount, so the label can be written again in the new language
    // without counting.
    ShowContactCount(FShownCount);
}

void TContactListView::btnSortContactClick() {
    if (!pmSort)
        return;
    QPushButton* button = FControls.btnSortContact;
    // Opens the menu at the button's lower left corner; popup returns at once, and the choice
    // arrives later in pmSortItemClick.
    pmSort->popup(button->mapToGlobal(QPoint(0, button->height())));
}

// For example, from name ascending a click on the update time gives update time descending, and a
// click on the name after that gives name ascending again.
void TContactListView::pmSortItemClick(QAction* AItem) {
    // Takes the order word off the item that had it; the clicked one gets it back below, after the
    // order has been flipped.
    for (QAction* item : FpmSortItems)
        item->setText(SortItemText(item, false));
    AItem->setChecked(true);
    FOptions.FContactSortField = TContactSortField(AItem->data().toInt());
    FOptions.FContactSortOrder = FOptions.FContactSortOrder == TContactSortOrder::csoAsc
                                     ? TContactSortOrder::csoDesc
                                     : TContactSortOrder::csoAsc;
    AItem->setText(SortItemText(AItem, true));
    TKtContactList& list = Session::ContactList();
    SortContactList(list, FOptions.FContactSortField, FOptions.FContactSortOrder);
    // Loading shows and unticks the entries and drops the filter, so the signal that follows is
    // the receivers' chance to apply theirs again.
    LoadContactList(list);
    emit ContactListReloaded();
    KeepListFocus();
}

// ---------------------------------------------------------------- check marks

void TContactListView::chkbxCheckedAllClick(bool AChecked) {
    if (FCompleteList)
        FCompleteList();
    // The box is connected by clicked, not toggled, so code that only sets its state does not
    // change the entries' check marks.
    FModel->SetAllChecked(AChecked);
    KeepListFocus();
}

void TContactListView::SetContactChecked(int AContactID, bool AChecked) {
    FModel->SetChecked(FModel->FindEntry(AContactID), AChecked);
}

// ---------------------------------------------------------------- queries

void TContactListView::GetCheckedContactsIDList(std::vector<int>& AContactsIDList) const {
    AContactsIDList.clear();
    for (TKtContact* contact : GetCheckedContacts())
        AContactsIDList.push_back(contact->FContactID);
}

int TContactListView::GetCheckedContactsCount() const {
    int count = 0;
    // Adds 1 for each entry that is both visible and checked. A check mark on a hidden entry stays
    // stored but is not counted until the entry is shown again.
    for (int i = 0, n = FModel->EntryCount(); i < n; ++i)
        count += FModel->Entry(i).Visible && FModel->Entry(i).Checked;
    return count;
}

std::vector<TKtContact*> TContactListView::GetCheckedContacts() const {
    std::vector<TKtContact*> contacts;
    for (int i = 0, n = FModel->EntryCount(); i < n; ++i)
        if (FModel->Entry(i).Visible && FModel->Entry(i).Checked)
            contacts.push_back(FModel->Entry(i).Contact);
    return contacts;
}

void TContactListView::GetVisibleContactsIDList(std::vector<int>& AContactsIDList) const {
    AContactsIDList.clear();
    // Walks rows, not entries, so hidden contacts are passed over without a test.
    for (int row = 0, n = FModel->VisibleCount(); row < n; ++row)
        AContactsIDList.push_back(FModel->Entry(FModel->EntryOfRow(row)).Contact->FContactID);
}

int TContactListView::GetVisibleContactsCount() const {
    return FModel->VisibleCount();
}

int TContactListView::GetCurrentContactListItem() const {
    // Without a current item the row is -1, which comes back as entry -1; callers test for a
    // negative index.
    return FModel->EntryOfRow(FControls.lstBoxContacts->currentIndex().row());
}

TKtContact* TContactListView::GetCurrentContactData() const {
    const int index = GetCurrentContactListItem();
    return index < 0 ? nullptr : FModel->Entry(index).Contact;
}

int TContactListView::GetListBoxPreItemIndex() const {
    return FModel->EntryOfRow(0);
}

bool TContactListView::IsContactExistsInListBox(int AContactID) const {
    return FModel->FindEntry(AContactID) >= 0;
}

int TContactListView::EntryCount() const {
    return FModel->EntryCount();
}

// ---------------------------------------------------------------- selection

void TContactListView::SetItemIndex(int AIndex) {
    QListView* list = FControls.lstBoxContacts;
    const int row = FModel->RowOfEntry(AIndex);
    FSettingIndex = true;
    if (row >= 0) {
        const QModelIndex index = FModel->index(row);
        // The setting of the current item also selects it and drops the previous selection, so the
        // two stay in step.
        list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        list->scrollTo(index);
    } else {
        list->selectionModel()->clear();
    }
    // Lowered before the signal, so that a selection change made by a receiver is reported in the
    // normal way.
    FSettingIndex = false;
    emit CurrentContactChanged(GetCurrentContactData());
}

void TContactListView::SelectFirstVisible() {
    SetItemIndex(GetListBoxPreItemIndex());
}

// ---------------------------------------------------------------- maintenance

TKtContact* TContactListView::AddContactToListBox(std::unique_ptr<TKtContact> AContactData, bool ASelect) {
    // Taken before the move, which leaves AContactData null. The record itself does not move when
    // the session's list grows, so the entry and the returned pointer stay valid.
    TKtContact* contact = AContactData.get();
    TKtContactList& list = Session::ContactList();
    list.push_back(std::move(AContactData));
    const int index = FModel->Append(contact);
    if (ASelect)
        SetItemIndex(index);
    ShowContactCount(FModel->EntryCount());
    if (FOptions.FIsShowContactsCount)
        emit TagsContactCountChanged();
    return contact;
}

// Does nothing for an unknown ID or without a database. The record is filled again at the same
// address, so the entry's pointer remains good.
void TContactListView::UpdateContactInListBox(int AContactID) {
    const int index = FModel->FindEntry(AContactID);
    TContactDBModel* db = Session::ContactDB();
    if (index < 0 || !db)
        return;
    TKtContact* contact = FModel->Entry(index).Contact;
    contact->FContactObj.reset();
    db->GetContactData(AContactID, *contact);
    // The cached photo goes first, so that the repaint caused by ContactChanged does not use the
    // old one.
    FDelegate->ForgetPhoto(AContactID);
    FModel->ContactChanged(index);
}

// Takes the IDs to keep, not those to remove: with contacts 1, 2, 3, 4 and keep IDs 1 and 3,
// contacts 2 and 4 go. An empty list therefore removes every contact that has an entry.
void TContactListView::DeleteContactInListBox(const std::vector<int>& AKeepContactIDs) {
    const std::unordered_set<int> keep(AKeepContactIDs.begin(), AKeepContactIDs.end());
    std::vector<TKtContact*> gone;
    for (const auto& contact : Session::ContactList())
        if (!keep.contains(contact->FContactID) && FModel->FindEntry(contact->FContactID) >= 0)
            gone.push_back(contact.get());
    if (gone.empty()) {
        ShowContactCount(FModel->VisibleCount());
        return;
    }
    // Saved while the entries still exist, since the neighbours of the selected contact cannot be
    // found once its row is gone.
    const TListPlace place = SavePlace();
    const std::unordered_set<const TKtContact*> goneSet(gone.begin(), gone.end());
    // Entries go first and records last. In between, the gone pointers are still read for the
    // status text and the photo IDs, so the erase from the session's list must stay below those
    // uses.
    FModel->RemoveIf([&](const TKtContact& AContact) { return goneSet.contains(&AContact); });
    const int n = int(gone.size());
    if (FControls.lblSync) {
        // One status for the whole removal: the last contact of n.
        const QString words = LangTranslate(QStringLiteral("Delete")) + QLatin1Char(' ') +
                              LangTranslate(QStringLiteral("Contact")) +
                              QStringLiteral(" \"%1\"").arg(gone.back()->FContactName);
        FControls.lblSync->setText(
            SyncStatusText(QStringLiteral("Sync Down"), n, n, words, NimbraStatusTime()));
    }
    for (const TKtContact* contact : gone)
        FDelegate->ForgetPhoto(contact->FContactID);
    std::erase_if(Session::ContactList(),
                  [&](const auto& AContact) { return goneSet.contains(AContact.get()); });
    ShowContactCount(FModel->VisibleCount());
    // The removed rows took the selection and the scroll position with
    // them: the selected contact stays selected, or its neighbour takes
    // its place, and the view shows the same contacts as before.
    RestorePlace(place);
    if (FOptions.FIsShowContactsCount)
        emit TagsContactCountChanged();
}

// ---------------------------------------------------------------- the person's place

TContactListView::TListPlace TContactListView::SavePlace() const {
    TListPlace place;
    place.Filter = FFilter;
    QListView* list = FControls.lstBoxContacts;
    if (const TKtContact* selected = GetCurrentContactData()) {
        place.SelectedID = selected->FContactID;
        // The neighbours take the selection when the selected contact goes.
        const int row = FModel->RowOfEntry(GetCurrentContactListItem());
        // The row below comes first, so it is preferred later: with row 4 selected, rows 5 and 3
        // are noted in that order. At either end of the list the missing one is skipped.
        for (int r : {row + 1, row - 1})
            if (const int entry = FModel->EntryOfRow(r); entry >= 0)
                place.NeighbourIDs.push_back(FModel->Entry(entry).Contact->FContactID);
    }
    const QModelIndex top = list->indexAt(QPoint(1, 1));
    if (top.isValid()) {
        place.TopID = top.data(TContactListModel::ContactIDRole).toInt();
        // Zero or negative in pixels: -12 means that 12 pixels of the top row are scrolled out of
        // view.
        place.TopOffset = list->visualRect(top).top();
    }
    place.ScrollValue = list->verticalScrollBar()->value();
    // Hidden entries with a check mark are saved too, unlike in GetCheckedContacts, so their marks
    // survive the reload.
    for (int i = 0; i < FModel->EntryCount(); ++i)
        if (FModel->Entry(i).Checked)
            place.CheckedIDs.insert(FModel->Entry(i).Contact->FContactID);
    return place;
}

// The order matters: filtering selects the first match and scrolls, so the selection is corrected
// after it, and the scroll position comes last because SetItemIndex scrolls too.
void TContactListView::RestorePlace(const TListPlace& APlace) {
    switch (APlace.Filter.Kind) {
    case TListFilter::lfText:
        SearchContacts(APlace.Filter.Keyword);
        break;
    case TListFilter::lfPinyin:
        SearchContactsPy(APlace.Filter.Keyword);
        break;
    case TListFilter::lfTag:
        // A receiver of ContactListReloaded may have applied this tag already, and a plain removal
        // leaves the filter in force; in both cases another pass is spared.
        if (FFilter.Kind != TListFilter::lfTag || FFilter.Keyword != APlace.Filter.Keyword)
            SearchContactsByTag(APlace.Filter.Keyword);
        break;
    case TListFilter::lfNone:
        if (FFilter.Kind != TListFilter::lfNone)
            ResetContactList();
        break;
    }
    if (!APlace.CheckedIDs.empty())
        FModel->SetCheckedWhere(
            [&](const TKtContact& AContact) { return APlace.CheckedIDs.contains(AContact.FContactID); });
    QListView* list = FControls.lstBoxContacts;
    // The selected contact, else its nearest neighbour that is still shown.
    int selected = -1;
    // 0 means that nothing was selected when the place was saved; the present selection is then
    // kept.
    if (APlace.SelectedID != 0) {
        std::vector<int> wanted{APlace.SelectedID};
        wanted.insert(wanted.end(), APlace.NeighbourIDs.begin(), APlace.NeighbourIDs.end());
        // With 8 selected and neighbours 9 and 7: if 8 is gone and 9 is hidden by the filter, 7 is
        // selected. If none of them is shown, the first visible entry is taken.
        for (int id : wanted)
            if (const int entry = FModel->FindEntry(id); entry >= 0 && FModel->RowOfEntry(entry) >= 0) {
                selected = entry;
                break;
            }
        if (selected < 0)
            selected = GetListBoxPreItemIndex();
    } else {
        selected = GetCurrentContactListItem();
    }
    if (selected != GetCurrentContactListItem())
        SetItemIndex(selected); // an unchanged selection leaves the detail pane as it is
    // The same contact at the top of the view as before, else the same
    // scroll position; the rows are laid out first, as the view would do
    // later on its own.
    list->doItemsLayout();
    // If the top contact is gone or hidden, the row is negative and the saved scroll value is
    // used, which the scroll bar keeps within its range.
    const int topEntry = APlace.TopID != 0 ? FModel->FindEntry(APlace.TopID) : -1;
    const int topRow = FModel->RowOfEntry(topEntry);
    if (topRow >= 0) {
        list->scrollTo(FModel->index(topRow), QAbstractItemView::PositionAtTop);
        QScrollBar* bar = list->verticalScrollBar();
        // PositionAtTop aligns the row with the edge; subtracting the offset restores the part
        // that was cut off. With the bar at 300 and an offset of -12 it moves to 312. When
        // scrolling goes by items the values are not pixels, so this is left out.
        if (list->verticalScrollMode() == QAbstractItemView::ScrollPerPixel)
            bar->setValue(bar->value() - APlace.TopOffset);
    } else {
        list->verticalScrollBar()->setValue(APlace.ScrollValue);
    }
}

void TContactListView::ReloadContactsKeepingPlace(const TListPlace* APlace) {
    // Copied or saved before the reload, which clears the selection and the filter. If the reload
    // fails, the list is unchanged and nothing needs restoring.
    const TListPlace place = APlace ? *APlace : SavePlace();
    if (ReloadFromDatabase())
        RestorePlace(place);
}

void TContactListView::AddContactsKeepingPlace(TKtContactList AContacts) {
    if (AContacts.empty())
        return;
    const TListPlace place = SavePlace();
    TKtContactList& list = Session::ContactList();
    for (auto& contact : AContacts)
        list.push_back(std::move(contact));
    // A re-sort: the entries of the contacts shown already keep their
    // search texts; only the new ones are built.
    SortContactList(list, FOptions.FContactSortField, FOptions.FContactSortOrder);
    LoadContactList(list);
    // Loading has dropped the filter and no ContactListReloaded is emitted here, so this call is
    // what applies the search or tag again.
    RestorePlace(place);
}

void TContactListView::RemoveContacts(const std::vector<int>& AContactIDs) {
    // The returned records are not kept, so they are freed here, before the signal is emitted.
    DetachContacts(AContactIDs);
    if (FOptions.FIsShowContactsCount)
        emit TagsContactCountChanged();
}

TKtContactList TContactListView::DetachContacts(const std::vector<int>& AContactIDs) {
    const std::unordered_set<int> ids(AContactIDs.begin(), AContactIDs.end());
    // Entries are removed before the records leave the session's list, so that no entry is left
    // pointing at a record the caller may free.
    FModel->RemoveIf([&](const TKtContact& AContact) { return ids.contains(AContact.FContactID); });
    TKtContactList& list = Session::ContactList();
    TKtContactList detached;
    detached.reserve(ids.size());
    // Sorts the records into two lists in one pass, keeping their order. With 5, 7, 9, 11 and IDs
    // 7 and 11: 7 moves to detached, 9 moves into its slot, 11 moves to detached, and the two
    // slots left at the end are erased. remove_if would not do, as it does not preserve the
    // removed pointers.
    auto kept = list.begin();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (ids.contains((*it)->FContactID)) {
            detached.push_back(std::move(*it));
        } else {
            if (kept != it)
                *kept = std::move(*it);
            ++kept;
        }
    }
    list.erase(kept, list.end());
    for (const auto& contact : detached)
        FDelegate->ForgetPhoto(contact->FContactID);
    ShowContactCount(FModel->VisibleCount());
    SelectFirstVisible();
    return detached;
}

void TContactListView::RefreshContactDisplay(int AContactID) {
    const int index = FModel->FindEntry(AContactID);
    if (index < 0)
        return;
    FDelegate->ForgetPhoto(AContactID);
    FModel->ContactChanged(index);
    FModel->SetChecked(index, false);
    // The selection itself has not changed, so the view would not report anything; emitting here
    // makes receivers read the edited contact again.
    if (index == GetCurrentContactListItem())
        emit CurrentContactChanged(FModel->Entry(index).Contact);
}

void TContactListView::ShowContactCount(int ACount) {
    // Remembered for Retranslate and SetReadingRest, which write the label again with the same
    // number.
    FShownCount = ACount;
    if (FControls.lblContactCount)
        FControls.lblContactCount->setText(
            LangTranslate(QStringLiteral("Total %d Contacts"))
                .replace(QStringLiteral("%d"), QString::number(ACount)) +
            (FReadingRest
                 ? QStringLiteral("  ") + LangTranslate(QStringLiteral("Reading the other contacts..."))
                 : QString()));
}

// ---------------------------------------------------------------- keyboard

void TContactListView::KeepListFocus() {
    // A hidden list is not given the focus.
    if (FControls.lstBoxContacts->isVisible())
        FControls.lstBoxContacts->setFocus(Qt::OtherFocusReason);
}

// Uses the search box, the select-all box and the list without a check, so all three must be set.
// Call it once: two shortcuts with the same keys in one window become ambiguous and stop firing
// activated.
void TContactListView::InstallShortcuts(QWidget* AWindow) {
    auto onWindow = [&](const QKeySequence& AKeys, auto AHandler) {
        auto* shortcut = new QShortcut(AKeys, AWindow);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, AHandler);
    };
    onWindow(QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
        FControls.edtSearchKeyword->setFocus(Qt::ShortcutFocusReason);
        FControls.edtSearchKeyword->selectAll();
    });
    // click() flips the box and emits clicked, so the key takes the same path as the mouse, and
    // pressing it again takes the check marks off.
    onWindow(QKeySequence(Qt::CTRL | Qt::Key_A), [this] { FControls.chkbxCheckedAll->click(); });
    onWindow(QKeySequence(Qt::Key_F5), [this] { btnRefreshContactClick(); });
    onWindow(QKeySequence(Qt::CTRL | Qt::Key_N), [this] { emit NewContactRequested(); });
    onWindow(QKeySequence(Qt::Key_Delete), [this] { emit DeleteContactsRequested(); });
    onWindow(QKeySequence(Qt::Key_F2), [this] { emit EditContactRequested(); });
    // Enter edits only from the list (in the search box it searches).
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), FControls.lstBoxContacts);
        shortcut->setContext(Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { emit EditContactRequested(); });
    }
    // Space toggles the selected entry's check mark; Escape in the search
    // box clears it (which shows all) and gives the list the focus back.
    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), FControls.lstBoxContacts);
    space->setContext(Qt::WidgetShortcut);
    connect(space, &QShortcut::activated, this, [this] {
        const int index = GetCurrentContactListItem();
        if (index >= 0)
            FModel->SetChecked(index, !FModel->Entry(index).Checked);
    });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), FControls.edtSearchKeyword);
    escape->setContext(Qt::WidgetShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        FControls.edtSearchKeyword->clear();
        KeepListFocus();
    });
}
