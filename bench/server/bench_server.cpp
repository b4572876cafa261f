// Prints:
//   server.upload_contacts_per_s: uploads of 5,000 contacts (one request
//     each, one keep-alive connection, as the client's sync-up sends them)
//   server.list_contact_5000_ms: median time of one ListContact request that
//     returns all 5,000 contacts (limit 5000), over 7 requests
//   server.signin_concurrent_p99_ms: the 99th percentile latency of other
//     requests (the status poll of a signed-in client) while 8 clients, each
//     from an address of its own, sign in over and over for 6 seconds
//   server.pg.upload_contacts_per_s, server.pg.list_contact_5000_ms: the
//     same two figures with the PostgreSQL store (a private cluster on
//     loopback, fsync on, synchronous_commit off)
//   server.mixed_rps, server.pg.mixed_rps_1proc, server.pg.mixed_rps_2proc:
//     requests per second of a bounded mixed workload (16 clients of 16
//     accounts, 200 requests each: uploads of new and changed contacts,
//     status polls, listings of 50, tags, user info) against one nimbra-server
//     process on SQLite, one on PostgreSQL, and two on one PostgreSQL
//     database (the clients spread over both; each of the two opens at most
//     4 database connections, the one process 8, so that both layouts use
//     the same number of PostgreSQL backends); the three layouts run in
//     turns, three rounds, and each figure is the median of its rounds
// "bench_server mixed" runs only the three mixed figures.
// The upload and listing figures run the server in this process on a free
// loopback port; the mixed workload runs nimbra-server processes. Data
// folders and the cluster are removed afterwards.

#include "NimbraServer.h"
#include "NimbraServerProcess.h"
#include "NimbraText.h"
#include "PgTestCluster.h"

#include <curl/curl.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

size_t Collect(char* AData, size_t ASize, size_t ACount, void* AUser) {
    static_cast<std::string*>(AUser)->append(AData, ASize * ACount);
    return ASize * ACount;
}

std::string Escape(CURL* ACurl, const std::string& AText) {
    char* e = curl_easy_escape(ACurl, AText.data(), static_cast<int>(AText.size()));
    std::string out(e);
    curl_free(e);
    return out;
}

// POSTs a form body; returns the reply body, or empty on a transport failure.
std::string Post(CURL* ACurl, const std::string& AUrl, const std::string& ABody) {
    std::string reply;
    curl_easy_setopt(ACurl, CURLOPT_URL, AUrl.c_str());
    curl_easy_setopt(ACurl, CURLOPT_POSTFIELDS, ABody.c_str());
    curl_easy_setopt(ACurl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ABody.size()));
    curl_easy_setopt(ACurl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(ACurl, CURLOPT_WRITEDATA, &reply);
    if (curl_easy_perform(ACurl) != CURLE_OK)
        return std::string();
    return reply;
}

double Ms(std::chrono::steady_clock::duration AD) {
    return std::chrono::duration<double, std::milli>(AD).count();
}

// A contact like the ones people keep: name, two phones, e-mail, company,
// address, a note and two tags.
std::string ContactJson(int i, long long AID = 0) {
    const std::string n = std::to_string(i);
    return "{\"ID\":" + std::to_string(AID) +
           ",\"DATA\":["
           "{\"ItemID\":0,\"FieldTitle\":\"Name\",\"FieldType\":\"Name\",\"Content\":\"Contact " +
           n +
           " 张\"},"
           "{\"ItemID\":0,\"FieldTitle\":\"Phone\",\"FieldType\":\"CellPhone\",\"Content\":\"138" +
           n +
           "\"},"
           "{\"ItemID\":0,\"FieldTitle\":\"Phone\",\"FieldType\":\"WorkPhone\",\"Content\":\"010-" +
           n +
           "\"},"
           "{\"ItemID\":0,\"FieldTitle\":\"Email\",\"FieldType\":\"WorkEmail\",\"Content\":\"c" +
           n +
           "@example.org\"},"
           "{\"ItemID\":0,\"FieldTitle\":\"Job\",\"FieldType\":\"Company\",\"Content\":\"Company " +
           n +
           "\"},"
           "{\"ItemID\":0,\"FieldTitle\":\"Address\",\"FieldType\":\"HomeAddress\",\"Content\":"
           "\"Street " +
           n +
           ", City\"},"
           "{\"ItemID\":0,\"FieldTitle\":\"Note\",\"FieldType\":\"Note\",\"Content\":\"A note with "
           "\\\"quotes\\\" " +
           n + "\"}],\"DELITEMS\":\"\",\"TAGITEMS\":\"[Friends][Group" + std::to_string(i % 20) + "]\"}";
}

std::string LoginBody(const std::string& AName, const std::string& APassword) {
    const std::string digest = nimbra::ClientMD5Hex(APassword);
    return "username=" + AName + "&password=" + digest + "&validatecode=" + nimbra::MD5HexBytes(digest);
}

struct TStoreFigures {
    double UploadPerSecond = 0;
    double ListMs = 0;
    std::size_t ListBytes = 0;
};

// 5,000 uploads over one keep-alive connection, then seven listings of all
// of them, against a server in this process on AStore.
bool UploadAndList(std::unique_ptr<nimbra::TNimbraStore> AStore, TStoreFigures& AOut,
                   const std::function<void(const std::string&, CURL*)>& AThen = {}) {
    const int kContacts = 5000;
    nimbra::TNimbraServerOptions options;
    options.Port = 0;
    nimbra::TNimbraServer server(options, std::move(AStore));
    const int port = server.Start();
    if (port < 0 || !nimbra::CreateAccount(server.Store(), "bench", "bench", "", "").empty()) {
        std::fprintf(stderr, "bench_server: server did not start\n");
        return false;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    bool ok = true;
    const std::string login =
        Post(curl, base + "/Common/DoUser.ashx?act=UserLogin", LoginBody("bench", "bench"));
    if (login.find("\"success\":true") == std::string::npos) {
        std::fprintf(stderr, "bench_server: login failed: %s\n", login.c_str());
        curl_easy_cleanup(curl);
        return false;
    }
    const std::string uploadUrl = base + "/Contacts/DoContact.ashx?act=UpdateContactDetail";
    const auto t0 = std::chrono::steady_clock::now();
    int failed = 0;
    for (int i = 0; i < kContacts; ++i) {
        const std::string reply = Post(curl, uploadUrl, "p=" + Escape(curl, ContactJson(i)) + "&p2=");
        if (reply.find("\"success\":true") == std::string::npos)
            ++failed;
    }
    const double uploadMs = Ms(std::chrono::steady_clock::now() - t0);
    if (failed) {
        std::fprintf(stderr, "bench_server: %d uploads failed\n", failed);
        ok = false;
    }
    const std::string listUrl = base + "/Contacts/DoContact.ashx?act=ListContact";
    std::vector<double> times;
    for (int run = 0; run < 7; ++run) {
        const auto s = std::chrono::steady_clock::now();
        const std::string reply = Post(curl, listUrl, "limit=5000&start=0&searchKey=&tag=");
        times.push_back(Ms(std::chrono::steady_clock::now() - s));
        AOut.ListBytes = reply.size();
        if (reply.find("\"total\":5000") == std::string::npos) {
            std::fprintf(stderr, "bench_server: listing incomplete\n");
            ok = false;
        }
    }
    std::sort(times.begin(), times.end());
    AOut.UploadPerSecond = kContacts / (uploadMs / 1000.0);
    AOut.ListMs = times[times.size() / 2];
    if (AThen)
        AThen(base, curl);
    curl_easy_cleanup(curl);
    return ok;
}

// The bounded mixed workload: 16 clients, each signed in to an account of
// its own on the server ABases[i % n], send 200 requests in a fixed cycle.
// Returns requests per second, or -1 when a request failed.
double MixedWorkload(nimbra::TNimbraStore& AStore, const std::vector<std::string>& ABases) {
    const int kClients = 16;
    const int kRequests = 200;
    for (int i = 0; i < kClients; ++i)
        if (!AStore.FindAccountByName("mix" + std::to_string(i)) &&
            !nimbra::CreateAccount(AStore, "mix" + std::to_string(i), "mix", "", "").empty())
            return -1;
    std::vector<CURL*> clients;
    for (int i = 0; i < kClients; ++i) {
        CURL* c = curl_easy_init();
        curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        const std::string& base = ABases[static_cast<std::size_t>(i) % ABases.size()];
        // Sign-ins (argon2) are not part of the workload.
        if (Post(c, base + "/Common/DoUser.ashx?act=UserLogin", LoginBody("mix" + std::to_string(i), "mix"))
                .find("\"success\":true") == std::string::npos)
            return -1;
        clients.push_back(c);
    }
    std::atomic<int> failed{0};
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i)
        threads.emplace_back([&, i] {
            CURL* c = clients[static_cast<std::size_t>(i)];
            const std::string& base = ABases[static_cast<std::size_t>(i) % ABases.size()];
            const std::string upload = base + "/Contacts/DoContact.ashx?act=UpdateContactDetail";
            long long last = 0;
            for (int r = 0; r < kRequests; ++r) {
                std::string reply;
                switch (r % 10) {
                case 0:
                case 4:
                case 7: {
                    // Two new contacts and one change of the last one.
                    const bool change = r % 10 == 7 && last > 0;
                    reply = Post(c, upload,
                                 "p=" + Escape(c, ContactJson(i * 1000 + r, change ? last : 0)) + "&p2=");
                    const std::size_t at = reply.find("\"ContactID\":");
                    if (at != std::string::npos)
                        last = std::atoll(reply.c_str() + at + 12);
                    break;
                }
                case 1:
                case 5:
                case 8:
                    reply = Post(c, base + "/Common/DoMessage.ashx?act=GetMessage", "");
                    break;
                case 2:
                case 6:
                    reply = Post(c, base + "/Contacts/DoContact.ashx?act=ListContact",
                                 "limit=50&start=0&searchKey=&tag=");
                    break;
                case 3:
                    reply = Post(c, base + "/Contacts/DoContactTags.ashx?act=ListTags", "UserID=");
                    break;
                default:
                    reply = Post(c, base + "/Common/DoUser.ashx?act=GetUserInfo", "");
                    if (reply.find("LoginUserID") != std::string::npos)
                        reply = "\"success\":true";
                    break;
                }
                if (reply.find("\"success\":true") == std::string::npos)
                    ++failed;
            }
        });
    for (auto& t : threads)
        t.join();
    const double seconds = Ms(std::chrono::steady_clock::now() - t0) / 1000.0;
    for (CURL* c : clients)
        curl_easy_cleanup(c);
    if (failed) {
        std::fprintf(stderr, "bench_server: %d mixed requests failed\n", failed.load());
        return -1;
    }
    return kClients * kRequests / seconds;
}

} // namespace

int main(int argc, char** argv) {
    const bool onlyMixed = argc > 1 && std::string(argv[1]) == "mixed";
    std::string tmpl = (std::filesystem::temp_directory_path() / "nimbra-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        return 1;
    const std::string dir = tmpl;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int rc = 0;
    TStoreFigures sqlite;
    double p99 = -1;
    std::size_t pollCount = 0;
    int signInCount = 0;
    int refusedCount = 0;
    // SQLite: uploads, listings, and the sign-in storm.
    const bool sqliteOk =
        onlyMixed ||
        UploadAndList(
            nimbra::OpenDataFolder(dir + "/data"), sqlite, [&](const std::string& base, CURL* curl) {
                // Sign-in storm: 8 clients sign in again and again (each check is
                // argon2 with 64 MiB) while one signed-in client polls its status.
                std::atomic<bool> stop{false};
                std::atomic<int> signIns{0}, refused{0};
                std::vector<std::thread> storm;
                const std::string loginBody = LoginBody("bench", "bench");
                for (int i = 0; i < 8; ++i)
                    storm.emplace_back([&, i] {
                        CURL* c = curl_easy_init();
                        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
                        const std::string from = "127.0.0." + std::to_string(2 + i);
                        curl_easy_setopt(c, CURLOPT_INTERFACE, from.c_str());
                        while (!stop) {
                            const std::string reply =
                                Post(c, base + "/Common/DoUser.ashx?act=UserLogin", loginBody);
                            if (reply.find("\"success\":true") != std::string::npos)
                                ++signIns;
                            else
                                ++refused;
                        }
                        curl_easy_cleanup(c);
                    });
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                std::vector<double> polls;
                const std::string pollUrl = base + "/Common/DoMessage.ashx?act=GetMessage";
                const auto stormStart = std::chrono::steady_clock::now();
                while (std::chrono::steady_clock::now() - stormStart < std::chrono::seconds(6)) {
                    const auto s = std::chrono::steady_clock::now();
                    const std::string reply = Post(curl, pollUrl, "");
                    polls.push_back(Ms(std::chrono::steady_clock::now() - s));
                    if (reply.find("\"success\":true") == std::string::npos) {
                        std::fprintf(stderr, "bench_server: status poll failed during sign-ins: %s\n",
                                     reply.c_str());
                        rc = 1;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                stop = true;
                for (auto& t : storm)
                    t.join();
                std::sort(polls.begin(), polls.end());
                p99 = polls.empty() ? -1 : polls[std::min(polls.size() - 1, polls.size() * 99 / 100)];
                pollCount = polls.size();
                signInCount = signIns.load();
                refusedCount = refused.load();
            });
    if (!sqliteOk)
        rc = 1;
    if (!onlyMixed) {
        std::printf("server.upload_contacts_per_s: %.0f\n", sqlite.UploadPerSecond);
        std::printf("server.list_contact_5000_ms: %.1f\n", sqlite.ListMs);
        std::printf("server.list_contact_5000_bytes: %zu\n", sqlite.ListBytes);
        std::printf("server.signin_concurrent_p99_ms: %.1f\n", p99);
        std::printf("server.signin_concurrent_polls: %zu\n", pollCount);
        std::printf("server.signin_concurrent_signins: %d\n", signInCount);
        std::printf("server.signin_concurrent_refused: %d\n", refusedCount);
        std::fflush(stdout);
    }

    nimbra_test::TPgTestCluster cluster;
    const bool pgUp = cluster.Start(true);
    if (!pgUp) {
        std::fprintf(stderr, "bench_server: PostgreSQL did not start: %s\n", cluster.ErrorText().c_str());
        rc = 1;
    } else if (!onlyMixed) {
        TStoreFigures pg;
        const std::string db = cluster.NewDatabase();
        if (db.empty() || !UploadAndList(nimbra::OpenStore(std::string(), db, 8), pg))
            rc = 1;
        std::printf("server.pg.upload_contacts_per_s: %.0f\n", pg.UploadPerSecond);
        std::printf("server.pg.list_contact_5000_ms: %.1f\n", pg.ListMs);
        std::printf("server.pg.list_contact_5000_bytes: %zu\n", pg.ListBytes);
        std::fflush(stdout);
    }

    // The mixed workload: the three layouts run in turns, three rounds, and
    // each figure is the median of its rounds (the machine's other load
    // then weighs on all three alike).
    {
        struct TLayout {
            const char* Key;
            std::unique_ptr<nimbra::TNimbraStore> Store;
            std::vector<std::unique_ptr<TServerProcess>> Servers;
            std::vector<std::string> Bases;
            std::vector<double> Rps;
        };
        std::vector<TLayout> layouts;
        {
            const std::string mixDir = dir + "/mix";
            TLayout l{"server.mixed_rps", nimbra::OpenDataFolder(mixDir), {}, {}, {}};
            l.Servers.push_back(std::make_unique<TServerProcess>(std::vector<std::string>{"--data", mixDir}));
            layouts.push_back(std::move(l));
        }
        for (const int processes : {1, 2}) {
            const std::string mixDb = pgUp ? cluster.NewDatabase() : std::string();
            if (mixDb.empty())
                continue;
            TLayout l{processes == 1 ? "server.pg.mixed_rps_1proc" : "server.pg.mixed_rps_2proc",
                      nimbra::OpenStore(std::string(), mixDb, 2),
                      {},
                      {},
                      {}};
            for (int p = 0; p < processes; ++p)
                l.Servers.push_back(std::make_unique<TServerProcess>(std::vector<std::string>{
                    "--database", mixDb, "--db-connections", processes == 1 ? "8" : "4"}));
            layouts.push_back(std::move(l));
        }
        for (TLayout& l : layouts)
            for (const auto& server : l.Servers)
                l.Bases.push_back(server->Base());
        for (int round = 0; round < 3; ++round)
            for (TLayout& l : layouts) {
                const bool up = std::none_of(l.Bases.begin(), l.Bases.end(),
                                             [](const std::string& b) { return b.empty(); });
                l.Rps.push_back(up ? MixedWorkload(*l.Store, l.Bases) : -1);
            }
        for (TLayout& l : layouts) {
            std::sort(l.Rps.begin(), l.Rps.end());
            const double median = l.Rps[l.Rps.size() / 2];
            if (l.Rps.front() < 0)
                rc = 1;
            std::printf("%s: %.0f\n", l.Key, median);
        }
        std::fflush(stdout);
    }
    curl_global_cleanup();
    cluster.Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return rc;
}
