// The ktUpgrade windows on a real nimbra-server: the start sequence, the
// list rows, an upgrade through the button, the quiet run, and the program
// itself ending before any window when nothing is newer.
#include "GuiTestSupport.h"
#include "UpgradeFixture.h"

#include "FixedTextTranslator.h"
#include "LangTable.h"
#include "ScriptedDialogService.h"
#include "UnitProgress.h"
#include "UnitUpgrade.h"

#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>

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

    static QString RowText(QWidget* AWindow, int ARow, const char* AName) {
        auto* list = Find<QListWidget>(AWindow, "lstbxApps");
        QWidget* row = list->itemWidget(list->item(ARow));
        auto* label = row ? row->findChild<QLabel*>(QString::fromLatin1(AName)) : nullptr;
        return label ? label->text() : QStringLiteral("<none>");
    }
    static QString Text(QWidget* AWindow, const char* ALabel) { return Find<QLabel>(AWindow, ALabel)->text(); }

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
                {{.Name = QStringLiteral("ktContacts"), .Title = QStringLiteral("Contacts"),
                  .Version = QStringLiteral("9.0"), .Url = QStringLiteral("auto"),
                  .Detail = QStringLiteral("New list||New editor"), .Size = 1572864,
                  .Package = TZipBuilder().Add("ktContacts", "new contacts", 0755).Bytes()},
                 {.Name = QStringLiteral("ktPhone"), .Title = QStringLiteral("Phone Plugin"),
                  .Version = QStringLiteral("1.0"), .Dependence = QStringLiteral("ktContacts"),
                  .Url = QStringLiteral("auto"), .Detail = QStringLiteral("Numbers"),
                  .Package = TZipBuilder().Add("plugin/ktPhone.db", "db").Bytes()},
                 {.Name = QStringLiteral("ktMail"), .Version = QStringLiteral("1.0"), .Url = QStringLiteral("auto"),
                  .Package = TZipBuilder().Add("ktMail", "mail").Bytes()}});

    TfrmUpgrade w({QStringLiteral("-L:en"), QStringLiteral("-App:ktContacts")});
    ASSERT_FALSE(w.EndRequested());
    w.show();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Korvanta Upgrade Program"));
    auto* list = Find<QListWidget>(&w, "lstbxApps");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(RowText(&w, 0, "title"), QStringLiteral("Contacts"));
    EXPECT_EQ(RowText(&w, 0, "version"), QStringLiteral("9.0"));
    EXPECT_EQ(RowText(&w, 0, "upgradedate"), QStringLiteral("2024-05-01"));
    EXPECT_EQ(RowText(&w, 0, "size"), QStringLiteral("1.5 M"));
    EXPECT_EQ(RowText(&w, 0, "status"), QStringLiteral("Ready"));
    EXPECT_EQ(list->item(0)->data(Qt::UserRole).toString(), QStringLiteral("ktContacts"));
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_EQ(Text(&w, "lblAppDetail"), QStringLiteral("New list\nNew editor"));
    list->setCurrentRow(1);
    EXPECT_EQ(Text(&w, "lblAppDetail"), QStringLiteral("Numbers"));
    EXPECT_EQ(Text(&w, "lblTip"), kFoundTip);
    auto* upgrade = Find<QPushButton>(&w, "btnUpgrade");
    EXPECT_TRUE(upgrade->isEnabled());

    upgrade->click();
    EXPECT_EQ(Dialogs.Count(TShownKind::skInformation), 2);
    EXPECT_TRUE(Dialogs.Texts(TShownKind::skInformation).value(0).contains(QStringLiteral("  Contacts, Phone Plugin")));
    EXPECT_EQ(RowText(&w, 0, "status"), QStringLiteral("Upgraded successfully"));
    EXPECT_EQ(RowText(&w, 1, "status"), QStringLiteral("Upgraded successfully"));
    EXPECT_EQ(list->item(0)->data(Qt::UserRole + 1).toInt(), kRowUpgraded);
    EXPECT_FALSE(upgrade->isEnabled());
    EXPECT_FALSE(w.ProgressForm()->isVisible());
    EXPECT_EQ(ReadAll(Folder.File(QStringLiteral("ktContacts"))), "new contacts");
    EXPECT_EQ(ReadAll(Folder.File(QStringLiteral("plugin/ktPhone.db"))), "db");

    const QString listFile = w.Engine().UpgradeAppListFilename();
    EXPECT_TRUE(QFileInfo::exists(listFile));
    Click(&w, "btnClose");
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(QFileInfo::exists(listFile));
}

TEST_F(UpgradeWindowTest, LanguageArgumentChoosesTextsAndList) {
    PublishList(Server, QStringLiteral("ktUpgradeAppList_zh.xml"),
                {{.Name = QStringLiteral("ktNew"), .Title = QStringLiteral("新程序"), .Version = QStringLiteral("1"),
                  .Url = QStringLiteral("auto"), .Package = TZipBuilder().Add("ktNew", "x").Bytes()}});
    {
        TfrmUpgrade w({QStringLiteral("-L:zh")});
        w.show();
        EXPECT_EQ(w.windowTitle(), QStringLiteral("Korvanta 升级程序"));
        EXPECT_EQ(RowText(&w, 0, "title"), QStringLiteral("新程序"));
        EXPECT_EQ(RowText(&w, 0, "status"), QStringLiteral("就绪"));
        EXPECT_EQ(Find<QPushButton>(&w, "btnUpgrade")->text(), QStringLiteral("升级"));
        EXPECT_EQ(w.Engine().UpgradeAppListFilename(), Folder.File(QStringLiteral("apptemp/ktUpgradeAppList_zh.xml")));
    }
    // A language without a table falls back to English and its list, which
    // is not published here: an empty list and no upgrade.
    TfrmUpgrade w({QStringLiteral("-L:fr"), QStringLiteral("-Silence")});
    ASSERT_FALSE(w.EndRequested()) << "a list that cannot be downloaded still shows the window";
    w.show();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Korvanta Upgrade Program"));
    EXPECT_EQ(w.Engine().UpgradeAppListFilename(), Folder.File(QStringLiteral("apptemp/ktUpgradeAppList.xml")));
    EXPECT_EQ(Find<QListWidget>(&w, "lstbxApps")->count(), 0);
    EXPECT_FALSE(Find<QPushButton>(&w, "btnUpgrade")->isEnabled());
    EXPECT_EQ(Text(&w, "lblTip"), kFoundTip) << "the tip keeps the text the window was made with";
}

TEST_F(UpgradeWindowTest, QuietRunWithNothingNewerEndsBeforeShowing) {
    InstallVersionedProgram(QStringLiteral("ktContacts"));
    PublishList(Server, QStringLiteral("ktUpgradeAppList.xml"),
                {{.Name = QStringLiteral("ktContacts"), .Version = QString::fromLatin1(KT_PROJECT_VERSION),
                  .Url = QStringLiteral("auto"), .Package = TZipBuilder().Add("ktContacts", "x").Bytes()}});
    {
        TfrmUpgrade w({QStringLiteral("-L:en"), QStringLiteral("-App:ktContacts"), QStringLiteral("-Silence")});
        EXPECT_TRUE(w.EndRequested());
        EXPECT_EQ(w.ExitCode(), 0);
        EXPECT_FALSE(w.isVisible());
    }
    TfrmUpgrade w({QStringLiteral("-L:en"), QStringLiteral("-App:ktContacts")});
    EXPECT_FALSE(w.EndRequested());
    EXPECT_EQ(Text(&w, "lblTip"), QStringLiteral("No new version found!"));
    EXPECT_FALSE(Find<QPushButton>(&w, "btnUpgrade")->isEnabled());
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
                    {{.Name = QStringLiteral("ktContacts"), .Version = AVersion, .Url = QStringLiteral("auto"),
                      .Package = TZipBuilder().Add("ktContacts", "x").Bytes()}});
    };
    auto start = [&](QProcess& AProcess) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        AProcess.setProcessEnvironment(env);
        AProcess.start(exe, {QStringLiteral("-L:en"), QStringLiteral("-App:ktContacts"), QStringLiteral("-Silence")});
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
