#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

namespace Ui {
class TfrmChangePassword;
}

// Carries out a password change with the texts as typed; true when the
// change is done and the dialog may close. On false it has shown whatever
// message applies and the dialog stays open.
using TChangePasswordCloseQueryFunc =
    std::function<bool(const QString& OldPwd, const QString& NewPwd, const QString& NewPwdConfirm)>;

// Asks for the old password and the new one twice and lets the caller carry
// out the change. At most one is open at a time; while it is open it is
// reachable through ActiveChangePasswordDialog(), so the end of a request
// that was started from it can close it.
class TfrmChangePassword : public QDialog {
    Q_OBJECT
public:
    explicit TfrmChangePassword(QWidget* AParent = nullptr);
    ~TfrmChangePassword() override;

    QString NewPassword() const;

    TChangePasswordCloseQueryFunc FCloseQueryFunc;

private slots:
    void btnSaveClick();

private:
    std::unique_ptr<Ui::TfrmChangePassword> ui;
};

// Shows the change-password dialog modally. Returns true when it closed
// with OK; ANewPassword receives the text of edtNewPassword.
bool ShowChangePassword(QWidget* AParent, QString& ANewPassword, TChangePasswordCloseQueryFunc AFunc);

// The change-password dialog shown by ShowChangePassword while it is open,
// else nullptr. Code that outlives one call (a request's end-of-work
// handler) keeps a QPointer to it, so a dialog closed meanwhile is never
// touched.
TfrmChangePassword* ActiveChangePasswordDialog();
