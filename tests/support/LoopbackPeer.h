#pragma once

// Peers of the tests' own on a free loopback port, for the slow and the
// unreachable service: a listener that accepts connections and never
// answers, and a relay to a real server that holds each reply back for a
// while. Tests never address anything but loopback; these stand in for a
// far-away or dead host.

#include <QByteArray>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

class TLoopbackPeer {
public:
    // Accepts every connection, reads what arrives and never answers.
    TLoopbackPeer() : TLoopbackPeer(0, 0) {}
    // Relays every connection to 127.0.0.1:ATargetPort; the request goes
    // on at once, the first bytes of each reply reach the client
    // AReplyDelayMs late (the service has done the work; its answer is
    // slow to arrive).
    TLoopbackPeer(int ATargetPort, int AReplyDelayMs) : TLoopbackPeer(ATargetPort, AReplyDelayMs, true) {}

private:
    TLoopbackPeer(int ATargetPort, int AReplyDelayMs, bool AListen)
        : FTargetPort(ATargetPort), FReplyDelayMs(AReplyDelayMs) {
        if (AListen)
            Listen();
    }
    void Listen() {
        FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        socklen_t len = sizeof(addr);
        if (FListen < 0 || bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            listen(FListen, 16) != 0 || getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        FPort = ntohs(addr.sin_port);
        FAcceptor = std::thread([this] { AcceptLoop(); });
    }

public:
    // Answers every request with AHead at once and then ABody, dripped at
    // ABytesPerSecond, and closes the connection after AMaxSeconds or at
    // the end of ABody: a hostile or very slow package server.
    TLoopbackPeer(QByteArray AHead, QByteArray ABody, int ABytesPerSecond, int AMaxSeconds)
        : TLoopbackPeer(0, 0, false) {
        FDripHead = std::move(AHead);
        FDripReply = std::move(ABody);
        FDripRate = ABytesPerSecond;
        FDripMaxMs = AMaxSeconds * 1000;
        Listen();
    }

    ~TLoopbackPeer() {
        FStop = true;
        if (FAcceptor.joinable())
            FAcceptor.join();
        for (auto& t : FConnections)
            t.join();
        if (FListen >= 0)
            close(FListen);
    }
    TLoopbackPeer(const TLoopbackPeer&) = delete;
    TLoopbackPeer& operator=(const TLoopbackPeer&) = delete;

    int Port() const { return FPort; }
    QString BaseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(FPort); }
    // Connections accepted so far.
    int Connections() const { return FAccepted; }
    // Requests seen so far: the first bytes from a client on a connection,
    // and again after each reply on it.
    int Requests() {
        std::lock_guard lock(FMutex);
        return FRequests;
    }
    // Waits until at least ACount requests were seen; false on timeout.
    bool WaitForRequests(int ACount, int ATimeoutMs) {
        std::unique_lock lock(FMutex);
        return FSeen.wait_for(lock, std::chrono::milliseconds(ATimeoutMs),
                              [&] { return FRequests >= ACount; });
    }

private:
    void AcceptLoop() {
        while (!FStop) {
            pollfd p{FListen, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            const int client = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            ++FAccepted;
            FConnections.emplace_back([this, client] {
                if (FDripRate > 0)
                    Drip(client);
                else if (FTargetPort > 0)
                    Relay(client);
                else
                    Swallow(client);
                close(client);
            });
        }
    }

    void CountRequest() {
        std::lock_guard lock(FMutex);
        ++FRequests;
        FSeen.notify_all();
    }

    // Reads until the client goes; never writes.
    void Swallow(int AClient) {
        char buf[4096];
        bool counted = false;
        while (!FStop) {
            pollfd p{AClient, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = read(AClient, buf, sizeof(buf));
            if (n <= 0)
                return;
            if (!counted)
                CountRequest();
            counted = true;
        }
    }

    // Waits for the request, then sends the reply a few bytes at a time.
    void Drip(int AClient) {
        char buf[4096];
        pollfd p{AClient, POLLIN, 0};
        while (!FStop && poll(&p, 1, 20) <= 0) {
        }
        if (FStop || read(AClient, buf, sizeof(buf)) <= 0)
            return;
        CountRequest();
        if (!WriteAll(AClient, FDripHead.constData(), ssize_t(FDripHead.size())))
            return;
        const int interval = FDripRate >= 10 ? 100 : 1000 / FDripRate;
        const qsizetype piece = std::max<qsizetype>(1, qsizetype(FDripRate) * interval / 1000);
        qsizetype sent = 0;
        for (int elapsed = 0; !FStop && elapsed < FDripMaxMs && sent < FDripReply.size();
             elapsed += interval) {
            const qsizetype n = std::min(piece, FDripReply.size() - sent);
            if (!WriteAll(AClient, FDripReply.constData() + sent, ssize_t(n)))
                return;
            sent += n;
            for (int waited = 0; waited < interval && !FStop; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    static bool WriteAll(int AFd, const char* AData, ssize_t ASize) {
        while (ASize > 0) {
            const ssize_t n = send(AFd, AData, size_t(ASize), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            AData += n;
            ASize -= n;
        }
        return true;
    }

    void Relay(int AClient) {
        const int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(uint16_t(FTargetPort));
        if (upstream < 0 || connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            if (upstream >= 0)
                close(upstream);
            return;
        }
        char buf[16384];
        bool awaitingRequest = true; // the next client bytes start a request
        bool replyHeld = false;      // the current reply was held back already
        bool clientOpen = true;
        while (!FStop) {
            pollfd p[2] = {{AClient, short(clientOpen ? POLLIN : 0), 0}, {upstream, POLLIN, 0}};
            if (poll(p, 2, 20) <= 0)
                continue;
            if (clientOpen && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = read(AClient, buf, sizeof(buf));
                if (n <= 0) {
                    // The client went; what it sent still reaches the
                    // service, as it would over a real network.
                    clientOpen = false;
                    shutdown(upstream, SHUT_WR);
                } else {
                    if (awaitingRequest)
                        CountRequest();
                    awaitingRequest = false;
                    replyHeld = false;
                    if (!WriteAll(upstream, buf, n))
                        break;
                }
            }
            if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = read(upstream, buf, sizeof(buf));
                if (n <= 0)
                    break;
                if (!replyHeld) {
                    for (int waited = 0; waited < FReplyDelayMs && !FStop; waited += 10)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    replyHeld = true;
                }
                awaitingRequest = true;
                if (clientOpen && !WriteAll(AClient, buf, n))
                    clientOpen = false;
            }
        }
        close(upstream);
    }

    QByteArray FDripHead;
    QByteArray FDripReply;
    int FDripRate = 0;
    int FDripMaxMs = 0;
    int FTargetPort = 0;
    int FReplyDelayMs = 0;
    int FListen = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::atomic<int> FAccepted{0};
    int FRequests = 0;
    std::mutex FMutex;
    std::condition_variable FSeen;
    std::thread FAcceptor;
    std::list<std::thread> FConnections; // touched by the acceptor, joined after it
};
