#include "NimbraServer.h"

#include "NimbraAuth.h"
#include "NimbraPages.h"
#include "NimbraPhoto.h"
#include "NimbraText.h"
#include "PgNimbraStore.h"
#include "SqliteNimbraStore.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef NIMBRA_CLIENT_VERSION
#define NIMBRA_CLIENT_VERSION "1.0.0.1"
#endif

namespace nimbra {

namespace {

const char* const kSessionCookie = "NimbraSession";
const char* const kDefaultPhotoPath = "/Images/default-photo.png";
// ListContact's page when the request names no "limit".
constexpr std::int64_t kDefaultListLimit = 1000;

std::int64_t UnixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The field catalogue the client works with: fields numbered 1 to 11, types
// numbered in the same order. Only the keys matter to the client; ids and
// display names are given for completeness.
struct TFieldTypeInfo {
    const char* Title;
    const char* Type;
    int FieldID;
    int FieldTypeID;
    const char* FieldName;
    const char* FieldTypeName;
};

const TFieldTypeInfo kCatalogue[] = {
    {"Name", "Name", 1, 1, "Name", "Name"},
    {"NickName", "NickName", 2, 2, "Nickname", "Nickname"},
    {"Sex", "Sex", 3, 3, "Sex", "Sex"},
    {"Phone", "CellPhone", 4, 4, "Phone", "Cell phone"},
    {"Phone", "HomePhone", 4, 5, "Phone", "Home"},
    {"Phone", "WorkPhone", 4, 6, "Phone", "Work"},
    {"Phone", "WorkFax", 4, 7, "Phone", "Work fax"},
    {"Phone", "BP", 4, 8, "Phone", "BP"},
    {"Phone", "OtherPhone", 4, 9, "Phone", "Other"},
    {"Email", "HomeEmail", 5, 10, "Email", "Home"},
    {"Email", "WorkEmail", 5, 11, "Email", "Work"},
    {"Email", "OtherEmail", 5, 12, "Email", "Other"},
    {"IM", "QQ", 6, 13, "IM", "QQ"},
    {"IM", "MSN", 6, 14, "IM", "MSN"},
    {"IM", "Skype", 6, 15, "IM", "Skype"},
    {"IM", "GTalk", 6, 16, "IM", "GTalk"},
    {"IM", "ICO", 6, 17, "IM", "ICO"},
    {"IM", "AIM", 6, 18, "IM", "AIM"},
    {"IM", "Jabber", 6, 19, "IM", "Jabber"},
    {"IM", "Yahoo", 6, 20, "IM", "Yahoo"},
    {"IM", "OtherIM", 6, 21, "IM", "Other"},
    {"Date", "Birthday", 7, 22, "Date", "Birthday"},
    {"Date", "Anniversary", 7, 23, "Date", "Anniversary"},
    {"Job", "Company", 8, 24, "Job", "Company"},
    {"Job", "Position", 8, 25, "Job", "Position"},
    {"Job", "OtherCompany", 8, 26, "Job", "Other"},
    {"Address", "HomeAddress", 9, 27, "Address", "Home"},
    {"Address", "WorkAddress", 9, 28, "Address", "Work"},
    {"Address", "OtherAddress", 9, 29, "Address", "Other"},
    {"Website", "Website", 10, 30, "Website", "Website"},
    {"Note", "Note", 11, 31, "Note", "Note"},
};

const TFieldTypeInfo* FindFieldType(const std::string& ATitle, const std::string& AType) {
    for (const auto& f : kCatalogue)
        if (ATitle == f.Title && AType == f.Type)
            return &f;
    return nullptr;
}

// The contact's items as JSON text (appended to AOut).
void AppendItemsJson(std::string& AOut, const TNimbraContact& AContact) {
    AOut += '[';
    bool first = true;
    for (const TNimbraItem& item : AContact.Items) {
        const TFieldTypeInfo* f = FindFieldType(item.FieldTitle, item.FieldType);
        if (!first)
            AOut += ',';
        first = false;
        TJsonObjectWriter w(AOut);
        w.Int("ItemID", item.ItemID)
            .Int("ContactID", AContact.ContactID)
            .Int("FieldID", f ? f->FieldID : 0)
            .Int("FieldTypeID", f ? f->FieldTypeID : 0)
            .Str("FieldTitle", item.FieldTitle)
            .Str("FieldType", item.FieldType)
            .Str("FieldName", f ? f->FieldName : item.FieldTitle)
            .Str("FieldTypeName", f ? f->FieldTypeName : item.FieldType)
            .Str("Content", item.Content)
            .End();
    }
    AOut += ']';
}

// ContactObj is JSON text inside a string: the client unwraps it by undoing
// the string's escapes (and, in a listing, by rewriting the reply text).
void AppendContactObj(TJsonObjectWriter& AWriter, const TNimbraContact& AContact, std::string& AScratch) {
    AScratch.clear();
    AppendItemsJson(AScratch, AContact);
    AppendJsonEmbeddedText(AWriter.Member("ContactObj"), AScratch);
}

std::string ContactName(const TNimbraContact& AContact) {
    std::string name;
    for (const TNimbraItem& item : AContact.Items) {
        if (item.FieldTitle != "Name")
            continue;
        if (!name.empty())
            name += ' ';
        name += item.Content;
    }
    return name;
}

std::string PhotoPath(const TNimbraContact& AContact) {
    if (!AContact.HasPhoto)
        return kDefaultPhotoPath;
    return "/Contacts/Photo.ashx?id=" + std::to_string(AContact.ContactID) +
           "&v=" + std::to_string(AContact.PhotoVersion);
}

void SendJson(httplib::Response& ARes, std::string AText, int AStatus = 200) {
    ARes.status = AStatus;
    ARes.set_header("Cache-Control", "no-store");
    ARes.set_header("Content-Type", "application/json; charset=utf-8");
    ARes.body = std::move(AText);
}

void SendResult(httplib::Response& ARes, bool ASuccess, const std::string& AMsg, int AStatus = 200) {
    SendJson(ARes, TJsonObjectWriter().Bool("success", ASuccess).Str("msg", AMsg).Text(), AStatus);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string FormDecode(std::string_view AText) {
    std::string out;
    out.reserve(AText.size());
    for (std::size_t i = 0; i < AText.size(); ++i) {
        const char c = AText[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < AText.size() && HexValue(AText[i + 1]) >= 0 &&
                   HexValue(AText[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(AText[i + 1]) * 16 + HexValue(AText[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// An application/x-www-form-urlencoded body as name/value pairs in order.
std::vector<std::pair<std::string, std::string>> ParseForm(std::string_view ABody) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t pos = 0;
    while (pos < ABody.size()) {
        std::size_t end = ABody.find('&', pos);
        if (end == std::string_view::npos)
            end = ABody.size();
        const std::string_view entry = ABody.substr(pos, end - pos);
        if (!entry.empty()) {
            const std::size_t eq = entry.find('=');
            if (eq == std::string_view::npos)
                out.emplace_back(FormDecode(entry), std::string());
            else
                out.emplace_back(FormDecode(entry.substr(0, eq)), FormDecode(entry.substr(eq + 1)));
        }
        pos = end + 1;
    }
    return out;
}

std::optional<std::string> Param(const httplib::Request& AReq, const char* AName) {
    if (!AReq.has_param(AName))
        return std::nullopt;
    return AReq.get_param_value(AName);
}

std::string CookieValue(const httplib::Request& AReq, const std::string& AName) {
    const std::string header = AReq.get_header_value("Cookie");
    std::size_t pos = 0;
    while (pos < header.size()) {
        std::size_t end = header.find(';', pos);
        if (end == std::string::npos)
            end = header.size();
        std::string part = header.substr(pos, end - pos);
        const std::size_t first = part.find_first_not_of(' ');
        part = first == std::string::npos ? std::string() : part.substr(first);
        const std::size_t eq = part.find('=');
        if (eq != std::string::npos && part.substr(0, eq) == AName)
            return part.substr(eq + 1);
        pos = end + 1;
    }
    return std::string();
}

bool HasControlChars(const std::string& AText) {
    for (const char c : AText)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}

// A member of the uploaded JSON that should be an integer; digits in a
// string are taken too, as the client's own readers do.
std::optional<std::int64_t> JsonInt(const nlohmann::json& AValue) {
    if (AValue.is_number_integer())
        return AValue.get<std::int64_t>();
    if (AValue.is_number_unsigned()) {
        const auto v = AValue.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (AValue.is_string())
        return ParseInt(AValue.get_ref<const std::string&>());
    return std::nullopt;
}

// Runs a routine when the scope ends, also when a store error leaves it.
template <typename TFn> class TScopeExit {
public:
    explicit TScopeExit(TFn AFn) : FFn(std::move(AFn)) {}
    ~TScopeExit() { FFn(); }
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;

private:
    TFn FFn;
};

// True when the JSON text opens more than AMaxDepth arrays and objects
// inside each other (strings are skipped). Checked before parsing, so that
// a body of brackets costs neither time nor memory.
bool JsonNestedDeeperThan(std::string_view AText, std::size_t AMaxDepth) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < AText.size(); ++i) {
        const char c = AText[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > AMaxDepth)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// A name of the upgrade folder: letters, digits, '.', '_', '-', not
// starting with '.', no "..", at most 128 characters.
bool IsPlainFileName(const std::string& AName) {
    if (AName.empty() || AName.size() > 128 || AName[0] == '.' || AName[0] == '-' ||
        AName.find("..") != std::string::npos)
        return false;
    for (const char c : AName)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            return false;
    return true;
}

TPageLang RequestLanguage(const httplib::Request& AReq) {
    return PageLanguage(AReq.get_param_value("l"), AReq.get_header_value("Accept-Language"));
}

void SendHtml(httplib::Response& ARes, const std::string& AHtml, int AStatus = 200) {
    ARes.status = AStatus;
    ARes.set_header("X-Content-Type-Options", "nosniff");
    ARes.set_header("Content-Security-Policy",
                    "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
    ARes.set_content(AHtml, "text/html; charset=utf-8");
}

std::string ValidateName(const std::string& AName) {
    if (AName.empty())
        return "The user name can not be empty!";
    if (!IsValidUtf8(AName) || HasControlChars(AName))
        return "The user name contains invalid characters!";
    if (Utf8Length(AName) > 50)
        return "The user name can not be longer than 50 characters!";
    if (AName.front() == ' ' || AName.back() == ' ')
        return "The user name can not begin or end with a space!";
    return std::string();
}

std::string ValidatePassword(const std::string& APassword) {
    if (APassword.empty())
        return "The password can not be empty!";
    if (!IsValidUtf8(APassword))
        return "The password contains invalid characters!";
    if (Utf8Length(APassword) > 128)
        return "The password can not be longer than 128 characters!";
    return std::string();
}

std::string ValidateProfile(const std::string& ANickName, const std::string& AEmail) {
    if (!IsValidUtf8(ANickName) || HasControlChars(ANickName) || Utf8Length(ANickName) > 50)
        return "The nickname must be at most 50 characters without control characters!";
    if (!IsValidUtf8(AEmail) || HasControlChars(AEmail) || Utf8Length(AEmail) > 100)
        return "The e-mail address must be at most 100 characters without control characters!";
    if (!AEmail.empty()) {
        const std::size_t at = AEmail.find('@');
        if (at == 0 || at == std::string::npos || at + 1 == AEmail.size() ||
            AEmail.find(' ') != std::string::npos)
            return "The e-mail address is not valid!";
    }
    return std::string();
}

// The account name as the lock after wrong passwords counts it: ASCII
// letters in lower case; a name that is no valid text (no account can have
// it) by its bytes in hex.
std::string LoginKey(const std::string& AName) {
    if (!IsValidUtf8(AName)) {
        static const char* const kHex = "0123456789abcdef";
        std::string key = "#";
        for (const char c : AName) {
            key += kHex[static_cast<unsigned char>(c) >> 4];
            key += kHex[static_cast<unsigned char>(c) & 15];
        }
        return key;
    }
    std::string key = AName;
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return key;
}

// The client's address: the peer's, or, when the peer is a trusted proxy,
// the last address of X-Forwarded-For (the one that proxy saw).
std::string ClientAddress(const httplib::Request& AReq, const std::vector<std::string>& AProxies) {
    if (std::find(AProxies.begin(), AProxies.end(), AReq.remote_addr) == AProxies.end())
        return AReq.remote_addr;
    std::string forwarded;
    for (auto [it, end] = AReq.headers.equal_range("X-Forwarded-For"); it != end; ++it)
        forwarded += (forwarded.empty() ? "" : ",") + it->second;
    std::size_t start = forwarded.rfind(',');
    std::string last = forwarded.substr(start == std::string::npos ? 0 : start + 1);
    const std::size_t a = last.find_first_not_of(" \t");
    const std::size_t b = last.find_last_not_of(" \t");
    last = a == std::string::npos ? std::string() : last.substr(a, b - a + 1);
    if (last.empty() || last.size() > 64 || !IsValidUtf8(last) || HasControlChars(last))
        return AReq.remote_addr;
    return last;
}

} // namespace

// A connection of the HTTP library with time limits of its own. The
// library's time-outs apply to each single read and write, so a client that
// sends or takes a byte every few seconds would hold a worker for ever. Here
// a request's line and headers must arrive within HeaderTimeoutSeconds of
// its first byte; its body within BodyGraceSeconds plus its length at
// MinTransferBytesPerSecond; and body and reply must move at that rate in
// every window of BodyGraceSeconds (a low-speed rule, so that what the
// kernel buffers at once gives no lasting credit).
class TDeadlineStream final : public httplib::Stream {
public:
    using TClock = std::chrono::steady_clock;

    TDeadlineStream(int ASocket, const TNimbraServerOptions& AOptions, int AReadTimeoutSeconds,
                    int AWriteTimeoutSeconds)
        : FSocket(ASocket), FOptions(AOptions), FReadTimeout(std::chrono::seconds(AReadTimeoutSeconds)),
          FWriteTimeout(std::chrono::seconds(AWriteTimeoutSeconds)) {}

    // Waits for the first byte of the next request, at most AIdle, while
    // AKeepGoing says so; false when the client went quiet or left.
    template <typename TKeepGoing> bool WaitForRequest(std::chrono::seconds AIdle, TKeepGoing AKeepGoing) {
        if (FPos < FLen)
            return true;
        const auto end = TClock::now() + AIdle;
        while (AKeepGoing() && TClock::now() < end) {
            pollfd p{FSocket, POLLIN, 0};
            const int n = poll(&p, 1, 100);
            if (n > 0)
                return true;
            if (n < 0 && errno != EINTR)
                return false;
        }
        return false;
    }

    void StartRequest() {
        FReadDeadline = TClock::now() + std::chrono::seconds(FOptions.HeaderTimeoutSeconds);
        FInBody = false;
        FWriting = false;
        FCloseAfter = false;
    }
    // The headers are in: the body has its own allowance.
    void StartBody(std::size_t AExpectedBytes) {
        FReadDeadline =
            TClock::now() + std::chrono::seconds(FOptions.BodyGraceSeconds) + RateTime(AExpectedBytes);
        FInBody = true;
        FReadFlow.Start();
    }
    void CloseAfterRequest() { FCloseAfter = true; }
    bool CloseAfter() const { return FCloseAfter; }

    bool is_readable() const override {
        return Wait(POLLIN, FReadTimeout,
                    FInBody ? std::min(FReadDeadline, FReadFlow.Deadline(Window())) : FReadDeadline);
    }
    bool is_writable() const override { return WaitWritable(); }

    ssize_t read(char* APtr, std::size_t ASize) override {
        if (FPos >= FLen) {
            if (!is_readable())
                return -1;
            ssize_t n;
            do
                n = recv(FSocket, FBuffer, sizeof FBuffer, 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0)
                return n;
            FPos = 0;
            FLen = static_cast<std::size_t>(n);
            if (FInBody)
                FReadFlow.Moved(FLen, WindowBytes());
        }
        const std::size_t n = std::min(ASize, FLen - FPos);
        std::memcpy(APtr, FBuffer + FPos, n);
        FPos += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* APtr, std::size_t ASize) override {
        if (!WaitWritable())
            return -1;
        ssize_t n;
        do
            n = send(FSocket, APtr, ASize, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        if (n > 0)
            FQueued += static_cast<std::size_t>(n);
        return n;
    }

    void get_remote_ip_and_port(std::string& AIp, int& APort) const override {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (getpeername(FSocket, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            Describe(addr, AIp, APort);
    }
    void get_local_ip_and_port(std::string& AIp, int& APort) const override {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (getsockname(FSocket, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            Describe(addr, AIp, APort);
    }
    socket_t socket() const override { return FSocket; }

private:
    TClock::duration RateTime(std::size_t ABytes) const {
        const std::size_t rate = std::max<std::size_t>(FOptions.MinTransferBytesPerSecond, 1);
        return std::chrono::milliseconds(ABytes / rate * 1000 + ABytes % rate * 1000 / rate);
    }
    // Bytes moved in the current window of the low-speed rule: a window
    // that moved enough starts the next one.
    struct TFlow {
        TClock::time_point WindowStart = TClock::now();
        std::size_t Bytes = 0;
        void Start() {
            WindowStart = TClock::now();
            Bytes = 0;
        }
        void Moved(std::size_t ABytes, std::size_t ANeed) {
            Bytes += ABytes;
            if (Bytes >= ANeed)
                Start();
        }
        TClock::time_point Deadline(TClock::duration AWindow) const { return WindowStart + AWindow; }
    };
    TClock::duration Window() const { return std::chrono::seconds(std::max(FOptions.BodyGraceSeconds, 1)); }
    std::size_t WindowBytes() const {
        return FOptions.MinTransferBytesPerSecond *
               static_cast<std::size_t>(std::max(FOptions.BodyGraceSeconds, 1));
    }
    // A reply moves when the client takes bytes, not when the kernel
    // queues them: what left the send queue counts. The wait ends without
    // room after the write time-out without any progress, or when a window
    // of the low-speed rule passes with too little taken.
    bool WaitWritable() const {
        if (!FWriting) {
            FWriting = true;
            FWriteFlow.Start();
            FQueued = FTaken = 0;
        }
        auto stallEnd = TClock::now() + FWriteTimeout;
        for (;;) {
            int unsent = 0;
            if (ioctl(FSocket, SIOCOUTQ, &unsent) == 0 && unsent >= 0 &&
                FQueued >= static_cast<std::size_t>(unsent)) {
                const std::size_t taken = FQueued - static_cast<std::size_t>(unsent);
                if (taken > FTaken) {
                    FWriteFlow.Moved(taken - FTaken, WindowBytes());
                    FTaken = taken;
                    stallEnd = TClock::now() + FWriteTimeout;
                }
            }
            const auto end = std::min(stallEnd, FWriteFlow.Deadline(Window()));
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - TClock::now()).count();
            if (left <= 0)
                return false;
            pollfd p{FSocket, POLLOUT, 0};
            const int n = poll(&p, 1, static_cast<int>(std::min<long long>(left, 200)));
            if (n > 0)
                return (p.revents & (POLLERR | POLLHUP)) == 0;
            if (n < 0 && errno != EINTR)
                return false;
        }
    }
    // Waits for the socket, at most ATimeout and never past ADeadline.
    bool Wait(short AEvents, TClock::duration ATimeout, TClock::time_point ADeadline) const {
        const auto end = std::min(TClock::now() + ATimeout, ADeadline);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - TClock::now()).count();
            if (left <= 0)
                return false;
            pollfd p{FSocket, AEvents, 0};
            const int n = poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
            if (n > 0)
                return true;
            if (n < 0 && errno != EINTR)
                return false;
        }
    }
    static void Describe(const sockaddr_storage& AAddr, std::string& AIp, int& APort) {
        char text[INET6_ADDRSTRLEN] = {0};
        if (AAddr.ss_family == AF_INET) {
            const auto& a = reinterpret_cast<const sockaddr_in&>(AAddr);
            inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
            APort = ntohs(a.sin_port);
        } else if (AAddr.ss_family == AF_INET6) {
            const auto& a = reinterpret_cast<const sockaddr_in6&>(AAddr);
            inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
            APort = ntohs(a.sin6_port);
        }
        AIp = text;
    }

    int FSocket;
    const TNimbraServerOptions& FOptions;
    TClock::duration FReadTimeout;
    TClock::duration FWriteTimeout;
    TClock::time_point FReadDeadline = TClock::now();
    bool FInBody = false;
    TFlow FReadFlow;
    mutable bool FWriting = false;
    mutable TFlow FWriteFlow;
    mutable std::size_t FQueued = 0; // bytes handed to the kernel for this reply
    mutable std::size_t FTaken = 0;  // of them, bytes the client has taken
    bool FCloseAfter = false;
    char FBuffer[4096];
    std::size_t FPos = 0;
    std::size_t FLen = 0;
};

namespace {
thread_local TDeadlineStream* tConnection = nullptr; // the connection the worker serves
} // namespace

// The HTTP library's server with the connection loop above.
class TNimbraHttpServer final : public httplib::Server {
public:
    explicit TNimbraHttpServer(const TNimbraServerOptions& AOptions) : FOptions(AOptions) {
        const std::size_t workers = std::max<std::size_t>(AOptions.Workers, 2);
        new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    }

private:
    bool process_and_close_socket(socket_t ASocket) override {
        TDeadlineStream stream(ASocket, FOptions, static_cast<int>(read_timeout_sec_),
                               static_cast<int>(write_timeout_sec_));
        tConnection = &stream;
        bool ok = false;
        const std::size_t most = std::max<std::size_t>(FOptions.KeepAliveMaxRequests, 1);
        for (std::size_t count = most; count > 0; --count) {
            // The first request may take a moment too; later ones wait for
            // the keep-alive time.
            if (!stream.WaitForRequest(std::chrono::seconds(FOptions.KeepAliveSeconds),
                                       [this] { return is_running(); }))
                break;
            stream.StartRequest();
            bool closed = false;
            ok = process_request(stream, count == 1, closed, [&stream](httplib::Request& AReq) {
                const std::string length = AReq.get_header_value("Content-Length");
                std::size_t expected = 0;
                try {
                    expected = length.empty() ? 0 : std::stoull(length);
                } catch (const std::exception&) {
                    // Not a number: the parser itself answers the request
                    // as malformed; the body is read without a size hint.
                }
                stream.StartBody(expected);
            });
            if (!ok || closed || stream.CloseAfter())
                break;
        }
        tConnection = nullptr;
        ::shutdown(ASocket, SHUT_RDWR);
        ::close(ASocket);
        return ok;
    }

    const TNimbraServerOptions& FOptions;
};

// Password checks (argon2, 64 MiB each) run a few at a time; a check that
// cannot start soon is refused rather than queued without end.
class TPasswordGate {
public:
    explicit TPasswordGate(const TNimbraServerOptions& AOptions) : FOptions(AOptions) {}

    bool Enter() {
        std::unique_lock lock(FMutex);
        if (FRunning >= FOptions.MaxConcurrentPasswordChecks && FWaiting >= FOptions.MaxWaitingPasswordChecks)
            return false;
        ++FWaiting;
        const bool got =
            FFree.wait_for(lock, std::chrono::seconds(FOptions.PasswordCheckWaitSeconds), [this] {
                return FRunning < std::max<std::size_t>(FOptions.MaxConcurrentPasswordChecks, 1);
            });
        --FWaiting;
        if (!got)
            return false;
        ++FRunning;
        FPeak = std::max(FPeak, FRunning);
        return true;
    }
    void Leave() {
        {
            std::lock_guard lock(FMutex);
            --FRunning;
        }
        FFree.notify_one();
    }
    std::size_t Peak() const {
        std::lock_guard lock(FMutex);
        return FPeak;
    }

private:
    const TNimbraServerOptions& FOptions;
    mutable std::mutex FMutex;
    std::condition_variable FFree;
    std::size_t FRunning = 0;
    std::size_t FWaiting = 0;
    std::size_t FPeak = 0;
};

std::string CreateAccount(TNimbraStore& AStore, const std::string& AName, const std::string& APassword,
                          const std::string& ANickName, const std::string& AEmail) {
    std::string err = ValidateName(AName);
    if (err.empty())
        err = ValidatePassword(APassword);
    if (err.empty())
        err = ValidateProfile(ANickName, AEmail);
    if (!err.empty())
        return err;
    TNimbraAccount account;
    account.Name = AName;
    account.NickName = ANickName;
    account.Email = AEmail;
    account.PasswordHash = HashPasswordDigest(ClientMD5Hex(APassword));
    if (account.PasswordHash.empty())
        return "The password could not be hashed!";
    if (!AStore.AddAccount(account))
        return "The user name \"" + AName + "\" is already taken!";
    return std::string();
}

std::string SetAccountPassword(TNimbraStore& AStore, const std::string& AName, const std::string& APassword) {
    std::string err = ValidatePassword(APassword);
    if (!err.empty())
        return err;
    const auto account = AStore.FindAccountByName(AName);
    if (!account)
        return "The user \"" + AName + "\" does not exist!";
    const std::string hash = HashPasswordDigest(ClientMD5Hex(APassword));
    if (hash.empty() || !AStore.UpdateAccountPassword(account->ID, hash))
        return "The password could not be changed!";
    return std::string();
}

namespace {

// A new store lets every client version sign in.
void PutDefaultConstants(TNimbraStore& AStore) {
    const std::array<std::pair<const char*, const char*>, 4> defaults = {{
        {"ktContacts_AllowClientLogin", "true"},
        {"ktContacts_NotAllowClientLoginReason", ""},
        {"ktContacts_LoginMinVersion", "1.0.0.0"},
        {"ktContacts_LatestVersion", NIMBRA_CLIENT_VERSION},
    }};
    const auto existing = AStore.ListConstants();
    for (const auto& [name, value] : defaults) {
        bool found = false;
        for (const auto& kv : existing)
            found = found || strcasecmp(kv.first.c_str(), name) == 0;
        if (!found)
            AStore.SetConstant(name, value);
    }
}

} // namespace

std::unique_ptr<TNimbraStore> OpenDataFolder(const std::string& ADataDir) {
    namespace fs = std::filesystem;
    if (ADataDir.empty())
        throw std::runtime_error("no data folder given");
    std::error_code ec;
    if (!fs::exists(ADataDir, ec)) {
        fs::create_directories(ADataDir, ec);
        if (ec)
            throw std::runtime_error("cannot create the data folder " + ADataDir + ": " + ec.message());
        fs::permissions(ADataDir, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    if (!fs::is_directory(ADataDir, ec))
        throw std::runtime_error(ADataDir + " is not a folder");
    auto store = std::make_unique<TSqliteNimbraStore>((fs::path(ADataDir) / "nimbra.db").string());
    PutDefaultConstants(*store);
    return store;
}

std::unique_ptr<TNimbraStore> OpenStore(const std::string& ADataDir, const std::string& ADatabase,
                                        std::size_t ADatabaseConnections) {
    if (ADatabase.empty())
        return OpenDataFolder(ADataDir);
    auto store = std::make_unique<TPgNimbraStore>(ADatabase, ADatabaseConnections);
    PutDefaultConstants(*store);
    return store;
}

TNimbraServer::TNimbraServer(TNimbraServerOptions AOptions, std::unique_ptr<TNimbraStore> AStore)
    : FOptions(std::move(AOptions)), FStore(std::move(AStore)),
      FHttp(std::make_unique<TNimbraHttpServer>(FOptions)),
      FPasswordGate(std::make_unique<TPasswordGate>(FOptions)),
      FFeedback(std::make_unique<TFeedbackBox>(FOptions.FeedbackFile)) {
    if (!InitAuth())
        throw std::runtime_error("libsodium could not be initialised");
    PurgeNowAndThen();
    Routes();
}

TNimbraServer::~TNimbraServer() {
    Stop();
    if (FThread.joinable())
        FThread.join();
}

int TNimbraServer::Bind() {
    if (FOptions.Port == 0)
        return FHttp->bind_to_any_port(FOptions.Listen);
    return FHttp->bind_to_port(FOptions.Listen, FOptions.Port) ? FOptions.Port : -1;
}

bool TNimbraServer::Run() {
    return FHttp->listen_after_bind();
}

int TNimbraServer::Start() {
    const int port = Bind();
    if (port < 0)
        return -1;
    FThread = std::thread([this] { FHttp->listen_after_bind(); });
    for (int i = 0; i < 500 && !FHttp->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return FHttp->is_running() ? port : -1;
}

std::size_t TNimbraServer::PasswordCheckPeak() const {
    return FPasswordGate->Peak();
}

void TNimbraServer::Stop() {
    if (FHttp)
        FHttp->stop();
}

void TNimbraServer::Routes() {
    httplib::Server& s = *FHttp;
    s.set_payload_max_length(FOptions.MaxBodyBytes);
    s.set_tcp_nodelay(true);
    s.set_read_timeout(5);
    s.set_write_timeout(5);
    // Bodies are taken as they are sent: a compressed body would be
    // inflated by the HTTP library before any size limit could apply.
    s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        const std::string encoding = req.get_header_value("Content-Encoding");
        if (encoding.empty() || strcasecmp(encoding.c_str(), "identity") == 0)
            return httplib::Server::HandlerResponse::Unhandled;
        if (tConnection)
            tConnection->CloseAfterRequest(); // the body stays unread
        res.set_header("Connection", "close");
        SendResult(res, false, "Compressed requests are not accepted!", 415);
        return httplib::Server::HandlerResponse::Handled;
    });
    s.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        // The client learns only the kind of failure; the cause goes to the
        // server's log.
        std::string what = "internal error";
        std::string cause = "unknown error";
        try {
            if (ep)
                std::rethrow_exception(ep);
        } catch (const TStoreError& e) {
            what = "storage error";
            cause = e.what();
        } catch (const std::exception& e) {
            what = "internal error";
            cause = e.what();
        } catch (...) {
        }
        std::cerr << "nimbra-server: " << req.method << ' ' << req.path << " failed: " << cause << '\n';
        SendResult(res, false, "The service failed (" + what + "), please try again later!", 500);
    });
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty())
            return;
        if (res.status == 413)
            SendResult(res, false, "The request is too large!", 413);
        else if (res.status == 404)
            SendResult(res, false, "Not found!", 404);
        else
            SendResult(res, false, "HTTP error " + std::to_string(res.status), res.status);
    });

    using THandler = void (TNimbraServer::*)(const httplib::Request&, httplib::Response&);
    const auto bind = [this](THandler AHandler) {
        return [this, AHandler](const httplib::Request& req, httplib::Response& res) {
            (this->*AHandler)(req, res);
        };
    };
    // GET serves only actions that change nothing; the rest need a POST.
    const auto bindGet = [this](THandler AHandler) {
        return [this, AHandler](const httplib::Request& req, httplib::Response& res) {
            const std::string act = req.get_param_value("act");
            if (!act.empty() && act != "GetUserInfo" && act != "ListContact" && act != "ListTags" &&
                act != "GetMessage")
                return SendResult(res, false, "This action needs a POST request!", 405);
            (this->*AHandler)(req, res);
        };
    };
    // POST bodies are read here rather than by the HTTP library, whose own
    // form reading refuses forms above 8 KiB; uploads with photos are larger.
    const auto bindPost = [this](THandler AHandler) {
        return [this, AHandler](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& reader) {
            std::string body;
            const bool read = reader([this, &body](const char* data, std::size_t length) {
                if (body.size() + length > FOptions.MaxBodyBytes)
                    return false;
                body.append(data, length);
                return true;
            });
            if (!read || body.size() > FOptions.MaxBodyBytes) {
                if (tConnection)
                    tConnection->CloseAfterRequest();
                return SendResult(res, false, "The request is too large!", 413);
            }
            httplib::Request full = req;
            const std::string type = req.get_header_value("Content-Type");
            if (strncasecmp(type.c_str(), "application/x-www-form-urlencoded", 33) == 0)
                for (auto& [name, value] : ParseForm(body))
                    full.params.emplace(std::move(name), std::move(value));
            full.body = std::move(body);
            (this->*AHandler)(full, res);
        };
    };
    for (const auto& [path, handler] : std::array<std::pair<const char*, THandler>, 6>{{
             {"/Common/DoUser.ashx", &TNimbraServer::DoUser},
             {"/Contacts/DoContact.ashx", &TNimbraServer::DoContact},
             {"/Contacts/DoContactTags.ashx", &TNimbraServer::DoContactTags},
             {"/Common/DoMessage.ashx", &TNimbraServer::DoMessage},
             {"/Users/UserRegister.aspx", &TNimbraServer::RegisterPage},
             {"/korvanta2012/contact.html", &TNimbraServer::FeedbackPage},
         }}) {
        s.Get(path, bindGet(handler));
        s.Post(path, bindPost(handler));
    }
    s.Get("/Contacts/Photo.ashx", bind(&TNimbraServer::ContactPhoto));
    s.Get(kDefaultPhotoPath, [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "public, max-age=86400");
        res.set_content(DefaultPhotoPng(), "image/png");
    });
    s.Get("/korvanta/Update/Win32/(.+)", bind(&TNimbraServer::UpgradeFile));

    s.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
        const TPageLang lang = RequestLanguage(req);
        SendHtml(res, PageHtml(lang, PageText(lang, "Nimbra"), HomePageBody(lang, FOptions.AllowRegistration),
                               "/", false));
    });
    s.Get("/Docs/DocView.aspx", [](const httplib::Request& req, httplib::Response& res) {
        const TPageLang lang = RequestLanguage(req);
        SendHtml(res, PageHtml(lang, PageText(lang, "Nimbra Contacts Help"), HelpPageBody(lang),
                               "/Docs/DocView.aspx?t=help"));
    });
}

std::int64_t TNimbraServer::RequireSession(const httplib::Request& AReq, httplib::Response& ARes) {
    PurgeNowAndThen();
    const std::string token = CookieValue(AReq, kSessionCookie);
    if (token.size() == 64) {
        const auto account =
            FStore->GetSessionAccount(SessionTokenHash(token), UnixNow(), FOptions.SessionIdleSeconds);
        if (account)
            return *account;
    }
    SendResult(ARes, false, "Please login first!", 401);
    return 0;
}

TLoginPolicy TNimbraServer::LoginPolicy() const {
    TLoginPolicy p;
    p.FailuresBeforeLock = FOptions.LoginFailuresBeforeLock;
    p.LockSeconds = FOptions.LoginLockSeconds;
    return p;
}

std::int64_t TNimbraServer::LoginAllowed(const std::string& AName, std::string& AMsg) {
    const std::int64_t reservation = FStore->BeginLoginCheck(AName, UnixNow(), LoginPolicy());
    if (reservation == 0)
        AMsg = "Too many failed logins for this account, please try again in " +
               std::to_string(FOptions.LoginLockSeconds) + " seconds!";
    return reservation;
}

void TNimbraServer::NoteLogin(std::int64_t AReservation, const std::string& AName, bool ASuccess) {
    FStore->EndLoginCheck(AReservation, AName, ASuccess, UnixNow(), LoginPolicy());
}

void TNimbraServer::ForgetLogin(std::int64_t AReservation, const std::string& AName) {
    try {
        FStore->EndLoginCheck(AReservation, AName, std::nullopt, UnixNow(), LoginPolicy());
    } catch (const std::exception& e) {
        // The reservation times out by itself.
        std::cerr << "nimbra-server: ending a sign-in check failed: " << e.what() << '\n';
    }
}

void TNimbraServer::PurgeNowAndThen() {
    const std::int64_t now = UnixNow();
    std::int64_t last = FLastPurge.load();
    if (now - last < 600 || !FLastPurge.compare_exchange_strong(last, now))
        return;
    try {
        FStore->PurgeSessions(now - FOptions.SessionIdleSeconds, now);
    } catch (const std::exception& e) {
        // Housekeeping only: the next round tries again.
        std::cerr << "nimbra-server: purging idle sessions failed: " << e.what() << '\n';
    }
}

bool TNimbraServer::AdmitPasswordCheck(const httplib::Request& AReq, httplib::Response& ARes) {
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (!FStore->TakeSignInToken(ClientAddress(AReq, FOptions.TrustedProxies), now,
                                 std::max(FOptions.SignInBurst, 1),
                                 std::max(FOptions.SignInsPerMinute, 1) / 60.0)) {
        SendResult(ARes, false, "Too many sign-in attempts from your address, please wait a minute!", 429);
        return false;
    }
    if (!FPasswordGate->Enter()) {
        ARes.set_header("Retry-After", "5");
        SendResult(ARes, false, "The service is busy, please try again in a moment!", 503);
        return false;
    }
    return true;
}

void TNimbraServer::EndPasswordCheck() {
    FPasswordGate->Leave();
}

void TNimbraServer::DoUser(const httplib::Request& AReq, httplib::Response& ARes) {
    const std::string act = AReq.get_param_value("act");
    if (act == "UserLogin")
        return UserLogin(AReq, ARes);
    if (act == "UserLogout")
        return UserLogout(AReq, ARes);
    if (act != "GetUserInfo" && act != "EditUser2" && act != "ChangeUserPwd2")
        return SendResult(ARes, false, "Unknown action!", 404);
    const std::int64_t account = RequireSession(AReq, ARes);
    if (account == 0)
        return;
    if (act == "GetUserInfo")
        GetUserInfo(account, ARes);
    else if (act == "EditUser2")
        EditUser(account, AReq, ARes);
    else
        ChangeUserPwd(account, AReq, ARes);
}

void TNimbraServer::UserLogin(const httplib::Request& AReq, httplib::Response& ARes) {
    const auto name = Param(AReq, "username");
    const auto digest = Param(AReq, "password");
    const auto code = Param(AReq, "validatecode");
    if (!name || !digest || !code)
        return SendResult(ARes, false,
                          "The fields \"username\", \"password\" and \"validatecode\" are required!");
    if (name->empty() || name->size() > 400)
        return SendResult(ARes, false, "Please input the user name!");
    if (!IsMD5Hex(*digest) || !ConstantTimeEquals(*code, MD5HexBytes(*digest)))
        return SendResult(ARes, false, "The validate code is incorrect!");
    const std::string key = LoginKey(*name);
    if (!AdmitPasswordCheck(AReq, ARes))
        return;
    const TScopeExit slot([this] { EndPasswordCheck(); });
    std::string lockMsg;
    const std::int64_t reservation = LoginAllowed(key, lockMsg);
    if (reservation == 0)
        return SendResult(ARes, false, lockMsg);
    bool noted = false;
    const TScopeExit attempt([&] {
        if (!noted)
            ForgetLogin(reservation, key);
    });
    const auto account = FStore->FindAccountByName(*name);
    const bool ok = VerifyPasswordDigest(account ? account->PasswordHash : std::string(), *digest);
    NoteLogin(reservation, key, ok && account);
    noted = true;
    if (!ok || !account)
        return SendResult(ARes, false, "The user name or password is incorrect!");

    // A new session for every login; the one the request came with ends.
    const std::string old = CookieValue(AReq, kSessionCookie);
    const std::string token = NewSessionToken();
    FStore->AddSession(SessionTokenHash(token), account->ID, UnixNow(),
                       old.empty() ? std::string() : SessionTokenHash(old));
    ARes.set_header("Set-Cookie",
                    std::string(kSessionCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
    SendResult(ARes, true, "Login successfully!");
}

void TNimbraServer::GetUserInfo(std::int64_t AAccountID, httplib::Response& ARes) {
    const auto account = FStore->GetAccount(AAccountID);
    if (!account)
        return SendResult(ARes, false, "Please login first!", 401);
    std::string constants;
    for (const auto& [name, value] : FStore->ListConstants()) {
        if (!constants.empty())
            constants += "\r\n";
        constants += name + "=" + value;
    }
    SendJson(ARes, TJsonObjectWriter()
                       .Int("LoginUserID", account->ID)
                       .Str("LoginUserName", account->Name)
                       .Str("LoginUserNickName", account->NickName)
                       .Str("LoginUserEmail", account->Email)
                       .Str("ServerDateTime", FormatClientDateTime(UnixNow()))
                       .Str("SysConstantKeyValue", constants)
                       .Text());
}

void TNimbraServer::UserLogout(const httplib::Request& AReq, httplib::Response& ARes) {
    const std::string token = CookieValue(AReq, kSessionCookie);
    if (!token.empty())
        FStore->DeleteSession(SessionTokenHash(token));
    ARes.set_header("Set-Cookie",
                    std::string(kSessionCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
    SendResult(ARes, true, "Logout successfully!");
}

void TNimbraServer::EditUser(std::int64_t AAccountID, const httplib::Request& AReq, httplib::Response& ARes) {
    const auto id = ParseInt(AReq.get_param_value("ID"));
    if (!id || *id != AAccountID)
        return SendResult(ARes, false, "You can only change your own account!");
    const std::string nick = AReq.get_param_value("Nickname");
    const std::string email = AReq.get_param_value("Email");
    const std::string err = ValidateProfile(nick, email);
    if (!err.empty())
        return SendResult(ARes, false, err);
    if (!FStore->UpdateAccountProfile(AAccountID, nick, email))
        return SendResult(ARes, false, "The account does not exist!");
    SendResult(ARes, true, "Save successfully!");
}

void TNimbraServer::ChangeUserPwd(std::int64_t AAccountID, const httplib::Request& AReq,
                                  httplib::Response& ARes) {
    const auto id = ParseInt(AReq.get_param_value("ID"));
    if (!id || *id != AAccountID)
        return SendResult(ARes, false, "You can only change your own account!");
    const auto account = FStore->GetAccount(AAccountID);
    if (!account)
        return SendResult(ARes, false, "The account does not exist!");
    const std::string oldPassword = AReq.get_param_value("OldPassword");
    const std::string newPassword = AReq.get_param_value("Password");
    const std::string key = LoginKey(account->Name);
    const std::string err = ValidatePassword(newPassword);
    if (!AdmitPasswordCheck(AReq, ARes))
        return;
    const TScopeExit slot([this] { EndPasswordCheck(); });
    std::string lockMsg;
    const std::int64_t reservation = LoginAllowed(key, lockMsg);
    if (reservation == 0)
        return SendResult(ARes, false, lockMsg);
    bool noted = false;
    const TScopeExit attempt([&] {
        if (!noted)
            ForgetLogin(reservation, key);
    });
    const bool ok = VerifyPasswordDigest(account->PasswordHash, ClientMD5Hex(oldPassword));
    NoteLogin(reservation, key, ok);
    noted = true;
    if (!ok || !err.empty())
        return SendResult(ARes, false, !ok ? "Old password is incorrect!" : err);
    const std::string hash = HashPasswordDigest(ClientMD5Hex(newPassword));
    // Other sessions of the account end with the change; this one goes on.
    const std::string keep = SessionTokenHash(CookieValue(AReq, kSessionCookie));
    if (hash.empty() || !FStore->UpdateAccountPassword(AAccountID, hash, &keep))
        return SendResult(ARes, false, "Change password failed!");
    SendResult(ARes, true, "Change password successfully!");
}

void TNimbraServer::DoContact(const httplib::Request& AReq, httplib::Response& ARes) {
    const std::string act = AReq.get_param_value("act");
    if (act != "ListContact" && act != "UpdateContactDetail" && act != "DeleteContact")
        return SendResult(ARes, false, "Unknown action!", 404);
    const std::int64_t account = RequireSession(AReq, ARes);
    if (account == 0)
        return;
    if (act == "ListContact")
        ListContact(account, AReq, ARes);
    else if (act == "UpdateContactDetail")
        UpdateContactDetail(account, AReq, ARes);
    else
        DeleteContact(account, AReq, ARes);
}

void TNimbraServer::ListContact(std::int64_t AAccountID, const httplib::Request& AReq,
                                httplib::Response& ARes) {
    std::int64_t limit = kDefaultListLimit;
    std::int64_t start = 0;
    if (const auto v = Param(AReq, "limit"); v && !v->empty()) {
        const auto n = ParseInt(*v);
        if (!n || *n <= 0)
            return SendResult(ARes, false, "The field \"limit\" must be a positive number!");
        limit = std::min(*n, FOptions.MaxPageSize);
    }
    if (const auto v = Param(AReq, "start"); v && !v->empty()) {
        const auto n = ParseInt(*v);
        if (!n || *n < 0)
            return SendResult(ARes, false, "The field \"start\" must be a number not below 0!");
        start = *n;
    }
    const std::string searchKey = AReq.get_param_value("searchKey");
    const std::string tag = AReq.get_param_value("tag");
    if (searchKey.size() > FOptions.MaxSearchKeyChars * 4 ||
        Utf8Length(searchKey) > FOptions.MaxSearchKeyChars)
        return SendResult(ARes, false,
                          "The search key is longer than " + std::to_string(FOptions.MaxSearchKeyChars) +
                              " characters!",
                          400);
    if (tag.size() > FOptions.MaxTagChars * 4 || Utf8Length(tag) > FOptions.MaxTagChars)
        return SendResult(ARes, false, "The tag name is too long!", 400);
    const std::int64_t total = FStore->CountContacts(AAccountID, searchKey, tag);
    // One reply stays below MaxReplyBytes: the store stops reading early
    // (escaping makes the text longer than the contents), and rows stop
    // once the text is full. The client pages on by the rows it got.
    const auto contacts =
        FStore->ListContacts(AAccountID, limit, start, searchKey, tag, FOptions.MaxReplyBytes / 4);

    // ContactObj must be followed directly by ContactTags: the client's
    // rewrite of the listing text relies on it.
    std::string out;
    out.reserve(256 + contacts.size() * 1024);
    std::string scratch;
    TJsonObjectWriter top(out);
    top.Bool("success", true).Int("total", total);
    top.Member("rows") += '[';
    for (std::size_t i = 0; i < contacts.size(); ++i) {
        const TNimbraContact& c = contacts[i];
        if (i && out.size() >= FOptions.MaxReplyBytes)
            break;
        if (i)
            out += ',';
        TJsonObjectWriter row(out);
        row.Int("ContactID", c.ContactID)
            .Str("Name", ContactName(c))
            .Str("UpdateTime", FormatClientDateTime(c.UpdateTime));
        AppendContactObj(row, c, scratch);
        row.Str("ContactTags", JoinTagsForClient(c.Tags)).Str("ContactPhoto", PhotoPath(c)).End();
    }
    out += ']';
    top.End();
    SendJson(ARes, std::move(out));
}

void TNimbraServer::UpdateContactDetail(std::int64_t AAccountID, const httplib::Request& AReq,
                                        httplib::Response& ARes) {
    const std::string p = AReq.get_param_value("p");
    if (p.empty())
        return SendResult(ARes, false, "The field \"p\" (the contact) is required!");
    if (JsonNestedDeeperThan(p, FOptions.MaxJsonDepth))
        return SendResult(ARes, false, "The contact's JSON is nested too deeply!");
    const nlohmann::json doc = nlohmann::json::parse(p, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return SendResult(ARes, false, "The contact is not a valid JSON object!");

    TNimbraContactSave save;
    const auto id = doc.contains("ID") ? JsonInt(doc["ID"]) : std::optional<std::int64_t>(0);
    if (!id || *id < 0)
        return SendResult(ARes, false, "The contact's \"ID\" must be a number not below 0!");
    save.ContactID = *id;
    if (!doc.contains("DATA") || !doc["DATA"].is_array())
        return SendResult(ARes, false, "The contact's \"DATA\" must be an array!");
    const nlohmann::json& data = doc["DATA"];
    if (data.empty())
        return SendResult(ARes, false, "The contact has no items!");
    if (data.size() > FOptions.MaxItemsPerContact)
        return SendResult(ARes, false,
                          "A contact can have at most " + std::to_string(FOptions.MaxItemsPerContact) +
                              " items!");
    for (const nlohmann::json& obj : data) {
        if (!obj.is_object())
            return SendResult(ARes, false, "Every item of \"DATA\" must be an object!");
        TNimbraItem item;
        const auto itemID = obj.contains("ItemID") ? JsonInt(obj["ItemID"]) : std::optional<std::int64_t>(0);
        if (!itemID || *itemID < 0)
            return SendResult(ARes, false, "An item's \"ItemID\" must be a number not below 0!");
        item.ItemID = *itemID;
        for (const auto& [member, target] :
             std::array<std::pair<const char*, std::string*>, 3>{{{"FieldTitle", &item.FieldTitle},
                                                                  {"FieldType", &item.FieldType},
                                                                  {"Content", &item.Content}}}) {
            if (!obj.contains(member) || !obj[member].is_string())
                return SendResult(ARes, false,
                                  std::string("Every item needs the text member \"") + member + "\"!");
            *target = obj[member].get<std::string>();
        }
        if (item.FieldTitle.empty() || item.FieldType.empty() || item.FieldTitle.size() > 64 ||
            item.FieldType.size() > 64 || HasControlChars(item.FieldTitle) || HasControlChars(item.FieldType))
            return SendResult(ARes, false, "An item has an invalid \"FieldTitle\" or \"FieldType\"!");
        if (item.Content.find('\0') != std::string::npos)
            return SendResult(ARes, false, "An item's content must not hold a NUL character!");
        if (item.Content.size() > FOptions.MaxContentBytes)
            return SendResult(ARes, false,
                              "An item's content is longer than " + std::to_string(FOptions.MaxContentBytes) +
                                  " bytes!");
        save.Items.push_back(std::move(item));
    }
    if (doc.contains("TAGITEMS")) {
        if (!doc["TAGITEMS"].is_string())
            return SendResult(ARes, false, "The contact's \"TAGITEMS\" must be a text!");
        save.Tags = ParseTagText(doc["TAGITEMS"].get<std::string>());
        if (save.Tags.size() > FOptions.MaxTagsPerContact)
            return SendResult(ARes, false,
                              "A contact can have at most " + std::to_string(FOptions.MaxTagsPerContact) +
                                  " tags!");
        for (const std::string& t : save.Tags)
            if (Utf8Length(t) > FOptions.MaxTagChars || HasControlChars(t))
                return SendResult(ARes, false, "The tag name \"" + t + "\" is not valid!");
    }

    const std::string p2 = AReq.get_param_value("p2");
    if (!p2.empty()) {
        if (p2.size() > FOptions.MaxPhotoBytes / 3 * 4 + FOptions.MaxPhotoBytes / 38 + 16)
            return SendResult(ARes, false, "The photo is too large!");
        const auto bytes = Base64Decode(p2);
        if (!bytes)
            return SendResult(ARes, false, "The photo is not valid Base64 text!");
        if (bytes->size() > FOptions.MaxPhotoBytes)
            return SendResult(ARes, false, "The photo is too large!");
        std::string err;
        TPhotoLimits limits;
        limits.MaxWidth = limits.MaxHeight = FOptions.MaxPhotoSide;
        save.PhotoPng = ReencodePhoto(*bytes, limits, err);
        if (!save.PhotoPng)
            return SendResult(ARes, false, err);
    }

    save.Limits.MaxContacts = FOptions.MaxContactsPerAccount;
    save.Limits.MaxDataBytes = FOptions.MaxDataBytesPerAccount;
    save.Limits.MaxPhotoBytes = FOptions.MaxPhotoBytesPerAccount;
    TNimbraContact stored;
    switch (FStore->SaveContact(AAccountID, save, UnixNow(), stored)) {
    case TSaveResult::Saved:
        break;
    case TSaveResult::NotFound:
        return SendResult(ARes, false, "The contact does not exist!");
    case TSaveResult::TooManyContacts:
        return SendResult(ARes, false,
                          "An account can keep at most " + std::to_string(FOptions.MaxContactsPerAccount) +
                              " contacts!");
    case TSaveResult::DataQuota:
        return SendResult(ARes, false,
                          "The account's contacts can hold at most " +
                              std::to_string(FOptions.MaxDataBytesPerAccount) + " bytes!");
    case TSaveResult::PhotoQuota:
        return SendResult(ARes, false,
                          "The account's photos can take at most " +
                              std::to_string(FOptions.MaxPhotoBytesPerAccount) + " bytes!");
    }
    TJsonObjectWriter reply;
    reply.Bool("success", true).Str("msg", "Save contact successfully!").Int("ContactID", stored.ContactID);
    std::string scratch;
    AppendContactObj(reply, stored, scratch);
    reply.Str("ContactTags", JoinTagsForClient(stored.Tags)).Str("ContactPhoto", PhotoPath(stored));
    SendJson(ARes, reply.Text());
}

void TNimbraServer::DeleteContact(std::int64_t AAccountID, const httplib::Request& AReq,
                                  httplib::Response& ARes) {
    const std::string ids = AReq.get_param_value("ids");
    std::vector<std::int64_t> list;
    std::size_t pos = 0;
    while (pos <= ids.size()) {
        std::size_t end = ids.find(',', pos);
        if (end == std::string::npos)
            end = ids.size();
        std::string part = ids.substr(pos, end - pos);
        const std::size_t a = part.find_first_not_of(' ');
        const std::size_t b = part.find_last_not_of(' ');
        part = a == std::string::npos ? std::string() : part.substr(a, b - a + 1);
        const auto id = ParseInt(part);
        if (!id || *id <= 0)
            return SendResult(ARes, false, "The field \"ids\" must be contact ids separated by \",\"!");
        if (list.size() >= FOptions.MaxDeleteIds)
            return SendResult(ARes, false,
                              "At most " + std::to_string(FOptions.MaxDeleteIds) +
                                  " contacts can be deleted in one request!");
        list.push_back(*id);
        pos = end + 1;
    }
    const std::int64_t n = FStore->DeleteContacts(AAccountID, list);
    SendResult(ARes, true, "Delete " + std::to_string(n) + " contact(s) successfully!");
}

void TNimbraServer::DoContactTags(const httplib::Request& AReq, httplib::Response& ARes) {
    if (AReq.get_param_value("act") != "ListTags")
        return SendResult(ARes, false, "Unknown action!", 404);
    const std::int64_t account = RequireSession(AReq, ARes);
    if (account == 0)
        return;
    const auto tags = FStore->ListTags(account);
    std::string rows = "[";
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (i)
            rows += ',';
        rows += TJsonObjectWriter().Int("ID", static_cast<std::int64_t>(i + 1)).Str("Name", tags[i]).Text();
    }
    rows += ']';
    SendJson(ARes, TJsonObjectWriter()
                       .Bool("success", true)
                       .Int("total", static_cast<std::int64_t>(tags.size()))
                       .Raw("rows", rows)
                       .Text());
}

void TNimbraServer::DoMessage(const httplib::Request& AReq, httplib::Response& ARes) {
    if (AReq.get_param_value("act") != "GetMessage")
        return SendResult(ARes, false, "Unknown action!", 404);
    const std::int64_t account = RequireSession(AReq, ARes);
    if (account == 0)
        return;
    SendJson(ARes, TJsonObjectWriter()
                       .Bool("success", true)
                       .Int("LoginUserID", account)
                       .Str("ServerDateTime", FormatClientDateTime(UnixNow()))
                       .Text());
}

void TNimbraServer::ContactPhoto(const httplib::Request& AReq, httplib::Response& ARes) {
    const std::int64_t account = RequireSession(AReq, ARes);
    if (account == 0)
        return;
    const auto id = ParseInt(AReq.get_param_value("id"));
    const auto png = id ? FStore->GetPhoto(account, *id) : std::nullopt;
    if (!png)
        return SendResult(ARes, false, "The photo does not exist!", 404);
    ARes.set_header("Cache-Control", "private, no-store");
    ARes.set_header("X-Content-Type-Options", "nosniff");
    ARes.set_content(*png, "image/png");
}

void TNimbraServer::UpgradeFile(const httplib::Request& AReq, httplib::Response& ARes) {
    namespace fs = std::filesystem;
    if (FOptions.UpgradeDir.empty())
        return SendResult(ARes, false, "Not found!", 404);
    // Only plain names, at most three levels: no "..", no hidden files.
    const std::string rel = AReq.matches[1];
    fs::path path = FOptions.UpgradeDir;
    int depth = 0;
    std::size_t pos = 0;
    while (pos <= rel.size()) {
        std::size_t end = rel.find('/', pos);
        if (end == std::string::npos)
            end = rel.size();
        const std::string part = rel.substr(pos, end - pos);
        if (++depth > 3 || !IsPlainFileName(part))
            return SendResult(ARes, false, "Not found!", 404);
        path /= part;
        pos = end + 1;
    }
    std::error_code ec;
    const fs::path root = fs::canonical(FOptions.UpgradeDir, ec);
    const fs::path real = ec ? fs::path() : fs::canonical(path, ec);
    if (ec || !fs::is_regular_file(real, ec))
        return SendResult(ARes, false, "Not found!", 404);
    const auto [rootEnd, mis] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    (void)mis;
    if (rootEnd != root.end())
        return SendResult(ARes, false, "Not found!", 404);
    const auto size = fs::file_size(real, ec);
    auto file = std::make_shared<std::ifstream>(real, std::ios::binary);
    if (ec || !*file)
        return SendResult(ARes, false, "Not found!", 404);
    const std::string ext = real.extension().string();
    const char* type = ext == ".xml"   ? "application/xml"
                       : ext == ".zip" ? "application/zip"
                                       : "application/octet-stream";
    ARes.set_header("Cache-Control", "no-cache");
    ARes.set_content_provider(static_cast<std::size_t>(size), type,
                              [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                  char buf[64 * 1024];
                                  file->clear();
                                  file->seekg(static_cast<std::streamoff>(offset));
                                  const auto want =
                                      static_cast<std::streamsize>(std::min(length, sizeof buf));
                                  file->read(buf, want);
                                  const auto got = file->gcount();
                                  if (got <= 0)
                                      return false;
                                  sink.write(buf, static_cast<std::size_t>(got));
                                  return true;
                              });
}

void TNimbraServer::RegisterPage(const httplib::Request& AReq, httplib::Response& ARes) {
    const TPageLang lang = RequestLanguage(AReq);
    const std::string self = "/Users/UserRegister.aspx";
    if (!FOptions.AllowRegistration)
        return SendHtml(ARes, PageHtml(lang, PageText(lang, "Register"), RegistrationClosedBody(lang), self),
                        403);
    std::string name;
    std::string nick;
    std::string email;
    std::string message;
    if (AReq.method == "POST") {
        name = AReq.get_param_value("UserName");
        nick = AReq.get_param_value("NickName");
        email = AReq.get_param_value("Email");
        const std::string password = AReq.get_param_value("Password");
        if (password != AReq.get_param_value("Password2")) {
            message = PageText(lang, "The two passwords do not match!");
        } else if (const std::string minimum = CheckRegistrationMinimum(name, password); !minimum.empty()) {
            message = PageText(lang, minimum);
        } else if (!AdmitPasswordCheck(AReq, ARes)) {
            return;
        } else {
            // Paced like a sign-in, the check for a taken name included.
            const TScopeExit slot([this] { EndPasswordCheck(); });
            message = FStore->FindAccountByName(name)
                          ? PageText(lang, "The user name \"%s\" is already taken!", name)
                          : PageText(lang, CreateAccount(*FStore, name, password, nick, email));
            if (message.empty())
                return SendHtml(ARes,
                                PageHtml(lang, PageText(lang, "Register"), RegisteredBody(lang, name), self));
        }
    }
    const std::string body = RegisterFormBody(lang, message, name, nick, email);
    SendHtml(ARes, PageHtml(lang, PageText(lang, "Register a Nimbra account"), body, self),
             message.empty() ? 200 : 400);
}

void TNimbraServer::FeedbackPage(const httplib::Request& AReq, httplib::Response& ARes) {
    const TPageLang lang = RequestLanguage(AReq);
    std::string name;
    std::string email;
    std::string text;
    std::string error;
    bool sent = false;
    if (AReq.method == "POST") {
        name = AReq.get_param_value("Name");
        email = AReq.get_param_value("Email");
        text = AReq.get_param_value("Message");
        TFeedback feedback;
        feedback.Time = std::time(nullptr);
        feedback.Address = AReq.remote_addr;
        feedback.Name = name;
        feedback.Email = email;
        feedback.Message = text;
        error = FFeedback->Add(feedback);
        sent = error.empty();
    }
    std::string contact;
    for (const auto& [key, value] : FStore->ListConstants())
        if (strcasecmp(key.c_str(), "FeedbackContact") == 0)
            contact = value;
    const std::string body = FeedbackPageBody(lang, contact, sent, error, name, email, text);
    if (sent)
        return SendHtml(ARes, PageHtml(lang, PageText(lang, "Feedback"), body, "/korvanta2012/contact.html"));
    const int status = error.empty() ? 200 : error.find("Too many") == 0 ? 429 : 400;
    SendHtml(ARes, PageHtml(lang, PageText(lang, "Feedback"), body, "/korvanta2012/contact.html"), status);
}

} // namespace nimbra
