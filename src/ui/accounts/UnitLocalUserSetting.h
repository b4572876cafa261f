#pragma once

#include "SysUserData.h"

#include <QDialog>
#include <functional>
#include <memory>

namespace Ui {
class TfrmLocalUserSetting;
}
class TLocalUserDBModel;

// The settings of the signed-in local account: its facts as read at
// sign-in, a change of the local password and the removal of the
// account's cloud binding.
class TfrmLocalUserSetting : public QDialog {
    Q_OBJECT
public:
    // ALoginUser is the signed-in account; AOnBindingRemoved refreshes the
    // main window's user area after the binding was removed (may be empty).
    TfrmLocalUserSetting(TLocalUserDBModel& ALocalUserDB, const TKtLoginUserInfo& ALoginUser,
                         std::function<void()> AOnBindingRemoved, QWidget* AParent = nullptr);
    ~TfrmLocalUserSetting() override;

    // The judging function of the change-password dialog.
    bool SaveLocalPassword(const QString& AOldPwd, const QString& ANewPwd, const QString& ANewPwdConfirm);

private slots:
    void btnChangePwdClick();
    void btnRemoveAccountBindingClick();

private:
    void ShowLoginUser();
    void RemoveAccountBinding();

    std::unique_ptr<Ui::TfrmLocalUserSetting> ui;
    TLocalUserDBModel& FLocalUserDB;
    TKtLoginUserInfo FLoginUser;
    std::function<void()> FOnBindingRemoved;
};

// A date-time in the program's format; empty for "no date".
QString LocalUserTimeText(const TDateTime& ADateTime);
