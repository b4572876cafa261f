// The contact tags panel over a detail list in a shown window: opening,
// closing, its size, and Save with the sync job and the report back.
#include "TagsUiSupport.h"

#include "ContactTagsPanel.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

class ContactTagsPanel : public TTagsUiFixture {
protected:
    void SetUp() override {
        TTagsUiFixture::SetUp();
        FWindow = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(FWindow.get());
        FHeader = new QWidget(FWindow.get());
        FHeader->setFixedHeight(89);
        layout->addWidget(FHeader);
        FDetailList = new QTableWidget(FWindow.get());
        layout->addWidget(FDetailList);
        FPanel = new TContactTagsPanel(FDetailList);
        FPanel->HideOnMousePress({FHeader});
        // As in the window: Modify Tags on the header, edits in the cells.
        auto* modify = new QPushButton(QStringLiteral("Modify Tags"), FHeader);
        modify->setObjectName(QStringLiteral("btnModifyContactTags"));
        QObject::connect(modify, &QPushButton::clicked, [this] { FPanel->btnModifyContactTagsClick(false); });
        FDetailList->setRowCount(2);
        FDetailList->setColumnCount(2);
        FDetailList->setCellWidget(0, 1, new QLineEdit(QStringLiteral("13800138000")));
        FPanel->SetContext({[this] { return FModel.get(); }, [this] { return FSelected; },
                            [this](TKtContact& AContact, int) { FSaved << AContact.FContactTags; }});
        FWindow->resize(311, 500);
        FWindow->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
    }
    void TearDown() override {
        FWindow.reset();
        TTagsUiFixture::TearDown();
    }
    QTreeWidget* Tree() { return FPanel->tvContactTags; }
    void Press(QWidget* AWidget) {
        QTest::mousePress(AWidget, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseRelease(AWidget, Qt::LeftButton, {}, QPoint(5, 5));
    }
    int Jobs(int ADealType, int ADealContactID) {
        return QueryInt(QStringLiteral("SELECT COUNT(*) FROM AB_NimbraSyncQueue WHERE DealType = ? AND "
                                       "DealContactID = ?"),
                        {ADealType, ADealContactID});
    }

    std::unique_ptr<QWidget> FWindow;
    QWidget* FHeader = nullptr;
    QTableWidget* FDetailList = nullptr;
    TContactTagsPanel* FPanel = nullptr;
    TKtContact* FSelected = nullptr;
    QStringList FSaved;
};

TEST_F(ContactTagsPanel, OpensWithTheContactsTagsAndToggles) {
    AddTag(QStringLiteral("Work"));
    AddTag(QStringLiteral("Family"));
    auto contact = Load(AddTagged(QStringLiteral("Ann"), QStringLiteral("[Family]")));
    EXPECT_FALSE(FPanel->isVisible());
    EXPECT_EQ(FPanel->width(), 120);

    FPanel->btnModifyContactTagsClick(false); // nothing selected: nothing happens
    EXPECT_FALSE(FPanel->isVisible());

    FSelected = contact.get();
    FPanel->btnModifyContactTagsClick(false);
    ASSERT_TRUE(FPanel->isVisible());
    EXPECT_EQ(FPanel->objectName(), QStringLiteral("pnlContactTags"));
    EXPECT_EQ(TreeShape(Tree()), (QStringList{"Work=1", "Family=2"})); // no counts
    EXPECT_EQ(CheckedTagsText(Tree()), QStringLiteral("[Family]"));
    // Over the detail list, at its right edge.
    EXPECT_EQ(FPanel->parentWidget(), FDetailList);
    EXPECT_EQ(FPanel->geometry().right(), FDetailList->width() - 1);

    NodeByTag(Tree(), QStringLiteral("Work"))->setCheckState(0, Qt::Checked);
    FPanel->btnModifyContactTagsClick(false); // a second click closes without saving
    EXPECT_FALSE(FPanel->isVisible());
    FPanel->btnModifyContactTagsClick(false); // and the next opening starts afresh
    EXPECT_EQ(CheckedTagsText(Tree()), QStringLiteral("[Family]"));

    // A press into the header or anywhere into the detail list closes it,
    // one into the panel does not; Modify Tags on the header toggles.
    Press(Tree()->viewport());
    EXPECT_TRUE(FPanel->isVisible());
    Press(FHeader);
    EXPECT_FALSE(FPanel->isVisible());
    for (QWidget* target : {FDetailList->viewport(), FDetailList->cellWidget(0, 1)}) {
        SCOPED_TRACE(target->metaObject()->className());
        FPanel->btnModifyContactTagsClick(false);
        ASSERT_TRUE(FPanel->isVisible());
        Press(target);
        EXPECT_FALSE(FPanel->isVisible());
    }
    auto* modify = Find<QPushButton>(FHeader, "btnModifyContactTags");
    QTest::mouseClick(modify, Qt::LeftButton);
    EXPECT_TRUE(FPanel->isVisible());
    QTest::mouseClick(modify, Qt::LeftButton);
    EXPECT_FALSE(FPanel->isVisible());
    EXPECT_EQ(StoredTags(contact->FContactID), QStringLiteral("[Family]"));
    EXPECT_TRUE(FSaved.isEmpty());
}

// Flat tags: the panel fits every tag without scrolling, however many
// (within the detail list); multi-level: the designed size.
TEST_F(ContactTagsPanel, SizeFollowsTheTags) {
    auto contact = Load(Add({{tName, QStringLiteral("Ann")}}));
    FSelected = contact.get();
    struct {
        int Tags;
        bool MultiLevel;
        int Height; // 0: fits the tags
    } cases[] = {{2, false, 0}, {9, false, 0}, {9, true, 185}, {0, false, 185}};
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Tags << " tags, multi-level " << c.MultiLevel);
        FModel->SQLiteDB().Exec(QStringLiteral("DELETE FROM AB_UserTags"));
        for (int i = 0; i < c.Tags; ++i)
            AddTag(QStringLiteral("Tag %1").arg(++made));
        FPanel->btnModifyContactTagsClick(c.MultiLevel);
        ASSERT_TRUE(FPanel->isVisible());
        QApplication::processEvents();
        if (c.Height) {
            EXPECT_EQ(FPanel->height(), c.Height);
        } else {
            EXPECT_EQ(Tree()->verticalScrollBar()->maximum(), 0) << "panel height " << FPanel->height();
            const QRect last = Tree()->visualItemRect(Tree()->topLevelItem(c.Tags - 1));
            EXPECT_LE(last.bottom(), Tree()->viewport()->height());
        }
        FPanel->SetContactTagsPanelHide();
    }
    // More tags than the detail list can hold: the panel stops at its height
    // and the tree scrolls.
    for (int i = 0; i < 40; ++i)
        AddTag(QStringLiteral("More %1").arg(i));
    FPanel->btnModifyContactTagsClick(false);
    EXPECT_LE(FPanel->height(), FDetailList->height());
    EXPECT_GT(Tree()->verticalScrollBar()->maximum(), 0);
}

// Save stores the checked tags in tree order, records the sync job that
// fits the contact and reports back; an unchanged or failed save does
// neither.
TEST_F(ContactTagsPanel, SaveStoresTagsAndQueuesTheJob) {
    AddTag(QStringLiteral("A"));
    AddTag(QStringLiteral("B"), QStringLiteral("A"));
    AddTag(QStringLiteral("C"));
    struct {
        const char* Name;
        const char* Initial;
        int ServerID;       // 0: never uploaded
        QStringList Clicks; // in this order
        const char* Stored;
        int DealType; // -1: no job
    } cases[] = {
        {"local contact, reverse clicks", "", 0, {"C", "A"}, "[A][C]", 0},
        {"uploaded contact", "[A]", 4711, {"B"}, "[A][B]", 1},
        {"all tags removed", "[A]", 0, {"A"}, "", 0},
        {"nothing clicked", "[A]", 0, {}, "[A]", -1},
        {"clicked back", "[A]", 4711, {"A", "A"}, "[A]", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const int id = AddTagged(QStringLiteral("Ann"), QString::fromLatin1(c.Initial));
        if (c.ServerID)
            FModel->SQLiteDB().Exec(
                QStringLiteral("UPDATE AB_Contacts SET NimbraContactID = ? WHERE ContactID = ?"),
                {c.ServerID, id});
        auto contact = Load(id);
        FSelected = contact.get();
        FSaved.clear();
        FPanel->btnModifyContactTagsClick(false);
        for (const QString& tag : c.Clicks) {
            QTreeWidgetItem* node = NodeByTag(Tree(), tag);
            node->setCheckState(0, node->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        }
        FPanel->btnSaveContactTags->click();
        EXPECT_FALSE(FPanel->isVisible());
        EXPECT_EQ(StoredTags(id), QString::fromLatin1(c.Stored));
        EXPECT_EQ(contact->FContactTags, QString::fromLatin1(c.Stored));
        if (c.DealType < 0) {
            EXPECT_EQ(FModel->GetNimbraQueueCount(), 0);
            EXPECT_TRUE(FSaved.isEmpty());
        } else {
            EXPECT_EQ(FModel->GetNimbraQueueCount(), 1);
            EXPECT_EQ(Jobs(c.DealType, c.ServerID ? c.ServerID : id), 1);
            EXPECT_EQ(FSaved, QStringList{QString::fromLatin1(c.Stored)});
        }
        FModel->SQLiteDB().Exec(QStringLiteral("DELETE FROM AB_NimbraSyncQueue"));
    }
}

TEST_F(ContactTagsPanel, FailedSaveChangesNothing) {
    AddTag(QStringLiteral("A"));
    auto contact = Load(Add({{tName, QStringLiteral("Ann")}}));
    FSelected = contact.get();
    FailWrites(QStringLiteral("INSERT"), QStringLiteral("AB_ContactTags"), QStringLiteral("1"));
    FPanel->btnModifyContactTagsClick(false);
    NodeByTag(Tree(), QStringLiteral("A"))->setCheckState(0, Qt::Checked);
    FPanel->btnSaveContactTags->click();
    EXPECT_FALSE(FPanel->isVisible());
    EXPECT_EQ(contact->FContactTags, QString());
    EXPECT_EQ(StoredTags(contact->FContactID), QString());
    EXPECT_EQ(FModel->GetNimbraQueueCount(), 0);
    EXPECT_TRUE(FSaved.isEmpty());

    // The selection went away while the panel was open: Save only closes it.
    FPanel->btnModifyContactTagsClick(false);
    FSelected = nullptr;
    FPanel->btnSaveContactTags->click();
    EXPECT_FALSE(FPanel->isVisible());
}

} // namespace
