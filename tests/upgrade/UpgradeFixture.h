#pragma once

// Shared pieces of the upgrade tests: real ZIP archives written with libzip,
// a real nimbra-server on a free loopback port serving a folder of lists and
// packages, a scratch program folder, and a view that records what the
// upgrade shows.

#include "AppFolders.h"
#include "NimbraServerLauncher.h"
#include "Settings.h"
#include "TestSupport.h"
#include "UpgradeEngine.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <deque>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <zip.h>

// Every file below a folder (relative paths, sorted), to see that nothing
// else appeared, not even a temporary file.
inline QStringList FilesBelow(const QString& AFolder) {
    QStringList files;
    QDirIterator it(AFolder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(AFolder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// A QCoreApplication for QProcess and friends; GUI tests create their
// QApplication first and this one is then not made.
inline void EnsureCoreApp() {
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "test_upgrade";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
}

inline QByteArray ReadAll(const QString& AFile) {
    QFile f(AFile);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool WriteAll(const QString& AFile, const QByteArray& AData) {
    QDir().mkpath(QFileInfo(AFile).absolutePath());
    QFile f(AFile);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(AData) == AData.size();
}

inline QString Sha256Hex(const QByteArray& AData) {
    return QString::fromLatin1(QCryptographicHash::hash(AData, QCryptographicHash::Sha256).toHex());
}

// Builds a ZIP archive entry by entry and writes it with libzip.
class TZipBuilder {
public:
    enum TKind { File, Dir, Link };
    struct TItem {
        QByteArray Name;
        QByteArray Data;
        TKind Kind = File;
        unsigned Mode = 0644;
        bool Stored = false; // no compression: the bytes appear as they are
    };
    TZipBuilder& Add(const QByteArray& AName, const QByteArray& AData, unsigned AMode = 0644,
                     bool AStored = false) {
        FItems.push_back({AName, AData, File, AMode, AStored});
        return *this;
    }
    TZipBuilder& AddDir(const QByteArray& AName) {
        FItems.push_back({AName, {}, Dir, 0755, false});
        return *this;
    }
    TZipBuilder& AddLink(const QByteArray& AName, const QByteArray& ATarget) {
        FItems.push_back({AName, ATarget, Link, 0777, false});
        return *this;
    }
    bool Write(const QString& AFile) const {
        QDir().mkpath(QFileInfo(AFile).absolutePath());
        QFile::remove(AFile);
        int error = 0;
        zip_t* za = zip_open(QFile::encodeName(AFile).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (!za)
            return false;
        for (const TItem& item : FItems) {
            zip_int64_t index = -1;
            if (item.Kind == Dir) {
                index = zip_dir_add(za, item.Name.constData(), ZIP_FL_ENC_UTF_8);
            } else {
                zip_source_t* src =
                    zip_source_buffer(za, item.Data.constData(), zip_uint64_t(item.Data.size()), 0);
                index = zip_file_add(za, item.Name.constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
                if (index < 0)
                    zip_source_free(src);
                else if (item.Stored)
                    zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_STORE, 0);
            }
            if (index < 0) {
                zip_discard(za);
                return false;
            }
            const unsigned type = item.Kind == Dir ? S_IFDIR : item.Kind == Link ? S_IFLNK : S_IFREG;
            zip_file_set_external_attributes(za, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t((type | item.Mode) << 16));
        }
        return zip_close(za) == 0; // the item buffers live until here
    }
    QByteArray Bytes() const {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("a.zip"));
        return Write(file) ? ReadAll(file) : QByteArray();
    }

private:
    std::vector<TItem> FItems;
};

// A scratch program folder that AppPath points to while it lives.
class TProgramFolder {
public:
    TProgramFolder() {
        EXPECT_TRUE(FDir.isValid());
        SetAppPath(FDir.path());
        QDir().mkpath(Path() + QStringLiteral("apptemp"));
    }
    ~TProgramFolder() { SetAppPath(QString()); }
    QString Path() const { return FDir.path() + QLatin1Char('/'); }
    QString File(const QString& AName) const { return Path() + AName; }

private:
    QTemporaryDir FDir;
};

// A nimbra-server on a free loopback port serving a folder of lists and
// packages.
class TUpgradeServer {
public:
    TUpgradeServer()
        : FServer(QString::fromUtf8(KT_DIST_DIR) + QStringLiteral("/nimbra-server"),
                  FDir.filePath(QStringLiteral("data")), {QStringLiteral("--upgrade-dir"), UpgradeDir()}) {
        EnsureCoreApp();
        QDir().mkpath(UpgradeDir());
        if (!FServer.Start())
            ADD_FAILURE() << FServer.ErrorText().toStdString();
    }
    QString Base() const { return FServer.BaseUrl(); }
    QString UpgradeDir() const { return FDir.filePath(QStringLiteral("upgrade")); }
    QString UrlOf(const QString& ARelPath) const {
        return Base() + QStringLiteral("/korvanta/Update/Win32/") + ARelPath;
    }
    // Places a file under the served folder.
    void Publish(const QString& ARelPath, const QByteArray& AData) {
        ASSERT_TRUE(WriteAll(UpgradeDir() + QLatin1Char('/') + ARelPath, AData));
    }

private:
    QTemporaryDir FDir; // before FServer, which is given its folders
    TNimbraServerLauncher FServer;
};

// One <app .../> entry of a published list.
struct TListEntry {
    QString Name = {};
    QString Title = {};
    QString Version = {};
    QString Dependence = {};
    QString Url = {}; // "auto": Package published as packages/<name>.zip
    QString Detail = {};
    QString Date = QStringLiteral("2024-05-01");
    qint64 Size = -1;                        // -1: the size of Package
    QString Sha256 = QStringLiteral("auto"); // "auto": the digest of Package; empty: no attribute
    QByteArray Package = {};
};

// Writes the list and its packages into the server's folder.
inline void PublishList(TUpgradeServer& AServer, const QString& AListName, std::vector<TListEntry> AEntries) {
    QString xml =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ktUpgradeAppList>\n <ktAppList>\n");
    for (TListEntry& e : AEntries) {
        if (e.Url == QLatin1String("auto")) {
            const QString rel = QStringLiteral("packages/") + e.Name + QStringLiteral(".zip");
            AServer.Publish(rel, e.Package);
            e.Url = AServer.UrlOf(rel);
        }
        auto attr = [](const char* AName, const QString& AValue) {
            return QStringLiteral(" %1=\"%2\"").arg(QString::fromLatin1(AName), AValue.toHtmlEscaped());
        };
        xml += QStringLiteral("  <app") + attr("name", e.Name) + attr("title", e.Title) +
               attr("version", e.Version) + attr("upgradedate", e.Date) +
               attr("size", QString::number(e.Size >= 0 ? e.Size : e.Package.size())) + attr("url", e.Url) +
               attr("dependence", e.Dependence) + attr("upgradedetail", e.Detail);
        if (!e.Sha256.isEmpty())
            xml += attr("sha256", e.Sha256 == QLatin1String("auto") ? Sha256Hex(e.Package) : e.Sha256);
        xml += QStringLiteral("/>\n");
    }
    xml += QStringLiteral(" </ktAppList>\n</ktUpgradeAppList>\n");
    AServer.Publish(AListName, xml.toUtf8());
}

// Records what the upgrade shows.
class TRecordingView : public IUpgradeView {
public:
    const TUpgradeEngine* Engine = nullptr;
    std::map<int, QStringList> StatusHistory; // row -> statuses in order
    QStringList Notices;
    QStringList Tips;
    std::vector<int> TaskProgress, TotalProgress;
    int Shown = 0, Hidden = 0, Idle = 0;
    bool Visible = false;

    void RowStatusChanged(int ARow) override { StatusHistory[ARow] << Engine->Rows()[size_t(ARow)].Status; }
    void ShowProgress() override {
        ++Shown;
        Visible = true;
    }
    void HideProgress() override {
        ++Hidden;
        Visible = false;
    }
    void SetATaskProgress(int APercent) override { TaskProgress.push_back(APercent); }
    void SetTotalProgress(int APercent) override { TotalProgress.push_back(APercent); }
    void SetTipStr(const QString& AText) override { Tips << AText; }
    void ShowNotice(const QString& AText) override { Notices << AText; }
    void ProcessEvents() override { ++Idle; }
    void Clear() {
        StatusHistory.clear();
        Notices.clear();
        Tips.clear();
        TaskProgress.clear();
        TotalProgress.clear();
    }
};

// Writes the common settings file of the program folder with the host.
inline void WriteNimbraHost(const QString& AHost) {
    QDir().mkpath(GetAppDataPath());
    ASSERT_TRUE(WriteSettingsValue(GetCommonSettingsFile(), QString::fromLatin1(kGeneralSections),
                                   QStringLiteral("NimbraHost"), AHost));
}

// A small program with embedded version information (the project version)
// copied into the program folder under AName.
inline void InstallVersionedProgram(const QString& AName) {
    const QString target = AppPath() + AName;
    QFile::remove(target);
    ASSERT_TRUE(QFile::copy(QString::fromUtf8(KT_VERSIONED_STUB), target));
}
