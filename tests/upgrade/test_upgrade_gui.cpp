// The ktUpgrade windows on a real nimbra-server: the start sequence, the
// list rows, an upgrade through the button and the keyboard, the summary,
// a list that cannot be fetched, the quiet run, and the program itself
// ending before any window when nothing is newer.
#include "GuiTestSupport.h"
#include "LoopbackPeer.h"
#include "UpgradeFixture.h"

#include "FixedTextTranslator.h"
#include "LangTable.h"
#include "ScriptedDialogService.h"
#include "UnitProgress.h"
#include "UnitUpgrade.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

namespace {
class UpgradeWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TestApp();
        static TLangTable table;
        ASSERT_TRUE(table.LoadFromFile(SourceDir() + QStringLiteral("/data/lang/ktUpgrade.lang")));
        SetAppLangTable(&table);
    }
    void SetUp() override {
        ASSERT_FALSE(Server.Base().isEmpty());
        WriteNimbraHost(Server.Base());
    }
    void TearDown() override { FixedTexts().SetLanguage(QStringLiteral("en")); }

    // The cell of a row by the column's meaning.
    static QString RowText(QWidget* AWindow, int ARow, const char* AName) {
        static const char* const kColumns[] = {"title", "version", "upgradedate", "size", "status"};
        auto* list = Find<QTreeWidget>(AWindow, "lstbxApps");
        QTreeWidgetItem* item = list->topLevelItem(ARow);
        for (int c = 0; c < 5; ++c)
            if (item && qstrcmp(kColumns[c], AName) == 0)
                return item->text(c);
        return QStringLiteral("<none>");
    }
    static QString Text(QWidget* AWindow, const char* ALabel) {
        return Find<QLabel>(AWindow, ALabel)->text();
    }
    static bool WaitFor(const std::function<bool()>& ACondition, int AMs = 15000) {
        QElapsedTimer timer;
        timer.start();
        while (!ACondition()) {
            if (timer.elapsed() > AMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }
    // A watched run: the window shows, then fetches its list.
    static std::unique_ptr<TfrmUpgrade> Open(const QStringList& AArgs) {
        auto w = std::make_unique<TfrmUpgrade>(AArgs);
        EXPECT_FALSE(w->EndRequested());
        w->show();
        EXPECT_TRUE(WaitFor([&] { return w->ListLoaded(); }));
        return w;
    }
    static QPushButton* Button(QWidget* AWindow, const char* AName) {
        return Find<QPushButton>(AWindow, AName);
    }

    TProgramFolder Folder;
    TUpgradeServer Server;
    TScriptedDialogService Dialogs;
};

const QString kFoundTip = QStringLiteral(
    "New versions of the following programs were found. Click the \"Upgrade\" button to start the upgrade.");
} // namespace

TEST_F(UpgradeWindowTest, ShowsTheNewerApplicationsAndUpgradesThem) {
    InstallVersionedProgram(QStringLiteral("ktContacts"));
    PublishList(Server, QStringLiteral("ktUpgradeAppList.xml"),
                {{.Name = QStringLiteral("ktContacts"),
                  .Title = QStringLiteral("Contacts"),
                  .Version = QStringLiteral("9.0"),
                  .Url = QStringLiteral("auto"),
                  .Detail = QStringLiteral("New list||New editor"),
                  .Size = 1572864,
                  .Package = TZipBuilder().Add("ktContacts", "new contacts", 0755).Bytes()},
                 {.Name = QStringLiteral("ktPhone"),
                  .Title = QStringLiteral("Phone Plugin"),
                  .Version = QStringLiteral("1.0"),
                  .Dependence = QStringLiteral("ktContacts"),
                  .Url = QStringLiteral("auto"),
                  .Detail = QStringLiteral("Numbers"),
                  .Size = 1000,
                  .Package = TZipBuilder().Add("plugin/ktPhone.db", "db").Bytes()},
                 {.Name = QStringLiteral("ktMail"),
                  .Version = QStringLiteral("1.0"),
                  .Url = QStringLiteral("auto"),
                  .Package = TZipBuilder().Add("ktMail", "mail").Bytes()}});

    auto pw = Open({QStringLiteral("-L:en"), QStringLiteral("-App:ktContacts")});
    TfrmUpgrade& w = *pw;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Korvanta Upgrade Program"));
    auto* list = Find<QTreeWidget>(&w, "lstbxApps");
    ASSERT_EQ(list->topLevelItemCount(), 2);
    QStringList headings;
    for (int c = 0; c < list->columnCount(); ++c)
        headings << list->headerItem()->text(c);
    EXPECT_EQ(headings, QStringList({"Program", "New version", "Release date", "Size", "Status"}));
    EXPECT_FALSE(list->isHeaderHidden());
    EXPECT_EQ(RowText(&w, 0, "title"), QStringLiteral("Contacts"));
    EXPECT_EQ(RowText(&w, 0, "version"), QStringLiteral("9.0"));
    EXPECT_EQ(RowText(&w, 0, "upgradedate"), QStringLiteral("2024-05-01"));
    EXPECT_EQ(RowText(&w, 0, "size"), QStringLiteral("1.5 MB"));
    EXPECT_EQ(RowText(&w, 1, "size"), QStringLiteral("1.0 KB"));
    EXPECT_EQ(RowText(&w, 0, "status"), QStringLiteral("Ready"));
    EXPECT_EQ(list->topLevelItem(0)->data(0, Qt::UserRole).toString(), QStringLiteral("ktContacts"));
    EXPECT_EQ(list->indexOfTopLevelItem(list->currentItem()), 0);
    EXPECT_EQ(Text(&w, "lblAppDetail"), QStringLiteral("New list\nNew editor"));
    list->setCurrentItem(list->topLevelItem(1));
    EXPECT_EQ(Text(&w, "lblAppDetail"), QStringLiteral("Numbers"));
    EXPECT_EQ(Text(&w, "lblTip"), kFoundTip);
    EXPECT_EQ(Text(&w, "lblSignature"),
              QStringLiteral("These updates are not signed: this program folder holds no publisher key."));
    EXPECT_FALSE(Find<QProgressBar>(&w, "prgbxBusy")->isVisible());
    auto* upgrade = Button(&w, "btnUpgrade");
    EXPECT_TRUE(upgrade->isEnabled());
    EXPECT_TRUE(upgrade->isDefault());

    // Enter presses the default button, as in any dialog.
    QTest::keyClick(&w, Qt::Key_Return);
    ASSERT_EQ(Dialogs.Count(TShownKind::skInformation), 3) << "two notices and the summary";
    const QStringList infos = Dialogs.Texts(TShownKind::skInformation);
    EXPECT_TRUE(infos.value(0).contains(QStringLiteral("  Contacts, Phone Plugin")));
    EXPECT_EQ(infos.value(2), QStringLiteral("Upgraded: Contacts, Phone Plugin.\n\n"
                                             "Start the upgraded programs again to use their new versions."));
    EXPECT_EQ(RowText(&w, 0, "status"), QStringLiteral("Upgraded successfully"));
    EXPECT_EQ(RowText(&w, 1, "status"), QStringLiteral("Upgraded successfully"));
    EXPECT_EQ(list->topLevelItem(0)->data(0, Qt::UserRole + 1).toInt(), kRowUpgraded);
    EXPECT_EQ(Text(&w, "lblTip"), QStringLiteral("All listed programs are up to date."));
    EXPECT_FALSE(upgrade->isEnabled());
    EXPECT_TRUE(Button(&w, "btnClose")->isDefault());
    EXPECT_FALSE(w.ProgressForm()->isVisible());
    EXPECT_EQ(Find<QLabel>(w.ProgressForm(), "lblTaskTitle")->text(),
              QStringLiteral("Installing \"Phone Plugin\" (2 of 2)"));
    EXPECT_EQ(Find<QLabel>(w.ProgressForm(), "lblATask")->text(), QStringLiteral("This package:"));
    EXPECT_EQ(Find<QLabel>(w.ProgressForm(), "lblTotal")->text(), QStringLiteral("All packages:"));
    EXPECT_EQ(ReadAll(Folder.File(QStringLiteral("ktContacts"))), "new contacts");
    EXPECT_EQ(ReadAll(Folder.File(QStringLiteral("plugin/ktPhone.db"))), "db");

    // Escape closes, and the list file goes with the window.
    const QString listFile = w.Engine().UpgradeAppListFilename();
    EXPECT_TRUE(QFileInfo::exists(listFile));
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(QFileInfo::exists(listFile));
}

// A failed row is named in the summary with the reason; the tip no longer
// says new versions were found; Enter then retries.
TEST_F(UpgradeWindowTest, SummaryNamesWhatFailedAndWhy) {
    PublishList(Server, QStringLiteral("ktUpgradeAppList.xml"),
                {{.Name = QStringLiteral("ktGood"),
                  .Title = QStringLiteral("Good"),
                  .Version = QStringLiteral("1"),
                  .Url = QStringLiteral("auto"),
                  .Package = TZipBuilder().Add("ktGood", "g").Bytes()},
                 {.Name = QStringLiteral("ktGone"),
                  .Title = QStringLiteral("Gone"),
                  .Version = QStringLiteral("1"),
                  .Url = Server.UrlOf(QStringLiteral("packages/missing.zip")),
                  .Size = 10},
                 {.Name = QStringLiteral("ktUpgrade"),
                  .Title = QStringLiteral("Upgrader"),
                  .Version = QStringLiteral("1"),
                  .Url = QStringLiteral("auto"),
                  .Package = TZipBuilder().Add("ktUpgrade_New", "u").Bytes()}});
    auto w = Open({QStringLiteral("-L:en")});
    ASSERT_EQ(Find<QTreeWidget>(w.get(), "lstbxApps")->topLevelItemCount(), 3);
    Click(w.get(), "btnUpgrade");
    ASSERT_EQ(Dialogs.Count(TShownKind::skWarning), 1);
    EXPECT_EQ(
        Dialogs.Texts(TShownKind::skWarning)[0],
        QStringLiteral("Upgraded: Good, Upgrader.\n"
                       "Not upgraded:\n"
                       "  Gone: Download Failed (the server answered with status 404)\n\n"
                       "The new version of the upgrade program is installed when the contact manager "
                       "next starts.\n"
                       "Start the upgraded programs again to use their new versions.\n"
                       "Click the \"Upgrade\" button to try the programs that were not upgraded again."));
    EXPECT_EQ(Text(w.get(), "lblTip"),
              QStringLiteral("Some programs were not upgraded. Click the \"Upgrade\" button to try again."));
    EXPECT_TRUE(Button(w.get(), "btnUpgrade")->isEnabled());
    EXPECT_TRUE(Button(w.get(), "btnUpgrade")->isDefault());

    Server.Publish(QStringLiteral("packages/missing.zip"), TZipBuilder().Add("ktGone", "x").Bytes());
    Dialogs.Clear();
    QTest::keyClick(w.get(), Qt::Key_Enter);
    // Without a digest in the list the package is refused as damaged.
    ASSERT_EQ(Dialogs.Count(TShownKind::skWarning), 1);
    EXPECT_TRUE(Dialogs.Texts(TShownKind::skWarning)[0].contains(
        QStringLiteral("Gone: Upgrade package damaged (the package does not match the published list)")));
}

// Server down, or answering 404: the window says so with the address and
// the reason, and offers Close (Enter closes).
TEST_F(UpgradeWindowTest, ListThatCannotBeFetchedIsReportedWithAddressAndReason) {
    int closedPort = 0;
    {
        TLoopbackPeer probe; // a port that was free a moment ago; nothing listens there now
        closedPort = probe.Port();
    }
    struct TCase {
        QString Host;
        QString Reason;
    } cases[] = {
        {Server.Base(), QStringLiteral("the server answered with status 404")},
        {QStringLiteral("http://127.0.0.1:%1").arg(closedPort),
         QStringLiteral("the server could not be reached")},
    };
    for (const TCase& c : cases) {
        WriteNimbraHost(c.Host);
        auto w = Open({QStringLiteral("-L:en")});
        EXPECT_EQ(
            Text(w.get(), "lblTip"),
            QStringLiteral("The list of new versions could not be downloaded from %1/korvanta/Update/Win32/"
                           "ktUpgradeAppList.xml: %2.")
                .arg(c.Host, c.Reason));
        EXPECT_EQ(Find<QTreeWidget>(w.get(), "lstbxApps")->topLevelItemCount(), 0);
        EXPECT_FALSE(Button(w.get(), "btnUpgrade")->isEnabled());
        EXPECT_TRUE(Button(w.get(), "btnClose")->isDefault());
        QTest::keyClick(w.get(), Qt::Key_Return);
        EXPECT_FALSE(w->isVisible()) << c.Host.toStdString();
    }
}

// With publisher keys in the program folder, an unsigned list is refused in
// plain words and nothing can be upgraded.
TEST_F(UpgradeWindowTest, UnsignedListIsRefusedWhenThePublisherKeyIsKnown) {
    PublishList(Server, QStringLiteral("ktUpgradeAppList_zh.xml"),
                {{.Name = QStringLiteral("ktNew"),
                  .Version = QStringLiteral("1"),
                  .Url = QStringLiteral("auto"),
                  .Package = TZipBuilder().Add("ktNew", "x").Bytes()}});
    ASSERT_TRUE(
        WriteAll(Folder.File(QStringLiteral("appdata/ktPublisherKeys.txt")), QByteArray(32, 'k').toBase64()));
    auto w = Open({QStringLiteral("-L:zh")});
    EXPECT_EQ(
        Text(w.get(), "lblTip"),
        QStringLiteral("来自 %1/korvanta/Update/Win32/ktUpgradeAppList_zh.xml 的新版本列表没有发布者的签名"
                       "（没有随列表发布签名）。不会安装任何程序。")
            .arg(Server.Base()));
    EXPECT_FALSE(Find<QLabel>(w.get(), "lblSignature")->isVisible());
    EXPECT_EQ(Find<QTreeWidget>(w.get(), "lstbxApps")->topLevelItemCount(), 0);
    EXPECT_FALSE(Button(w.get(), "btnUpgrade")->isEnabled());
    EXPECT_TRUE(Button(w.get(), "btnClose")->isDefault());
}

// A server that accepts and never answers: the window is up at once, busy,
// and closing it cancels the download.
TEST_F(UpgradeWindowTest, SilentServerShowsTheWindowBusyAndCloseCancels) {
    TLoopbackPeer silent;
    WriteNimbraHost(QStringLiteral("http://127.0.0.1:%1").arg(silent.Port()));
    TfrmUpgrade w({QStringLiteral("-L:zh")});
    EXPECT_FALSE(w.ListLoaded()) << "nothing is fetched before the window shows";
    w.show();
    bool sawBusy = false;
    QString busyTip;
    QTimer::singleShot(500, &w, [&] {
        sawBusy = w.isVisible() && Find<QProgressBar>(&w, "prgbxBusy")->isVisible() &&
                  !Button(&w, "btnUpgrade")->isEnabled() && Button(&w, "btnClose")->isEnabled();
        busyTip = Text(&w, "lblTip");
        QTest::keyClick(&w, Qt::Key_Escape);
    });
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(WaitFor([&] { return w.ListLoaded() && !w.isVisible(); }, 20000));
    EXPECT_LT(timer.elapsed(), 10000) << "closing does not wait for the download's time limit";
    EXPECT_TRUE(sawBusy);
    EXPECT_EQ(busyTip, QStringLiteral("正在查找新版本，请稍候……"));
}

// A quiet run, as the contact manager starts it every six hours, against a
// list that drips two bytes a second: it ends by itself well within a
// minute, without a window.
TEST_F(UpgradeWindowTest, QuietRunAgainstADrippingListEnds) {
    TLoopbackPeer drip(QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n"), QByteArray(5000, ' '),
                       2, 300);
    WriteNimbraHost(drip.BaseUrl());
    QElapsedTimer timer;
    timer.start();
    TfrmUpgrade w({QStringLiteral("-L:en"), QStringLiteral("-App:ktContacts"), QStringLiteral("-Silence")});
    EXPECT_TRUE(w.EndRequested());
    EXPECT_NE(w.ExitCode(), 0);
    EXPECT_LT(timer.elapsed(), 60000);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(drip.Requests(), 1);
}

TEST_F(UpgradeWindowTest, LanguageArgumentChoosesTextsAndList) {
    PublishList(Server, QStringLiteral("ktUpgradeAppList_zh.xml"),
                {{.Name = QStringLiteral("ktNew"),
                  .Title = QStringLiteral("新程序"),
                  .Version = QStringLiteral("1"),
                  .Url = QStringLiteral("auto"),
                  .Size = 2048,
                  .Package = TZipBuilder().Add("ktNew", "x").Bytes()}});
    {
        auto w = Open({QStringLiteral("-L:zh")});
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Korvanta 升级程序"));
        EXPECT_EQ(RowText(w.get(), 0, "title"), QStringLiteral("新程序"));
        EXPECT_EQ(RowText(w.get(), 0, "status"), QStringLiteral("就绪"));
        EXPECT_EQ(RowText(w.get(), 0, "size"), QStringLiteral("2.0 KB"));
        EXPECT_EQ(Find<QTreeWidget>(w.get(), "lstbxApps")->headerItem()->text(1), QStringLiteral("新版本"));
        EXPECT_EQ(Button(w.get(), "btnUpgrade")->text(), QStringLiteral("升级"));
        EXPECT_EQ(w->Engine().UpgradeAppListFilename(),
                  Folder.File(QStringLiteral("apptemp/ktUpgradeAppList_zh.xml")));
    }
    // A language without a table falls back to English and its list, which
    // is not published here: a quiet run then ends unseen, a watched run
    // shows the window with the error.
    {
        TfrmUpgrade quiet({QStringLiteral("-L:fr"), QStringLiteral("-Silence")});
        EXPECT_TRUE(quiet.ListLoaded()) << "a quiet run fetches the list before any window";
        EXPECT_TRUE(quiet.EndRequested()) << "a quiet run whose list cannot be downloaded ends";
        EXPECT_NE(quiet.ExitCode(), 0);
    }
    TfrmUpgrade w({QStringLiteral("-L:fr")});
    w.show();
    ASSERT_TRUE(WaitFor([&] { return w.ListLoaded(); }, 20000));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Korvanta Upgrade Program"));
    EXPECT_EQ(w.Engine().UpgradeAppListFilename(),
              Folder.File(QStringLiteral("apptemp/ktUpgradeAppList.xml")));
    EXPECT_EQ(Find<QTreeWidget>(&w, "lstbxApps")->topLevelItemCount(), 0);
    EXPECT_FALSE(Button(&w, "btnUpgrade")->isEnabled());
    EXPECT_TRUE(
        Text(&w, "lblTip").startsWith(QStringLiteral("The list of new versions could not be downloaded")));
}

TEST_F(UpgradeWindowTest, QuietRunWithNothingNewerEndsBeforeShowing) {
    InstallVersionedProgram(QStringLiteral("ktContacts"));
    PublishList(Server, QStringLiteral("ktUpgradeAppList.xml"),
                {{.Name = QStringLiteral("ktContacts"),
                  .Version = QString::fromLatin1(KT_PROJECT_VERSION),
                  .Url = QStringLiteral("auto"),
                  .Package = TZipBuilder().Add("ktContacts", "x").Bytes()}});
    {
        TfrmUpgrade w(
            {QStringLiteral("-L:en"), QStringLiteral("-App:ktContacts"), QStringLiteral("-Silence")});
        EXPECT_TRUE(w.EndRequested());
        EXPECT_EQ(w.ExitCode(), 0);
        EXPECT_FALSE(w.isVisible());
    }
    auto w = Open({QStringLiteral("-L:en"), QStringLiteral("-App:ktContacts")});
    EXPECT_EQ(Text(w.get(), "lblTip"), QStringLiteral("No new version found!"));
    EXPECT_FALSE(Button(w.get(), "btnUpgrade")->isEnabled());
    EXPECT_TRUE(Button(w.get(), "btnClose")->isDefault());
    EXPECT_EQ(Dialogs.Shown().size(), 0u);
}

TEST_F(UpgradeWindowTest, TempFolderThatCannotBeMadeEndsWithAnError) {
    QDir(Folder.File(QStringLiteral("apptemp"))).removeRecursively();
    ASSERT_TRUE(WriteAll(Folder.File(QStringLiteral("apptemp")), "a file in the way"));
    TfrmUpgrade w({QStringLiteral("-L:en")});
    EXPECT_TRUE(w.EndRequested());
    EXPECT_NE(w.ExitCode(), 0);
    ASSERT_EQ(Dialogs.Count(TShownKind::skError), 1);
    EXPECT_EQ(Dialogs.Texts(TShownKind::skError)[0],
              QStringLiteral("Cannot create the directory \"%1apptemp/\"!").arg(Folder.Path()));
}

// The program itself, started as the contact manager starts it: with
// nothing newer the quiet run ends on its own; with something newer it
// stays (its window is up) until it is closed.
TEST_F(UpgradeWindowTest, ProgramQuietRunEndsOnlyWhenNothingIsNewer) {
    const QString exe = Folder.File(QStringLiteral("ktUpgrade"));
    ASSERT_TRUE(QFile::copy(QString::fromUtf8(KT_UPGRADE_EXE), exe));
    InstallVersionedProgram(QStringLiteral("ktContacts"));
    auto publish = [&](const QString& AVersion) {
        PublishList(Server, QStringLiteral("ktUpgradeAppList.xml"),
                    {{.Name = QStringLiteral("ktContacts"),
                      .Version = AVersion,
                      .Url = QStringLiteral("auto"),
                      .Package = TZipBuilder().Add("ktContacts", "x").Bytes()}});
    };
    auto start = [&](QProcess& AProcess) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        AProcess.setProcessEnvironment(env);
        AProcess.start(
            exe, {QStringLiteral("-L:en"), QStringLiteral("-App:ktContacts"), QStringLiteral("-Silence")});
        ASSERT_TRUE(AProcess.waitForStarted(10000));
    };

    publish(QString::fromLatin1(KT_PROJECT_VERSION));
    QProcess quiet;
    start(quiet);
    ASSERT_TRUE(quiet.waitForFinished(20000)) << "a quiet run with nothing newer must end by itself";
    EXPECT_EQ(quiet.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(quiet.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(Folder.File(QStringLiteral("apptemp/ktUpgradeAppList.xml"))));

    publish(QStringLiteral("99.0"));
    QProcess shown;
    start(shown);
    EXPECT_FALSE(shown.waitForFinished(3000)) << "with something newer the window stays up";
    EXPECT_TRUE(QFileInfo::exists(Folder.File(QStringLiteral("apptemp/ktUpgradeAppList.xml"))));
    shown.terminate();
    if (!shown.waitForFinished(5000)) {
        shown.kill();
        shown.waitForFinished(5000);
    }
}
