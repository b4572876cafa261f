#include "UpgradeEngine.h"

#include "AppFolders.h"
#include "KorvantaCommon.h"
#include "LangTable.h"
#include "UpgradePackage.h"

#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

namespace {
qint64 MonotonicMs() {
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

QString PackageFile(const QString& AAppName) {
    return GetAppTempPath() + AAppName + QStringLiteral(".zip");
}
// A package is downloaded under this name and keeps it until it passed.
QString PartFile(const QString& AAppName) {
    return PackageFile(AAppName) + QStringLiteral(".part");
}

void RemovePackage(const QString& AAppName) {
    QFile::remove(PackageFile(AAppName));
    QFile::remove(PackageProofFile(PackageFile(AAppName)));
    QFile::remove(PartFile(AAppName));
}

// A package is taken only with the published digest, readable as an archive
// and with every entry inside the program folder.
bool PackagePasses(const QString& AFile, const TAppInfo& AApp) {
    return VerifyPackageDigest(AFile, AApp.fSha256) && CheckUpgradePackage(AFile) == TPackageCheck::Ok;
}
} // namespace

TUpgradeEngine::TUpgradeEngine(IUpgradeView& AView) : FView(AView), FClock(&MonotonicMs) {
    FClient.SetListener(this);
    TFileVersionInfo info;
    GetFileVersionInfo(QString(), info);
    FClient.SetUserAgent(QStringLiteral("ktUpgrade/") +
                         (info.fFileVersion.isEmpty() ? QStringLiteral("0") : info.fFileVersion));
}

TUpgradeEngine::~TUpgradeEngine() {
    FClient.SetListener(nullptr);
}

void TUpgradeEngine::SetListSource(const QString& ANimbraHost, const QString& ALang) {
    FUpgradeAppListUrl = ::UpgradeAppListUrl(ANimbraHost, ALang);
    FUpgradeAppListFilename = GetAppTempPath() + UpgradeAppListFileName(ALang);
}

bool TUpgradeEngine::DownloadAndLoadList(const QString& AApplicationFilter) {
    FRows.clear();
    DeleteListFile();
    if (!FClient.DownloadFile(FUpgradeAppListUrl, FUpgradeAppListFilename, kUpgradeListSizeLimit,
                              kUpgradeListSizeLimit))
        return false;
    LoadUpgradeAppList(FUpgradeAppListFilename, AApplicationFilter);
    return true;
}

void TUpgradeEngine::LoadUpgradeAppList(const QString& AFilename, const QString& AApplicationFilter) {
    FRows.clear();
    for (TAppInfo& app : ::LoadUpgradeAppList(AFilename, AApplicationFilter)) {
        TUpgradeRow row;
        row.App = std::move(app);
        row.Status = QStringLiteral("Ready");
        FRows.push_back(std::move(row));
    }
}

void TUpgradeEngine::DeleteListFile() {
    if (!FUpgradeAppListFilename.isEmpty())
        QFile::remove(FUpgradeAppListFilename);
}

QString TUpgradeEngine::NoticeText(const QString& ANoticeList) {
    return LangTranslate(QStringLiteral(
               "Please ensure that the following application(s) did not run in the background.")) +
           QLatin1Char('\n') + ANoticeList + QLatin1Char('\n') +
           LangTranslate(QStringLiteral(
               "If upgrade failed, please close the application(s) and click the \"update\" button again."));
}

void TUpgradeEngine::SetStatus(int ARow, const char* AStatus) {
    FRows[size_t(ARow)].Status = QString::fromLatin1(AStatus);
    FView.RowStatusChanged(ARow);
}

bool TUpgradeEngine::Upgrade() {
    for (TUpgradeRow& row : FRows)
        row.DownloadedThisRun = false;
    FNoticeList.clear();
    bool failed = DownloadPhase();
    const bool anyDownloaded = std::any_of(FRows.begin(), FRows.end(),
                                           [](const TUpgradeRow& ARow) { return ARow.DownloadedThisRun; });
    if (anyDownloaded) {
        const QString notice = NoticeText(FNoticeList);
        FView.ShowNotice(notice);
        FView.ShowNotice(notice);
        if (InstallPhase())
            failed = true;
    }
    return failed;
}

bool TUpgradeEngine::DownloadPhase() {
    bool failed = false;
    const int count = int(FRows.size());
    FTaskIndex = 0;
    FTotalTaskCount = count;
    FView.ShowProgress();
    FProgressShown = true;
    for (int i = 0; i < count; ++i) {
        TUpgradeRow& row = FRows[size_t(i)];
        if (row.App.fUrl.isEmpty()) {
            SetStatus(i, "Parameter Error");
            failed = true;
        } else if (row.State != kRowUpgraded) {
            // A row still in state 1 here was downloaded by an earlier press
            // but not installed: its package is fetched again.
            RemovePackage(row.App.fName);
            SetStatus(i, "Downloading");
            FView.ProcessEvents();
            const bool downloaded = FClient.DownloadFile(row.App.fUrl, PartFile(row.App.fName),
                                                         PackageSizeLimit(row.App.fSize), row.App.fSize);
            // Checked at once: the run may end before the install phase,
            // and the contact manager unpacks the upgrade program's package
            // at its next start.
            if (downloaded && AcceptDownload(row.App)) {
                SetStatus(i, "Download Finished");
                row.State = kRowDownloaded;
                row.DownloadedThisRun = true;
                if (row.App.fName != QLatin1String(kUpgradeAppName))
                    FNoticeList += (FNoticeList.isEmpty() ? QStringLiteral("  ") : QStringLiteral(", ")) +
                                   row.App.fTitle;
            } else {
                RemovePackage(row.App.fName);
                if (downloaded) { // but damaged: fetched again by the next press
                    row.State = kRowDownloaded;
                    SetStatus(i, "Upgrade package damage");
                } else {
                    SetStatus(i, "Download Failed");
                }
                failed = true;
            }
        }
        ++FTaskIndex;
        FView.SetTotalProgress(FTaskIndex * 100 / count);
    }
    FProgressShown = false;
    FView.HideProgress();
    return failed;
}

bool TUpgradeEngine::AcceptDownload(const TAppInfo& AApp) {
    const QString part = PartFile(AApp.fName);
    const QString package = PackageFile(AApp.fName);
    if (!PackagePasses(part, AApp))
        return false;
    if (AApp.fName == QLatin1String(kUpgradeAppName) && !WritePackageProof(package, AApp.fSha256))
        return false;
    return std::rename(QFile::encodeName(part).constData(), QFile::encodeName(package).constData()) == 0;
}

bool TUpgradeEngine::InstallPhase() {
    bool failed = false;
    const int count = int(FRows.size());
    FView.SetATaskProgress(0);
    FView.SetTotalProgress(0);
    FView.SetTipStr(QString());
    FTaskIndex = 0;
    FView.ShowProgress();
    FProgressShown = true;
    for (int i = 0; i < count; ++i) {
        const TUpgradeRow& row = FRows[size_t(i)];
        if (!row.DownloadedThisRun || row.State != kRowDownloaded)
            continue;
        FView.SetATaskProgress(0);
        if (!InstallRow(i))
            failed = true;
        FView.SetATaskProgress(100);
        ++FTaskIndex;
        FView.SetTotalProgress(FTaskIndex * 100 / count);
    }
    FProgressShown = false;
    FView.HideProgress();
    return failed;
}

bool TUpgradeEngine::InstallRow(int ARow) {
    TUpgradeRow& row = FRows[size_t(ARow)];
    const QString package = PackageFile(row.App.fName);
    // Checked again: the file may have changed since its download.
    if (!PackagePasses(package, row.App)) {
        RemovePackage(row.App.fName); // never left for the contact manager to unpack
        SetStatus(ARow, "Upgrade package damage");
        return false;
    }
    SetStatus(ARow, "Upgrading");
    FView.SetTipStr(
        FillPercentS(LangTranslate(QStringLiteral("Upgrading \"%s\", please wait...")), {row.App.fTitle}));
    FView.ProcessEvents();
    if (row.App.fName != QLatin1String(kUpgradeAppName)) {
        QString reason;
        if (!UnpackUpgradePackage(package, AppPath(), &reason)) {
            RemovePackage(row.App.fName);
            SetStatus(ARow, "Upgrade Failed");
            return false;
        }
        QFile::remove(package);
    }
    // The upgrade program's own package stays in the temp folder: the contact
    // manager unpacks it at its next start.
    row.State = kRowUpgraded;
    // The version file must name what is installed now; one that cannot be
    // rewritten (a full disk) keeps its old text and the upgrade counts as
    // failed.
    const QString verFile = GetAppVerFile(row.App.fName);
    if (!verFile.isEmpty() && !RewriteTextFile(verFile, row.App.fVersion)) {
        SetStatus(ARow, "Upgrade Failed");
        return false;
    }
    SetStatus(ARow, "Upgrade successfully");
    return true;
}

void TUpgradeEngine::DownloadBegin(qint64 ATotal) {
    if (!FProgressShown)
        return;
    FProgress.Begin(ATotal, FClock());
    FView.SetATaskProgress(ATotal > 0 ? 0 : -1);
    FView.SetTipStr(FProgress.TipText());
}

void TUpgradeEngine::DownloadBlock(qint64 AReceived) {
    if (!FProgressShown)
        return;
    const int task = FProgress.Block(AReceived, FClock());
    FView.SetATaskProgress(task);
    if (FTotalTaskCount > 0)
        FView.SetTotalProgress(TDownloadProgress::TotalPercent(FTaskIndex, FTotalTaskCount, task));
    FView.SetTipStr(FProgress.TipText());
    FView.ProcessEvents();
}

void TUpgradeEngine::DownloadEnd() {
    if (!FProgressShown)
        return;
    FProgress.End();
    FView.SetATaskProgress(100);
}

bool TUpgradeEngine::DownloadIdle() {
    FView.ProcessEvents();
    return true;
}
