#pragma once

#include "UpgradeAppList.h"
#include "UpgradeDownload.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// Whether the list in use was checked against the publisher's keys.
enum class TListTrust {
    ltNone,     // no list yet, or it was refused
    ltUnsigned, // the program folder holds no publisher key: only the package digests are checked
    ltVerified, // signed by one of the program folder's publisher keys
};

// Row states of the list.
enum : int { kRowReady = 0, kRowDownloaded = 1, kRowUpgraded = 2 };

struct TUpgradeRow {
    TAppInfo App;
    int State = kRowReady;
    QString Status; // untranslated status text ("Ready", "Downloading", ...)
    bool DownloadedThisRun = false;
    QString Reason; // why the row failed last, translated; empty when it did not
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
    // Which package the progress is about ("Downloading "Contacts" (1 of 2)").
    virtual void SetTaskTitle(const QString& ATranslatedText) { (void)ATranslatedText; }
    // Asked while a download waits; true cancels it (the window is closing).
    virtual bool CancelRequested() { return false; }
};

// What one press of "Upgrade" came to, for the summary shown at its end.
struct TUpgradeSummary {
    QStringList Upgraded;         // titles
    QStringList Failed;           // "title: reason", translated
    bool UpgraderPending = false; // the upgrade program's own package waits for the contact manager
    bool AnyLeft = false;         // rows not upgraded yet
    // The whole text in the current language.
    QString Text() const;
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
    // Why the last DownloadAndLoadList failed, in the current language, with
    // the list's address.
    QString ListErrorText() const { return FListError; }
    TListTrust ListTrust() const { return FListTrust; }
    // True when the last refusal was the publisher's signature.
    bool ListSignatureRefused() const { return FSignatureRefused; }
    // False when the file is missing or not a well-formed list.
    bool LoadUpgradeAppList(const QString& AFilename, const QString& AApplicationFilter);

    const std::vector<TUpgradeRow>& Rows() const { return FRows; }

    // Runs both phases once; returns true when something failed (the window
    // then keeps "Upgrade" enabled for another attempt).
    bool Upgrade();
    // The outcome of the last Upgrade().
    const TUpgradeSummary& LastSummary() const { return FSummary; }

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
    // With publisher keys in the program folder: fetches the list's signature
    // and checks AList against it; the reason of a refusal in AReason.
    bool CheckListSignature(const QByteArray& AList, QString& AReason);
    // For a verified list: refuses a replayed or far-future one and keeps
    // the sequence of one that is taken.
    bool CheckListStampOf(const QByteArray& AList, QString& AReason);
    void BuildSummary();
    QString TitleOf(int ARow) const;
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
    QString FListError;
    TListTrust FListTrust = TListTrust::ltNone;
    bool FSignatureRefused = false;
    TUpgradeSummary FSummary;
    bool FProgressShown = false;
    int FTaskIndex = 0;
    int FTotalTaskCount = 0;
    TDownloadProgress FProgress;
};
