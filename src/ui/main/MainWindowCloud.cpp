// The main window's user area, sign-in, cloud session and what sync
// down reports to the list.
#include "UnitContacts.h"

#include "AppFolders.h"
#include "ContactDBBackup.h"
#include "ContactDBModel.h"
#include "ContactDBOpen.h"
#include "ContactDetailPane.h"
#include "ContactListSearch.h"
#include "ContactListView.h"
#include "ContactNimbraModel.h"
#include "ContactTagsPanel.h"
#include "DialogService.h"
#include "FinishUpgrade.h"
#include "FixedTextTranslator.h"
#include "KorvantaCommon.h"
#include "LangTable.h"
#include "LocalUserDBModel.h"
#include "MainWindowCommands.h"
#include "NimbraHttp.h"
#include "NimbraMessageModel.h"
#include "Settings.h"
#include "SyncContactsDownThread.h"
#include "UnitAbout.h"
#include "UnitContactAddEdit.h"
#include "UnitExportContacts.h"
#include "UnitImportContacts.h"
#include "UnitLocalUserSetting.h"
#include "UnitLogin.h"
#include "UnitManageUserTags.h"
#include "UnitNimbraUserSetting.h"
#include "UnitOptions.h"
#include "UnitSelectLanguage.h"
#include "UserNimbraModel.h"
#include "UserTagsTree.h"
#include "ui_UnitContacts.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QDate>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QTreeWidget>
#include <algorithm>
#include <exception>
#include <unordered_set>

// ---------------------------------------------------------------- sign-in

bool TfrmContacts::DoUserLogin(int AUIType) {
    if (AUIType == 0) {
        FStartupLogin = std::make_unique<TfrmLogin>(*FLocalUserDB, *FUserNimbra, nullptr);
        return FStartupLogin->ExecKeepShown();
    }
    TfrmLogin dialog(*FLocalUserDB, *FUserNimbra, isVisible() ? this : nullptr);
    if (AUIType == 1)
        dialog.SetUIType(1, FLocalUserDB->GetCloudAccountByLocalUserID(Session::LoginUser.FID));
    else if (AUIType == 2)
        dialog.SetUIType(2);
    return dialog.exec() == QDialog::Accepted;
}

void TfrmContacts::SetUserInfoUI() {
    // The sync workers see the session (service address, cloud account,
    // options) through their copy of these values.
    NimbraSessionSettings().Publish();
    QString text;
    if (Session::CloudType == ctNone) {
        text =
            LangTranslate(QStringLiteral("Local Account")) + QStringLiteral(": ") + Session::LoginUser.FName;
        const bool bound = FLocalUserDB && FLocalUserDB->CheckLocalUserIsBinding(Session::LoginUser.FID);
        if (bound)
            pmLocalUserInfoItemLoginBindingAccout->setText(
                LangTranslate(QStringLiteral("Login Binding Cloud Accout")) + QStringLiteral(" (") +
                FLocalUserDB->GetCloudAccountByLocalUserID(Session::LoginUser.FID) + QStringLiteral(")"));
        pmLocalUserInfoItemLoginBindingAccout->setVisible(bound);
        pmLocalUserInfoItemLogin->setVisible(!bound);
        pmLocalUserInfoItemRegister->setVisible(!bound);
        pmLocalUserInfoItemLearnNimbra->setVisible(true);
    } else {
        text = LangTranslate(QStringLiteral("Cloud Account")) +
               QStringLiteral(": %1(%2)").arg(Session::NimbraUser.FNickName, Session::NimbraUser.FName);
        tmrSync.start();
        if (!tmrServ.isActive())
            tmrServ.start();
    }
    ui->lblUserInfo->setText(text);
    // The button grows with its text (never below its designed width).
    ui->btnUserInfo->setMinimumWidth(std::max(136, ui->lytUserInfo->sizeHint().width()));
}

void TfrmContacts::TranslateSomeControls() {
    setWindowTitle(LangTranslate(QStringLiteral("Korvanta Nimbra Contacts")));
    pmHelpItemAbout->setText(LangTranslate(QStringLiteral("About")) + QLatin1Char(' ') + windowTitle());
    pmHelpItemOnlineUpgrade->setText(LangTranslate(QStringLiteral("Online Upgrade")));
    pmContactsCopyText->setText(LangTranslate(QStringLiteral("Copy Text")));
    pmContactsCopyContact->setText(LangTranslate(QStringLiteral("Copy Contact")));
    pmContactsPasteContact->setText(LangTranslate(QStringLiteral("Paste Contact")));
    pmLocalUserInfoItemLoginBindingAccout->setText(
        LangTranslate(QStringLiteral("Login Binding Cloud Accout")));
    pmLocalUserInfoItemLogin->setText(LangTranslate(QStringLiteral("Login Cloud Account")));
    pmLocalUserInfoItemRegister->setText(LangTranslate(QStringLiteral("Register Cloud Account")));
    pmLocalUserInfoItemLearnNimbra->setText(LangTranslate(QStringLiteral("Learning Nimbra")));
    pmNimbraUserInfoItemLearnNimbra->setText(LangTranslate(QStringLiteral("Learning Nimbra")));
    pmNimbraUserInfoItemLogout->setText(LangTranslate(QStringLiteral("Logout Cloud Accout")));
    FContactListView->Retranslate();
    SetUserInfoUI();
    // The tree and the detail rows hold data texts the translator leaves
    // alone; "All tags", the field names and the pictures are set again.
    SetToolButtonImage(ToolButtons());
    SetUndoButtonsLook();
    RefreshUserTagsTree(true);
    lstBoxContactsChange(FContactListView->GetCurrentContactData());
}

void TfrmContacts::btnUserInfoClick() {
    if (!FLocalUserDB)
        return;
    if (Session::CloudType == ctNone) {
        TfrmLocalUserSetting dialog(
            *FLocalUserDB, Session::LoginUser, [this] { SetUserInfoUI(); }, this);
        dialog.exec();
    } else {
        TfrmNimbraUserSetting dialog(*FUserNimbra, Session::NimbraUser, this);
        if (dialog.exec() == QDialog::Accepted)
            SetUserInfoUI();
    }
}

void TfrmContacts::imgUserInfoClick() {
    QMenu* menu = Session::CloudType == ctNone ? pmLocalUserInfo : pmNimbraUserInfo;
    menu->popup(ui->btnUserInfo->mapToGlobal(QPoint(0, ui->btnUserInfo->height())));
}

void TfrmContacts::pmLocalUserInfoItemLoginBindingAccoutClick() {
    if (DoUserLogin(1))
        SetUserInfoUI();
}

void TfrmContacts::pmLocalUserInfoItemLoginClick() {
    if (DoUserLogin(2))
        SetUserInfoUI();
}

void TfrmContacts::btnHelpClick() {
    pmHelp->popup(ui->btnHelp->mapToGlobal(QPoint(0, ui->btnHelp->height())));
}

// ------------------------------------------------------- the cloud session

void TfrmContacts::pmNimbraUserInfoItemLogoutClick() {
    if (Dialogs().AskYesNo(this, LangTranslate(QStringLiteral("Logout the account \"%s\"?"))
                                     .replace(QStringLiteral("%s"), Session::LoginUser.FName)))
        DoNimbraUserInfoItemLogout();
}

void TfrmContacts::DoNimbraUserInfoItemLogout() {
    if (FSessionController)
        FSessionController->SignOut([this] { SetUserInfoUI(); });
}

void TfrmContacts::tmrSyncTimer() {
    tmrSync.stop();
    if (FSessionController)
        FSessionController->SyncTimerTick();
}

void TfrmContacts::tmrServTimer() {
    if (!FSessionController)
        return;
    const QString caption = FSessionController->ServTimerTick([this] { SetUserInfoUI(); });
    if (!caption.isEmpty()) // empty: a cloud sign-in runs, the tick did nothing
        setWindowTitle(caption);
}

void TfrmContacts::tmrUpgradeTimer() {
    tmrUpgrade.setInterval(TNimbraSessionController::kUpgradeInterval);
    if (FSessionController)
        FSessionController->UpgradeTimerTick();
}

bool TfrmContacts::CheckNewVersionForUpgrade(bool AIsSilence) {
    return ::CheckNewVersionForUpgrade(AIsSilence);
}

// -------------------------------------------------- what sync down reports

void TfrmContacts::SetSyncStatus(const QString& AText) {
    ui->lblSync->setText(AText);
}

void TfrmContacts::SyncDownContactAdded(int AContactID) {
    if (FContactListView->IsContactExistsInListBox(AContactID)) {
        FContactListView->UpdateContactInListBox(AContactID);
        return;
    }
    auto contact = std::make_unique<TKtContact>();
    // Added behind the person's back: the selection stays where it is.
    if (Session::ContactDB() && Session::ContactDB()->GetContactData(AContactID, *contact))
        FContactListView->AddContactToListBox(std::move(contact), false);
}

void TfrmContacts::SyncDownContactUpdated(int AContactID) {
    FContactListView->UpdateContactInListBox(AContactID);
}

void TfrmContacts::SyncDownContactsRemoved(const TKtContactList& AKeep) {
    // Sync down deleted the local contacts that were on the service once
    // and are no longer listed there; a contact that never reached the
    // service is still stored and keeps its entry.
    std::vector<int> keep;
    keep.reserve(Session::ContactList().size());
    std::unordered_set<int> listed;
    for (const auto& contact : AKeep)
        listed.insert(contact->FContactID);
    TContactDBModel* db = Session::ContactDB();
    // The contact open in the editor keeps its record until the editor
    // closes (saving it then reports that it may not exist).
    const TKtContact* edited = FfrmContactAddEdit->isVisible() ? FfrmContactAddEdit->FContactData : nullptr;
    for (const auto& contact : Session::ContactList()) {
        TKtContactDBList items;
        if (listed.contains(contact->FContactID) || contact.get() == edited ||
            (db && db->GetContactObj(contact->FContactID, items)))
            keep.push_back(contact->FContactID);
    }
    FContactListView->DeleteContactInListBox(keep);
    // They went to the trash.
    RefreshTrashAndCounts();
}

void TfrmContacts::SyncDownTagsChanged() {
    // The tree re-applies its tag: the search, the selection, the checks
    // and the scroll position the person had stay.
    const TContactListView::TListPlace place = FContactListView->SavePlace();
    RefreshUserTagsTree(true);
    FContactListView->RestorePlace(place);
}
