#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <curl/system.h> // curl_off_t alone

// The request side of the Nimbra service: one cookie store shared by every
// client of every thread, form encoding, blocking POST/GET with time limits
// and the reply conventions (JSON object, "success" and "msg").

typedef void CURL;
struct curl_slist;

// One cookie store for all clients of all threads (a libcurl share handle
// whose cookie data is guarded by lock callbacks). The program has one
// (NimbraCookieStore()); tests make their own to play two computers.
class TNimbraCookieStore {
public:
    TNimbraCookieStore();
    ~TNimbraCookieStore();
    TNimbraCookieStore(const TNimbraCookieStore&) = delete;
    TNimbraCookieStore& operator=(const TNimbraCookieStore&) = delete;

    void* Share() const { return FShare; }
    // Forgets every cookie (the sign-out sequence).
    void Clear();
    // The cookies in the store in libcurl's "Netscape" line form; used to
    // hand the session cookie to the sign-out request after clearing.
    QStringList Snapshot() const;
    bool IsEmpty() const { return Snapshot().isEmpty(); }

private:
    static void Lock(CURL* AHandle, int AData, int AAccess, void* AUser);
    static void Unlock(CURL* AHandle, int AData, void* AUser);
    void* FShare = nullptr; // CURLSH
    std::mutex FLocks[8];   // one per curl_lock_data kind
};

// The program's cookie store (created on first use, lives until exit).
TNimbraCookieStore& NimbraCookieStore();

// An ordered form: field name and value, sent in this order.
using TNimbraForm = std::vector<std::pair<QString, QString>>;

// "name=value&name=value", each value percent-encoded from its UTF-8 bytes
// (everything but letters, digits and "-._~").
QByteArray EncodeForm(const TNimbraForm& AForm);

// The service's base address followed by a path ("NimbraHost" + path).
// Reads Session::NimbraHostURL: interface thread only (the workers take the
// address from their session values, see TNimbraSessionSettings).
QString NimbraUrl(const QString& APath);

struct THttpReply {
    bool Ok = false; // a reply arrived with a status below 400
    long Status = 0; // HTTP status, 0 when none arrived
    QByteArray Body;
    QString Error; // the failure's description when !Ok
};

// What one request sent; seen by an observer set for tests.
struct THttpRequestTrace {
    QByteArray Method;
    QString Url;
    QByteArray Body;
    QString UserAgent;
};
using THttpObserver = std::function<void(const THttpRequestTrace&)>;

// One client, owned by one thread. Requests are blocking and bounded by a
// connect limit and a total limit; Abort() (from any thread) ends a
// request in flight and refuses further ones until ResetAbort().
class TNimbraHttp {
public:
    static constexpr int kDefaultConnectTimeoutMs = 15000;
    static constexpr int kDefaultTotalTimeoutMs = 120000;

    explicit TNimbraHttp(TNimbraCookieStore* ACookies = nullptr);
    ~TNimbraHttp();
    TNimbraHttp(const TNimbraHttp&) = delete;
    TNimbraHttp& operator=(const TNimbraHttp&) = delete;

    void SetCookieStore(TNimbraCookieStore* ACookies) { FCookies = ACookies; }
    // Cookies private to this client (used instead of a store when set).
    void SetPrivateCookies(const QStringList& ALines) { FPrivateCookies = ALines; }
    void SetUserAgent(const QString& AUserAgent) { FUserAgent = AUserAgent; }
    void SetTimeouts(int AConnectMs, int ATotalMs);

    THttpReply Post(const QString& AUrl, const TNimbraForm& AForm);
    // AMaxBytes (when above 0): a longer body ends the request as failed.
    THttpReply Get(const QString& AUrl, qsizetype AMaxBytes = 0);

    // Where a reply's body goes, and how much of it is taken.
    struct TReplySink {
        QByteArray* Body = nullptr;
        qsizetype MaxBytes = 0;
    };

    void Abort() { FAborted = true; }
    void ResetAbort() { FAborted = false; }

    // Test hook: every request of every client is reported (never in the
    // program).
    static void SetObserver(THttpObserver AObserver);

private:
    friend class TNimbraHttpPipeline;
    // What a transfer in progress needs until it ends.
    struct TTransfer {
        QByteArray Url, Agent, PostBody;
        bool IsPost = false;
        char ErrorText[256] = {0}; // CURL_ERROR_SIZE
        TReplySink Sink;
        curl_slist* Headers = nullptr;
        THttpReply Reply;
    };
    THttpReply Perform(const QString& AUrl, const QByteArray* APostBody, qsizetype AMaxBytes = 0);
    // Sets the handle up for a request; false (with FTransfer.Reply's
    // error) when it cannot be sent.
    bool Prepare(const QString& AUrl, const QByteArray* APostBody, qsizetype AMaxBytes);
    // The reply of the transfer that ended with ACode.
    THttpReply Finish(int ACode);
    // The parts of a request's set-up on the reset handle; the texts given
    // must outlive the transfer.
    void SetTransferOptions(const QByteArray& AUrl, const QByteArray& AAgent, char* AErrorText,
                            TReplySink& ABody);
    void UseCookies();
    // The method and its headers; the caller frees the list afterwards.
    curl_slist* SetMethod(const QByteArray* APostBody);
    static int Progress(void* AUser, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    CURL* FCurl = nullptr;
    TTransfer FTransfer;
    TNimbraCookieStore* FCookies = nullptr;
    QStringList FPrivateCookies;
    QString FUserAgent;
    int FConnectTimeoutMs = kDefaultConnectTimeoutMs;
    int FTotalTimeoutMs = kDefaultTotalTimeoutMs;
    std::atomic<bool> FAborted{false};
};

// Several requests in flight at once, each on a kept-alive connection of
// its own: the next request goes out while the service still works on the
// earlier ones. Used by one thread; answers are taken in any order.
class TNimbraHttpPipeline {
public:
    TNimbraHttpPipeline(TNimbraCookieStore* ACookies, int AMaxInFlight);
    ~TNimbraHttpPipeline();
    TNimbraHttpPipeline(const TNimbraHttpPipeline&) = delete;
    TNimbraHttpPipeline& operator=(const TNimbraHttpPipeline&) = delete;

    void SetTimeouts(int AConnectMs, int ATotalMs);
    int MaxInFlight() const { return int(FSlots.size()); }
    // Sends the form and answers the request's number for Wait(); -1 when
    // MaxInFlight() requests are waiting for their answers already.
    int Post(const QString& AUrl, const TNimbraForm& AForm);
    // The answer to request ARequest (waits for it); the number is free
    // again afterwards.
    THttpReply Wait(int ARequest);

private:
    struct TSlot {
        std::unique_ptr<TNimbraHttp> Client;
        bool Busy = false;    // a request was posted and not yet taken
        bool Running = false; // it is in the transfer loop
        THttpReply Reply;
    };
    // Moves every transfer on; records the ended ones.
    void Drive(int ATimeoutMs);
    void* FMulti = nullptr; // CURLM
    std::vector<TSlot> FSlots;
};

// The outcome of one exchange of the usual kind.
struct TNimbraResult {
    bool Success = false;
    QString Msg;
};

// Reads "success" and "msg" of a reply (Part of every POST exchange): any
// failure of the exchange, a body that is not a JSON object or a missing
// member gives Success false with the failure's description.
TNimbraResult ReadNimbraResult(const THttpReply& AReply);

// POST the form and read the reply's "success" and "msg".
TNimbraResult NimbraPostExchange(TNimbraHttp& AHttp, const QString& AUrl, const TNimbraForm& AForm);

// The description of a failed exchange: curl's error text, or the HTTP
// status with the service's "msg" when its body carries one.
QString DescribeHttpFailure(const THttpReply& AReply);
