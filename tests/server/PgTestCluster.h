#pragma once

// A private PostgreSQL cluster for tests and benchmarks: initdb into a new
// temporary folder, a server on 127.0.0.1 and a free port only (no Unix
// socket), password authentication with a random password kept in a
// password file, and everything removed at the end. Run as root, the
// cluster belongs to an unprivileged user ("postgres", else "nobody"),
// since PostgreSQL refuses to run as root. Needs only libpq and the
// standard library, so the benchmark uses it too.

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace nimbra_test {

class TPgTestCluster {
public:
    TPgTestCluster() = default;
    ~TPgTestCluster() { Stop(); }
    TPgTestCluster(const TPgTestCluster&) = delete;
    TPgTestCluster& operator=(const TPgTestCluster&) = delete;

    // Starts the cluster. ADurable false turns fsync off (tests); true keeps
    // fsync on and commits without waiting for the WAL flush
    // (synchronous_commit off: what SQLite's WAL with synchronous=NORMAL
    // promises: a crash of the machine may lose the last commits, never
    // damages the data), for the benchmark. False, with ErrorText(), when
    // PostgreSQL cannot be found or does not start.
    bool Start(bool ADurable = false) {
        namespace fs = std::filesystem;
        const std::string bin = FindBinDir();
        if (bin.empty())
            return Fail("PostgreSQL's initdb and pg_ctl were not found (install the Debian package "
                        "\"postgresql\"; scripts/install-deps.sh does)");
        std::string tmpl = (fs::temp_directory_path() / "nimbra-pg-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            return Fail("cannot create a temporary folder");
        FDir = tmpl;
        FPassword = RandomHex(24);
        FPassFile = FDir + "/pgpass";
        const std::string pwFile = FDir + "/initpw";
        { std::ofstream(pwFile) << FPassword << "\n"; }
        chmod(FDir.c_str(), 0700);
        if (geteuid() == 0) {
            const passwd* pw = getpwnam("postgres");
            if (!pw)
                pw = getpwnam("nobody");
            if (!pw)
                return Fail("running as root, and neither the user \"postgres\" nor \"nobody\" exists");
            FUser = pw->pw_name;
            // The cluster's own files belong to that user; the password
            // file of the clients stays ours.
            if (chown(FDir.c_str(), pw->pw_uid, pw->pw_gid) != 0 ||
                chown(pwFile.c_str(), pw->pw_uid, pw->pw_gid) != 0)
                return Fail("cannot hand the temporary folder to the user " + FUser);
        }
        FPort = FreePort();
        if (FPort <= 0)
            return Fail("no free loopback port");
        const std::string data = FDir + "/data";
        if (Run({bin + "/initdb", "-D", data, "-U", "nimbra", "-A", "scram-sha-256", "--pwfile=" + pwFile,
                 "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"},
                FDir + "/initdb.log") != 0)
            return Fail("initdb failed: " + ReadFile(FDir + "/initdb.log"));
        std::string options = "-c listen_addresses=127.0.0.1 -p " + std::to_string(FPort) +
                              " -c unix_socket_directories='' -c max_connections=200";
        options += ADurable ? " -c synchronous_commit=off"
                            : " -c fsync=off -c synchronous_commit=off -c full_page_writes=off";
        if (Run({bin + "/pg_ctl", "-D", data, "-l", FDir + "/server.log", "-w", "-t", "60", "-o", options,
                 "start"},
                FDir + "/pg_ctl.log") != 0) {
            Run({bin + "/pg_ctl", "-D", data, "-m", "immediate", "stop"}, FDir + "/pg_ctl_stop.log");
            return Fail("PostgreSQL did not start: " + ReadFile(FDir + "/pg_ctl.log") +
                        ReadFile(FDir + "/server.log"));
        }
        FBin = bin;
        FRunning = true;
        if (!StartGuard(data))
            return Fail("cannot start the cluster's guard process");
        {
            std::ofstream pass(FPassFile);
            pass << "127.0.0.1:" << FPort << ":*:nimbra:" << FPassword << "\n";
        }
        chmod(FPassFile.c_str(), 0600);
        return true;
    }

    void Stop() {
        if (FGuard > 0) {
            // The guard stops the cluster and removes the folder.
            close(FGuardPipe);
            int status = 0;
            while (waitpid(FGuard, &status, 0) < 0 && errno == EINTR) {
            }
            FGuard = -1;
            FRunning = false;
            FDir.clear();
            return;
        }
        if (FRunning) {
            Run({FBin + "/pg_ctl", "-D", FDir + "/data", "-m", "fast", "-w", "-t", "30", "stop"},
                FDir + "/pg_ctl_stop.log");
            FRunning = false;
        }
        if (!FDir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(FDir, ec);
            FDir.clear();
        }
    }

    // A new, empty database; its connection text, or empty (with
    // ErrorText()).
    std::string NewDatabase() {
        const std::string name = "nimbra_" + std::to_string(getpid()) + "_" + std::to_string(++FDatabases);
        PGconn* c = PQconnectdb(ConnInfo("postgres").c_str());
        if (PQstatus(c) != CONNECTION_OK) {
            Fail(std::string("cannot connect to the test cluster: ") + PQerrorMessage(c));
            PQfinish(c);
            return std::string();
        }
        char* ident = PQescapeIdentifier(c, name.c_str(), name.size());
        PGresult* r = PQexec(
            c, (std::string("CREATE DATABASE ") + ident + " TEMPLATE template0 ENCODING 'UTF8'").c_str());
        PQfreemem(ident);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        if (!ok)
            Fail(std::string("CREATE DATABASE failed: ") + PQresultErrorMessage(r));
        PQclear(r);
        PQfinish(c);
        return ok ? ConnInfo(name) : std::string();
    }

    // A "postgresql://" address of a database of the cluster; the password
    // comes from the password file, never from the address.
    std::string ConnInfo(const std::string& ADatabase) const {
        return "postgresql://nimbra@127.0.0.1:" + std::to_string(FPort) + "/" + ADatabase +
               "?passfile=" + FPassFile + "&connect_timeout=10";
    }

    const std::string& ErrorText() const { return FError; }
    bool Running() const { return FRunning; }

private:
    bool Fail(const std::string& AText) {
        FError = AText;
        return false;
    }

    // A process that waits until this one closes its pipe, which happens
    // at Stop() or when this process ends in any way (a crash included),
    // then stops the cluster and removes its folder.
    bool StartGuard(const std::string& AData) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        const passwd* pw = FUser.empty() ? nullptr : getpwnam(FUser.c_str());
        const uid_t uid = pw ? pw->pw_uid : getuid();
        const gid_t gid = pw ? pw->pw_gid : getgid();
        const std::string pgctl = FBin + "/pg_ctl";
        const pid_t pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            // Only calls that are safe after fork() until exec.
            if (dup2(fds[0], 0) < 0)
                _exit(126);
            setsid();
            if (pw && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
                _exit(126);
            execl("/bin/sh", "sh", "-c",
                  "while read _; do :; done; \"$0\" -D \"$1\" -m fast -w -t 30 stop >/dev/null 2>&1;"
                  " rm -rf \"$2\"",
                  pgctl.c_str(), AData.c_str(), FDir.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[0]);
        FGuard = pid;
        FGuardPipe = fds[1];
        return true;
    }

    static std::string FindBinDir() {
        namespace fs = std::filesystem;
        std::vector<std::string> dirs;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec))
            dirs.push_back(e.path().string() + "/bin");
        std::sort(dirs.rbegin(), dirs.rend()); // the newest first
        for (const std::string& d : dirs)
            if (access((d + "/initdb").c_str(), X_OK) == 0 && access((d + "/pg_ctl").c_str(), X_OK) == 0)
                return d;
        return std::string();
    }

    static std::string RandomHex(int ABytes) {
        std::random_device rd;
        std::string out;
        static const char* const kHex = "0123456789abcdef";
        for (int i = 0; i < ABytes; ++i) {
            const unsigned v = rd() & 0xFF;
            out += kHex[v >> 4];
            out += kHex[v & 15];
        }
        return out;
    }

    static int FreePort() {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        int port = -1;
        if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port = ntohs(addr.sin_port);
        close(s);
        return port;
    }

    static std::string ReadFile(const std::string& APath) {
        std::ifstream in(APath);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Runs a program (as the cluster's user when we are root) with its
    // output in ALog; returns its exit code, or -1.
    int Run(const std::vector<std::string>& AArgs, const std::string& ALog) const {
        const pid_t pid = fork();
        if (pid < 0)
            return -1;
        if (pid == 0) {
            if (!FUser.empty()) {
                const passwd* pw = getpwnam(FUser.c_str());
                if (!pw || setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0)
                    _exit(126);
            }
            if (chdir(FDir.c_str()) != 0)
                _exit(126);
            std::FILE* log = std::fopen(ALog.c_str(), "w");
            if (log) {
                dup2(fileno(log), 1);
                dup2(fileno(log), 2);
            }
            std::vector<char*> argv;
            for (const std::string& a : AArgs)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string FDir;
    std::string FBin;
    std::string FUser;
    std::string FPassword;
    std::string FPassFile;
    std::string FError;
    int FPort = 0;
    int FDatabases = 0;
    pid_t FGuard = -1;
    int FGuardPipe = -1;
    bool FRunning = false;
};

} // namespace nimbra_test
