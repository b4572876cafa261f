#pragma once

#include "DialogService.h"

#include <QString>
#include <QStringList>
#include <deque>
#include <vector>

// The dialog service of tests: answers from a script, never blocks, and
// records every box, question and prompt it was asked to show.
//
// Usage:
//   TScriptedDialogService dialogs;           // installs itself
//   dialogs.PushAnswer(true);                 // the next question: Yes
//   dialogs.PushPromptValues({"wrong", "right"}); // typed tries, then...
//   dialogs.PushPromptCancel();               // ...cancel if still open
//   dialogs.PushFileName("/tmp/a.vcf");       // the next file dialog
//   ... drive the window ...
//   EXPECT_EQ(dialogs.Count(TShownKind::skWarning), 3);
// A question without a scripted answer is answered No (the default button);
// a prompt without scripted values is cancelled; a file dialog without a
// scripted name is cancelled. Texts are recorded as shown, i.e. after
// LangTranslate; file dialogs also record where they start:
//   EXPECT_EQ(dialogs.Shown().back().Dir, documentsFolder);
enum class TShownKind { skInformation, skWarning, skError, skQuestion, skPrompt, skOpenFile, skSaveFile };

struct TShownDialog {
    TShownKind Kind;
    QString Caption; // prompts and file dialogs
    QString Text;    // message, question or prompt label
    QString Dir;     // file dialogs: the folder (or proposed file) they start at
};

class TScriptedDialogService : public IDialogService {
public:
    TScriptedDialogService();           // installs itself with SetDialogService
    ~TScriptedDialogService() override; // restores the Qt boxes

    void PushAnswer(bool AYes);
    void PushPromptValues(const QStringList& AValues);
    void PushPromptCancel();
    void PushFileName(const QString& AFileName);

    const std::vector<TShownDialog>& Shown() const { return FShown; }
    int Count(TShownKind AKind) const;
    QStringList Texts(TShownKind AKind) const;
    // The start folders of the file dialogs of AKind, in order.
    QStringList Dirs(TShownKind AKind) const;
    // Answers and prompt values that were scripted but never used.
    size_t PendingAnswers() const { return FAnswers.size(); }
    size_t PendingPromptInputs() const { return FPromptInputs.size(); }
    void Clear();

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

private:
    struct TPromptInput {
        bool Cancel = false;
        QString Value;
    };
    bool RunPrompt(const QString& ACaption, const QString& ALabel, QString& AValue,
                   const std::function<bool(const QString&)>& ACheck);

    std::deque<bool> FAnswers;
    std::deque<TPromptInput> FPromptInputs;
    std::deque<QString> FFileNames;
    std::vector<TShownDialog> FShown;
};
