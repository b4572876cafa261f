#pragma once

#include "SysUserData.h"

#include <QDialog>
#include <memory>

namespace Ui {
class TfrmLocalUserBinding;
}
class TLocalUserDBModel;

// Chooses the local account a cloud account is bound to. The person proves
// they own the account by its password; the dialog then closes with
// Accepted and FLocalUserIDNoBinding holds the account's ID.
class TfrmLocalUserBinding : public QDialog {
    Q_OBJECT
public:
    // Lists the accounts without a binding that ALocalUserID may choose
    // (0: every such account; otherwise only that account).
    TfrmLocalUserBinding(TLocalUserDBModel& ALocalUserDB, int ALocalUserID, QWidget* AParent = nullptr);
    ~TfrmLocalUserBinding() override;

    int FLocalUserIDNoBinding = 0;

private slots:
    void btnOKClick();

private:
    std::unique_ptr<Ui::TfrmLocalUserBinding> ui;
    TLocalUserDBModel& FLocalUserDB;
    TKtLocalUserList FLocalUserList;
};
