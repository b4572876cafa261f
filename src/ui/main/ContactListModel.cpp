#include "ContactListModel.h"

#include "ContactListSearch.h"

#include <unordered_map>

TContactListModel::TContactListModel(QObject* AParent) : QAbstractListModel(AParent) {}

void TContactListModel::Load(const TKtContactList& AContactList) {
    beginResetModel();
    std::unordered_map<const TKtContact*, QString> known;
    known.reserve(FEntries.size());
    for (TEntry& entry : FEntries)
        known.emplace(entry.Contact, std::move(entry.SearchText));
    FEntries.clear();
    FEntries.reserve(AContactList.size());
    for (const auto& contact : AContactList) {
        TEntry entry;
        entry.Contact = contact.get();
        auto it = known.find(contact.get());
        entry.SearchText = it != known.end() ? std::move(it->second) : BuildContactSearchText(*contact);
        FEntries.push_back(std::move(entry));
    }
    RebuildRows();
    endResetModel();
}

void TContactListModel::Clear() {
    beginResetModel();
    FEntries.clear();
    RebuildRows();
    endResetModel();
}

int TContactListModel::Append(TKtContact* AContact) {
    const int row = int(FVisibleRows.size());
    beginInsertRows(QModelIndex(), row, row);
    TEntry entry;
    entry.Contact = AContact;
    entry.SearchText = BuildContactSearchText(*AContact);
    FEntries.push_back(std::move(entry));
    const int index = int(FEntries.size()) - 1;
    FVisibleRows.push_back(index);
    FRowOfEntry.push_back(row);
    endInsertRows();
    return index;
}

void TContactListModel::RemoveIf(const std::function<bool(const TKtContact&)>& APredicate) {
    beginResetModel();
    std::erase_if(FEntries, [&](const TEntry& AEntry) { return APredicate(*AEntry.Contact); });
    RebuildRows();
    endResetModel();
}

void TContactListModel::ContactChanged(int AIndex) {
    if (AIndex < 0 || AIndex >= EntryCount())
        return;
    TEntry& entry = FEntries[size_t(AIndex)];
    entry.SearchText = BuildContactSearchText(*entry.Contact);
    const int row = FRowOfEntry[size_t(AIndex)];
    if (row >= 0)
        emit dataChanged(index(row), index(row));
}

int TContactListModel::FindEntry(int AContactID) const {
    for (size_t i = 0; i < FEntries.size(); ++i)
        if (FEntries[i].Contact->FContactID == AContactID)
            return int(i);
    return -1;
}

int TContactListModel::SetVisibility(const std::function<bool(const TEntry&)>& AMatch) {
    beginResetModel();
    for (TEntry& entry : FEntries)
        entry.Visible = !AMatch || AMatch(entry);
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
    if (row >= 0)
        emit dataChanged(index(row), index(row), {Qt::CheckStateRole});
}

void TContactListModel::SetAllChecked(bool AChecked) {
    for (TEntry& entry : FEntries)
        entry.Checked = AChecked;
    if (!FVisibleRows.empty())
        emit dataChanged(index(0), index(VisibleCount() - 1), {Qt::CheckStateRole});
}

int TContactListModel::rowCount(const QModelIndex& AParent) const {
    return AParent.isValid() ? 0 : VisibleCount();
}

QVariant TContactListModel::data(const QModelIndex& AIndex, int ARole) const {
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
    SetChecked(entryIndex, AValue.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags TContactListModel::flags(const QModelIndex& AIndex) const {
    if (!AIndex.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren;
}

void TContactListModel::RebuildRows() {
    FVisibleRows.clear();
    FRowOfEntry.assign(FEntries.size(), -1);
    for (size_t i = 0; i < FEntries.size(); ++i)
        if (FEntries[i].Visible) {
            FRowOfEntry[i] = int(FVisibleRows.size());
            FVisibleRows.push_back(int(i));
        }
}
