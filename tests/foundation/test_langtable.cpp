/*
 * Loads a small table from text and checks what a lookup returns. A known language answers from
 * its own list, an unknown or empty one from the "en" list, and a key without a value comes back
 * itself. The second test registers the table for the whole process and switches the current
 * language, which LangTranslate then follows.
 */
#include "LangTable.h"
#include "TestSupport.h"

namespace {
// The blank after "Unknown=" is a value in its own right and must survive editing of this text;
// "Empty=" has none and so falls back to its key. "Edit" is left out of the "en" list on purpose
// of the fallback checks.
const char* kTable = R"(# a small table in the shipped format
@inventory
Sort by Name
Edit
Unknown
@language zh
_LangTitle=简体中文
Sort by Name=按姓名
Edit=编辑
Unknown= 
Empty=
A=b=c
@language en
_LangTitle=English
Unknown= 
@language tw
_LangTitle=繁體中文
Sort by Name=按姓名
)";
} // namespace

TEST(LangTable, TranslateWithFallbacks) {
    TLangTable table;
    table.LoadFromText(QString::fromUtf8(kTable));
    EXPECT_EQ(table.Languages(),
              (QStringList{QStringLiteral("zh"), QStringLiteral("en"), QStringLiteral("tw")}));
    EXPECT_EQ(table.Inventory().size(), 3);
    EXPECT_EQ(table.Translate(QStringLiteral("zh"), QStringLiteral("Sort by Name")),
              QStringLiteral("按姓名"));
    EXPECT_EQ(table.Translate(QStringLiteral("ZH"), QStringLiteral("Edit")), QStringLiteral("编辑"));
    EXPECT_EQ(table.Translate(QStringLiteral("en"), QStringLiteral("Sort by Name")),
              QStringLiteral("Sort by Name"));
    EXPECT_EQ(table.Translate(QStringLiteral("en"), QStringLiteral("Edit")), QStringLiteral("Edit"));
    EXPECT_EQ(table.Translate(QStringLiteral("zh"), QStringLiteral("Unknown")), QStringLiteral(" "));
    EXPECT_EQ(table.Translate(QStringLiteral("en"), QStringLiteral("Unknown")), QStringLiteral(" "));
    // Unknown or empty language: the "en" list, then the key.
    EXPECT_EQ(table.Translate(QStringLiteral("fr"), QStringLiteral("Unknown")), QStringLiteral(" "));
    EXPECT_EQ(table.Translate(QString(), QStringLiteral("Edit")), QStringLiteral("Edit"));
    // Empty values fall back to the key; lines split at the first "=".
    EXPECT_EQ(table.Translate(QStringLiteral("zh"), QStringLiteral("Empty")), QStringLiteral("Empty"));
    EXPECT_EQ(table.Translate(QStringLiteral("zh"), QStringLiteral("A")), QStringLiteral("b=c"));
    EXPECT_EQ(table.Translate(QStringLiteral("tw"), QStringLiteral("_LangTitle")),
              QStringLiteral("繁體中文"));
}

TEST(LangTable, ProcessWideCurrentLanguage) {
    TLangTable table;
    table.LoadFromText(QString::fromUtf8(kTable));
    EXPECT_EQ(LangTranslate(QStringLiteral("Edit")), QStringLiteral("Edit")); // no table yet
    SetAppLangTable(&table);
    SetCurrentLang(QStringLiteral("zh"));
    EXPECT_EQ(LangTranslate(QStringLiteral("Edit")), QStringLiteral("编辑"));
    SetCurrentLang(QStringLiteral("en"));
    EXPECT_EQ(LangTranslate(QStringLiteral("Edit")), QStringLiteral("Edit"));
    // The table is a local variable, so its pointer is withdrawn before it goes out of scope.
    // Clearing both settings also gives later tests the state this one expects at its start.
    SetAppLangTable(nullptr);
    SetCurrentLang(QString());
}
