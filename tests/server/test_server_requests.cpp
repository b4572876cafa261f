// Raw requests on a loopback socket: lengths that are no plain number or
// beyond any cap, and bodies of a kind the form pages do not take, are
// answered at once and never reach a handler's body reader.

#include "NimbraTestClient.h"

#include "NimbraServerParts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

using namespace nimbra_test;
using TClock = std::chrono::steady_clock;

namespace {

struct TRawReply {
    int Status = 0; // 0: no status line arrived
    std::string Text;
    double Ms = 0;
};

// Sends ARequest and reads until the server closes or ATimeoutMs passes.
// The client's side stays open: a server that waits for a body waits.
TRawReply RawRequest(int APort, const std::string& ARequest, int ATimeoutMs = 4000) {
    TRawReply reply;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(APort));
    const auto start = TClock::now();
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        send(fd, ARequest.data(), ARequest.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ARequest.size())) {
        if (fd >= 0)
            close(fd);
        return reply;
    }
    const auto end = start + std::chrono::milliseconds(ATimeoutMs);
    char buf[4096];
    while (TClock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - TClock::now()).count();
        if (poll(&p, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0)
            continue;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        reply.Text.append(buf, static_cast<std::size_t>(n));
        // One reply is enough: its headers and the body its length names.
        const auto head = reply.Text.find("\r\n\r\n");
        const auto lengthAt = reply.Text.find("Content-Length: ");
        if (head != std::string::npos && lengthAt != std::string::npos && lengthAt < head &&
            reply.Text.size() >= head + 4 + std::stoul(reply.Text.substr(lengthAt + 16)))
            break;
    }
    reply.Ms = std::chrono::duration<double, std::milli>(TClock::now() - start).count();
    close(fd);
    if (reply.Text.rfind("HTTP/1.1 ", 0) == 0)
        reply.Status = std::atoi(reply.Text.c_str() + 9);
    return reply;
}

std::string Post(const std::string& APath, const std::string& AHeaders) {
    return "POST " + APath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + AHeaders + "\r\n";
}

// Every page that reads a form.
const char* const kFormPages[] = {
    "/Common/DoUser.ashx?act=UserLogin",
    "/Common/DoMessage.ashx?act=GetMessage",
    "/Contacts/DoContact.ashx?act=ListContact",
    "/Contacts/DoContactTags.ashx?act=ListTags",
    "/Users/UserRegister.aspx",
    "/korvanta2012/contact.html",
};

} // namespace

class ServerRequests : public TServerFixture {};

// "-1" once became 2^64-1 and a length above about 1.5e14 overflowed the
// body's deadline; both now end at the header, before any body is awaited.
TEST_F(ServerRequests, ContentLengthMustBeAPlainNumberWithinTheCap) {
    struct TCase {
        const char* Length;
        int Status;
    } cases[] = {
        {"-1", 400},
        {"1e3", 400},
        {"+5", 400},
        {" 5x", 400},
        {"0x10", 400},
        {"1000000000000000", 413},     // 10^15
        {"18446744073709551616", 413}, // 2^64
        {"99999999999999999999999", 413},
        {"9000000", 413}, // just above the 8 MiB cap
    };
    for (const TCase& c : cases) {
        for (const char* page : {"/Common/DoMessage.ashx?act=GetMessage", "/no/such/page"}) {
            const TRawReply r =
                RawRequest(FPort, Post(page, std::string("Content-Type: application/x-www-form-urlencoded\r\n"
                                                         "Content-Length: ") +
                                                 c.Length + "\r\n"));
            EXPECT_EQ(r.Status, c.Status) << c.Length << " " << page << "\n" << r.Text;
            EXPECT_LT(r.Ms, 2500) << c.Length << ": the body was waited for";
        }
    }
    // Two lengths that disagree are no length at all.
    EXPECT_EQ(RawRequest(FPort, Post(kMessage, "Content-Length: 3\r\nContent-Length: 4\r\n")).Status, 400);
    // A plain length within the cap is served as before.
    const TRawReply ok = RawRequest(
        FPort, Post(kLogin, "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n"
                            "Connection: close\r\n") +
                   "a=b");
    EXPECT_EQ(ok.Status, 200) << ok.Text;
    EXPECT_NE(ok.Text.find("\"success\""), std::string::npos) << ok.Text;
}

// A multipart form once reached a body reader without the callbacks it
// needs and came back 500 with an "internal error"; every form page now
// refuses such bodies (and any other type but a url-encoded form) unread.
TEST_F(ServerRequests, FormPagesRefuseOtherBodyTypesWith415) {
    const std::string multipart = "--XyZ\r\nContent-Disposition: form-data; name=\"username\"\r\n\r\n"
                                  "someone\r\n--XyZ--\r\n";
    for (const char* page : kFormPages) {
        for (const std::string& type : {std::string("multipart/form-data; boundary=XyZ"),
                                        std::string("application/json"), std::string("text/plain")}) {
            const TRawReply r =
                RawRequest(FPort, Post(page, "Content-Type: " + type + "\r\nContent-Length: " +
                                                 std::to_string(multipart.size()) + "\r\n") +
                                      multipart);
            EXPECT_EQ(r.Status, 415) << page << " " << type << "\n" << r.Text;
            EXPECT_LT(r.Ms, 2500) << page;
        }
    }
    // The server is still whole, and a url-encoded form with parameters in
    // its type is taken.
    auto c = NewClient();
    AddUser("after", "secret");
    EXPECT_EQ(Login(*c, "after", "secret").value("success", false), true);
    const THttpReply r = c->PostRaw(kMessage, "a=b", "Application/X-WWW-Form-Urlencoded; charset=UTF-8");
    EXPECT_EQ(r.Status, 200) << r.Body;
}

// Deadlines are built from lengths the client names: whatever the figures,
// the allowance stops at a week instead of wrapping round.
TEST(ServerDeadlines, RateTimeSaturates) {
    using std::chrono::seconds;
    const auto week = seconds(nimbra::kMaxTransferAllowanceSeconds);
    EXPECT_EQ(nimbra::SaturatingRateTime(16384, 16384), seconds(1));
    EXPECT_EQ(nimbra::SaturatingRateTime(24576, 16384), std::chrono::milliseconds(1500));
    EXPECT_EQ(nimbra::SaturatingRateTime(UINT64_MAX, 1), week);
    EXPECT_EQ(nimbra::SaturatingRateTime(UINT64_MAX, 0), week);
    EXPECT_EQ(nimbra::SaturatingRateTime(UINT64_MAX - 1, UINT64_MAX), std::chrono::milliseconds(999));
    EXPECT_EQ(nimbra::ParseDecimalLength("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(nimbra::ParseDecimalLength("007"), 7u);
    EXPECT_FALSE(nimbra::ParseDecimalLength(""));
    EXPECT_FALSE(nimbra::ParseDecimalLength("-0"));
}
