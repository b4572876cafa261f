#pragma once

// The one way tests and benchmarks start a nimbra-server: a process on a
// free port of the loopback interface with a data folder of its own. It
// needs Qt Core only (no test framework), so benchmarks use it too.

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// The server runs as a child made with fork() and exec, not with QProcess:
// Qt starts children with a vfork-like clone whose child runs in the
// parent's memory, and ThreadSanitizer, which does not follow that clone,
// then loses track of the parent thread's locks and reports races that are
// none. A child's standard error is the test's.
class TKtChildProcess {
public:
    TKtChildProcess() = default;
    ~TKtChildProcess() { Stop(); }
    TKtChildProcess(const TKtChildProcess&) = delete;
    TKtChildProcess& operator=(const TKtChildProcess&) = delete;

    // Starts AExe; its standard output is read with ReadOutput() when
    // ACaptureOutput, else it goes nowhere. False when it cannot start.
    bool Start(const QString& AExe, const QStringList& AArgs, bool ACaptureOutput) {
        std::vector<QByteArray> args{AExe.toLocal8Bit()};
        for (const QString& arg : AArgs)
            args.push_back(arg.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        int out[2] = {-1, -1};
        if (ACaptureOutput ? pipe2(out, O_CLOEXEC) != 0
                           : (out[1] = open("/dev/null", O_WRONLY | O_CLOEXEC)) < 0)
            return false;
        FPid = fork();
        if (FPid == 0) {                      // the child: only async-signal-safe calls until exec
            prctl(PR_SET_PDEATHSIG, SIGKILL); // a test that stops dead takes its server along
            dup2(out[1], STDOUT_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        FOut = out[0];
        if (FPid < 0) {
            if (FOut >= 0)
                close(FOut);
            FOut = -1;
            return false;
        }
        return true;
    }
    bool Running() {
        Reap(0);
        return FPid > 0;
    }
    // What the child wrote within AMilliseconds (empty at its end).
    QByteArray ReadOutput(int AMilliseconds) {
        pollfd p{FOut, POLLIN, 0};
        if (FOut < 0 || poll(&p, 1, AMilliseconds) <= 0)
            return QByteArray();
        char buf[4096];
        const ssize_t n = read(FOut, buf, sizeof buf);
        return n > 0 ? QByteArray(buf, qsizetype(n)) : QByteArray();
    }
    // Waits at most AMilliseconds for the end; true when the child has
    // ended with exit code 0.
    bool WaitForExitCodeZero(int AMilliseconds) {
        QElapsedTimer timer;
        timer.start();
        while (Running() && timer.elapsed() < AMilliseconds)
            usleep(10000);
        return !Running() && FStatus == 0;
    }
    // Asks the child to end (SIGTERM), kills it after 10 s.
    void Stop() {
        if (Running()) {
            kill(FPid, SIGTERM);
            QElapsedTimer timer;
            timer.start();
            while (Running() && timer.elapsed() < 10000)
                usleep(10000);
            if (Running()) {
                kill(FPid, SIGKILL);
                Reap(-1);
            }
        }
        if (FOut >= 0)
            close(FOut);
        FOut = -1;
    }

private:
    // AWait 0: only when ended; -1: waits for the end.
    void Reap(int AWait) {
        if (FPid <= 0)
            return;
        int status = 0;
        if (waitpid(FPid, &status, AWait == 0 ? WNOHANG : 0) == FPid) {
            FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            FPid = -1;
        }
    }
    pid_t FPid = -1;
    int FOut = -1;
    int FStatus = -1;
};

// 127.0.0.0/8 or ::1.
inline bool IsLoopbackAddress(const QString& AAddress) {
    static const QRegularExpression v4(QStringLiteral("^127\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}$"));
    return v4.match(AAddress).hasMatch() || AAddress == QLatin1String("::1");
}

class TNimbraServerLauncher {
public:
    // AExe: the nimbra-server program; ADataDir: its data folder (created
    // by the server); AExtraArgs: further options of a running server
    // (for example "--upgrade-dir" and a folder).
    TNimbraServerLauncher(const QString& AExe, const QString& ADataDir, const QStringList& AExtraArgs = {})
        : FExe(AExe), FDataDir(ADataDir), FExtraArgs(AExtraArgs) {}
    ~TNimbraServerLauncher() { Stop(); }
    TNimbraServerLauncher(const TNimbraServerLauncher&) = delete;
    TNimbraServerLauncher& operator=(const TNimbraServerLauncher&) = delete;

    // Runs one administration command of the server on the data folder
    // ("add-user", "set-constant", ...); true on exit code 0.
    bool Command(const QStringList& AArgs) const {
        TKtChildProcess p;
        return p.Start(FExe, QStringList{QStringLiteral("--data"), FDataDir} + AArgs, false) &&
               p.WaitForExitCodeZero(30000);
    }

    // Starts the server on 127.0.0.1 and a free port and reads the address
    // it listens on from its first line. False (with ErrorText()) when it
    // did not start, said something else, or listens anywhere but on
    // loopback.
    bool Start() {
        Stop();
        FBase.clear();
        FPort = 0;
        if (!FProcess.Start(FExe,
                            QStringList{QStringLiteral("--data"), FDataDir, QStringLiteral("--listen"),
                                        QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                                        QStringLiteral("0")} +
                                FExtraArgs,
                            true)) {
            FError = QStringLiteral("cannot start %1").arg(FExe);
            return false;
        }
        static const QRegularExpression re(QStringLiteral("listening on ([0-9a-fA-F.:]+):([0-9]+)\\s*\\n"));
        QByteArray out;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000) {
            out += FProcess.ReadOutput(100);
            const auto m = re.match(QString::fromUtf8(out));
            if (!m.hasMatch()) {
                if (!FProcess.Running())
                    break;
                continue;
            }
            if (!IsLoopbackAddress(m.captured(1))) {
                FError = QStringLiteral("nimbra-server listens on %1, not on loopback").arg(m.captured(1));
                Stop();
                return false;
            }
            FPort = m.captured(2).toInt();
            FBase = QStringLiteral("http://%1:%2").arg(m.captured(1)).arg(FPort);
            return true;
        }
        FError = QStringLiteral("nimbra-server did not say where it listens: ") + QString::fromUtf8(out);
        Stop();
        return false;
    }

    void Stop() { FProcess.Stop(); }

    // "http://127.0.0.1:<port>" once started.
    const QString& BaseUrl() const { return FBase; }
    int Port() const { return FPort; }
    const QString& ErrorText() const { return FError; }

private:
    QString FExe;
    QString FDataDir;
    QStringList FExtraArgs;
    TKtChildProcess FProcess;
    QString FBase;
    int FPort = 0;
    QString FError;
};
