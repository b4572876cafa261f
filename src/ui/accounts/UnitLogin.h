#pragma once

#include <QDialog>
#include <QPointer>
#include <memory>

namespace Ui {
class TfrmLogin;
}
class TLocalUserDBModel;
class TUserNimbraModel;
class TLoginThread;

// The sign-in dialog: a local account, or a Nimbra cloud account that leads
// into the local account it is bound to. Closes with Accepted once
// Session::LoginUser holds the signed-in local account; a cloud sign-in
// also sets Session::CloudType and Session::IsOnline.
class TfrmLogin : public QDialog {
    Q_OBJECT
public:
    // The cloud types the dialog offers; the index is stored with bindings.
    static QStringList CloudTypes();

    TfrmLogin(TLocalUserDBModel& ALocalUserDB, TUserNimbraModel& AUserNimbra, QWidget* AParent = nullptr);
    ~TfrmLogin() override;

    // The local account a cloud sign-in must belong to; 0 = any.
    int FLocalUserID = 0;

    // How DoUserLogin opens the dialog: 0 as designed, 1 for the bound
    // cloud account of the local session (given), 2 for a cloud account of
    // the current local account.
    void SetUIType(int AUIType, const QString& ABoundCloudAccount = QString());

    // The program version the service's minimum is compared with; the
    // program file's own version unless a caller sets another.
    QString FClientVersion;

    bool CheckClientLogin();
    bool IsCloudLoginRunning() const { return FCloudLoginRunning; }

    // Start-up: shows the dialog modally like exec() and returns true once
    // someone signed in, with the dialog still shown, its controls
    // disabled and a busy indicator on, until the caller frees it; false
    // when it was closed without a sign-in.
    bool ExecKeepShown();
    // While shown after a sign-in: "Opening %s contacts…" with ACount, and
    // the window painted before the caller goes on.
    void ShowOpeningContacts(int ACount);

signals:
    // ExecKeepShown: a sign-in succeeded.
    void SignedIn();

protected:
    void done(int AResult) override;

private slots:
    void btnLoginClick();
    void btnRegisterCloudAccountClick();

private:
    bool DoLocalAccountLogin();
    void DoCloudAccountLogin();
    void OnCloudLoginFinish(TLoginThread& ASender);
    void EnterBoundLocalUser(const QString& ACloudAccount);
    void SetCloudLoginBusy(bool ABusy);

    std::unique_ptr<Ui::TfrmLogin> ui;
    TLocalUserDBModel& FLocalUserDB;
    TUserNimbraModel& FUserNimbra;
    int FCloudTypeIndex = 0;
    QString FCloudPasswordDigest;
    bool FCloudLoginRunning = false;
    bool FKeepShown = false;
    bool FSignedIn = false;
    // Shared with the end-of-work handler of a sign-in worker, which drops
    // its result once the dialog is gone.
    std::shared_ptr<QPointer<TfrmLogin>> FAlive;
};

// "Opening %s contacts…" in the current language, the count with the
// group separators of that language's locale.
QString OpeningContactsText(int ACount);

// Opens the web page that registers a Nimbra account.
void OpenNimbraRegisterPage();
// Opens the service's own start page ("Learning Nimbra").
void OpenNimbraHomePage();
