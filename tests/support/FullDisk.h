#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

// A folder where writing runs out of room, for the error paths of the
// writers. Preferred: a small tmpfs mounted for the test (needs the right
// to mount) and filled up by a ballast file. Else: a limit on the size of
// the files this process writes (RLIMIT_FSIZE), so that a write beyond a
// given size fails as on a full disk. Setting KT_TEST_FULLDISK=limit picks
// the second way even where mounting works; so does ABytesExact, for tests
// that need room to run out at a given byte rather than a given page.
class TFullDisk {
public:
    explicit TFullDisk(qint64 ASize = 1024 * 1024, bool ABytesExact = false) {
        if (!FDir.isValid()) {
            FReason = QStringLiteral("no temporary folder");
            return;
        }
        const bool wantLimit = ABytesExact || qgetenv("KT_TEST_FULLDISK") == "limit";
        const QByteArray options = "size=" + QByteArray::number(ASize);
        if (!wantLimit && ::mount("tmpfs", QFile::encodeName(FDir.path()).constData(), "tmpfs",
                                  MS_NOSUID | MS_NODEV, options.constData()) == 0) {
            FMounted = true;
            return;
        }
        const QString mountError =
            wantLimit ? QStringLiteral("not tried") : QString::fromLocal8Bit(std::strerror(errno));
        rlimit limit{};
        if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) {
            FReason = QStringLiteral("cannot mount a small tmpfs (%1) and cannot limit file sizes (%2)")
                          .arg(mountError, QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        FLimitMode = true;
    }
    ~TFullDisk() {
        Release();
        if (FMounted)
            ::umount2(QFile::encodeName(FDir.path()).constData(), MNT_DETACH);
    }
    TFullDisk(const TFullDisk&) = delete;
    TFullDisk& operator=(const TFullDisk&) = delete;

    bool IsUsable() const { return FMounted || FLimitMode; }
    QString Reason() const { return FReason; }
    QString Kind() const {
        return FMounted ? QStringLiteral("small tmpfs") : QStringLiteral("file-size limit");
    }
    QString Folder() const { return FDir.path() + QLatin1Char('/'); }
    QString File(const QString& AName) const { return FDir.filePath(AName); }

    // From now on about AFreeBytes can still be written: on the tmpfs a
    // ballast file takes the rest of the room; under the limit no file may
    // grow beyond AFreeBytes.
    void Fill(qint64 AFreeBytes = 0) {
        Release();
        if (FLimitMode) {
            ::getrlimit(RLIMIT_FSIZE, &FSavedLimit);
            FSavedSignal = std::signal(SIGXFSZ, SIG_IGN); // a failing write, not a killed process
            rlimit limit = FSavedLimit;
            limit.rlim_cur = rlim_t(AFreeBytes);
            ::setrlimit(RLIMIT_FSIZE, &limit);
            FLimited = true;
            return;
        }
        QFile ballast(File(QStringLiteral(".ballast")));
        if (!ballast.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return;
        const QByteArray block(4096, 'x');
        while (FreeBytes() > AFreeBytes)
            if (ballast.write(block.constData(), qMin<qint64>(block.size(), FreeBytes() - AFreeBytes)) <= 0)
                break;
    }
    // Room again.
    void Release() {
        if (FLimited) {
            ::setrlimit(RLIMIT_FSIZE, &FSavedLimit);
            std::signal(SIGXFSZ, FSavedSignal);
            FLimited = false;
        }
        if (FMounted)
            QFile::remove(File(QStringLiteral(".ballast")));
    }

private:
    qint64 FreeBytes() const {
        struct statvfs info {};
        if (::statvfs(QFile::encodeName(FDir.path()).constData(), &info) != 0)
            return 0;
        return qint64(info.f_bavail) * qint64(info.f_frsize);
    }

    QTemporaryDir FDir;
    QString FReason;
    bool FMounted = false;
    bool FLimitMode = false;
    bool FLimited = false;
    rlimit FSavedLimit{};
    void (*FSavedSignal)(int) = SIG_DFL;
};
