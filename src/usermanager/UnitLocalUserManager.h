#pragma once

#include "SysUserData.h"

#include <QWidget>
#include <memory>

namespace Ui {
class TfrmLocalUserManager;
}
class TLocalUserDBModel;

// The main window of ktLocalUserManager: the grid of local accounts with
// Add, Edit, Del User and Refresh. Start() runs the start sequence (system
// database check, store, admin prompt, first listing); the program ends
// when it returns false.
class TfrmLocalUserManager : public QWidget {
    Q_OBJECT
public:
    explicit TfrmLocalUserManager(QWidget* AParent = nullptr);
    ~TfrmLocalUserManager() override;

    // False when the program must end: no system database (an error was
    // shown), a database that cannot be read, or a cancelled admin prompt.
    bool Start();
    // The admin prompt; true once the password of "admin" was given.
    bool CheckAdminLogin();

    TLocalUserDBModel* Store() const { return FStore.get(); }
    const TKtLocalUserList& LocalUsers() const { return FLocalUserList; }
    // The account of the selected grid row, or nullptr.
    TKtLocalUserDB* SelectedLocalUser() const;

public slots:
    void btnAddUserClick();
    void btnEditUserClick();
    void btnDelUserClick();
    void btnRefreshUserClick();

protected:
    void showEvent(QShowEvent* AEvent) override;

private:
    void FitColumns();
    bool VerifyAdminPassword(const QString& APassword);
    bool ReadLocalUsers();
    void FillGrid(int ASelectRow);
    void UpdateButtons();

    std::unique_ptr<Ui::TfrmLocalUserManager> ui;
    std::unique_ptr<TLocalUserDBModel> FStore;
    TKtLocalUserList FLocalUserList;
    bool FSizedToGrid = false;
};
