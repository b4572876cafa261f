#pragma once

#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

// The input prompt with a closing check that IDialogService::Prompt and
// PromptPassword show. Controls: "lblPrompt", "edtValue", "btnOK",
// "btnCancel". "OK" calls the check with the value and closes only when it
// returns true; "Cancel" closes with Rejected. In password mode the field
// never echoes, and the typed text is wiped whenever the prompt closes.
// Captions and labels arrive translated.
class TPromptDialog : public QDialog {
    Q_OBJECT
public:
    TPromptDialog(QWidget* AParent, const QString& ACaption, const QString& ALabel, bool APassword,
                  std::function<bool(const QString&)> ACheck);
    ~TPromptDialog() override;

    void SetValue(const QString& AValue);
    QString Value() const;

    void accept() override;
    void done(int AResult) override;

private:
    std::function<bool(const QString&)> FCheck;
    bool FPassword = false;
    QLabel* FLabel = nullptr;
    QLineEdit* FEdit = nullptr;
};
