/*
 * Shows the stored options in controls, writes them back on Save and previews a chosen language in
 * the running program. Values travel from ReadOptionsValues() through SetValues() into the
 * controls, and from there through Values() to WriteOptionsValues(). The language takes its own
 * path: a choice switches it at once, and FOldLang remembers what to return to. Accepting and
 * rejecting both pass through done(), where FormClose() undoes a preview that was not saved.
 */
#include "UnitOptions.h"

#include "AppFolders.h"
#include "DialogService.h"
#include "FixedTextTranslator.h"
#include "LangTable.h"
#include "Settings.h"
#include "UnitSelectLanguage.h"
#include "ui_UnitOptions.h"

#include <QProcess>

QString LocalUserManagerProgram() {
    // Nothing is put between the folder and the name, so AppPath() has to end with a separator.
    return AppPath() + QStringLiteral("ktLocalUserManager") + QString::fromLatin1(kExeSuffix);
}

TfrmOptions::TfrmOptions(QWidget* AParent) : QDialog(AParent), ui(std::make_unique<Ui::TfrmOptions>()) {
    ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    FixedTexts().Register(this);
    FixedTexts().SetTranslatedText(this, "windowTitle", QStringLiteral("Options"));
    ui->tabOptions->setCurrentIndex(0);
    FOldLang = CurrentLang();
    SetLangCombobox(ui->cmbbxLang);
    // Assigned only if the read returns, so a throw leaves the default-constructed values whole
    // rather than half replaced.
    TOptionsValues values;
    try {
        values = ReadOptionsValues();
    } catch (const ESettingsError&) {
        // an unreadable file shows the defaults
    }
    SetValues(values);
    // Started without a shell and without waiting; a missing program
    // shows nothing.
    FStartProgram = [](const QString& AProgram) { QProcess::startDetached(AProgram, {}); };

    // Connected after SetLangCombobox() has filled the box, so that filling it does not count as
    // choosing a language.
    connect(ui->cmbbxLang, &QComboBox::currentIndexChanged, this, &TfrmOptions::cmbbxLangChange);
    connect(ui->btnDefault, &QPushButton::clicked, this, &TfrmOptions::btnDefaultClick);
    connect(ui->btnSave, &QPushButton::clicked, this, &TfrmOptions::btnSaveClick);
    connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->btnLocalUserManage, &QPushButton::clicked, this, &TfrmOptions::btnLocalUserManageClick);
    ui->grpAddressBook->hide();
    // FRestoreBook is looked up at the click, so one connection serves whatever SetRestoreBook()
    // sets later.
    connect(ui->btnRestoreBook, &QPushButton::clicked, this, [this] {
        if (FRestoreBook)
            FRestoreBook();
    });
}

void TfrmOptions::SetRestoreBook(std::function<void()> ARestoreBook) {
    FRestoreBook = std::move(ARestoreBook);
    ui->grpAddressBook->setVisible(bool(FRestoreBook));
}

TfrmOptions::~TfrmOptions() = default;

TOptionsValues TfrmOptions::Values() const {
    TOptionsValues v;
    v.ShowContactCountInTags = ui->chkbxShowContactCountInTags->isChecked();
    v.SupportMutilLevelTags = ui->chkbxSupportMutilLevelTags->isChecked();
    v.SupportNamesakeRemind = ui->chkbxSupportNamesakeRemind->isChecked();
    v.SupportCellphoneLocationAndType = ui->chkbxSupportCellphoneLocationAndType->isChecked();
    v.CheckNewVerWhenAppStart = ui->chkbxCheckNewVerWhenAppStart->isChecked();
    v.SyncDownInterval = ui->spnbxSyncDownInterval->value();
    v.SyncUpInterval = ui->spnbxSyncUpInterval->value();
    v.SyncDownWithPhoto = ui->chkbxSyncDownWithPhoto->isChecked();
    v.SyncUpWithPhoto = ui->chkbxSyncUpWithPhoto->isChecked();
    return v;
}

// A spin box pulls a number outside its range to the nearest limit, so Values() may return another
// interval than the one given here.
void TfrmOptions::SetValues(const TOptionsValues& AValues) {
    ui->chkbxShowContactCountInTags->setChecked(AValues.ShowContactCountInTags);
    ui->chkbxSupportMutilLevelTags->setChecked(AValues.SupportMutilLevelTags);
    ui->chkbxSupportNamesakeRemind->setChecked(AValues.SupportNamesakeRemind);
    ui->chkbxSupportCellphoneLocationAndType->setChecked(AValues.SupportCellphoneLocationAndType);
    ui->chkbxCheckNewVerWhenAppStart->setChecked(AValues.CheckNewVerWhenAppStart);
    ui->spnbxSyncDownInterval->setValue(AValues.SyncDownInterval);
    ui->spnbxSyncUpInterval->setValue(AValues.SyncUpInterval);
    ui->chkbxSyncDownWithPhoto->setChecked(AValues.SyncDownWithPhoto);
    ui->chkbxSyncUpWithPhoto->setChecked(AValues.SyncUpWithPhoto);
}

void TfrmOptions::cmbbxLangChange(int AIndex) {
    // The index is -1 when the box has no current entry.
    if (AIndex < 0)
        return;
    const QString lang = ui->cmbbxLang->itemData(AIndex).toString();
    if (lang.compare(CurrentLang(), Qt::CaseInsensitive) != 0)
        FixedTexts().SetLanguage(lang); // every window shows it at once
}

void TfrmOptions::btnDefaultClick() {
    // Changes the controls only: nothing is written before Save, and the language box keeps its
    // choice.
    SetValues(DefaultOptionsValues(Values()));
}

void TfrmOptions::btnSaveClick() {
    // The main window re-sets its composed texts and pictures on every
    // language switch, the previewed one included.
    try {
        WriteOptionsValues(Values(), CurrentLang());
    } catch (const ESettingsError& e) {
        Dialogs().ShowError(this, e.Message());
        // The dialog stays open with its values, and FOldLang is unchanged, so closing it now
        // still takes back the previewed language.
        return;
    }
    // Must come before accept(), which runs FormClose() through done(); with the old value there,
    // the language just saved would be switched back.
    FOldLang = CurrentLang();
    accept();
}

void TfrmOptions::btnLocalUserManageClick() {
    if (FStartProgram)
        FStartProgram(LocalUserManagerProgram());
}

void TfrmOptions::done(int AResult) {
    // The language is restored first, so code that reacts to the dialog's finishing already finds
    // the right one.
    FormClose();
    QDialog::done(AResult);
}

void TfrmOptions::FormClose() {
    if (CurrentLang().compare(FOldLang, Qt::CaseInsensitive) != 0)
        FixedTexts().SetLanguage(FOldLang);
}
