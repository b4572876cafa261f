// The contact list's searches, sort and entry lines as plain functions
// over records: no window, no database.
#include "ContactDBModel.h"
#include "ContactListSearch.h"

#include <gtest/gtest.h>

namespace {

TEST(ContactListRules, IsAllLettersAndSortWithoutTieBreak) {
    struct TCase {
        const char* Text;
        bool AllLetters;
    };
    for (const TCase& c :
         {TCase{"zs", true}, TCase{" ZhangSan ", true}, TCase{"", true}, TCase{"   ", true},
          TCase{"o h", false}, TCase{"ohn1", false}, TCase{"é", false}, TCase{"张", false}}) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(IsAllLetters(QString::fromUtf8(c.Text)), c.AllLetters);
    }
    // Ordinal UTF-16 order of the full key: upper case before lower case.
    TKtContactList list;
    for (const char* key : {"b", "ABCDEFGHJ", "A", "a", "ABCDEFGHI", "B", "ABCDEFGH"}) {
        list.push_back(std::make_unique<TKtContact>());
        list.back()->FContactNamePyFull = QString::fromLatin1(key);
    }
    SortContactList(list, TContactSortField::csfName, TContactSortOrder::csoAsc);
    QStringList keys;
    for (const auto& c : list)
        keys << c->FContactNamePyFull;
    EXPECT_EQ(keys, (QStringList{"A", "ABCDEFGH", "ABCDEFGHI", "ABCDEFGHJ", "B", "a", "b"}));
    SortContactList(list, TContactSortField::csfName, TContactSortOrder::csoDesc);
    EXPECT_EQ(list.front()->FContactNamePyFull, QStringLiteral("b"));
    EXPECT_EQ(list[3]->FContactNamePyFull, QStringLiteral("ABCDEFGHJ"));
    SortContactList(list, TContactSortField(7), TContactSortOrder::csoAsc); // unknown field: unchanged
    EXPECT_EQ(list.front()->FContactNamePyFull, QStringLiteral("b"));
    // A keyword holding the item separator still matches within one item only.
    TKtContact c;
    c.FContactObj = std::make_unique<TKtContactDBList>();
    for (const char* content : {"ab", "cd"}) {
        c.FContactObj->push_back(std::make_unique<TKtContactDB>());
        c.FContactObj->back()->FContent = QString::fromLatin1(content);
    }
    EXPECT_EQ(BuildContactSearchText(c),
              QStringLiteral("ab") + kContentSeparator + QStringLiteral("cd") + kContentSeparator);
    EXPECT_FALSE(ContactContentMatches(c, QStringLiteral("bc")));
    TTextColumn column;
    column.AppendContents(c);
    EXPECT_EQ(column.At(0), BuildContactSearchText(c).toUtf8());
    EXPECT_FALSE(ContactContentMatches(c, QStringLiteral("b") + kContentSeparator + QStringLiteral("c")));
    EXPECT_TRUE(ContactContentMatches(c, QStringLiteral("cd")));
}

// The scans over texts laid end to end: whole units only, never across two
// entries, every matching entry once.
TEST(ContactListRules, TextColumnScan) {
    TTextColumn column;
    for (const char* text : {"ab", "", "cabc", "x\u3412\u7856", "b"})
        column.Append(QString::fromUtf8(text));
    struct TCase {
        const char* Keyword;
        std::vector<char> Expected;
    };
    for (const TCase& c :
         {TCase{"b", {1, 0, 1, 0, 1}}, TCase{"ab", {1, 0, 1, 0, 0}}, TCase{"bc", {0, 0, 1, 0, 0}},
          TCase{"bb", {0, 0, 0, 0, 0}},     // "b" + "b" of two entries
          TCase{"\u3412", {0, 0, 0, 1, 0}}, // a whole character
          TCase{"\u5634", {0, 0, 0, 0, 0}}, // not there
          TCase{"", {0, 0, 0, 0, 0}}}) {
        SCOPED_TRACE(c.Keyword);
        std::vector<char> matches;
        FindInTextColumn(column, QString::fromUtf8(c.Keyword), matches);
        EXPECT_EQ(matches, c.Expected);
    }
    column.Replace(1, u"zz");
    EXPECT_EQ(column.At(1), "zz");
    EXPECT_EQ(column.At(2), "cabc");
    EXPECT_EQ(column.At(4), "b");
    std::vector<char> matches;
    EXPECT_TRUE(FindInTextColumn(column, QStringLiteral("z"), matches));
    EXPECT_EQ(matches, (std::vector<char>{0, 1, 0, 0, 0}));
    // A lone surrogate cannot be looked for in UTF-8: the caller is told.
    EXPECT_FALSE(FindInTextColumn(column, QString(QChar(0xD800)), matches));

    // Pinyin prefixes: short keys from the copy, long keys from the record.
    TKtContact c;
    c.FContactNamePyFull = QStringLiteral("OUYANGXIUYING");
    c.FContactNamePyFirst = QStringLiteral("OYXY");
    const TPinyinPrefix prefix = MakePinyinPrefix(c);
    for (auto [key, match] :
         {std::pair{"OUYANGXIUY", true}, std::pair{"OUYANGXIUX", false}, std::pair{"OYX", true},
          std::pair{"OYXYZ", false}, std::pair{"OUYANGXI", true}}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(PinyinPrefixMatches(prefix, c, QString::fromLatin1(key)), match);
    }
    EXPECT_FALSE(PinyinPrefixMatches(prefix, c, QStringLiteral("OYXY") + QChar(0)));
}

// Letters-only keywords also find the start of a word of the name, nick
// name, company or e-mail, and the start of a syllable of the name's full
// pinyin key; the column the list scans agrees with the rule on the record.
TEST(ContactListRules, WordAndSyllableStarts) {
    EXPECT_EQ(SearchWords(u"bob.miller@siemens-ag.co_uk"),
              (QStringList{"bob", "miller", "siemens", "ag", "co", "uk"}));
    EXPECT_EQ(SearchWords(QString::fromUtf8("华为Huawei 技术 Émile3+x")),
              (QStringList{"huawei", QString::fromUtf8("émile3"), "x"}));
    EXPECT_TRUE(SearchWords(QString::fromUtf8("张三，。")).isEmpty());

    struct TItem {
        const char* Title;
        const char* Type;
        const char* Content;
    };
    const std::vector<std::vector<TItem>> contacts = {
        {{"Name", "Name", "Bob Miller"}},
        {{"Name", "Name", "Anna"}, {"Job", "Company", "Siemens AG"}, {"Job", "Position", "Engineer"}},
        {{"Name", "Name", "曾小明"}, {"NickName", "NickName", "Tiger_Lily"}},
        {{"Name", "Name", "John"},
         {"Email", "HomeEmail", "j.doe-smith@mail_box.example.com"},
         {"Note", "Note", "private words"}},
        {{"Name", "Name", "华为Huawei 技术"}},
    };
    TKtContactList list;
    TTextColumn column;
    for (const auto& items : contacts) {
        auto c = std::make_unique<TKtContact>();
        c->FContactObj = std::make_unique<TKtContactDBList>();
        for (const TItem& def : items) {
            auto item = std::make_unique<TKtContactDB>();
            item->FFieldTitle = QString::fromLatin1(def.Title);
            item->FFieldType = QString::fromLatin1(def.Type);
            item->FContent = QString::fromUtf8(def.Content);
            c->FContactObj->push_back(std::move(item));
        }
        c->FContactName = TContactDBModel::GetContactFieldValue(*c, QStringLiteral("Name"));
        column.Append(BuildContactWordStarts(*c));
        list.push_back(std::move(c));
    }
    struct TCase {
        const char* Keyword;
        std::vector<char> Expected; // per contact above
    };
    const TCase cases[] = {
        {"miller", {1, 0, 0, 0, 0}},    {" MiLL ", {1, 0, 0, 0, 0}}, // trimmed, case-blind
        {"iller", {0, 0, 0, 0, 0}},                                  // inside a word
        {"bobmiller", {0, 0, 0, 0, 0}},                              // words are matched one at a time
        {"siemens", {0, 1, 0, 0, 0}},   {"ag", {0, 1, 0, 0, 0}},
        {"engineer", {0, 0, 0, 0, 0}}, // the position is no company
        {"xiaoming", {0, 0, 1, 0, 0}},  {"ming", {0, 0, 1, 0, 0}},
        {"zengxiao", {0, 0, 1, 0, 0}},  {"iao", {0, 0, 0, 0, 0}},  // not at a syllable
        {"engxiao", {0, 0, 0, 0, 0}},   {"lily", {0, 0, 1, 0, 0}}, // nick name, after "_"
        {"ohn", {0, 0, 0, 0, 0}},       {"john", {0, 0, 0, 1, 0}},
        {"doe", {0, 0, 0, 1, 0}}, // e-mail parts around "." "-" "@" "_"
        {"smith", {0, 0, 0, 1, 0}},     {"mail", {0, 0, 0, 1, 0}},
        {"box", {0, 0, 0, 1, 0}},       {"com", {0, 0, 0, 1, 0}},
        {"oe", {0, 0, 0, 0, 0}},        {"words", {0, 0, 0, 0, 0}}, // the note is not searched
        {"huawei", {0, 0, 0, 0, 1}},                                // a Latin word after CJK characters
        {"weihuawei", {0, 0, 0, 0, 1}},                             // syllables run on into the Latin ones
        {"shu", {0, 0, 0, 0, 1}},       {"uawei", {0, 0, 0, 0, 0}},
        {"", {0, 0, 0, 0, 0}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Keyword);
        const QString keyword = QString::fromUtf8(c.Keyword);
        std::vector<char> onRecords;
        for (const auto& contact : list)
            onRecords.push_back(ContactWordStartMatches(*contact, keyword));
        EXPECT_EQ(onRecords, c.Expected);
        std::vector<char> inColumn;
        ASSERT_TRUE(FindInTextColumn(column, WordStartSearchKey(keyword), inColumn));
        if (!keyword.trimmed().isEmpty()) {
            EXPECT_EQ(inColumn, c.Expected);
        }
    }
    // A keyword holding the mark cannot join two words.
    EXPECT_FALSE(
        ContactWordStartMatches(*list[0], QStringLiteral("bob") + kWordStart + QStringLiteral("miller")));
}

// The entry's second and third lines: every phone joined by a blank, the
// note on one line.
TEST(ContactListRules, EntryLines) {
    TKtContact c;
    c.FContactObj = std::make_unique<TKtContactDBList>();
    for (auto [title, content] : {std::pair{"Phone", "138 1"}, std::pair{"Note", "a\r\nb\r\n\r\nc"},
                                  std::pair{"Email", "x@y"}, std::pair{"Phone", "010"}}) {
        c.FContactObj->push_back(std::make_unique<TKtContactDB>());
        c.FContactObj->back()->FFieldTitle = QString::fromLatin1(title);
        c.FContactObj->back()->FContent = QString::fromLatin1(content);
    }
    EXPECT_EQ(ContactListPhones(c), QStringLiteral("138 1 010"));
    EXPECT_EQ(ContactListNote(c), QStringLiteral("a b  c"));
}

} // namespace
