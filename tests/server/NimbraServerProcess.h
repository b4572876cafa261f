#pragma once

// A nimbra-server process on 127.0.0.1 and a free port, for tests and
// benchmarks that run several at once or kill one: started with the given
// options (a store among them), stopped with SIGTERM when destroyed.
// NIMBRA_SERVER_EXE names the program.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// A nimbra-server process on a free loopback port.
class TServerProcess {
public:
    explicit TServerProcess(const std::vector<std::string>& AArgs) {
        int out[2];
        if (pipe(out) != 0)
            return;
        FPid = fork();
        if (FPid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::vector<std::string> args = {NIMBRA_SERVER_EXE, "--listen", "127.0.0.1", "--port", "0"};
            args.insert(args.end(), AArgs.begin(), AArgs.end());
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        std::string line;
        char ch = 0;
        while (read(out[0], &ch, 1) == 1 && ch != '\n')
            line += ch;
        close(out[0]);
        const std::string prefix = "listening on 127.0.0.1:";
        if (line.rfind(prefix, 0) == 0)
            FBase = "http://127.0.0.1:" + line.substr(prefix.size());
    }
    ~TServerProcess() { Kill(SIGTERM); }
    TServerProcess(const TServerProcess&) = delete;
    TServerProcess& operator=(const TServerProcess&) = delete;

    // "http://127.0.0.1:<port>", empty when it did not start.
    const std::string& Base() const { return FBase; }
    void Kill(int ASignal) {
        if (FPid <= 0)
            return;
        kill(FPid, ASignal);
        int status = 0;
        waitpid(FPid, &status, 0);
        FPid = -1;
    }

private:
    pid_t FPid = -1;
    std::string FBase;
};
