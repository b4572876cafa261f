#pragma once

#include "ContactDBModel.h"
#include "CsvFieldMapping.h"
#include "ExchangeRun.h"
#include "ImportPreview.h"

#include <QDialog>
#include <memory>

class TImportPreviewModel;

namespace Ui {
class TfrmImportContacts;
}

// The import wizard: file (with its record count), mode, CSV column
// mapping, a preview of the records, and the progress page with counter
// and log. The preview reads the file in the encoding detected or chosen
// (the import then reads it so too), marks the records that match a
// contact of the book, and lets the person add, skip or merge each; left
// as it opens, every record is added. "Back" returns to
// the page before and every page keeps what was chosen (the mapping stays
// as long as the file does). The reader runs
// beside the window and can be stopped ("Stop" keeps what was stored);
// the finished page offers "Undo this import", which removes exactly the
// contacts the run created. Closes with OK after a run (the main window
// then reloads its list and tag tree).
class TfrmImportContacts : public QDialog {
    Q_OBJECT
public:
    explicit TfrmImportContacts(TContactDBModel& AModel, QWidget* AParent = nullptr);
    ~TfrmImportContacts() override;

    void btnSelectClick();
    // The file chosen by "Select" or dropped on the main window.
    void SetImportFile(const QString& AFilename);
    void btnNextClick();
    void btnBackClick();
    void btnStopClick();
    void btnShowDetailsClick();
    void btnClearMappingClick();
    void btnAutoMappingClick();
    void btnUndoImportClick();
    void btnAddAllMarkedClick();
    void btnSkipAllMarkedClick();
    void btnMergeAllMarkedClick();
    // Reads the file again in the encoding chosen and shows it at once.
    void cmbbxEncodingChange();

    // Fills the mapping rows from the file's header (every row unmapped).
    void LoadCSVField(const QString& AFilename);
    // The mapping list from the rows.
    void GetCSVFieldMapping(TObjectList<TKtCSVFieldMapping>& ACSVFieldMappingList);
    // Runs the reader for AFormat ("vcf" or "csv").
    void ImportContacts(const QString& AFilename, const QString& AFormat);
    bool IsRunning() const { return FRun.IsRunning(); }
    const TImportSummary& Summary() const { return FSummary; }
    TImportPreviewModel& PreviewModel() { return *FPreviewModel; }
    const TImportPreview& Preview() const { return FPreview; }
    // The whole log, also the lines not yet shown.
    QString LogText() const;

    QString FImportFileName;
    QString FImportFileExt;
    int FImportContactsCount = 0;
    bool FIsInsertModel = true;
    TObjectList<TKtContactFieldTypeDB> FContactFieldTypeDBList;
    TObjectList<TKtCSVFieldMapping> FCSVFieldMappingList;

protected:
    void reject() override;

private:
    void ShowPage(QWidget* APage);
    void ImportPrecess(const std::vector<TExchangeProgress>& AReports);
    void ImportFinished();
    void AppendLog(const QStringList& ALines);
    bool AskToStart();
    TCSVFieldMappingRows ReadMappingRows() const;
    void ShowMappingRows(const TCSVFieldMappingRows& ARows);
    void ShowPreview();
    bool LoadPreview(TFileEncoding AEncoding);
    void ShowPreviewEncodings();
    void ShowPreviewCounts();

    std::unique_ptr<Ui::TfrmImportContacts> ui;
    TContactDBModel& FModel;
    TCSVFieldMappingRows FMappingRows;
    QString FMappingFile; // the file whose columns the mapping rows show
    TImportSummary FSummary;
    TExchangeRun FRun;
    bool FRunDone = false;
    TImportPreviewModel* FPreviewModel;
    TImportPreview FPreview;
    TFileEncoding FEncoding = TFileEncoding::Auto;
    QString FPreviewFile; // the file whose encoding FEncoding is
    QStringList FPendingLog;
};
