// The upgrade against a real nimbra-server on loopback serving a list and
// real ZIP packages.
#include "UpgradeFixture.h"

#include "FinishUpgrade.h"
#include "FullDisk.h"
#include "LangTable.h"

#include <QRandomGenerator>

namespace {
class UpgradeEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureCoreApp();
        ASSERT_FALSE(Server.Base().isEmpty());
        View.Engine = &Engine;
        Engine.SetListSource(Server.Base(), QStringLiteral("en"));
    }
    // Loads the list as the window's start does.
    void LoadList(std::vector<TListEntry> AEntries, const QString& AFilter = QStringLiteral("ktAllApp")) {
        PublishList(Server, QStringLiteral("ktUpgradeAppList.xml"), std::move(AEntries));
        ASSERT_TRUE(Engine.DownloadAndLoadList(AFilter)) << Engine.Client().LastError().toStdString();
    }
    int RowOf(const QString& AName) const {
        for (size_t i = 0; i < Engine.Rows().size(); ++i)
            if (Engine.Rows()[i].App.fName == AName)
                return int(i);
        return -1;
    }
    const TUpgradeRow& Row(const QString& AName) const { return Engine.Rows()[size_t(RowOf(AName))]; }

    TProgramFolder Folder;
    TUpgradeServer Server;
    TRecordingView View;
    TUpgradeEngine Engine{View};
};

QByteArray RandomBytes(qsizetype ACount) {
    QByteArray data(ACount, Qt::Uninitialized);
    QRandomGenerator gen(42);
    for (char& c : data)
        c = char(gen.generate() & 0xFF);
    return data;
}
} // namespace

TEST_F(UpgradeEngineTest, InstallsPackagesAndLeavesTheUpgradeProgramsOwnForTheContactManager) {
    ASSERT_TRUE(WriteAll(Folder.File(QStringLiteral("ktContacts")), "old contacts"));
    ASSERT_TRUE(WriteAll(Folder.File(QStringLiteral("ktContacts.ver")), "1.0.0.1\r\n"));
    ASSERT_TRUE(WriteAll(Folder.File(QStringLiteral("ktUpgrade")), "running upgrade program"));
    ASSERT_TRUE(WriteAll(Folder.File(QStringLiteral("ktUpgrade.ver")), "1.0"));
    const QByteArray big = RandomBytes(3 * 1024 * 1024); // several blocks of progress
    LoadList({
        {.Name = QStringLiteral("ktContacts"),
         .Title = QStringLiteral("Contacts"),
         .Version = QStringLiteral("1.0.0.12"),
         .Url = QStringLiteral("auto"),
         .Detail = QStringLiteral("Faster||Smaller"),
         .Package =
             TZipBuilder().Add("ktContacts", "new contacts", 0755).Add("appdata/big.bin", big).Bytes()},
        {.Name = QStringLiteral("ktUpgrade"),
         .Title = QStringLiteral("Upgrade Program"),
         .Version = QStringLiteral("1.1"),
         .Url = QStringLiteral("auto"),
         .Package = TZipBuilder().Add("ktUpgrade_New", "new upgrade program", 0755).Bytes()},
        {.Name = QStringLiteral("ktPlugin"),
         .Title = QStringLiteral("Phone Plugin"),
         .Version = QStringLiteral("2.0"),
         .Url = QStringLiteral("auto"),
         .Package = TZipBuilder().Add("plugin/ktMobile.db", "db").Bytes()},
        {.Name = QStringLiteral("ktCurrent"),
         .Version = QStringLiteral("1.0"),
         .Url = QStringLiteral("auto"),
         .Package = TZipBuilder().Add("ktCurrent", "x").Bytes()},
    });
    ASSERT_TRUE(WriteAll(Folder.File(QStringLiteral("ktCurrent")), "installed"));
    ASSERT_TRUE(WriteAll(Folder.File(QStringLiteral("ktCurrent.ver")), "1.0"));
    ASSERT_TRUE(Engine.DownloadAndLoadList(QStringLiteral("ktAllApp")));
    ASSERT_EQ(Engine.Rows().size(), 3u);
    for (const TUpgradeRow& row : Engine.Rows()) {
        EXPECT_EQ(row.State, kRowReady);
        EXPECT_EQ(row.Status, QStringLiteral("Ready"));
    }
    EXPECT_EQ(View.Shown, 0) << "the list download shows no progress";
    EXPECT_TRUE(QFileInfo::exists(Engine.UpgradeAppListFilename()));

    EXPECT_FALSE(Engine.Upgrade()) << "nothing failed";

    // Installed and removed from the temp folder; version file rewritten.
    EXPECT_EQ(ReadAll(Folder.File(QStringLiteral("ktContacts"))), "new contacts");
    EXPECT_EQ(ReadAll(Folder.File(QStringLiteral("appdata/big.bin"))), big);
    EXPECT_EQ(ReadAll(Folder.File(QStringLiteral("plugin/ktMobile.db"))), "db");
    EXPECT_EQ(ReadAll(Folder.File(QStringLiteral("ktContacts.ver"))), "1.0.0.12");
    EXPECT_FALSE(QFileInfo::exists(Folder.File(QStringLiteral("apptemp/ktContacts.zip"))));
    EXPECT_EQ(View.StatusHistory[RowOf(QStringLiteral("ktContacts"))],
              QStringList({"Downloading", "Download Finished", "Upgrading", "Upgrade successfully"}));

    // The upgrade program's own package: checked, kept, not unpacked.
    EXPECT_EQ(Row(QStringLiteral("ktUpgrade")).State, kRowUpgraded);
    EXPECT_TRUE(QFileInfo::exists(Folder.File(QStringLiteral("apptemp/ktUpgrade.zip"))));
    EXPECT_FALSE(QFileInfo::exists(Folder.File(QStringLiteral("ktUpgrade_New"))));
    EXPECT_EQ(ReadAll(Folder.File(QStringLiteral("ktUpgrade"))), "running upgrade program");
    EXPECT_EQ(ReadAll(Folder.File(QStringLiteral("ktUpgrade.ver"))), "1.1");
    for (const TUpgradeRow& row : Engine.Rows())
        EXPECT_EQ(row.State, kRowUpgraded) << row.App.fName.toStdString();

    // The notice, twice, names the others but not the upgrade program.
    ASSERT_EQ(View.Notices.size(), 2);
    EXPECT_EQ(View.Notices[0], View.Notices[1]);
    EXPECT_TRUE(View.Notices[0].contains(QStringLiteral("\n  Contacts, Phone Plugin\n")))
        << View.Notices[0].toStdString();
    EXPECT_FALSE(View.Notices[0].contains(QStringLiteral("Upgrade Program")));

    // Progress: both phases showed and hid the window; the task bar climbed
    // through the blocks of the big package; the tip named its size.
    EXPECT_EQ(View.Shown, 2);
    EXPECT_EQ(View.Hidden, 2);
    EXPECT_FALSE(View.Visible);
    EXPECT_GT(std::count_if(View.TaskProgress.begin(), View.TaskProgress.end(),
                            [](int p) { return p > 0 && p < 100; }),
              2);
    EXPECT_EQ(View.TotalProgress.back(), 100);
    const QString bigTotal = QString::number(
        double(QFileInfo(Server.UpgradeDir() + QStringLiteral("/packages/ktContacts.zip")).size()) / 1024.0,
        'f', 1);
    EXPECT_TRUE(View.Tips.filter(QStringLiteral("Total: ") + bigTotal + QStringLiteral(" KB")).size() > 0);
    EXPECT_TRUE(View.Tips.contains(QStringLiteral("Upgrading \"Contacts\", please wait...")));
    EXPECT_GT(View.Idle, 0);

    // The contact manager's next start installs what was left.
    const TFinishUpgradeResult first = FinishUpgrade();
    EXPECT_TRUE(first.Unpacked) << first.UnpackError.toStdString();
    FinishUpgrade();
    EXPECT_EQ(ReadAll(Folder.File(QStringLiteral("ktUpgrade"))), "new upgrade program");

    Engine.DeleteListFile();
    EXPECT_FALSE(QFileInfo::exists(Engine.UpgradeAppListFilename()));
}

TEST_F(UpgradeEngineTest, TamperedUnsignedAndEscapingPackagesAreNeverUnpacked) {
    const QByteArray honest = TZipBuilder().Add("ktTampered", "honest").Bytes();
    LoadList({
        {.Name = QStringLiteral("ktTampered"),
         .Version = QStringLiteral("1"),
         .Url = QStringLiteral("auto"),
         .Sha256 = Sha256Hex(honest),
         .Package = TZipBuilder().Add("ktTampered", "evil").Bytes()},
        {.Name = QStringLiteral("ktUnsigned"),
         .Version = QStringLiteral("1"),
         .Url = QStringLiteral("auto"),
         .Sha256 = QString(),
         .Package = TZipBuilder().Add("ktUnsigned", "x").Bytes()},
        {.Name = QStringLiteral("ktEscape"),
         .Version = QStringLiteral("1"),
         .Url = QStringLiteral("auto"),
         .Package = TZipBuilder().Add("ktEscape", "x").Add("../escaped", "evil").Bytes()},
        {.Name = QStringLiteral("ktUpgrade"),
         .Version = QStringLiteral("1"),
         .Url = QStringLiteral("auto"),
         .Package = TZipBuilder().Add("../ktUpgrade_New", "evil").Bytes()},
        {.Name = QStringLiteral("ktFine"),
         .Version = QStringLiteral("1"),
         .Url = QStringLiteral("auto"),
         .Package = TZipBuilder().Add("ktFine", "fine").Bytes()},
    });
    ASSERT_EQ(Engine.Rows().size(), 5u);
    EXPECT_TRUE(Engine.Upgrade());
    for (const char* name : {"ktTampered", "ktUnsigned", "ktEscape", "ktUpgrade"}) {
        const TUpgradeRow& row = Row(QString::fromLatin1(name));
        EXPECT_EQ(row.Status, QStringLiteral("Upgrade package damage")) << name;
        EXPECT_EQ(row.State, kRowDownloaded) << name;
        EXPECT_FALSE(QFileInfo::exists(Folder.File(QString::fromLatin1(name)))) << name;
        EXPECT_FALSE(QFileInfo::exists(
            Folder.File(QStringLiteral("apptemp/") + QString::fromLatin1(name) + QStringLiteral(".zip"))))
            << name << ": a refused package is not kept";
    }
    EXPECT_FALSE(QFileInfo::exists(Folder.Path() + QStringLiteral("../escaped")));
    EXPECT_FALSE(QFileInfo::exists(Folder.Path() + QStringLiteral("../ktUpgrade_New")));
    EXPECT_EQ(ReadAll(Folder.File(QStringLiteral("ktFine"))), "fine");
    EXPECT_EQ(Row(QStringLiteral("ktFine")).State, kRowUpgraded);
}

TEST_F(UpgradeEngineTest, RetryTakesOnlyRowsNotYetInstalled) {
    const QByteArray late = TZipBuilder().Add("ktLate", "late").Bytes();
    LoadList({
        {.Name = QStringLiteral("ktEarly"),
         .Title = QStringLiteral("Early"),
         .Version = QStringLiteral("1"),
         .Url = QStringLiteral("auto"),
         .Package = TZipBuilder().Add("ktEarly", "early").Bytes()},
        {.Name = QStringLiteral("ktLate"),
         .Title = QStringLiteral("Late"),
         .Version = QStringLiteral("1"),
         .Url = Server.UrlOf(QStringLiteral("packages/ktLate.zip")),
         .Size = late.size(),
         .Sha256 = Sha256Hex(late)},
        {.Name = QStringLiteral("ktNoUrl"), .Version = QStringLiteral("1"), .Url = QString()},
    });
    ASSERT_EQ(Engine.Rows().size(), 3u);
    EXPECT_TRUE(Engine.Upgrade());
    EXPECT_EQ(Row(QStringLiteral("ktEarly")).State, kRowUpgraded);
    EXPECT_EQ(Row(QStringLiteral("ktLate")).State, kRowReady);
    EXPECT_EQ(Row(QStringLiteral("ktLate")).Status, QStringLiteral("Download Failed"));
    EXPECT_EQ(Row(QStringLiteral("ktNoUrl")).Status, QStringLiteral("Parameter Error"));
    EXPECT_FALSE(QFileInfo::exists(Folder.File(QStringLiteral("apptemp/ktLate.zip"))));
    ASSERT_EQ(View.Notices.size(), 2);
    EXPECT_TRUE(View.Notices[0].contains(QStringLiteral("\n  Early\n")));

    // The package appears; the second press fetches only what is missing.
    Server.Publish(QStringLiteral("packages/ktLate.zip"), late);
    View.Clear();
    EXPECT_TRUE(Engine.Upgrade()) << "the row without address still fails";
    EXPECT_EQ(View.StatusHistory.count(RowOf(QStringLiteral("ktEarly"))), 0u);
    EXPECT_EQ(View.StatusHistory[RowOf(QStringLiteral("ktLate"))],
              QStringList({"Downloading", "Download Finished", "Upgrading", "Upgrade successfully"}));
    EXPECT_EQ(ReadAll(Folder.File(QStringLiteral("ktLate"))), "late");
    ASSERT_EQ(View.Notices.size(), 2);
    EXPECT_TRUE(View.Notices[0].contains(QStringLiteral("\n  Late\n")));
}

TEST_F(UpgradeEngineTest, ARowWhoseInstallFailedIsFetchedAgainByTheNextPress) {
    const QByteArray good = TZipBuilder().Add("ktApp", "good").Bytes();
    LoadList({{.Name = QStringLiteral("ktApp"),
               .Version = QStringLiteral("1"),
               .Url = QStringLiteral("auto"),
               .Sha256 = Sha256Hex(good),
               .Package = TZipBuilder().Add("ktApp", "corrupted in transit").Bytes()}});
    EXPECT_TRUE(Engine.Upgrade());
    EXPECT_EQ(Engine.Rows()[0].Status, QStringLiteral("Upgrade package damage"));
    Server.Publish(QStringLiteral("packages/ktApp.zip"), good);
    EXPECT_FALSE(Engine.Upgrade());
    EXPECT_EQ(Engine.Rows()[0].State, kRowUpgraded);
    EXPECT_EQ(ReadAll(Folder.File(QStringLiteral("ktApp"))), "good");
}

TEST_F(UpgradeEngineTest, ListPerLanguageAndAMissingList) {
    PublishList(
        Server, QStringLiteral("ktUpgradeAppList_zh.xml"),
        {{.Name = QStringLiteral("ktZh"), .Version = QStringLiteral("1"), .Url = QStringLiteral("x")}});
    Engine.SetListSource(Server.Base(), QStringLiteral("zh"));
    EXPECT_EQ(Engine.UpgradeAppListFilename(),
              Folder.File(QStringLiteral("apptemp/ktUpgradeAppList_zh.xml")));
    ASSERT_TRUE(Engine.DownloadAndLoadList(QStringLiteral("ktAllApp")));
    ASSERT_EQ(Engine.Rows().size(), 1u);
    EXPECT_EQ(Engine.Rows()[0].App.fName, QStringLiteral("ktZh"));

    // No English list published: false, no rows, and the old file is gone.
    Engine.SetListSource(Server.Base(), QStringLiteral("en"));
    ASSERT_TRUE(WriteAll(Engine.UpgradeAppListFilename(), "<stale/>"));
    EXPECT_FALSE(Engine.DownloadAndLoadList(QStringLiteral("ktAllApp")));
    EXPECT_EQ(Engine.Client().LastStatus(), 404);
    EXPECT_TRUE(Engine.Rows().empty());
    EXPECT_FALSE(QFileInfo::exists(Engine.UpgradeAppListFilename()));
}

TEST_F(UpgradeEngineTest, DownloadsStopAtTheLimitAndFailuresKeepTheOldFile) {
    Server.Publish(QStringLiteral("packages/big.zip"), RandomBytes(200000));
    const QString target = Folder.File(QStringLiteral("apptemp/target.zip"));
    ASSERT_TRUE(WriteAll(target, "previous"));
    TDownloadClient& client = Engine.Client();

    EXPECT_FALSE(client.DownloadFile(Server.UrlOf(QStringLiteral("packages/big.zip")), target, 100000));
    EXPECT_EQ(ReadAll(target), "previous");
    EXPECT_FALSE(client.DownloadFile(Server.UrlOf(QStringLiteral("packages/none.zip")), target));
    EXPECT_FALSE(client.DownloadFile(Server.Base() + QStringLiteral("/nothing-here"), target));
    EXPECT_FALSE(client.DownloadFile(QStringLiteral("file:///etc/passwd"), target));
    EXPECT_FALSE(client.DownloadFile(QStringLiteral("http://127.0.0.1:1/closed"), target));
    EXPECT_EQ(ReadAll(target), "previous");

    ASSERT_TRUE(client.DownloadFile(Server.UrlOf(QStringLiteral("packages/big.zip")), target, 200000));
    EXPECT_EQ(ReadAll(target).size(), 200000);
    EXPECT_EQ(PackageSizeLimit(200000), 200000 + 1024 * 1024);
    EXPECT_EQ(PackageSizeLimit(100 * 1024 * 1024), 125 * 1024 * 1024);
    EXPECT_GT(PackageSizeLimit(0), 100 * 1024 * 1024);
    const QStringList leftovers =
        QDir(Folder.File(QStringLiteral("apptemp"))).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(leftovers, QStringList({"target.zip"}));
}

TEST_F(UpgradeEngineTest, StatusesAndNoticeAreTranslated) {
    TLangTable table;
    ASSERT_TRUE(table.LoadFromFile(SourceDir() + QStringLiteral("/data/lang/ktUpgrade.lang")));
    SetAppLangTable(&table);
    SetCurrentLang(QStringLiteral("zh"));
    const QString notice = TUpgradeEngine::NoticeText(QStringLiteral("  通讯录"));
    SetCurrentLang(QStringLiteral("en"));
    SetAppLangTable(nullptr);
    EXPECT_EQ(notice, QStringLiteral("请确认以下程序没有在后台运行。\n  "
                                     "通讯录\n如果升级失败，请关闭这些程序，然后再次点击 “升级” 按钮。"));
}

TEST_F(UpgradeEngineTest, AVersionFileThatCannotBeRewrittenFailsTheRow) {
    // Room runs out after the package is unpacked, while the version file
    // is rewritten: a limit on file sizes fails that write at a given byte.
    TFullDisk disk(0, true);
    if (!disk.IsUsable())
        GTEST_SKIP() << "no way to run out of room: " << disk.Reason().toStdString();
    class TFillingView : public TRecordingView {
    public:
        TFullDisk* Disk = nullptr;
        void RowStatusChanged(int ARow) override {
            TRecordingView::RowStatusChanged(ARow);
            if (Engine->Rows()[size_t(ARow)].Status == QLatin1String("Upgrading"))
                Disk->Fill(5); // the unpacked "new" fits, "1.0.0.12" does not
        }
    } view;
    view.Disk = &disk;
    TUpgradeEngine engine{view};
    view.Engine = &engine;
    engine.SetListSource(Server.Base(), QStringLiteral("en"));
    ASSERT_TRUE(WriteAll(Folder.File(QStringLiteral("ktContacts")), "old"));
    ASSERT_TRUE(WriteAll(Folder.File(QStringLiteral("ktContacts.ver")), "1.0.0.1"));
    PublishList(Server, QStringLiteral("ktUpgradeAppList.xml"),
                {{.Name = QStringLiteral("ktContacts"),
                  .Title = QStringLiteral("Contacts"),
                  .Version = QStringLiteral("1.0.0.12"),
                  .Url = QStringLiteral("auto"),
                  .Package = TZipBuilder().Add("ktContacts", "new", 0755).Bytes()}});
    ASSERT_TRUE(engine.DownloadAndLoadList(QStringLiteral("ktAllApp")));
    ASSERT_EQ(engine.Rows().size(), 1u);
    const bool failed = engine.Upgrade();
    disk.Release();
    EXPECT_TRUE(failed);
    EXPECT_EQ(ReadAll(Folder.File(QStringLiteral("ktContacts"))), "new");
    EXPECT_EQ(ReadAll(Folder.File(QStringLiteral("ktContacts.ver"))), "1.0.0.1")
        << "the old version file is kept";
    EXPECT_EQ(view.StatusHistory[0].last(), QStringLiteral("Upgrade Failed"));
}
