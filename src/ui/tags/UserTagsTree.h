#pragma once

#include <QString>

class QTreeWidget;
class QTreeWidgetItem;
class TContactDBModel;
struct TKtContact;

// Tag trees over QTreeWidget. A node carries its displayed text (column 0),
// its tag string (the tag's name, never with a count), its tag (the tag's
// ID; 0 for the "All tags" node of the main tree) and a stored contact
// count, shown only when counts are on. Display order is depth first with
// siblings in the tags' Order.

// The data of a node.
QString TagString(const QTreeWidgetItem* AItem);
int TagID(const QTreeWidgetItem* AItem);
int TagContactsCount(const QTreeWidgetItem* AItem);

// Adds the tags below AParentID (in Order), recursively: as last children of
// AParentItem, or as top-level nodes when it is null. Nodes show check boxes
// (unchecked) when the tree was set up for them by BuildUserTagsTree. A tag
// reached twice (a broken parent chain) is added once.
void LoadUserTagsToTree(TContactDBModel& AModel, int AParentID, QTreeWidgetItem* AParentItem,
                        QTreeWidget* ATree, bool AShowCount);

// Optionally clears ATree, sets whether its nodes show check boxes, then
// loads the whole tag tree from the root tags and expands it.
void BuildUserTagsTree(TContactDBModel& AModel, QTreeWidget* ATree, bool AClear, bool AShowCheckboxes,
                       bool AShowCount);

// Recounts every node (the "All tags" node: contacts with a name in the
// database; the trash node: the entries of the trash; the others: contacts
// carrying the tag) and relabels it: tag string + " (" + count + ")" when
// AShowCount, else the tag string.
void RefreshTagsContactCount(TContactDBModel& AModel, QTreeWidget* ATree, bool AShowCount);

// Checks every node whose "[" + tag string + "]" occurs in ATags and
// unchecks the others; an empty ATags changes nothing.
void CheckTreeItemsByTags(const QString& ATags, QTreeWidget* ATree);

// The tags text of the checked nodes in display order ("[a][b]").
QString CheckedTagsText(QTreeWidget* ATree);

// The main window's tag tree: clears it, adds the top-level node "All tags"
// (translated; tag 0, its count the AContactsInMemory contacts of the
// contact list), then the tags as its siblings, and selects "All tags".
void LoadMainUserTagsTree(TContactDBModel& AModel, QTreeWidget* ATree, int AContactsInMemory,
                          bool AShowCount);

// The same, keeping the selection: the first node (display order) whose tag
// string equals that of the node selected before is selected again; when
// none matches "All tags" stays selected.
void ReloadMainUserTagsTree(TContactDBModel& AModel, QTreeWidget* ATree, int AContactsInMemory,
                            bool AShowCount);

// The tag string of the first selected node in display order; AName is left
// unchanged (and the answer is false) when no node is selected.
bool GetCurrentUserTagName(QTreeWidget* ATree, QString& AName);

// Sets a node's tag string and tag (its ID) and shows the name as its text.
void SetUserTagNode(QTreeWidgetItem* AItem, const QString& ATagString, int ATagID);

// The main tree's "Trash (n)" node, the last top-level node, below the
// tags. It is no tag: no tag string, tag -1, and it takes no drop and no
// edit. Its count is always shown.
QTreeWidgetItem* AddTrashNode(QTreeWidget* ATree, int ACount);
bool IsTrashNode(const QTreeWidgetItem* AItem);
// The tree's trash node, null when it has none.
QTreeWidgetItem* FindTrashNode(QTreeWidget* ATree);
void SetTrashNodeCount(QTreeWidgetItem* AItem, int ACount);
