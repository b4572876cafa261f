#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TfrmSelectLanguage;
}
class QComboBox;

// Fills ACombo with the languages of the program's table, in table order:
// each item shows the language's "_LangTitle" and carries its name; the
// item of the current language is selected (none when it is not listed).
void SetLangCombobox(QComboBox* ACombo);

// The language choice of the very first start. FLang holds the chosen
// language's name after OK (empty when nothing was selected).
class TfrmSelectLanguage : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSelectLanguage(QWidget* AParent = nullptr);
    ~TfrmSelectLanguage() override;

    QString FLang;

private slots:
    void btnOKClick();

private:
    std::unique_ptr<Ui::TfrmSelectLanguage> ui;
};
