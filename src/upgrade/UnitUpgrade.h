#pragma once

#include "UpgradeEngine.h"

#include <QDialog>
#include <QStringList>
#include <memory>

namespace Ui {
class TfrmUpgrade;
}
class TfrmProgress;

// The main window of ktUpgrade. Creating it runs the start sequence: temp
// folder, command line and language. A quiet run downloads and evaluates the
// list at once, unseen; a run that is watched shows the window first, busy,
// and fetches the list right after (LoadList). A run that has to end before
// showing anything (no temp folder, or a quiet run with nothing newer) sets
// EndRequested instead of being shown.
//
// It behaves as a dialog: Enter presses the default button ("Upgrade", or
// "Close" when there is nothing to upgrade), Escape closes.
class TfrmUpgrade : public QDialog, private IUpgradeView {
    Q_OBJECT
public:
    explicit TfrmUpgrade(const QStringList& AArguments, QWidget* AParent = nullptr);
    ~TfrmUpgrade() override;

    bool EndRequested() const { return FEndRequested; }
    int ExitCode() const { return FExitCode; }
    const TUpgradeEngine& Engine() const { return *FEngine; }
    TfrmProgress* ProgressForm() const { return FProgress; }
    // True while an upgrade runs; the window then refuses to close.
    bool IsBusy() const { return FBusy; }
    // True once the list was fetched (or failed to be).
    bool ListLoaded() const { return FListLoaded; }
    // Fetches and shows the list once; shown runs call it right after
    // the window appears.
    void LoadList();

    QString LangTranslate(const QString& AText) const;

public slots:
    void done(int AResult) override;
    void reject() override;

private slots:
    void btnUpgradeClick();
    void btnCloseClick();
    void lstbxAppsChange();

protected:
    void closeEvent(QCloseEvent* AEvent) override;
    void showEvent(QShowEvent* AEvent) override;

private:
    void FormCreate(const QStringList& AArguments);
    void FillAppList();
    void UpdateRow(int ARow);
    void SetHeaderTexts();
    void SetBusy(bool ABusy);
    void ShowListResult();
    void ShowUpgradeResult(bool AFailed);

    // IUpgradeView
    void RowStatusChanged(int ARow) override;
    void ShowProgress() override;
    void HideProgress() override;
    void SetATaskProgress(int APercent) override;
    void SetTotalProgress(int APercent) override;
    void SetTipStr(const QString& ATranslatedText) override;
    void SetTaskTitle(const QString& ATranslatedText) override;
    void ShowNotice(const QString& ATranslatedText) override;
    void ProcessEvents() override;
    bool CancelRequested() override { return FCloseRequested; }

    std::unique_ptr<Ui::TfrmUpgrade> ui;
    std::unique_ptr<TUpgradeEngine> FEngine;
    TfrmProgress* FProgress = nullptr;
    QString FNimbraHost;
    TUpgradeOptions FOptions;
    bool FEndRequested = false;
    int FExitCode = 0;
    bool FBusy = false;
    bool FListLoaded = false;
    bool FListLoading = false;
    bool FListOk = false;
    bool FCloseRequested = false;
    bool FLoadScheduled = false;
};
