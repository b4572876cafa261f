#pragma once

#include "NimbraUserData.h"

#include <QDialog>
#include <memory>

namespace Ui {
class TfrmNimbraUserSetting;
}
class TfrmChangePassword;
class TUserNimbraModel;

// The settings of the signed-in cloud account: nickname and e-mail address
// saved on the service, and the cloud password. Requests run in the
// background; the dialog stays usable meanwhile. A request that ends after
// the dialog (or the change-password dialog it came from) was closed is
// dropped.
class TfrmNimbraUserSetting : public QDialog {
    Q_OBJECT
public:
    // ANimbraUser is the signed-in cloud user; a successful save copies the
    // saved nickname and e-mail address into it and closes with Accepted.
    TfrmNimbraUserSetting(TUserNimbraModel& AUserNimbra, TKtNimbraUserInfo& ANimbraUser,
                          QWidget* AParent = nullptr);
    ~TfrmNimbraUserSetting() override;

    // The judging function of the change-password dialog: sends the change
    // and keeps the dialog open until the service has answered.
    bool SaveNimbraPassword(const QString& AOldPwd, const QString& ANewPwd, const QString& ANewPwdConfirm);

private slots:
    void btnSaveClick();
    void btnChangePwdClick();

private:
    void OnEditUserFinish(bool ASuccess, const QString& AMsg, const QString& ANickName,
                          const QString& AEmail);
    void OnSavePasswordFinish(bool ASuccess, const QString& AMsg, TfrmChangePassword* AChangePassword);

    std::unique_ptr<Ui::TfrmNimbraUserSetting> ui;
    TUserNimbraModel& FUserNimbra;
    TKtNimbraUserInfo& FNimbraUser;
};
