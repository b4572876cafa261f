// The main window's contact list on a real user database: searches, tag
// filter, sort, check marks and the maintenance operations.
#include "ContactBatchRunner.h"
#include "ContactDBModel.h"
#include "ContactListDelegate.h"
#include "ContactListModel.h"
#include "ContactListView.h"
#include "ContactsUiSupport.h"
#include "DialogService.h"
#include "UnitContacts.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace {

struct TItemDef {
    const char* Type; // field type key of the catalogue
    const char* Content;
};

// Contacts of the fixture, in the order they are stored (ascending IDs).
struct TContactDef {
    const char* Name;
    std::vector<TItemDef> Items;
    const char* Tags;
};

const std::vector<TContactDef> kContacts = {
    {"张三", {{"CellPhone", "13800001111"}, {"Note", "line one\r\nline two"}}, "[Family]"},
    {"John", {{"HomeEmail", "john@example.org"}, {"Note", "o h my"}}, "[Work]"},
    {"赵四", {{"CellPhone", "13911112222"}, {"HomePhone", "010 1388"}}, "[Family][Work]"},
    {"Bobby", {{"Note", "bob1 is the login"}}, ""},
    {"Zoe Stone", {{"CellPhone", "+86 138 0000"}}, "[Work]"},
};

class ContactList : public TContactsUiFixture {
protected:
    void SetUp() override {
        TContactsUiFixture::SetUp();
        SetCommon("IsFirstTimeRunApp", QStringLiteral("0"));
    }

    // Stores the contacts in admin's database, one update time each (the
    // first oldest), so that both sort fields give a known order.
    void StoreContacts(const std::vector<TContactDef>& ADefs) {
        const QString file = GetUserContactDBFile(1);
        ASSERT_TRUE(PrepareUserContactDB(file, 1));
        TContactDBModel db(file, 1);
        int minute = 0;
        for (const TContactDef& def : ADefs) {
            TKtContact c = MakeContact(db, def);
            ASSERT_TRUE(db.AddContact(c));
            if (*def.Tags) {
                ASSERT_TRUE(db.UpdateContactTags(c.FContactID, QString::fromUtf8(def.Tags)));
            }
            db.SQLiteDB().Exec(
                QStringLiteral("UPDATE AB_Contacts SET UpdateTime = ? WHERE ContactID = ?"),
                {FormatDateTimeText(TDateTime::FromDate(2024, 1, 1, 8, minute++)), c.FContactID});
        }
    }

    static TKtContact MakeContact(TContactDBModel& ADB, const TContactDef& ADef) {
        TKtContact c;
        c.FContactObj = std::make_unique<TKtContactDBList>();
        auto add = [&](const char* AType, const QString& AContent) {
            auto item = std::make_unique<TKtContactDB>();
            EXPECT_TRUE(ADB.FindUserFieldType(QString::fromLatin1(AType), item->FFieldID, item->FFieldTypeID))
                << AType;
            item->FContent = AContent;
            c.FContactObj->push_back(std::move(item));
        };
        add("Name", QString::fromUtf8(ADef.Name));
        for (const TItemDef& item : ADef.Items)
            add(item.Type, QString::fromUtf8(item.Content));
        return c;
    }

    // Starts the window signed in as admin over the stored contacts.
    TfrmContacts& Start(const std::vector<TContactDef>& ADefs = kContacts) {
        StoreContacts(ADefs);
        auto window = std::make_shared<TfrmContacts>();
        FWindowHolder = window;
        FDialogs = std::make_unique<TScriptedDialogService>();
        EXPECT_TRUE(StartSignedIn(*window));
        QApplication::setActiveWindow(window.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        FList = &window->ContactListView();
        QObject::connect(FList, &TContactListView::CurrentContactChanged,
                         [this](TKtContact* AContact) { FShown = AContact; });
        return *window;
    }

    TfrmContacts& Window() { return *FWindowHolder; }
    QListView* ListBox() { return Find<QListView>(&Window(), "lstBoxContacts"); }

    // Names of the visible entries in list order.
    QStringList VisibleNames() {
        QStringList names;
        auto* model = FList->Model();
        for (int row = 0; row < model->rowCount(); ++row)
            names << model->index(row).data().toString();
        return names;
    }
    QString SelectedName() {
        TKtContact* contact = FList->GetCurrentContactData();
        return contact ? contact->FContactName : QStringLiteral("<none>");
    }
    QString CountText() { return Find<QLabel>(&Window(), "lblContactCount")->text(); }
    static QString Count(int AN) { return QStringLiteral("Total %1 Contacts").arg(AN); }
    int IDOf(const char* AName) {
        for (const auto& c : Session::ContactList())
            if (c->FContactName == QString::fromUtf8(AName))
                return c->FContactID;
        ADD_FAILURE() << "no contact " << AName;
        return 0;
    }

    // Types AText into the search box and presses Enter there.
    void SearchBox(const QString& AText) {
        auto* edit = Find<QLineEdit>(&Window(), "edtSearchKeyword");
        edit->setText(AText);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    void TearDown() override {
        FWindowHolder.reset();
        TContactsUiFixture::TearDown();
    }

    std::shared_ptr<TfrmContacts> FWindowHolder;
    std::unique_ptr<TScriptedDialogService> FDialogs;
    TContactListView* FList = nullptr;
    TKtContact* FShown = reinterpret_cast<TKtContact*>(1); // not yet emitted
};

QStringList Names(std::initializer_list<const char*> ANames) {
    QStringList list;
    for (const char* name : ANames)
        list << QString::fromUtf8(name);
    return list;
}

// The search box: letters only search the pinyin keys from their start,
// anything else searches the item contents exactly as typed.
TEST_F(ContactList, SearchBoxPicksPinyinOrContentSearch) {
    Start();
    struct TCase {
        const char* Keyword;
        QStringList Expected; // visible, in list order (sorted by name)
    };
    const TCase cases[] = {
        {"zs", Names({"张三", "赵四"})},    // initials ZS of ZHANGSAN and ZHAOSI
        {"ZHANGS", Names({"张三"})},        // full key
        {" zha ", Names({"张三", "赵四"})}, // the pinyin keyword is trimmed
        {"zoes", Names({"Zoe Stone"})},     // Latin letters are their own key
        {"ohn", {}},                        // letters only: no content search
        {"jo", Names({"John"})},
        {"ohn1", {}},                                  // content: nobody holds it
        {"o h", Names({"John"})},                      // content: the note "o h my"
        {"138", Names({"张三", "赵四", "Zoe Stone"})}, // inside any item
        {" 138", Names({"赵四", "Zoe Stone"})},        // the blank is searched too
        {"Bob1", {}},                                  // case-sensitive
        {"bob1", Names({"Bobby"})},
        {"@example", Names({"John"})},
        {"[Family]", {}}, // the tags text is no content
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Keyword);
        SearchBox(QString::fromUtf8(c.Keyword));
        EXPECT_EQ(VisibleNames(), c.Expected);
        EXPECT_EQ(CountText(), Count(int(c.Expected.size())));
        EXPECT_EQ(SelectedName(), c.Expected.isEmpty() ? QStringLiteral("<none>") : c.Expected.first());
        EXPECT_EQ(FShown, FList->GetCurrentContactData()); // the detail pane follows
    }
}

// Letters also find the start of a word or of a pinyin syllable, through
// the search box, also after a re-sort has moved the prepared texts.
TEST_F(ContactList, LettersFindWordAndSyllableStarts) {
    Start({{"Bob Miller", {{"WorkEmail", "bob@example.org"}}, ""},
           {"曾小明", {{"Company", "Siemens AG"}}, ""},
           {"John", {{"Note", "miller"}}, ""}});
    auto* byName = FList->SortMenu()->findChild<QAction*>(QStringLiteral("pmSortItem1"));
    for (int round = 0; round < 2; ++round) {
        for (auto [keyword, expected] :
             {std::pair{"miller", Names({"Bob Miller"})}, std::pair{"siemens", Names({"曾小明"})},
              std::pair{"xiaoming", Names({"曾小明"})}, std::pair{"ming", Names({"曾小明"})},
              std::pair{"example", Names({"Bob Miller"})}, std::pair{"iao", QStringList()},
              std::pair{"ohn", QStringList()}}) {
            SCOPED_TRACE(keyword);
            SearchBox(QString::fromLatin1(keyword));
            EXPECT_EQ(VisibleNames(), expected);
            EXPECT_EQ(CountText(), Count(int(expected.size())));
            EXPECT_EQ(SelectedName(), expected.isEmpty() ? QStringLiteral("<none>") : expected.first());
        }
        byName->trigger(); // reloads the entries from the old search texts
        Find<QLineEdit>(&Window(), "edtSearchKeyword")->setFocus(); // the sort left it on the list
    }
}

// Blanks only, and clearing the box (also by Escape), show everyone again.
TEST_F(ContactList, BlanksOrAnEmptyBoxShowAll) {
    Start();
    auto* edit = Find<QLineEdit>(&Window(), "edtSearchKeyword");
    for (const char* blanks : {"   ", " "}) {
        SearchBox(QStringLiteral("jo"));
        ASSERT_EQ(FList->GetVisibleContactsCount(), 1);
        SearchBox(QString::fromLatin1(blanks));
        EXPECT_EQ(FList->GetVisibleContactsCount(), 5);
        EXPECT_EQ(CountText(), Count(5));
        EXPECT_EQ(FList->GetCurrentContactListItem(), 0);
    }
    SearchBox(QStringLiteral("1388"));
    ASSERT_EQ(FList->GetVisibleContactsCount(), 1);
    edit->clear(); // the clear button, without Enter
    EXPECT_EQ(FList->GetVisibleContactsCount(), 5);

    SearchBox(QStringLiteral("1388"));
    ASSERT_EQ(FList->GetVisibleContactsCount(), 1);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_EQ(FList->GetVisibleContactsCount(), 5);

    // Typing alone does not search.
    edit->setText(QStringLiteral("John"));
    EXPECT_EQ(FList->GetVisibleContactsCount(), 5);
}

// The tag filter, a text search over a selected tag, and "All tags".
TEST_F(ContactList, TagFilterAndSearchesOverIt) {
    Start();
    struct TCase {
        const char* Tag;
        QStringList Expected;
    };
    const TCase cases[] = {
        {"Work", Names({"John", "赵四", "Zoe Stone"})},
        {"Family", Names({"张三", "赵四"})},
        {"Fam", {}}, // whole names only
        {"", Names({"Bobby", "John", "张三", "赵四", "Zoe Stone"})},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Tag);
        FList->SearchContactsByTag(QString::fromUtf8(c.Tag));
        EXPECT_EQ(VisibleNames(), c.Expected);
        EXPECT_EQ(CountText(), Count(int(c.Expected.size())));
        EXPECT_EQ(SelectedName(), c.Expected.isEmpty() ? QStringLiteral("<none>") : c.Expected.first());
    }
    // A search while a tag is selected searches all contacts.
    FList->SearchContactsByTag(QStringLiteral("Family"));
    SearchBox(QStringLiteral("bob1"));
    EXPECT_EQ(VisibleNames(), Names({"Bobby"}));
}

// Every click on a sort item flips the order, also across fields; the list
// is rebuilt without check marks and with its first entry selected.
TEST_F(ContactList, SortFlipsTheOrderOnEveryClick) {
    SetUserOption(1, "ContactSortField", QStringLiteral("1")); // update time, ascending
    TfrmContacts& window = Start();
    const QStringList byTime = Names({"张三", "John", "赵四", "Bobby", "Zoe Stone"});
    const QStringList byName = Names({"Bobby", "John", "张三", "赵四", "Zoe Stone"});
    ASSERT_EQ(VisibleNames(), byTime);
    QMenu* menu = FList->SortMenu();
    ASSERT_NE(menu, nullptr);
    auto* byNameItem = menu->findChild<QAction*>(QStringLiteral("pmSortItem1"));
    auto* byTimeItem = menu->findChild<QAction*>(QStringLiteral("pmSortItem2"));
    ASSERT_TRUE(byNameItem && byTimeItem);
    EXPECT_TRUE(byTimeItem->isChecked());
    EXPECT_EQ(byTimeItem->text(), QStringLiteral("Sort by Update Time ASC"));
    EXPECT_EQ(byNameItem->text(), QStringLiteral("Sort by Name"));

    int reloads = 0;
    QObject::connect(FList, &TContactListView::ContactListReloaded, [&] { ++reloads; });
    struct TStep {
        QAction* Item;
        QStringList Expected;
        const char* Text;
        int Field, Order;
    };
    auto reversed = [](QStringList AList) {
        std::reverse(AList.begin(), AList.end());
        return AList;
    };
    const TStep steps[] = {
        {byNameItem, reversed(byName), "Sort by Name DESC", 0, 1}, // another field, still flips
        {byNameItem, byName, "Sort by Name ASC", 0, 0},
        {byTimeItem, reversed(byTime), "Sort by Update Time DESC", 1, 1},
        {byNameItem, byName, "Sort by Name ASC", 0, 0},
    };
    for (const TStep& s : steps) {
        SCOPED_TRACE(s.Text);
        FList->chkbxCheckedAllClick(true);
        FList->SetItemIndex(3);
        s.Item->trigger();
        EXPECT_EQ(VisibleNames(), s.Expected);
        EXPECT_EQ(s.Item->text(), QString::fromLatin1(s.Text));
        EXPECT_TRUE(s.Item->isChecked());
        EXPECT_EQ(int(window.FOptions.FContactSortField), s.Field);
        EXPECT_EQ(int(window.FOptions.FContactSortOrder), s.Order);
        EXPECT_EQ(FList->GetCheckedContactsCount(), 0);
        EXPECT_EQ(FList->GetCurrentContactListItem(), 0);
        EXPECT_EQ(SelectedName(), s.Expected.first());
        // The session's list is in the same order.
        QStringList session;
        for (const auto& c : Session::ContactList())
            session << c->FContactName;
        EXPECT_EQ(session, s.Expected);
    }
    EXPECT_EQ(reloads, 4);
    // A language switch re-sets the composed texts of the menu and the count.
    FixedTexts().SetLanguage(QStringLiteral("zh"));
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(byNameItem->text(), LangTranslate(QStringLiteral("Sort by Name")) + QLatin1Char(' ') +
                                      LangTranslate(QStringLiteral("ASC")));
    EXPECT_NE(byNameItem->text(), QStringLiteral("Sort by Name ASC"));
    EXPECT_EQ(byTimeItem->text(), LangTranslate(QStringLiteral("Sort by UpdateTime")));
    EXPECT_EQ(CountText(), QString::fromUtf8("共 5 联系人"));
    FixedTexts().SetLanguage(QStringLiteral("en"));
    byTimeItem->trigger();
    window.close();
    EXPECT_EQ(UserOption(1, "ContactSortField"), QStringLiteral("1"));
    EXPECT_EQ(UserOption(1, "ContactSortOrder"), QStringLiteral("1"));
}

// Select-all marks hidden entries too; only visible checked entries count.
TEST_F(ContactList, CheckedMeansVisibleAndChecked) {
    Start();
    auto* all = Find<QCheckBox>(&Window(), "chkbxCheckedAll");
    all->click();
    EXPECT_EQ(FList->GetCheckedContactsCount(), 5);
    FList->SearchContactsByTag(QStringLiteral("Work"));
    std::vector<int> ids;
    FList->GetCheckedContactsIDList(ids);
    EXPECT_EQ(ids, (std::vector<int>{IDOf("John"), IDOf("赵四"), IDOf("Zoe Stone")}));

    // Unchecking all while filtered reaches the hidden ones too.
    FList->SearchContacts(QStringLiteral("bob1"));
    all->click();
    FList->ResetContactList();
    EXPECT_EQ(FList->GetCheckedContactsCount(), 0);

    // A click on an entry's box toggles that entry only.
    QListView* list = ListBox();
    const QRect rect = list->visualRect(FList->Model()->index(1));
    const QPoint box = TContactListDelegate::CheckRect(rect).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box);
    FList->GetCheckedContactsIDList(ids);
    EXPECT_EQ(ids, std::vector<int>{IDOf("John")});
    FList->SearchContactsByTag(QStringLiteral("Family"));
    EXPECT_EQ(FList->GetCheckedContactsCount(), 0);
    EXPECT_TRUE(FList->GetCheckedContacts().empty());
}

// A contact added while a filter hides others is appended, visible and
// selected; the count shows every entry.
TEST_F(ContactList, AddedContactIsAppendedVisibleAndSelected) {
    Start();
    FList->SearchContactsByTag(QStringLiteral("Family"));
    ASSERT_EQ(FList->GetVisibleContactsCount(), 2);
    auto contact = std::make_unique<TKtContact>();
    {
        TKtContact made = MakeContact(*Session::ContactDB(), {"Adam", {{"CellPhone", "555"}}, ""});
        ASSERT_TRUE(Session::ContactDB()->AddContact(made));
        ASSERT_TRUE(Session::ContactDB()->GetContactData(made.FContactID, *contact));
    }
    TKtContact* added = FList->AddContactToListBox(std::move(contact));
    EXPECT_EQ(VisibleNames(), Names({"张三", "赵四", "Adam"}));
    EXPECT_EQ(FList->GetCurrentContactData(), added);
    EXPECT_EQ(FShown, added);
    EXPECT_EQ(CountText(), Count(6));
    EXPECT_EQ(Session::ContactList().back().get(), added);
    EXPECT_TRUE(FList->IsContactExistsInListBox(added->FContactID));
}

// Maintenance: update in place, removal by the delete command and by sync
// down (with its status lines), and the selection afterwards.
TEST_F(ContactList, UpdateAndRemoveKeepListAndRecordsInStep) {
    Start();
    const int zoe = IDOf("Zoe Stone"), john = IDOf("John"), bob = IDOf("Bobby");

    // Update reloads the same record; the check mark stays.
    TKtContact* record = Session::ContactList().back().get();
    ASSERT_EQ(record->FContactID, zoe);
    FList->SetContactChecked(zoe, true);
    TKtContact changed;
    ASSERT_TRUE(Session::ContactDB()->GetContactData(zoe, changed));
    changed.FContactObj->back()->FContent = QStringLiteral("+86 777");
    ASSERT_TRUE(Session::ContactDB()->EditContact(changed, {}));
    FList->UpdateContactInListBox(zoe);
    EXPECT_EQ(Session::ContactList().back().get(), record);
    EXPECT_EQ(ContactListPhones(*record), QStringLiteral("+86 777"));
    EXPECT_EQ(FList->GetCheckedContactsCount(), 1);
    FList->SearchContacts(QStringLiteral("777")); // searches the new contents
    EXPECT_EQ(VisibleNames(), Names({"Zoe Stone"}));
    FList->UpdateContactInListBox(99999); // unknown: nothing
    // After an edit the entry loses its mark and the pane shows it again.
    FShown = nullptr;
    FList->RefreshContactDisplay(zoe);
    EXPECT_EQ(FShown, record);
    EXPECT_EQ(FList->GetCheckedContactsCount(), 0);

    // The delete command's removal: first visible entry selected after.
    FList->ResetContactList();
    FList->SetItemIndex(FList->Model()->FindEntry(john));
    FList->RemoveContacts({john, bob});
    EXPECT_EQ(VisibleNames(), Names({"张三", "赵四", "Zoe Stone"}));
    EXPECT_EQ(Session::ContactList().size(), 3u);
    EXPECT_EQ(SelectedName(), QString::fromUtf8("张三"));
    EXPECT_EQ(CountText(), Count(3));
    EXPECT_FALSE(FList->IsContactExistsInListBox(john));

    // Sync down keeps the listed contacts; the selection stays on a kept one.
    FList->SearchContactsByTag(QStringLiteral("Work"));
    FList->SetItemIndex(FList->Model()->FindEntry(zoe));
    const QString zhang = QString::fromUtf8("张三");
    FList->DeleteContactInListBox({IDOf("张三"), zoe});
    EXPECT_EQ(VisibleNames(), Names({"Zoe Stone"}));
    EXPECT_EQ(CountText(), Count(1)); // visible entries
    EXPECT_EQ(SelectedName(), QStringLiteral("Zoe Stone"));
    EXPECT_EQ(Session::ContactList().size(), 2u);
    const QString status = Find<QLabel>(&Window(), "lblSync")->text();
    EXPECT_TRUE(status.startsWith(QString::fromUtf8("Sync Down (1/1) : Delete Contact \"赵四\" [")))
        << status.toStdString();
    FList->ResetContactList();
    EXPECT_EQ(VisibleNames(), (QStringList{zhang, QStringLiteral("Zoe Stone")}));

    // Removing the selected last contacts leaves nothing selected.
    FList->RemoveContacts({IDOf("张三"), zoe});
    EXPECT_EQ(FList->GetCurrentContactData(), nullptr);
    EXPECT_EQ(FShown, nullptr);
    EXPECT_EQ(CountText(), Count(0));
    EXPECT_EQ(FList->GetListBoxPreItemIndex(), -1);
}

// Sync down's view routines go through the list operations; a contact that
// never reached the service stays listed when sync down removes others.
TEST_F(ContactList, SyncDownRoutinesUseTheListOperations) {
    TfrmContacts& window = Start();
    TKtContact made = MakeContact(*Session::ContactDB(), {"Nina", {}, ""});
    ASSERT_TRUE(Session::ContactDB()->AddContact(made));
    const QString selected = SelectedName();
    window.SyncDownContactAdded(made.FContactID);
    EXPECT_EQ(SelectedName(), selected) << "sync down adds behind the person's back";
    EXPECT_TRUE(FList->IsContactExistsInListBox(made.FContactID));
    EXPECT_EQ(CountText(), Count(6));
    window.SyncDownContactAdded(made.FContactID); // already listed: reloaded, not doubled
    EXPECT_EQ(FList->EntryCount(), 6);

    // The service lists only Nina; John was deleted locally by sync down,
    // the others are still stored (never uploaded) and stay.
    const int john = IDOf("John");
    ASSERT_TRUE(Session::ContactDB()->DelContacts({john}));
    TKtContactList keep;
    keep.push_back(std::make_unique<TKtContact>());
    keep.back()->FContactID = made.FContactID;
    window.SyncDownContactsRemoved(keep);
    EXPECT_EQ(FList->EntryCount(), 5);
    EXPECT_FALSE(FList->IsContactExistsInListBox(john));
    EXPECT_EQ(Session::ContactList().size(), 5u);
}

// Photos are read when an entry is painted, not when the list is loaded,
// and a painted contact's picture is kept until its entry is refreshed.
TEST_F(ContactList, PhotosAreReadOnlyForPaintedEntries) {
    std::vector<TContactDef> many;
    std::vector<std::string> names;
    for (int i = 0; i < 80; ++i)
        names.push_back("Person " + std::to_string(100 + i));
    for (const std::string& name : names)
        many.push_back({name.c_str(), {{"CellPhone", "13800000000"}}, ""});
    Start(many);
    QListView* list = ListBox();
    TContactListDelegate* delegate = FList->Delegate();
    list->viewport()->repaint();
    const int shown = list->viewport()->height() / TContactListDelegate::kEntryHeight + 1;
    const int reads = delegate->PhotoReads();
    EXPECT_GT(reads, 0);
    EXPECT_LE(reads, shown + 1);
    list->viewport()->repaint();
    EXPECT_EQ(delegate->PhotoReads(), reads);
    FList->RefreshContactDisplay(FList->GetCurrentContactData()->FContactID);
    list->viewport()->repaint();
    EXPECT_EQ(delegate->PhotoReads(), reads + 1);
    // Scrolling to the end reads the entries that come into view.
    list->scrollToBottom();
    list->viewport()->repaint();
    EXPECT_GT(delegate->PhotoReads(), reads + 1);
    EXPECT_LT(delegate->PhotoReads(), 80);
}

// Keyboard habits: Ctrl+F, Ctrl+A, Enter/F2, Delete, Ctrl+N; the list keeps
// the focus after select-all.
TEST_F(ContactList, KeyboardShortcuts) {
    TfrmContacts& window = Start();
    QListView* list = ListBox();
    list->setFocus();
    int edits = 0, deletes = 0, news = 0;
    QObject::connect(FList, &TContactListView::EditContactRequested, [&] { ++edits; });
    QObject::connect(FList, &TContactListView::DeleteContactsRequested, [&] { ++deletes; });
    QObject::connect(FList, &TContactListView::NewContactRequested, [&] { ++news; });
    // Enter, F2 and Ctrl+N open the contact editor (closed again here).
    auto press = [&](Qt::Key AKey, Qt::KeyboardModifiers AModifiers = {}) {
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        list->setFocus();
        QTest::keyClick(list, AKey, AModifiers);
    };
    WithModals(
        [&] {
            press(Qt::Key_Return);
            press(Qt::Key_F2);
            press(Qt::Key_Delete);
            press(Qt::Key_N, Qt::ControlModifier);
        },
        {Reject(), Reject(), Reject()});
    EXPECT_EQ(edits, 2);
    EXPECT_EQ(deletes, 1);
    EXPECT_EQ(news, 1);
    press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(FList->GetCheckedContactsCount(), 5);
    EXPECT_TRUE(Find<QCheckBox>(&window, "chkbxCheckedAll")->isChecked());
    press(Qt::Key_Space); // the selected entry's mark
    EXPECT_EQ(FList->GetCheckedContactsCount(), 4);
    press(Qt::Key_F, Qt::ControlModifier);
    auto* edit = Find<QLineEdit>(&window, "edtSearchKeyword");
    EXPECT_TRUE(edit->hasFocus());
    QTest::keyClick(edit, Qt::Key_Return); // Enter in the box searches, no edit
    EXPECT_EQ(edits, 2);
}

} // namespace

namespace {

QTreeWidgetItem* TreeItem(QTreeWidget* ATree, const QString& ATag) {
    const auto found = ATree->findItems(ATag, Qt::MatchStartsWith | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

// The tag tree filters the list; "All tags" shows everyone and selects the
// first contact; the detail pane shows the selected contact.
TEST_F(ContactList, TagTreeFiltersAndTheDetailPaneFollowsTheSelection) {
    Start();
    for (const char* tag : {"Family", "Work"})
        ASSERT_TRUE(Session::ContactDB()->AddUserTag(QString::fromLatin1(tag), 0));
    Click(&Window(), "btnRefreshContact"); // reloads the list and rebuilds the tree
    auto* tree = Find<QTreeWidget>(&Window(), "tvUserTagsMain");
    ASSERT_NE(TreeItem(tree, QStringLiteral("Work")), nullptr);
    tree->setCurrentItem(TreeItem(tree, QStringLiteral("Work")));
    EXPECT_EQ(VisibleNames(),
              QStringList({QStringLiteral("John"), QStringLiteral("赵四"), QStringLiteral("Zoe Stone")}));
    EXPECT_EQ(SelectedName(), QStringLiteral("John"));
    EXPECT_EQ(Find<QLabel>(&Window(), "txtContactName")->text(), QStringLiteral("John"));
    EXPECT_TRUE(Find<QPushButton>(&Window(), "btnModifyContactTags")->isEnabled());

    tree->setCurrentItem(tree->topLevelItem(0)); // "All tags"
    EXPECT_EQ(VisibleNames().size(), 5);
    EXPECT_EQ(SelectedName(), VisibleNames().first());
    EXPECT_EQ(Find<QLabel>(&Window(), "txtContactName")->text(), VisibleNames().first());
}

// Delete removes only the visible checked contacts, after the question,
// and queues their deletion on the service; deleting the last contact
// clears the detail pane.
TEST_F(ContactList, DeleteRemovesOnlyVisibleCheckedContacts) {
    Start();
    // Nothing ticked: the selected contact is the one asked about.
    FList->SetItemIndex(FList->Model()->FindEntry(IDOf("John")));
    Click(&Window(), "btnDelContact");
    EXPECT_EQ(FDialogs->Texts(TShownKind::skQuestion), QStringList(QStringLiteral("Delete \"John\"?")));
    EXPECT_TRUE(FList->IsContactExistsInListBox(IDOf("John"))); // No is the default answer
    // Nothing ticked, nothing selected.
    FList->SetItemIndex(-1);
    Click(&Window(), "btnDelContact");
    EXPECT_EQ(FDialogs->Texts(TShownKind::skInformation),
              QStringList(QStringLiteral("Please tick or select the contacts to delete.")));

    Find<QCheckBox>(&Window(), "chkbxCheckedAll")->click();
    FList->SearchContactsByTag(QStringLiteral("Family"));
    const int zhang = IDOf("张三"), zhao = IDOf("赵四");
    Click(&Window(), "btnDelContact"); // No is the default answer
    EXPECT_EQ(Session::ContactList().size(), 5u);
    FDialogs->PushAnswer(true);
    Click(&Window(), "btnDelContact");
    EXPECT_EQ(FDialogs->Texts(TShownKind::skQuestion).last(),
              QStringLiteral("Delete 2 contacts: 张三, 赵四?"));
    EXPECT_EQ(Session::ContactList().size(), 3u);
    EXPECT_EQ(Session::ContactDB()->GetAllContactsCount(), 3);
    EXPECT_FALSE(FList->IsContactExistsInListBox(zhang));
    EXPECT_FALSE(FList->IsContactExistsInListBox(zhao));
    EXPECT_EQ(Session::ContactDB()->GetNimbraQueueCount(), 0); // never uploaded: nothing to delete there

    // The rest, one by one down to none.
    FList->ResetContactList();
    while (!Session::ContactList().empty()) {
        FList->ResetContactList();
        Find<QCheckBox>(&Window(), "chkbxCheckedAll")->setChecked(false);
        Find<QCheckBox>(&Window(), "chkbxCheckedAll")->click();
        FDialogs->PushAnswer(true);
        Click(&Window(), "btnDelContact");
    }
    EXPECT_EQ(CountText(), Count(0));
    EXPECT_EQ(Find<QLabel>(&Window(), "txtContactName")->text(), QString());
    EXPECT_FALSE(Find<QPushButton>(&Window(), "btnEditContact")->isEnabled());
}

// The list keeps the person's place when sync down changes tags and
// contacts behind their back: the search, the selection, the scroll
// position and the check marks stay; a removed selected contact hands the
// selection to its neighbour.
TEST_F(ContactList, SyncDownKeepsThePersonsPlace) {
    std::vector<TContactDef> many;
    std::vector<std::string> names;
    for (int i = 0; i < 120; ++i)
        names.push_back(QStringLiteral("Person %1 %2")
                            .arg(i % 2 ? QStringLiteral("odd") : QStringLiteral("even"))
                            .arg(i, 3, 10, QLatin1Char('0'))
                            .toStdString());
    for (const std::string& name : names)
        many.push_back({name.c_str(), {}, ""});
    TfrmContacts& window = Start(many);
    QListView* list = ListBox();
    // A search, ticks, a selection far down and the view scrolled to it.
    SearchBox(QStringLiteral("n even"));
    ASSERT_EQ(FList->GetVisibleContactsCount(), 60);
    const int picked = IDOf("Person even 080"), below = IDOf("Person even 082");
    FList->SetContactChecked(IDOf("Person even 010"), true);
    FList->SetContactChecked(IDOf("Person odd 011"), true); // hidden by the search
    FList->SetItemIndex(FList->Model()->FindEntry(picked));
    list->scrollTo(list->currentIndex(), QAbstractItemView::PositionAtCenter);
    const int scroll = list->verticalScrollBar()->value();
    ASSERT_GT(scroll, 0);
    const QString top = list->indexAt(QPoint(1, 1)).data().toString();

    // Tags changed on the service: the tree is rebuilt and re-applies its tag.
    window.SyncDownTagsChanged();
    // A contact added by sync down.
    TKtContact made = MakeContact(*Session::ContactDB(), {"Person even 999", {}, ""});
    ASSERT_TRUE(Session::ContactDB()->AddContact(made));
    window.SyncDownContactAdded(made.FContactID);
    QApplication::processEvents(); // the view lays its rows out again
    EXPECT_EQ(Find<QLineEdit>(&Window(), "edtSearchKeyword")->text(), QStringLiteral("n even"));
    EXPECT_EQ(SelectedName(), QStringLiteral("Person even 080"));
    EXPECT_EQ(list->indexAt(QPoint(1, 1)).data().toString(), top);
    EXPECT_EQ(list->verticalScrollBar()->value(), scroll);
    FList->ResetContactList(); // hidden ticks count again once shown
    EXPECT_EQ(FList->GetCheckedContactsCount(), 2);
    SearchBox(QStringLiteral("n even"));
    FList->SetItemIndex(FList->Model()->FindEntry(picked));

    // Sync down removes the selected contact: its neighbour takes over,
    // the others and the search stay.
    TKtContactList keep;
    for (const auto& contact : Session::ContactList())
        if (contact->FContactID != picked) {
            keep.push_back(std::make_unique<TKtContact>());
            keep.back()->FContactID = contact->FContactID;
        }
    ASSERT_TRUE(Session::ContactDB()->DelContacts({picked}));
    window.SyncDownContactsRemoved(keep);
    EXPECT_FALSE(FList->IsContactExistsInListBox(picked));
    EXPECT_EQ(FList->GetCurrentContactData()->FContactID, below);
    EXPECT_EQ(FList->GetVisibleContactsCount(), 60); // 59 of the search and the one added, shown at the end
    EXPECT_GT(list->verticalScrollBar()->value(), 0);
}

// A question about 100,000 contacts names ten of them and fits the screen.
TEST_F(ContactList, DeleteQuestionForManyContactsFitsTheScreen) {
    QStringList names;
    for (int i = 0; i < 100000; ++i)
        names << QStringLiteral("Contact number %1 with a long name").arg(i);
    const QString text = DeleteContactsQuestion(names.mid(0, 10), int(names.size()));
    EXPECT_TRUE(
        text.startsWith(QStringLiteral("Delete 100,000 contacts: Contact number 0 with a long name, ")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("Contact number 9 with a long name, … and 99,990 more?")))
        << text.toStdString();
    EXPECT_EQ(DeleteContactsQuestion({QStringLiteral("张三")}, 1), QStringLiteral("Delete \"张三\"?"));
    FixedTexts().SetLanguage(QStringLiteral("zh"));
    EXPECT_EQ(DeleteContactsQuestion({QStringLiteral("张三"), QStringLiteral("李四")}, 2),
              QStringLiteral("删除 2 个联系人：张三, 李四？"));
    FixedTexts().SetLanguage(QStringLiteral("en"));
    // The real box, as the program shows it.
    QWidget parent;
    parent.resize(800, 600);
    parent.show();
    QRect shown;
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_TRUE(box);
        shown = box->frameGeometry();
        box->close();
    });
    TQtDialogService().AskYesNo(&parent, text);
    const QRect screen = parent.screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(shown)) << shown.width() << "x" << shown.height();
}

} // namespace

namespace {

// The context menu: copy items only on an entry, Paste only for a vCard
// with a name on the clipboard; a pasted contact joins the list without a
// reload, after the question.
TEST_F(ContactList, ContextMenuCopiesAndPastesThroughTheClipboard) {
    TfrmContacts& window = Start();
    auto action = [&](const char* AName) { return window.findChild<QAction*>(QString::fromLatin1(AName)); };
    QApplication::clipboard()->setText(QStringLiteral("just text"));
    const QRect first = ListBox()->visualRect(FList->Model()->index(1));
    window.lstBoxContactsMouseDown(first.center());
    EXPECT_TRUE(action("pmContactsCopyText")->isEnabled());
    EXPECT_TRUE(action("pmContactsCopyContact")->isEnabled());
    EXPECT_FALSE(action("pmContactsPasteContact")->isEnabled());
    const QString copied = SelectedName();

    window.pmContactsCopyContactClick();
    EXPECT_TRUE(QApplication::clipboard()->text().contains(QStringLiteral("FN:") + copied));
    window.lstBoxContactsMouseDown(QPoint(5, ListBox()->viewport()->height() - 2)); // below the entries
    EXPECT_FALSE(action("pmContactsCopyText")->isEnabled());
    EXPECT_TRUE(action("pmContactsPasteContact")->isEnabled());

    window.pmContactsPasteContactClick(); // No is the default answer
    EXPECT_EQ(Session::ContactList().size(), 5u);
    FDialogs->PushAnswer(true);
    window.pmContactsPasteContactClick();
    EXPECT_EQ(
        FDialogs->Texts(TShownKind::skQuestion).last(),
        LangTranslate(QStringLiteral("Paste the contact \"%s\" ?")).replace(QStringLiteral("%s"), copied));
    EXPECT_EQ(Session::ContactList().size(), 6u);
    EXPECT_EQ(SelectedName(), copied);
    EXPECT_EQ(CountText(), Count(6));

    window.pmContactsCopyTextClick();
    EXPECT_TRUE(QApplication::clipboard()->text().contains(copied));
}

} // namespace
