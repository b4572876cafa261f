// The tag manager over a real user database: adding, the name checks,
// renaming through the prompt, deleting.
#include "EditorUiSupport.h"

#include "UnitManageUserTags.h"

#include <QCheckBox>
#include <QPushButton>

namespace {

// Works the manager through its own edit, buttons and tree, then compares the outcome in several
// places: the rows of AB_UserTags, the shape of the tree and the tags text stored with contacts. A
// test stores its starting tags first and calls Open afterwards, so the manager's tree begins with
// them. Answers and prompt values must be queued in FDialogs before the click that asks for them,
// and the texts shown are read back from there. FIsContactTagsChanged is checked alongside as the
// manager's own record of whether tags were altered.
class TagManager : public TTagsUiFixture {
protected:
    void SetUp() override {
        TTagsUiFixture::SetUp();
        FDialogs = std::make_unique<TScriptedDialogService>();
    }
    void TearDown() override {
        // The manager works on *FModel, so it goes before the base fixture cleans up.
        FManager.reset();
        FDialogs.reset();
        TTagsUiFixture::TearDown();
    }
    // A second call replaces the manager, and pointers taken earlier from Tree() or AsRoot() then
    // dangle. The new manager is built before the old one is destroyed; reset FManager first where
    // that matters.
    TfrmManageUserTags& Open(bool AMultiLevel) {
        FManager = std::make_unique<TfrmManageUserTags>(*FModel, AMultiLevel);
        FManager->show();
        return *FManager;
    }
    QTreeWidget* Tree() { return Find<QTreeWidget>(FManager.get(), "tvUserTags"); }
    QCheckBox* AsRoot() { return Find<QCheckBox>(FManager.get(), "chkbxAddTagAsRoot"); }
    // Replaces the whole text, because the edit keeps the last name after an add.
    void AddTyped(const QString& AName) {
        Find<QLineEdit>(FManager.get(), "edtNewTagName")->setText(AName);
        Click(FManager.get(), "btnAddTag");
    }
    // Counts rows whose parent was deleted too, so it can be higher than the number of nodes in
    // the tree.
    int TagRows() { return QueryInt(U("SELECT COUNT(*) FROM AB_UserTags")); }
    // AEdit chooses the node's edit button (true) or its delete button (false). A failed ASSERT
    // leaves just this helper, and the calling test runs on.
    void PressNodeButton(const QString& ATag, bool AEdit) {
        auto* button =
            qobject_cast<QAbstractButton*>(TfrmManageUserTags::NodeButton(NodeByTag(Tree(), ATag), AEdit));
        ASSERT_NE(button, nullptr);
        button->click();
    }

    std::unique_ptr<TScriptedDialogService> FDialogs;
    std::unique_ptr<TfrmManageUserTags> FManager;
};

TEST_F(TagManager, NamesThatAreRefused) {
    AddTag(U("Work"));
    Open(false);
    const QString invalid = U("Invalid char \" [ ] | ; : , \" ' \" in tag name!");
    // An empty name and one of blanks get the same warning. After them comes one case for each of
    // the eight refused characters, then a name already in use. Square brackets enclose the names
    // in a contact's tags text, as in [A][B].
    const struct {
        QString Name;
        QString Warning;
    } cases[] = {
        {QString(), U("Tag name can not be empty!")},
        {U("   "), U("Tag name can not be empty!")},
        {U("a[b"), invalid},
        {U("a]"), invalid},
        {U("x|y"), invalid},
        {U("x;y"), invalid},
        {U("x:y"), invalid},
        {U("x,y"), invalid},
        {U("say \"hi\""), invalid},
        {U("it's"), invalid},
        {U("Work"), U("Tag name \"Work\" exists!")},
    };
    for (const auto& c : cases) {
        // Without this, warnings of earlier cases would pile up and the one-element comparison
        // would fail.
        FDialogs->Clear();
        AddTyped(c.Name);
        EXPECT_EQ(FDialogs->Texts(TShownKind::skWarning), QStringList{c.Warning}) << c.Name.toStdString();
    }
    EXPECT_EQ(TagRows(), 1);
    EXPECT_FALSE(FManager->FIsContactTagsChanged);
    // TreeShape writes a node as name=id.
    EXPECT_EQ(TreeShape(Tree()), QStringList{U("Work=1")});
}

TEST_F(TagManager, FlatTagsAreAlwaysAddedAsRootAndKeepTheirBlanks) {
    AddTag(U("Work"));
    Open(false);
    EXPECT_FALSE(AsRoot()->isVisible());
    EXPECT_TRUE(AsRoot()->isChecked());
    // Work is selected on purpose: with the root box checked, though hidden, the new tag must
    // still not go below it.
    Tree()->setCurrentItem(NodeByTag(Tree(), U("Work")));
    AddTyped(U("Work ")); // a trailing blank is part of the name
    EXPECT_EQ(FDialogs->Count(TShownKind::skWarning), 0);
    EXPECT_TRUE(FManager->FIsContactTagsChanged);
    const int id = FModel->GetUserTagIDByName(U("Work "));
    // GetUserTagIDByName gives 0 for an unknown name, so a positive id means the tag was stored.
    ASSERT_GT(id, 0);
    EXPECT_EQ(QueryInt(U("SELECT ParentID FROM AB_UserTags WHERE ID = ?"), {id}), 0);
    EXPECT_EQ(TreeShape(Tree()), (QStringList{U("Work=1"), U("Work =") + QString::number(id)}));
    // Enter in the edit adds too; the edit keeps its text.
    auto* edit = Find<QLineEdit>(FManager.get(), "edtNewTagName");
    edit->setText(U("Home"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_GT(FModel->GetUserTagIDByName(U("Home")), 0);
    EXPECT_EQ(edit->text(), U("Home"));
}

TEST_F(TagManager, MultiLevelTagsAddBelowTheSelectedTag) {
    AddTag(U("A"));
    Open(true);
    EXPECT_TRUE(AsRoot()->isVisible());
    EXPECT_TRUE(AsRoot()->isChecked());
    AsRoot()->setChecked(false);
    // With the root box off and nothing selected there is no parent for B, so it is refused and
    // the row count stays 1.
    Tree()->clearSelection();
    AddTyped(U("B"));
    EXPECT_EQ(FDialogs->Texts(TShownKind::skWarning),
              QStringList{U("Please select a tag item as parent tag!")});
    EXPECT_EQ(TagRows(), 1);
    Tree()->setCurrentItem(NodeByTag(Tree(), U("A")));
    AddTyped(U("A1"));
    // A is not selected again, yet A2 also lands below A and not below A1: adding a tag does not
    // change the parent for the next one.
    AddTyped(U("A2"));
    const int a = FModel->GetUserTagIDByName(U("A"));
    EXPECT_EQ(QueryInt(U("SELECT ParentID FROM AB_UserTags WHERE Name = 'A2'")), a);
    // Two leading blanks mark a node one level down.
    EXPECT_EQ(TreeShape(Tree()),
              (QStringList{U("A=1"), U("  A1=") + QString::number(FModel->GetUserTagIDByName(U("A1"))),
                           U("  A2=") + QString::number(FModel->GetUserTagIDByName(U("A2")))}));
}

TEST_F(TagManager, RenameThroughThePrompt) {
    AddTag(U("A"));
    AddTag(U("B"));
    const int tagged = AddTagged(U("Ann"), U("[A][B]"));
    Open(false);
    // Another tag's name is refused and the prompt stays open; cancelled.
    FDialogs->PushPromptValues({U("B")});
    // One press uses both queued entries: B is refused, the prompt asks again, and this ends it.
    FDialogs->PushPromptCancel();
    PressNodeButton(U("A"), true);
    EXPECT_EQ(FDialogs->Texts(TShownKind::skWarning), QStringList{U("Tag name \"B\" exists!")});
    EXPECT_EQ(FDialogs->Shown().front().Caption, U("Edit Tag"));
    EXPECT_EQ(FDialogs->Shown().front().Text, U("Tag Name:"));
    EXPECT_FALSE(FManager->FIsContactTagsChanged);
    // Its own name is accepted and changes nothing.
    FDialogs->Clear();
    FDialogs->PushPromptValues({U("A")});
    PressNodeButton(U("A"), true);
    EXPECT_EQ(FDialogs->Count(TShownKind::skWarning), 0);
    EXPECT_FALSE(FManager->FIsContactTagsChanged);
    // A new name: the tag, the node and every contact's tags text follow.
    FDialogs->PushPromptValues({U("C")});
    PressNodeButton(U("A"), true);
    EXPECT_TRUE(FManager->FIsContactTagsChanged);
    EXPECT_GT(FModel->GetUserTagIDByName(U("C")), 0);
    EXPECT_EQ(FModel->GetUserTagIDByName(U("A")), 0);
    // The new name takes the old one's place in the text: [A][B] becomes [C][B].
    EXPECT_EQ(StoredTags(tagged), U("[C][B]"));
    EXPECT_EQ(Tree()->topLevelItem(0)->text(0), U("C"));
    EXPECT_EQ(TagString(Tree()->topLevelItem(0)), U("C"));
}

TEST_F(TagManager, DeleteRemovesTheTagEverywhereAndKeepsSubTagRows) {
    AddTag(U("A"));
    AddTag(U("A1"), U("A"));
    AddTag(U("B"));
    // Ann has all three tags and Bob just the sub-tag, so the checks below can tell what deleting
    // A takes from each.
    const int both = AddTagged(U("Ann"), U("[A][A1][B]"));
    const int sub = AddTagged(U("Bob"), U("[A1]"));
    Open(true);
    // The node whose button is pressed is the one asked about, whatever was selected.
    Tree()->setCurrentItem(NodeByTag(Tree(), U("B")));
    FDialogs->PushAnswer(false);
    PressNodeButton(U("A"), false);
    EXPECT_EQ(FDialogs->Texts(TShownKind::skQuestion), QStringList{U("Delete tag \"A\"?")});
    EXPECT_EQ(TagRows(), 3);
    FDialogs->PushAnswer(true);
    PressNodeButton(U("A"), false);
    EXPECT_TRUE(FManager->FIsContactTagsChanged);
    // Only the deleted name is cut from the text; the sub-tag A1 stays with both contacts.
    EXPECT_EQ(StoredTags(both), U("[A1][B]"));
    EXPECT_EQ(StoredTags(sub), U("[A1]"));
    EXPECT_EQ(QueryInt(U("SELECT COUNT(*) FROM AB_UserTags WHERE Name = 'A1'")), 1);
    // B was the third tag stored, hence id 3. The row of A1 is still in the table, but with its
    // parent gone it has no node.
    EXPECT_EQ(TreeShape(Tree()), QStringList{U("B=3")});
    // A fresh manager does not show the orphaned sub-tag either.
    FManager.reset();
    Open(true);
    EXPECT_EQ(TreeShape(Tree()), QStringList{U("B=3")});
}

TEST_F(TagManager, LooksInEnglishAndChinese) {
    AddTag(U("Family"));
    AddTag(U("Work"));
    AddTag(U("Team"), U("Work"));
    // Chinese comes last, so the checks after the loop read the manager opened in that language.
    for (const char* lang : {"en", "zh"}) {
        FixedTexts().SetLanguage(QString::fromLatin1(lang));
        Open(true);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(FManager.get()));
        if (!ShotsDir().isEmpty())
            FManager->grab().save(ShotsDir() + U("/tag_manager_") + QString::fromLatin1(lang) + U(".png"));
    }
    EXPECT_EQ(FManager->windowTitle(), U("联系人群组"));
    EXPECT_EQ(Find<QPushButton>(FManager.get(), "btnAddTag")->text(), U("添加群组"));
    // Tag names are the user's: "Work" stays "Work".
    EXPECT_EQ(NodeByTag(Tree(), U("Work"))->text(0), U("Work"));
}

} // namespace
