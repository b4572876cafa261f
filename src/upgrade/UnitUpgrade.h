#pragma once

#include "UpgradeEngine.h"

#include <QStringList>
#include <QWidget>
#include <memory>

namespace Ui {
class TfrmUpgrade;
}
class QListWidgetItem;
class TfrmProgress;

// The main window of ktUpgrade. Creating it runs the start sequence: temp
// folder, command line and language, the list download and its evaluation.
// A run that has to end before showing anything (no temp folder, or a quiet
// run with nothing newer) sets EndRequested instead of being shown.
class TfrmUpgrade : public QWidget, private IUpgradeView {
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

    QString LangTranslate(const QString& AText) const;

private slots:
    void btnUpgradeClick();
    void btnCloseClick();
    void lstbxAppsChange();

protected:
    void closeEvent(QCloseEvent* AEvent) override;

private:
    void FormCreate(const QStringList& AArguments);
    void FillAppList();
    void UpdateRow(int ARow);

    // IUpgradeView
    void RowStatusChanged(int ARow) override;
    void ShowProgress() override;
    void HideProgress() override;
    void SetATaskProgress(int APercent) override;
    void SetTotalProgress(int APercent) override;
    void SetTipStr(const QString& ATranslatedText) override;
    void ShowNotice(const QString& ATranslatedText) override;
    void ProcessEvents() override;

    std::unique_ptr<Ui::TfrmUpgrade> ui;
    std::unique_ptr<TUpgradeEngine> FEngine;
    TfrmProgress* FProgress = nullptr;
    QString FNimbraHost;
    TUpgradeOptions FOptions;
    bool FEndRequested = false;
    int FExitCode = 0;
    bool FBusy = false;
};
