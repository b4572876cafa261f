/*
 * Downloads one address at a time into a file with libcurl, and computes the figures and texts
 * that describe the progress. DownloadFile claims the client through BeginDownload, opens a
 * QSaveFile and lets RunTransfer block in curl, while two callbacks write the body and report to
 * the listener on the same thread. The callbacks leave their reasons for stopping in a TTransfer,
 * from which CheckTransfer derives a single failure. The target is replaced only by the commit
 * that ends a successful RunTransfer. TDownloadProgress is separate from the client: its caller
 * passes in byte counts and times.
 */
#include "UpgradeDownload.h"

#include "LangTable.h"
#include "UpgradeAppList.h"

#include <QDateTime>
#include <QSaveFile>

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace {
// curl's global setup must be done before the first handle is made; call_once keeps that true when
// several clients are created, also from different threads.
void GlobalCurlInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

// State of one download, reached by both callbacks through their user pointer. It owns none of its
// pointers; they must outlive the transfer. A callback can only tell curl to stop, so the flags
// record why it did.
struct TDownloadClient::TTransfer {
    TDownloadClient* Client = nullptr;
    QSaveFile* File = nullptr;
    CURL* Curl = nullptr;
    qint64 MaxBytes = 0;
    qint64 Received = 0;
    bool Began = false;
    bool TooLong = false;
    bool Cancelled = false;
    bool WriteFailed = false;

    // Runs at the first accepted block, when the headers are in and the length is known, or after
    // the transfer if the body was empty. Began keeps it to one DownloadBegin and later decides
    // whether DownloadEnd is due.
    void Begin() {
        if (Began)
            return;
        Began = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(Curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
            length = -1;
        if (Client->FListener)
            Client->FListener->DownloadBegin(length >= 0 ? qint64(length) : -1);
    }
};

TDownloadClient::TDownloadClient() {
    GlobalCurlInit();
    FCurl = curl_easy_init();
    if (FCurl)
        curl_easy_setopt(static_cast<CURL*>(FCurl), CURLOPT_COOKIEFILE,
                         ""); // cookie engine on, kept per client
}

TDownloadClient::~TDownloadClient() {
    if (FCurl)
        curl_easy_cleanup(static_cast<CURL*>(FCurl));
}

// Returning anything but the number of bytes offered makes curl abort the transfer. For a refusal
// the full count is returned, so the transfer ends normally and CheckTransfer can report the
// status instead of a write error.
size_t TDownloadClient::WriteCallback(char* AData, size_t ASize, size_t ACount, void* AUser) {
    auto* t = static_cast<TTransfer*>(AUser);
    const size_t bytes = ASize * ACount;
    long status = 0;
    curl_easy_getinfo(t->Curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status >= 300)
        return bytes; // the body of a refusal is read and dropped
    t->Begin();
    // Checked before writing, so the file never exceeds the limit. With a limit of 100 and 90
    // received, a block of 10 passes and one of 20 stops the transfer. A limit of 0 turns the
    // check off.
    if (t->MaxBytes > 0 && t->Received + qint64(bytes) > t->MaxBytes) {
        t->TooLong = true;
        return 0; // aborts the transfer
    }
    if (t->File->write(AData, qint64(bytes)) != qint64(bytes)) {
        t->WriteFailed = true;
        return 0;
    }
    t->Received += qint64(bytes);
    if (t->Client->FListener)
        t->Client->FListener->DownloadBlock(t->Received);
    return bytes;
}

// A result other than 0 makes curl abort. ADlTotal is 0 until a length is known, which passes the
// first check; a body without an announced length is then limited by WriteCallback.
int TDownloadClient::ProgressCallback(void* AUser, curl_off_t ADlTotal, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<TTransfer*>(AUser);
    if (t->MaxBytes > 0 && ADlTotal > t->MaxBytes) {
        t->TooLong = true; // announced longer than we accept: stop before the body
        return 1;
    }
    if (t->Client->FListener && !t->Client->FListener->DownloadIdle()) {
        t->Cancelled = true;
        return 1;
    }
    return 0;
}

int DownloadTimeLimitSeconds(qint64 AExpectedBytes, const TDownloadLimits& ALimits) {
    if (AExpectedBytes <= 0 || ALimits.MinAverageBytesPerSecond <= 0)
        return ALimits.UnknownSizeSeconds;
    // For the 64 KiB expected of a list, at kListDownloadLimits, this is 30 + 65536 / 8192 = 38
    // seconds. The cap of one week keeps a huge expected size within int.
    const qint64 seconds = ALimits.BaseSeconds + AExpectedBytes / ALimits.MinAverageBytesPerSecond;
    return int(std::min<qint64>(seconds, 7 * 24 * 3600));
}

namespace {

TDownloadFailure FailureOfCurlCode(CURLcode ACode) {
    switch (ACode) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return TDownloadFailure::dfUnreachable;
    // curl uses this one code for the connect timeout, the overall limit and the low-speed limit
    // alike.
    case CURLE_OPERATION_TIMEDOUT:
        return TDownloadFailure::dfTimeout;
    default:
        return TDownloadFailure::dfOther;
    }
}

} // namespace

void TDownloadClient::SetFailure(TDownloadFailure AFailure, const QString& AError) {
    FLastFailure = AFailure;
    FLastError = AError;
}

// Claims the client when it returns true, and DownloadFile must then clear FBusy. After false the
// flag must stay untouched, because it may belong to the download already running.
bool TDownloadClient::BeginDownload() {
    FLastError.clear();
    FLastStatus = 0;
    FLastFailure = TDownloadFailure::dfNone;
    if (!FCurl) {
        SetFailure(TDownloadFailure::dfOther, QStringLiteral("no HTTP client"));
        return false;
    }
    if (FBusy) { // a window event must not start a second download inside the first
        SetFailure(TDownloadFailure::dfOther, QStringLiteral("a download is running"));
        return false;
    }
    FBusy = true;
    return true;
}

bool TDownloadClient::CheckTransfer(int ACode, const TTransfer& ATransfer, const QString& AFilename,
                                    qint64 AMaxBytes, const char* AErrorText) {
    const auto code = CURLcode(ACode);
    // The order matters. A stop by a callback also yields a curl error code, which would read as
    // dfOther, so the flags come first. The curl code precedes the status because a transfer can
    // break off after a 200.
    if (ATransfer.TooLong)
        SetFailure(TDownloadFailure::dfTooLarge,
                   QStringLiteral("the body is longer than %1 bytes").arg(AMaxBytes));
    else if (ATransfer.Cancelled)
        SetFailure(TDownloadFailure::dfCancelled, QStringLiteral("cancelled"));
    else if (ATransfer.WriteFailed)
        SetFailure(TDownloadFailure::dfWrite,
                   QStringLiteral("cannot write %1: %2").arg(AFilename, ATransfer.File->errorString()));
    else if (code != CURLE_OK)
        SetFailure(FailureOfCurlCode(code),
                   QString::fromUtf8(AErrorText[0] ? AErrorText : curl_easy_strerror(code)));
    else if (FLastStatus < 200 || FLastStatus >= 300)
        SetFailure(TDownloadFailure::dfStatus, QStringLiteral("HTTP status %1").arg(FLastStatus));
    else
        return true;
    return false;
}

bool TDownloadClient::RunTransfer(const QString& AUrl, const QString& AFilename, qint64 AMaxBytes,
                                  qint64 AExpectedBytes, const TDownloadLimits& ALimits,
                                  TTransfer& ATransfer) {
    CURL* curl = static_cast<CURL*>(FCurl);
    const QByteArray url = AUrl.toUtf8();
    const QByteArray agent = FUserAgent.toUtf8();
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    // curl copies the address and the agent string but not this list, which has to live until the
    // transfer is over.
    curl_slist* headers = curl_slist_append(nullptr, "Accept: text/html, */*");
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.isEmpty() ? nullptr : agent.constData());
    curl_easy_setopt(curl, CURLOPT_PROXY, ""); // no proxy, whatever the environment says
    // A 3xx answer is therefore not followed and ends as dfStatus.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L); // close the connection afterwards
    // Keeps curl from using signals for its timeouts, which is unsuitable in a program with
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // At least 1 here and for the time below, since 0 would switch curl's low-speed check off.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT,
                     long(std::max<qint64>(ALimits.LowSpeedBytesPerSecond, 1)));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(std::max(ALimits.LowSpeedSeconds, 1)));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(DownloadTimeLimitSeconds(AExpectedBytes, ALimits)));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TDownloadClient::WriteCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ATransfer);
    // Progress reports are off by default; without this ProgressCallback is not called, and
    // neither cancelling nor repainting would work.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &TDownloadClient::ProgressCallback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ATransfer);

    const CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &FLastStatus);
    // The handle outlives this call, so it must let go of the header list before that is freed,
    // and of the local error buffer before it goes out of scope.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headers);

    if (!CheckTransfer(code, ATransfer, AFilename, AMaxBytes, errorBuffer))
        return false;
    ATransfer.Begin(); // an empty body still has a beginning and an end
    // Renames the temporary file over the target. Begin came first, so a failed commit is still
    // followed by DownloadEnd.
    if (!ATransfer.File->commit()) {
        SetFailure(TDownloadFailure::dfWrite,
                   QStringLiteral("cannot save %1: %2").arg(AFilename, ATransfer.File->errorString()));
        return false;
    }
    return true;
}

bool TDownloadClient::DownloadFile(const QString& AUrl, const QString& AFilename, qint64 AMaxBytes,
                                   qint64 AExpectedBytes) {
    return DownloadFile(AUrl, AFilename, AMaxBytes, AExpectedBytes, FLimits);
}

bool TDownloadClient::DownloadFile(const QString& AUrl, const QString& AFilename, qint64 AMaxBytes,
                                   qint64 AExpectedBytes, const TDownloadLimits& ALimits) {
    if (!BeginDownload())
        return false;
    QSaveFile file(AFilename);
    TTransfer transfer;
    transfer.Client = this;
    transfer.File = &file;
    transfer.Curl = static_cast<CURL*>(FCurl);
    transfer.MaxBytes = AMaxBytes;
    bool ok = file.open(QIODevice::WriteOnly);
    if (!ok)
        SetFailure(TDownloadFailure::dfWrite,
                   QStringLiteral("cannot write %1: %2").arg(AFilename, file.errorString()));
    else
        ok = RunTransfer(AUrl, AFilename, AMaxBytes, AExpectedBytes, ALimits, transfer);
    // Discards the temporary file, which leaves an existing target as it was.
    if (!ok)
        file.cancelWriting();
    // Sent after success and failure alike, so it does not mean the file was saved. FBusy is still
    // set here: a listener that starts a download from DownloadEnd is turned down.
    if (transfer.Began && FListener)
        FListener->DownloadEnd();
    FBusy = false;
    return ok;
}

QString TDownloadClient::LastFailureText() const {
    switch (FLastFailure) {
    case TDownloadFailure::dfNone:
        return {};
    case TDownloadFailure::dfUnreachable:
        return LangTranslate(QStringLiteral("the server could not be reached"));
    case TDownloadFailure::dfTimeout:
        return LangTranslate(QStringLiteral("the server did not answer in time"));
    case TDownloadFailure::dfStatus:
        return FillPercentS(LangTranslate(QStringLiteral("the server answered with status %s")),
                            {QString::number(FLastStatus)});
    case TDownloadFailure::dfTooLarge:
        return LangTranslate(QStringLiteral("the file is larger than allowed"));
    case TDownloadFailure::dfWrite:
        return LangTranslate(QStringLiteral("the file could not be saved"));
    case TDownloadFailure::dfCancelled:
        return LangTranslate(QStringLiteral("the download was cancelled"));
    // Leaves the switch for the general text below.
    case TDownloadFailure::dfOther:
        break;
    }
    return LangTranslate(QStringLiteral("a network error occurred"));
}

qint64 PackageSizeLimit(qint64 AListedSize) {
    constexpr qint64 kCap = qint64(1024) * 1024 * 1024; // 1 GiB when the list names no size
    if (AListedSize <= 0)
        return kCap;
    // The margin is a quarter of the size but at least 1 MiB, so it grows only above 4 MiB: 1 MiB
    // listed allows 2 MiB, 100 MiB allows 125 MiB. An unknown size gets the cap because
    // DownloadFile takes 0 as no limit.
    return AListedSize + std::max<qint64>(AListedSize / 4, 1024 * 1024);
}

// ---------------------------------------------------------------------------

void TDownloadProgress::Begin(qint64 ATotal, qint64 ANowMs) {
    FStartHTTPTime = ANowMs;
    FFileLenCount = ATotal;
    FFileLenCurrentCount = 0;
    FAverageSpeed = 0;
}

// AReceived is the count since the start, not the size of the block. The speed is the mean of the
// previous figure and the overall average: 100 KB after one second gives (100 + 0) / 2 = 50, then
// 300 KB after two seconds gives (150 + 50) / 2 = 100.
int TDownloadProgress::Block(qint64 AReceived, qint64 ANowMs) {
    FFileLenCurrentCount = AReceived;
    const double elapsed = double(ANowMs - FStartHTTPTime) / 1000.0;
    if (elapsed > 0)
        FAverageSpeed = (double(AReceived) / 1024.0 / elapsed + FAverageSpeed) / 2.0;
    // Also covers an announced length of 0, which would divide by zero below.
    if (FFileLenCount <= 0)
        return -1;
    return int(std::min<qint64>(AReceived * 100 / FFileLenCount, 100));
}

void TDownloadProgress::End() {
    // The total becomes 0, not -1, so TipText shows "0.0 KB" rather than "?" between downloads.
    FFileLenCurrentCount = 0;
    FFileLenCount = 0;
    FAverageSpeed = 0;
}

int TDownloadProgress::TotalPercent(int ATaskIndex, int ATotalTaskCount, int ATaskPercent) {
    if (ATotalTaskCount <= 0)
        return 0;
    // ATaskIndex counts from 0. The second of four tasks at 50 percent gives 25 + 12.5, cut to 37.
    // A task percent of -1, for an unknown total, counts as 0.
    const double share =
        100.0 / ATotalTaskCount * ATaskIndex + std::max(ATaskPercent, 0) / double(ATotalTaskCount);
    return std::clamp(int(share), 0, 100);
}

QString TDownloadProgress::TipText() const {
    auto kb = [](qint64 ABytes) -> QString {
        return QString::number(double(ABytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    };
    const QString total = FFileLenCount >= 0 ? kb(FFileLenCount) : QStringLiteral("?");
    const QString speed = QString::number(FAverageSpeed, 'f', 2) + QStringLiteral(" KB/s");
    return FillPercentS(LangTranslate(QStringLiteral("Download: %s, Total: %s, Speed: %s")),
                        {kb(FFileLenCurrentCount), total, speed});
}
