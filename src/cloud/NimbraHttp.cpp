/*
 * Sends form posts and plain fetches to the service over libcurl and turns the outcome into a
 * reply with a status, a body and, on failure, an error text. A request passes through Prepare,
 * which fills FTransfer and the easy handle, then the transfer itself, then Finish, which detaches
 * the handle and builds the reply. Perform runs these steps blocking on one client; the pipeline
 * runs them on several clients under one multi handle, where Post starts a request and Wait
 * collects it. Clients may share a cookie store, whose callbacks do the locking. ReadNimbraResult
 * reduces a reply to a success flag and a message.
 */
#include "NimbraHttp.h"

#include "NimbraJson.h"
#include "Session.h"

#include <QUrl>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

namespace {

void GlobalInit() {
    static std::once_flag once;
    // Threads that construct their first store or client together wait here until libcurl's one
    // global set-up is done.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Guards gObserver and is held while the observer runs, so an observer must not call SetObserver
// or start a request itself: the mutex is not recursive.
std::mutex gObserverMutex;
THttpObserver gObserver;

// No reply of the service comes near this; a peer that sends more is cut
// off rather than allowed to fill the memory.
constexpr qsizetype kMaxReplyBytes = 64 << 20;

size_t WriteBody(char* AData, size_t ASize, size_t ACount, void* AUser) {
    auto* sink = static_cast<TNimbraHttp::TReplySink*>(AUser);
    const size_t bytes = ASize * ACount;
    // With a limit of 100 and 90 bytes held, a chunk of 20 is refused whole, while one of 10 still
    // fits. libcurl takes a return value other than the offered count as a failure.
    if (sink->Body->size() + qsizetype(bytes) > sink->MaxBytes)
        return 0; // ends the transfer with a write error
    sink->Body->append(AData, qsizetype(bytes));
    return bytes;
}

} // namespace

// --- cookie store ---

TNimbraCookieStore::TNimbraCookieStore() {
    GlobalInit();
    FShare = curl_share_init();
    curl_share_setopt(FShare, CURLSHOPT_LOCKFUNC, &TNimbraCookieStore::Lock);
    curl_share_setopt(FShare, CURLSHOPT_UNLOCKFUNC, &TNimbraCookieStore::Unlock);
    curl_share_setopt(FShare, CURLSHOPT_USERDATA, this);
    // Cookies alone are shared; connections and other data stay outside the store.
    curl_share_setopt(FShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}

TNimbraCookieStore::~TNimbraCookieStore() {
    curl_share_cleanup(FShare);
}

void TNimbraCookieStore::Lock(CURL*, int AData, int, void* AUser) {
    auto* self = static_cast<TNimbraCookieStore*>(AUser);
    // The modulo keeps the index within the array, and Unlock must compute the same one. The
    // access kind is ignored, so readers exclude each other too.
    self->FLocks[size_t(AData) % std::size(self->FLocks)].lock();
}

void TNimbraCookieStore::Unlock(CURL*, int AData, void* AUser) {
    auto* self = static_cast<TNimbraCookieStore*>(AUser);
    self->FLocks[size_t(AData) % std::size(self->FLocks)].unlock();
}

void TNimbraCookieStore::Clear() {
    CURL* curl = curl_easy_init();
    if (!curl)
        return; // out of memory: nothing can be cleared, nor sent later
    // The cookie list is reached only through an easy handle, so a temporary one is attached to
    // the share; "ALL" then empties the shared store.
    curl_easy_setopt(curl, CURLOPT_SHARE, FShare);
    curl_easy_setopt(curl, CURLOPT_COOKIELIST, "ALL");
    curl_easy_cleanup(curl);
}

QStringList TNimbraCookieStore::Snapshot() const {
    QStringList lines;
    CURL* curl = curl_easy_init();
    if (!curl)
        return lines;
    curl_easy_setopt(curl, CURLOPT_SHARE, FShare);
    curl_slist* list = nullptr;
    // libcurl allocates this list for the caller, so it is freed after the lines are copied. An
    // empty store leaves it null, and the loop does nothing.
    if (curl_easy_getinfo(curl, CURLINFO_COOKIELIST, &list) == CURLE_OK) {
        for (curl_slist* p = list; p; p = p->next)
            lines << QString::fromUtf8(p->data);
        curl_slist_free_all(list);
    }
    curl_easy_cleanup(curl);
    return lines;
}

TNimbraCookieStore& NimbraCookieStore() {
    static TNimbraCookieStore store;
    return store;
}

// --- forms and addresses ---

QByteArray EncodeForm(const TNimbraForm& AForm) {
    QByteArray body;
    // The fields (name, "A&B") and (tag, "x y") become "name=A%26B&tag=x%20y". Names and values
    // are encoded apart, so the joining '&' and '=' stay unambiguous.
    for (const auto& [name, value] : AForm) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(name);
        body += '=';
        body += QUrl::toPercentEncoding(value);
    }
    return body;
}

QString NimbraUrl(const QString& APath) {
    return Session::NimbraHostURL + APath;
}

// --- client ---

TNimbraHttp::TNimbraHttp(TNimbraCookieStore* ACookies) : FCookies(ACookies) {
    GlobalInit();
    FCurl = curl_easy_init();
}

TNimbraHttp::~TNimbraHttp() {
    // The handle goes first because it may still refer to the header list.
    curl_easy_cleanup(FCurl);
    curl_slist_free_all(FTransfer.Headers);
}

void TNimbraHttp::SetTimeouts(int AConnectMs, int ATotalMs) {
    FConnectTimeoutMs = AConnectMs;
    FTotalTimeoutMs = ATotalMs;
}

void TNimbraHttp::SetObserver(THttpObserver AObserver) {
    std::lock_guard lock(gObserverMutex);
    gObserver = std::move(AObserver);
}

int TNimbraHttp::Progress(void* AUser, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero answer makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, which
    // TransferErrorText words as a cancellation.
    return static_cast<TNimbraHttp*>(AUser)->FAborted ? 1 : 0;
}

THttpReply TNimbraHttp::Post(const QString& AUrl, const TNimbraForm& AForm) {
    const QByteArray body = EncodeForm(AForm);
    return Perform(AUrl, &body);
}

THttpReply TNimbraHttp::Get(const QString& AUrl, qsizetype AMaxBytes) {
    return Perform(AUrl, nullptr, AMaxBytes);
}

namespace {

const char* const kCancelledText = "The request was cancelled";

// Reports a request to the test hook, when one is set.
void TraceRequest(const QString& AUrl, const QByteArray* APostBody, const QString& AUserAgent) {
    std::lock_guard lock(gObserverMutex);
    if (gObserver)
        gObserver({APostBody ? QByteArrayLiteral("POST") : QByteArrayLiteral("GET"), AUrl,
                   APostBody ? *APostBody : QByteArray(), AUserAgent});
}

// Only the service's own scheme; a base address of another kind (file:,
// ftp:) is refused rather than followed. Empty when the address will do.
QString RequestUrlError(const QString& AUrl) {
    const QUrl url(AUrl);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return QStringLiteral("Invalid service address: %1").arg(AUrl);
    return QString();
}

QString TransferErrorText(CURLcode ACode, const char* AErrorText) {
    // A cancellation comes first, then the detailed text libcurl wrote into the buffer, then the
    // general text for the code. The buffer test relies on Prepare having cleared the first byte.
    return ACode == CURLE_ABORTED_BY_CALLBACK ? QString::fromLatin1(kCancelledText)
           : AErrorText[0]                    ? QString::fromUtf8(AErrorText)
                                              : QString::fromUtf8(curl_easy_strerror(ACode));
}

} // namespace

void TNimbraHttp::SetTransferOptions(const QByteArray& AUrl, const QByteArray& AAgent, char* AErrorText,
                                     TReplySink& ABody) {
    curl_easy_setopt(FCurl, CURLOPT_URL, AUrl.constData());
    curl_easy_setopt(FCurl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its time limits, which would not suit a program with
    // several threads.
    curl_easy_setopt(FCurl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(FCurl, CURLOPT_CONNECTTIMEOUT_MS, long(FConnectTimeoutMs));
    curl_easy_setopt(FCurl, CURLOPT_TIMEOUT_MS, long(FTotalTimeoutMs));
    curl_easy_setopt(FCurl, CURLOPT_ERRORBUFFER, AErrorText);
    curl_easy_setopt(FCurl, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(FCurl, CURLOPT_WRITEDATA, &ABody);
    // A reply that announces more than this fails without its body being taken; WriteBody enforces
    // the limit on replies that announce no length.
    curl_easy_setopt(FCurl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(ABody.MaxBytes)); // an announced length
    // libcurl calls Progress only with this switched off; otherwise Abort could not end a transfer
    // in flight.
    curl_easy_setopt(FCurl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(FCurl, CURLOPT_XFERINFOFUNCTION, &TNimbraHttp::Progress);
    curl_easy_setopt(FCurl, CURLOPT_XFERINFODATA, this);
    if (!AAgent.isEmpty())
        curl_easy_setopt(FCurl, CURLOPT_USERAGENT, AAgent.constData());
}

// The cookie engine on; cookies live in the shared store, or in this client
// alone when it was given private ones.
void TNimbraHttp::UseCookies() {
    curl_easy_setopt(FCurl, CURLOPT_COOKIEFILE, "");
    if (!FPrivateCookies.isEmpty()) {
        // The share must be detached before "ALL" is set, or the shared store would be emptied.
        // Clearing is needed because cookies of an earlier request survive curl_easy_reset.
        curl_easy_setopt(FCurl, CURLOPT_SHARE, nullptr);
        curl_easy_setopt(FCurl, CURLOPT_COOKIELIST, "ALL");
        for (const QString& line : FPrivateCookies) {
            const QByteArray bytes = line.toUtf8();
            curl_easy_setopt(FCurl, CURLOPT_COOKIELIST, bytes.constData());
        }
    } else if (FCookies) {
        curl_easy_setopt(FCurl, CURLOPT_SHARE, FCookies->Share());
    }
}

curl_slist* TNimbraHttp::SetMethod(const QByteArray* APostBody) {
    if (!APostBody) {
        curl_easy_setopt(FCurl, CURLOPT_HTTPGET, 1L);
        return nullptr;
    }
    curl_easy_setopt(FCurl, CURLOPT_POST, 1L);
    // libcurl keeps this pointer and does not copy the bytes, so the body must stay unchanged
    // until the transfer ends; Prepare passes the copy in FTransfer.
    curl_easy_setopt(FCurl, CURLOPT_POSTFIELDS, APostBody->constData());
    curl_easy_setopt(FCurl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(APostBody->size()));
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
    // A header name without a value removes the header, so libcurl does not hold back a larger
    // body to wait for a "100 Continue".
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(FCurl, CURLOPT_HTTPHEADER, headers);
    return headers;
}

bool TNimbraHttp::Prepare(const QString& AUrl, const QByteArray* APostBody, qsizetype AMaxBytes) {
    TTransfer& t = FTransfer;
    curl_slist_free_all(t.Headers);
    t.Headers = nullptr;
    t.Reply = THttpReply();
    // Tested before the trace, so a refused request never reaches the observer, while one with an
    // invalid address does.
    if (FAborted) {
        t.Reply.Error = QString::fromLatin1(kCancelledText);
        return false;
    }
    TraceRequest(AUrl, APostBody, FUserAgent);
    t.Reply.Error = RequestUrlError(AUrl);
    if (!t.Reply.Error.isEmpty())
        return false;
    if (!FCurl) {
        t.Reply.Error = QStringLiteral("The network library could not prepare a request");
        return false;
    }
    // Drops the options of the previous request but keeps open connections and cookies. Every
    // option a request needs must therefore be set again below.
    curl_easy_reset(FCurl);
    // The texts are copied into FTransfer because a pipeline's transfer goes on after the caller's
    // own strings are gone.
    t.Url = AUrl.toUtf8();
    t.Agent = FUserAgent.toUtf8();
    t.IsPost = APostBody != nullptr;
    t.PostBody = APostBody ? *APostBody : QByteArray();
    t.ErrorText[0] = 0;
    static_assert(sizeof t.ErrorText >= CURL_ERROR_SIZE);
    // A limit of 0 gives the full 64 MiB, 1000 gives 1000, and 100 MiB is cut to 64 MiB. The sink
    // points into t.Reply, which must stay in place until the transfer ends.
    t.Sink = {&t.Reply.Body, AMaxBytes > 0 ? std::min<qsizetype>(AMaxBytes, kMaxReplyBytes) : kMaxReplyBytes};
    SetTransferOptions(t.Url, t.Agent, t.ErrorText, t.Sink);
    UseCookies();
    t.Headers = SetMethod(t.IsPost ? &t.PostBody : nullptr);
    return true;
}

THttpReply TNimbraHttp::Finish(int ACode) {
    TTransfer& t = FTransfer;
    THttpReply reply = std::move(t.Reply);
    t.Reply = THttpReply();
    curl_easy_getinfo(FCurl, CURLINFO_RESPONSE_CODE, &reply.Status);
    // Detach from the share so that the store never outlives a handle that
    // still points at it.
    curl_easy_setopt(FCurl, CURLOPT_SHARE, nullptr);
    curl_slist_free_all(t.Headers);
    t.Headers = nullptr;

    const auto rc = CURLcode(ACode);
    // The transfer's failure outranks the status: a body cut off at the limit can leave Status 200
    // and a partial Body, yet Ok stays false.
    if (rc != CURLE_OK) {
        reply.Error = TransferErrorText(rc, t.ErrorText);
        return reply;
    }
    // Redirects are not followed, so a 302 counts as Ok and is returned as it came.
    if (reply.Status >= 400) {
        reply.Error = DescribeHttpFailure(reply);
        return reply;
    }
    reply.Ok = true;
    return reply;
}

THttpReply TNimbraHttp::Perform(const QString& AUrl, const QByteArray* APostBody, qsizetype AMaxBytes) {
    if (!Prepare(AUrl, APostBody, AMaxBytes)) {
        THttpReply reply = std::move(FTransfer.Reply);
        FTransfer.Reply = THttpReply();
        return reply;
    }
    return Finish(curl_easy_perform(FCurl));
}

// --- several requests in flight ---

TNimbraHttpPipeline::TNimbraHttpPipeline(TNimbraCookieStore* ACookies, int AMaxInFlight) {
    GlobalInit();
    FMulti = curl_multi_init();
    // At least one slot exists, even when 0 or a negative count is asked for.
    FSlots.resize(size_t(std::max(AMaxInFlight, 1)));
    for (TSlot& slot : FSlots)
        slot.Client = std::make_unique<TNimbraHttp>(ACookies);
}

TNimbraHttpPipeline::~TNimbraHttpPipeline() {
    for (TSlot& slot : FSlots)
        if (slot.Running) {
            // A handle must leave the multi handle before it is cleaned up; Finish then detaches
            // it from the cookie share and frees its headers.
            curl_multi_remove_handle(FMulti, slot.Client->FCurl);
            slot.Client->Finish(CURLE_ABORTED_BY_CALLBACK);
        }
    FSlots.clear(); // the handles go before the multi handle
    curl_multi_cleanup(FMulti);
}

void TNimbraHttpPipeline::SetTimeouts(int AConnectMs, int ATotalMs) {
    for (TSlot& slot : FSlots)
        slot.Client->SetTimeouts(AConnectMs, ATotalMs);
}

int TNimbraHttpPipeline::Post(const QString& AUrl, const TNimbraForm& AForm) {
    int index = -1;
    for (size_t i = 0; i < FSlots.size() && index < 0; ++i)
        if (!FSlots[i].Busy)
            index = int(i);
    if (index < 0)
        return -1;
    TSlot& slot = FSlots[size_t(index)];
    // Set before anything can fail, so a request that could not be sent also keeps its number and
    // its error until Wait takes them.
    slot.Busy = true;
    const QByteArray body = EncodeForm(AForm);
    TNimbraHttp& client = *slot.Client;
    if (!FMulti || !client.Prepare(AUrl, &body, 0)) {
        slot.Reply = std::move(client.FTransfer.Reply);
        client.FTransfer.Reply = THttpReply();
        if (!FMulti)
            slot.Reply.Error = QStringLiteral("The network library could not prepare a request");
        return index;
    }
    if (curl_multi_add_handle(FMulti, client.FCurl) != CURLM_OK) {
        slot.Reply = client.Finish(CURLE_FAILED_INIT);
        return index;
    }
    // Must precede Drive, which matches ended transfers to running slots only. A request that
    // ended at once would otherwise go unrecorded, and Wait would loop forever.
    slot.Running = true;
    Drive(0); // the request leaves now, not when its answer is asked for
    return index;
}

void TNimbraHttpPipeline::Drive(int ATimeoutMs) {
    int running = 0;
    curl_multi_perform(FMulti, &running);
    int left = 0;
    // One pass can end several transfers, so the queue is read until it is empty.
    while (CURLMsg* msg = curl_multi_info_read(FMulti, &left)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        for (TSlot& slot : FSlots)
            if (slot.Running && slot.Client->FCurl == msg->easy_handle) {
                const CURLcode code = msg->data.result; // msg is gone after the removal
                curl_multi_remove_handle(FMulti, slot.Client->FCurl);
                slot.Reply = slot.Client->Finish(code);
                slot.Running = false;
                break;
            }
    }
    // With a timeout of 0, as in Post, this never waits. Otherwise it sleeps until there is
    // activity or the time is up, and the next call moves the data.
    if (ATimeoutMs > 0 && running > 0)
        curl_multi_poll(FMulti, nullptr, 0, ATimeoutMs, nullptr);
}

THttpReply TNimbraHttpPipeline::Wait(int ARequest) {
    if (ARequest < 0 || size_t(ARequest) >= FSlots.size() || !FSlots[size_t(ARequest)].Busy) {
        THttpReply reply;
        reply.Error = QStringLiteral("No such request");
        return reply;
    }
    TSlot& slot = FSlots[size_t(ARequest)];
    // Drive serves every slot, so other requests may end during this wait; their replies stay in
    // their slots until their own Wait.
    while (slot.Running)
        Drive(100);
    // From here Post may reuse the number, and a second Wait for it answers "No such request"
    // until it does.
    slot.Busy = false;
    THttpReply reply = std::move(slot.Reply);
    slot.Reply = THttpReply();
    return reply;
}

// --- reply conventions ---

QString DescribeHttpFailure(const THttpReply& AReply) {
    // Without an HTTP failure status, the text already in the reply, such as libcurl's, is the
    // description.
    if (AReply.Status < 400)
        return AReply.Error;
    QString text = QStringLiteral("HTTP error %1").arg(AReply.Status);
    try {
        const nlohmann::json doc = ParseReplyObject(AReply.Body);
        // Status 403 with the body {"msg":"Denied"} gives "HTTP error 403: Denied"; a "msg" that
        // is not a string is left out.
        if (doc.contains("msg") && doc["msg"].is_string())
            text += QStringLiteral(": ") + QString::fromStdString(doc["msg"].get<std::string>());
    } catch (const ENimbraReplyError&) {
        // A body that is not a readable object adds nothing.
    }
    return text;
}

TNimbraResult ReadNimbraResult(const THttpReply& AReply) {
    TNimbraResult result;
    if (!AReply.Ok) {
        result.Msg = AReply.Error;
        return result;
    }
    try {
        const nlohmann::json doc = ParseReplyObject(AReply.Body);
        result.Success = JsonBool(doc, "success");
        result.Msg = JsonText(doc, "msg");
    } catch (const ENimbraReplyError& e) {
        // Reading "msg" comes after "success" was stored, so a throw there must not leave Success
        // true.
        result.Success = false;
        result.Msg = e.Message();
    }
    return result;
}

TNimbraResult NimbraPostExchange(TNimbraHttp& AHttp, const QString& AUrl, const TNimbraForm& AForm) {
    return ReadNimbraResult(AHttp.Post(AUrl, AForm));
}
