// Prints:
//   server.upload_contacts_per_s: uploads of 5,000 contacts (one request
//     each, one keep-alive connection, as the client's sync-up sends them)
//   server.list_contact_5000_ms: median time of one ListContact request that
//     returns all 5,000 contacts (limit 5000), over 7 requests
//   server.signin_concurrent_p99_ms: the 99th percentile latency of other
//     requests (the status poll of a signed-in client) while 8 clients, each
//     from an address of its own, sign in over and over for 6 seconds
// The server runs in this process on a free loopback port with a fresh data
// folder that is removed afterwards.

#include "NimbraServer.h"
#include "NimbraText.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

} // namespace

int main() {
    const int kContacts = 5000;
    std::string tmpl = (std::filesystem::temp_directory_path() / "nimbra-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        return 1;
    const std::string dir = tmpl;
    int rc = 0;
    {
        nimbra::TNimbraServerOptions options;
        options.Port = 0;
        nimbra::TNimbraServer server(options, nimbra::OpenDataFolder(dir + "/data"));
        const int port = server.Start();
        if (port < 0 || !nimbra::CreateAccount(server.Store(), "bench", "bench", "", "").empty()) {
            std::fprintf(stderr, "bench_server: server did not start\n");
            return 1;
        }
        const std::string base = "http://127.0.0.1:" + std::to_string(port);
        curl_global_init(CURL_GLOBAL_DEFAULT);
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);

        const std::string digest = nimbra::ClientMD5Hex("bench");
        const std::string login =
            Post(curl, base + "/Common/DoUser.ashx?act=UserLogin",
                 "username=bench&password=" + digest + "&validatecode=" + nimbra::MD5HexBytes(digest));
        if (login.find("\"success\":true") == std::string::npos) {
            std::fprintf(stderr, "bench_server: login failed: %s\n", login.c_str());
            return 1;
        }

        // A contact like the ones people keep: name, two phones, e-mail,
        // company, address, a note and two tags.
        const auto contactJson = [](int i) {
            const std::string n = std::to_string(i);
            return "{\"ID\":0,\"DATA\":["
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
                   n + "\"}],\"DELITEMS\":\"\",\"TAGITEMS\":\"[Friends][Group" + std::to_string(i % 20) +
                   "]\"}";
        };

        const std::string uploadUrl = base + "/Contacts/DoContact.ashx?act=UpdateContactDetail";
        const auto t0 = std::chrono::steady_clock::now();
        int failed = 0;
        for (int i = 0; i < kContacts; ++i) {
            const std::string reply = Post(curl, uploadUrl, "p=" + Escape(curl, contactJson(i)) + "&p2=");
            if (reply.find("\"success\":true") == std::string::npos)
                ++failed;
        }
        const double uploadMs = Ms(std::chrono::steady_clock::now() - t0);
        if (failed) {
            std::fprintf(stderr, "bench_server: %d uploads failed\n", failed);
            rc = 1;
        }

        const std::string listUrl = base + "/Contacts/DoContact.ashx?act=ListContact";
        std::vector<double> times;
        std::size_t bytes = 0;
        for (int run = 0; run < 7; ++run) {
            const auto s = std::chrono::steady_clock::now();
            const std::string reply = Post(curl, listUrl, "limit=5000&start=0&searchKey=&tag=");
            times.push_back(Ms(std::chrono::steady_clock::now() - s));
            bytes = reply.size();
            if (reply.find("\"total\":5000") == std::string::npos) {
                std::fprintf(stderr, "bench_server: listing incomplete\n");
                rc = 1;
            }
        }
        std::sort(times.begin(), times.end());

        // Sign-in storm: 8 clients sign in again and again (each check is
        // argon2 with 64 MiB) while one signed-in client polls its status.
        std::atomic<bool> stop{false};
        std::atomic<int> signIns{0}, refused{0};
        std::vector<std::thread> storm;
        const std::string loginBody =
            "username=bench&password=" + digest + "&validatecode=" + nimbra::MD5HexBytes(digest);
        for (int i = 0; i < 8; ++i)
            storm.emplace_back([&, i] {
                CURL* c = curl_easy_init();
                curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
                const std::string from = "127.0.0." + std::to_string(2 + i);
                curl_easy_setopt(c, CURLOPT_INTERFACE, from.c_str());
                while (!stop) {
                    const std::string reply = Post(c, base + "/Common/DoUser.ashx?act=UserLogin", loginBody);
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
                std::fprintf(stderr, "bench_server: status poll failed during sign-ins: %s\n", reply.c_str());
                rc = 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        stop = true;
        for (auto& t : storm)
            t.join();
        std::sort(polls.begin(), polls.end());
        const double p99 = polls.empty() ? -1 : polls[std::min(polls.size() - 1, polls.size() * 99 / 100)];

        std::printf("server.upload_contacts_per_s: %.0f\n", kContacts / (uploadMs / 1000.0));
        std::printf("server.list_contact_5000_ms: %.1f\n", times[times.size() / 2]);
        std::printf("server.list_contact_5000_bytes: %zu\n", bytes);
        std::printf("server.signin_concurrent_p99_ms: %.1f\n", p99);
        std::printf("server.signin_concurrent_polls: %zu\n", polls.size());
        std::printf("server.signin_concurrent_signins: %d\n", signIns.load());
        std::printf("server.signin_concurrent_refused: %d\n", refused.load());
        curl_easy_cleanup(curl);
        curl_global_cleanup();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return rc;
}
