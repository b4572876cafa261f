/*
 * Fills tag trees from the contact database and reads choices back from them. Each node keeps its
 * tag string, ID and count as data of column 0, so its label can be rebuilt without being parsed.
 * BuildUserTagsTree stores the check box choice as a property of the tree, where LoadLevel finds
 * it, so the choice has to be set before the tags are loaded. The main tree uses the same loader
 * but puts an "All tags" node first; the trash node is appended separately.
 */
#include "UserTagsTree.h"

#include "ContactDBModel.h"
#include "LangTable.h"

#include <QSet>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace {

constexpr int kTagStringRole = Qt::UserRole;
constexpr int kTagIDRole = Qt::UserRole + 1;
constexpr int kCountRole = Qt::UserRole + 2;
constexpr int kTrashRole = Qt::UserRole + 3;
// Whether a tree's nodes show check boxes (set by BuildUserTagsTree).
constexpr const char* kCheckboxesProperty = "ktTagCheckboxes";

// A tag "Work" with 3 contacts reads "Work (3)", or "Work" when counts are off; SetNode stores the
// count in both cases.
QString NodeText(const QString& ATagString, int ACount, bool AShowCount) {
    if (!AShowCount)
        return ATagString;
    return ATagString + QStringLiteral(" (") + QString::number(ACount) + QLatin1Char(')');
}

void SetNode(QTreeWidgetItem* AItem, const QString& ATagString, int ATagID, int ACount, bool AShowCount) {
    AItem->setData(0, kTagStringRole, ATagString);
    AItem->setData(0, kTagIDRole, ATagID);
    AItem->setData(0, kCountRole, ACount);
    AItem->setText(0, NodeText(ATagString, ACount, AShowCount));
}

void LoadLevel(TContactDBModel& AModel, int AParentID, QTreeWidgetItem* AParentItem, QTreeWidget* ATree,
               bool AShowCount, QSet<int>& AAdded) {
    TObjectList<TKtUserTagsDB> tags;
    AModel.ListUserTags(tags, AParentID);
    const bool checkable = ATree->property(kCheckboxesProperty).toBool();
    for (const auto& tag : tags) {
        if (AAdded.contains(tag->FID))
            continue; // a parent chain that loops back: each tag appears once
        // Marked before the recursion below, so a chain of children leading back to this tag finds
        // it taken; otherwise the recursion would not end.
        AAdded.insert(tag->FID);
        // Either constructor appends the node and makes the tree its owner, so siblings keep the
        // order of the list.
        auto* node = AParentItem ? new QTreeWidgetItem(AParentItem) : new QTreeWidgetItem(ATree);
        SetNode(node, tag->FName, tag->FID, AModel.GetTagContactsCount(tag->FName), AShowCount);
        if (checkable) {
            node->setFlags(node->flags() | Qt::ItemIsUserCheckable);
            // Setting a state is what makes the box appear; the flag alone would show none.
            node->setCheckState(0, Qt::Unchecked);
        }
        LoadLevel(AModel, tag->FID, node, ATree, AShowCount, AAdded);
    }
}

} // namespace

QString TagString(const QTreeWidgetItem* AItem) {
    return AItem ? AItem->data(0, kTagStringRole).toString() : QString();
}

int TagID(const QTreeWidgetItem* AItem) {
    return AItem ? AItem->data(0, kTagIDRole).toInt() : 0;
}

int TagContactsCount(const QTreeWidgetItem* AItem) {
    return AItem ? AItem->data(0, kCountRole).toInt() : 0;
}

void LoadUserTagsToTree(TContactDBModel& AModel, int AParentID, QTreeWidgetItem* AParentItem,
                        QTreeWidget* ATree, bool AShowCount) {
    // One set serves the whole recursion, so a tag reached by two routes stays at the first place.
    QSet<int> added;
    // Tags already in the tree count as added, so a loop cannot bring them again.
    for (QTreeWidgetItemIterator it(ATree); *it; ++it)
        if (TagID(*it) != 0)
            added.insert(TagID(*it));
    LoadLevel(AModel, AParentID, AParentItem, ATree, AShowCount, added);
}

void BuildUserTagsTree(TContactDBModel& AModel, QTreeWidget* ATree, bool AClear, bool AShowCheckboxes,
                       bool AShowCount) {
    if (AClear)
        ATree->clear();
    // Affects only nodes created from here on; those kept because AClear is false stay as they
    // are.
    ATree->setProperty(kCheckboxesProperty, AShowCheckboxes);
    LoadUserTagsToTree(AModel, 0, nullptr, ATree, AShowCount);
    ATree->expandAll();
}

void RefreshTagsContactCount(TContactDBModel& AModel, QTreeWidget* ATree, bool AShowCount) {
    for (QTreeWidgetItemIterator it(ATree); *it; ++it) {
        QTreeWidgetItem* node = *it;
        // Taken out first: with its ID of -1 the node would otherwise be counted as a tag with an
        // empty name.
        if (IsTrashNode(node)) {
            SetTrashNodeCount(node, AModel.GetTrashCount());
            continue;
        }
        const QString tagString = TagString(node);
        const int count =
            TagID(node) != 0 ? AModel.GetTagContactsCount(tagString) : AModel.GetAllContactsCount();
        node->setData(0, kCountRole, count);
        node->setText(0, NodeText(tagString, count, AShowCount));
    }
}

void CheckTreeItemsByTags(const QString& ATags, QTreeWidget* ATree) {
    if (ATags.isEmpty())
        return;
    for (QTreeWidgetItemIterator it(ATree); *it; ++it) {
        // The brackets keep a name from matching inside a longer one: for "[Workshop]" the node
        // "Work" looks for "[Work]" and ends up unchecked.
        const QString bracketed = QLatin1Char('[') + TagString(*it) + QLatin1Char(']');
        (*it)->setCheckState(0, ATags.contains(bracketed) ? Qt::Checked : Qt::Unchecked);
    }
}

// A node without a check box reports Qt::Unchecked and adds nothing.
QString CheckedTagsText(QTreeWidget* ATree) {
    QString text;
    for (QTreeWidgetItemIterator it(ATree); *it; ++it)
        if ((*it)->checkState(0) == Qt::Checked)
            text += QLatin1Char('[') + TagString(*it) + QLatin1Char(']');
    return text;
}

void LoadMainUserTagsTree(TContactDBModel& AModel, QTreeWidget* ATree, int AContactsInMemory,
                          bool AShowCount) {
    ATree->clear();
    auto* all = new QTreeWidgetItem(ATree);
    SetNode(all, LangTranslate(QStringLiteral("All tags")), 0, AContactsInMemory, AShowCount);
    ATree->setCurrentItem(all);
    // Must not clear, or the "All tags" node just added would be lost.
    BuildUserTagsTree(AModel, ATree, false, false, AShowCount);
}

void ReloadMainUserTagsTree(TContactDBModel& AModel, QTreeWidget* ATree, int AContactsInMemory,
                            bool AShowCount) {
    QString selected;
    // Read before the load, which deletes the old nodes. A selected trash node gives an empty
    // string, so "All tags" stays selected then. The trash node itself goes with the clearing and
    // has to be added again by the caller.
    GetCurrentUserTagName(ATree, selected);
    LoadMainUserTagsTree(AModel, ATree, AContactsInMemory, AShowCount);
    if (selected.isEmpty())
        return;
    for (QTreeWidgetItemIterator it(ATree); *it; ++it)
        if (TagString(*it) == selected) {
            ATree->setCurrentItem(*it);
            return;
        }
}

bool GetCurrentUserTagName(QTreeWidget* ATree, QString& AName) {
    for (QTreeWidgetItemIterator it(ATree); *it; ++it)
        if ((*it)->isSelected()) {
            AName = TagString(*it);
            return true;
        }
    return false;
}

// The stored count starts at 0 and no count is shown until RefreshTagsContactCount runs.
void SetUserTagNode(QTreeWidgetItem* AItem, const QString& ATagString, int ATagID) {
    SetNode(AItem, ATagString, ATagID, 0, false);
}

QTreeWidgetItem* AddTrashNode(QTreeWidget* ATree, int ACount) {
    auto* node = new QTreeWidgetItem(ATree);
    node->setData(0, kTagStringRole, QString());
    // Not 0, which stands for "All tags" here; IsTrashNode goes by its own role and not by this
    // ID.
    node->setData(0, kTagIDRole, -1);
    node->setData(0, kTrashRole, true);
    // Replaces the default flags instead of adding to them, which is what takes dragging, dropping
    // and checking away.
    node->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    SetTrashNodeCount(node, ACount);
    return node;
}

bool IsTrashNode(const QTreeWidgetItem* AItem) {
    return AItem && AItem->data(0, kTrashRole).toBool();
}

QTreeWidgetItem* FindTrashNode(QTreeWidget* ATree) {
    // Searched from the end, where AddTrashNode puts it.
    for (int i = ATree->topLevelItemCount() - 1; i >= 0; --i)
        if (IsTrashNode(ATree->topLevelItem(i)))
            return ATree->topLevelItem(i);
    return nullptr;
}

void SetTrashNodeCount(QTreeWidgetItem* AItem, int ACount) {
    AItem->setData(0, kCountRole, ACount);
    AItem->setText(0, NodeText(LangTranslate(QStringLiteral("Trash")), ACount, true));
}
