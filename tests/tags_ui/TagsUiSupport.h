#pragma once

// Tag trees and the detail pane on the offscreen platform, over a user's
// contact database prepared from the shipped template.

#include "AppLanguage.h"
#include "ContactsFixture.h"
#include "FixedTextTranslator.h"
#include "GuiTestSupport.h"
#include "LangTable.h"
#include "UserTagsTree.h"

#include <QTest>
#include <QTreeWidgetItemIterator>

inline QString U(const char* AText) {
    return QString::fromUtf8(AText);
}

class TTagsUiFixture : public TContactsFixture {
protected:
    static void SetUpTestSuite() {
        TestApp();
        InitProgramLanguage(QStringLiteral(":/lang/ktContacts.lang"));
    }
    void SetUp() override {
        TContactsFixture::SetUp();
        FixedTexts().SetLanguage(QStringLiteral("en"));
        OpenUser(1);
    }
    void TearDown() override {
        FixedTexts().SetLanguage(QStringLiteral("en"));
        TContactsFixture::TearDown();
    }

    // Adds a tag under AParent (by name, "" for the top level); its ID.
    int AddTag(const QString& AName, const QString& AParent = QString()) {
        const int parent = AParent.isEmpty() ? 0 : FModel->GetUserTagIDByName(AParent);
        EXPECT_TRUE(FModel->AddUserTag(AName, parent));
        return FModel->GetUserTagIDByName(AName);
    }
    int AddTagged(const QString& AName, const QString& ATags) {
        const int id = Add({{tName, AName}});
        EXPECT_TRUE(FModel->UpdateContactTags(id, ATags));
        return id;
    }
    // The contact as the contact list holds it (items, tags, name).
    std::unique_ptr<TKtContact> Load(int AContactID) {
        TKtContactList list;
        FModel->ListContacts(list);
        for (auto& contact : list)
            if (contact->FContactID == AContactID)
                return std::move(contact);
        ADD_FAILURE() << "contact " << AContactID << " not listed";
        return std::make_unique<TKtContact>();
    }
    QString StoredTags(int AContactID) { return FModel->GetContactTagsStr(AContactID); }
};

// The nodes of a tree in display order, each as depth-marked text
// ("  " per level) + "=" + tag ID, e.g. "A (2)=1", "  B (0)=2".
inline QStringList TreeShape(QTreeWidget* ATree) {
    QStringList shape;
    for (QTreeWidgetItemIterator it(ATree); *it; ++it) {
        int depth = 0;
        for (QTreeWidgetItem* p = (*it)->parent(); p; p = p->parent())
            ++depth;
        shape << QString(depth * 2, QLatin1Char(' ')) + (*it)->text(0) + QLatin1Char('=') +
                     QString::number(TagID(*it));
    }
    return shape;
}

inline QTreeWidgetItem* NodeByTag(QTreeWidget* ATree, const QString& ATagString) {
    for (QTreeWidgetItemIterator it(ATree); *it; ++it)
        if (TagString(*it) == ATagString)
            return *it;
    ADD_FAILURE() << "no node " << ATagString.toStdString();
    return nullptr;
}

// Where screenshots go when KT_SHOTS_DIR is set (looked at by hand).
inline QString ShotsDir() {
    return qEnvironmentVariable("KT_SHOTS_DIR");
}
