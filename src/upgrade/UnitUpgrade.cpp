/*
 * Lists the programs that have a newer version and runs their upgrade, in a window that is also
 * the view its engine reports to. FormCreate reads the options and prepares the engine; the list
 * is loaded at once in a quiet run, otherwise after the window is first shown, and ShowListResult
 * presents the outcome. An upgrade runs inside the button's click handler, while the engine calls
 * back to change rows and the progress window. Because ProcessEvents can let clicks in meanwhile,
 * the busy and loading flags decide what a click or a close may do.
 */
#include "UnitUpgrade.h"

#include "AppFolders.h"
#include "AppLanguage.h"
#include "DialogService.h"
#include "FixedTextTranslator.h"
#include "KorvantaCommon.h"
#include "LangTable.h"
#include "Settings.h"
#include "UnitProgress.h"
#include "ui_UnitUpgrade.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QHeaderView>
#include <QTimer>
#include <QTreeWidgetItem>

namespace {
constexpr int kRoleName = Qt::UserRole;
constexpr int kRoleState = Qt::UserRole + 1;

// Columns of lstbxApps.
enum { kColTitle, kColVersion, kColDate, kColSize, kColStatus, kColCount };

constexpr const char* kFoundVersionsTip =
    "The following program discover new version, click on the \"upgrade\" button to start the upgrade.";

QString ReadNimbraHost() {
    QString host;
    try {
        host = ReadSettingsValue(GetCommonSettingsFile(), QString::fromLatin1(kGeneralSections),
                                 QStringLiteral("NimbraHost"), QString());
    } catch (const ESettingsError&) {
        host.clear(); // an unreadable settings file counts as no setting
    }
    host = host.trimmed();
    // "host//" becomes "host"; a setting of nothing but slashes or blanks ends up empty and gives
    // way to the default.
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    return host.isEmpty() ? QString::fromLatin1(kDefaultNimbraHost) : host;
}
} // namespace

TfrmUpgrade::TfrmUpgrade(const QStringList& AArguments, QWidget* AParent)
    : QDialog(AParent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint),
      ui(std::make_unique<Ui::TfrmUpgrade>()) {
    ui->setupUi(this);
    QHeaderView* header = ui->lstbxApps->header();
    header->setStretchLastSection(false);
    // The general mode comes first, since it sets every column and would undo the stretching of
    // the title column.
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(kColTitle, QHeaderView::Stretch);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionsMovable(false);
    FixedTexts().Register(this);
    // The progress window, the engine and the connections below must be in place before
    // FormCreate, which in a quiet run already loads the list. Qt deletes the progress window
    // together with this one.
    FProgress = new TfrmProgress(this);
    FEngine = std::make_unique<TUpgradeEngine>(*static_cast<IUpgradeView*>(this));
    connect(ui->btnUpgrade, &QPushButton::clicked, this, &TfrmUpgrade::btnUpgradeClick);
    connect(ui->btnClose, &QPushButton::clicked, this, &TfrmUpgrade::btnCloseClick);
    connect(ui->lstbxApps, &QTreeWidget::currentItemChanged, this, &TfrmUpgrade::lstbxAppsChange);
    connect(&FixedTexts(), &TFixedTextTranslator::LanguageChanged, this, &TfrmUpgrade::SetHeaderTexts);
    FormCreate(AArguments);
    // Fixed last, when the texts are in the chosen language and the size hint can allow for them.
    setFixedSize(size().expandedTo(sizeHint()));
}

TfrmUpgrade::~TfrmUpgrade() = default;

QString TfrmUpgrade::LangTranslate(const QString& AText) const {
    // The leading :: reaches the global function; without it the method would call itself without
    // end.
    return ::LangTranslate(AText);
}

void TfrmUpgrade::FormCreate(const QStringList& AArguments) {
    FNimbraHost = ReadNimbraHost();
    FOptions = ParseUpgradeCommandLine(AArguments);
    QString lang = FOptions.Lang;
    // A requested language that the table lacks, or a missing table, leads to English. The common
    // setting is read only when the command line names no language.
    if (FOptions.HasLang) {
        const TLangTable* table = AppLangTable();
        if (!table || !table->HasLanguage(lang))
            lang = QStringLiteral("en");
    } else {
        lang = ReadCommonLanguage();
    }
    FixedTexts().SetLanguage(lang);
    SetHeaderTexts();

    const QString temp = GetAppTempPath();
    if (!QDir().mkpath(temp)) {
        Dialogs().ShowError(
            nullptr, FillPercentS(::LangTranslate(QStringLiteral("Can not create the directory \"%s\"!")),
                                  {QDir::toNativeSeparators(temp)}));
        // The constructor is still running, so the wish to end and the exit code are only noted;
        // LoadList does nothing once the flag is set.
        FEndRequested = true;
        FExitCode = 1;
        return;
    }

    FixedTexts().SetTranslatedText(this, "windowTitle", QStringLiteral("Korvanta Upgrade Program"));
    FEngine->SetListSource(FNimbraHost, CurrentLang());
    // Stays disabled until ShowListResult has rows to offer.
    ui->btnUpgrade->setEnabled(false);
    if (FOptions.IsSilence) {
        // Nobody watches a quiet run: the list is fetched before any window,
        // and with nothing newer the program ends unseen.
        LoadList();
        return;
    }
    // A watched run shows the window at once, busy while the list downloads.
    SetBusy(true);
}

void TfrmUpgrade::showEvent(QShowEvent* AEvent) {
    QDialog::showEvent(AEvent);
    // A window can be shown more than once; the two flags keep the list from being loaded again,
    // also after a quiet run has already fetched it.
    if (!FListLoaded && !FLoadScheduled) {
        FLoadScheduled = true;
        // Started from the event loop, so that the show event is finished before the download
        // begins.
        QTimer::singleShot(0, this, &TfrmUpgrade::LoadList);
    }
}

void TfrmUpgrade::SetHeaderTexts() {
    ui->lstbxApps->setHeaderLabels(
        {::LangTranslate(QStringLiteral("Program")), ::LangTranslate(QStringLiteral("New version")),
         ::LangTranslate(QStringLiteral("Release date")), ::LangTranslate(QStringLiteral("Size")),
         ::LangTranslate(QStringLiteral("Status"))});
    ui->lstbxApps->headerItem()->setTextAlignment(kColSize, Qt::AlignRight | Qt::AlignVCenter);
    // The rows hold translated texts too, so a change of language has to renew them; UpdateRow
    // translates each status afresh from the engine's row.
    for (int i = 0; i < ui->lstbxApps->topLevelItemCount(); ++i)
        UpdateRow(i);
}

void TfrmUpgrade::SetBusy(bool ABusy) {
    // Turning the busy state off only hides the bar; the tip and the default button are then left
    // to ShowListResult.
    ui->prgbxBusy->setVisible(ABusy);
    if (ABusy) {
        FixedTexts().SetTranslatedText(ui->lblTip, "text",
                                       QStringLiteral("Looking for new versions, please wait..."));
        ui->btnClose->setDefault(true);
    }
}

void TfrmUpgrade::LoadList() {
    if (FListLoaded || FListLoading || FEndRequested)
        return;
    // Covers the whole download: it blocks a second load and tells closeEvent to postpone closing.
    FListLoading = true;
    FListOk = FEngine->DownloadAndLoadList(FOptions.ApplicationFilter);
    FListLoading = false;
    FListLoaded = true;
    SetBusy(false);
    ShowListResult();
    // closeEvent only noted the wish during the download. With FListLoading off, this close goes
    // through, and the timer lets LoadList return first.
    if (FCloseRequested)
        QTimer::singleShot(0, this, &QWidget::close);
}

void TfrmUpgrade::ShowListResult() {
    // Whether the list came from the publisher, said beside the list.
    switch (FEngine->ListTrust()) {
    case TListTrust::ltVerified:
        FixedTexts().SetTranslatedText(ui->lblSignature, "text",
                                       QStringLiteral("The list is signed by the publisher."));
        ui->lblSignature->setVisible(true);
        break;
    case TListTrust::ltUnsigned:
        FixedTexts().SetTranslatedText(
            ui->lblSignature, "text",
            QStringLiteral("These updates are not signed: this program folder holds no publisher key."));
        ui->lblSignature->setVisible(true);
        break;
    case TListTrust::ltNone:
        ui->lblSignature->setVisible(false);
        break;
    }
    if (!FListOk) {
        // Nobody watches a quiet run: it ends, and the next periodic check
        // tries again. A watched run says plainly, with the address and the
        // reason, why there is nothing to upgrade.
        if (FOptions.IsSilence) {
            FEngine->DeleteListFile();
            // Only a request; the window is still filled below. A failed list gives exit code 1,
            // while a list with nothing newer gives 0.
            FEndRequested = true;
            FExitCode = 1;
        }
        ui->lstbxApps->clear();
        ui->lblTip->setText(FEngine->ListErrorText());
        ui->btnUpgrade->setEnabled(false);
        ui->btnClose->setDefault(true);
        ui->btnClose->setFocus();
        return;
    }
    FillAppList();
    // When there are rows, a quiet run sets no end request and goes on to offer them like a
    // watched one.
    if (FEngine->Rows().empty()) {
        FixedTexts().SetTranslatedText(ui->lblTip, "text",
                                       QStringLiteral("Not found a new version program!"));
        if (FOptions.IsSilence) {
            FEngine->DeleteListFile();
            FEndRequested = true;
            FExitCode = 0;
        }
        ui->btnUpgrade->setEnabled(false);
        ui->btnClose->setDefault(true);
        return;
    }
    FixedTexts().SetTranslatedText(ui->lblTip, "text", QString::fromLatin1(kFoundVersionsTip));
    // Selecting the first row also fills the detail text, through lstbxAppsChange.
    ui->lstbxApps->setCurrentItem(ui->lstbxApps->topLevelItem(0));
    ui->btnUpgrade->setEnabled(true);
    ui->btnUpgrade->setDefault(true);
    ui->btnUpgrade->setFocus();
}

// Item i of the tree stands for row i of the engine. UpdateRow and lstbxAppsChange rely on this,
// so the tree must not be sorted or filtered by itself.
void TfrmUpgrade::FillAppList() {
    ui->lstbxApps->clear();
    const auto& rows = FEngine->Rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        auto* item = new QTreeWidgetItem(ui->lstbxApps);
        item->setData(0, kRoleName, rows[i].App.fName);
        item->setText(kColTitle, rows[i].App.fTitle.isEmpty() ? rows[i].App.fName : rows[i].App.fTitle);
        item->setText(kColVersion, rows[i].App.fVersion);
        item->setText(kColDate, rows[i].App.fUpgradeDate);
        item->setTextAlignment(kColSize, Qt::AlignRight | Qt::AlignVCenter);
        // Works only after the item is in the tree, which its constructor has seen to.
        UpdateRow(int(i));
    }
}

void TfrmUpgrade::UpdateRow(int ARow) {
    QTreeWidgetItem* item = ui->lstbxApps->topLevelItem(ARow);
    // The index has to fit both the tree and the engine's rows, which can differ until FillAppList
    // has run.
    if (!item || size_t(ARow) >= FEngine->Rows().size())
        return;
    const TUpgradeRow& row = FEngine->Rows()[size_t(ARow)];
    item->setData(0, kRoleState, row.State);
    item->setText(kColSize, FormatPackageSize(row.App.fSize));
    item->setText(kColStatus, ::LangTranslate(row.Status));
    item->setToolTip(kColStatus, row.Reason);
}

void TfrmUpgrade::lstbxAppsChange() {
    const int row = ui->lstbxApps->indexOfTopLevelItem(ui->lstbxApps->currentItem());
    // With no current item, as after the list is cleared, the index is -1 and the detail text is
    // emptied.
    if (row < 0 || size_t(row) >= FEngine->Rows().size()) {
        ui->lblAppDetail->clear();
        return;
    }
    ui->lblAppDetail->setText(UpgradeDetailText(FEngine->Rows()[size_t(row)].App.fUpgradeDetail));
}

void TfrmUpgrade::btnUpgradeClick() {
    if (FBusy || !FListLoaded || FEngine->Rows().empty())
        return;
    // Set for the whole upgrade, during which events may be handled; closeEvent and done refuse to
    // close the window while it is on.
    FBusy = true;
    ui->btnUpgrade->setEnabled(false);
    ui->btnClose->setEnabled(false);
    const bool failed = FEngine->Upgrade();
    ui->btnClose->setEnabled(true);
    // Upgrade returns true on failure, so the button comes back only when there is something to
    // try again.
    ui->btnUpgrade->setEnabled(failed);
    // Cleared before the result is shown, so that the window can be closed again from then on.
    FBusy = false;
    ShowUpgradeResult(failed);
}

void TfrmUpgrade::ShowUpgradeResult(bool AFailed) {
    const TUpgradeSummary& summary = FEngine->LastSummary();
    // The tip follows the summary, while the default button below follows the value Upgrade
    // returned.
    if (summary.AnyLeft) {
        FixedTexts().SetTranslatedText(
            ui->lblTip, "text",
            QStringLiteral("Some programs were not upgraded. Click the \"Upgrade\" button to try again."));
    } else {
        FixedTexts().SetTranslatedText(ui->lblTip, "text",
                                       QStringLiteral("All listed programs are up to date."));
    }
    if (AFailed) {
        ui->btnUpgrade->setDefault(true);
        ui->btnUpgrade->setFocus();
    } else {
        ui->btnClose->setDefault(true);
        ui->btnClose->setFocus();
    }
    const QString text = summary.Text();
    if (text.isEmpty())
        return;
    if (summary.Failed.isEmpty())
        Dialogs().ShowInformation(this, text);
    else
        Dialogs().ShowWarning(this, text);
}

void TfrmUpgrade::btnCloseClick() {
    close();
}

void TfrmUpgrade::reject() {
    // Escape: as Close, and never while an upgrade writes into the folder.
    close();
}

void TfrmUpgrade::done(int AResult) {
    if (FBusy)
        return;
    // Reached by ways of ending the dialog that do not pass closeEvent, so the list file is
    // deleted here too.
    FEngine->DeleteListFile();
    QDialog::done(AResult);
}

void TfrmUpgrade::closeEvent(QCloseEvent* AEvent) {
    if (FBusy) {
        AEvent->ignore(); // an upgrade is writing into the program folder
        return;
    }
    if (FListLoading) {
        // The list download is cancelled; the window closes when it returned.
        FCloseRequested = true;
        AEvent->ignore();
        return;
    }
    FEngine->DeleteListFile();
    AEvent->accept();
    // Calls the base class directly, since the list file is already deleted. QDialog::closeEvent
    // is not used because it calls reject, which here leads back to close.
    QDialog::done(QDialog::Rejected);
}

// ---------------------------------------------------------------------------
// The upgrade's view

void TfrmUpgrade::RowStatusChanged(int ARow) {
    UpdateRow(ARow);
}

void TfrmUpgrade::ShowProgress() {
    FProgress->show();
    // Both windows stay on top of others, so the progress window has to be raised above this one.
    FProgress->raise();
}

void TfrmUpgrade::HideProgress() {
    // Hidden and not destroyed, as the same window serves the next attempt.
    FProgress->hide();
}

void TfrmUpgrade::SetATaskProgress(int APercent) {
    FProgress->SetATaskProgress(APercent);
}

void TfrmUpgrade::SetTotalProgress(int APercent) {
    FProgress->SetTotalProgress(APercent);
}

void TfrmUpgrade::SetTipStr(const QString& ATranslatedText) {
    FProgress->SetTipStr(ATranslatedText);
}

void TfrmUpgrade::SetTaskTitle(const QString& ATranslatedText) {
    FProgress->SetTaskTitle(ATranslatedText);
}

void TfrmUpgrade::ShowNotice(const QString& ATranslatedText) {
    Dialogs().ShowInformation(this, ATranslatedText);
}

void TfrmUpgrade::ProcessEvents() {
    // Lets the windows repaint and react while the engine works in this thread. Clicks arrive here
    // as well, in the middle of an upgrade, which is why btnUpgradeClick tests FBusy.
    QCoreApplication::processEvents();
}
