/*
 * Holds the contact list's entries and their search data, and maps them to the rows a view sees.
 * FEntries, the three text columns and FPinyin run in parallel, so an entry index means the same
 * contact in each of them and every change has to touch all five. FVisibleRows and FRowOfEntry are
 * derived from the Visible flags and translate between view rows and entry indexes. Changes to
 * many entries are made inside a model reset that ends with RebuildRows, whereas Append and
 * ContactChanged report a single row.
 */
#include "ContactListModel.h"

#include <unordered_map>

TContactListModel::TContactListModel(QObject* AParent) : QAbstractListModel(AParent) {}

void TContactListModel::Load(const TKtContactList& AContactList) {
    beginResetModel();
    // A re-sort loads the same records: their search data is copied from
    // the old columns instead of being gathered from the records again.
    std::unordered_map<const TKtContact*, int> known;
    known.reserve(FEntries.size());
    // Maps each record's address to its old entry index, which also locates its data in the old
    // columns.
    for (size_t i = 0; i < FEntries.size(); ++i)
        known.emplace(FEntries[i].Contact, int(i));
    const TTextColumn oldContents = std::move(FContents);
    const TTextColumn oldWordStarts = std::move(FWordStarts);
    const TTextColumn oldTags = std::move(FTags);
    const std::vector<TPinyinPrefix> oldPinyin = std::move(FPinyin);
    // A moved-from object has no guaranteed content, so each column is cleared before it is filled
    // again.
    FContents.Clear();
    FContents.Text.reserve(oldContents.Text.size());
    FContents.Starts.reserve(AContactList.size() + 1);
    FWordStarts.Clear();
    FWordStarts.Text.reserve(oldWordStarts.Text.size());
    FWordStarts.Starts.reserve(AContactList.size() + 1);
    FTags.Clear();
    FTags.Starts.reserve(AContactList.size() + 1);
    FPinyin.clear();
    FPinyin.reserve(AContactList.size());
    FEntries.clear();
    FEntries.reserve(AContactList.size());
    for (const auto& contact : AContactList) {
        // Only the pointer is given; Checked and Visible take their defaults, so earlier marks and
        // filters do not survive a load.
        FEntries.push_back({contact.get()});
        auto it = known.find(contact.get());
        if (it != known.end()) {
            // The copied data is not compared with the record, so a contact whose fields changed
            // must have gone through ContactChanged to be found by its new text.
            FContents.AppendUtf8(oldContents.At(it->second));
            FWordStarts.AppendUtf8(oldWordStarts.At(it->second));
            FTags.AppendUtf8(oldTags.At(it->second));
            FPinyin.push_back(oldPinyin[size_t(it->second)]);
        } else {
            AppendSearchData(*contact);
        }
    }
    RebuildRows();
    endResetModel();
}

// Adds exactly one element to each column, even for a contact with nothing to search. The caller
// adds the matching entry to FEntries.
void TContactListModel::AppendSearchData(const TKtContact& AContact) {
    FContents.AppendContents(AContact);
    FWordStarts.AppendWordStarts(AContact);
    FTags.Append(AContact.FContactTags);
    FPinyin.push_back(MakePinyinPrefix(AContact));
}

void TContactListModel::Clear() {
    beginResetModel();
    FEntries.clear();
    FContents.Clear();
    // Clearing alone may keep the buffer, so squeeze gives the memory of the long texts back.
    FContents.Text.squeeze();
    FWordStarts.Clear();
    FWordStarts.Text.squeeze();
    FTags.Clear();
    FPinyin.clear();
    RebuildRows();
    endResetModel();
}

// The new entry has the highest index and is visible, so it belongs after the last view row and no
// other row moves. With 5 entries of which 3 are visible it becomes entry 5 in row 3.
int TContactListModel::Append(TKtContact* AContact) {
    const int row = int(FVisibleRows.size());
    beginInsertRows(QModelIndex(), row, row);
    FEntries.push_back({AContact});
    AppendSearchData(*AContact);
    const int index = int(FEntries.size()) - 1;
    FVisibleRows.push_back(index);
    FRowOfEntry.push_back(row);
    endInsertRows();
    return index;
}

// The predicate is given the contact itself, so entries must be removed while their contacts still
// exist. Entry indexes held by callers are outdated afterwards; removing entry 1 turns entry 2
// into entry 1.
void TContactListModel::RemoveIf(const std::function<bool(const TKtContact&)>& APredicate) {
    beginResetModel();
    std::vector<TEntry> entries;
    TTextColumn contents, wordStarts, tags;
    std::vector<TPinyinPrefix> pinyin;
    for (size_t i = 0; i < FEntries.size(); ++i)
        if (!APredicate(*FEntries[i].Contact)) {
            // The whole entry is copied, so the remaining ones keep their check marks and
            // visibility.
            entries.push_back(FEntries[i]);
            contents.AppendUtf8(FContents.At(int(i)));
            wordStarts.AppendUtf8(FWordStarts.At(int(i)));
            tags.AppendUtf8(FTags.At(int(i)));
            pinyin.push_back(FPinyin[i]);
        }
    FEntries = std::move(entries);
    FContents = std::move(contents);
    FWordStarts = std::move(wordStarts);
    FTags = std::move(tags);
    FPinyin = std::move(pinyin);
    RebuildRows();
    endResetModel();
}

void TContactListModel::ContactChanged(int AIndex) {
    if (AIndex < 0 || AIndex >= EntryCount())
        return;
    const TKtContact& contact = *FEntries[size_t(AIndex)].Contact;
    // The search data is renewed for hidden entries as well, so the next search finds them by
    // their new text. Neither visibility nor position is worked out again here.
    FContents.Replace(AIndex, BuildContactSearchText(contact));
    FWordStarts.Replace(AIndex, BuildContactWordStarts(contact));
    FTags.Replace(AIndex, contact.FContactTags);
    FPinyin[size_t(AIndex)] = MakePinyinPrefix(contact);
    // A hidden entry has row -1 and nothing on screen to repaint.
    const int row = FRowOfEntry[size_t(AIndex)];
    if (row >= 0)
        emit dataChanged(index(row), index(row));
}

// Walks all entries, hidden ones included, so the cost grows with the list.
int TContactListModel::FindEntry(int AContactID) const {
    for (size_t i = 0; i < FEntries.size(); ++i)
        if (FEntries[i].Contact->FContactID == AContactID)
            return int(i);
    return -1;
}

int TContactListModel::SetVisibility(const std::vector<char>* AMatches) {
    beginResetModel();
    // The flags are read by entry index without a bounds check, so AMatches must hold at least
    // EntryCount() of them.
    for (size_t i = 0; i < FEntries.size(); ++i)
        FEntries[i].Visible = !AMatches || (*AMatches)[i];
    RebuildRows();
    endResetModel();
    return VisibleCount();
}

int TContactListModel::EntryOfRow(int ARow) const {
    return ARow >= 0 && ARow < VisibleCount() ? FVisibleRows[size_t(ARow)] : -1;
}

int TContactListModel::RowOfEntry(int AIndex) const {
    return AIndex >= 0 && AIndex < EntryCount() ? FRowOfEntry[size_t(AIndex)] : -1;
}

void TContactListModel::SetChecked(int AIndex, bool AChecked) {
    if (AIndex < 0 || AIndex >= EntryCount())
        return;
    FEntries[size_t(AIndex)].Checked = AChecked;
    const int row = FRowOfEntry[size_t(AIndex)];
    // Naming the role tells views that only the check mark changed.
    if (row >= 0)
        emit dataChanged(index(row), index(row), {Qt::CheckStateRole});
}

void TContactListModel::SetAllChecked(bool AChecked) {
    for (TEntry& entry : FEntries)
        entry.Checked = AChecked;
    // One signal covers all rows from first to last. With no visible row there is no valid index
    // to report, though the marks of hidden entries have been set.
    if (!FVisibleRows.empty())
        emit dataChanged(index(0), index(VisibleCount() - 1), {Qt::CheckStateRole});
}

void TContactListModel::SetCheckedWhere(const std::function<bool(const TKtContact&)>& APredicate) {
    for (TEntry& entry : FEntries)
        if (APredicate(*entry.Contact))
            entry.Checked = true;
    if (!FVisibleRows.empty())
        emit dataChanged(index(0), index(VisibleCount() - 1), {Qt::CheckStateRole});
}

int TContactListModel::rowCount(const QModelIndex& AParent) const {
    // A flat list has rows only under the invalid root index; an entry has no children.
    return AParent.isValid() ? 0 : VisibleCount();
}

QVariant TContactListModel::data(const QModelIndex& AIndex, int ARole) const {
    // An invalid index has row -1, which EntryOfRow answers with -1, so it ends in an empty value
    // like a row out of range.
    const int entryIndex = EntryOfRow(AIndex.row());
    if (entryIndex < 0)
        return {};
    const TEntry& entry = FEntries[size_t(entryIndex)];
    switch (ARole) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return entry.Contact->FContactName;
    case Qt::CheckStateRole:
        return entry.Checked ? Qt::Checked : Qt::Unchecked;
    case ContactRole:
        // Passed as void*, the form in which the delegate takes it out again; the receiver gets no
        // ownership.
        return QVariant::fromValue(static_cast<void*>(entry.Contact));
    case ContactIDRole:
        return entry.Contact->FContactID;
    default:
        return {};
    }
}

bool TContactListModel::setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole) {
    const int entryIndex = EntryOfRow(AIndex.row());
    if (entryIndex < 0 || ARole != Qt::CheckStateRole)
        return false;
    // Any state other than Qt::Checked, a partial one included, clears the mark. SetChecked sends
    // the change signal.
    SetChecked(entryIndex, AValue.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags TContactListModel::flags(const QModelIndex& AIndex) const {
    if (!AIndex.isValid())
        return Qt::NoItemFlags;
    // The entry is not editable, so a view opens no text editor on it.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren;
}

// Must run after each change to the entries' number, order or Visible flags, inside the model
// reset. Flags 1, 0, 1, 1 give FVisibleRows 0, 2, 3 and FRowOfEntry 0, -1, 1, 2.
void TContactListModel::RebuildRows() {
    FVisibleRows.clear();
    FRowOfEntry.assign(FEntries.size(), -1);
    for (size_t i = 0; i < FEntries.size(); ++i)
        if (FEntries[i].Visible) {
            FRowOfEntry[i] = int(FVisibleRows.size());
            FVisibleRows.push_back(int(i));
        }
}
