#pragma once

#include "LocalUserRules.h"
#include "SysUserData.h"

#include <QDialog>
#include <memory>

namespace Ui {
class TfrmLocalUserAddEdit;
}
class TLocalUserDBModel;

// Adds or edits one local account. The record belongs to the caller; it is
// changed only when the store accepted the change, and the dialog then
// closes with Accepted. "Delete Binding" acts at once, independent of
// "Save".
class TfrmLocalUserAddEdit : public QDialog {
    Q_OBJECT
public:
    TfrmLocalUserAddEdit(TLocalUserDBModel& AStore, QWidget* AParent = nullptr);
    ~TfrmLocalUserAddEdit() override;

    void LoadLocalUser(TKtLocalUserDB* ALocalUserData, TLocalUserStatus ALocalUserStatus);

private slots:
    void btnSaveClick();
    void btnDelBindingClick();

private:
    void SetUserTypeCombobox();
    void InitialLocalUserAdd();
    void InitialLocalUserEdit();
    bool SaveLocalUser();

    std::unique_ptr<Ui::TfrmLocalUserAddEdit> ui;
    TLocalUserDBModel& FStore;
    TKtLocalUserDB* FLocalUserData = nullptr;
    TLocalUserStatus FLocalUserStatus = TLocalUserStatus::luAdd;
    bool FPasswordEdited = false; // either password field was typed into
};
