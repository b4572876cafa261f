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
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidgetItem>
#include <QVBoxLayout>

namespace {
constexpr int kRoleName = Qt::UserRole;
constexpr int kRoleState = Qt::UserRole + 1;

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
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    return host.isEmpty() ? QString::fromLatin1(kDefaultNimbraHost) : host;
}

// One row of lstbxApps: the title and the texts version, upgradedate, size
// and status (object names as in the row style of the list).
QWidget* CreateRowWidget(const TUpgradeRow& ARow) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("ListBoxAppItemStyle"));
    auto* outer = new QVBoxLayout(row);
    outer->setContentsMargins(6, 3, 6, 3);
    outer->setSpacing(1);
    auto* title = new QLabel(ARow.App.fTitle.isEmpty() ? ARow.App.fName : ARow.App.fTitle, row);
    title->setObjectName(QStringLiteral("title"));
    title->setTextFormat(Qt::PlainText);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    outer->addWidget(title);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    auto addText = [&](const char* AName, const QString& AText, int AStretch) {
        auto* label = new QLabel(AText, row);
        label->setObjectName(QString::fromLatin1(AName));
        label->setTextFormat(Qt::PlainText);
        line->addWidget(label, AStretch);
    };
    addText("version", ARow.App.fVersion, 2);
    addText("upgradedate", ARow.App.fUpgradeDate, 2);
    addText("size", FormatPackageSize(ARow.App.fSize), 1);
    addText("status", ::LangTranslate(ARow.Status), 2);
    outer->addLayout(line);
    return row;
}
} // namespace

TfrmUpgrade::TfrmUpgrade(const QStringList& AArguments, QWidget* AParent)
    : QWidget(AParent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint),
      ui(std::make_unique<Ui::TfrmUpgrade>()) {
    ui->setupUi(this);
    setFixedSize(size());
    FixedTexts().Register(this);
    FProgress = new TfrmProgress(this);
    FEngine = std::make_unique<TUpgradeEngine>(*static_cast<IUpgradeView*>(this));
    connect(ui->btnUpgrade, &QPushButton::clicked, this, &TfrmUpgrade::btnUpgradeClick);
    connect(ui->btnClose, &QPushButton::clicked, this, &TfrmUpgrade::btnCloseClick);
    connect(ui->lstbxApps, &QListWidget::currentRowChanged, this, &TfrmUpgrade::lstbxAppsChange);
    FormCreate(AArguments);
}

TfrmUpgrade::~TfrmUpgrade() = default;

QString TfrmUpgrade::LangTranslate(const QString& AText) const { return ::LangTranslate(AText); }

void TfrmUpgrade::FormCreate(const QStringList& AArguments) {
    FNimbraHost = ReadNimbraHost();
    FOptions = ParseUpgradeCommandLine(AArguments);
    QString lang = FOptions.Lang;
    if (FOptions.HasLang) {
        const TLangTable* table = AppLangTable();
        if (!table || !table->HasLanguage(lang))
            lang = QStringLiteral("en");
    } else {
        lang = ReadCommonLanguage();
    }
    FixedTexts().SetLanguage(lang);

    const QString temp = GetAppTempPath();
    if (!QDir().mkpath(temp)) {
        Dialogs().ShowError(nullptr, FillPercentS(::LangTranslate(QStringLiteral("Can not create the directory \"%s\"!")),
                                                  {QDir::toNativeSeparators(temp)}));
        FEndRequested = true;
        FExitCode = 1;
        return;
    }

    FixedTexts().SetTranslatedText(this, "windowTitle", QStringLiteral("Korvanta Upgrade Program"));
    // The tip starts as the found-versions text, worded as the code's texts
    // are (also when the list cannot be downloaded and nothing replaces it).
    FixedTexts().SetTranslatedText(ui->lblTip, "text", QString::fromLatin1(kFoundVersionsTip));
    FEngine->SetListSource(FNimbraHost, CurrentLang());
    if (!FEngine->DownloadAndLoadList(FOptions.ApplicationFilter)) {
        ui->btnUpgrade->setEnabled(false); // empty list; the tip keeps its first text
        return;
    }
    FillAppList();
    if (FEngine->Rows().empty()) {
        FixedTexts().SetTranslatedText(ui->lblTip, "text", QStringLiteral("Not found a new version program!"));
        if (FOptions.IsSilence) {
            FEngine->DeleteListFile();
            FEndRequested = true;
            FExitCode = 0;
        }
    } else {
        FixedTexts().SetTranslatedText(ui->lblTip, "text", QString::fromLatin1(kFoundVersionsTip));
        ui->lstbxApps->setCurrentRow(0);
    }
    ui->btnUpgrade->setEnabled(!FEngine->Rows().empty());
}

void TfrmUpgrade::FillAppList() {
    ui->lstbxApps->clear();
    const auto& rows = FEngine->Rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        auto* item = new QListWidgetItem(ui->lstbxApps);
        item->setData(kRoleName, rows[i].App.fName);
        item->setData(kRoleState, rows[i].State);
        QWidget* widget = CreateRowWidget(rows[i]);
        item->setSizeHint(widget->sizeHint());
        ui->lstbxApps->setItemWidget(item, widget);
    }
}

void TfrmUpgrade::UpdateRow(int ARow) {
    QListWidgetItem* item = ui->lstbxApps->item(ARow);
    if (!item)
        return;
    const TUpgradeRow& row = FEngine->Rows()[size_t(ARow)];
    item->setData(kRoleState, row.State);
    if (QWidget* widget = ui->lstbxApps->itemWidget(item)) {
        if (auto* status = widget->findChild<QLabel*>(QStringLiteral("status")))
            status->setText(::LangTranslate(row.Status));
    }
}

void TfrmUpgrade::lstbxAppsChange() {
    const int row = ui->lstbxApps->currentRow();
    if (row < 0 || size_t(row) >= FEngine->Rows().size()) {
        ui->lblAppDetail->clear();
        return;
    }
    ui->lblAppDetail->setText(UpgradeDetailText(FEngine->Rows()[size_t(row)].App.fUpgradeDetail));
}

void TfrmUpgrade::btnUpgradeClick() {
    if (FBusy || FEngine->Rows().empty())
        return;
    FBusy = true;
    ui->btnUpgrade->setEnabled(false);
    ui->btnClose->setEnabled(false);
    const bool failed = FEngine->Upgrade();
    ui->btnClose->setEnabled(true);
    ui->btnUpgrade->setEnabled(failed);
    FBusy = false;
}

void TfrmUpgrade::btnCloseClick() { close(); }

void TfrmUpgrade::closeEvent(QCloseEvent* AEvent) {
    if (FBusy) {
        AEvent->ignore(); // an upgrade is writing into the program folder
        return;
    }
    FEngine->DeleteListFile();
    AEvent->accept();
}

// ---------------------------------------------------------------------------
// The upgrade's view

void TfrmUpgrade::RowStatusChanged(int ARow) { UpdateRow(ARow); }

void TfrmUpgrade::ShowProgress() {
    FProgress->show();
    FProgress->raise();
}

void TfrmUpgrade::HideProgress() { FProgress->hide(); }

void TfrmUpgrade::SetATaskProgress(int APercent) { FProgress->SetATaskProgress(APercent); }

void TfrmUpgrade::SetTotalProgress(int APercent) { FProgress->SetTotalProgress(APercent); }

void TfrmUpgrade::SetTipStr(const QString& ATranslatedText) { FProgress->SetTipStr(ATranslatedText); }

void TfrmUpgrade::ShowNotice(const QString& ATranslatedText) { Dialogs().ShowInformation(this, ATranslatedText); }

void TfrmUpgrade::ProcessEvents() { QCoreApplication::processEvents(); }
