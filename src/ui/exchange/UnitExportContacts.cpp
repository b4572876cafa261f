/*
 * Leads an export through three pages: format, selection and progress. btnNextClick acts on the
 * page in front; from the selection it gathers the part, the extra parameter and the count, asks
 * for the file and calls ExportContacts, which starts the writer through FRun. Reports and the end
 * of the run come back as signals to ExportPrecess and ExportFinished. Each selection button
 * carries its contact count as a property, which feeds both the state of "Next" when the choice
 * changes and the first range of the progress bar.
 */
#include "UnitExportContacts.h"

#include "DialogFolders.h"
#include "DialogService.h"
#include "FixedTextTranslator.h"
#include "KorvantaCommon.h"
#include "LangTable.h"
#include "UserTagsTree.h"
#include "ui_UnitExportContacts.h"

#include <QDir>
#include <QFileInfo>
#include <QRadioButton>
#include <QTreeWidget>

namespace {
// The dynamic property in which a selection button keeps its count; CountOf reads an unset one as
// 0.
const char* kCount = "ktCount";
}

TfrmExportContacts::TfrmExportContacts(TContactDBModel& AModel, std::vector<int> ACheckedContactIDs,
                                       QWidget* AParent)
    : QDialog(AParent), ui(std::make_unique<Ui::TfrmExportContacts>()), FModel(AModel),
      FCheckedContactIDs(std::move(ACheckedContactIDs)), FRun(this) {
    ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    FixedTexts().Register(this);
    FixedTexts().SetTranslatedText(this, "windowTitle", QStringLiteral("Export Contacts"));
    FOpenWithShell = [](const QString& ATarget) { OpenWithShell(ATarget); };
    ui->btnViewExportFile->hide();
    ui->btnFinish->hide();
    ui->btnStop->hide();
    ui->tvUserTags->hide();
    ShowPage(ui->tabFormat);
    ui->btnNext->setEnabled(false); // until a format is chosen

    connect(ui->btnNext, &QPushButton::clicked, this, &TfrmExportContacts::btnNextClick);
    connect(ui->btnBack, &QPushButton::clicked, this, &TfrmExportContacts::btnBackClick);
    for (QRadioButton* b : {ui->rdBtnVCard, ui->rdBtnCSV})
        connect(b, &QRadioButton::toggled, this, &TfrmExportContacts::FormatChanged);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->btnStop, &QPushButton::clicked, this, &TfrmExportContacts::btnStopClick);
    connect(ui->btnFinish, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->btnViewExportFile, &QPushButton::clicked, this, &TfrmExportContacts::btnViewExportFileClick);
    for (QRadioButton* b :
         {ui->rdBtnCheckedContacts, ui->rdBtnAllContacts, ui->rdBtnHaveNumContacts, ui->rdBtnTagContacts})
        connect(b, &QRadioButton::toggled, this, [this](bool AOn) {
            // A new choice toggles two buttons, one off and one on; reacting to the one switched
            // on runs RadioChanged once.
            if (AOn)
                RadioChanged();
        });
    connect(ui->tvUserTags, &QTreeWidget::currentItemChanged, this, &TfrmExportContacts::tvUserTagsChange);
    connect(&FRun, &TExchangeRun::Progress, this, &TfrmExportContacts::ExportPrecess);
    connect(&FRun, &TExchangeRun::Finished, this, &TfrmExportContacts::ExportFinished);
}

// FRun is the last member and so is destroyed first: it cancels a running job and waits for the
// worker while the other members still exist. The worker also uses FModel, which must outlive the
// dialog.
TfrmExportContacts::~TfrmExportContacts() = default;

int TfrmExportContacts::CountOf(const QRadioButton* AButton) const {
    return AButton->property(kCount).toInt();
}

QString TfrmExportContacts::GetCheckedContactsIDStr() const {
    return JoinIntegers(FCheckedContactIDs, QStringLiteral(","));
}

// "Back" shows on the two choosing pages; on the first it has nowhere to go.
void TfrmExportContacts::ShowPage(QWidget* APage) {
    // "Next" and "Cancel" are not handled here; btnNextClick hides them for the progress page and
    // has to show them again when it comes back.
    ui->tabExportWizard->setCurrentWidget(APage);
    ui->btnBack->setVisible(APage != ui->tabProgress);
    ui->btnBack->setEnabled(APage == ui->tabSelect);
}

void TfrmExportContacts::FormatChanged() {
    // Both choosing pages share "Next". On the selection page its state follows the contact count,
    // so the format buttons may set it only while their own page is in front.
    if (ui->tabExportWizard->currentWidget() == ui->tabFormat)
        ui->btnNext->setEnabled(ui->rdBtnVCard->isChecked() || ui->rdBtnCSV->isChecked());
}

void TfrmExportContacts::btnNextClick() {
    if (ui->tabExportWizard->currentWidget() == ui->tabFormat) {
        // The extension set here is also the format ExportContacts compares with "vcf" and "csv";
        // any other value would start no writer.
        if (ui->rdBtnVCard->isChecked()) {
            FExportFileExt = QStringLiteral("vcf");
            FExportFileDescription = QStringLiteral("vCard File (*.vcf)");
        } else if (ui->rdBtnCSV->isChecked()) {
            FExportFileExt = QStringLiteral("csv");
            FExportFileDescription = QStringLiteral("CSV File (*.csv)");
        } else {
            return;
        }
        ShowSelectionPage();
        return;
    }
    if (ui->tabExportWizard->currentWidget() != ui->tabSelect)
        return;
    // Starts as the "All" button to go with the last else below, which sets no button of its own.
    QRadioButton* chosen = ui->rdBtnAllContacts;
    if (ui->rdBtnCheckedContacts->isChecked()) {
        FExportContactPart = TExportContactPart::ecpChecked;
        FExtraParam = GetCheckedContactsIDStr();
        chosen = ui->rdBtnCheckedContacts;
    } else if (ui->rdBtnHaveNumContacts->isChecked()) {
        FExportContactPart = TExportContactPart::ecpHaveNum;
        FExtraParam.clear();
        chosen = ui->rdBtnHaveNumContacts;
    } else if (ui->rdBtnTagContacts->isChecked()) {
        FExportContactPart = TExportContactPart::ecpTag;
        FExtraParam = FTagName;
        chosen = ui->rdBtnTagContacts;
    } else {
        FExportContactPart = TExportContactPart::ecpAll;
        FExtraParam.clear();
    }
    // Taken from the button, so it is the number found when the page was filled or the tag was
    // picked, not a new query.
    FExportContactsCount = CountOf(chosen);

    // The progress page is already in front while the save dialog is open, so both early returns
    // below must bring back the two buttons and the selection page.
    ShowPage(ui->tabProgress);
    ui->btnNext->hide();
    ui->btnCancel->hide();
    const QString proposed = QDir(DialogStartFolder(kExportFolder))
                                 .filePath(ProposedExportFileName(QDate::currentDate(), FExportFileExt));
    const QString file =
        Dialogs().GetSaveFileName(this, QStringLiteral("Save"), proposed,
                                  ExportFileFilter(LangTranslate(FExportFileDescription), FExportFileExt));
    if (file.isEmpty()) {
        ui->btnNext->show();
        ui->btnCancel->show();
        ShowPage(ui->tabSelect);
        return;
    }
    RememberDialogFolder(kExportFolder, file);
    FExportFileName = WithDefaultExtension(file, FExportFileExt);
    // The save dialog asked about the name as typed; a file under the name
    // with the extension added is not replaced unasked.
    if (FExportFileName != file && QFileInfo::exists(FExportFileName) &&
        !Dialogs().AskYesNo(this, LangTranslate(QStringLiteral("The file \"%s\" exists. Replace it?"))
                                      .replace(QStringLiteral("%s"), FExportFileName))) {
        ui->btnNext->show();
        ui->btnCancel->show();
        ShowPage(ui->tabSelect);
        return;
    }
    ExportContacts(FExportFileName, FExportFileExt);
}

void TfrmExportContacts::btnBackClick() {
    if (ui->tabExportWizard->currentWidget() != ui->tabSelect)
        return;
    // Read before FormatChanged sets the button for the format page; ShowSelectionPage puts this
    // state back.
    FSelectionNextEnabled = ui->btnNext->isEnabled() ? 1 : 0;
    ShowPage(ui->tabFormat);
    FormatChanged();
}

void TfrmExportContacts::ShowSelectionPage() {
    // Keeps the number for CountOf and puts it into the text after translation, so a translation
    // needs its own "%d". Three checked contacts give "The current checked contacts (3)" in
    // English.
    auto fill = [](QRadioButton* AButton, const char* AText, int ACount) {
        AButton->setProperty(kCount, ACount);
        AButton->setText(
            LangTranslate(QString::fromUtf8(AText)).replace(QStringLiteral("%d"), QString::number(ACount)));
    };
    fill(ui->rdBtnCheckedContacts, "The current checked contacts (%d)", int(FCheckedContactIDs.size()));
    fill(ui->rdBtnAllContacts, "All contacts (%d)", FModel.GetAllContactsCount());
    fill(ui->rdBtnHaveNumContacts, "The contacts having telephone number  (%d)",
         FModel.GetHaveNumContactsCount());
    // A tag chosen before "Back" stays chosen, with its name and count.
    if (FTagName.isEmpty())
        fill(ui->rdBtnTagContacts, "Tags  (%d)", 0);
    // On the first showing FSelectionNextEnabled is still -1, which counts as enabled below; later
    // it is the 1 or 0 stored by btnBackClick.
    ShowPage(ui->tabSelect);
    // The preselected button lets "Next" go on until another one is chosen;
    // after "Back" the page is as it was left.
    ui->btnNext->setEnabled(FSelectionNextEnabled != 0);
}

// For the other choices "Next" follows the count of the chosen button. Choosing tags builds the
// tree anew and drops an earlier tag, so "Next" waits until tvUserTagsChange reports one.
void TfrmExportContacts::RadioChanged() {
    const bool tags = ui->rdBtnTagContacts->isChecked();
    ui->tvUserTags->setVisible(tags);
    if (!tags) {
        QRadioButton* chosen = ui->rdBtnCheckedContacts->isChecked()   ? ui->rdBtnCheckedContacts
                               : ui->rdBtnHaveNumContacts->isChecked() ? ui->rdBtnHaveNumContacts
                                                                       : ui->rdBtnAllContacts;
        ui->btnNext->setEnabled(ExportSelectionAllowsNext(CountOf(chosen)));
        return;
    }
    ui->tvUserTags->clear();
    BuildUserTagsTree(FModel, ui->tvUserTags, true, false, true);
    // Cleared after the tree is built: should filling it make an item current, tvUserTagsChange
    // would have stored a tag nobody picked.
    FTagName.clear();
    ui->rdBtnTagContacts->setProperty(kCount, 0);
    ui->btnNext->setEnabled(false);
}

void TfrmExportContacts::tvUserTagsChange(QTreeWidgetItem* AItem) {
    // The item is null when the tree loses its current item, as it can on clear().
    if (!AItem || !ui->rdBtnTagContacts->isChecked())
        return;
    ui->rdBtnTagContacts->setText(AItem->text(0));
    FTagName = TagString(AItem);
    const int count = TagContactsCount(AItem);
    ui->rdBtnTagContacts->setProperty(kCount, count);
    ui->btnNext->setEnabled(ExportSelectionAllowsNext(count));
}

void TfrmExportContacts::ExportContacts(const QString& AFilename, const QString& AFormat) {
    // No run starts for such a format, so no Finished will follow; the closing buttons have to be
    // shown here.
    if (AFormat != QLatin1String("vcf") && AFormat != QLatin1String("csv")) {
        ui->btnViewExportFile->show();
        ui->btnFinish->show();
        return;
    }
    // At least 1, because a QProgressBar with the range 0 to 0 shows a busy indicator instead of
    // progress.
    ui->pbExport->setRange(0, std::max(1, FExportContactsCount));
    ui->pbExport->setValue(0);
    ui->btnStop->show();
    ui->btnStop->setEnabled(true);
    // Locals let the lambda capture values instead of this, so the worker reads no fields of the
    // dialog. The file name and format, passed in as references to members, are copied by the
    // capture too.
    const TExportContactPart part = FExportContactPart;
    const QString extra = FExtraParam;
    const int count = FExportContactsCount;
    TContactDBModel* model = &FModel;
    TExchangeRun* run = &FRun;
    FRun.Start([=](const TProcessFunc& AReport, const std::atomic<bool>&) {
        // The writer has no stop of its own: a report after "Stop" ends it
        // before the file is written.
        const TProcessFunc report = [&AReport, run](int ATotal, int AIndex, bool AResult,
                                                    const QString& AName) {
            // Runs on the worker; the exception passes out through the writer, and FRun records it
            // as Cancelled() instead of an error.
            run->ThrowIfCancelled();
            AReport(ATotal, AIndex, AResult, AName);
        };
        return AFormat == QLatin1String("vcf")
                   ? model->ExportContactsVCF(AFilename, part, report, count, extra)
                   : model->ExportContactsCSV(AFilename, part, report, count, extra);
    });
}

void TfrmExportContacts::ExportPrecess(const std::vector<TExchangeProgress>& AReports) {
    if (AReports.empty())
        return;
    // Each report carries its own index and total, so the newest of the batch is enough.
    const TExchangeProgress& last = AReports.back();
    ui->lblCounter->setText(ProgressCounterText(last.Index, last.Total));
    ui->pbExport->setRange(0, std::max(1, last.Total));
    // QProgressBar ignores a value outside its range, hence the limit: index 12 of 10 is set as
    // 10. A total of 0 gives the range 0 to 1.
    ui->pbExport->setValue(std::min(last.Index, std::max(1, last.Total)));
}

void TfrmExportContacts::ExportFinished() {
    ui->btnStop->hide();
    // The order matters: Result() is also false after an exception or a stop, so testing it first
    // would report both as a plain failure.
    if (!FRun.Error().isEmpty()) {
        // The progress page stays as it was; the cause is shown.
        Dialogs().ShowError(this, FRun.Error());
        ui->btnFinish->show();
        return;
    }
    ui->lblProgressTitle->setText(LangTranslate(QStringLiteral("Export finished")));
    // Set when a report threw. A stop requested after the last report comes too late, and the run
    // then ends like an ordinary export.
    if (FRun.Cancelled()) {
        ui->lblProgressHint->setText(LangTranslate(QStringLiteral("Export stopped: no file was written.")));
        ui->btnFinish->show();
        return;
    }
    ui->lblProgressHint->setText(LangTranslate(FRun.Result()
                                                   ? QStringLiteral("Export contacts successfully!")
                                                   : QStringLiteral("Export contacts unsuccessfully!")));
    ui->btnViewExportFile->show();
    ui->btnFinish->show();
    ui->btnFinish->setDefault(true);
    ui->btnFinish->setFocus();
}

// Only asks: the writer goes on until its next report, and the page changes when Finished arrives.
// The disabled button shows that the request was taken.
void TfrmExportContacts::btnStopClick() {
    FRun.RequestCancel();
    ui->btnStop->setEnabled(false);
}

void TfrmExportContacts::btnViewExportFileClick() {
    // Opens the folder that holds the file, not the file itself; before a file is chosen it is the
    // home folder.
    const QString folder =
        FExportFileName.isEmpty() ? QDir::homePath() : QFileInfo(FExportFileName).absolutePath();
    if (FOpenWithShell)
        FOpenWithShell(folder);
}

void TfrmExportContacts::reject() {
    // Closing while the writer runs stops it first; the window closes when it has.
    if (FRun.IsRunning()) {
        btnStopClick();
        return;
    }
    QDialog::reject();
}
