#include "NimbraServerParts.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nimbra {

std::chrono::steady_clock::duration SaturatingRateTime(std::uint64_t ABytes, std::uint64_t ABytesPerSecond) {
    const std::uint64_t rate = std::max<std::uint64_t>(ABytesPerSecond, 1);
    const std::uint64_t seconds = ABytes / rate;
    if (seconds >= kMaxTransferAllowanceSeconds)
        return std::chrono::seconds(kMaxTransferAllowanceSeconds);
    const auto ms = static_cast<std::uint64_t>(static_cast<unsigned __int128>(ABytes % rate) * 1000 / rate);
    return std::chrono::milliseconds(seconds * 1000 + ms);
}

std::optional<std::uint64_t> ParseContentLength(const httplib::Request& AReq) {
    if (!AReq.has_header("Content-Length"))
        return std::uint64_t(0);
    // Every copy of the header must say the same.
    const std::size_t copies = AReq.get_header_value_count("Content-Length");
    const std::string text = AReq.get_header_value("Content-Length");
    for (std::size_t i = 1; i < copies; ++i)
        if (AReq.get_header_value("Content-Length", i) != text)
            return std::nullopt;
    return ParseDecimalLength(text);
}

std::optional<std::uint64_t> ParseDecimalLength(std::string_view AText) {
    if (AText.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : AText) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const std::uint64_t digit = std::uint64_t(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return UINT64_MAX; // more than any cap: refused as too large
        value = value * 10 + digit;
    }
    return value;
}

namespace {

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
        FAtRequestStart = true;
        FInject.clear();
        FInjectPos = 0;
        FReadDeadline = TClock::now() + std::chrono::seconds(FOptions.HeaderTimeoutSeconds);
        FInBody = false;
        FWriting = false;
        FCloseAfter = false;
    }
    // The headers are in: the body has its own allowance.
    void StartBody(std::size_t AExpectedBytes) {
        FReadDeadline = TClock::now() +
                        std::chrono::seconds(std::clamp(FOptions.BodyGraceSeconds, 0, 86400)) +
                        RateTime(AExpectedBytes);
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
        if (FAtRequestStart) {
            FAtRequestStart = false;
            if (FPos >= FLen) {
                const ssize_t n = Fill();
                if (n <= 0)
                    return n;
            }
            RewriteMethod();
        }
        if (FInjectPos < FInject.size()) {
            const std::size_t n = std::min(ASize, FInject.size() - FInjectPos);
            std::memcpy(APtr, FInject.data() + FInjectPos, n);
            FInjectPos += n;
            return static_cast<ssize_t>(n);
        }
        if (FPos >= FLen) {
            const ssize_t n = Fill();
            if (n <= 0)
                return n;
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
    ssize_t Fill() {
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
        return n;
    }
    // The HTTP library knows only the methods of plain HTTP and refuses
    // any other request line. A WebDAV method (PROPFIND, REPORT, ...) is
    // handed to it as a DELETE of the path "/!" + method + path, which the
    // address-book door routes (and answers with 405 where it has no use
    // for the method). A DELETE, as the library reads its body only when
    // it has a length.
    void RewriteMethod() {
        static const char* const known[] = {"GET",     "HEAD",    "POST",  "PUT",   "DELETE",
                                            "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
        std::size_t end = FPos;
        while (end < FLen && end - FPos <= 16 && FBuffer[end] >= 'A' && FBuffer[end] <= 'Z')
            ++end;
        if (end == FPos || end >= FLen || end - FPos > 16 || FBuffer[end] != ' ' || end + 1 >= FLen ||
            FBuffer[end + 1] != '/')
            return;
        const std::string method(FBuffer + FPos, end - FPos);
        for (const char* k : known)
            if (method == k)
                return;
        FInject = "DELETE /!" + method;
        FInjectPos = 0;
        FPos = end + 1;
    }

    // The time ABytes take at the minimum rate, at most kMaxAllowance, so
    // that no length a client names can overflow a deadline.
    TClock::duration RateTime(std::size_t ABytes) const {
        return SaturatingRateTime(ABytes, FOptions.MinTransferBytesPerSecond);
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
        const std::size_t seconds = static_cast<std::size_t>(std::max(FOptions.BodyGraceSeconds, 1));
        const std::size_t rate = FOptions.MinTransferBytesPerSecond;
        return rate > SIZE_MAX / seconds ? SIZE_MAX : rate * seconds;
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
    bool FAtRequestStart = false;
    std::string FInject; // read before the buffer: a rewritten method
    std::size_t FInjectPos = 0;
    char FBuffer[4096];
    std::size_t FPos = 0;
    std::size_t FLen = 0;
};

thread_local TDeadlineStream* tConnection = nullptr; // the connection the worker serves

// The HTTP library's server with the connection loop above.
class TNimbraHttpServer final : public httplib::Server {
public:
    explicit TNimbraHttpServer(const TNimbraServerOptions& AOptions) : FOptions(AOptions) {
        const std::size_t workers = std::max<std::size_t>(AOptions.Workers, 2);
        new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    }

public:
    // Serves one connection on the calling thread as a worker would, also
    // when the server does not listen (the fuzz harness feeds it a socket
    // pair).
    bool ServeConnection(socket_t ASocket) {
        FServeUnlistened = true;
        return process_and_close_socket(ASocket);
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
                                       [this] { return FServeUnlistened || is_running(); }))
                break;
            stream.StartRequest();
            bool closed = false;
            ok = process_request(stream, count == 1, closed, [this, &stream](httplib::Request& AReq) {
                // A length that is no plain number or above the cap is
                // refused before routing (see the router's filters); its
                // body is never waited for.
                const std::optional<std::uint64_t> length = ParseContentLength(AReq);
                stream.StartBody(length && *length <= FOptions.MaxBodyBytes ? std::size_t(*length) : 0);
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
    std::atomic<bool> FServeUnlistened{false};
};

} // namespace

bool ServeNimbraConnection(httplib::Server& AHttp, int ASocket) {
    auto* server = dynamic_cast<TNimbraHttpServer*>(&AHttp);
    return server && server->ServeConnection(ASocket);
}

std::unique_ptr<httplib::Server> NewNimbraHttpServer(const TNimbraServerOptions& AOptions) {
    return std::make_unique<TNimbraHttpServer>(AOptions);
}

void CloseConnectionAfterRequest() {
    if (tConnection)
        tConnection->CloseAfterRequest();
}

} // namespace nimbra
