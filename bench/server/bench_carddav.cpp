// The address-book door with a real client: vdirsyncer syncing 1,000 cards
// with nimbra-server (SQLite, its own process on loopback) and, in the
// same run, with Radicale, whose figures are printed beside ours.
//
//   server.carddav_upload_1000_s    1,000 new cards from a folder to an empty address book
//   server.carddav_download_1000_s  a first sync of them into an empty folder (a new phone)
//   server.carddav_nochange_sync_s  a sync with nothing changed
//   server.radicale_carddav_...     the same against Radicale
#include "NimbraServer.h"
#include "NimbraServerProcess.h"
#include "NimbraText.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The status is that of std::system, 0 when the command succeeded. The redirection is appended as
// text, so in a pipeline it covers only the last command, whose status is also the one returned.
int RunQuiet(const std::string& ACommand) {
    return std::system((ACommand + " >/dev/null 2>&1").c_str());
}

int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port field is still zero here, which lets the kernel pick an unused port; getsockname
    // then reads the chosen number back into the same struct.
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    // The socket must be closed before the server can bind the port, so the number returned is not
    // reserved.
    close(s);
    return ntohs(a.sin_port);
}

// A vdirsyncer configuration of a folder and an address book.
fs::path Config(const fs::path& ADir, const std::string& AUrl, const std::string& AUser,
                const std::string& APassword) {
    fs::create_directories(ADir / "local");
    fs::create_directories(ADir / "status");
    const fs::path config = ADir / "config";
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before vdirsyncer reads it.
    std::ofstream(config) << "[general]\nstatus_path = \"" << (ADir / "status").string()
                          << "/\"\n\n[pair c]\na = \"c_local\"\nb = \"c_remote\"\ncollections = null\n\n"
                             "[storage c_local]\ntype = \"filesystem\"\npath = \""
                          << (ADir / "local").string()
                          << "/\"\nfileext = \".vcf\"\n\n[storage c_remote]\ntype = \"carddav\"\nurl = \""
                          << AUrl << "\"\nusername = \"" << AUser << "\"\npassword = \"" << APassword
                          << "\"\n";
    // vdirsyncer wants a discover before the first sync, and yes answers its questions. yes has a
    // redirection of its own because the one from RunQuiet reaches only vdirsyncer.
    RunQuiet("yes 2>/dev/null | vdirsyncer -c " + config.string() + " discover");
    return config;
}

// Seconds of wall-clock time for a whole vdirsyncer process, its start-up included. A failed sync
// is reported on stderr and its time is still returned.
double TimedSync(const fs::path& AConfig) {
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = RunQuiet("vdirsyncer -c " + AConfig.string() + " sync");
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0)
        std::cerr << "vdirsyncer failed on " << AConfig << '\n';
    return s;
}

struct TFigures {
    double Upload = 0, Download = 0, NoChange = 0;
};

// The address book at AUrl must start empty. Two setups with separate folders and status share it:
// "up" fills it, then "down" fetches from it, so the order of the syncs matters.
TFigures Measure(const fs::path& ADir, const std::string& AUrl, const std::string& AUser,
                 const std::string& APassword) {
    TFigures f;
    const fs::path up = Config(ADir / "up", AUrl, AUser, APassword);
    // The cards are written after discover and before the timed sync, so neither is part of the
    // upload figure. Card 7 becomes bench-7.vcf with the phone number +1 555 1007.
    for (int i = 0; i < 1000; ++i) {
        const std::string uid = "bench-" + std::to_string(i);
        std::ofstream(ADir / "up" / "local" / (uid + ".vcf"))
            << "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" << uid << "\r\nFN:Person " << i << "\r\nN:" << i
            << ";Person;;;\r\nTEL;TYPE=CELL:+1 555 " << 1000 + i << "\r\nEMAIL;TYPE=INTERNET,HOME:p" << i
            << "@example.org\r\nADR;TYPE=HOME:;;" << i << " Main St;Town;;12345;Land\r\nNOTE:Met at "
            << "the fair\r\nEND:VCARD\r\n";
    }
    f.Upload = TimedSync(up);
    const fs::path down = Config(ADir / "down", AUrl, AUser, APassword);
    f.Download = TimedSync(down);
    // The same configuration again: the status saved by the download lets vdirsyncer find nothing
    // to transfer.
    f.NoChange = TimedSync(down);
    std::size_t files = 0;
    // Counting in the second folder checks both directions, since a card gets there only through
    // the server.
    for (const auto& e : fs::directory_iterator(ADir / "down" / "local"))
        files += e.path().extension() == ".vcf";
    if (files != 1000)
        std::cerr << "only " << files << " cards arrived from " << AUrl << '\n';
    return f;
}

} // namespace

int main() {
    if (RunQuiet("command -v vdirsyncer") != 0) {
        std::cerr << "bench_carddav needs vdirsyncer (apt-get install vdirsyncer)\n";
        return 1;
    }
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char tmpl[] = "/tmp/nimbra-bench-carddav-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    const std::string data = (dir / "data").string();
    {
        // The inner block closes this store before the server process opens the same folder.
        // CreateAccount returns an empty text on success.
        auto store = nimbra::OpenDataFolder(data);
        if (!nimbra::CreateAccount(*store, "bench", "bench-secret", "", "").empty())
            return 1;
    }
    TFigures ours;
    {
        TServerProcess server({"--data", data});
        if (server.Base().empty()) {
            std::cerr << "nimbra-server did not start\n";
            return 1;
        }
        ours =
            Measure(dir / "ours", server.Base() + "/dav/addressbooks/1/contacts/", "bench", "bench-secret");
    }
    std::cout << "server.carddav_upload_1000_s: " << ours.Upload << '\n'
              << "server.carddav_download_1000_s: " << ours.Download << '\n'
              << "server.carddav_nochange_sync_s: " << ours.NoChange << '\n';

    if (RunQuiet("command -v radicale") == 0) {
        // Chosen before the fork, so that child and parent both know the port.
        const int port = FreePort();
        const pid_t pid = fork();
        if (pid == 0) {
            execlp("radicale", "radicale", "--server-hosts", ("127.0.0.1:" + std::to_string(port)).c_str(),
                   "--auth-type", "none", "--storage-filesystem-folder", (dir / "radicale").c_str(),
                   "--logging-level", "error", static_cast<char*>(nullptr));
            // Reached only if execlp fails. _exit skips flushing the output buffers copied by
            // fork, which could print our figures twice.
            _exit(127);
        }
        const std::string base = "http://127.0.0.1:" + std::to_string(port);
        bool up = false;
        // Up to 100 tries with pauses of 100 ms, so about ten seconds of waiting; curl -f also
        // counts an HTTP error as not ready.
        for (int i = 0; i < 100 && !up; ++i) {
            up = RunQuiet("curl -sf -X OPTIONS " + base + "/") == 0;
            if (!up)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // The single quotes keep the shell from touching the double quotes in the XML. Any
        // password will do with the auth type none.
        RunQuiet("curl -sf -u bench:x -X MKCOL " + base +
                 "/bench/contacts/ --data '<?xml version=\"1.0\"?><D:mkcol xmlns:D=\"DAV:\" "
                 "xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><D:set><D:prop><D:resourcetype><D:collection/>"
                 "<C:addressbook/></D:resourcetype></D:prop></D:set></D:mkcol>'");
        const TFigures theirs = Measure(dir / "radicale-run", base + "/bench/contacts/", "bench", "x");
        kill(pid, SIGTERM);
        // Waiting for the exit keeps Radicale from still using its storage folder when it is
        // removed below.
        waitpid(pid, nullptr, 0);
        std::cout << "server.radicale_carddav_upload_1000_s: " << theirs.Upload << '\n'
                  << "server.radicale_carddav_download_1000_s: " << theirs.Download << '\n'
                  << "server.radicale_carddav_nochange_sync_s: " << theirs.NoChange << '\n';
    } else {
        std::cerr << "radicale is not installed: no figures beside ours\n";
    }
    // With an error code remove_all does not throw, so a failed clean-up leaves the result of the
    // run unchanged.
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
