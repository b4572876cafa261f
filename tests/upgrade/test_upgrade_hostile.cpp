// A hostile package server: packages that fail their digest while another
// download is still running, archives whose headers lie about their sizes,
// and downloads that drip a few bytes a second.
#include "UpgradeFixture.h"

#include "FinishUpgrade.h"
#include "LoopbackPeer.h"
#include "UpgradePackage.h"

#include <QDirIterator>
#include <QElapsedTimer>

#include <cstring>

namespace {

// Rewrites the uncompressed size that the local header and the central
// directory declare for every entry named AName (the data stays as it is).
bool DeclareSize(QByteArray& AZip, const QByteArray& AName, quint32 ASize) {
    auto put32 = [&](qsizetype AAt) {
        for (int i = 0; i < 4; ++i)
            AZip[AAt + i] = char((ASize >> (8 * i)) & 0xFF);
    };
    auto get16 = [&](qsizetype AAt) { return int(uchar(AZip[AAt])) | int(uchar(AZip[AAt + 1])) << 8; };
    int patched = 0;
    for (qsizetype at = 0; (at = AZip.indexOf("PK", at)) >= 0; at += 2) {
        if (AZip.mid(at, 4) == QByteArray("PK\x03\x04", 4) && AZip.mid(at + 30, get16(at + 26)) == AName) {
            put32(at + 22);
            ++patched;
        } else if (AZip.mid(at, 4) == QByteArray("PK\x01\x02", 4) &&
                   AZip.mid(at + 46, get16(at + 28)) == AName) {
            put32(at + 24);
            ++patched;
        }
    }
    return patched == 2;
}

class UpgradeHostileTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureCoreApp();
        ASSERT_FALSE(Server.Base().isEmpty());
        View.Engine = &Engine;
        Engine.SetListSource(Server.Base(), QStringLiteral("en"));
    }
    void LoadList(std::vector<TListEntry> AEntries) {
        PublishList(Server, QStringLiteral("ktUpgradeAppList.xml"), std::move(AEntries));
        ASSERT_TRUE(Engine.DownloadAndLoadList(QStringLiteral("ktAllApp")))
            << Engine.Client().LastError().toStdString();
    }

    TProgramFolder Folder;
    TUpgradeServer Server;
    TRecordingView View;
    TUpgradeEngine Engine{View};
};
} // namespace

// The run may end at any moment after a download, for example while the
// next package hangs. Whatever the contact manager's next start finds then
// must have passed its digest: here it starts while the second package is
// being fetched.
TEST_F(UpgradeHostileTest, NoUnverifiedPackageIsLeftWhileTheNextDownloadRuns) {
    const QByteArray honest = TZipBuilder().Add("ktUpgrade_New", "honest upgrade program", 0755).Bytes();
    const QByteArray evil = TZipBuilder().Add("ktUpgrade_New", "evil upgrade program", 0755).Bytes();
    struct TCase {
        const char* What;
        QByteArray Published;
        bool Valid;
    } cases[] = {{"tampered", evil, false}, {"honest", honest, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        QFile::remove(Folder.File(QStringLiteral("ktUpgrade_New")));
        QFile::remove(Folder.File(QStringLiteral("ktSecond"))); // installed by the case before
        PublishList(Server, QStringLiteral("ktUpgradeAppList.xml"),
                    {
                        {.Name = QStringLiteral("ktUpgrade"),
                         .Version = QStringLiteral("2"),
                         .Url = QStringLiteral("auto"),
                         .Sha256 = Sha256Hex(honest),
                         .Package = c.Published},
                        {.Name = QStringLiteral("ktSecond"),
                         .Version = QStringLiteral("2"),
                         .Url = QStringLiteral("auto"),
                         .Package = TZipBuilder().Add("ktSecond", "second").Bytes()},
                    });
        class TStartingView : public TRecordingView {
        public:
            QString Folder;
            QStringList TempFiles;
            TFinishUpgradeResult Finish;
            void RowStatusChanged(int ARow) override {
                TRecordingView::RowStatusChanged(ARow);
                if (ARow == 1 && Engine->Rows()[1].Status == QLatin1String("Downloading")) {
                    TempFiles =
                        QDir(Folder + QStringLiteral("apptemp")).entryList(QDir::Files | QDir::Hidden);
                    Finish = FinishUpgrade(Folder); // the contact manager starts now
                }
            }
        } view;
        view.Folder = Folder.Path();
        TUpgradeEngine engine{view};
        view.Engine = &engine;
        engine.SetListSource(Server.Base(), QStringLiteral("en"));
        ASSERT_TRUE(engine.DownloadAndLoadList(QStringLiteral("ktAllApp")));
        ASSERT_EQ(engine.Rows().size(), 2u);
        engine.Upgrade();
        if (c.Valid) {
            EXPECT_TRUE(view.TempFiles.contains(QStringLiteral("ktUpgrade.zip")))
                << view.TempFiles.join(' ').toStdString();
            EXPECT_TRUE(view.Finish.Unpacked) << view.Finish.UnpackError.toStdString();
            EXPECT_EQ(ReadAll(Folder.File(QStringLiteral("ktUpgrade_New"))), "honest upgrade program");
        } else {
            EXPECT_FALSE(view.TempFiles.contains(QStringLiteral("ktUpgrade.zip")))
                << "a package that failed its digest keeps no package name";
            EXPECT_FALSE(view.Finish.Unpacked);
            EXPECT_FALSE(QFileInfo::exists(Folder.File(QStringLiteral("ktUpgrade_New"))));
            EXPECT_EQ(engine.Rows()[0].Status, QStringLiteral("Upgrade package damage"));
        }
        // Nothing half-downloaded or refused stays behind.
        const QStringList left =
            QDir(Folder.File(QStringLiteral("apptemp"))).entryList(QDir::Files | QDir::Hidden);
        for (const QString& f : left)
            EXPECT_FALSE(f.contains(QStringLiteral(".part"))) << f.toStdString();
        QFile::remove(Folder.File(QStringLiteral("apptemp/ktUpgrade.zip")));
    }
}

// The contact manager unpacks the upgrade program's package only with the
// proof of its check beside it; anything else is thrown away unread.
TEST(UpgradeHostile, FinishUpgradeUnpacksOnlyAVerifiedArchive) {
    const QByteArray zip = TZipBuilder().Add("ktUpgrade_New", "new", 0755).Bytes();
    struct TCase {
        const char* What;
        QByteArray Proof; // empty: no proof file
        bool Unpacked;
    } cases[] = {
        {"no proof", {}, false},
        {"proof of other bytes", Sha256Hex("other").toLatin1(), false},
        {"proof cut short", Sha256Hex(zip).toLatin1().left(40), false},
        {"proof", Sha256Hex(zip).toLatin1() + "\n", true},
    };
    for (const TCase& c : cases) {
        TTempFolder dir;
        ASSERT_TRUE(WriteAll(dir.File(QStringLiteral("apptemp/ktUpgrade.zip")), zip));
        if (!c.Proof.isEmpty()) {
            ASSERT_TRUE(WriteAll(dir.File(QStringLiteral("apptemp/ktUpgrade.zip.sha256")), c.Proof));
        }
        const TFinishUpgradeResult r = FinishUpgrade(dir.Path());
        EXPECT_EQ(r.Unpacked, c.Unpacked) << c.What;
        EXPECT_EQ(QFileInfo::exists(dir.File(QStringLiteral("ktUpgrade_New"))), c.Unpacked) << c.What;
        EXPECT_EQ(FilesBelow(dir.File(QStringLiteral("apptemp"))), QStringList()) << c.What;
    }
}

// Sizes are counted as the bytes come out of the archive, not taken from
// its headers: an entry that says 1,000 bytes and holds 64 MiB is refused
// before much of it is written, and nothing of the package stays.
TEST(UpgradeHostile, UnpackCountsTheRealBytes) {
    TTempFolder dir;
    const QString root = dir.File(QStringLiteral("prog"));
    ASSERT_TRUE(WriteAll(root + QStringLiteral("/ktContacts"), "old program"));
    const QString zipFile = dir.File(QStringLiteral("p.zip"));

    QByteArray lying = TZipBuilder()
                           .Add("first.txt", "first")
                           .Add("ktContacts", QByteArray(64 * 1024 * 1024, 'z'), 0755)
                           .Bytes();
    ASSERT_TRUE(DeclareSize(lying, "ktContacts", 1000));
    ASSERT_TRUE(WriteAll(zipFile, lying));
    ASSERT_EQ(CheckUpgradePackage(zipFile), TPackageCheck::Ok) << "the headers agree with each other";
    QString reason;
    EXPECT_FALSE(UnpackUpgradePackage(zipFile, root, &reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_EQ(ReadAll(root + QStringLiteral("/ktContacts")), "old program");
    EXPECT_EQ(FilesBelow(root), QStringList({"ktContacts"})) << "the first entry is undone too";

    // Honest headers, but together over the cap: refused as a whole.
    ASSERT_TRUE(TZipBuilder()
                    .Add("a/one.bin", QByteArray(700 * 1024, 'a'))
                    .Add("b/two.bin", QByteArray(700 * 1024, 'b'))
                    .Write(zipFile));
    EXPECT_FALSE(UnpackUpgradePackage(zipFile, root, &reason, 1024 * 1024));
    EXPECT_EQ(FilesBelow(root), QStringList({"ktContacts"}));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/a"))) << "folders made for the package go too";
    ASSERT_TRUE(UnpackUpgradePackage(zipFile, root, &reason, 2 * 1024 * 1024)) << reason.toStdString();
    EXPECT_EQ(FilesBelow(root), QStringList({"a/one.bin", "b/two.bin", "ktContacts"}));
}

// A package server that drips two bytes a second: the download ends on the
// low-speed rule, and the quiet run with it.
TEST_F(UpgradeHostileTest, ADrippingPackageServerCannotHoldTheRun) {
    TLoopbackPeer drip(
        QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: 100000\r\n\r\n"),
        QByteArray(100000, 'x'), 2, 20);
    LoadList({{.Name = QStringLiteral("ktDrip"),
               .Version = QStringLiteral("2"),
               .Url = drip.BaseUrl() + QStringLiteral("/ktDrip.zip"),
               .Size = 100000,
               .Sha256 = Sha256Hex("x")}});
    ASSERT_EQ(Engine.Rows().size(), 1u);
    Engine.Client().SetStallTimeout(2);
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(Engine.Upgrade());
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_EQ(Engine.Rows()[0].Status, QStringLiteral("Download Failed"));
    EXPECT_EQ(FilesBelow(Folder.File(QStringLiteral("apptemp"))), QStringList({"ktUpgradeAppList.xml"}));
}

// Fast enough for the low-speed rule, but far too slow for the listed size:
// the overall limit derived from that size ends it.
TEST_F(UpgradeHostileTest, EachDownloadHasAnOverallLimitFromItsListedSize) {
    TLoopbackPeer slow(QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n"),
                       QByteArray(1000000, 'x'), 4096, 20);
    TDownloadLimits limits;
    limits.LowSpeedBytesPerSecond = 1024;
    limits.LowSpeedSeconds = 2;
    limits.BaseSeconds = 2;
    limits.MinAverageBytesPerSecond = 8192;
    Engine.Client().SetLimits(limits);
    EXPECT_EQ(DownloadTimeLimitSeconds(4000, limits), 2);
    EXPECT_EQ(DownloadTimeLimitSeconds(8192 * 10, limits), 12);
    LoadList({{.Name = QStringLiteral("ktSlow"),
               .Version = QStringLiteral("2"),
               .Url = slow.BaseUrl() + QStringLiteral("/ktSlow.zip"),
               .Size = 4000,
               .Sha256 = Sha256Hex("x")}});
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(Engine.Upgrade());
    EXPECT_LT(timer.elapsed(), 8000);
    EXPECT_EQ(Engine.Rows()[0].Status, QStringLiteral("Download Failed"));
}

// A list that drips two bytes a second: the list's own limits end the
// download well within a minute, and the reason is said.
TEST_F(UpgradeHostileTest, ADrippingListEndsWithinAMinute) {
    TLoopbackPeer drip(
        QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 5000\r\n\r\n"),
        QByteArray(5000, ' '), 2, 120);
    Engine.SetListSource(drip.BaseUrl(), QStringLiteral("en"));
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(Engine.DownloadAndLoadList(QStringLiteral("ktAllApp")));
    EXPECT_LT(timer.elapsed(), 60000);
    EXPECT_TRUE(Engine.ListErrorText().endsWith(QStringLiteral("the server did not answer in time.")))
        << Engine.ListErrorText().toStdString();
    EXPECT_TRUE(Engine.Rows().empty());
}

// A listed size no package has is refused before anything is requested.
TEST_F(UpgradeHostileTest, AHugeListedSizeIsRefusedUnread) {
    TLoopbackPeer server(QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"),
                         QByteArray(100000, 'x'), 100000, 5);
    LoadList({{.Name = QStringLiteral("ktHuge"),
               .Version = QStringLiteral("2"),
               .Url = server.BaseUrl() + QStringLiteral("/ktHuge.zip"),
               .Size = 1000000000000,
               .Sha256 = Sha256Hex("x")},
              {.Name = QStringLiteral("ktAtCap"),
               .Version = QStringLiteral("2"),
               .Url = QStringLiteral("auto"),
               .Size = kMaxListedPackageSize,
               .Package = TZipBuilder().Add("ktAtCap", "ok").Bytes()}});
    ASSERT_EQ(Engine.Rows().size(), 2u);
    EXPECT_TRUE(Engine.Upgrade());
    EXPECT_EQ(server.Connections(), 0) << "nothing was requested";
    EXPECT_EQ(Engine.Rows()[0].Status, QStringLiteral("Package too large"));
    EXPECT_EQ(Engine.Rows()[0].Reason, QStringLiteral("the list gives it 931.3 GB, more than 2.0 GB"));
    EXPECT_EQ(Engine.Rows()[1].Status, QStringLiteral("Upgrade successfully")) << "the cap itself is allowed";
}
