#pragma once

#include "ContactDBModel.h"
#include "ExchangeCommon.h"
#include "ExchangeRun.h"

#include <QDialog>
#include <functional>
#include <memory>
#include <vector>

namespace Ui {
class TfrmExportContacts;
}
class QRadioButton;
class QTreeWidgetItem;

// The export wizard: format, selection (checked, all, with a phone number,
// one tag, each with its count), the save dialog with a proposed name, and
// the progress page. "Next" waits for a format; "Back" returns from the
// selection to the format page, and both pages keep what was chosen. The
// writer runs beside the window; "Stop" ends it without writing the file.
class TfrmExportContacts : public QDialog {
    Q_OBJECT
public:
    // ACheckedContactIDs: the contacts checked in the main list.
    TfrmExportContacts(TContactDBModel& AModel, std::vector<int> ACheckedContactIDs,
                       QWidget* AParent = nullptr);
    ~TfrmExportContacts() override;

    void btnNextClick();
    void btnBackClick();
    void btnStopClick();
    void btnViewExportFileClick();
    // The checked contacts' ids joined by ",".
    QString GetCheckedContactsIDStr() const;
    // Runs the writer for AFormat ("vcf" or "csv") into AFilename; other
    // formats write nothing and end at once.
    void ExportContacts(const QString& AFilename, const QString& AFormat);
    bool IsRunning() const { return FRun.IsRunning(); }

    QString FExportFileExt;
    QString FExportFileDescription;
    TExportContactPart FExportContactPart = TExportContactPart::ecpAll;
    QString FExtraParam;
    int FExportContactsCount = 0;
    QString FExportFileName;
    // The shell's "open" (tests replace it).
    std::function<void(const QString&)> FOpenWithShell;

protected:
    void reject() override;

private:
    void ShowSelectionPage();
    void ShowPage(QWidget* APage);
    void FormatChanged();
    void RadioChanged();
    void tvUserTagsChange(QTreeWidgetItem* AItem);
    void ExportPrecess(const std::vector<TExchangeProgress>& AReports);
    void ExportFinished();
    int CountOf(const QRadioButton* AButton) const;

    std::unique_ptr<Ui::TfrmExportContacts> ui;
    TContactDBModel& FModel;
    std::vector<int> FCheckedContactIDs;
    QString FTagName;
    // Whether "Next" could leave the selection page when "Back" left it
    // (-1 before the page was first shown).
    int FSelectionNextEnabled = -1;
    TExchangeRun FRun;
};
