#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TfrmProgress;
}

// The progress window of an upgrade: the current task, all tasks, and a tip
// line that shows texts already translated. It stays on top, has no window
// buttons and cannot be closed by the user; the upgrade shows and hides it
// (the task counters live with the upgrade, TUpgradeEngine).
class TfrmProgress : public QDialog {
    Q_OBJECT
public:
    explicit TfrmProgress(QWidget* AParent = nullptr);
    ~TfrmProgress() override;

    // 0 to 100; -1 shows activity without a percentage.
    void SetATaskProgress(int APercent);
    void SetTotalProgress(int APercent);
    void SetTipStr(const QString& AText);
    // The package the bars are about, already translated.
    void SetTaskTitle(const QString& AText);

protected:
    void closeEvent(QCloseEvent* AEvent) override;
    void reject() override {} // Escape does not close it either

private:
    std::unique_ptr<Ui::TfrmProgress> ui;
};
