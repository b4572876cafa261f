#pragma once

// The contact manager's windows on the offscreen platform: a scratch
// program folder with the shipped template, a real ktSys.db, and helpers
// that answer the modal dialogs start-up and sign-in open.

#include "AppFolders.h"
#include "AppLanguage.h"
#include "FixedTextTranslator.h"
#include "GuiTestSupport.h"
#include "KorvantaCommon.h"
#include "LangTable.h"
#include "LocalPassword.h"
#include "LocalUserDBModel.h"
#include "ScriptedDialogService.h"
#include "Session.h"
#include "Settings.h"
#include "StoreFixture.h"
#include "SysDBSchema.h"
#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QTabWidget>

#include <memory>
#include <vector>

// Lets the event loop run until ACondition holds; false after ATimeoutMs.
inline bool WaitUntil(const std::function<bool()>& ACondition, int ATimeoutMs = 15000) {
    QDeadlineTimer deadline(ATimeoutMs);
    while (!ACondition()) {
        if (deadline.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

inline void SetText(QWidget* AParent, const char* AEdit, const QString& AText) {
    if (auto* e = Find<QLineEdit>(AParent, AEdit))
        e->setText(AText);
}

inline QString TextOf(QWidget* AParent, const char* AEdit) {
    auto* e = Find<QLineEdit>(AParent, AEdit);
    return e ? e->text() : QString();
}

// The sign-in dialog's local tab: name, password, Login.
inline TModalAction LocalLogin(const QString& AName, const QString& APassword) {
    return [AName, APassword](QDialog* ADialog) {
        Find<QTabWidget>(ADialog, "tabLogin")->setCurrentIndex(0);
        SetText(ADialog, "edtLocalUserName", AName);
        SetText(ADialog, "edtLocalUserPassword", APassword);
        Click(ADialog, "btnLogin");
    };
}

// The language dialog: chooses ALang and confirms.
inline TModalAction ChooseLanguage(const QString& ALang) {
    return [ALang](QDialog* ADialog) {
        auto* combo = Find<QComboBox>(ADialog, "cmbbxLang");
        combo->setCurrentIndex(combo->findData(ALang));
        Click(ADialog, "btnOK");
    };
}

inline TModalAction Reject() {
    return [](QDialog* ADialog) { ADialog->reject(); };
}

class TContactsUiFixture : public TStoreFixture {
protected:
    static constexpr const char* kAdminPassword = "Adm1n!pass";

    static void SetUpTestSuite() {
        TestApp();
        InitProgramLanguage(QStringLiteral(":/lang/ktContacts.lang"));
    }

    void SetUp() override {
        ASSERT_NE(AppLangTable(), nullptr);
        FixedTexts().SetLanguage(QStringLiteral("en"));
        TStoreFixture::SetUp();
        if (HasFatalFailure())
            return;
        CreateSysDB(GetSysDBFile(), QString::fromLatin1(kAdminPassword));
        FStore = std::make_unique<TLocalUserDBModel>(GetSysDBFile());
        Session::CloudType = -1;
        Session::IsOnline = false;
    }

    void TearDown() override {
        FStore.reset();
        FixedTexts().SetLanguage(QStringLiteral("en"));
        SetUserSettingsFile(QString());
        TStoreFixture::TearDown();
    }

    // AStored: the Password column as written; by default the hash of
    // APassword, as the program stores it.
    int AddAccount(const QString& AName, const QString& APassword, int AType = 1, int ALocked = 0,
                   const QString& AStored = {}) {
        TKtLocalUserDB u;
        u.FName = AName;
        u.FPassword = AStored.isEmpty() ? HashLocalPassword(APassword) : AStored;
        u.FType = AType;
        u.FIsLocked = ALocked;
        u.FCreateTime = TDateTime::FromDate(2024, 1, 2, 3, 4, 5);
        EXPECT_TRUE(FStore->AddLocalUser(u));
        return u.FID;
    }

    static QString Common(const char* AKey, const char* ADefault = "<missing>") {
        return ReadSettingsValue(GetCommonSettingsFile(), QString::fromLatin1(kGeneralSections),
                                 QString::fromLatin1(AKey), QString::fromLatin1(ADefault));
    }
    static void SetCommon(const char* AKey, const QString& AValue) {
        ASSERT_TRUE(WriteSettingsValue(GetCommonSettingsFile(), QString::fromLatin1(kGeneralSections),
                                       QString::fromLatin1(AKey), AValue));
    }
    static QString UserOption(int AUserID, const char* AKey, const char* ADefault = "<missing>") {
        return ReadSettingsValue(GetUserSettingsFile(AUserID), QString::fromLatin1(kGeneralSections),
                                 QString::fromLatin1(AKey), QString::fromLatin1(ADefault));
    }
    static void SetUserOption(int AUserID, const char* AKey, const QString& AValue) {
        ASSERT_TRUE(QDir().mkpath(GetUserDataPath(AUserID)));
        ASSERT_TRUE(WriteSettingsValue(GetUserSettingsFile(AUserID), QString::fromLatin1(kGeneralSections),
                                       QString::fromLatin1(AKey), AValue));
    }

    // The names of the listed contacts' records, sorted.
    static QStringList ListNames() {
        QStringList names;
        for (const auto& c : Session::ContactList())
            names << c->FContactName;
        names.sort();
        return names;
    }

    // Runs the main window's start-up, signed in as admin through the real
    // sign-in dialog, and shows it; false when the start-up ended early.
    template <class TWindow> static bool StartSignedIn(TWindow& AWindow) {
        bool started = false;
        WithModals([&] { started = AWindow.FormCreate(); },
                   {LocalLogin(QStringLiteral("admin"), QString::fromLatin1(kAdminPassword))});
        if (started)
            AWindow.show();
        return started;
    }

    std::unique_ptr<TLocalUserDBModel> FStore;
};
