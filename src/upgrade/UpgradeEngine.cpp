/*
 * Fetches the list of newer programs, checks it, then downloads and installs the listed packages,
 * reporting through IUpgradeView. SetListSource must run first, since it sets the address and file
 * that DownloadAndLoadList uses. The rows built from the list are the state both phases share:
 * DownloadPhase marks the rows it fetched in this run, and InstallPhase takes up only those. A
 * package waits under a ".part" name until its digest and entries pass, and is checked again
 * before it is unpacked. FClient calls back into the engine while it downloads, which drives the
 * progress display and lets the view cancel.
 */
#include "UpgradeEngine.h"

#include "AppFolders.h"
#include "KorvantaCommon.h"
#include "LangTable.h"
#include "UpgradePackage.h"
#include "UpgradeSignature.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {
// Counts from the first call, so a single value means nothing and only differences between two
// calls do. Unlike the time of day, it does not jump when the system clock is set, which would
// spoil the speed figure.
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

// Removes all three names a package can leave behind. For an app named "Contacts" these are
// Contacts.zip, Contacts.zip.sha256 and Contacts.zip.part. Names that do not exist are passed
// over, so it can be called at any stage.
void RemovePackage(const QString& AAppName) {
    QFile::remove(PackageFile(AAppName));
    QFile::remove(PackageProofFile(PackageFile(AAppName)));
    QFile::remove(PartFile(AAppName));
}

// A package is taken only with the published digest, readable as an archive
// and with every entry inside the program folder.
bool PackagePasses(const QString& AFile, const TAppInfo& AApp) {
    // The digest comes first: a file that does not match the list is never opened as an archive.
    return VerifyPackageDigest(AFile, AApp.fSha256) && CheckUpgradePackage(AFile) == TPackageCheck::Ok;
}
} // namespace

// The client gets its listener and user agent here, before any download can start. Without a file
// version the agent reads "ktUpgrade/0".
TUpgradeEngine::TUpgradeEngine(IUpgradeView& AView) : FView(AView), FClock(&MonotonicMs) {
    FClient.SetListener(this);
    TFileVersionInfo info;
    GetFileVersionInfo(QString(), info);
    FClient.SetUserAgent(QStringLiteral("ktUpgrade/") +
                         (info.fFileVersion.isEmpty() ? QStringLiteral("0") : info.fFileVersion));
}

TUpgradeEngine::~TUpgradeEngine() {
    // FClient is a member and outlives this body, so it is detached first and cannot call back
    // into an engine that is being destroyed.
    FClient.SetListener(nullptr);
}

void TUpgradeEngine::SetListSource(const QString& ANimbraHost, const QString& ALang) {
    // The "::" picks the free function; without it the getter of the same name in this class would
    // be found. The address and the file name are both built for ALang, so they must be set
    // together.
    FUpgradeAppListUrl = ::UpgradeAppListUrl(ANimbraHost, ALang);
    FUpgradeAppListFilename = GetAppTempPath() + UpgradeAppListFileName(ALang);
}

bool TUpgradeEngine::DownloadAndLoadList(const QString& AApplicationFilter) {
    FRows.clear();
    FListError.clear();
    FListTrust = TListTrust::ltNone;
    FSignatureRefused = false;
    // An old list and its signature go before the download, so a failed attempt cannot leave them
    // to be taken for the new one.
    DeleteListFile();
    // Used for failures that are not a refusal by signature or stamp: it sets the error text but
    // leaves FSignatureRefused false, so the caller can tell the two kinds apart.
    auto fail = [this](const QString& AReason) {
        FListError = FillPercentS(
            LangTranslate(QStringLiteral("The list of new versions could not be downloaded from %s: %s.")),
            {FUpgradeAppListUrl, AReason});
        return false;
    };
    if (!FClient.DownloadFile(FUpgradeAppListUrl, FUpgradeAppListFilename, kUpgradeListSizeLimit,
                              kListExpectedBytes, kListDownloadLimits))
        return fail(FClient.LastFailureText());
    // The bytes that are checked are the bytes that are read.
    QFile file(FUpgradeAppListFilename);
    if (!file.open(QIODevice::ReadOnly))
        return fail(LangTranslate(QStringLiteral("the file could not be saved")));
    // Signature, stamp and parser all work on this one buffer. Reading the file again for one of
    // them would allow the content to change between the check and its use.
    const QByteArray list = file.readAll();
    file.close();
    QString reason;
    if (!CheckListSignature(list, reason)) {
        DeleteListFile();
        FSignatureRefused = true;
        FListError = FillPercentS(LangTranslate(QStringLiteral(
                                      "The list of new versions from %s is not signed by the publisher (%s). "
                                      "Nothing is installed.")),
                                  {FUpgradeAppListUrl, reason});
        return false;
    }
    // Only a verified list has its stamp checked, because without a signature the sequence number
    // and issue time prove nothing. This must therefore follow CheckListSignature, which sets
    // FListTrust.
    if (FListTrust == TListTrust::ltVerified && !CheckListStampOf(list, reason)) {
        DeleteListFile();
        FListTrust = TListTrust::ltNone;
        FSignatureRefused = true;
        FListError =
            FillPercentS(LangTranslate(QStringLiteral(
                             "The list of new versions from %s is refused (%s). Nothing is installed.")),
                         {FUpgradeAppListUrl, reason});
        return false;
    }
    bool ok = false;
    FRows.clear();
    for (TAppInfo& app : LoadUpgradeAppListData(list, AApplicationFilter, &ok)) {
        TUpgradeRow row;
        row.App = std::move(app);
        row.Status = QStringLiteral("Ready");
        FRows.push_back(std::move(row));
    }
    // A list can be signed and still not parse. The trust level is taken back, since there is no
    // list in use that it could describe.
    if (!ok) {
        FListTrust = TListTrust::ltNone;
        return fail(LangTranslate(QStringLiteral("the list is damaged")));
    }
    return true;
}

// Sets FListTrust only when it returns true; on a refusal the value stays ltNone, as
// DownloadAndLoadList set it. True does not by itself mean "signed": a folder without a key file
// also passes, as ltUnsigned.
bool TUpgradeEngine::CheckListSignature(const QByteArray& AList, QString& AReason) {
    const TPublisherKeys keys = ReadPublisherKeys(PublisherKeysFile());
    if (!keys.FilePresent) {
        FListTrust = TListTrust::ltUnsigned; // only the package digests guard this folder
        return true;
    }
    // A key file that is there but yields no usable key is a refusal, not the unsigned case.
    // Otherwise a damaged key file would silently switch the signature check off.
    if (keys.Keys.empty()) {
        AReason = LangTranslate(QStringLiteral("the program folder holds no valid publisher key"));
        return false;
    }
    const QString signatureFile = FUpgradeAppListFilename + QString::fromLatin1(kListSignatureSuffix);
    // An earlier signature must not be left in place to be read as the answer to this download.
    QFile::remove(signatureFile);
    if (!FClient.DownloadFile(FUpgradeAppListUrl + QString::fromLatin1(kListSignatureSuffix), signatureFile,
                              64 * 1024, 1024)) {
        AReason =
            FClient.LastFailure() == TDownloadFailure::dfStatus && FClient.LastStatus() == 404
                ? LangTranslate(QStringLiteral("no signature was published with it"))
                : FillPercentS(LangTranslate(QStringLiteral("its signature could not be downloaded: %s")),
                               {FClient.LastFailureText()});
        return false;
    }
    QFile file(signatureFile);
    // A file that cannot be opened gives an empty signature, which goes through the same
    // verification as any other instead of skipping it.
    const QByteArray signature = file.open(QIODevice::ReadOnly) ? file.read(64 * 1024) : QByteArray();
    file.close();
    QFile::remove(signatureFile);
    if (!VerifyListSignature(AList, signature, keys.Keys)) {
        AReason =
            LangTranslate(QStringLiteral("its signature does not match the list and the publisher's keys"));
        return false;
    }
    FListTrust = TListTrust::ltVerified;
    return true;
}

bool TUpgradeEngine::CheckListStampOf(const QByteArray& AList, QString& AReason) {
    // The accepted sequence is looked up and stored under the bare file name of the list, without
    // its folder. SetListSource derives that name from the language, so changing how it is formed
    // would lose the connection to sequences stored earlier.
    const QString name = QFileInfo(FUpgradeAppListFilename).fileName();
    const TListStamp stamp = ReadListStamp(AList);
    switch (CheckListStamp(stamp, AcceptedListSequence(name), QDateTime::currentDateTimeUtc())) {
    case TStampCheck::Ok:
        break;
    case TStampCheck::Replayed:
        AReason = LangTranslate(QStringLiteral("it is older than a list accepted before"));
        return false;
    case TStampCheck::Unstamped:
        AReason = LangTranslate(
            QStringLiteral("it carries no sequence number, but a list with one was accepted before"));
        return false;
    case TStampCheck::IssuedAhead:
        AReason = LangTranslate(QStringLiteral("its issue time lies too far in the future"));
        return false;
    }
    // Not kept (a folder that cannot be written): the list is still good.
    if (stamp.HasSequence)
        RememberListSequence(name, stamp.Sequence);
    return true;
}

// Fills the rows from a file already on disk. It neither downloads nor checks a signature, and
// leaves FListTrust and FListError as they were.
bool TUpgradeEngine::LoadUpgradeAppList(const QString& AFilename, const QString& AApplicationFilter) {
    FRows.clear();
    bool ok = false;
    for (TAppInfo& app : ::LoadUpgradeAppList(AFilename, AApplicationFilter, &ok)) {
        TUpgradeRow row;
        row.App = std::move(app);
        row.Status = QStringLiteral("Ready");
        FRows.push_back(std::move(row));
    }
    return ok;
}

void TUpgradeEngine::DeleteListFile() {
    // Before SetListSource there is no file name, and so nothing to delete.
    if (FUpgradeAppListFilename.isEmpty())
        return;
    QFile::remove(FUpgradeAppListFilename);
    QFile::remove(FUpgradeAppListFilename + QString::fromLatin1(kListSignatureSuffix));
}

QString TUpgradeEngine::NoticeText(const QString& ANoticeList) {
    return LangTranslate(QStringLiteral(
               "Please ensure that the following application(s) did not run in the background.")) +
           QLatin1Char('\n') + ANoticeList + QLatin1Char('\n') +
           LangTranslate(QStringLiteral(
               "If upgrade failed, please close the application(s) and click the \"update\" button again."));
}

// AStatus is stored untranslated and later serves BuildSummary as the key for LangTranslate, so
// its wording must match the language table. The row is changed before the view is told, so the
// view can read the new text from Rows().
void TUpgradeEngine::SetStatus(int ARow, const char* AStatus) {
    FRows[size_t(ARow)].Status = QString::fromLatin1(AStatus);
    FView.RowStatusChanged(ARow);
}

// Can be called again after a failure. Only the DownloadedThisRun marks are reset; State is kept,
// so rows already upgraded are not fetched a second time. One failed download does not hold back
// the others: whatever did arrive is still installed.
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
    BuildSummary();
    return failed;
}

QString TUpgradeEngine::TitleOf(int ARow) const {
    const TAppInfo& app = FRows[size_t(ARow)].App;
    return app.fTitle.isEmpty() ? app.fName : app.fTitle;
}

void TUpgradeEngine::BuildSummary() {
    FSummary = TUpgradeSummary();
    for (int i = 0; i < int(FRows.size()); ++i) {
        const TUpgradeRow& row = FRows[size_t(i)];
        // A row upgraded by an earlier press is neither listed again nor counted as left. With A
        // upgraded in the first press and B in the second, the second summary names only B.
        if (row.State == kRowUpgraded) {
            if (row.DownloadedThisRun) {
                FSummary.Upgraded << TitleOf(i);
                if (row.App.fName == QLatin1String(kUpgradeAppName))
                    FSummary.UpgraderPending = true;
            }
            continue;
        }
        FSummary.AnyLeft = true;
        const QString why = row.Reason.isEmpty() ? LangTranslate(row.Status)
                                                 : FillPercentS(LangTranslate(QStringLiteral("%s (%s)")),
                                                                {LangTranslate(row.Status), row.Reason});
        FSummary.Failed << FillPercentS(LangTranslate(QStringLiteral("%s: %s")), {TitleOf(i), why});
    }
}

QString TUpgradeSummary::Text() const {
    QStringList lines;
    const QString sep = QStringLiteral(", ");
    if (!Upgraded.isEmpty())
        lines << FillPercentS(LangTranslate(QStringLiteral("Upgraded: %s.")), {Upgraded.join(sep)});
    if (!Failed.isEmpty()) {
        lines << LangTranslate(QStringLiteral("Not upgraded:"));
        for (const QString& f : Failed)
            lines << QStringLiteral("  ") + f;
    }
    // The empty line separates the outcome from the advice below it. When no advice follows, the
    // loop at the end takes it off again.
    lines << QString();
    if (UpgraderPending)
        lines << LangTranslate(QStringLiteral(
            "The new version of the upgrade program is installed when the contact manager next starts."));
    // Left out when the upgrade program is the only one upgraded, since its new version is not
    // installed yet: one title with UpgraderPending set gives no line, while a second title makes
    // the size 2 and the line appears.
    if (!Upgraded.isEmpty() && (Upgraded.size() > 1 || !UpgraderPending))
        lines << LangTranslate(
            QStringLiteral("Start the upgraded programs again to use their new versions."));
    if (!Failed.isEmpty())
        lines << LangTranslate(
            QStringLiteral("Click the \"Upgrade\" button to try the programs that were not upgraded again."));
    while (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    return lines.join(QLatin1Char('\n'));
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
        row.Reason.clear();
        // The address is tested before the state, so a row without one fails whatever its state.
        if (row.App.fUrl.isEmpty()) {
            SetStatus(i, "Parameter Error");
            failed = true;
        } else if (row.State != kRowUpgraded && row.App.fSize > kMaxListedPackageSize) {
            // Nothing is fetched for a size no package of ours has.
            row.Reason =
                FillPercentS(LangTranslate(QStringLiteral("the list gives it %s, more than %s")),
                             {FormatPackageSize(row.App.fSize), FormatPackageSize(kMaxListedPackageSize)});
            SetStatus(i, "Package too large");
            failed = true;
        } else if (row.State != kRowUpgraded) {
            // A row still in state 1 here was downloaded by an earlier press
            // but not installed: its package is fetched again.
            RemovePackage(row.App.fName);
            SetStatus(i, "Downloading");
            FView.SetTaskTitle(FillPercentS(LangTranslate(QStringLiteral("Downloading \"%s\" (%s of %s)")),
                                            {TitleOf(i), QString::number(i + 1), QString::number(count)}));
            // Lets the window paint the new title and status before the download takes over.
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
                // The upgrade program is left out of the notice because it is the program now
                // running: the user cannot be asked to close it.
                if (row.App.fName != QLatin1String(kUpgradeAppName))
                    FNoticeList += (FNoticeList.isEmpty() ? QStringLiteral("  ") : QStringLiteral(", ")) +
                                   row.App.fTitle;
            } else {
                RemovePackage(row.App.fName);
                if (downloaded) { // but damaged: fetched again by the next press
                    // DownloadedThisRun stays false here, so InstallPhase passes the row by, and
                    // as its state is not kRowUpgraded the next press fetches it again.
                    row.State = kRowDownloaded;
                    row.Reason =
                        LangTranslate(QStringLiteral("the package does not match the published list"));
                    SetStatus(i, "Upgrade package damage");
                } else {
                    row.Reason = FClient.LastFailureText();
                    SetStatus(i, "Download Failed");
                }
                failed = true;
            }
        }
        // Rows that failed or were skipped count as done too, so the bar reaches the end: with
        // three rows it shows 33, 66 and 100. With no rows the loop does not run, so there is no
        // division by zero.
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
    // The proof is written before the package gets its final name, so the upgrade program's
    // package does not appear under that name without one. If the rename then fails, DownloadPhase
    // removes both.
    if (AApp.fName == QLatin1String(kUpgradeAppName) && !WritePackageProof(package, AApp.fSha256))
        return false;
    // std::rename replaces an existing target in one step, where QFile::rename would refuse.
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
        // Both conditions are needed: a damaged download has the state but not the mark, and a row
        // from an earlier press may have kept its state although its package was removed.
        if (!row.DownloadedThisRun || row.State != kRowDownloaded)
            continue;
        FView.SetTaskTitle(FillPercentS(LangTranslate(QStringLiteral("Installing \"%s\" (%s of %s)")),
                                        {TitleOf(i), QString::number(i + 1), QString::number(count)}));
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
        row.Reason = LangTranslate(QStringLiteral("the package does not match the published list"));
        SetStatus(ARow, "Upgrade package damage");
        return false;
    }
    SetStatus(ARow, "Upgrading");
    FView.SetTipStr(
        FillPercentS(LangTranslate(QStringLiteral("Upgrading \"%s\", please wait...")), {row.App.fTitle}));
    // Unpacking does not report to the view, so the text has to be painted now.
    FView.ProcessEvents();
    if (row.App.fName != QLatin1String(kUpgradeAppName)) {
        QString reason;
        if (!UnpackUpgradePackage(package, AppPath(), &reason)) {
            RemovePackage(row.App.fName);
            row.Reason =
                LangTranslate(QStringLiteral("the package could not be unpacked into the program folder"));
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
        row.Reason = LangTranslate(QStringLiteral("the version file could not be written"));
        SetStatus(ARow, "Upgrade Failed");
        return false;
    }
    SetStatus(ARow, "Upgrade successfully");
    return true;
}

void TUpgradeEngine::DownloadBegin(qint64 ATotal) {
    // The client also reports while the list and its signature are fetched. No progress window is
    // up then, and these calls must not touch it.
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
    // The total combines the rows finished so far with the share of the current one, so the bar
    // moves within a package and not just between packages.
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

// Works without the FProgressShown test of the other callbacks, so the window stays responsive and
// can be closed during the list download as well. False tells the client to give up.
bool TUpgradeEngine::DownloadIdle() {
    FView.ProcessEvents();
    return !FView.CancelRequested();
}
