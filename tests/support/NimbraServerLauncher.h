#pragma once

// The one way tests and benchmarks start a nimbra-server: a process on a
// free port of the loopback interface with a data folder of its own. It
// needs Qt Core only (no test framework), so benchmarks use it too.

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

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
        : FExe(AExe), FDataDir(ADataDir), FExtraArgs(AExtraArgs) {
        // The server's complaints show in the test's output.
        FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    ~TNimbraServerLauncher() { Stop(); }
    TNimbraServerLauncher(const TNimbraServerLauncher&) = delete;
    TNimbraServerLauncher& operator=(const TNimbraServerLauncher&) = delete;

    // Runs one administration command of the server on the data folder
    // ("add-user", "set-constant", ...); true on exit code 0.
    bool Command(const QStringList& AArgs) const {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(FExe, QStringList{QStringLiteral("--data"), FDataDir} + AArgs);
        if (!p.waitForFinished(30000))
            return false;
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    // Starts the server on 127.0.0.1 and a free port and reads the address
    // it listens on from its first line. False (with ErrorText()) when it
    // did not start, said something else, or listens anywhere but on
    // loopback.
    bool Start() {
        Stop();
        FBase.clear();
        FPort = 0;
        FProcess.start(FExe, QStringList{QStringLiteral("--data"), FDataDir, QStringLiteral("--listen"),
                                         QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                                         QStringLiteral("0")} +
                                 FExtraArgs);
        if (!FProcess.waitForStarted(10000)) {
            FError = QStringLiteral("cannot start %1: %2").arg(FExe, FProcess.errorString());
            return false;
        }
        static const QRegularExpression re(QStringLiteral("listening on ([0-9a-fA-F.:]+):([0-9]+)\\s*\\n"));
        QByteArray out;
        for (int i = 0; i < 100; ++i) {
            FProcess.waitForReadyRead(100);
            out += FProcess.readAllStandardOutput();
            const auto m = re.match(QString::fromUtf8(out));
            if (!m.hasMatch()) {
                if (FProcess.state() == QProcess::NotRunning)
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

    void Stop() {
        if (FProcess.state() == QProcess::NotRunning)
            return;
        FProcess.terminate();
        if (!FProcess.waitForFinished(10000)) {
            FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }

    // "http://127.0.0.1:<port>" once started.
    const QString& BaseUrl() const { return FBase; }
    int Port() const { return FPort; }
    const QString& ErrorText() const { return FError; }

private:
    QString FExe;
    QString FDataDir;
    QStringList FExtraArgs;
    QProcess FProcess;
    QString FBase;
    int FPort = 0;
    QString FError;
};
