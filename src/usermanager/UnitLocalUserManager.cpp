/*
 * Shows the local accounts in a grid and lets them be added, edited and deleted after an admin
 * login. Start comes first: it opens the store, asks for the password and loads the list. Grid row
 * r always stands for entry r of FLocalUserList, and the handlers find their account through that
 * match, so a change to the list has to be followed by FillGrid. FillGrid also restores the
 * selection and the state of the buttons.
 */
#include "UnitLocalUserManager.h"

#include "AppFolders.h"
#include "DialogService.h"
#include "FixedTextTranslator.h"
#include "KorvantaCommon.h"
#include "LangTable.h"
#include "LocalUserDBModel.h"
#include "LocalUserRules.h"
#include "UnitLocalUserAddEdit.h"
#include "ui_UnitLocalUserManager.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>

namespace {

// The narrowest each column gets; wider when its heading or a value needs it.
const int kColumnWidths[] = {30, 100, 60, 60, 110, 110, 80, 115};

// A zero time stands for no date and gives an empty cell.
QString DateTimeCell(const TDateTime& ATime) {
    return ATime.IsZero() ? QString() : FormatDateTimeText(ATime);
}

} // namespace

TfrmLocalUserManager::TfrmLocalUserManager(QWidget* AParent)
    : QWidget(AParent), ui(std::make_unique<Ui::TfrmLocalUserManager>()) {
    ui->setupUi(this);
    // Every column as wide as its heading and values (dates in full), at
    // least its designed width; what is left over stays empty.
    QHeaderView* header = ui->gridLocalUsers->horizontalHeader();
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(24);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Rows are told apart by a line below each, without vertical lines.
    ui->gridLocalUsers->setStyleSheet(
        QStringLiteral("QTableWidget::item { border-bottom: 1px solid palette(midlight); }"));
    FixedTexts().Register(this);
    FixedTexts().SetTranslatedText(this, "windowTitle", QStringLiteral("Local User Manager"));

    connect(ui->btnAddUser, &QPushButton::clicked, this, &TfrmLocalUserManager::btnAddUserClick);
    connect(ui->btnEditUser, &QPushButton::clicked, this, &TfrmLocalUserManager::btnEditUserClick);
    connect(ui->btnDelUser, &QPushButton::clicked, this, &TfrmLocalUserManager::btnDelUserClick);
    connect(ui->btnRefreshUser, &QPushButton::clicked, this, &TfrmLocalUserManager::btnRefreshUserClick);
    // Keeps the Delete button in step with the selection made by the user; FillGrid blocks this
    // signal and calls UpdateButtons itself.
    connect(ui->gridLocalUsers, &QTableWidget::itemSelectionChanged, this,
            &TfrmLocalUserManager::UpdateButtons);
    connect(ui->gridLocalUsers, &QTableWidget::cellDoubleClicked, this,
            [this](int, int) { btnEditUserClick(); });
    // Keys of the grid: Enter edits the selected account, Delete deletes it.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)})
        connect(new QShortcut(key, ui->gridLocalUsers, nullptr, nullptr, Qt::WidgetShortcut),
                &QShortcut::activated, this, &TfrmLocalUserManager::btnEditUserClick);
    // WidgetShortcut makes the key act only while the grid itself has the focus.
    connect(new QShortcut(QKeySequence::Delete, ui->gridLocalUsers, nullptr, nullptr, Qt::WidgetShortcut),
            &QShortcut::activated, this, [this] {
                // The button's state already holds the rule from UpdateButtons, so the key does
                // nothing without a selection or on the admin account.
                if (ui->btnDelUser->isEnabled())
                    btnDelUserClick();
            });
    // Composed cell texts follow a language switch.
    connect(&FixedTexts(), &TFixedTextTranslator::LanguageChanged, this,
            [this] { FillGrid(ui->gridLocalUsers->currentRow()); });
    UpdateButtons();
}

TfrmLocalUserManager::~TfrmLocalUserManager() = default;

// False means that the window has nothing to work on: no database file, a refused or cancelled
// login, or a failed read. The user has been told of a missing file or a failed read by then.
bool TfrmLocalUserManager::Start() {
    const QString dbFile = GetSysDBFile();
    // Tested before the store is created, so that a missing file is reported with its path and the
    // way to get one. A folder of that name does not count as the file.
    if (!QFileInfo(dbFile).isFile()) {
        Dialogs().ShowError(this,
                            LangTranslate(QStringLiteral("The database file (%s) of this program not found!"))
                                    .replace(QStringLiteral("%s"), QDir::toNativeSeparators(dbFile)) +
                                QLatin1Char('\n') +
                                LangTranslate(QStringLiteral(
                                    "To prepare the program folder, run \"scripts/prepare-dist.sh\" in the "
                                    "source folder (it creates the account \"admin\"), or install the "
                                    "program again.")));
        return false;
    }
    try {
        // The store must exist before the login, because the password is checked against it.
        FStore = std::make_unique<TLocalUserDBModel>(dbFile);
        if (!CheckAdminLogin())
            return false;
        return ReadLocalUsers();
    } catch (const std::exception& e) {
        Dialogs().ShowError(this, QString::fromUtf8(e.what()));
        return false;
    }
}

bool TfrmLocalUserManager::CheckAdminLogin() {
    return Dialogs().PromptPassword(
        this, QStringLiteral("Admin Login"), QStringLiteral("Password"),
        [this](const QString& APassword) { return VerifyAdminPassword(APassword); });
}

// Called back by the password prompt with what was typed. A failed read of the database counts as
// a refusal and shows its own text in place of the login message.
bool TfrmLocalUserManager::VerifyAdminPassword(const QString& APassword) {
    TKtLoginUserInfo info;
    QString msg;
    bool ok = false;
    try {
        ok = FStore->LoginValidate(QStringLiteral("admin"), APassword, info, msg);
    } catch (const std::exception& e) {
        msg = QString::fromUtf8(e.what());
    }
    if (!ok)
        Dialogs().ShowWarning(this, msg);
    return ok;
}

bool TfrmLocalUserManager::ReadLocalUsers() {
    try {
        FStore->ListLocalUsers(FLocalUserList);
    } catch (const std::exception& e) {
        // The list is emptied together with the grid, so no rows remain that were not read
        // properly.
        FLocalUserList.clear();
        FillGrid(-1);
        Dialogs().ShowError(this, QString::fromUtf8(e.what()));
        return false;
    }
    FillGrid(FLocalUserList.empty() ? -1 : 0);
    return true;
}

// Rebuilds all rows from FLocalUserList and selects ASelectRow; -1 selects nothing. It reads the
// cloud account of every row from the store again, so a removed binding shows after the next call.
void TfrmLocalUserManager::FillGrid(int ASelectRow) {
    QTableWidget* grid = ui->gridLocalUsers;
    // Without the block, clearing and refilling would run UpdateButtons on a half-built grid; the
    // call at the end makes up for it.
    const QSignalBlocker block(grid);
    grid->clearContents();
    grid->setRowCount(int(FLocalUserList.size()));
    for (int r = 0; r < grid->rowCount(); ++r) {
        const TKtLocalUserDB& user = *FLocalUserList[size_t(r)];
        QString cloudAccount;
        if (FStore) {
            // A failed read costs only this one cell. It goes to the log, since a message box here
            // could appear once per row.
            try {
                cloudAccount = FStore->GetCloudAccountByLocalUserID(user.FID);
            } catch (const std::exception& e) {
                qWarning("Reading the cloud account of local user %d failed: %s", user.FID, e.what());
            }
        }
        // The order must match the grid's columns and kColumnWidths, and the loop below counts on
        // exactly eight values.
        const QString cells[] = {QString::number(user.FID),
                                 user.FName,
                                 LangTranslate(GetUserTypeDisplay(user.FType)),
                                 LangTranslate(GetIsLockDisplay(user.FIsLocked)),
                                 DateTimeCell(user.FCreateTime),
                                 DateTimeCell(user.FLastLoginTime),
                                 QString::number(user.FLoginCount),
                                 cloudAccount};
        for (int c = 0; c < 8; ++c)
            grid->setItem(r, c, new QTableWidgetItem(cells[c]));
    }
    FitColumns();
    // Keeps the selection near its old place when the list became shorter: after the last of three
    // rows is deleted, 2 becomes 1. With no rows left it becomes -1 and the selection is cleared.
    if (ASelectRow >= grid->rowCount())
        ASelectRow = grid->rowCount() - 1;
    if (ASelectRow >= 0)
        grid->selectRow(ASelectRow);
    else
        grid->clearSelection();
    UpdateButtons();
}

void TfrmLocalUserManager::FitColumns() {
    QTableWidget* grid = ui->gridLocalUsers;
    QHeaderView* header = grid->horizontalHeader();
    // Measures every column anew whatever its mode, including those fixed by an earlier call;
    // otherwise such a column would not grow with a longer value.
    header->resizeSections(QHeaderView::ResizeToContents);
    for (int c = 0; c < grid->columnCount(); ++c) {
        if (header->sectionSize(c) < kColumnWidths[c]) {
            // A column in ResizeToContents mode ignores resizeSection, so it is fixed first. With
            // a minimum of 100, contents of 70 give a fixed 100, while contents of 140 stay at 140
            // and keep following the values.
            header->setSectionResizeMode(c, QHeaderView::Fixed);
            header->resizeSection(c, kColumnWidths[c]);
        } else {
            header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
        }
    }
}

void TfrmLocalUserManager::showEvent(QShowEvent* AEvent) {
    QWidget::showEvent(AEvent);
    // Only the first showing fits the width; later ones keep the size the user gave the window.
    if (FSizedToGrid)
        return;
    FSizedToGrid = true;
    // Wide enough for every column when the screen allows.
    QTableWidget* grid = ui->gridLocalUsers;
    // The last two terms are what the window needs around the grid. Columns of 800, a frame of 1,
    // a scroll bar of 16 and a window of 700 with a grid of 680 make 800 + 2 + 16 + 20 = 838.
    const int wanted = grid->horizontalHeader()->length() + 2 * grid->frameWidth() +
                       grid->verticalScrollBar()->sizeHint().width() + width() - grid->width();
    int limit = wanted;
    // Leaves 40 pixels of the screen's width free: on a screen 800 wide, the 838 becomes 760. The
    // window is only ever widened here, not narrowed.
    if (const QScreen* screen = this->screen())
        limit = std::min(wanted, screen->availableGeometry().width() - 40);
    if (limit > width())
        resize(limit, height());
}

// The record stays owned by FLocalUserList, so the pointer is good only until that entry is
// removed or the list is read again. Null when nothing is selected.
TKtLocalUserDB* TfrmLocalUserManager::SelectedLocalUser() const {
    const QList<QTableWidgetSelectionRange> ranges = ui->gridLocalUsers->selectedRanges();
    if (ranges.isEmpty())
        return nullptr;
    const int row = ranges.front().topRow();
    return row >= 0 && row < int(FLocalUserList.size()) ? FLocalUserList[size_t(row)].get() : nullptr;
}

void TfrmLocalUserManager::UpdateButtons() {
    const TKtLocalUserDB* user = SelectedLocalUser();
    ui->btnDelUser->setEnabled(user && !IsAdminAccount(user->FName));
}

void TfrmLocalUserManager::btnAddUserClick() {
    if (!FStore)
        return;
    // The new record belongs to this method until the dialog is accepted; on cancel it is dropped
    // and the list stays as it was. The move into the list does not change its address.
    auto user = std::make_unique<TKtLocalUserDB>();
    TfrmLocalUserAddEdit dialog(*FStore, this);
    dialog.LoadLocalUser(user.get(), TLocalUserStatus::luAdd);
    if (dialog.exec() != QDialog::Accepted)
        return;
    FLocalUserList.push_back(std::move(user));
    FillGrid(int(FLocalUserList.size()) - 1);
}

void TfrmLocalUserManager::btnEditUserClick() {
    TKtLocalUserDB* user = SelectedLocalUser();
    if (!FStore || !user)
        return;
    const int row = ui->gridLocalUsers->currentRow();
    TfrmLocalUserAddEdit dialog(*FStore, this);
    // The dialog writes an accepted change straight into the list's own record, so the list needs
    // no update of its own.
    dialog.LoadLocalUser(user, TLocalUserStatus::luEdit);
    dialog.exec();
    // Redrawn after Close too: "Delete Binding" acts without "Save".
    FillGrid(row);
}

void TfrmLocalUserManager::btnDelUserClick() {
    TKtLocalUserDB* user = SelectedLocalUser();
    if (!FStore || !user)
        return;
    if (IsAdminAccount(user->FName)) {
        Dialogs().ShowWarning(this, QStringLiteral("The account \"admin\" does not allow to delete!"));
        return;
    }
    // The question names the account and what goes with it.
    if (!Dialogs().AskYesNo(
            this, LangTranslate(QStringLiteral(
                                    "Delete the account \"%s\" and all its contacts? This cannot be undone."))
                      .replace(QStringLiteral("%s"), user->FName)))
        return;
    // The store goes first: if it refuses, the list, the grid and the data folder all stay
    // untouched.
    if (!FStore->DelLocalUser(*user))
        return;
    // Copied now because erasing the entry destroys the record that user points to, and the ID is
    // still needed for the folder.
    const int id = user->FID;
    const int row = ui->gridLocalUsers->currentRow();
    std::erase_if(FLocalUserList,
                  [user](const std::unique_ptr<TKtLocalUserDB>& u) { return u.get() == user; });
    // The same row number now selects the account that moved up, or the new last one.
    FillGrid(row);
    DeleteLocalUserDataFolder(id);
}

void TfrmLocalUserManager::btnRefreshUserClick() {
    if (!FStore)
        return;
    const int row = ui->gridLocalUsers->currentRow();
    try {
        FStore->ListLocalUsers(FLocalUserList);
    } catch (const std::exception& e) {
        Dialogs().ShowError(this, QString::fromUtf8(e.what()));
    }
    // Redrawn after a failed read too, so that the rows match whatever the list holds now. The
    // selection returns by row number, not by account, so it may land on a different account if
    // the list changed.
    FillGrid(row);
}
