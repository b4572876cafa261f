/*
 * Builds a one-line input box and decides when it may close. OK arrives at accept, which puts the
 * typed text to the caller's check before closing; Cancel arrives at reject. Both then end in
 * done, where a password is wiped. Value is therefore empty once a password prompt has closed, so
 * a password has to be taken inside the check.
 */
#include "PromptDialog.h"

#include "FixedTextTranslator.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TPromptDialog::TPromptDialog(QWidget* AParent, const QString& ACaption, const QString& ALabel, bool APassword,
                             std::function<bool(const QString&)> ACheck)
    : QDialog(AParent), FCheck(std::move(ACheck)), FPassword(APassword) {
    setObjectName(QStringLiteral("frmPrompt"));
    setWindowTitle(ACaption);
    auto* layout = new QVBoxLayout(this);
    FLabel = new QLabel(ALabel, this);
    FLabel->setObjectName(QStringLiteral("lblPrompt"));
    FEdit = new QLineEdit(this);
    FEdit->setObjectName(QStringLiteral("edtValue"));
    FEdit->setMinimumWidth(260);
    FLabel->setBuddy(FEdit);
    if (APassword) {
        FEdit->setEchoMode(QLineEdit::Password);
        // These hints ask input methods and on-screen keyboards not to suggest, store or
        // capitalise what is typed; the echo mode alone only hides it on screen.
        FEdit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                   Qt::ImhNoAutoUppercase);
    }
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &TPromptDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TPromptDialog::reject);
    layout->addWidget(FLabel);
    layout->addWidget(FEdit);
    layout->addWidget(buttons);
    setSizeGripEnabled(false);
    // Caption and label come translated; the buttons are fixed texts.
    FixedTexts().Register(this);
}

// Wipes a password also when the dialog is destroyed without passing through done. FEdit is a
// child widget and still exists here, as children are deleted later, in the base class destructor.
TPromptDialog::~TPromptDialog() {
    if (FPassword)
        FEdit->clear();
}

void TPromptDialog::SetValue(const QString& AValue) {
    FEdit->setText(AValue);
}

QString TPromptDialog::Value() const {
    return FEdit->text();
}

// With an empty FCheck any text is accepted, including an empty one. The check runs while the
// field still holds the text, before done can clear it.
void TPromptDialog::accept() {
    if (FCheck && !FCheck(FEdit->text())) {
        // Stays open for another try.
        FEdit->selectAll();
        FEdit->setFocus();
        return;
    }
    QDialog::accept();
}

// QDialog's accept and reject both call this, so a single wipe covers OK, Cancel and Escape. A
// plain prompt keeps its text, and Value can still be read after closing.
void TPromptDialog::done(int AResult) {
    if (FPassword)
        FEdit->clear();
    QDialog::done(AResult);
}
