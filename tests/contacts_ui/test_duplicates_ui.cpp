// Finding and merging duplicates from the main window, on a real user
// database: the finder lists the groups with their reasons, the review
// dialog merges, Ctrl+Z gives both contacts back, and the list's menu
// merges ticked contacts the finder did not group.
#include "ContactDBModel.h"
#include "ContactListView.h"
#include "ContactsUiSupport.h"
#include "UnitContacts.h"
#include "UnitFindDuplicates.h"
#include "UnitMergeContacts.h"

#include <QAction>
#include <QComboBox>
#include <QListView>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

namespace {

struct TSeed {
    const char* Name;
    const char* Phone;
    const char* Email;
};
const TSeed kSeeds[] = {
    {"Ann Lee", "13800138000", ""},
    {"ann lee", "+86 138-0013-8000", "ann@example.com"},
    {"Bob", "13900000001", ""},
    {"Bob", "13900000002", ""}, // a namesake, never grouped as the same person
    {"Cai", "13700000000", ""},
};

class DuplicatesUi : public TContactsUiFixture {
protected:
    void SetUp() override {
        TContactsUiFixture::SetUp();
        SetCommon("IsFirstTimeRunApp", QStringLiteral("0"));
    }
    void TearDown() override {
        FWindow.reset();
        TContactsUiFixture::TearDown();
    }

    TfrmContacts& Start() {
        const QString file = GetUserContactDBFile(1);
        EXPECT_TRUE(PrepareUserContactDB(file, 1));
        {
            TContactDBModel db(file, 1);
            for (const TSeed& seed : kSeeds) {
                TKtContact c;
                c.FContactObj = std::make_unique<TKtContactDBList>();
                auto add = [&](const char* AType, const char* AText) {
                    if (!*AText)
                        return;
                    auto item = std::make_unique<TKtContactDB>();
                    EXPECT_TRUE(
                        db.FindUserFieldType(QString::fromLatin1(AType), item->FFieldID, item->FFieldTypeID));
                    item->FContent = QString::fromUtf8(AText);
                    c.FContactObj->push_back(std::move(item));
                };
                add("Name", seed.Name);
                add("CellPhone", seed.Phone);
                add("HomeEmail", seed.Email);
                EXPECT_TRUE(db.AddContact(c));
                FIDs.push_back(c.FContactID);
            }
        }
        FWindow = std::make_unique<TfrmContacts>();
        FDialogs = std::make_unique<TScriptedDialogService>();
        EXPECT_TRUE(StartSignedIn(*FWindow));
        QApplication::setActiveWindow(FWindow.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(FWindow.get()));
        return *FWindow;
    }
    QStringList ListedNames() const { return ListNames(); }
    // Every item of a contact as "type=content", in stored order.
    QStringList ItemsOf(int AContactID) const {
        TContactVersion state;
        Session::ContactDB()->GetCurrentContactVersion(AContactID, state);
        QStringList items;
        for (const TContactVersionItem& item : state.Items)
            items << QString::number(item.FieldTypeID) + QLatin1Char('=') + item.Content;
        return items;
    }

    std::unique_ptr<TfrmContacts> FWindow;
    std::unique_ptr<TScriptedDialogService> FDialogs;
    std::vector<int> FIDs;
};

} // namespace

TEST_F(DuplicatesUi, FindReviewMergeAndUndo) {
    TfrmContacts& window = Start();
    const QStringList annBefore = ItemsOf(FIDs[0]);
    const QStringList ann2Before = ItemsOf(FIDs[1]);
    int groupsBefore = -1, groupsAfter = -1, rows = -1;
    bool namesakesTicked = true;
    WithModals([&] { window.FindDuplicatesButton()->click(); },
               {[&](QDialog* ADialog) {
                    auto* finder = qobject_cast<TfrmFindDuplicates*>(ADialog);
                    ASSERT_TRUE(finder);
                    groupsBefore = int(finder->Groups().size());
                    ASSERT_EQ(groupsBefore, 2);
                    EXPECT_EQ(finder->Groups()[0].Reason, TDuplicateReason::SameNameAndPhone);
                    EXPECT_TRUE(finder->IsGroupTicked(0));
                    EXPECT_EQ(finder->Groups()[1].Reason, TDuplicateReason::SameNameOnly);
                    namesakesTicked = finder->IsGroupTicked(1);
                    finder->SetCurrentGroup(0);
                    finder->btnReviewClick(); // opens the merge dialog
                    groupsAfter = int(finder->Groups().size());
                    finder->reject();
                },
                [&](QDialog* ADialog) {
                    auto* merge = qobject_cast<TfrmMergeContacts*>(ADialog);
                    ASSERT_TRUE(merge);
                    // Two names to choose from, one phone (the same number
                    // written twice) and the e-mail.
                    rows = merge->ItemTable()->rowCount();
                    EXPECT_EQ(merge->SurvivorID(), FIDs[1]);
                    Click(merge, "btnMerge");
                }});
    EXPECT_FALSE(namesakesTicked);
    EXPECT_EQ(groupsAfter, 1);
    EXPECT_EQ(rows, 4);
    EXPECT_EQ(Session::ContactDB()->GetAllContactsCount(), 4);
    EXPECT_EQ(ListedNames().size(), 4);
    EXPECT_EQ(ItemsOf(FIDs[1]), ann2Before); // the survivor held every distinct item already
    EXPECT_EQ(Find<QPushButton>(&window, "btnUndo")->toolTip(), QStringLiteral("Undo Merge (1 contact)"));

    QApplication::setActiveWindow(&window);
    auto* list = Find<QListView>(&window, "lstBoxContacts");
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Session::ContactDB()->GetAllContactsCount(), 5);
    EXPECT_EQ(ListedNames().size(), 5);
    EXPECT_EQ(ItemsOf(FIDs[0]), annBefore);
    EXPECT_EQ(ItemsOf(FIDs[1]), ann2Before);
    EXPECT_TRUE(FDialogs->Texts(TShownKind::skError).isEmpty());
}

// Namesakes the finder keeps apart can still be merged by hand: tick them,
// "Merge…" in the list's menu, choose what to keep.
TEST_F(DuplicatesUi, MergeTickedContactsFromTheListMenu) {
    TfrmContacts& window = Start();
    auto* merge = window.findChild<QAction*>(QStringLiteral("pmContactsMerge"));
    ASSERT_TRUE(merge);
    window.ContactListView().SetContactChecked(FIDs[2], true);
    merge->trigger(); // one ticked: told how many to tick
    EXPECT_EQ(FDialogs->Texts(TShownKind::skInformation).size(), 1);

    window.ContactListView().SetContactChecked(FIDs[3], true);
    WithModals([&] { merge->trigger(); }, {[&](QDialog* ADialog) {
                   auto* dialog = qobject_cast<TfrmMergeContacts*>(ADialog);
                   ASSERT_TRUE(dialog);
                   dialog->SetSurvivor(FIDs[2]);
                   // Both phones are kept; drop the second.
                   const auto& rows = dialog->Rows();
                   for (int r = 0; r < int(rows.size()); ++r)
                       if (rows[size_t(r)].Item.Content == QStringLiteral("13900000002"))
                           dialog->SetRowKept(r, false);
                   Click(dialog, "btnMerge");
               }});
    EXPECT_EQ(Session::ContactDB()->GetAllContactsCount(), 4);
    EXPECT_EQ(ItemsOf(FIDs[2]), (QStringList{QStringLiteral("1=Bob"), QStringLiteral("4=13900000001")}));
    // The dropped number is kept in the trash with the other Bob.
    EXPECT_EQ(Session::ContactDB()->GetTrashCount(), 1);
}
