/*
 * Asks for a password in a modal dialog and lets a function from the caller judge each attempt.
 * ShowInputPassword sets up the dialog and runs it; every OK click passes the typed text to that
 * function, which decides whether the dialog closes or warns and stays open.
 */
#include "UnitPasswordValidate.h"

#include "DialogService.h"
#include "FixedTextTranslator.h"
#include "ui_UnitPasswordValidate.h"

TfrmPasswordValidate::TfrmPasswordValidate(QWidget* AParent)
    : QDialog(AParent), ui(std::make_unique<Ui::TfrmPasswordValidate>()) {
    ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    FixedTexts().Register(this);
    FixedTexts().SetTranslatedText(this, "windowTitle", QStringLiteral("Password Validate"));
    // btnOK is the default button, so Enter in edtPassword acts as OK.
    connect(ui->btnOK, &QPushButton::clicked, this, &TfrmPasswordValidate::btnOKClick);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmPasswordValidate::~TfrmPasswordValidate() = default;

void TfrmPasswordValidate::SetTip(const QString& ATip) {
    if (!ATip.isEmpty())
        FixedTexts().SetTranslatedText(ui->lblTip, "text", ATip);
}

QString TfrmPasswordValidate::Password() const {
    return ui->edtPassword->text();
}

void TfrmPasswordValidate::btnOKClick() {
    // With no function set, OK accepts whatever was typed, even an empty text.
    if (!FCloseQueryFunc || FCloseQueryFunc(ui->edtPassword->text())) {
        accept();
        return;
    }
    Dialogs().ShowWarning(this, QStringLiteral("Password is incorrect!"));
    ui->edtPassword->setFocus();
}

bool ShowInputPassword(QWidget* AParent, const QString& ATip, QString& APassword,
                       TInputPasswordCloseQueryFunc AFunc) {
    TfrmPasswordValidate dialog(AParent);
    dialog.SetTip(ATip);
    dialog.FCloseQueryFunc = std::move(AFunc);
    const bool ok = dialog.exec() == QDialog::Accepted;
    // The text is copied after Cancel too, so callers must test the result before they use
    // APassword.
    APassword = dialog.Password();
    return ok;
}
