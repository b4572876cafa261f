#pragma once

#include "ContactData.h"
#include "ContactListSearch.h"

#include <QAbstractListModel>
#include <functional>
#include <vector>

// The entries of the main window's contact list: one per contact of the
// list it was loaded from, in that order, each holding its check mark and
// whether it is visible. The contacts belong to the contact list; an entry
// only refers to one. The view sees the visible entries only: view row r is
// the r-th visible entry. Bulk changes of visibility reset the model once.
class TContactListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum TRole { ContactRole = Qt::UserRole + 1, ContactIDRole };

    struct TEntry {
        TKtContact* Contact = nullptr;
        bool Checked = false;
        bool Visible = true;
    };

    explicit TContactListModel(QObject* AParent = nullptr);

    // Replaces all entries: one per contact, shown and unchecked. Search
    // texts of contacts the model already had are kept (a re-sort), the
    // others are built.
    void Load(const TKtContactList& AContactList);
    void Clear();
    // Appends a shown, unchecked entry; its entry index.
    int Append(TKtContact* AContact);
    // Removes the entries whose contacts satisfy APredicate.
    void RemoveIf(const std::function<bool(const TKtContact&)>& APredicate);
    // After the contact of entry AIndex changed: new search text, repaint.
    void ContactChanged(int AIndex);

    int EntryCount() const { return int(FEntries.size()); }
    const TEntry& Entry(int AIndex) const { return FEntries[size_t(AIndex)]; }
    // First entry whose contact has this ID, or -1.
    int FindEntry(int AContactID) const;

    // Sets every entry's visibility from AMatches (one flag per entry;
    // null shows all); the number of visible entries.
    int SetVisibility(const std::vector<char>* AMatches);
    // What the searches walk, in entry order: the contents
    // (BuildContactSearchText), the word starts (BuildContactWordStarts),
    // the tags texts and the pinyin prefixes.
    const TTextColumn& Contents() const { return FContents; }
    const TTextColumn& WordStarts() const { return FWordStarts; }
    const TTextColumn& Tags() const { return FTags; }
    const std::vector<TPinyinPrefix>& PinyinPrefixes() const { return FPinyin; }
    int VisibleCount() const { return int(FVisibleRows.size()); }
    // Entry index of view row ARow (-1 when out of range) and back (-1
    // for a hidden entry).
    int EntryOfRow(int ARow) const;
    int RowOfEntry(int AIndex) const;

    void SetChecked(int AIndex, bool AChecked);
    // Every entry, hidden ones included.
    void SetAllChecked(bool AChecked);
    // Ticks the entries whose contact matches (hidden ones included); the
    // others keep their marks. One repaint for all.
    void SetCheckedWhere(const std::function<bool(const TKtContact&)>& APredicate);

    int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& AIndex) const override;

private:
    void RebuildRows();
    void AppendSearchData(const TKtContact& AContact);

    TTextColumn FContents;
    TTextColumn FWordStarts;
    TTextColumn FTags;
    std::vector<TPinyinPrefix> FPinyin;
    std::vector<TEntry> FEntries;
    std::vector<int> FVisibleRows; // entry index of each view row
    std::vector<int> FRowOfEntry;  // view row of each entry, -1 hidden
};
