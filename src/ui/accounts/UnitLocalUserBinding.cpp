/*
 * Lets the person pick one local account and prove ownership with its password. The constructor
 * fills FLocalUserList from the database and builds one row per entry in the same order, so
 * btnOKClick can turn the current row straight back into an account. The ID reaches
 * FLocalUserIDNoBinding only after the password check succeeds, just before accept().
 */
#include "UnitLocalUserBinding.h"

#include "FixedTextTranslator.h"
#include "LangTable.h"
#include "LocalUserDBModel.h"
#include "UnitPasswordValidate.h"
#include "ui_UnitLocalUserBinding.h"

TfrmLocalUserBinding::TfrmLocalUserBinding(TLocalUserDBModel& ALocalUserDB, int ALocalUserID,
                                           QWidget* AParent)
    : QDialog(AParent), ui(std::make_unique<Ui::TfrmLocalUserBinding>()), FLocalUserDB(ALocalUserDB) {
    ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    FixedTexts().Register(this);
    FixedTexts().SetTranslatedText(this, "windowTitle", QStringLiteral("Local User Binding"));
    ALocalUserDB.ListLocalUsersNoBinding(FLocalUserList, ALocalUserID);
    // Row n must stay entry n of FLocalUserList: sorting or filtering the widget alone would make
    // btnOKClick check a different account from the one shown.
    for (const auto& user : FLocalUserList) {
        auto* item = new QListWidgetItem(user->FName, ui->lstBoxLocalUsers);
        item->setData(Qt::UserRole, user->FID);
    }
    if (ui->lstBoxLocalUsers->count() > 0)
        ui->lstBoxLocalUsers->setCurrentRow(0);
    connect(ui->btnOK, &QPushButton::clicked, this, &TfrmLocalUserBinding::btnOKClick);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->lstBoxLocalUsers, &QListWidget::itemDoubleClicked, this, &TfrmLocalUserBinding::btnOKClick);
}

TfrmLocalUserBinding::~TfrmLocalUserBinding() = default;

void TfrmLocalUserBinding::btnOKClick() {
    // currentRow() is -1 when the list is empty or nothing is selected; OK then does nothing.
    const int row = ui->lstBoxLocalUsers->currentRow();
    if (row < 0 || row >= static_cast<int>(FLocalUserList.size()))
        return;
    TKtLocalUserDB& user = *FLocalUserList[static_cast<size_t>(row)];
    // The prompt names the account, so nobody types the cloud password.
    const QString tip = LangTranslate(QStringLiteral("Password of the local account \"%s\":"))
                            .replace(QStringLiteral("%s"), user.FName);
    QString password;
    // If the prompt ends without success, this dialog stays open and another account can be
    // chosen.
    if (!ShowInputPassword(this, tip, password, [this, &user](const QString& AValue) {
            return FLocalUserDB.VerifyLocalUserPassword(user, AValue);
        }))
        return;
    FLocalUserIDNoBinding = user.FID;
    accept();
}
