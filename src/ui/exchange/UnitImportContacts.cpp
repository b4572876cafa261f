/*
 * Drives the import wizard from picking a file to undoing the run. Next and Back choose the page
 * by the file's extension: a CSV file passes through the mapping page, a vCard file goes from the
 * mode page straight to the preview. The preview reading fills FPreview and its model, and the
 * choices made there, with FEncoding and FCSVFieldMappingList, steer what the reader stores. The
 * reader works on a worker thread through FRun and fills FSummary, while the Progress and Finished
 * signals of FRun update the page. After the run, FSummary tells what to report and which contacts
 * an undo removes.
 */
#include "UnitImportContacts.h"

#include "DialogFolders.h"
#include "DialogService.h"
#include "ExchangeCommon.h"
#include "FixedTextTranslator.h"
#include "ImportPreviewModel.h"
#include "LangTable.h"
#include "Session.h"
#include "ui_UnitImportContacts.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableWidget>

namespace {

// IsImportingContacts is set for the run and cleared however it ends.
struct TImportingFlag {
    // The flag is a plain on/off value, not a counter: the first of these objects to go clears it
    // for everyone, so two must not overlap.
    TImportingFlag() { Session::IsImportingContacts = true; }
    ~TImportingFlag() { Session::IsImportingContacts = false; }
};

} // namespace

TfrmImportContacts::TfrmImportContacts(TContactDBModel& AModel, QWidget* AParent)
    : QDialog(AParent), ui(std::make_unique<Ui::TfrmImportContacts>()), FModel(AModel), FRun(this),
      FPreviewModel(new TImportPreviewModel(this)) {
    ui->setupUi(this);
    ui->tvImportPreview->setModel(FPreviewModel);
    // A view does not take ownership of a delegate, so the view is given as its parent and frees
    // it.
    ui->tvImportPreview->setItemDelegateForColumn(TImportPreviewModel::colAction,
                                                  new TImportActionDelegate(ui->tvImportPreview));
    // The call without a column sets every column, so it has to come before the one that stretches
    // the match column.
    ui->tvImportPreview->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    ui->tvImportPreview->horizontalHeader()->setSectionResizeMode(TImportPreviewModel::colMatch,
                                                                  QHeaderView::Stretch);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    FixedTexts().Register(this);
    FixedTexts().SetTranslatedText(this, "windowTitle", QStringLiteral("Import Contacts"));
    // Next stays off until SetImportFile has been given a path that is a file.
    ui->btnNext->setEnabled(false);
    ui->btnFinish->hide();
    ui->btnStop->hide();
    ui->btnUndoImport->hide();
    ui->mmoImportProgress->hide();
    // Zero means no limit on the number of lines, so a long import keeps its whole log.
    ui->mmoImportProgress->setMaximumBlockCount(0);
    ShowPage(ui->tabFile);
    QHeaderView* header = ui->lstBoxCSVFieldMapping->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::Stretch);

    connect(ui->btnSelect, &QPushButton::clicked, this, &TfrmImportContacts::btnSelectClick);
    connect(ui->btnNext, &QPushButton::clicked, this, &TfrmImportContacts::btnNextClick);
    connect(ui->btnBack, &QPushButton::clicked, this, &TfrmImportContacts::btnBackClick);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->btnStop, &QPushButton::clicked, this, &TfrmImportContacts::btnStopClick);
    connect(ui->btnFinish, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->btnShowDetails, &QPushButton::clicked, this, &TfrmImportContacts::btnShowDetailsClick);
    connect(ui->btnClearMapping, &QPushButton::clicked, this, &TfrmImportContacts::btnClearMappingClick);
    connect(ui->btnAutoMapping, &QPushButton::clicked, this, &TfrmImportContacts::btnAutoMappingClick);
    connect(ui->btnUndoImport, &QPushButton::clicked, this, &TfrmImportContacts::btnUndoImportClick);
    connect(ui->btnAddAllMarked, &QPushButton::clicked, this, &TfrmImportContacts::btnAddAllMarkedClick);
    connect(ui->btnSkipAllMarked, &QPushButton::clicked, this, &TfrmImportContacts::btnSkipAllMarkedClick);
    connect(ui->btnMergeAllMarked, &QPushButton::clicked, this, &TfrmImportContacts::btnMergeAllMarkedClick);
    connect(ui->cmbbxEncoding, &QComboBox::currentIndexChanged, this,
            &TfrmImportContacts::cmbbxEncodingChange);
    connect(&FRun, &TExchangeRun::Progress, this, &TfrmImportContacts::ImportPrecess);
    connect(&FRun, &TExchangeRun::Finished, this, &TfrmImportContacts::ImportFinished);
}

// Defined here because the unique_ptr needs the full Ui class to delete it, and the header only
// declares that class.
TfrmImportContacts::~TfrmImportContacts() = default;

void TfrmImportContacts::btnSelectClick() {
    const QString file =
        Dialogs().GetOpenFileName(this, QStringLiteral("Select"), DialogStartFolder(kImportFolder),
                                  LangTranslate(QStringLiteral("vCard File (*.vcf)")) + QStringLiteral(";;") +
                                      LangTranslate(QStringLiteral("CSV File (*.csv)")));
    if (file.isEmpty())
        return;
    RememberDialogFolder(kImportFolder, file);
    SetImportFile(file);
}

// "Back" shows on the choosing pages; on the first it has nowhere to go.
void TfrmImportContacts::ShowPage(QWidget* APage) {
    // The page is switched first; the Back button then follows from APage alone, so each change of
    // page should go through here. The progress page hides Back, since a started run cannot be
    // returned to its choices.
    ui->tabImportWizard->setCurrentWidget(APage);
    ui->btnBack->setVisible(APage != ui->tabProgress);
    ui->btnBack->setEnabled(APage == ui->tabMode || APage == ui->tabMapping || APage == ui->tabPreview);
}

// Serves both the Select button and a file handed in from outside, so nothing here relies on the
// file dialog. The extension picks the counter, and an exception from counting is shown without
// ending the method.
void TfrmImportContacts::SetImportFile(const QString& AFilename) {
    FImportFileName = AFilename;
    ui->edtFileName->setText(AFilename);
    FImportFileExt = ImportFileExt(AFilename);
    try {
        if (FImportFileExt == QLatin1String("vcf"))
            FImportContactsCount = TContactDBModel::GetVCardRecordCount(AFilename);
        else if (FImportFileExt == QLatin1String("csv"))
            FImportContactsCount = TContactDBModel::GetCSVRecordCount(AFilename);
    } catch (const std::exception& e) {
        Dialogs().ShowError(this, QString::fromUtf8(e.what()));
    }
    // The placeholder is filled after the translation, because the text with "%d" in it is the key
    // that is looked up.
    ui->lblRecordCount->setText(LangTranslate(QStringLiteral("Detect %d contact records!"))
                                    .replace(QStringLiteral("%d"), QString::number(FImportContactsCount)));
    // Next depends on the path being an existing file, not on the count: a folder or a missing
    // file turns it off, a count of 0 does not.
    ui->btnNext->setEnabled(QFileInfo(AFilename).isFile());
}

bool TfrmImportContacts::AskToStart() {
    return Dialogs().AskYesNo(
        this, QStringLiteral("Importing contacts will begin. Click on button \"Yes\" to start!"));
}

// One button serves all pages, so the current page decides the step. Each branch stores what its
// page holds before the next page is shown, as the preview and the run read the members and not
// the widgets.
void TfrmImportContacts::btnNextClick() {
    QWidget* page = ui->tabImportWizard->currentWidget();
    if (page == ui->tabFile) {
        FIsInsertModel = ui->rdBtnInsertModel->isChecked();
        ShowPage(ui->tabMode);
    } else if (page == ui->tabMode) {
        if (FImportFileExt == QLatin1String("vcf")) {
            ShowPreview();
        } else if (FImportFileExt == QLatin1String("csv")) {
            ShowPage(ui->tabMapping);
            // Back and forth over the same file keeps the mapping made.
            // A new file starts mapped automatically: a file laid out as the
            // big address books write it imports with one more click.
            if (FMappingFile != FImportFileName) {
                // The order matters: automatic mapping reads and sets the combo boxes that
                // LoadCSVField has just created.
                LoadCSVField(FImportFileName);
                btnAutoMappingClick();
            }
        }
    } else if (page == ui->tabMapping) {
        GetCSVFieldMapping(FCSVFieldMappingList);
        QString msg;
        // A mapping that fails the check keeps the person on this page with the reason.
        // FCSVFieldMappingList is already filled by then, and the next click on Next fills it
        // again.
        if (!CheckCSVFieldMappingValidate(FCSVFieldMappingList, msg, FModel)) {
            Dialogs().ShowWarning(this, msg);
            return;
        }
        ShowPreview();
    } else if (page == ui->tabPreview) {
        if (AskToStart())
            ImportContacts(FImportFileName, FImportFileExt);
    }
}

void TfrmImportContacts::btnBackClick() {
    QWidget* page = ui->tabImportWizard->currentWidget();
    if (page == ui->tabPreview) {
        // Mirrors the way forward: a vCard file never saw the mapping page, so it returns to the
        // mode page.
        ShowPage(FImportFileExt == QLatin1String("csv") ? ui->tabMapping : ui->tabMode);
    } else if (page == ui->tabMapping) {
        ShowPage(ui->tabMode);
    } else if (page == ui->tabMode) {
        ShowPage(ui->tabFile);
        // The file is looked for again, as it may have been moved or deleted since it was chosen.
        ui->btnNext->setEnabled(QFileInfo(FImportFileName).isFile());
    }
}

// ------------------------------------------------------------- CSV mapping

void TfrmImportContacts::LoadCSVField(const QString& AFilename) {
    FMappingRows.clear();
    FMappingFile = AFilename;
    try {
        // The leading :: picks the free function; without it the name would mean this method,
        // which hides it.
        FMappingRows = ::LoadCSVField(AFilename);
    } catch (const std::exception& e) {
        Dialogs().ShowError(this, QString::fromUtf8(e.what()));
    }
    // The position in this list is the meaning of a combo box index: ReadMappingRows stores the
    // index as ChoiceIndex, and GetCSVFieldMapping hands it over with this same list. The combo
    // boxes must therefore get one item per entry, in list order, with none left out.
    FContactFieldTypeDBList.clear();
    ListCSVFieldMappingChoices(FModel, FContactFieldTypeDBList);
    QTableWidget* table = ui->lstBoxCSVFieldMapping;
    table->clearContents();
    table->setRowCount(int(FMappingRows.size()));
    for (int r = 0; r < int(FMappingRows.size()); ++r) {
        const TCSVFieldMappingRow& row = FMappingRows[size_t(r)];
        auto* id = new QTableWidgetItem(QString::number(row.CSVFieldID));
        // Enabled without the selectable or editable flag: the number and name of a column can be
        // read but not changed.
        id->setFlags(Qt::ItemIsEnabled);
        id->setData(Qt::UserRole, row.CSVFieldID);
        auto* name = new QTableWidgetItem(row.CSVFieldName);
        name->setFlags(Qt::ItemIsEnabled);
        table->setItem(r, 0, id);
        table->setItem(r, 1, name);
        auto* combo = new QComboBox(table);
        combo->setObjectName(QStringLiteral("MapFieldType"));
        combo->setProperty("ktDataTexts", true);
        for (const auto& choice : FContactFieldTypeDBList)
            combo->addItem(choice->FName.isEmpty() ? QString() : LangTranslate(choice->FName), choice->FType);
        // Each row starts at the first choice; btnNextClick runs the automatic mapping over these
        // rows afterwards.
        combo->setCurrentIndex(0);
        table->setCellWidget(r, 2, combo);
    }
}

// The combo boxes hold the current choices, while FMappingRows keeps the rows as loaded. This
// returns a copy with the choices filled in and leaves the member as it is. A box with nothing
// selected reports -1, which becomes choice 0.
TCSVFieldMappingRows TfrmImportContacts::ReadMappingRows() const {
    TCSVFieldMappingRows rows = FMappingRows;
    for (int r = 0; r < int(rows.size()); ++r)
        if (auto* combo = qobject_cast<QComboBox*>(ui->lstBoxCSVFieldMapping->cellWidget(r, 2)))
            rows[size_t(r)].ChoiceIndex = std::max(0, combo->currentIndex());
    return rows;
}

// The way back from ReadMappingRows: row r goes to the combo box in table row r, so ARows must
// come from the file now in the table.
void TfrmImportContacts::ShowMappingRows(const TCSVFieldMappingRows& ARows) {
    for (int r = 0; r < int(ARows.size()); ++r)
        if (auto* combo = qobject_cast<QComboBox*>(ui->lstBoxCSVFieldMapping->cellWidget(r, 2)))
            combo->setCurrentIndex(ARows[size_t(r)].ChoiceIndex);
}

void TfrmImportContacts::GetCSVFieldMapping(TObjectList<TKtCSVFieldMapping>& ACSVFieldMappingList) {
    ::GetCSVFieldMapping(ReadMappingRows(), FContactFieldTypeDBList, ACSVFieldMappingList);
}

void TfrmImportContacts::btnClearMappingClick() {
    // Clearing and automatic mapping work alike: the choices are read from the boxes, changed by a
    // free function that knows no widgets, and written back.
    TCSVFieldMappingRows rows = ReadMappingRows();
    ClearCSVFieldMapping(rows);
    ShowMappingRows(rows);
}

void TfrmImportContacts::btnAutoMappingClick() {
    TCSVFieldMappingRows rows = ReadMappingRows();
    AutoMapCSVFields(rows, FContactFieldTypeDBList);
    ShowMappingRows(rows);
}

// ----------------------------------------------------------------- preview

void TfrmImportContacts::ShowPreview() {
    // Another file is read as detected first; the same file as chosen.
    if (FPreviewFile != FImportFileName)
        FEncoding = TFileEncoding::Auto;
    // Remembered before reading, so an encoding chosen for this file survives Back and Next. With
    // Big5 chosen, going back to the mode page and forward again finds the same name and reads as
    // Big5; another file name starts from Auto.
    FPreviewFile = FImportFileName;
    if (LoadPreview(FEncoding))
        ShowPage(ui->tabPreview);
}

// Reads the file and refreshes everything that depends on the records. If reading throws, FPreview
// and the table keep their earlier records, and false tells ShowPreview to stay on the page it
// came from.
bool TfrmImportContacts::LoadPreview(TFileEncoding AEncoding) {
    try {
        FPreview =
            ReadImportPreview(FModel, FImportFileName, FImportFileExt, AEncoding, FCSVFieldMappingList);
    } catch (const std::exception& e) {
        Dialogs().ShowError(this, QString::fromUtf8(e.what()));
        return false;
    }
    FPreviewModel->SetRecords(FPreview.Records);
    // From here on the count of records read replaces the one detected on the file page; the run
    // uses it for the progress range and passes it to the reader.
    FImportContactsCount = int(FPreview.Records.size());
    ShowPreviewEncodings();
    ShowPreviewCounts();
    ui->tvImportPreview->resizeColumnsToContents();
    // Room for the action's combo box when it is edited.
    ui->tvImportPreview->setColumnWidth(
        TImportPreviewModel::colAction,
        std::max(ui->tvImportPreview->columnWidth(TImportPreviewModel::colAction), 96));
    return true;
}

void TfrmImportContacts::ShowPreviewEncodings() {
    // Clearing, filling and selecting all change the current index. Unblocked, that signal would
    // call cmbbxEncodingChange, which loads the preview and comes back here.
    const QSignalBlocker blocker(ui->cmbbxEncoding);
    ui->cmbbxEncoding->clear();
    const QString detected = FileEncodingName(FPreview.Detected.Encoding);
    ui->cmbbxEncoding->addItem(LangTranslate(FPreview.Detected.Sure
                                                 ? QStringLiteral("Auto-detected: %s")
                                                 : QStringLiteral("Auto-detected: %s (not sure)"))
                                   .replace(QStringLiteral("%s"), detected),
                               int(TFileEncoding::Auto));
    for (TFileEncoding encoding :
         {TFileEncoding::Utf8, TFileEncoding::Utf16, TFileEncoding::Gb18030, TFileEncoding::Big5})
        ui->cmbbxEncoding->addItem(FileEncodingName(encoding), int(encoding));
    // Entries are found by the encoding stored as item data, not by position. An encoding without
    // an entry gives -1 and falls back to the first one, the detected encoding.
    ui->cmbbxEncoding->setCurrentIndex(std::max(0, ui->cmbbxEncoding->findData(int(FEncoding))));
}

void TfrmImportContacts::ShowPreviewCounts() {
    const int marked = FPreviewModel->MarkedCount();
    QString hint = LangTranslate(QStringLiteral("%d records, %d of them match contacts you have."));
    // Each pass fills the first "%d" still left, so the numbers land in order: 12 records with 3
    // matches give "12 records, %d of them…" and then "12 records, 3 of them…". Replacing all at
    // once would put 12 in both places. A translation with fewer placeholders skips the rest.
    for (const int number : {FPreviewModel->rowCount(), marked})
        if (const qsizetype at = hint.indexOf(QLatin1String("%d")); at >= 0)
            hint.replace(at, 2, QString::number(number));
    ui->lblPreviewHint->setText(hint);
    for (QPushButton* button : {ui->btnAddAllMarked, ui->btnSkipAllMarked, ui->btnMergeAllMarked})
        button->setEnabled(marked > 0);
}

void TfrmImportContacts::cmbbxEncodingChange() {
    // An empty combo box has index -1 and no encoding to read.
    const int index = ui->cmbbxEncoding->currentIndex();
    if (index < 0)
        return;
    FEncoding = TFileEncoding(ui->cmbbxEncoding->itemData(index).toInt());
    LoadPreview(FEncoding);
}

void TfrmImportContacts::btnAddAllMarkedClick() {
    FPreviewModel->SetActionOfMarked(TImportAction::Add);
}

void TfrmImportContacts::btnSkipAllMarkedClick() {
    FPreviewModel->SetActionOfMarked(TImportAction::Skip);
}

void TfrmImportContacts::btnMergeAllMarkedClick() {
    FPreviewModel->SetActionOfMarked(TImportAction::Merge);
}

// --------------------------------------------------------------- the run

void TfrmImportContacts::ImportContacts(const QString& AFilename, const QString& AFormat) {
    // Checked before the page changes, so an unknown format leaves the wizard untouched.
    if (AFormat != QLatin1String("vcf") && AFormat != QLatin1String("csv"))
        return;
    ShowPage(ui->tabProgress);
    ui->btnNext->hide();
    ui->btnCancel->hide();
    ui->btnStop->show();
    ui->btnStop->setEnabled(true);
    // A range of 0 to 0 would turn the bar into a busy indicator, so an empty file gets a maximum
    // of 1.
    ui->pbImport->setRange(0, std::max(1, FImportContactsCount));
    ui->pbImport->setValue(0);
    ui->mmoImportProgress->clear();
    FPendingLog.clear();
    FSummary = TImportSummary();
    // The file is read as the preview showed it, each record as chosen there.
    FSummary.Encoding = FPreviewFile == AFilename ? FEncoding : TFileEncoding::Auto;
    // Encoding and choices are taken over just when the preview showed this very file. For another
    // file the choices stay empty, since choices made for one file's records say nothing about
    // another's.
    if (FPreviewFile == AFilename)
        FSummary.Choices = ImportChoicesOf(FPreviewModel->Records());
    // Set here as well because TImportingFlag sets it once the worker gets going; this covers the
    // time between the click and that moment.
    Session::IsImportingContacts = true; // no sync pass starts from here on
    // Local copies keep the members out of the closure: capturing by value copies the strings, the
    // count and the mode, and the worker reaches the window's data just through these two
    // pointers. FSummary belongs to the worker until the run has finished.
    TContactDBModel* model = &FModel;
    TImportSummary* summary = &FSummary;
    const int count = FImportContactsCount;
    const bool insert = FIsInsertModel;
    // The worker gets its own copy of the mapping.
    auto mapping = std::make_shared<TObjectList<TKtCSVFieldMapping>>();
    // The list holds unique pointers and cannot be copied as a whole, so each entry is cloned. The
    // shared pointer around the new list lets the closure itself be copied.
    for (const auto& m : FCSVFieldMappingList)
        mapping->push_back(std::make_unique<TKtCSVFieldMapping>(*m));
    FRun.Start([=](const TProcessFunc& AReport, const std::atomic<bool>& ACancel) {
        TImportingFlag importing;
        // Lets the reader see a stop request through the summary. The pointer is valid for the run
        // alone, which is why ImportFinished resets it.
        summary->CancelRequest = &ACancel;
        return AFormat == QLatin1String("vcf")
                   ? model->ImportContactsVCF(AFilename, count, AReport, insert, summary)
                   : model->ImportContactsCSV(AFilename, count, AReport, insert, *mapping, summary);
    });
}

// Reports arrive in groups. Each one adds its log lines, under one common time, but the counter
// and the bar are set once, from the last report.
void TfrmImportContacts::ImportPrecess(const std::vector<TExchangeProgress>& AReports) {
    if (AReports.empty())
        return;
    const QString now = LogTimeText(QTime::currentTime());
    QStringList lines;
    for (const TExchangeProgress& report : AReports)
        lines << ImportLogLines(report, now);
    AppendLog(lines);
    const TExchangeProgress& last = AReports.back();
    ui->lblCounter->setText(ProgressCounterText(last.Index, last.Total));
    ui->pbImport->setRange(0, std::max(1, last.Total));
    // A progress bar ignores a value outside its range, so the value is capped: index 12 of 10
    // shows as 10, and a total of 0 uses the maximum of 1.
    ui->pbImport->setValue(std::min(last.Index, std::max(1, last.Total)));
}

void TfrmImportContacts::ImportFinished() {
    // Reached after success, stop and error alike, so the steps down to the undo button must hold
    // for all three.
    Session::IsImportingContacts = false;
    FRunDone = true;
    FSummary.CancelRequest = nullptr;
    ui->btnStop->hide();
    ui->btnFinish->show();
    ui->btnFinish->setDefault(true);
    // Decided before the error check: a run that failed halfway can have added contacts, and these
    // can be undone too.
    ui->btnUndoImport->setVisible(!FSummary.AddedContactIDs.empty());
    if (!FRun.Error().isEmpty()) {
        // The progress page stays as it was; the cause is shown.
        Dialogs().ShowError(this, FRun.Error());
        return;
    }
    ui->lblProgressTitle->setText(LangTranslate(QStringLiteral("Import finished")));
    // A stop is tested before the result, so a stopped run tells how many contacts were stored
    // instead of being called a success or a failure.
    if (FSummary.Cancelled) {
        ui->lblProgressHint->setText(LangTranslate(QStringLiteral("Import stopped: %d contacts were stored."))
                                         .replace(QStringLiteral("%d"), QString::number(FSummary.Stored)));
    } else {
        ui->lblProgressHint->setText(LangTranslate(FRun.Result()
                                                       ? QStringLiteral("Import contacts successfully!")
                                                       : QStringLiteral("Import contacts unsuccessfully!")));
    }
    AppendLog(FSummary.Notes);
    // A run that only added reads as it always did.
    if (FSummary.Merged + FSummary.Skipped > 0)
        AppendLog({QStringLiteral("Added %1, merged %2, skipped %3.")
                       .arg(FSummary.Added)
                       .arg(FSummary.Merged)
                       .arg(FSummary.Skipped)});
    ui->btnFinish->setFocus();
}

void TfrmImportContacts::btnStopClick() {
    // Merely asks the reader to stop; the page changes when ImportFinished is called. The disabled
    // button shows that the request was taken.
    FRun.RequestCancel();
    ui->btnStop->setEnabled(false);
}

void TfrmImportContacts::AppendLog(const QStringList& ALines) {
    // The log is laid out only while it is shown; until then lines wait.
    FPendingLog << ALines;
    // Waiting lines go in as one block, which spares the log a layout for each line. Clearing them
    // afterwards keeps LogText from counting them twice.
    if (ui->mmoImportProgress->isVisible() && !FPendingLog.isEmpty()) {
        ui->mmoImportProgress->appendPlainText(FPendingLog.join(QLatin1Char('\n')));
        FPendingLog.clear();
    }
}

QString TfrmImportContacts::LogText() const {
    // Shown lines come first, as they are older than the waiting ones. The line break is added
    // just when both parts have text.
    QString text = ui->mmoImportProgress->toPlainText();
    if (!FPendingLog.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + FPendingLog.join(QLatin1Char('\n'));
    return text;
}

void TfrmImportContacts::btnShowDetailsClick() {
    ui->btnShowDetails->hide();
    // The log must be visible before the empty AppendLog call, which then writes out the waiting
    // lines. Scrolling comes last, when the new end is known.
    ui->mmoImportProgress->show();
    AppendLog({});
    ui->mmoImportProgress->verticalScrollBar()->setValue(
        ui->mmoImportProgress->verticalScrollBar()->maximum());
}

void TfrmImportContacts::btnUndoImportClick() {
    // A copy, because the summary's list is cleared further down while the count is still needed
    // for the closing message.
    const std::vector<int> ids = FSummary.AddedContactIDs;
    if (ids.empty() || FRun.IsRunning())
        return;
    if (!Dialogs().AskYesNo(this, LangTranslate(QStringLiteral("Remove the %d contacts this import added?"))
                                      .replace(QStringLiteral("%d"), QString::number(ids.size()))))
        return;
    // A contact that reached the service meanwhile is deleted there too.
    if (!FModel.DeleteContacts(ids)) {
        // The list of added contacts is kept on failure, so the button stays and the undo can be
        // tried again.
        Dialogs().ShowError(this, QStringLiteral("The imported contacts could not be removed."));
        return;
    }
    // With the list empty, a second call returns at the top and cannot delete the same contacts
    // twice.
    FSummary.AddedContactIDs.clear();
    ui->btnUndoImport->hide();
    const QString done = LangTranslate(QStringLiteral("%d contacts were removed."))
                             .replace(QStringLiteral("%d"), QString::number(ids.size()));
    ui->lblProgressTitle->setText(LangTranslate(QStringLiteral("The import was undone")));
    ui->lblProgressHint->setText(done);
    Dialogs().ShowInformation(this, done);
}

void TfrmImportContacts::reject() {
    // Closing while the reader runs stops it; after a run the window closes
    // as "Finish" does, so that the main window shows what was stored.
    if (FRun.IsRunning()) {
        // The window stays open after this. It can be closed once ImportFinished has run, so the
        // reader does not lose the dialog whose FSummary it writes to.
        btnStopClick();
        return;
    }
    if (FRunDone) {
        accept();
        return;
    }
    QDialog::reject();
}
