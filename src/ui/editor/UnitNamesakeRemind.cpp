/*
 * Asks what to do about namesakes: the constructor only ties the three buttons to their result
 * codes, so UpdateFormUI has to supply the question and the list before the dialog is shown.
 */
#include "UnitNamesakeRemind.h"

#include "ContactDBModel.h"
#include "FixedTextTranslator.h"
#include "LangTable.h"
#include "ui_UnitNamesakeRemind.h"

TfrmNamesakeRemind::TfrmNamesakeRemind(TContactDBModel& AModel, QWidget* AParent)
    : QDialog(AParent), ui(std::make_unique<Ui::TfrmNamesakeRemind>()), FModel(AModel) {
    ui->setupUi(this);
    FixedTexts().Register(this);
    FixedTexts().SetTranslatedText(this, "windowTitle", QStringLiteral("Namesake Remind"));
    connect(ui->btnContinue, &QPushButton::clicked, this, [this] { done(mrContinue); });
    connect(ui->btnAutoRename, &QPushButton::clicked, this, [this] { done(mrAutoRename); });
    connect(ui->btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    ui->btnAutoRename->setFocus();
}

TfrmNamesakeRemind::~TfrmNamesakeRemind() = default;

void TfrmNamesakeRemind::UpdateFormUI(const QString& AContactName, const std::vector<int>& AIDList) {
    QString tip = LangTranslate(
        QStringLiteral("There have been %d contact(s) with the same name \"%s\"!  What will you do next?"));
    // Only a placeholder the translation still has is replaced; for Ann and the ids 4 and 9 the
    // English text says 2 contact(s) and "Ann".
    if (const qsizetype at = tip.indexOf(QStringLiteral("%d")); at >= 0)
        tip.replace(at, 2, QString::number(AIDList.size()));
    if (const qsizetype at = tip.indexOf(QStringLiteral("%s")); at >= 0)
        tip.replace(at, 2, AContactName); // the name last: it may hold "%d" itself
    ui->lblTip->setText(tip);
    ui->mmNamesakeContacts->clear();
    for (int id : AIDList) {
        TKtContact contact;
        // An id whose contact can't be read adds no text, though the number in the question counts
        // it.
        if (FModel.GetContactData(id, contact))
            ui->mmNamesakeContacts->appendPlainText(FModel.GetContactText(contact));
    }
}
