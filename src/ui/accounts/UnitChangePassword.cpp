/*
 * Runs a modal form that collects an old password and a new one typed twice, and leaves judging
 * and saving them to a function supplied by the caller. ShowChangePassword sets that function
 * before the event loop starts; a click on Save passes it the three texts, and only a true answer
 * closes the form with Accepted. While the form is open, GActiveChangePassword makes it reachable
 * for message boxes and late answers.
 */
#include "UnitChangePassword.h"

#include "FixedTextTranslator.h"
#include "ui_UnitChangePassword.h"

#include <QPointer>

namespace {
// Cleared by QPointer when the dialog is destroyed.
QPointer<TfrmChangePassword> GActiveChangePassword;
} // namespace

TfrmChangePassword::TfrmChangePassword(QWidget* AParent)
    : QDialog(AParent), ui(std::make_unique<Ui::TfrmChangePassword>()) {
    ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    FixedTexts().Register(this);
    FixedTexts().SetTranslatedText(this, "windowTitle", QStringLiteral("Change Password"));
    connect(ui->btnSave, &QPushButton::clicked, this, &TfrmChangePassword::btnSaveClick);
    connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::reject);
    // No default button: Enter moves on to the next edit and acts as Save
    // only in the confirmation, so a half-filled form is never sent.
    connect(ui->edtOldPassword, &QLineEdit::returnPressed, ui->edtNewPassword,
            qOverload<>(&QWidget::setFocus));
    connect(ui->edtNewPassword, &QLineEdit::returnPressed, ui->edtNewPasswordConfirm,
            qOverload<>(&QWidget::setFocus));
    connect(ui->edtNewPasswordConfirm, &QLineEdit::returnPressed, this, &TfrmChangePassword::btnSaveClick);
}

TfrmChangePassword::~TfrmChangePassword() = default;

QString TfrmChangePassword::NewPassword() const {
    return ui->edtNewPassword->text();
}

// Without a judging function Save does nothing; on false the typed texts stay for another try.
void TfrmChangePassword::btnSaveClick() {
    if (!FCloseQueryFunc)
        return;
    if (FCloseQueryFunc(ui->edtOldPassword->text(), ui->edtNewPassword->text(),
                        ui->edtNewPasswordConfirm->text()))
        accept();
}

bool ShowChangePassword(QWidget* AParent, QString& ANewPassword, TChangePasswordCloseQueryFunc AFunc) {
    TfrmChangePassword dialog(AParent);
    dialog.FCloseQueryFunc = std::move(AFunc);
    // The earlier pointer is put back after exec(), so a nested call does not leave the outer
    // dialog unreachable.
    const QPointer<TfrmChangePassword> previous = GActiveChangePassword;
    GActiveChangePassword = &dialog;
    const bool ok = dialog.exec() == QDialog::Accepted;
    // Copied on cancel too, so callers must go by the returned bool.
    ANewPassword = dialog.NewPassword();
    GActiveChangePassword = previous;
    return ok;
}

TfrmChangePassword* ActiveChangePasswordDialog() {
    return GActiveChangePassword.data();
}
