/*
 * Fills a combo box with the languages of the translation table and runs the small dialog that
 * picks one. Choosing an entry switches the program's texts at once through FixedTexts(), while
 * FLang is written only by OK.
 */
#include "UnitSelectLanguage.h"

#include "FixedTextTranslator.h"
#include "LangTable.h"
#include "ui_UnitSelectLanguage.h"

#include <QComboBox>

void SetLangCombobox(QComboBox* ACombo) {
    ACombo->clear();
    const TLangTable* table = AppLangTable();
    if (!table)
        return;
    const QString current = CurrentLang();
    for (const QString& lang : table->Languages()) {
        ACombo->addItem(table->Translate(lang, QStringLiteral("_LangTitle")), lang);
        if (lang.compare(current, Qt::CaseInsensitive) == 0)
            ACombo->setCurrentIndex(ACombo->count() - 1);
    }
    // Qt selects the first item added to an empty box by itself, so an unlisted current language
    // needs this reset. MatchFixedString ignores case, like the compare in the loop.
    if (ACombo->findData(current, Qt::UserRole, Qt::MatchFixedString) < 0)
        ACombo->setCurrentIndex(-1);
}

TfrmSelectLanguage::TfrmSelectLanguage(QWidget* AParent)
    : QDialog(AParent), ui(std::make_unique<Ui::TfrmSelectLanguage>()) {
    ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    FixedTexts().Register(this);
    // Filled before the connect below, so preselecting the current language does not call
    // SetLanguage.
    SetLangCombobox(ui->cmbbxLang);
    // Showing the languages in the one being chosen helps whoever reads it.
    connect(ui->cmbbxLang, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
        if (AIndex >= 0)
            FixedTexts().SetLanguage(ui->cmbbxLang->itemData(AIndex).toString());
    });
    connect(ui->btnOK, &QPushButton::clicked, this, &TfrmSelectLanguage::btnOKClick);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmSelectLanguage::~TfrmSelectLanguage() = default;

void TfrmSelectLanguage::btnOKClick() {
    if (ui->cmbbxLang->currentIndex() >= 0)
        FLang = ui->cmbbxLang->currentData().toString();
    accept();
}
