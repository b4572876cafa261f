// The main window's New Contact, Edit and Tags commands open the editor and
// the tag manager and bring their results into the list and the tag tree.
#include "ContactsUiSupport.h"

#include "ContactDBModel.h"
#include "ContactItemRow.h"
#include "ContactListView.h"
#include "ContactsFixture.h"
#include "UnitContactAddEdit.h"
#include "UnitContacts.h"
#include "UserTagsTree.h"

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace {

// Sends key presses and button clicks to the main window, then reads the list, the detail pane,
// the tag tree and the session's contact list to see what came back. Before each test SetUp stores
// one contact, Ann, and one tag, Work, and then signs the window in. A command that opens a dialog
// runs inside WithModals: its first argument triggers the command, and the handlers after it work
// the dialog and must close it. Message boxes are recorded by FDialogs, so a test can compare
// their texts afterwards.
class EditorCommands : public TContactsUiFixture {
protected:
    void SetUp() override {
        TContactsUiFixture::SetUp();
        SetCommon("IsFirstTimeRunApp", QStringLiteral("0"));
        const QString file = GetUserContactDBFile(1);
        ASSERT_TRUE(PrepareUserContactDB(file, 1));
        // The rows are written before the window exists, so they are already there when
        // StartSignedIn loads the account.
        TContactDBModel db(file, 1);
        TKtContact ann = MakeContact({{tName, QStringLiteral("Ann")}, {tCellPhone, QStringLiteral("111")}});
        ASSERT_TRUE(db.AddContact(ann));
        ASSERT_TRUE(db.AddUserTag(QStringLiteral("Work"), 0));
        FWindow = std::make_unique<TfrmContacts>();
        FDialogs = std::make_unique<TScriptedDialogService>();
        ASSERT_TRUE(StartSignedIn(*FWindow));
        // Qt delivers shortcuts and keyboard focus to the active window, so the tests that send
        // keys need this wait.
        QApplication::setActiveWindow(FWindow.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(FWindow.get()));
    }
    void TearDown() override {
        // Left to the destructor, the members would go in reverse order of declaration, FDialogs
        // first. The explicit resets take the window down while the dialog service still exists,
        // and both before the base fixture cleans up.
        FWindow.reset();
        FDialogs.reset();
        TContactsUiFixture::TearDown();
    }
    QTreeWidget* MainTree() { return Find<QTreeWidget>(FWindow.get(), "tvUserTagsMain"); }
    // Walks every level of the tree and matches on TagString, because the shown text may carry a
    // count, as in "Work (1)". Gives null when no node has the tag. Look the node up again after a
    // command, since a reload may replace it.
    QTreeWidgetItem* MainNode(const QString& ATag) {
        for (QTreeWidgetItemIterator it(MainTree()); *it; ++it)
            if (TagString(*it) == ATag)
                return *it;
        return nullptr;
    }
    // Null when the dialog is not the contact editor.
    static TContactItemRow* NameRow(QDialog* AEditor) {
        auto* editor = qobject_cast<TfrmContactAddEdit*>(AEditor);
        return editor ? editor->Row(editor->FindContactItemRow(QStringLiteral("Name"))) : nullptr;
    }

    std::unique_ptr<TfrmContacts> FWindow;
    std::unique_ptr<TScriptedDialogService> FDialogs;
};

TEST_F(EditorCommands, NewContactWithTheSelectedTagIsAddedAndShown) {
    TContactListView& list = FWindow->ContactListView();
    MainTree()->setCurrentItem(MainNode(QStringLiteral("Work"))); // filters: nothing shown
    ASSERT_TRUE(Find<QPushButton>(FWindow.get(), "btnAddContact")->isEnabled());
    QString checked;
    WithModals([&] { QTest::keyClick(FWindow.get(), Qt::Key_N, Qt::ControlModifier); },
               {[&](QDialog* AEditor) {
                   EXPECT_EQ(AEditor->windowTitle(), QStringLiteral("Add Contact"));
                   // The check marks are read while the editor is open and before Save, so they
                   // are the ones it started with, taken from the tag selected in the main tree.
                   checked = CheckedTagsText(qobject_cast<TfrmContactAddEdit*>(AEditor)->UserTagsTree());
                   NameRow(AEditor)->SetContentText(QStringLiteral("Neo"));
                   Click(AEditor, "btnSave");
               }});
    EXPECT_EQ(checked, QStringLiteral("[Work]"));
    // Ann has no tag, so the list was empty under the Work filter. A current contact here means
    // that the new one was let through by its [Work] tag and selected.
    TKtContact* added = list.GetCurrentContactData();
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->FContactName, QStringLiteral("Neo"));
    EXPECT_EQ(added->FContactTags, QStringLiteral("[Work]"));
    // The session's list ignores the filter: Ann and Neo make 2.
    EXPECT_EQ(Session::ContactList().size(), 2u);
    EXPECT_EQ(Find<QLabel>(FWindow.get(), "txtContactName")->text(), QStringLiteral("Neo"));
    // The tag tree counts it.
    EXPECT_EQ(MainNode(QStringLiteral("Work"))->text(0), QStringLiteral("Work (1)"));

    // Cancel adds nothing.
    WithModals([&] { Click(FWindow.get(), "btnAddContact"); }, {[](QDialog* AEditor) { AEditor->reject(); }});
    EXPECT_EQ(Session::ContactList().size(), 2u);
}

TEST_F(EditorCommands, EditFromTheListRefreshesTheDetailPane) {
    TContactListView& list = FWindow->ContactListView();
    // Ann is the one stored contact, so she is at index 0.
    list.SetItemIndex(0);
    auto* listBox = Find<QListView>(FWindow.get(), "lstBoxContacts");
    listBox->setFocus();
    WithModals([&] { QTest::keyClick(listBox, Qt::Key_F2); }, {[&](QDialog* AEditor) {
                   EXPECT_EQ(AEditor->windowTitle(), QStringLiteral("Edit Contact"));
                   auto* editor = qobject_cast<TfrmContactAddEdit*>(AEditor);
                   // The row is found by its item name, "Phone", although the number was stored as
                   // a cell phone; 222 replaces 111.
                   editor->Row(editor->FindContactItemRow(QStringLiteral("Phone")))
                       ->SetContentText(QStringLiteral("222"));
                   Click(AEditor, "btnSave");
               }});
    TKtContact* contact = list.GetCurrentContactData();
    ASSERT_NE(contact, nullptr);
    EXPECT_EQ(TContactDBModel::GetContactFieldValue(*contact, QStringLiteral("Phone")),
              QStringLiteral("222"));
    // The number may be in whichever row, so all are searched. Rows whose second column holds no
    // line edit fail the cast and are skipped.
    auto* detail = Find<QTableWidget>(FWindow.get(), "lstBoxContactDetail");
    bool shown = false;
    for (int r = 0; r < detail->rowCount(); ++r)
        if (auto* edit = qobject_cast<QLineEdit*>(detail->cellWidget(r, 1)))
            shown = shown || edit->text() == QStringLiteral("222");
    EXPECT_TRUE(shown);
    // The editor is one window, reused.
    TfrmContactAddEdit* editor = FWindow->ContactEditor();
    WithModals([&] { Click(FWindow.get(), "btnEditContact"); },
               {[](QDialog* AEditor) { AEditor->reject(); }});
    EXPECT_EQ(FWindow->ContactEditor(), editor);
}

TEST_F(EditorCommands, ContactRemovedBySyncDownWhileEditedKeepsItsRecord) {
    TContactListView& list = FWindow->ContactListView();
    list.SetItemIndex(0);
    TKtContact* ann = list.GetCurrentContactData();
    ASSERT_NE(ann, nullptr);
    // Copied now because the last check needs the id after the record has been removed from the
    // list.
    const int id = ann->FContactID;
    WithModals([&] { Click(FWindow.get(), "btnEditContact"); }, {[&](QDialog* AEditor) {
                   // The service no longer lists it: sync down deleted its rows.
                   ASSERT_TRUE(Session::ContactDB()->DelContacts({id}));
                   // The same call with the same empty list is made again after the editor closes.
                   // What differs is the open editor, and that keeps Ann in the list here.
                   FWindow->SyncDownContactsRemoved(TKtContactList());
                   EXPECT_TRUE(list.IsContactExistsInListBox(id));
                   // Her row is gone from the database, so Save reports an error and leaves the
                   // editor open; reject is then needed to end the modal dialog.
                   Click(AEditor, "btnSave");
                   EXPECT_TRUE(AEditor->isVisible());
                   AEditor->reject();
               }});
    EXPECT_EQ(FDialogs->Texts(TShownKind::skError),
              QStringList{QStringLiteral("The contact \"Ann\" may not exist!")});
    // Closed, the editor no longer holds it: the next pass removes it.
    FWindow->SyncDownContactsRemoved(TKtContactList());
    EXPECT_FALSE(list.IsContactExistsInListBox(id));
}

TEST_F(EditorCommands, TagsButtonReloadsTheTreeAfterChanges) {
    WithModals([&] { Click(FWindow.get(), "btnUserTags"); }, {[](QDialog* AManager) {
                   Find<QLineEdit>(AManager, "edtNewTagName")->setText(QStringLiteral("Friends"));
                   Click(AManager, "btnAddTag");
                   Click(AManager, "btnClose");
               }});
    // The tag was typed in the manager's window, so finding it in the main tree shows that the
    // tree was reloaded.
    EXPECT_NE(MainNode(QStringLiteral("Friends")), nullptr);
    EXPECT_EQ(TagID(MainTree()->currentItem()), 0); // "All tags"
}

} // namespace
