#pragma once

#include <QDialog>
#include <memory>
#include <vector>

namespace Ui {
class TfrmNamesakeRemind;
}
class TContactDBModel;

// The question asked before a contact is stored under a name that other
// contacts already bear: lists them and answers Continue (11), Auto Rename
// (1, QDialog::Accepted) or Cancel (2); closing the window answers 0.
class TfrmNamesakeRemind : public QDialog {
    Q_OBJECT
public:
    static constexpr int mrContinue = 11;
    static constexpr int mrAutoRename = 1;
    static constexpr int mrCancel = 2;

    explicit TfrmNamesakeRemind(TContactDBModel& AModel, QWidget* AParent = nullptr);
    ~TfrmNamesakeRemind() override;

    // The question with the number and the name, and the other contacts'
    // text, one after the other.
    void UpdateFormUI(const QString& AContactName, const std::vector<int>& AIDList);

private:
    std::unique_ptr<Ui::TfrmNamesakeRemind> ui;
    TContactDBModel& FModel;
};
