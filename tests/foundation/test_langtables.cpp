// Checks the shipped translation tables of the three programs (data/lang/*.lang)
// through the real loader and lookup.

#include "LangTable.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <string>

#ifndef KT_SOURCE_DIR
#error "KT_SOURCE_DIR (the repository root) must be defined for this test"
#endif

namespace {

// Gives the checks a UTF-8 std::string, which compares with plain literals and prints as readable
// text when a check fails.
std::string S(const QString& AText) {
    return AText.toStdString();
}

// The path starts at the source tree, so the result does not depend on the folder the test is run
// from.
QString LangFilePath(const QString& AProgram) {
    return QString::fromUtf8(KT_SOURCE_DIR) + QStringLiteral("/data/lang/") + AProgram +
           QStringLiteral(".lang");
}

// Designer texts of the contact manager's forms that are never translated.
const QSet<QString>& DesignerPlaceholders() {
    // Built on the first call and shared afterwards. The inventory check skips these texts for
    // each program, while the contact manager's test requires them in the inventory and absent
    // from both Chinese lists.
    static const QSet<QString> set{QStringLiteral("D"),
                                   QStringLiteral("E"),
                                   QStringLiteral("TreeViewItem1"),
                                   QStringLiteral("tabItemStep1"),
                                   QStringLiteral("tabItemStep2"),
                                   QStringLiteral("tabItemStep3"),
                                   QStringLiteral("/")};
    return set;
}

// Returns each "%s" and "%d" in order of appearance, repeats included. A text with a count
// followed by a quoted name gives "%d", "%s", so a translation that swaps the two or drops one
// yields a different list.
QStringList Placeholders(const QString& AText) {
    static const QRegularExpression re(QStringLiteral("%[sd]"));
    QStringList found;
    auto it = re.globalMatch(AText);
    while (it.hasNext())
        found.append(it.next().captured());
    return found;
}

// The raw "key=value" lines of each language section, in file order, so that
// faults the loader forgives (a line without "=", a repeated key) show up.
QHash<QString, QStringList> RawLanguageLines(const QString& AFileName) {
    QHash<QString, QStringList> sections;
    QFile file(AFileName);
    // A file that cannot be opened gives an empty result, which the caller's check for three
    // sections turns into a failure.
    if (!file.open(QIODevice::ReadOnly))
        return sections;
    QString current;
    // The lines are not trimmed, so the single blank in "Unknown= " still counts as a value.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("@language "))) {
            // 10 is the length of "@language " with its blank, so "@language zh" leaves "zh".
            current = line.mid(10).trimmed();
            // Indexing adds an empty list for a new name. A section without any lines is thereby
            // still counted, and one that appears twice goes on with the same list.
            sections[current];
        } else if (line.startsWith(QLatin1Char('@'))) {
            // Another "@" line, such as "@inventory", ends the language section. While the name is
            // empty, lines are dropped, so inventory texts are not mistaken for key and value
            // pairs.
            current.clear();
        } else if (!current.isEmpty() && !line.isEmpty()) {
            sections[current].append(line);
        }
    }
    return sections;
}

// Characters that only one of the two Chinese scripts uses: a simplified
// character in the "tw" list or a traditional one in the "zh" list is a
// translation pasted into the wrong language.
const QString kSimplifiedOnly = QStringLiteral(
    "联组导删设时户录码认务项级传载数线动开关这为个图从还号云账类网邮话备绑档发启择编辑标显详进简请输"
    "错误确选复制粘贴条检测归属间钟续处将应态览");
const QString kTraditionalOnly = QStringLiteral(
    "聯組導刪設時戶錄碼認務項級傳載數線動開關這為個圖從還號雲帳類網郵話備綁檔發啟擇編輯標顯詳進簡請輸"
    "錯誤確選複製貼條檢測歸屬間鐘續處將應態覽");

// Collects the characters of AText that occur in ASet, each once and in order of first appearance.
// "联系人" checked against the simplified set gives "联". An empty result means that none was found.
QString CharsFrom(const QString& AText, const QString& ASet) {
    QString hits;
    for (const QChar c : AText)
        if (ASet.contains(c) && !hits.contains(c))
            hits.append(c);
    return hits;
}

// Restores the process-wide table and language after a lookup test.
class AppLangGuard {
public:
    // The initialisers run before the body, so the old table is read before it is replaced. The
    // language is only saved here; the test chooses its own with SetCurrentLang.
    explicit AppLangGuard(const TLangTable* ATable) : FOldTable(AppLangTable()), FOldLang(CurrentLang()) {
        SetAppLangTable(ATable);
    }
    ~AppLangGuard() {
        // The table under test must outlive the guard, because it stays registered until this
        // line.
        SetAppLangTable(FOldTable);
        SetCurrentLang(FOldLang);
    }
    // A copy would restore the old state a second time, possibly after another test has set its
    // own.
    AppLangGuard(const AppLangGuard&) = delete;
    AppLangGuard& operator=(const AppLangGuard&) = delete;

private:
    // Borrowed, not owned: the pointer is only handed back, so the old table must still exist when
    // the guard ends.
    const TLangTable* FOldTable;
    QString FOldLang;
};

// ---------------------------------------------------------------------------
// Checks every program's table must pass.

class LangTableFile : public ::testing::TestWithParam<const char*> {
protected:
    // Runs before each test with a fresh FTable. A failed ASSERT here keeps the test body from
    // running, so the bodies can count on a loaded table.
    void SetUp() override {
        FFileName = LangFilePath(QString::fromUtf8(GetParam()));
        ASSERT_TRUE(FTable.LoadFromFile(FFileName)) << S(FFileName);
    }
    QString FFileName;
    TLangTable FTable;
};

TEST_P(LangTableFile, HasThreeLanguagesInOrderWithTheirTitles) {
    // Compared as a list, so a different order or an additional language fails as well.
    EXPECT_EQ(FTable.Languages(),
              (QStringList{QStringLiteral("zh"), QStringLiteral("en"), QStringLiteral("tw")}));
    EXPECT_EQ(S(FTable.LanguageList(QStringLiteral("zh"))->value(QStringLiteral("_LangTitle"))), "简体中文");
    EXPECT_EQ(S(FTable.LanguageList(QStringLiteral("en"))->value(QStringLiteral("_LangTitle"))), "English");
    EXPECT_EQ(S(FTable.LanguageList(QStringLiteral("tw"))->value(QStringLiteral("_LangTitle"))), "繁體中文");
}

TEST_P(LangTableFile, InventoryIsTranslatedIntoBothChineseLists) {
    const QStringList& inventory = FTable.Inventory();
    ASSERT_FALSE(inventory.isEmpty());
    // The set drops repeats, so the sizes agree only when every text is unique.
    EXPECT_EQ(QSet<QString>(inventory.begin(), inventory.end()).size(), inventory.size())
        << "an inventory text is listed twice";
    EXPECT_TRUE(inventory.contains(QStringLiteral("_LangTitle")));
    // "en" is not checked because a key missing there is shown as itself, and the keys are already
    // English.
    for (const char* lang : {"zh", "tw"}) {
        const auto* list = FTable.LanguageList(QString::fromUtf8(lang));
        // Stops the test here when the language is missing, since the loop below uses the pointer.
        ASSERT_NE(list, nullptr) << lang;
        for (const QString& key : inventory) {
            if (DesignerPlaceholders().contains(key))
                continue;
            // A missing key and an empty value both give an empty string, so one check covers the
            // two.
            EXPECT_FALSE(list->value(key).isEmpty()) << lang << " lacks: " << S(key);
        }
    }
}

TEST_P(LangTableFile, EveryLineIsAUniqueKeyWithAValue) {
    // The file is read a second time without the loader, to have something to hold the loader's
    // result against.
    const QHash<QString, QStringList> raw = RawLanguageLines(FFileName);
    ASSERT_EQ(raw.size(), 3);
    for (auto it = raw.cbegin(); it != raw.cend(); ++it) {
        QSet<QString> seen;
        for (const QString& line : it.value()) {
            // Position -1 means no "=" and 0 means an empty key; both fail. "Unknown= " has its
            // "=" at 7 and a size of 9, and 7 < 8 passes, while "Empty=" has 5 and 6, and 5 < 5
            // fails.
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            ASSERT_GT(eq, 0) << S(it.key()) << ": not a key=value line: " << S(line);
            const QString key = line.left(eq);
            EXPECT_FALSE(seen.contains(key)) << S(it.key()) << ": key listed twice: " << S(key);
            seen.insert(key);
            // An empty value would silently show the English key.
            EXPECT_LT(eq, line.size() - 1) << S(it.key()) << ": empty value for " << S(key);
        }
        // Both the loader's line count and the size of its list must match the raw lines. A line
        // that was skipped, or a key merged with another, would make one of them smaller.
        EXPECT_EQ(FTable.LineCount(it.key()), it.value().size()) << S(it.key());
        EXPECT_EQ(FTable.LanguageList(it.key())->size(), it.value().size()) << S(it.key());
    }
}

TEST_P(LangTableFile, TranslationsKeepThePlaceholdersOfTheirKeys) {
    // The "en" list is included, since its values replace their keys in the same way. A message is
    // filled in after translation, so the translated text must take the same arguments in the same
    // order as its key.
    for (const QString& lang : FTable.Languages()) {
        const auto* list = FTable.LanguageList(lang);
        for (auto it = list->cbegin(); it != list->cend(); ++it)
            EXPECT_EQ(Placeholders(it.key()), Placeholders(it.value()))
                << S(lang) << ": " << S(it.key()) << " => " << S(it.value());
    }
}

TEST_P(LangTableFile, ChineseListsUseTheirOwnScript) {
    // Only values are searched, not keys. Characters that both scripts share are in neither set
    // and pass in both lists.
    const auto* zh = FTable.LanguageList(QStringLiteral("zh"));
    for (auto it = zh->cbegin(); it != zh->cend(); ++it)
        EXPECT_TRUE(CharsFrom(it.value(), kTraditionalOnly).isEmpty())
            << "traditional characters in zh: " << S(it.key()) << " => " << S(it.value());
    const auto* tw = FTable.LanguageList(QStringLiteral("tw"));
    for (auto it = tw->cbegin(); it != tw->cend(); ++it)
        EXPECT_TRUE(CharsFrom(it.value(), kSimplifiedOnly).isEmpty())
            << "simplified characters in tw: " << S(it.key()) << " => " << S(it.value());
}

INSTANTIATE_TEST_SUITE_P(Programs, LangTableFile,
                         ::testing::Values("ktContacts", "ktUpgrade", "ktLocalUserManager"),
                         [](const ::testing::TestParamInfo<const char*>& AInfo) {
                             // The program name becomes the end of the test's name. GoogleTest
                             // accepts only letters, digits and underscores there, so a program
                             // name with a dash or a dot would need converting first.
                             return std::string(AInfo.param);
                         });

// ---------------------------------------------------------------------------
// The contact manager's table.

class ContactsLangTable : public ::testing::Test {
protected:
    // Loads the table once for all tests of this class, which only read it. The result is kept in
    // FLoaded so that each test can check it in SetUp.
    static void SetUpTestSuite() {
        FTable = new TLangTable;
        FLoaded = FTable->LoadFromFile(LangFilePath(QStringLiteral("ktContacts")));
    }
    static void TearDownTestSuite() {
        delete FTable;
        FTable = nullptr;
    }
    // Failing here skips the test body, so no test works on a table that did not load.
    void SetUp() override { ASSERT_TRUE(FLoaded); }
    // Reads the list directly, without the fallbacks of a lookup, so a missing entry shows as
    // empty instead of as its key. ALang must name a list that the table has.
    static QString Value(const char* ALang, const QString& AKey) {
        return FTable->LanguageList(QString::fromUtf8(ALang))->value(AKey);
    }
    static TLangTable* FTable;
    static bool FLoaded;
};
TLangTable* ContactsLangTable::FTable = nullptr;
bool ContactsLangTable::FLoaded = false;

TEST_F(ContactsLangTable, InventoryHoldsTheSourceTextsAndTheAuthorLine) {
    const QStringList& inventory = FTable->Inventory();
    // The source texts of the program (the CSV mapping's name parts "Given
    // name" and "Family name" and its choice names such as "Home phone"
    // among them) plus the author's name of the about box.
    EXPECT_EQ(inventory.size(), 384);
    EXPECT_EQ(S(inventory.first()), "Total %d Contacts");
    // Keys with doubled blanks, quotes or the old spellings must stay exactly
    // as the code writes them, or the lookup misses them.
    for (const QString& key :
         {QStringLiteral("Tags  (%d)"), QStringLiteral("The contacts having telephone number  (%d)"),
          QStringLiteral("There have been %d contact(s) with the same name \"%s\"!  What will you "
                         "do next?"),
          QStringLiteral("Field \"%s\" can not be empty!"),
          QStringLiteral("Invalid char \"%s\" in \"%s\" field!"),
          QStringLiteral("This local user's contact database file \"%s\" not found!"),
          QStringLiteral("Importing contacts will begin. Click on button \"Yes\" to start!"),
          QStringLiteral("Login Binding Cloud Accout"), QStringLiteral("Logout Cloud Accout"),
          QStringLiteral("Paste the contact \"%s\" ?")}) {
        EXPECT_TRUE(inventory.contains(key)) << S(key);
        EXPECT_FALSE(Value("zh", key).isEmpty()) << S(key);
    }
    for (const QString& placeholder : DesignerPlaceholders()) {
        EXPECT_TRUE(inventory.contains(placeholder)) << S(placeholder);
        // The texts must be absent, not merely empty. A lookup then returns the key, which is the
        // designer text itself.
        EXPECT_FALSE(FTable->LanguageList(QStringLiteral("zh"))->contains(placeholder));
        EXPECT_FALSE(FTable->LanguageList(QStringLiteral("tw"))->contains(placeholder));
    }
}

TEST_F(ContactsLangTable, FixedRowsHaveTheirExactValues) {
    struct Row {
        const char* Lang;
        QString Key;
        const char* Value;
    };
    // These values come straight from the lists. The "en" row whose value equals its key therefore
    // proves that the entry exists, which a lookup could not show, as it would return the same
    // text by falling back.
    const Row rows[] = {
        {"zh", QStringLiteral("Total %d Contacts"), "共 %d 联系人"},
        {"zh", QStringLiteral("Unknown"), " "},
        {"en", QStringLiteral("Unknown"), " "},
        {"tw", QStringLiteral("Unknown"), " "},
        {"zh", QStringLiteral("Name"), "姓名"},
        {"zh", QStringLiteral("Cell phone"), "手机"},
        {"zh", QStringLiteral("All tags"), "全部群组"},
        {"zh", QStringLiteral("Tags"), "群组"},
        {"zh", QStringLiteral("Sort by Name"), "按姓名"},
        {"zh", QStringLiteral("DESC"), "降序"},
        {"zh", QStringLiteral("Male"), "男"},
        {"zh", QStringLiteral("Female"), "女"},
        {"zh", QStringLiteral("Field \"%s\" can not be empty!"), "字段 “%s” 不能为空！"},
        {"zh", QStringLiteral("Support cellphone location and type"), "支持手机号码归属地及类型（中国大陆）"},
        {"en", QStringLiteral("Support cellphone location and type"),
         "Support cellphone location and type (Mainland China)"},
        {"en", QStringLiteral("NickName"), "Nickname"},
        {"en", QStringLiteral("Korvanta Nimbra Contacts"), "Korvanta Nimbra Contacts"},
        {"zh", QStringLiteral("Korvanta Nimbra Contacts"), "Korvanta 云通讯录"},
        {"tw", QStringLiteral("Korvanta Nimbra Contacts"), "Korvanta 雲端通訊錄"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(S(Value(row.Lang, row.Key)), row.Value) << row.Lang << ": " << S(row.Key);
    // Older wordings stay translated for texts that still carry them.
    for (const char* lang : {"zh", "tw"})
        for (const QString& key : {QStringLiteral("Import/Export Contact"), QStringLiteral("Infomation"),
                                   QStringLiteral("Information"), QStringLiteral("Copy")})
            EXPECT_FALSE(Value(lang, key).isEmpty()) << lang << ": " << S(key);
}

TEST_F(ContactsLangTable, LangTranslateFallsBackToEnglishThenToTheKey) {
    // Created before the first SetCurrentLang, so the old language is the one saved, and it is
    // restored however the test ends.
    AppLangGuard guard(FTable);
    struct Case {
        const char* Lang;
        QString Key;
        const char* Expected;
    };
    // The "fr" rows follow the fallback step by step: "NickName" has an "en" value that differs
    // from the key, so "Nickname" proves that this list was used, while "Edit" has none there and
    // returns as the key.
    const Case cases[] = {
        {"zh", QStringLiteral("Sort by Name"), "按姓名"},
        {"en", QStringLiteral("Sort by Name"), "Sort by Name"},
        {"en", QStringLiteral("Edit"), "Edit"}, // absent from the en list
        {"zh", QStringLiteral("Unknown"), " "}, // one blank is a value, not a miss
        {"en", QStringLiteral("Unknown"), " "},
        {"ZH", QStringLiteral("Sort by Name"), "按姓名"}, // language names ignore case
        {"tw", QStringLiteral("Total %d Contacts"), "共 %d 位聯絡人"},
        {"zh", QStringLiteral("A text nobody translated"), "A text nobody translated"},
        {"fr", QStringLiteral("NickName"), "Nickname"}, // unknown language: the en list
        {"fr", QStringLiteral("Unknown"), " "},
        {"fr", QStringLiteral("Edit"), "Edit"}, // ... then the key itself
        {"", QStringLiteral("Support cellphone location and type"),
         "Support cellphone location and type (Mainland China)"},
    };
    for (const Case& c : cases) {
        // The current language is shared by the process and LangTranslate takes no language, so it
        // has to be set before each lookup.
        SetCurrentLang(QString::fromUtf8(c.Lang));
        EXPECT_EQ(S(LangTranslate(c.Key)), c.Expected) << "[" << c.Lang << "] " << S(c.Key);
    }
    // A formatted message keeps working after translation.
    SetCurrentLang(QStringLiteral("zh"));
    // The translation comes first and the name is filled in afterwards. A key with the name
    // already in it would not be found in the table.
    EXPECT_EQ(S(LangTranslate(QStringLiteral("Field \"%s\" can not be empty!"))
                    .replace(QStringLiteral("%s"), QStringLiteral("姓名"))),
              "字段 “姓名” 不能为空！");
}

// ---------------------------------------------------------------------------
// The two small programs: their titles and statuses through the lookup.

TEST(SmallProgramLangTables, TitlesAndStatusesTranslate) {
    // Both tables are asked directly through Translate, so the process-wide table and language
    // stay untouched and no guard is needed. An untranslated text comes back as its key, which is
    // why the status loop at the end requires a result that differs from the key.
    TLangTable upgrade;
    ASSERT_TRUE(upgrade.LoadFromFile(LangFilePath(QStringLiteral("ktUpgrade"))));
    TLangTable users;
    ASSERT_TRUE(users.LoadFromFile(LangFilePath(QStringLiteral("ktLocalUserManager"))));

    struct Case {
        const TLangTable* Table;
        const char* Lang;
        QString Key;
        const char* Expected;
    };
    // Some "en" values differ from their keys, such as the title of the user manager, so English
    // texts also have to go through the lookup. The unknown language "xx" still yields a usable
    // text.
    const Case cases[] = {
        {&upgrade, "zh", QStringLiteral("Korvanta Upgrade Program"), "Korvanta 升级程序"},
        {&upgrade, "en", QStringLiteral("Korvanta Upgrade Program"), "Korvanta Upgrade Program"},
        {&upgrade, "tw", QStringLiteral("Upgrade package damage"), "升級套件已損毀"},
        {&upgrade, "zh", QStringLiteral("Download: %s, Total: %s, Speed: %s"),
         "已下载：%s，总计：%s，速度：%s"},
        {&upgrade, "en", QStringLiteral("Ready"), "Ready"},
        {&users, "zh", QStringLiteral("Local User Manager"), "Korvanta 本地用户管理器"},
        {&users, "en", QStringLiteral("Local User Manager"), "Korvanta Local User Manager"},
        {&users, "tw", QStringLiteral("Locked ?"), "已鎖定？"},
        {&users, "xx", QStringLiteral("Admin"), "Admin"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S(c.Table->Translate(QString::fromUtf8(c.Lang), c.Key)), c.Expected)
            << "[" << c.Lang << "] " << S(c.Key);
    // Every status the upgrade list shows is translated.
    for (const char* status :
         {"Ready", "Parameter Error", "Downloading", "Download Finished", "Download Failed", "Upgrading",
          "Upgrade successfully", "Upgrade Failed", "Upgrade package damage"})
        for (const char* lang : {"zh", "tw"})
            EXPECT_NE(S(upgrade.Translate(QString::fromUtf8(lang), QString::fromUtf8(status))), status)
                << lang << ": " << status;
}

} // namespace
