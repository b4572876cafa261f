/*
 * Runs the dialog that adds or edits one local account on a record owned by the caller.
 * LoadLocalUser has to come before exec: it stores the record and the mode, and fills the fields
 * for that mode. Saving checks the input, builds a separate copy, hands it to the store and copies
 * it back into the caller's record only on success. The record must therefore outlive the dialog's
 * use of it.
 */
#include "UnitLocalUserAddEdit.h"

#include "DialogService.h"
#include "FixedTextTranslator.h"
#include "LangTable.h"
#include "LocalUserDBModel.h"
#include "ui_UnitLocalUserAddEdit.h"

TfrmLocalUserAddEdit::TfrmLocalUserAddEdit(TLocalUserDBModel& AStore, QWidget* AParent)
    : QDialog(AParent), ui(std::make_unique<Ui::TfrmLocalUserAddEdit>()), FStore(AStore) {
    ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    FixedTexts().Register(this);
    connect(ui->btnSave, &QPushButton::clicked, this, &TfrmLocalUserAddEdit::btnSaveClick);
    connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->btnDelBinding, &QPushButton::clicked, this, &TfrmLocalUserAddEdit::btnDelBindingClick);
    // textEdited fires for typing only, not for clear or setText, so filling the fields from code
    // does not count as a new password.
    connect(ui->edtPassword, &QLineEdit::textEdited, this, [this] { FPasswordEdited = true; });
    connect(ui->edtPasswordConfirm, &QLineEdit::textEdited, this, [this] { FPasswordEdited = true; });
}

TfrmLocalUserAddEdit::~TfrmLocalUserAddEdit() = default;

// The type list is filled first because both modes then select an entry in it by position. Edit
// mode reads the record at once, so it needs a non-null one.
void TfrmLocalUserAddEdit::LoadLocalUser(TKtLocalUserDB* ALocalUserData, TLocalUserStatus ALocalUserStatus) {
    FLocalUserData = ALocalUserData;
    FLocalUserStatus = ALocalUserStatus;
    SetUserTypeCombobox();
    if (FLocalUserStatus == TLocalUserStatus::luAdd)
        InitialLocalUserAdd();
    else
        InitialLocalUserEdit();
}

void TfrmLocalUserAddEdit::SetUserTypeCombobox() {
    // Positions are the type values: 0 administrator, 1 ordinary user.
    ui->cmbbxUserType->clear();
    ui->cmbbxUserType->addItem(QStringLiteral("Admin"));
    ui->cmbbxUserType->addItem(QStringLiteral("User"));
    // The entries were added after the constructor registered the dialog, so its texts are gone
    // through once more.
    FixedTexts().Retranslate(this);
}

void TfrmLocalUserAddEdit::InitialLocalUserAdd() {
    FixedTexts().SetTranslatedText(this, "windowTitle", QStringLiteral("Add Account"));
    ui->edtAccount->clear();
    ui->edtPassword->clear();
    ui->edtPasswordConfirm->clear();
    ui->edtPassword->setPlaceholderText(QString());
    ui->edtPasswordConfirm->setPlaceholderText(QString());
    FPasswordEdited = false;
    // A new account starts as an ordinary user; administrator has to be chosen.
    ui->cmbbxUserType->setCurrentIndex(1);
    ui->chkbxIsLocked->setChecked(false);
    ui->cmbbxCloudUser->clear();
    ui->btnDelBinding->setEnabled(false);
}

void TfrmLocalUserAddEdit::InitialLocalUserEdit() {
    FixedTexts().SetTranslatedText(this, "windowTitle", QStringLiteral("Edit Account"));
    const TKtLocalUserDB& user = *FLocalUserData;
    ui->edtAccount->setText(user.FName);
    // Both fields start empty and stand for the stored password until typed
    // into; what is typed replaces it.
    ui->edtPassword->clear();
    ui->edtPasswordConfirm->clear();
    FixedTexts().SetTranslatedText(ui->edtPassword, "placeholderText", QStringLiteral("unchanged"));
    FixedTexts().SetTranslatedText(ui->edtPasswordConfirm, "placeholderText", QStringLiteral("unchanged"));
    FPasswordEdited = false;
    // A type other than 0 or 1 selects nothing: a stored 5 gives -1 here, and SaveLocalUser then
    // keeps the 5.
    ui->cmbbxUserType->setCurrentIndex(user.FType == 0 || user.FType == 1 ? user.FType : -1);
    ui->chkbxIsLocked->setChecked(user.FIsLocked != 0);
    // The admin account keeps its name, type and lock state; its password can still be changed.
    const bool isAdmin = IsAdminAccount(user.FName);
    ui->edtAccount->setEnabled(!isAdmin);
    ui->cmbbxUserType->setEnabled(!isAdmin);
    ui->chkbxIsLocked->setEnabled(!isAdmin);
    ui->cmbbxCloudUser->clear();
    const QString cloudAccount = FStore.GetCloudAccountByLocalUserID(user.FID);
    ui->cmbbxCloudUser->addItem(cloudAccount);
    ui->cmbbxCloudUser->setCurrentIndex(0);
    ui->btnDelBinding->setEnabled(!cloudAccount.isEmpty());
}

// Works on the binding in the store, not on the record, so closing without Save does not bring it
// back. In add mode the box is empty and the method returns at once.
void TfrmLocalUserAddEdit::btnDelBindingClick() {
    if (!FLocalUserData || ui->cmbbxCloudUser->count() == 0)
        return;
    const QString cloudAccount = ui->cmbbxCloudUser->itemText(0);
    if (cloudAccount.isEmpty())
        return;
    if (!Dialogs().AskYesNo(this, QStringLiteral("Delete the cloud user binding?")))
        return;
    if (FStore.DelBindingToLocalUser(cloudAccount, FLocalUserData->FID)) {
        ui->cmbbxCloudUser->clear();
        ui->btnDelBinding->setEnabled(false);
    }
}

void TfrmLocalUserAddEdit::btnSaveClick() {
    // Qt does not support exceptions leaving a slot, so they end here. The dialog stays open with
    // the input kept.
    try {
        if (SaveLocalUser())
            accept();
    } catch (const std::exception& e) {
        // A read of the database failed (the file was damaged or removed).
        Dialogs().ShowError(this, QString::fromUtf8(e.what()));
    }
}

// True only when the store took the change. The checks run before anything is built, and a refused
// input puts the focus on the field to correct.
bool TfrmLocalUserAddEdit::SaveLocalUser() {
    if (!FLocalUserData)
        return false;
    switch (CheckLocalUserInput(ui->edtAccount->text(), ui->edtPassword->text(),
                                ui->edtPasswordConfirm->text())) {
    case TLocalUserInputError::lieAccountEmpty:
        Dialogs().ShowWarning(this, QStringLiteral("Account can not be empty!"));
        ui->edtAccount->setFocus();
        return false;
    case TLocalUserInputError::liePasswordMismatch:
        Dialogs().ShowWarning(this, QStringLiteral("Two input passwords do not match!"));
        ui->edtPasswordConfirm->setFocus();
        return false;
    case TLocalUserInputError::lieNone:
        break;
    }
    // An unknown stored type shows no entry; it stays unless one is chosen.
    const int userType =
        ui->cmbbxUserType->currentIndex() >= 0 ? ui->cmbbxUserType->currentIndex() : FLocalUserData->FType;
    // The edited flag goes along because empty fields alone cannot tell an untouched password from
    // one that was typed and erased again.
    TKtLocalUserDB user = BuildLocalUserForSave(FLocalUserStatus, *FLocalUserData, ui->edtAccount->text(),
                                                ui->edtPassword->text(), FPasswordEdited, userType,
                                                ui->chkbxIsLocked->isChecked());
    const bool saved =
        FLocalUserStatus == TLocalUserStatus::luAdd ? FStore.AddLocalUser(user) : FStore.EditLocalUser(user);
    if (!saved) {
        // Names are unique without regard to letter case: say so instead of
        // leaving the user guessing.
        const int owner = FStore.GetLocalUserIDByName(user.FName);
        // Only another account's ID means the name is taken: renaming account 5 to the name of
        // account 3 finds 3 and warns. No owner, or 5 itself, means the save failed for a
        // different reason.
        if (owner > 0 && owner != user.FID) {
            Dialogs().ShowWarning(this, LangTranslate(QStringLiteral("The account \"%s\" already exists!"))
                                            .replace(QStringLiteral("%s"), user.FName));
            ui->edtAccount->setFocus();
        }
        return false;
    }
    *FLocalUserData = user;
    return true;
}
