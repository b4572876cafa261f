#pragma once

#include <QString>
#include <functional>

class QWidget;

// Every message box, Yes/No question, input prompt and file dialog of the
// programs goes through one injectable service.
//
// Usage in window code:
//   Dialogs().ShowWarning(this, "Account can not be empty!");
//   if (Dialogs().AskYesNo(this, "Delete the account?")) ...
//   Dialogs().PromptPassword(this, "Admin Login", "Password",
//       [&](const QString& APassword) { return VerifyAdminPassword(APassword); });
//   const QString file = Dialogs().GetOpenFileName(this, "Select File", dir, "vCard (*.vcf)");
// Message texts, captions and labels are passed in English: the service
// translates them with LangTranslate before showing them (a text that code
// already translated is not a key and shows unchanged). Arguments are
// filled in by the caller after translating the pattern:
//   Dialogs().ShowError(this, LangTranslate("File \"%s\" not found!").replace("%s", file));
//
// Programs use the Qt boxes (the default service). Tests install a
// TScriptedDialogService (ScriptedDialogService.h) with SetDialogService,
// script the answers and read back what was shown.
class IDialogService {
public:
    virtual ~IDialogService() = default;

    // Modal boxes with an OK button.
    virtual void ShowInformation(QWidget* AParent, const QString& AText) = 0;
    virtual void ShowWarning(QWidget* AParent, const QString& AText) = 0;
    virtual void ShowError(QWidget* AParent, const QString& AText) = 0;
    // Yes and No, No being the default; true for Yes.
    virtual bool AskYesNo(QWidget* AParent, const QString& AText) = 0;

    // A prompt for one value with a closing check: every confirmation calls
    // ACheck with the value; when it returns false (after showing its own
    // message) the prompt stays open for another try. Cancelling gives
    // false. AValue holds the initial value and receives the accepted one.
    virtual bool Prompt(QWidget* AParent, const QString& ACaption, const QString& ALabel, QString& AValue,
                        const std::function<bool(const QString&)>& ACheck) = 0;
    // The same with a masked field that never echoes; the typed text goes
    // only to ACheck and is not kept after the prompt closes.
    virtual bool PromptPassword(QWidget* AParent, const QString& ACaption, const QString& ALabel,
                                const std::function<bool(const QString&)>& ACheck) = 0;

    // File dialogs: the chosen file, empty when cancelled.
    virtual QString GetOpenFileName(QWidget* AParent, const QString& ACaption, const QString& ADir,
                                    const QString& AFilter) = 0;
    virtual QString GetSaveFileName(QWidget* AParent, const QString& ACaption, const QString& ADir,
                                    const QString& AFilter) = 0;
};

// Qt's message boxes, the prompt window of PromptDialog.h and Qt's file
// dialogs.
class TQtDialogService : public IDialogService {
public:
    void ShowInformation(QWidget* AParent, const QString& AText) override;
    void ShowWarning(QWidget* AParent, const QString& AText) override;
    void ShowError(QWidget* AParent, const QString& AText) override;
    bool AskYesNo(QWidget* AParent, const QString& AText) override;
    bool Prompt(QWidget* AParent, const QString& ACaption, const QString& ALabel, QString& AValue,
                const std::function<bool(const QString&)>& ACheck) override;
    bool PromptPassword(QWidget* AParent, const QString& ACaption, const QString& ALabel,
                        const std::function<bool(const QString&)>& ACheck) override;
    QString GetOpenFileName(QWidget* AParent, const QString& ACaption, const QString& ADir,
                            const QString& AFilter) override;
    QString GetSaveFileName(QWidget* AParent, const QString& ACaption, const QString& ADir,
                            const QString& AFilter) override;
};

// The service in use: the one installed last, else a TQtDialogService.
IDialogService& Dialogs();
// Installs AService (not owned; nullptr returns to the Qt boxes).
void SetDialogService(IDialogService* AService);
