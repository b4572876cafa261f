/*
 * Shows the facts of the signed-in local account and offers two changes to it: a new local
 * password and the removal of its cloud binding. Both go through FLocalUserDB, whose exceptions
 * are caught here and shown as error boxes, so none leaves a button's slot. The password path runs
 * through ShowChangePassword, which calls back into SaveLocalPassword while its dialog is open.
 * The binding path asks first, then deletes, and finally tells the owner through
 * FOnBindingRemoved.
 */
#include "UnitLocalUserSetting.h"

#include "DialogService.h"
#include "FixedTextTranslator.h"
#include "KorvantaCommon.h"
#include "LangTable.h"
#include "LocalUserDBModel.h"
#include "UnitChangePassword.h"
#include "ui_UnitLocalUserSetting.h"

#include <exception>

// A zero date would otherwise be formatted as if it were a real day; an account without a last
// sign-in gets an empty field instead.
QString LocalUserTimeText(const TDateTime& ADateTime) {
    return ADateTime.IsZero() ? QString() : FormatDateTimeText(ADateTime);
}

TfrmLocalUserSetting::TfrmLocalUserSetting(TLocalUserDBModel& ALocalUserDB,
                                           const TKtLoginUserInfo& ALoginUser,
                                           std::function<void()> AOnBindingRemoved, QWidget* AParent)
    : QDialog(AParent), ui(std::make_unique<Ui::TfrmLocalUserSetting>()), FLocalUserDB(ALocalUserDB),
      FLoginUser(ALoginUser), FOnBindingRemoved(std::move(AOnBindingRemoved)) {
    ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    FixedTexts().Register(this);
    FixedTexts().SetTranslatedText(this, "windowTitle", QStringLiteral("Local Account Setting"));
    connect(ui->btnChangePwd, &QPushButton::clicked, this, &TfrmLocalUserSetting::btnChangePwdClick);
    connect(ui->btnRemoveAccountBinding, &QPushButton::clicked, this,
            &TfrmLocalUserSetting::btnRemoveAccountBindingClick);
    connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::reject);
    ShowLoginUser();
    // The account type is a data text in an edit; it follows the language.
    connect(&FixedTexts(), &TFixedTextTranslator::LanguageChanged, this,
            [this] { ui->Edit2->setText(LangTranslate(GetUserTypeDisplay(FLoginUser.FType))); });
}

TfrmLocalUserSetting::~TfrmLocalUserSetting() = default;

// Works on FLoginUser, the copy taken by the constructor, so later changes to the caller's record
// do not appear here. Only the binding state is read fresh from the database.
void TfrmLocalUserSetting::ShowLoginUser() {
    // The values read at sign-in: the last sign-in and the count are those
    // before the current one.
    ui->Edit1->setText(FLoginUser.FName);
    ui->Edit2->setText(LangTranslate(GetUserTypeDisplay(FLoginUser.FType)));
    ui->Edit3->setText(LocalUserTimeText(FLoginUser.FCreateTime));
    ui->Edit4->setText(LocalUserTimeText(FLoginUser.FLastLoginTime));
    ui->Edit5->setText(QString::number(FLoginUser.FLoginCount));
    bool bound = false;
    try {
        // If this throws, bound keeps its false and the remove button ends up disabled.
        bound = FLocalUserDB.CheckLocalUserIsBinding(FLoginUser.FID);
    } catch (const std::exception& e) {
        // The system database could not be read; nothing to remove then.
        Dialogs().ShowError(this, QString::fromUtf8(e.what()));
    }
    ui->btnRemoveAccountBinding->setEnabled(bound);
}

void TfrmLocalUserSetting::btnChangePwdClick() {
    QString newPassword;
    // The result and newPassword are not needed: the password has already been saved by
    // SaveLocalPassword when the dialog closes with OK.
    ShowChangePassword(this, newPassword,
                       [this](const QString& AOld, const QString& ANew, const QString& AConfirm) {
                           return SaveLocalPassword(AOld, ANew, AConfirm);
                       });
}

// True closes the change-password dialog, false keeps it open for another try. A message box
// appears on every path before the return, so the person learns the outcome while the dialog is
// still there.
bool TfrmLocalUserSetting::SaveLocalPassword(const QString& AOldPwd, const QString& ANewPwd,
                                             const QString& ANewPwdConfirm) {
    // Messages belong on top of the change-password dialog when it is open; this window is the
    // fallback for a direct call.
    QWidget* owner = ActiveChangePasswordDialog();
    if (!owner)
        owner = this;
    // Compared before the database is touched, since only this function sees the confirmation
    // text.
    if (ANewPwd != ANewPwdConfirm) {
        Dialogs().ShowWarning(owner, QStringLiteral("Two input passwords do not match!"));
        return false;
    }
    QString msg;
    bool changed = false;
    try {
        // The account is looked up by name, not by ID, and msg carries the text shown for success
        // as well as for refusal.
        changed = FLocalUserDB.ChangeLocalUserPassword(FLoginUser.FName, AOldPwd, ANewPwd, msg);
    } catch (const std::exception& e) {
        Dialogs().ShowError(owner, QString::fromUtf8(e.what()));
        return false;
    }
    if (changed) {
        Dialogs().ShowInformation(owner, msg);
        return true;
    }
    Dialogs().ShowWarning(owner, msg);
    return false;
}

void TfrmLocalUserSetting::btnRemoveAccountBindingClick() {
    if (!Dialogs().AskYesNo(this, QStringLiteral("Remove the account binding?")))
        return;
    try {
        // The deletion and the lookups around it may throw; catching here covers all of them in
        // one place.
        RemoveAccountBinding();
    } catch (const std::exception& e) {
        Dialogs().ShowError(this, QString::fromUtf8(e.what()));
    }
}

// The binding is deleted by the pair of cloud account and local ID, so the cloud account has to be
// looked up first.
void TfrmLocalUserSetting::RemoveAccountBinding() {
    const QString cloudAccount = FLocalUserDB.GetCloudAccountByLocalUserID(FLoginUser.FID);
    // No single bound account any more (changed elsewhere meanwhile):
    // deleting "" would report success without removing anything.
    if (cloudAccount.isEmpty() || !FLocalUserDB.DelBindingToLocalUser(cloudAccount, FLoginUser.FID)) {
        Dialogs().ShowWarning(this, QStringLiteral("Remove the account binding failed!"));
        // The button follows the state now stored: it stays enabled if a binding still exists and
        // a new try makes sense.
        ui->btnRemoveAccountBinding->setEnabled(FLocalUserDB.CheckLocalUserIsBinding(FLoginUser.FID));
        return;
    }
    Dialogs().ShowInformation(this, QStringLiteral("Remove the account binding successfully!"));
    ui->btnRemoveAccountBinding->setEnabled(false);
    // Called last, after the database and this dialog already show the account as unbound.
    if (FOnBindingRemoved)
        FOnBindingRemoved();
}
