#pragma once

// The contact manager's translation table and the process-wide pieces the
// account windows use, for tests that drive them on the offscreen platform.
#include "FixedTextTranslator.h"
#include "GuiTestSupport.h"
#include "LangTable.h"
#include "TestSupport.h"

#include <QLineEdit>
#include <QTest>

// Loads data/lang/ktContacts.lang once and makes it the program's table,
// as the contact manager does with its resource.
inline void UseContactsLangTable() {
    static TLangTable* table = [] {
        auto* t = new TLangTable;
        EXPECT_TRUE(t->LoadFromFile(SourceDir() + QStringLiteral("/data/lang/ktContacts.lang")));
        return t;
    }();
    SetAppLangTable(table);
    FixedTexts().SetLanguage(QStringLiteral("en"));
}

// Replaces the text of the line edit AName of AWindow by typing, one key
// event a character (also characters without a key of their own).
inline void TypeInto(QWidget* AWindow, const char* AName, const QString& AText) {
    if (auto* edit = Find<QLineEdit>(AWindow, AName)) {
        edit->clear();
        for (const QChar c : AText)
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

inline QString TextOf(QWidget* AWindow, const char* AName) {
    auto* edit = Find<QLineEdit>(AWindow, AName);
    return edit ? edit->text() : QString();
}
