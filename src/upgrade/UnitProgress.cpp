/*
 * Shows the percentages and texts handed in by its caller and counts nothing itself. The user's
 * attempts to close it are ignored, so the caller takes it away by hiding it.
 */
#include "UnitProgress.h"

#include "FixedTextTranslator.h"
#include "ui_UnitProgress.h"

#include <QCloseEvent>

TfrmProgress::TfrmProgress(QWidget* AParent)
    : QDialog(AParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      ui(std::make_unique<Ui::TfrmProgress>()) {
    ui->setupUi(this);
    setWindowModality(Qt::ApplicationModal);
    FixedTexts().Register(this);
    FixedTexts().SetTranslatedText(this, "windowTitle", QStringLiteral("Progress"));
    // Made bold before the size is fixed, so that the size hint allows for the wider letters.
    QFont bold = ui->lblTaskTitle->font();
    bold.setBold(true);
    ui->lblTaskTitle->setFont(bold);
    // Room for the longest texts of the language in use (and of a larger font).
    setFixedSize(size().expandedTo(sizeHint()));
}

TfrmProgress::~TfrmProgress() = default;

void TfrmProgress::SetATaskProgress(int APercent) {
    if (APercent < 0) {
        ui->ProgressBar1->setRange(0, 0); // busy indicator
        return;
    }
    // A maximum of 0 marks the busy display; the normal range has to return before a value can
    // show.
    if (ui->ProgressBar1->maximum() == 0)
        ui->ProgressBar1->setRange(0, 100);
    ui->ProgressBar1->setValue(std::min(APercent, 100));
}

void TfrmProgress::SetTotalProgress(int APercent) {
    // Unlike the task bar, this one has no busy display: -1 shows as 0, and 120 as 100.
    ui->ProgressBar2->setValue(std::clamp(APercent, 0, 100));
}

void TfrmProgress::SetTipStr(const QString& AText) {
    ui->lblTip->setText(AText);
}

void TfrmProgress::SetTaskTitle(const QString& AText) {
    ui->lblTaskTitle->setText(AText);
}

void TfrmProgress::closeEvent(QCloseEvent* AEvent) {
    AEvent->ignore();
}
