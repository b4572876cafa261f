// Hostile clients against a real server on loopback: compressed and deeply
// nested bodies, slow senders, sign-in floods and parallel guesses, accounts
// that store without end, and search keys that are no text.

#include "NimbraTestClient.h"

#include "NimbraPhoto.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

using namespace nimbra_test;
using json = nlohmann::json;
using TClock = std::chrono::steady_clock;

namespace {

// The peak resident size of this process (the server runs in it), in KiB.
long PeakRssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

std::string Gzip(const std::string& AData) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, AData.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.data()));
    z.avail_in = static_cast<uInt>(AData.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A raw connection to the server that sends a request a byte at a time.
class TDripClient {
public:
    // Sends APrefix at once, then AText a byte every AIntervalMs, over and
    // over, until the server closes the connection.
    TDripClient(int APort, const std::string& APrefix, std::string AText, int AIntervalMs)
        : FText(std::move(AText)) {
        FSocket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(APort));
        if (connect(FSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            (!APrefix.empty() && send(FSocket, APrefix.data(), APrefix.size(), MSG_NOSIGNAL) < 0))
            return;
        FThread = std::thread([this, AIntervalMs] {
            for (std::size_t i = 0; !FStop; i = (i + 1) % FText.size()) {
                if (send(FSocket, &FText[i], 1, MSG_NOSIGNAL) != 1)
                    break;
                FDripping = true;
                // The server closing shows as readable with nothing to read.
                pollfd p{FSocket, POLLIN, 0};
                if (poll(&p, 1, AIntervalMs) > 0) {
                    char c;
                    if (recv(FSocket, &c, 1, MSG_DONTWAIT) <= 0)
                        break;
                }
            }
            FClosedAt = TClock::now();
            FClosed = true;
        });
    }
    ~TDripClient() {
        FStop = true;
        if (FThread.joinable())
            FThread.join();
        close(FSocket);
    }
    bool Closed() const { return FClosed; }
    // The first byte after the prefix went out: the server holds the
    // connection (or has closed it already).
    bool Dripping() const { return FDripping || FClosed; }

private:
    std::string FText;
    int FSocket = -1;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FClosed{false};
    std::atomic<bool> FDripping{false};
    TClock::time_point FClosedAt;
    std::thread FThread;
};

double MsSince(TClock::time_point AStart) {
    return std::chrono::duration<double, std::milli>(TClock::now() - AStart).count();
}

} // namespace

class ServerHostile : public TServerFixture {};

// 128 MiB of zeros are 128 KiB of gzip: the body is refused as it is,
// never inflated.
TEST_F(ServerHostile, CompressedBodiesAreRefusedUninflated) {
    auto c = SignedIn("zip");
    const std::string bomb = Gzip("p=" + std::string(128u << 20, '0'));
    ASSERT_LT(bomb.size(), 1u << 20);
    const long before = PeakRssKiB();
    for (const char* encoding : {"gzip", "deflate", "br"}) {
        c->SetHeaders({std::string("Content-Encoding: ") + encoding});
        const THttpReply r = c->PostRaw(kUpload, bomb, "application/x-www-form-urlencoded");
        EXPECT_EQ(r.Status, 415) << encoding;
        EXPECT_EQ(r.Json().value("success", true), false) << encoding;
    }
    EXPECT_LT(PeakRssKiB() - before, 48 * 1024) << "KiB more at the peak";
    c->SetHeaders({});
    EXPECT_EQ(c->Post(kMessage).Status, 200);
}

// Request JSON nested two million levels deep is turned away before it is
// parsed.
TEST_F(ServerHostile, DeeplyNestedJsonIsRefusedBeforeParsing) {
    auto c = SignedIn("deep");
    const long before = PeakRssKiB();
    const std::string deep = std::string(2'000'000, '[') + std::string(2'000'000, ']');
    const auto start = TClock::now();
    const THttpReply r = c->PostRaw(kUpload, "p=" + deep + "&p2=", "application/x-www-form-urlencoded");
    const double ms = MsSince(start);
    EXPECT_EQ(r.Json().value("success", true), false);
    EXPECT_NE(r.Json().value("msg", "").find("nested"), std::string::npos) << r.Body;
    EXPECT_LT(PeakRssKiB() - before, 48 * 1024) << "KiB more at the peak, " << ms << " ms";
    // Ordinary nesting still works.
    const json ok = Upload(*c, ContactJson(0, {{"Name", "Name", "Ok"}}, "a"));
    EXPECT_EQ(ok.value("success", false), true) << ok.dump();
}

class ServerSlowClients : public TServerFixture {
protected:
    void Configure(nimbra::TNimbraServerOptions& AOptions) override {
        AOptions.Workers = 6;
        AOptions.HeaderTimeoutSeconds = 2;
        AOptions.BodyGraceSeconds = 2;
    }
};

// Twelve connections that send their headers or body a byte every half
// second (each byte well inside the read time-out) hold every worker unless
// a request as a whole has a time limit. Here each is cut off after about
// two seconds, so the twelve take two rounds of the six workers.
TEST_F(ServerSlowClients, SlowSendersAreCutOffAndOthersAreServed) {
    std::vector<std::unique_ptr<TDripClient>> drips;
    for (int i = 0; i < 6; ++i)
        drips.push_back(std::make_unique<TDripClient>(
            FPort, "",
            "GET /Common/DoMessage.ashx?act=GetMessage HTTP/1.1\r\nHost: x\r\nX-Slow: yyyyyyyyyyyyyyyy",
            500));
    for (int i = 0; i < 6; ++i) {
        const std::string head =
            "POST /Common/DoMessage.ashx?act=GetMessage HTTP/1.1\r\nHost: x\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 1000\r\n\r\n";
        // The headers arrive at once, the body a byte at a time.
        drips.push_back(std::make_unique<TDripClient>(FPort, head, std::string(100, 'a'), 500));
    }
    const auto dripping = TClock::now() + std::chrono::seconds(10);
    for (const auto& d : drips)
        while (!d->Dripping() && TClock::now() < dripping)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));

    auto c = NewClient();
    const auto start = TClock::now();
    const THttpReply r = c->Get(kMessage);
    EXPECT_EQ(r.Status, 401) << r.Error;
    EXPECT_LT(MsSince(start), 8000);
    const auto deadline = TClock::now() + std::chrono::seconds(10);
    for (const auto& d : drips)
        while (!d->Closed() && TClock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int closed = 0;
    for (const auto& d : drips)
        closed += d->Closed();
    EXPECT_EQ(closed, 12) << "every slow sender was disconnected";
}

// Clients that ask for a listing larger than the kernel buffers and then
// read it a kilobyte at a time hold their workers only until they fall
// behind the minimum rate; a reader that keeps up is served whole.
class ServerSlowReader : public TServerFixture {
protected:
    void Configure(nimbra::TNimbraServerOptions& AOptions) override {
        AOptions.Workers = 2;
        AOptions.BodyGraceSeconds = 2;
        AOptions.MinTransferBytesPerSecond = 64u << 10;
    }
};

TEST_F(ServerSlowReader, SlowReadersOfLargeRepliesLetTheirWorkersGo) {
    auto c = SignedIn("reader");
    for (int i = 0; i < 120; ++i)
        ASSERT_EQ(Upload(*c, ContactJson(0, {{"Name", "Name", "R" + std::to_string(i)},
                                             {"Note", "Note", std::string(60000, 'r')}}))
                      .value("success", false),
                  true);
    const std::string cookie =
        THttpClient::SetCookieValue(c->Post(kLogin, LoginForm("reader", "secret")), "NimbraSession");
    ASSERT_FALSE(cookie.empty());
    const std::string request = std::string("GET ") + kList +
                                "&limit=1000&start=0 HTTP/1.1\r\nHost: x\r\nCookie: NimbraSession=" + cookie +
                                "\r\n\r\n";
    std::atomic<bool> stop{false};
    std::atomic<int> reading{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i)
        readers.emplace_back([&] {
            const int sock = socket(AF_INET, SOCK_STREAM, 0);
            const int small = 4096;
            setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<uint16_t>(FPort));
            if (connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                send(sock, request.data(), request.size(), MSG_NOSIGNAL) > 0) {
                char buf[1024];
                bool first = true;
                while (!stop && recv(sock, buf, sizeof buf, 0) > 0) {
                    if (first)
                        ++reading; // the listing is being sent: a worker is held
                    first = false;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // about 10 KB/s
                }
            }
            close(sock);
        });
    const auto held = TClock::now() + std::chrono::seconds(10);
    while (reading < 2 && TClock::now() < held)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto start = TClock::now();
    auto other = NewClient();
    const THttpReply r = other->Get(kMessage);
    EXPECT_EQ(r.Status, 401) << r.Error;
    EXPECT_LT(MsSince(start), 8000);
    // A reader at full speed gets the whole listing.
    const json all = List(*c, 1000, 0);
    EXPECT_EQ(all["rows"].size(), 120u);
    stop = true;
    for (auto& t : readers)
        t.join();
}

class ServerSignIns : public TServerFixture {
protected:
    void Configure(nimbra::TNimbraServerOptions& AOptions) override {
        AOptions.MaxConcurrentPasswordChecks = 2;
        AOptions.SignInBurst = 6;
        AOptions.SignInsPerMinute = 6;
    }
    static std::string Address(int AIndex) { return "127.0.0." + std::to_string(2 + AIndex); }
    // Twelve parallel wrong guesses, each from an address of its own; returns
    // how many were checked and found wrong, and how many met the lock.
    std::pair<int, int> ParallelGuesses(const std::string& AName) {
        std::vector<std::thread> threads;
        std::atomic<int> incorrect{0}, locked{0};
        for (int i = 0; i < 12; ++i)
            threads.emplace_back([&, i] {
                THttpClient c(FBase);
                c.SetSourceAddress("127.0.0." + std::to_string(2 + i));
                const json j = c.Post(kLogin, LoginForm(AName, "guess" + std::to_string(i))).Json();
                const std::string msg = j.value("msg", "");
                if (msg.find("incorrect") != std::string::npos)
                    ++incorrect;
                else if (msg.find("Too many") != std::string::npos)
                    ++locked;
            });
        for (auto& t : threads)
            t.join();
        return {incorrect.load(), locked.load()};
    }
};

// One client address gets a few sign-ins in a row, then a clear refusal
// that costs no password check; other addresses are not affected.
TEST_F(ServerSignIns, SignInsArePacedPerClientAddress) {
    AddUser("ray", "secret");
    auto flood = NewClient();
    int refused = 0;
    for (int i = 0; i < 12; ++i) {
        const THttpReply r = flood->Post(kLogin, LoginForm("ray", "wrong" + std::to_string(i % 2)));
        if (r.Status == 429) {
            ++refused;
            EXPECT_EQ(r.Json().value("success", true), false);
            EXPECT_FALSE(r.Json().value("msg", "").empty());
        }
    }
    EXPECT_GE(refused, 6);
    auto other = NewClient();
    other->SetSourceAddress(Address(0));
    const json ok = Login(*other, "nobody", "x");
    EXPECT_NE(ok.value("msg", "").find("incorrect"), std::string::npos) << ok.dump();
}

// No more than five passwords are checked before the name is locked, and
// never more than two checks run at once.
TEST_F(ServerSignIns, ParallelGuessesCountAgainstTheLockAndChecksAreBounded) {
    AddUser("alice", "right");
    const auto [incorrect, locked] = ParallelGuesses("alice");
    EXPECT_EQ(incorrect, 5);
    EXPECT_GE(locked, 1);
    EXPECT_LE(FServer->PasswordCheckPeak(), 2u);
    auto late = NewClient();
    late->SetSourceAddress(Address(20));
    EXPECT_NE(Login(*late, "alice", "right").value("msg", "").find("Too many"), std::string::npos);
}

// With room for all twelve checks at once, the checks in flight still count
// against the lock.
class ServerWideSignIns : public ServerSignIns {
protected:
    void Configure(nimbra::TNimbraServerOptions& AOptions) override {
        ServerSignIns::Configure(AOptions);
        AOptions.MaxConcurrentPasswordChecks = 12;
    }
};

TEST_F(ServerWideSignIns, ChecksInFlightCountAgainstTheLock) {
    AddUser("bob", "right");
    const auto [incorrect, locked] = ParallelGuesses("bob");
    EXPECT_EQ(incorrect, 5);
    EXPECT_EQ(locked, 7);
}

// Behind a trusted proxy the pacing counts the client address the proxy
// names; the same header from anyone else changes nothing.
class ServerBehindProxy : public ServerSignIns {
protected:
    void Configure(nimbra::TNimbraServerOptions& AOptions) override {
        ServerSignIns::Configure(AOptions);
        AOptions.TrustedProxies = {"127.0.0.1"};
    }
};

TEST_F(ServerBehindProxy, SignInsArePacedPerForwardedClient) {
    AddUser("proxied", "secret");
    const auto refusals = [&](const std::string& ASource, const std::vector<std::string>& AForwarded) {
        THttpClient c(FBase);
        c.SetSourceAddress(ASource);
        int refused = 0;
        for (int i = 0; i < 10; ++i) {
            c.SetHeaders({"X-Forwarded-For: " + AForwarded[static_cast<std::size_t>(i) % AForwarded.size()]});
            refused += c.Post(kLogin, LoginForm("nobody" + std::to_string(i), "x")).Status == 429;
        }
        return refused;
    };
    // Through the proxy: one flooding client is held back ...
    EXPECT_GE(refusals("127.0.0.1", {"127.9.0.1"}), 4);
    // ... while another client behind the same proxy still signs in.
    THttpClient other(FBase);
    other.SetSourceAddress("127.0.0.1");
    other.SetHeaders({"X-Forwarded-For: 127.200.0.1, 127.9.0.2"});
    EXPECT_EQ(other.Post(kLogin, LoginForm("proxied", "secret")).Json().value("success", false), true);
    // A client that is no proxy cannot pick addresses of its own.
    EXPECT_GE(refusals(Address(5), {"127.9.1.1", "127.9.1.2", "127.9.1.3", "127.9.1.4", "127.9.1.5"}), 4);
}

class ServerQuota : public TServerFixture {
protected:
    void Configure(nimbra::TNimbraServerOptions& AOptions) override {
        AOptions.MaxContactsPerAccount = 4;
        AOptions.MaxDataBytesPerAccount = 300 * 1024;
        AOptions.MaxReplyBytes = 150 * 1024;
    }
};

// An account stores only so much; a listing is cut at a reply size and the
// client's paging by rows received still sees every contact.
TEST_F(ServerQuota, AccountLimitsAndBoundedReplies) {
    auto c = SignedIn("hoarder");
    std::vector<long long> ids;
    for (int i = 0; i < 4; ++i) {
        const json j = Upload(*c, ContactJson(0, {{"Name", "Name", "N" + std::to_string(i)},
                                                  {"Note", "Note", std::string(60000, char('a' + i))}}));
        ASSERT_EQ(j.value("success", false), true) << j.dump();
        ids.push_back(j.value("ContactID", 0LL));
    }
    const json fifth = Upload(*c, ContactJson(0, {{"Name", "Name", "Five"}}));
    EXPECT_EQ(fifth.value("success", true), false);
    EXPECT_NE(fifth.value("msg", "").find("at most 4 contacts"), std::string::npos) << fifth.dump();
    // Data: 240 KB stored; growing one contact past 300 KB is refused,
    // shrinking one is fine.
    const json grow = Upload(*c, ContactJson(ids[0], {{"Name", "Name", "N0"},
                                                      {"Note", "Note", std::string(65000, 'g')},
                                                      {"Note", "Note", std::string(65000, 'h')}}));
    EXPECT_EQ(grow.value("success", true), false);
    EXPECT_NE(grow.value("msg", "").find("bytes"), std::string::npos) << grow.dump();
    const json shrink = Upload(*c, ContactJson(ids[0], {{"Name", "Name", "N0"}}));
    EXPECT_EQ(shrink.value("success", false), true) << shrink.dump();
    // Deleting makes room again.
    EXPECT_EQ(c->Post(kDelete, {{"ids", std::to_string(ids[3])}}).Json().value("success", false), true);
    EXPECT_EQ(Upload(*c, ContactJson(0, {{"Name", "Name", "Again"}})).value("success", false), true);

    // A reply of at most 150 KiB: pages by rows received until the total.
    const json first = List(*c, 1000, 0);
    ASSERT_EQ(first["total"], 4);
    EXPECT_LT(first["rows"].size(), 4u);
    EXPECT_GE(first["rows"].size(), 1u);
    std::set<long long> seen;
    for (std::size_t start = 0; start < 4;) {
        const json page = List(*c, 1000, static_cast<long long>(start));
        ASSERT_FALSE(page["rows"].empty());
        for (const json& row : page["rows"])
            seen.insert(row.value("ContactID", 0LL));
        start += page["rows"].size();
    }
    EXPECT_EQ(seen.size(), 4u);
}

// Photo bytes count per account too.
class ServerPhotoQuota : public TServerFixture {
protected:
    void Configure(nimbra::TNimbraServerOptions& AOptions) override { AOptions.MaxPhotoBytesPerAccount = 1; }
};

TEST_F(ServerPhotoQuota, PhotosBeyondTheAccountsShareAreRefused) {
    auto c = SignedIn("painter");
    const std::string png = nimbra::Base64Encode(nimbra::EncodePngRgb(2, 2, std::string(12, '\x40')).value());
    const json j = Upload(*c, ContactJson(0, {{"Name", "Name", "Pic"}}), png);
    EXPECT_EQ(j.value("success", true), false);
    EXPECT_NE(j.value("msg", "").find("photo"), std::string::npos) << j.dump();
    EXPECT_EQ(List(*c)["total"], 0);
}

// searchKey is a literal text: a NUL byte or a "%" matches only itself, and
// an over-long key gets a clear 400 instead of a storage error.
TEST_F(ServerHostile, SearchKeysAreLiteralAndBounded) {
    auto c = SignedIn("finder");
    for (const char* name : {"Anna", "Bob 100%", "Carl_x"})
        ASSERT_EQ(Upload(*c, ContactJson(0, {{"Name", "Name", name}})).value("success", false), true);
    struct TCase {
        std::string Key;
        int Total;
    } cases[] = {
        {std::string("\0", 1), 0},
        {std::string("An\0x", 4), 0},
        {"%", 1},
        {"_", 1},
        {"anna", 1},
        {"nn", 1},
        {"", 3},
    };
    for (const TCase& t : cases) {
        const THttpReply r =
            c->Post(kList, {{"limit", "10"}, {"start", "0"}, {"searchKey", t.Key}, {"tag", ""}});
        EXPECT_EQ(r.Status, 200) << t.Key;
        EXPECT_EQ(ClientReadListing(r.Body)["total"], t.Total)
            << "key of " << t.Key.size() << " bytes: " << t.Key;
    }
    const THttpReply longKey = c->Post(
        kList, {{"limit", "10"}, {"start", "0"}, {"searchKey", std::string(60000, 'a')}, {"tag", ""}});
    EXPECT_EQ(longKey.Status, 400);
    EXPECT_NE(longKey.Json().value("msg", "").find("search"), std::string::npos) << longKey.Body;
}
