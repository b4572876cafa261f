// The fixed-text translator on real widgets (offscreen platform).
#include "FixedTextTranslator.h"
#include "GuiTestSupport.h"
#include "LangTable.h"
#include "TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Checks that registered windows follow the language set on the shared translator and get their
// designed texts back afterwards. The fixture loads this table anew for each test. TSampleWindow
// mixes texts that are keys, texts that are not, and user data that must stay untouched. The tests
// switch the language and compare what the widgets show, in part through FixedTextsOf, which
// returns the texts by widget name.
const char* kTable = R"(@inventory
Save
@language zh
_LangTitle=简体中文
Window=窗口
Save=保存
Name=姓名
Options=选项
Tags=群组
General=常规
Admin=管理员
Open=打开
Type=类型
All tags=全部群组
Cell phone=手机
Search=搜索
Caption Key=标题
@language en
_LangTitle=English
Caption Key=The Caption
Save=Save Now
@language tw
_LangTitle=繁體中文
Save=儲存
)";

// Every kind of fixed text in one window.
class TSampleWindow : public QWidget {
public:
    // What is set here counts as the designed text. The object names matter too: the expected map
    // finds the texts by them, so renaming a widget breaks its entry.
    TSampleWindow() {
        setObjectName(QStringLiteral("frmSample"));
        setWindowTitle(QStringLiteral("Window"));
        auto* lyt = new QVBoxLayout(this);
        // Adding a widget to the layout also makes it a child of the window, which then frees it.
        auto add = [&](QWidget* w, const char* name) {
            w->setObjectName(QString::fromLatin1(name));
            lyt->addWidget(w);
        };
        add(new QLabel(QStringLiteral("Name")), "lblName");
        add(new QPushButton(QStringLiteral("Save")), "btnSave");
        // Has no entry in the table, so it must look the same in each language.
        add(new QCheckBox(QStringLiteral("Not a key")), "chkbxOther");
        add(new QGroupBox(QStringLiteral("Options")), "grpOptions");
        auto* tabs = new QTabWidget;
        tabs->addTab(new QWidget, QStringLiteral("General"));
        tabs->addTab(new QWidget, QStringLiteral("Tags"));
        add(tabs, "tabOptions");
        auto* combo = new QComboBox;
        // One key and one text that is no key in the same list: item 0 becomes 管理员, item 1 stays
        // "User".
        combo->addItems({QStringLiteral("Admin"), QStringLiteral("User")});
        add(combo, "cmbbxType");
        auto* tree = new QTreeWidget;
        tree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Type")});
        auto* root = new QTreeWidgetItem(tree, {QStringLiteral("All tags")});
        // A child item, to prove that the translation goes below the top level of a tree.
        new QTreeWidgetItem(root, {QStringLiteral("Tags")});
        add(tree, "tvTags");
        auto* list = new QListWidget;
        list->addItems({QStringLiteral("Cell phone"), QStringLiteral("Work")});
        add(list, "lstBoxPhones");
        auto* table = new QTableWidget(1, 2);
        table->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Type")});
        table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("Name"))); // a cell: data
        add(table, "gridUsers");
        auto* edit = new QLineEdit;
        edit->setText(QStringLiteral("Name")); // typed data
        edit->setPlaceholderText(QStringLiteral("Search"));
        add(edit, "edtSearch");
        auto* dataCombo = new QComboBox;
        dataCombo->addItem(QStringLiteral("Admin"));
        // Marks the items as data. The same "Admin" that is translated in cmbbxType has to stay as
        // it is here.
        dataCombo->setProperty("ktDataTexts", true);
        add(dataCombo, "cmbbxData");
        // The menu is in no layout, so its parent argument alone ties it to the window.
        auto* menu = new QMenu(QStringLiteral("Options"), this);
        menu->setObjectName(QStringLiteral("pmOptions"));
        QAction* open = menu->addAction(QStringLiteral("Open"));
        open->setObjectName(QStringLiteral("actOpen"));
    }
};

class FixedTextTranslator : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestApp(); }
    // The table is loaded and installed before the language is set, so that lookups have something
    // to work on.
    void SetUp() override {
        FTable.LoadFromText(QString::fromUtf8(kTable));
        SetAppLangTable(&FTable);
        FixedTexts().SetLanguage(QStringLiteral("en"));
    }
    // The language goes back while the table is still installed. The pointer is then cleared
    // before FTable is destroyed, so it never points at a dead table.
    void TearDown() override {
        FixedTexts().SetLanguage(QStringLiteral("en"));
        SetAppLangTable(nullptr);
    }
    TLangTable FTable;
};

TEST_F(FixedTextTranslator, SwitchingToZhAndBackRestoresEveryDesignedText) {
    TSampleWindow window;
    FixedTexts().Register(&window);
    window.show();
    // Taken in English, before the first switch, as the baseline for the way back.
    const auto designed = FixedTextsOf(&window);

    FixedTexts().SetLanguage(QStringLiteral("zh"));
    auto zh = FixedTextsOf(&window);
    // A key is the object name plus a suffix: a number for an item or tab, h and a number for a
    // header, ph for a placeholder, cell for the table cell. So tvTagsh1 is the second header of
    // the tree, and tvTags1 is the child item.
    const std::map<std::string, QString> expected = {
        {"title", QStringLiteral("窗口")},          {"lblName", QStringLiteral("姓名")},
        {"btnSave", QStringLiteral("保存")},        {"chkbxOther", QStringLiteral("Not a key")},
        {"grpOptions", QStringLiteral("选项")},     {"tabOptions0", QStringLiteral("常规")},
        {"tabOptions1", QStringLiteral("群组")},    {"cmbbxType0", QStringLiteral("管理员")},
        {"cmbbxType1", QStringLiteral("User")},     {"tvTagsh0", QStringLiteral("姓名")},
        {"tvTagsh1", QStringLiteral("类型")},       {"tvTags0", QStringLiteral("全部群组")},
        {"tvTags1", QStringLiteral("群组")},        {"lstBoxPhones0", QStringLiteral("手机")},
        {"lstBoxPhones1", QStringLiteral("Work")},  {"gridUsersh0", QStringLiteral("姓名")},
        {"gridUsersh1", QStringLiteral("类型")},    {"gridUserscell", QStringLiteral("Name")},
        {"edtSearch", QStringLiteral("Name")},      {"edtSearchph", QStringLiteral("搜索")},
        {"cmbbxData0", QStringLiteral("Admin")},    {"pmOptions", QStringLiteral("选项")},
        {"action:actOpen", QStringLiteral("打开")},
    };
    // Only the texts listed in the map are compared. A name missing from the snapshot gives an
    // empty text and so fails.
    for (const auto& [where, text] : expected)
        EXPECT_EQ(zh[where], text) << where;

    FixedTexts().SetLanguage(QStringLiteral("tw"));
    // Goes from zh straight to tw, so the lookup must start from the designed "Save" and not from
    // the 保存 on show.
    EXPECT_EQ(FixedTextsOf(&window)["btnSave"], QStringLiteral("儲存"));
    EXPECT_EQ(FixedTextsOf(&window)["lblName"], QStringLiteral("Name")); // not in the tw list

    // "en" shows the designed texts, not the values of the "en" list.
    FixedTexts().SetLanguage(QStringLiteral("en"));
    EXPECT_EQ(FixedTextsOf(&window), designed);
    // The table's "en" list turns Save into "Save Now", so a lookup in that list would show up on
    // this button.
    EXPECT_EQ(window.findChild<QPushButton*>(QStringLiteral("btnSave"))->text(), QStringLiteral("Save"));
}

TEST_F(FixedTextTranslator, EveryOpenWindowFollowsAndClosedOnesAreForgotten) {
    TSampleWindow first;
    FixedTexts().Register(&first);
    // On the heap, so that it can be freed in the middle of the test while the first window lives
    // on.
    auto* second = new TSampleWindow;
    FixedTexts().Register(second);
    FixedTexts().SetLanguage(QStringLiteral("zh"));
    delete second;       // closed and freed: the next switch must not touch it
    TSampleWindow third; // registered while zh is active: translated at once
    FixedTexts().Register(&third);
    // No switch follows the registration, so Register itself must have translated the label.
    EXPECT_EQ(third.findChild<QLabel*>(QStringLiteral("lblName"))->text(), QStringLiteral("姓名"));
    FixedTexts().SetLanguage(QStringLiteral("en"));
    EXPECT_EQ(first.findChild<QLabel*>(QStringLiteral("lblName"))->text(), QStringLiteral("Name"));
    // This window was never shown in English before, so its designed texts must have been kept
    // when it was registered under zh.
    EXPECT_EQ(third.findChild<QLabel*>(QStringLiteral("lblName"))->text(), QStringLiteral("Name"));
    // An unknown language shows the designed texts.
    FixedTexts().SetLanguage(QStringLiteral("fr"));
    EXPECT_EQ(first.findChild<QLabel*>(QStringLiteral("lblName"))->text(), QStringLiteral("Name"));
}

TEST_F(FixedTextTranslator, TextsSetByCodeAreLookedUpWhenShownAndKeysFollowLangTranslate) {
    // Set before the window is built, so registering it already translates the texts that the code
    // below then overwrites.
    FixedTexts().SetLanguage(QStringLiteral("zh"));
    TSampleWindow window;
    FixedTexts().Register(&window);
    auto* label = window.findChild<QLabel*>(QStringLiteral("lblName"));
    auto* combo = window.findChild<QComboBox*>(QStringLiteral("cmbbxType"));
    // Code puts English texts in before the window is shown.
    label->setText(QStringLiteral("Cell phone"));
    // Becomes item 2, behind the "Admin" and "User" from the constructor.
    combo->addItem(QStringLiteral("Admin"));
    window.show();
    // No language switch happens in between, so showing the window is what triggers this lookup.
    EXPECT_EQ(label->text(), QStringLiteral("手机"));
    EXPECT_EQ(combo->itemText(2), QStringLiteral("管理员"));

    // A caption from the table: LangTranslate, so the "en" list applies.
    FixedTexts().SetTranslatedText(&window, "windowTitle", QStringLiteral("Caption Key"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("标题"));
    FixedTexts().SetLanguage(QStringLiteral("en"));
    // Under "en" the title takes its value from the "en" list, unlike the label below, which goes
    // back to its own text.
    EXPECT_EQ(window.windowTitle(), QStringLiteral("The Caption"));
    // The text set by code has taken the place of the constructor's "Name" as the one to return
    // to.
    EXPECT_EQ(label->text(), QStringLiteral("Cell phone"));
    FixedTexts().SetLanguage(QStringLiteral("zh"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("标题"));
    // A caption code sets itself later replaces the key.
    window.setWindowTitle(QStringLiteral("Window"));
    // zh is already active, yet the call must still go over the window, or the new title would
    // stay in English.
    FixedTexts().SetLanguage(QStringLiteral("zh"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("窗口"));
}

} // namespace
