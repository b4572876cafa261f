// The tree functions over real tag tables: node data, order, counts, the
// "All tags" node of the main tree, check marks from a tags text and the
// tags text stored from a tree.
#include "TagsUiSupport.h"

#include <QTreeWidget>

namespace {

class TagTrees : public TTagsUiFixture {
protected:
    // A: two contacts, B (under A): one, D (under B): one, C: none.
    void FillNested() {
        AddTag(QStringLiteral("A"));
        AddTag(QStringLiteral("B"), QStringLiteral("A"));
        AddTag(QStringLiteral("C"));
        AddTag(QStringLiteral("D"), QStringLiteral("B"));
        AddTagged(QStringLiteral("Ann"), QStringLiteral("[A][B]"));
        AddTagged(QStringLiteral("Bob"), QStringLiteral("[A][D]"));
        Add({{tName, QStringLiteral("Cid")}});
    }
    QTreeWidget FTree;
};

// Depth first, siblings in creation order, with and without counts; the
// flat tree of root tags lists them in creation order.
TEST_F(TagTrees, MainTreeShapes) {
    struct {
        const char* Name;
        bool Nested;
        bool ShowCount;
        QStringList Shape;
    } cases[] = {
        {"nested with counts",
         true,
         true,
         {"All tags (3)=0", "A (2)=1", "  B (1)=2", "    D (1)=4", "C (0)=3"}},
        {"nested without counts", true, false, {"All tags=0", "A=1", "  B=2", "    D=4", "C=3"}},
        {"flat with counts", false, true, {"All tags (3)=0", "Work (2)=1", "Family (1)=2", "Golf (0)=3"}},
    };
    int user = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        OpenUser(++user); // a database of its own for each case
        if (c.Nested) {
            FillNested();
        } else {
            AddTag(QStringLiteral("Work"));
            AddTag(QStringLiteral("Family"));
            AddTag(QStringLiteral("Golf"));
            AddTagged(QStringLiteral("Ann"), QStringLiteral("[Work][Family]"));
            AddTagged(QStringLiteral("Bob"), QStringLiteral("[Work]"));
            Add({{tName, QStringLiteral("Cid")}});
        }
        LoadMainUserTagsTree(*FModel, &FTree, 3, c.ShowCount);
        EXPECT_EQ(TreeShape(&FTree), c.Shape);
        // "All tags" is a top-level node beside the tags, selected, and its
        // tag string never carries the count.
        ASSERT_GE(FTree.topLevelItemCount(), 2);
        EXPECT_EQ(FTree.currentItem(), FTree.topLevelItem(0));
        EXPECT_TRUE(FTree.topLevelItem(0)->isSelected());
        EXPECT_EQ(TagString(FTree.topLevelItem(0)), QStringLiteral("All tags"));
        EXPECT_EQ(TagContactsCount(FTree.topLevelItem(0)), 3);
        EXPECT_EQ(TagString(FTree.topLevelItem(1)), c.Nested ? QStringLiteral("A") : QStringLiteral("Work"));
    }
}

// "All tags" shows the contacts in memory after a rebuild and the database
// count of named contacts after a recount; a recount without counts shows
// the bare names.
TEST_F(TagTrees, RecountRelabelsEveryNode) {
    FillNested();
    LoadMainUserTagsTree(*FModel, &FTree, 7, true); // the caller's list may hold more
    EXPECT_EQ(FTree.topLevelItem(0)->text(0), QStringLiteral("All tags (7)"));

    const int eve = AddTagged(QStringLiteral("Eve"), QStringLiteral("[C][D]"));
    Add({}); // a contact without a name item is not counted
    RefreshTagsContactCount(*FModel, &FTree, true);
    EXPECT_EQ(TreeShape(&FTree),
              (QStringList{"All tags (4)=0", "A (2)=1", "  B (1)=2", "    D (2)=4", "C (1)=3"}));
    EXPECT_EQ(TagContactsCount(NodeByTag(&FTree, QStringLiteral("D"))), 2);

    ASSERT_TRUE(FModel->DelContacts({eve}));
    RefreshTagsContactCount(*FModel, &FTree, false);
    EXPECT_EQ(TreeShape(&FTree), (QStringList{"All tags=0", "A=1", "  B=2", "    D=4", "C=3"}));
}

// Chinese: the "All tags" node in the language's words; tag names as typed.
TEST_F(TagTrees, AllTagsNodeIsTranslated) {
    FixedTexts().SetLanguage(QStringLiteral("zh"));
    AddTag(U("同事"));
    LoadMainUserTagsTree(*FModel, &FTree, 0, true);
    EXPECT_EQ(TreeShape(&FTree), (QStringList{U("全部群组 (0)=0"), U("同事 (0)=1")}));
    EXPECT_EQ(TagString(FTree.topLevelItem(0)), U("全部群组"));
}

// A rebuild keeps the selected tag; a tag gone meanwhile leaves "All tags".
TEST_F(TagTrees, ReloadKeepsTheSelectedTag) {
    FillNested();
    LoadMainUserTagsTree(*FModel, &FTree, 3, true);
    FTree.setCurrentItem(NodeByTag(&FTree, QStringLiteral("D")));
    AddTagged(QStringLiteral("Dan"), QStringLiteral("[D]"));
    ReloadMainUserTagsTree(*FModel, &FTree, 4, true);
    QString name = QStringLiteral("unchanged");
    ASSERT_TRUE(GetCurrentUserTagName(&FTree, name));
    EXPECT_EQ(name, QStringLiteral("D"));
    EXPECT_EQ(FTree.currentItem()->text(0), QStringLiteral("D (2)"));

    ASSERT_TRUE(FModel->DelUserTag(FModel->GetUserTagIDByName(QStringLiteral("D"))));
    ReloadMainUserTagsTree(*FModel, &FTree, 4, true);
    ASSERT_TRUE(GetCurrentUserTagName(&FTree, name));
    EXPECT_EQ(name, QStringLiteral("All tags"));

    FTree.clearSelection();
    name = QStringLiteral("unchanged");
    EXPECT_FALSE(GetCurrentUserTagName(&FTree, name));
    EXPECT_EQ(name, QStringLiteral("unchanged"));
}

// Sub-tags of a deleted tag are never shown, nor tags moved below them; a
// tag with ID 0 (its children would be the root tags again, as a damaged
// or foreign database may hold) does not make the tree endless.
TEST_F(TagTrees, OrphansAndLoopsAreNotShown) {
    FillNested();
    ASSERT_TRUE(FModel->DelUserTag(FModel->GetUserTagIDByName(QStringLiteral("B"))));
    BuildUserTagsTree(*FModel, &FTree, true, false, false);
    EXPECT_EQ(TreeShape(&FTree), (QStringList{"A=1", "C=3"}));

    // A moves below E, below C.
    const int e = AddTag(QStringLiteral("E"), QStringLiteral("C"));
    FModel->SQLiteDB().Exec(QStringLiteral("UPDATE AB_UserTags SET ParentID = ? WHERE Name = 'A'"), {e});
    FModel->SQLiteDB().Exec(QStringLiteral("INSERT INTO AB_UserTags (ID, Name, [Order], ParentID, UserID) "
                                           "VALUES (0, 'Zero', 99, 0, 1)"),
                            {});
    BuildUserTagsTree(*FModel, &FTree, true, false, false);
    EXPECT_EQ(TreeShape(&FTree), (QStringList{"C=3", "  E=5", "    A=1", "Zero=0"}));
}

// Check marks follow the tags text by whole bracketed names; an empty text
// leaves the marks as they are.
TEST_F(TagTrees, CheckMarksFromTagsText) {
    AddTag(QStringLiteral("A"));
    AddTag(QStringLiteral("AB"));
    AddTag(QStringLiteral("B"), QStringLiteral("A"));
    BuildUserTagsTree(*FModel, &FTree, true, true, false);
    auto marks = [this] {
        QString m;
        for (QTreeWidgetItemIterator it(&FTree); *it; ++it)
            m += (*it)->checkState(0) == Qt::Checked ? QLatin1Char('x') : QLatin1Char('.');
        return m;
    };
    ASSERT_EQ(TreeShape(&FTree), (QStringList{"A=1", "  B=3", "AB=2"}));
    EXPECT_EQ(marks(), QStringLiteral("..."));
    EXPECT_TRUE(FTree.topLevelItem(0)->flags() & Qt::ItemIsUserCheckable);
    const struct {
        const char* Tags;
        const char* Marks;
    } cases[] = {
        {"[AB]", "..x"},    {"[B][A]", "xx."}, {"[a]", "..."}, {"", "..."},
        {"[A][AB]", "x.x"}, {"", "x.x"},       {"A B", "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Tags);
        CheckTreeItemsByTags(QString::fromUtf8(c.Tags), &FTree);
        EXPECT_EQ(marks(), QString::fromLatin1(c.Marks));
    }
}

// The stored text follows the tree, whatever order the marks were set in;
// an unchanged text writes nothing; a failed write keeps the record.
TEST_F(TagTrees, SaveStoresTreeOrder) {
    FillNested();
    const int id = AddTagged(QStringLiteral("Eve"), QStringLiteral("[C]"));
    AgeNameItem(id);
    auto contact = Load(id);
    BuildUserTagsTree(*FModel, &FTree, true, true, false);
    CheckTreeItemsByTags(contact->FContactTags, &FTree);
    NodeByTag(&FTree, QStringLiteral("D"))->setCheckState(0, Qt::Checked);
    NodeByTag(&FTree, QStringLiteral("A"))->setCheckState(0, Qt::Checked);
    EXPECT_EQ(CheckedTagsText(&FTree), QStringLiteral("[A][D][C]"));
    ASSERT_TRUE(FModel->ReplaceContactTagsAndQueue(*contact, CheckedTagsText(&FTree)));
    EXPECT_EQ(contact->FContactTags, QStringLiteral("[A][D][C]"));
    EXPECT_EQ(StoredTags(id), QStringLiteral("[A][D][C]"));
    EXPECT_NE(NameTime(id), QStringLiteral("2001-2-3 4:05:06"));

    AgeNameItem(id);
    ASSERT_TRUE(FModel->ReplaceContactTagsAndQueue(*contact, CheckedTagsText(&FTree)));
    EXPECT_EQ(NameTime(id), QStringLiteral("2001-2-3 4:05:06")); // nothing written

    FailWrites(QStringLiteral("UPDATE"), QStringLiteral("AB_ContactTags"), QStringLiteral("1"));
    NodeByTag(&FTree, QStringLiteral("C"))->setCheckState(0, Qt::Unchecked);
    EXPECT_FALSE(FModel->ReplaceContactTagsAndQueue(*contact, CheckedTagsText(&FTree)));
    EXPECT_EQ(contact->FContactTags, QStringLiteral("[A][D][C]"));
    EXPECT_EQ(StoredTags(id), QStringLiteral("[A][D][C]"));
}

} // namespace
