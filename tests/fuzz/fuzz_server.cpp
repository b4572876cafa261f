// libFuzzer harness of nimbra-server: raw request bytes through the
// server's own connection loop (deadlines, header and length checks,
// routing, form reading and the pages), one connection per input over a
// socket pair. A session cookie "NimbraSession=" + 64 times "a" is valid,
// so inputs reach the pages behind the sign-in too.
#include "NimbraAuth.h"
#include "NimbraServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

namespace {

nimbra::TNimbraServer& Server() {
    static nimbra::TNimbraServer* server = [] {
        char folder[] = "/tmp/fuzz_server_XXXXXX";
        if (!mkdtemp(folder))
            std::abort();
        nimbra::TNimbraServerOptions options;
        options.HeaderTimeoutSeconds = 1;
        options.BodyGraceSeconds = 1;
        options.KeepAliveSeconds = 1;
        options.PasswordCheckWaitSeconds = 1;
        auto store = nimbra::OpenDataFolder(folder);
        if (!nimbra::CreateAccount(*store, "fuzz", "secret", "", "").empty())
            std::abort();
        const auto account = store->FindAccountByName("fuzz");
        if (!account)
            std::abort();
        store->AddSession(nimbra::SessionTokenHash(std::string(64, 'a')), account->ID,
                          std::int64_t(std::time(nullptr)));
        return new nimbra::TNimbraServer(options, std::move(store)); // lives for the whole run
    }();
    return *server;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
    nimbra::TNimbraServer& server = Server();
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    // The client sends everything, says it is done and takes what comes.
    std::thread client([&] {
        std::size_t sent = 0;
        while (sent < ASize) {
            const ssize_t n = send(pair[0], AData + sent, ASize - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += std::size_t(n);
        }
        shutdown(pair[0], SHUT_WR);
        char buf[4096];
        while (recv(pair[0], buf, sizeof buf, 0) > 0) {
        }
    });
    server.ServeConnection(pair[1]); // closes its end
    client.join();
    close(pair[0]);
    return 0;
}
