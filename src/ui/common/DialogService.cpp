/*
 * Gives the program its message boxes, prompts and file dialogs through one replaceable service.
 * Callers ask Dialogs() for the service, which is the installed one or a built-in Qt one. The Qt
 * service translates captions, messages and labels at the moment of showing, then blocks until the
 * person has answered.
 */
#include "DialogService.h"

#include "LangTable.h"
#include "PromptDialog.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {

IDialogService* gService = nullptr;

// ACaption and AText are both English keys; the button text is set by hand so that it follows the
// program's language table.
void ShowBox(QWidget* AParent, QMessageBox::Icon AIcon, const char* ACaption, const QString& AText) {
    QMessageBox box(AIcon, LangTranslate(QString::fromLatin1(ACaption)), LangTranslate(AText),
                    QMessageBox::Ok, AParent);
    box.button(QMessageBox::Ok)->setText(LangTranslate(QStringLiteral("OK")));
    box.exec();
}

// A button text with an access key on ALetter: "&Yes", or "是(&Y)" when the
// translation does not begin with the letter. Texts that bring their own
// access key stay as they are.
QString WithAccessKey(const QString& AText, QChar ALetter) {
    if (AText.contains(QLatin1Char('&')))
        return AText;
    // The comparison ignores case: for the letter N, "Nein" becomes "&Nein", while "Oui" for the
    // letter Y becomes "Oui(&Y)".
    if (AText.startsWith(ALetter, Qt::CaseInsensitive))
        return QLatin1Char('&') + AText;
    return AText + QStringLiteral("(&") + ALetter + QLatin1Char(')');
}

} // namespace

void TQtDialogService::ShowInformation(QWidget* AParent, const QString& AText) {
    ShowBox(AParent, QMessageBox::Information, "Information", AText);
}

void TQtDialogService::ShowWarning(QWidget* AParent, const QString& AText) {
    ShowBox(AParent, QMessageBox::Warning, "Warning", AText);
}

void TQtDialogService::ShowError(QWidget* AParent, const QString& AText) {
    ShowBox(AParent, QMessageBox::Critical, "Error", AText);
}

bool TQtDialogService::AskYesNo(QWidget* AParent, const QString& AText) {
    QMessageBox box(QMessageBox::Question, LangTranslate(QStringLiteral("Confirm")), LangTranslate(AText),
                    QMessageBox::Yes | QMessageBox::No, AParent);
    // Alt+Y and Alt+N answer in every language.
    box.button(QMessageBox::Yes)
        ->setText(WithAccessKey(LangTranslate(QStringLiteral("Yes")), QLatin1Char('Y')));
    box.button(QMessageBox::No)
        ->setText(WithAccessKey(LangTranslate(QStringLiteral("No")), QLatin1Char('N')));
    // Enter and Esc both answer No, so a stray key press cannot confirm the question.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

bool TQtDialogService::Prompt(QWidget* AParent, const QString& ACaption, const QString& ALabel,
                              QString& AValue, const std::function<bool(const QString&)>& ACheck) {
    TPromptDialog dialog(AParent, LangTranslate(ACaption), LangTranslate(ALabel), false, ACheck);
    dialog.SetValue(AValue);
    // After a cancel AValue keeps the caller's initial value.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    AValue = dialog.Value();
    return true;
}

bool TQtDialogService::PromptPassword(QWidget* AParent, const QString& ACaption, const QString& ALabel,
                                      const std::function<bool(const QString&)>& ACheck) {
    TPromptDialog dialog(AParent, LangTranslate(ACaption), LangTranslate(ALabel), true, ACheck);
    return dialog.exec() == QDialog::Accepted;
}

QString TQtDialogService::GetOpenFileName(QWidget* AParent, const QString& ACaption, const QString& ADir,
                                          const QString& AFilter) {
    // Only the caption is translated here; AFilter is passed on as it is, so the caller supplies
    // it ready to show.
    return QFileDialog::getOpenFileName(AParent, LangTranslate(ACaption), ADir, AFilter);
}

QString TQtDialogService::GetSaveFileName(QWidget* AParent, const QString& ACaption, const QString& ADir,
                                          const QString& AFilter) {
    return QFileDialog::getSaveFileName(AParent, LangTranslate(ACaption), ADir, AFilter);
}

IDialogService& Dialogs() {
    // Built on the first call and kept, so it is there again when an installed service is taken
    // out.
    static TQtDialogService qtService;
    return gService ? *gService : qtService;
}

void SetDialogService(IDialogService* AService) {
    // Takes effect at the next Dialogs() call. AService must stay alive until another service or
    // nullptr replaces it.
    gService = AService;
}
