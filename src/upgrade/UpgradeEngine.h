#pragma once

#include "UpgradeAppList.h"
#include "UpgradeDownload.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// Row states of the list.
enum : int { kRowReady = 0, kRowDownloaded = 1, kRowUpgraded = 2 };

struct TUpgradeRow {
    TAppInfo App;
    int State = kRowReady;
    QString Status; // untranslated status text ("Ready", "Downloading", ...)
    bool DownloadedThisRun = false;
};

// What the upgrade needs of its windows. The window program implements it
// with the main and progress windows; tests record the calls.
class IUpgradeView {
public:
    virtual ~IUpgradeView() = default;
    virtual void RowStatusChanged(int ARow) = 0;
    virtual void ShowProgress() = 0;
    virtual void HideProgress() = 0;
    virtual void SetATaskProgress(int APercent) = 0; // -1: busy, no percentage known
    virtual void SetTotalProgress(int APercent) = 0;
    virtual void SetTipStr(const QString& ATranslatedText) = 0;
    virtual void ShowNotice(const QString& ATranslatedText) = 0; // OK button only
    virtual void ProcessEvents() = 0;
};

// The upgrade program without its windows: the start sequence, the list,
// and the two phases of an upgrade over the rows.
class TUpgradeEngine : private IDownloadListener {
public:
    explicit TUpgradeEngine(IUpgradeView& AView);
    ~TUpgradeEngine() override;

    TDownloadClient& Client() { return FClient; }
    // A clock for the speed figure, in milliseconds; tests may set their own.
    void SetClock(std::function<qint64()> AClock) { FClock = std::move(AClock); }

    // Builds the list address and file for the language and the host.
    void SetListSource(const QString& ANimbraHost, const QString& ALang);
    QString UpgradeAppListUrl() const { return FUpgradeAppListUrl; }
    QString UpgradeAppListFilename() const { return FUpgradeAppListFilename; }

    // Deletes an old list file and downloads the list again. On success the
    // rows are the entries that pass the filter and are newer, every row
    // "Ready"; on failure there are no rows and the result is false.
    bool DownloadAndLoadList(const QString& AApplicationFilter);
    void LoadUpgradeAppList(const QString& AFilename, const QString& AApplicationFilter);

    const std::vector<TUpgradeRow>& Rows() const { return FRows; }

    // Runs both phases once; returns true when something failed (the window
    // then keeps "Upgrade" enabled for another attempt).
    bool Upgrade();

    // Closing: the list file goes away.
    void DeleteListFile();

    // The text of the notice shown before installing, for the titles of the
    // packages downloaded in this run ("ktUpgrade" is never named).
    static QString NoticeText(const QString& ANoticeList);

private:
    void SetStatus(int ARow, const char* AStatus);
    bool DownloadPhase();
    bool InstallPhase();
    bool InstallRow(int ARow);
    // Checks a finished download and gives it the package's name.
    bool AcceptDownload(const TAppInfo& AApp);

    void DownloadBegin(qint64 ATotal) override;
    void DownloadBlock(qint64 AReceived) override;
    void DownloadEnd() override;
    bool DownloadIdle() override;

    IUpgradeView& FView;
    TDownloadClient FClient;
    std::function<qint64()> FClock;
    std::vector<TUpgradeRow> FRows;
    QString FUpgradeAppListUrl;
    QString FUpgradeAppListFilename;
    QString FNoticeList;
    bool FProgressShown = false;
    int FTaskIndex = 0;
    int FTotalTaskCount = 0;
    TDownloadProgress FProgress;
};
