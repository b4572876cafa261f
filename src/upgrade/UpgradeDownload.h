#pragma once

#include <QString>
#include <memory>

#include <curl/system.h> // curl_off_t alone

// Events of a running download, called on the thread that downloads.
class IDownloadListener {
public:
    virtual ~IDownloadListener() = default;
    // The body begins; ATotal is the announced length, -1 when unknown.
    virtual void DownloadBegin(qint64 ATotal) = 0;
    virtual void DownloadBlock(qint64 AReceived) = 0;
    virtual void DownloadEnd() = 0;
    // Called often while waiting or receiving, so a window can repaint.
    // Returning false cancels the download.
    virtual bool DownloadIdle() { return true; }
};

// How long a download may take: it fails when it runs slower than
// LowSpeedBytesPerSecond for LowSpeedSeconds in a row, and when it takes
// longer than BaseSeconds plus its expected size at MinAverageBytesPerSecond
// (UnknownSizeSeconds when no size is expected). So a quiet run, which
// nobody watches, always ends.
struct TDownloadLimits {
    qint64 LowSpeedBytesPerSecond = 1024;
    int LowSpeedSeconds = 30;
    int BaseSeconds = 120;
    qint64 MinAverageBytesPerSecond = 8192;
    int UnknownSizeSeconds = 1800;
};
int DownloadTimeLimitSeconds(qint64 AExpectedBytes, const TDownloadLimits& ALimits);
// The application list and its signature are a few KiB: they fail after 15
// seconds below 256 bytes a second, and within 30 seconds plus their size
// at 8 KiB a second (under 40 seconds for the expected 64 KiB), so that a
// list that drips ends a quiet run well within a minute.
inline constexpr TDownloadLimits kListDownloadLimits{256, 15, 30, 8192, 40};
inline constexpr qint64 kListExpectedBytes = 64 * 1024;

// Why a download failed, for the message a person reads.
enum class TDownloadFailure {
    dfNone,
    dfUnreachable, // no connection could be made (name unknown, refused, unreachable)
    dfTimeout,     // the server accepted but did not answer or send in time
    dfStatus,      // the server answered with a status other than 2xx (LastStatus)
    dfTooLarge,    // the body was longer than allowed
    dfWrite,       // the file could not be written
    dfCancelled,
    dfOther,
};

// HTTP(S) downloads of the upgrade program: Accept "text/html, */*", cookies
// kept for the life of the client, no proxy, redirections not followed, the
// connection closed after every download. Only http and https are spoken.
class TDownloadClient {
public:
    TDownloadClient();
    ~TDownloadClient();
    TDownloadClient(const TDownloadClient&) = delete;
    TDownloadClient& operator=(const TDownloadClient&) = delete;

    void SetListener(IDownloadListener* AListener) { FListener = AListener; }
    void SetUserAgent(const QString& AUserAgent) { FUserAgent = AUserAgent; }
    void SetLimits(const TDownloadLimits& ALimits) { FLimits = ALimits; }
    const TDownloadLimits& Limits() const { return FLimits; }
    // Seconds below the low speed before a download is given up.
    void SetStallTimeout(int ASeconds) { FLimits.LowSpeedSeconds = ASeconds; }

    // Downloads AUrl; on a 2xx answer the body replaces AFilename (written
    // under a temporary name and renamed into place) and the result is true.
    // Any error, another status, a body longer than AMaxBytes (when above
    // 0), or a transfer beyond the limits (the overall one taken from
    // AExpectedBytes) gives false and leaves AFilename as it was.
    bool DownloadFile(const QString& AUrl, const QString& AFilename, qint64 AMaxBytes = 0,
                      qint64 AExpectedBytes = 0);
    // The same with other limits than the client's for this one download.
    bool DownloadFile(const QString& AUrl, const QString& AFilename, qint64 AMaxBytes, qint64 AExpectedBytes,
                      const TDownloadLimits& ALimits);

    // Why the last download failed, for diagnostics (never shown translated).
    QString LastError() const { return FLastError; }
    long LastStatus() const { return FLastStatus; }
    TDownloadFailure LastFailure() const { return FLastFailure; }
    // The reason of the last failure in the current language ("the server
    // answered with status 404").
    QString LastFailureText() const;

private:
    struct TTransfer;
    static size_t WriteCallback(char* AData, size_t ASize, size_t ACount, void* AUser);
    static int ProgressCallback(void* AUser, curl_off_t ADlTotal, curl_off_t ADlNow, curl_off_t, curl_off_t);
    // Resets the outcome; false (with the reason) when no download can start.
    bool BeginDownload();
    void SetFailure(TDownloadFailure AFailure, const QString& AError);
    // Fetches the body into AFile, which is open; true once it is saved.
    bool RunTransfer(const QString& AUrl, const QString& AFilename, qint64 AMaxBytes, qint64 AExpectedBytes,
                     const TDownloadLimits& ALimits, TTransfer& ATransfer);
    // The outcome of a finished transfer (ACode a CURLcode); true when the
    // body may be saved.
    bool CheckTransfer(int ACode, const TTransfer& ATransfer, const QString& AFilename, qint64 AMaxBytes,
                       const char* AErrorText);

    void* FCurl = nullptr; // CURL*
    IDownloadListener* FListener = nullptr;
    QString FUserAgent;
    TDownloadLimits FLimits;
    bool FBusy = false;
    QString FLastError;
    long FLastStatus = 0;
    TDownloadFailure FLastFailure = TDownloadFailure::dfNone;
};

// Upper bound of a package body: the listed size plus a margin, or a general
// cap when the list names no size.
qint64 PackageSizeLimit(qint64 AListedSize);
// A package listed larger than this is refused before anything is fetched.
inline constexpr qint64 kMaxListedPackageSize = qint64(2) * 1024 * 1024 * 1024;
inline constexpr qint64 kUpgradeListSizeLimit = 8 * 1024 * 1024;

// The figures of the progress window for one download: start time, byte
// counts and the averaged speed in KB per second.
class TDownloadProgress {
public:
    void Begin(qint64 ATotal, qint64 ANowMs);
    // Returns the task percent, or -1 when the total is unknown.
    int Block(qint64 AReceived, qint64 ANowMs);
    void End();

    // Share of all tasks: each task counts 1/ATotalTaskCount of 100.
    static int TotalPercent(int ATaskIndex, int ATotalTaskCount, int ATaskPercent);
    // "Download: %s, Total: %s, Speed: %s" (translated) with the figures.
    QString TipText() const;

    qint64 FStartHTTPTime = 0; // ms since the epoch
    qint64 FFileLenCurrentCount = 0;
    qint64 FFileLenCount = 0; // -1: not announced
    double FAverageSpeed = 0;
};
