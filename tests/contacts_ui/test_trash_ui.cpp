// Undo and redo in the main window, the status bar's offer after a delete
// and the trash page, on a real user database.
#include "ContactDBModel.h"
#include "ContactListModel.h"
#include "ContactListView.h"
#include "ContactTagsPanel.h"
#include "ContactsUiSupport.h"
#include "TrashPane.h"
#include "UnitContacts.h"
#include "UserTagsTree.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

namespace {

const char* const kNames[] = {"Ann", "Bob", "Cai", "Dee", "Eve"};

class TrashUi : public TContactsUiFixture {
protected:
    void SetUp() override {
        TContactsUiFixture::SetUp();
        SetCommon("IsFirstTimeRunApp", QStringLiteral("0"));
    }
    void TearDown() override {
        FWindow.reset();
        TContactsUiFixture::TearDown();
    }

    // Starts the window signed in as admin over five stored contacts.
    TfrmContacts& Start() {
        const QString file = GetUserContactDBFile(1);
        EXPECT_TRUE(PrepareUserContactDB(file, 1));
        {
            TContactDBModel db(file, 1);
            for (const char* name : kNames) {
                TKtContact c;
                c.FContactObj = std::make_unique<TKtContactDBList>();
                auto item = std::make_unique<TKtContactDB>();
                EXPECT_TRUE(db.FindUserFieldType(QStringLiteral("Name"), item->FFieldID, item->FFieldTypeID));
                item->FContent = QString::fromLatin1(name);
                c.FContactObj->push_back(std::move(item));
                EXPECT_TRUE(db.AddContact(c));
            }
            EXPECT_TRUE(db.AddUserTag(QStringLiteral("Work"), 0));
        }
        FWindow = std::make_unique<TfrmContacts>();
        FDialogs = std::make_unique<TScriptedDialogService>();
        EXPECT_TRUE(StartSignedIn(*FWindow));
        QApplication::setActiveWindow(FWindow.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(FWindow.get()));
        FList = &FWindow->ContactListView();
        return *FWindow;
    }

    QStringList ListedNames() const {
        QStringList names;
        for (const auto& c : Session::ContactList())
            names << c->FContactName;
        names.sort();
        return names;
    }
    int IDOf(const char* AName) const {
        for (const auto& c : Session::ContactList())
            if (c->FContactName == QString::fromLatin1(AName))
                return c->FContactID;
        return 0;
    }
    // Ticks the contacts and deletes them, answering Yes.
    void Delete(std::initializer_list<const char*> ANames) {
        for (const char* name : ANames)
            FList->SetContactChecked(IDOf(name), true);
        FDialogs->PushAnswer(true);
        Click(FWindow.get(), "btnDelContact");
    }
    // A key on the contact list, the window being active.
    void Key(Qt::Key AKey, Qt::KeyboardModifiers AModifiers = Qt::ControlModifier,
             QWidget* ATarget = nullptr) {
        QApplication::setActiveWindow(FWindow.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(FWindow.get()));
        QWidget* target = ATarget ? ATarget : Find<QListView>(FWindow.get(), "lstBoxContacts");
        target->setFocus();
        QTest::keyClick(target, AKey, AModifiers);
    }
    QTreeWidget* Tree() { return Find<QTreeWidget>(FWindow.get(), "tvUserTagsMain"); }
    QString TrashNodeText() {
        QTreeWidgetItem* node = FindTrashNode(Tree());
        return node ? node->text(0) : QStringLiteral("<none>");
    }
    QPushButton* Button(const char* AName) { return Find<QPushButton>(FWindow.get(), AName); }

    std::unique_ptr<TfrmContacts> FWindow;
    std::unique_ptr<TScriptedDialogService> FDialogs;
    TContactListView* FList = nullptr;
};

QStringList Names(std::initializer_list<const char*> ANames) {
    QStringList list;
    for (const char* name : ANames)
        list << QString::fromLatin1(name);
    return list;
}

// Delete moves the contacts to the trash; Ctrl+Z brings them back, Ctrl+Y
// and Ctrl+Shift+Z delete them again; the buttons name the step, and the
// keys leave a focused search box its own undo.
TEST_F(TrashUi, DeleteUndoAndRedoWithKeysAndButtons) {
    TfrmContacts& window = Start();
    EXPECT_FALSE(Button("btnUndo")->isEnabled());
    EXPECT_FALSE(Button("btnRedo")->isEnabled());
    EXPECT_EQ(TrashNodeText(), QStringLiteral("Trash (0)"));
    // The trash node comes last, after the tags.
    EXPECT_EQ(Tree()->topLevelItem(Tree()->topLevelItemCount() - 1), FindTrashNode(Tree()));

    Delete({"Bob", "Cai", "Dee"});
    EXPECT_EQ(ListedNames(), Names({"Ann", "Eve"}));
    EXPECT_EQ(TrashNodeText(), QStringLiteral("Trash (3)"));
    ASSERT_TRUE(Button("btnUndo")->isEnabled());
    EXPECT_EQ(Button("btnUndo")->toolTip(), QStringLiteral("Undo Delete (3 contacts)"));

    Key(Qt::Key_Z);
    EXPECT_EQ(ListedNames(), Names({"Ann", "Bob", "Cai", "Dee", "Eve"}));
    EXPECT_EQ(FList->Model()->VisibleCount(), 5);
    EXPECT_EQ(Session::ContactDB()->GetAllContactsCount(), 5);
    EXPECT_EQ(TrashNodeText(), QStringLiteral("Trash (0)"));
    EXPECT_FALSE(Button("btnUndo")->isEnabled());
    EXPECT_EQ(Button("btnRedo")->toolTip(), QStringLiteral("Redo Delete (3 contacts)"));

    Key(Qt::Key_Y);
    EXPECT_EQ(ListedNames(), Names({"Ann", "Eve"}));
    EXPECT_EQ(Session::ContactDB()->GetTrashCount(), 3);
    Key(Qt::Key_Z);
    EXPECT_EQ(ListedNames().size(), 5);
    Key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(ListedNames(), Names({"Ann", "Eve"}));

    // The mouse: Undo, then Redo.
    Button("btnUndo")->click();
    EXPECT_EQ(ListedNames().size(), 5);
    Button("btnRedo")->click();
    EXPECT_EQ(ListedNames().size(), 2);

    // In the search box Ctrl+Z is the box's own undo.
    auto* search = Find<QLineEdit>(&window, "edtSearchKeyword");
    search->setFocus();
    QTest::keyClicks(search, QStringLiteral("x"));
    Key(Qt::Key_Z, Qt::ControlModifier, search);
    EXPECT_EQ(search->text(), QString());
    EXPECT_EQ(ListedNames().size(), 2);
    EXPECT_TRUE(FDialogs->Texts(TShownKind::skError).isEmpty());
}

// The status bar offers to undo a delete of two or more contacts; the offer
// undoes only while that delete is the newest step.
TEST_F(TrashUi, StatusBarOffersUndoOfTheLastDelete) {
    TfrmContacts& window = Start();
    auto* offer = Find<QWidget>(&window, "pnlUndoOffer");
    Delete({"Ann"});
    EXPECT_FALSE(offer->isVisible()); // one contact: no offer
    Delete({"Bob", "Cai"});
    ASSERT_TRUE(offer->isVisible());
    EXPECT_EQ(Find<QLabel>(&window, "lblUndoOffer")->text(), QStringLiteral("Deleted 2 contacts"));
    EXPECT_EQ(Find<QTimer>(&window, "tmrUndoOffer")->interval(), 8000);
    Click(&window, "btnUndoOffer");
    EXPECT_FALSE(offer->isVisible());
    EXPECT_EQ(ListedNames(), Names({"Bob", "Cai", "Dee", "Eve"}));

    // A newer step since the delete: the offer undoes nothing.
    Delete({"Bob", "Cai"});
    ASSERT_TRUE(offer->isVisible());
    Delete({"Dee"});
    Click(&window, "btnUndoOffer");
    EXPECT_EQ(ListedNames(), Names({"Eve"}));
    EXPECT_FALSE(offer->isVisible());
    // The timer's end hides it.
    Delete({"Eve"});
    Key(Qt::Key_Z);
    Key(Qt::Key_Z); // Dee back
    Delete({"Dee", "Eve"});
    ASSERT_TRUE(offer->isVisible());
    emit Find<QTimer>(&window, "tmrUndoOffer")->timeout({});
    EXPECT_FALSE(offer->isVisible());
}

// The trash node shows the trash in place of the list: newest first, with
// time and cause; Restore (Enter too) brings entries back as an undoable
// step, Delete forever (the Delete key too) and Empty trash ask first.
TEST_F(TrashUi, TrashPageRestoresAndDeletesForever) {
    TfrmContacts& window = Start();
    qint64 now = QDateTime(QDate(2024, 5, 6), QTime(7, 8)).toSecsSinceEpoch();
    Session::ContactDB()->SetHistoryClock([&now] { return now; });
    Delete({"Ann"});
    now += 60;
    Delete({"Bob", "Cai"});
    now += 60;
    Delete({"Dee"});

    Tree()->setCurrentItem(FindTrashNode(Tree()));
    auto* stack = Find<QStackedWidget>(&window, "stkContactArea");
    TTrashPane* pane = window.TrashPane();
    ASSERT_EQ(stack->currentWidget(), pane);
    const TTrashListModel* model = pane->Model();
    ASSERT_EQ(model->rowCount(), 4);
    auto cell = [&](int ARow, int AColumn) { return model->index(ARow, AColumn).data().toString(); };
    EXPECT_EQ(cell(0, TTrashListModel::tcName), QStringLiteral("Dee"));
    EXPECT_EQ(cell(3, TTrashListModel::tcName), QStringLiteral("Ann"));
    EXPECT_EQ(cell(3, TTrashListModel::tcTime), QStringLiteral("2024-5-6 7:08"));
    EXPECT_EQ(cell(0, TTrashListModel::tcCause), QStringLiteral("deleted"));
    EXPECT_EQ(Find<QLabel>(pane, "lblTrashCount")->text(), QStringLiteral("4 contacts in the trash"));

    // Restore with Enter: Dee is back in the list, and Ctrl+Z sends her away again.
    QTreeView* view = pane->View();
    view->selectionModel()->select(model->index(0, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    Key(Qt::Key_Return, Qt::NoModifier, view);
    EXPECT_EQ(ListedNames(), Names({"Dee", "Eve"}));
    EXPECT_EQ(model->rowCount(), 3);
    EXPECT_EQ(TrashNodeText(), QStringLiteral("Trash (3)"));
    EXPECT_EQ(Find<QPushButton>(&window, "btnUndo")->toolTip(), QStringLiteral("Undo Restore (1 contact)"));
    Key(Qt::Key_Z, Qt::ControlModifier, view);
    EXPECT_EQ(ListedNames(), Names({"Eve"}));
    EXPECT_EQ(model->rowCount(), 4);

    // Delete forever of two entries with the Delete key: No keeps them, Yes erases them.
    view->selectionModel()->select(model->index(1, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view->selectionModel()->select(model->index(2, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    Key(Qt::Key_Delete, Qt::NoModifier, view);
    EXPECT_EQ(FDialogs->Texts(TShownKind::skQuestion).last(),
              QStringLiteral("Delete 2 contacts forever? They cannot be restored."));
    EXPECT_EQ(model->rowCount(), 4);
    FDialogs->PushAnswer(true);
    Key(Qt::Key_Delete, Qt::NoModifier, view);
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_EQ(Session::ContactDB()->GetTrashCount(), 2);
    EXPECT_EQ(ListedNames(), Names({"Eve"})); // the list itself is untouched

    // The Restore button with two selected.
    view->selectAll();
    Click(pane, "btnTrashRestore");
    EXPECT_EQ(ListedNames().size(), 3);
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_FALSE(Find<QPushButton>(pane, "btnEmptyTrash")->isEnabled());

    // Empty trash: No keeps, Yes empties. (The Delete button over the
    // trash page means Delete forever: Eve is deleted from the list.)
    Tree()->setCurrentItem(Tree()->topLevelItem(0));
    Delete({"Eve"});
    Tree()->setCurrentItem(FindTrashNode(Tree()));
    EXPECT_EQ(model->rowCount(), 1);
    Click(pane, "btnEmptyTrash");
    EXPECT_EQ(Session::ContactDB()->GetTrashCount(), 1);
    FDialogs->PushAnswer(true);
    Click(pane, "btnEmptyTrash");
    EXPECT_EQ(FDialogs->Texts(TShownKind::skQuestion).last(),
              QStringLiteral("Empty the trash? 1 contacts will be deleted forever."));
    EXPECT_EQ(Session::ContactDB()->GetTrashCount(), 0);
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(TrashNodeText(), QStringLiteral("Trash (0)"));
    // Undo of the delete of an entry emptied for good reports it.
    Key(Qt::Key_Z, Qt::ControlModifier, view);
    EXPECT_EQ(FDialogs->Count(TShownKind::skError), 1);

    // Another node brings the list back; the trash node survives a reload.
    Tree()->setCurrentItem(Tree()->topLevelItem(0));
    EXPECT_EQ(stack->currentWidget(), Find<QWidget>(&window, "pnlContactList"));
    Tree()->setCurrentItem(FindTrashNode(Tree()));
    Click(&window, "btnRefreshContact");
    EXPECT_TRUE(IsTrashNode(Tree()->currentItem()));
    EXPECT_EQ(stack->currentWidget(), pane);
}

// A tag change through the tag panel is a step of its own.
TEST_F(TrashUi, TagChangeIsUndone) {
    TfrmContacts& window = Start();
    const int ann = IDOf("Ann");
    FList->SetItemIndex(FList->Model()->FindEntry(ann));
    Click(&window, "btnModifyContactTags");
    auto* panel = Find<TContactTagsPanel>(&window, "pnlContactTags");
    ASSERT_TRUE(panel->isVisible());
    panel->tvContactTags->topLevelItem(0)->setCheckState(0, Qt::Checked);
    panel->btnSaveContactTagsClick();
    ASSERT_EQ(Session::ContactDB()->GetContactTagsStr(ann), QStringLiteral("[Work]"));
    EXPECT_EQ(Find<QPushButton>(&window, "btnUndo")->toolTip(), QStringLiteral("Undo Tags (1 contact)"));
    Key(Qt::Key_Z);
    EXPECT_EQ(Session::ContactDB()->GetContactTagsStr(ann), QString());
    EXPECT_EQ(FList->GetCurrentContactData()->FContactTags, QString());
}

} // namespace
