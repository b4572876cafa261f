#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

namespace Ui {
class TfrmPasswordValidate;
}

// Judges a typed password: true accepts it and closes the dialog.
using TInputPasswordCloseQueryFunc = std::function<bool(const QString& Value)>;

// Asks for one password and lets the caller judge it. A rejected password
// shows "Password is incorrect!" and the dialog stays open with the text as
// typed, so the person can correct it without reopening.
class TfrmPasswordValidate : public QDialog {
    Q_OBJECT
public:
    explicit TfrmPasswordValidate(QWidget* AParent = nullptr);
    ~TfrmPasswordValidate() override;

    // A non-empty tip replaces the designed text of lblTip.
    void SetTip(const QString& ATip);
    QString Password() const;

    TInputPasswordCloseQueryFunc FCloseQueryFunc;

private slots:
    void btnOKClick();

private:
    std::unique_ptr<Ui::TfrmPasswordValidate> ui;
};

// Shows the password dialog modally. Returns true when it closed with OK;
// APassword always receives the text of edtPassword.
bool ShowInputPassword(QWidget* AParent, const QString& ATip, QString& APassword,
                       TInputPasswordCloseQueryFunc AFunc);
