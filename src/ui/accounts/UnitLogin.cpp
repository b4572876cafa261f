/*
 * Signs a person in either with a local account or with a cloud account that leads to a bound
 * local one. The local path is decided at once in btnLoginClick, while the cloud path starts a
 * request and continues in OnCloudLoginFinish, which checks client permission and version, finds
 * or creates the binding and enters the local account. Both paths end in accept() and thus in
 * done(), which either closes the dialog or, under ExecKeepShown, keeps it visible for the
 * start-up. Session::LoginUser must be filled before accept(), because the caller goes on from
 * there.
 */
#include "UnitLogin.h"

#include "AppFolders.h"
#include "DialogService.h"
#include "FixedTextTranslator.h"
#include "KorvantaCommon.h"
#include "LangTable.h"
#include "LocalUserDBModel.h"
#include "Session.h"
#include "Settings.h"
#include "UnitLocalUserBinding.h"
#include "UserNimbraModel.h"
#include "ui_UnitLogin.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>

namespace {

const QString kGeneralSection = QStringLiteral("ktGeneralSections");
const QString kLoginTabIndex = QStringLiteral("LoginTabIndex");

// Accepts only the two existing tabs: "1" gives 1, while "5" or "abc" falls back to 0, the local
// tab.
int StoredLoginTab() {
    bool ok = false;
    const int tab =
        ReadSettingsValue(GetCommonSettingsFile(), kGeneralSection, kLoginTabIndex, QStringLiteral("0"))
            .toInt(&ok);
    return ok && (tab == 0 || tab == 1) ? tab : 0;
}

// The label's text contains the '&' that marks its shortcut key, so "&User name" is quoted as
// "User name". The label goes in after the translation, because the sentence with "%s" is the
// lookup key.
QString PleaseInput(const QString& ALabel) {
    QString label = ALabel;
    label.remove(QLatin1Char('&'));
    return LangTranslate(QStringLiteral("Please input \"%s\"!")).replace(QStringLiteral("%s"), label);
}

// After a refused sign-in: typing replaces the password.
void SelectPassword(QLineEdit* AEdit) {
    AEdit->setFocus(Qt::OtherFocusReason);
    AEdit->selectAll();
}

} // namespace

// With an English locale 12345 gives "Opening 12,345 contacts…".
QString OpeningContactsText(int ACount) {
    return LangTranslate(QStringLiteral("Opening %s contacts…"))
        .replace(QStringLiteral("%s"), CurrentLangLocale().toString(ACount));
}

// The position in this list serves as a TCloudType value: the combo index is compared with
// ctNimbra and assigned to Session::CloudType. Reordering the entries would change what stored
// bindings mean.
QStringList TfrmLogin::CloudTypes() {
    return {QStringLiteral("Korvanta Nimbra")};
}

TfrmLogin::TfrmLogin(TLocalUserDBModel& ALocalUserDB, TUserNimbraModel& AUserNimbra, QWidget* AParent)
    : QDialog(AParent), ui(std::make_unique<Ui::TfrmLogin>()), FLocalUserDB(ALocalUserDB),
      FUserNimbra(AUserNimbra), FAlive(std::make_shared<QPointer<TfrmLogin>>(this)) {
    ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    FixedTexts().Register(this);
    FixedTexts().SetTranslatedText(this, "windowTitle", QStringLiteral("Login"));

    TFileVersionInfo info;
    GetFileVersionInfo(QCoreApplication::applicationFilePath(), info);
    // CheckClientLogin refuses a cloud sign-in while this is empty.
    FClientVersion = info.fFileVersion;

    ui->tabLogin->setCurrentIndex(StoredLoginTab());
    ui->cmbbxCloudType->clear();
    ui->cmbbxCloudType->addItems(CloudTypes());
    ui->cmbbxCloudType->setCurrentIndex(0);
    SetCloudLoginBusy(false);
    // The busy row keeps its room while hidden: showing it later does not
    // resize the window.
    for (QWidget* widget :
         {static_cast<QWidget*>(ui->AniIndicatorStartup), static_cast<QWidget*>(ui->lblStartupTip)}) {
        QSizePolicy policy = widget->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        widget->setSizePolicy(policy);
        widget->hide();
    }
    // Depends on the tab restored above: focus goes to the name field of the tab in view.
    if (ui->tabLogin->currentIndex() == 0)
        ui->edtLocalUserName->setFocus();
    else
        ui->edtCloudUserName->setFocus();

    connect(ui->btnLogin, &QPushButton::clicked, this, &TfrmLogin::btnLoginClick);
    connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->btnRegisterCloudAccount, &QPushButton::clicked, this,
            &TfrmLogin::btnRegisterCloudAccountClick);
    // Enter in either tab presses the default button, Login.
}

// A QPointer clears itself only when the base class is destroyed, after ui and the other members
// are gone. Clearing it first keeps a late handler from reaching a half-destroyed dialog.
TfrmLogin::~TfrmLogin() {
    *FAlive = nullptr;
}

// Types 1 and 2 restrict the dialog to the cloud tab and rule out registering; other values leave
// it unchanged. Type 1 fixes the cloud name, so only its password is asked for. Type 2 leaves the
// name free but sets FLocalUserID, so the cloud account must belong to the current local one.
void TfrmLogin::SetUIType(int AUIType, const QString& ABoundCloudAccount) {
    if (AUIType != 1 && AUIType != 2)
        return;
    ui->TabItem1->setEnabled(false);
    ui->tabLogin->setTabEnabled(0, false);
    // The restored tab may have been the local one, which has just been disabled.
    ui->tabLogin->setCurrentIndex(1);
    ui->btnRegisterCloudAccount->hide();
    if (AUIType == 1) {
        ui->edtCloudUserName->setText(ABoundCloudAccount);
        ui->edtCloudUserName->setEnabled(false);
        ui->edtCloudUserPassword->setFocus();
    } else {
        FLocalUserID = Session::LoginUser.FID;
        ui->edtCloudUserName->setFocus();
    }
}

// accept(), reject() and the window's close button all arrive here. After a kept sign-in further
// calls are ignored, so the window cannot vanish while the contacts are being opened.
void TfrmLogin::done(int AResult) {
    if (FSignedIn)
        return; // shown until the caller has opened the contacts
    // Every way of closing stores the tab for the next time.
    WriteSettingsValue(GetCommonSettingsFile(), kGeneralSection, kLoginTabIndex,
                       QString::number(ui->tabLogin->currentIndex()));
    // QDialog::done() would hide the window, so it is skipped and SignedIn ends the loop in its
    // place. The result is still set, because OnCloudLoginFinish reads it after accept() returns.
    if (FKeepShown && AResult == QDialog::Accepted) {
        FSignedIn = true;
        setResult(QDialog::Accepted);
        ui->tabLogin->setEnabled(false);
        ui->btnLogin->setEnabled(false);
        ui->btnClose->setEnabled(false);
        ui->AniIndicatorStartup->show();
        ui->lblStartupTip->show();
        emit SignedIn();
        return;
    }
    QDialog::done(AResult);
}

bool TfrmLogin::ExecKeepShown() {
    // As exec(), except that a sign-in ends the loop without hiding the
    // window: done() keeps it.
    FKeepShown = true;
    // Clears a result left from an earlier run, which OnCloudLoginFinish would take for a sign-in.
    setResult(0);
    setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    connect(this, &TfrmLogin::SignedIn, &loop, &QEventLoop::quit);
    // Closing without a sign-in goes through QDialog::done(), which emits finished; FSignedIn is
    // then still false.
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    show();
    loop.exec(QEventLoop::DialogExec);
    return FSignedIn;
}

void TfrmLogin::ShowOpeningContacts(int ACount) {
    ui->lblStartupTip->setText(OpeningContactsText(ACount));
    // The caller reads the contacts on this thread next: lay out and paint
    // now, and have the window system show it before going on. Input
    // waits; the controls are disabled anyway.
    layout()->activate();
    // sync() lets the window system catch up; events it sends back, such as a request to paint,
    // are handled in the second pass.
    for (int pass = 0; pass < 2; ++pass) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        repaint();
        QGuiApplication::sync();
    }
}

void TfrmLogin::btnLoginClick() {
    if (!ui->btnLogin->isEnabled())
        return; // a cloud sign-in is running
    if (ui->tabLogin->currentIndex() == 1) {
        DoCloudAccountLogin();
        return;
    }
    // Only the local path can accept here; the cloud path has merely started its request when it
    // returns.
    if (DoLocalAccountLogin())
        accept();
}

// The trimmed name is written back so that the field shows what is checked; the password is passed
// exactly as typed.
bool TfrmLogin::DoLocalAccountLogin() {
    const QString name = ui->edtLocalUserName->text().trimmed();
    ui->edtLocalUserName->setText(name);
    if (name.isEmpty()) {
        Dialogs().ShowWarning(this, PleaseInput(ui->lblLocalUserName->text()));
        ui->edtLocalUserName->setFocus();
        return false;
    }
    QString msg;
    if (!FLocalUserDB.LoginValidate(name, ui->edtLocalUserPassword->text(), Session::LoginUser, msg)) {
        Dialogs().ShowWarning(this, msg);
        SelectPassword(ui->edtLocalUserPassword);
        return false;
    }
    return true;
}

void TfrmLogin::DoCloudAccountLogin() {
    const QString name = ui->edtCloudUserName->text().trimmed();
    ui->edtCloudUserName->setText(name);
    if (name.isEmpty()) {
        Dialogs().ShowWarning(this, PleaseInput(ui->lblCloudUserName->text()));
        ui->edtCloudUserName->setFocus();
        return;
    }
    // Disables Login before the request starts, so a second one cannot overlap with it.
    SetCloudLoginBusy(true);
    // currentIndex() is -1 without a selection; the first cloud type is used then.
    FCloudTypeIndex = ui->cmbbxCloudType->currentIndex() < 0 ? 0 : ui->cmbbxCloudType->currentIndex();
    // Kept in a member because the password field stays editable during the request: the binding
    // must store the digest that was sent, not one of a later text.
    FCloudPasswordDigest = MD5Hex(ui->edtCloudUserPassword->text());
    if (FCloudTypeIndex != ctNimbra) {
        SetCloudLoginBusy(false);
        return;
    }
    // The handler may run after the dialog is gone (closed while the
    // request ran): the result is then dropped.
    std::shared_ptr<QPointer<TfrmLogin>> alive = FAlive;
    // The lambda holds only the shared pointer, not this, so it can outlive the dialog.
    FUserNimbra.LoginValidate(name, FCloudPasswordDigest, [alive](TLoginThread& ASender) {
        if (TfrmLogin* dialog = alive->data())
            dialog->OnCloudLoginFinish(ASender);
    });
}

// FSignedIn keeps Login disabled when OnCloudLoginFinish ends the busy state after a kept sign-in.
void TfrmLogin::SetCloudLoginBusy(bool ABusy) {
    FCloudLoginRunning = ABusy;
    ui->btnLogin->setEnabled(!ABusy && !FSignedIn);
    ui->AniIndicatorCloudLogin->setVisible(ABusy);
    ui->lblCloudLoginTip->setVisible(ABusy);
}

// Runs after the service has answered. Each refusal shows its message or simply falls through to
// the end, where the busy state is lifted, so the dialog is ready for another try.
void TfrmLogin::OnCloudLoginFinish(TLoginThread& ASender) {
    const int cloudTypeBefore = Session::CloudType;
    if (!ASender.Success) {
        Dialogs().ShowWarning(this, ASender.Msg);
        SelectPassword(ui->edtCloudUserPassword);
    } else if (CheckClientLogin()) {
        const QString account = Session::NimbraUser.FName;
        // Three cases follow: bound to a permitted local account, bound to a different one, or not
        // bound yet. With FLocalUserID 7 and a binding to account 3, this check fails and the next
        // one, asking for any account with 0, refuses. With FLocalUserID 0 this check already
        // covers any account, so the second is skipped.
        if (FLocalUserDB.CheckCloudUserIsBinding(account, FLocalUserID, FCloudTypeIndex)) {
            // The stored digest is brought up to date first, since the cloud password may have
            // changed since the last sign-in.
            if (FLocalUserDB.UpdateCloudUserBinding(account, FCloudPasswordDigest))
                EnterBoundLocalUser(account);
        } else if (FLocalUserID != 0 && FLocalUserDB.CheckCloudUserIsBinding(account, 0, FCloudTypeIndex)) {
            // A second binding would leave later sign-ins of this cloud
            // account guessing which local account they enter.
            Dialogs().ShowWarning(
                this,
                LangTranslate(
                    QStringLiteral("The cloud account \"%s\" is already bound to another local account!"))
                    .replace(QStringLiteral("%s"), account));
        } else {
            // With no local session the ID is 0 and every unbound account is offered; otherwise
            // only the current one can be chosen.
            TfrmLocalUserBinding binding(FLocalUserDB, Session::LoginUser.FID, this);
            if (binding.exec() == QDialog::Accepted) {
                if (FLocalUserDB.BindingToLocalUser(account, binding.FLocalUserIDNoBinding,
                                                    FCloudPasswordDigest, FCloudTypeIndex)) {
                    Dialogs().ShowInformation(this, QStringLiteral("Local account binding successfully!"));
                    EnterBoundLocalUser(account);
                } else {
                    Dialogs().ShowWarning(this, QStringLiteral("Local account binding failed!"));
                }
            }
        }
    }
    SetCloudLoginBusy(false);
    if (result() != QDialog::Accepted)
        Session::CloudType = cloudTypeBefore;
}

// The record is read into a local variable, so Session::LoginUser keeps its old content if the
// lookup fails or the account is locked. The session fields are all set before accept(), which
// ends the caller's wait.
void TfrmLogin::EnterBoundLocalUser(const QString& ACloudAccount) {
    TKtLoginUserInfo user;
    if (!FLocalUserDB.GetLocalUserInfo(ACloudAccount, user)) {
        Dialogs().ShowWarning(this, QStringLiteral("Get the information of local account failed!"));
        return;
    }
    // Checked here because this path enters the account without the local LoginValidate.
    if (user.FIsLocked) {
        Dialogs().ShowWarning(
            this, QStringLiteral("The account has been locked! Please contact the administrator!"));
        return;
    }
    Session::LoginUser = user;
    Session::CloudType = FCloudTypeIndex;
    Session::IsOnline = true;
    accept();
}

// Judges the constants delivered with the cloud user, so it can run only after a successful
// request. Permission comes first, then the version; just one path returns true.
bool TfrmLogin::CheckClientLogin() {
    const QString constants = Session::NimbraUser.FSysConstantKeyValue;
    if (GetValueFromText(constants, QStringLiteral("ktContacts_AllowClientLogin")).toLower() !=
        QLatin1String("true")) {
        Dialogs().ShowWarning(
            this, LangTranslate(
                      QStringLiteral("The client is not allowed to login now! The reason returning from the "
                                     "server is \"%s\"."))
                      .replace(QStringLiteral("%s"),
                               GetValueFromText(constants,
                                                QStringLiteral("ktContacts_NotAllowClientLoginReason"))));
        return false;
    }
    const QString minVersion = GetValueFromText(constants, QStringLiteral("ktContacts_LoginMinVersion"));
    // Without both versions no comparison is possible, and the sign-in is refused.
    if (FClientVersion.isEmpty() || minVersion.isEmpty())
        return false;
    // A client exactly at the minimum version is let in.
    if (CompareVersion(FClientVersion, minVersion) >= 0)
        return true;
    QString question = LangTranslate(QStringLiteral(
        "The current version (%s) does not allow login! The minimum version is %s. Recommend upgrading "
        "to the latest version (%s), do you want to upgrade to this version now?"));
    const QString latest = GetValueFromText(constants, QStringLiteral("ktContacts_LatestVersion"));
    // Fills one placeholder per round, in the order client, minimum, latest; a plain replace()
    // would put the first value into all three. Translations must keep that order, and one with
    // fewer placeholders is tolerated.
    for (const QString& value : {FClientVersion, minVersion, latest}) {
        const qsizetype at = question.indexOf(QStringLiteral("%s"));
        if (at >= 0)
            question.replace(at, 2, value);
    }
    if (Dialogs().AskYesNo(this, question))
        Dialogs().ShowInformation(this, QStringLiteral("Upgrade program under development..."));
    // The sign-in is refused whichever answer was given.
    return false;
}

void TfrmLogin::btnRegisterCloudAccountClick() {
    OpenNimbraRegisterPage();
}

void OpenNimbraRegisterPage() {
    // The path brings its own leading slash, so NimbraHostURL is expected without one at its end.
    OpenWithShell(Session::NimbraHostURL + QStringLiteral("/Users/UserRegister.aspx"));
}

void OpenNimbraHomePage() {
    OpenWithShell(Session::NimbraHostURL);
}
