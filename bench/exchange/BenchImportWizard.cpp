/*
 * Drives the import wizard's widgets from code, with the file name and the confirmation queued in
 * a scripted dialog service before the step that asks for them.
 */
#include "BenchImportWizard.h"

#include "ContactDBModel.h"
#include "ScriptedDialogService.h"
#include "UnitImportContacts.h"

#include <QApplication>
#include <QPushButton>

int RunImportWizard(TContactDBModel& AModel, const QString& AFile) {
    TScriptedDialogService dialogs;
    TfrmImportContacts wizard(AModel);
    wizard.show();
    auto* next = wizard.findChild<QPushButton*>(QStringLiteral("btnNext"));
    auto* finish = wizard.findChild<QPushButton*>(QStringLiteral("btnFinish"));
    dialogs.PushFileName(AFile);
    wizard.btnSelectClick();
    next->click();
    next->click(); // the preview
    dialogs.PushAnswer(true);
    next->click();
    // Handles events, sleeping between them, until the wizard shows btnFinish.
    while (!finish->isVisible())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    finish->click();
    return AModel.GetAllContactsCount();
}
