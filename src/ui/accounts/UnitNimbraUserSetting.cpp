#include "UnitNimbraUserSetting.h"

#include "DialogService.h"
#include "FixedTextTranslator.h"
#include "UnitChangePassword.h"
#include "UserNimbraModel.h"
#include "ui_UnitNimbraUserSetting.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

namespace {

// End-of-work handlers normally arrive on the interface thread (the model's
// dispatcher); one that arrives on a worker is handed over, because the
// dialogs and their guards may only be looked at there.
void RunOnInterfaceThread(std::function<void()> ARoutine) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        ARoutine();
    else
        QMetaObject::invokeMethod(app, std::move(ARoutine), Qt::QueuedConnection);
}

// A dialog that is gone or closed gets no results any more.
template <class T> bool StillOpen(const QPointer<T>& ADialog) {
    return ADialog && ADialog->isVisible();
}

} // namespace

TfrmNimbraUserSetting::TfrmNimbraUserSetting(TUserNimbraModel& AUserNimbra, TKtNimbraUserInfo& ANimbraUser,
                                             QWidget* AParent)
    : QDialog(AParent), ui(std::make_unique<Ui::TfrmNimbraUserSetting>()), FUserNimbra(AUserNimbra),
      FNimbraUser(ANimbraUser) {
    ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    FixedTexts().Register(this);
    FixedTexts().SetTranslatedText(this, "windowTitle", QStringLiteral("Nimbra User Setting"));
    connect(ui->btnSave, &QPushButton::clicked, this, &TfrmNimbraUserSetting::btnSaveClick);
    connect(ui->btnChangePwd, &QPushButton::clicked, this, &TfrmNimbraUserSetting::btnChangePwdClick);
    connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::reject);
    ui->edtName->setText(FNimbraUser.FName);
    ui->edtNickName->setText(FNimbraUser.FNickName);
    ui->edtEmail->setText(FNimbraUser.FEmail);
}

TfrmNimbraUserSetting::~TfrmNimbraUserSetting() = default;

void TfrmNimbraUserSetting::btnSaveClick() {
    // Sent as typed; the service judges them and its message is shown.
    const QString nickName = ui->edtNickName->text();
    const QString email = ui->edtEmail->text();
    const QPointer<TfrmNimbraUserSetting> self(this);
    FUserNimbra.EditUser(FNimbraUser.FID, nickName, email, [self, nickName, email](THttpPostThread& AWorker) {
        const bool success = AWorker.Success;
        const QString msg = AWorker.Msg;
        RunOnInterfaceThread([self, success, msg, nickName, email] {
            if (StillOpen(self))
                self->OnEditUserFinish(success, msg, nickName, email);
        });
    });
}

void TfrmNimbraUserSetting::OnEditUserFinish(bool ASuccess, const QString& AMsg, const QString& ANickName,
                                             const QString& AEmail) {
    if (!ASuccess) {
        Dialogs().ShowWarning(this, AMsg);
        return;
    }
    // What the service stored: the texts sent with this request.
    FNimbraUser.FNickName = ANickName;
    FNimbraUser.FEmail = AEmail;
    accept();
}

void TfrmNimbraUserSetting::btnChangePwdClick() {
    QString newPassword;
    ShowChangePassword(this, newPassword,
                       [this](const QString& AOld, const QString& ANew, const QString& AConfirm) {
                           return SaveNimbraPassword(AOld, ANew, AConfirm);
                       });
}

bool TfrmNimbraUserSetting::SaveNimbraPassword(const QString& AOldPwd, const QString& ANewPwd,
                                               const QString& ANewPwdConfirm) {
    TfrmChangePassword* changePassword = ActiveChangePasswordDialog();
    if (ANewPwdConfirm != ANewPwd) {
        Dialogs().ShowWarning(changePassword ? static_cast<QWidget*>(changePassword) : this,
                              QStringLiteral("Two input passwords do not match!"));
        return false;
    }
    if (!IsCloudPasswordText(ANewPwd)) {
        Dialogs().ShowWarning(changePassword ? static_cast<QWidget*>(changePassword) : this,
                              kCloudPasswordCharsMsg);
        return false;
    }
    // The answer belongs to the change-password dialog open now; if that
    // one is closed by then, the answer is dropped.
    const QPointer<TfrmNimbraUserSetting> self(this);
    const QPointer<TfrmChangePassword> sender(changePassword);
    FUserNimbra.ChangeUserPwd(FNimbraUser.FID, AOldPwd, ANewPwd, [self, sender](THttpPostThread& AWorker) {
        const bool success = AWorker.Success;
        const QString msg = AWorker.Msg;
        RunOnInterfaceThread([self, sender, success, msg] {
            if (StillOpen(self) && StillOpen(sender))
                self->OnSavePasswordFinish(success, msg, sender.data());
        });
    });
    return false;
}

void TfrmNimbraUserSetting::OnSavePasswordFinish(bool ASuccess, const QString& AMsg,
                                                 TfrmChangePassword* AChangePassword) {
    const QPointer<TfrmChangePassword> changePassword(AChangePassword);
    if (!ASuccess) {
        Dialogs().ShowWarning(AChangePassword, AMsg);
        return;
    }
    Dialogs().ShowInformation(AChangePassword, AMsg);
    // The box waited for the person; the dialog may have gone meanwhile.
    if (StillOpen(changePassword))
        changePassword->reject();
}
