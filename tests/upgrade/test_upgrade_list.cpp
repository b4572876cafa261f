// The published list, the application filter and the version rules.
#include "UpgradeFixture.h"

#include "KorvantaCommon.h"
#include "UpgradeAppList.h"

namespace {
const QString kProjectVersion = QString::fromLatin1(KT_PROJECT_VERSION); // embedded in the stub

// Order and duplicates are kept, so comparing the result checks the sequence of the entries as
// well as which ones are there.
QStringList Names(const std::vector<TAppInfo>& AApps) {
    QStringList names;
    for (const TAppInfo& app : AApps)
        names << app.fName;
    return names;
}
} // namespace

TEST(UpgradeCommandLine, ArgumentsAreReadOneByOneWithCase) {
    // Options match exactly and with case: in the third row "-silence", "-l:tw" and "-Silence2"
    // all miss, which leaves the defaults. The last row shows that an option with nothing after
    // its colon still counts: "-App:" replaces ktAllApp with an empty filter, and "-L:" sets
    // HasLang although Lang stays empty.
    struct TCase {
        QStringList Args;
        QString Filter;
        bool Silence;
        bool HasLang;
        QString Lang;
    } cases[] = {
        {{}, QStringLiteral("ktAllApp"), false, false, {}},
        {{QStringLiteral("-L:zh"), QStringLiteral("-App:ktContacts"), QStringLiteral("-Silence")},
         QStringLiteral("ktContacts"),
         true,
         true,
         QStringLiteral("zh")},
        {{QStringLiteral("-silence"), QStringLiteral("-l:tw"), QStringLiteral("-Silence2"),
          QStringLiteral("x")},
         QStringLiteral("ktAllApp"),
         false,
         false,
         {}},
        {{QStringLiteral("-App:"), QStringLiteral("-L:")}, QString(), false, true, QString()},
    };
    for (const TCase& c : cases) {
        const TUpgradeOptions o = ParseUpgradeCommandLine(c.Args);
        EXPECT_EQ(o.ApplicationFilter, c.Filter) << c.Args.join(' ').toStdString();
        EXPECT_EQ(o.IsSilence, c.Silence) << c.Args.join(' ').toStdString();
        EXPECT_EQ(o.HasLang, c.HasLang) << c.Args.join(' ').toStdString();
        EXPECT_EQ(o.Lang, c.Lang) << c.Args.join(' ').toStdString();
    }
}

// English takes the plain file name; the other languages tried here add an underscore and their
// code before the extension.
TEST(UpgradeList, AddressAndFileDependOnTheLanguage) {
    EXPECT_EQ(UpgradeAppListUrl(QStringLiteral("http://h:1"), QStringLiteral("en")),
              QStringLiteral("http://h:1/korvanta/Update/Win32/ktUpgradeAppList.xml"));
    EXPECT_EQ(UpgradeAppListUrl(QStringLiteral("https://h"), QStringLiteral("zh")),
              QStringLiteral("https://h/korvanta/Update/Win32/ktUpgradeAppList_zh.xml"));
    EXPECT_EQ(UpgradeAppListFileName(QStringLiteral("tw")), QStringLiteral("ktUpgradeAppList_tw.xml"));
}

TEST(UpgradeList, ParsesEntriesOfAnyElementNameAndSkipsNamelessAndPathNames) {
    // Only children of the first ktAppList count, whatever their element is called: the app under
    // "other" and the one in the second ktAppList must not appear.
    const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<ktUpgradeAppList>
  <other><app name="ignored"/></other>
  <ktAppList>
    <app name="ktContacts" title="Contacts 通讯录" version="1.2.0.5" upgradedate="2024-01-02" size="1572864"
         url="http://x/a.zip" upgradedetail="a||b" dependence="" sha256="ABCDEF"/>
    <whatever name="ktPlugin"/>
    <app title="no name"/>
    <app name="../evil"/>
    <app name="sub/evil"/>
    <app name=".hidden"/>
    <app name="ktSize" size="lots"/>
  </ktAppList>
  <ktAppList><app name="second list"/></ktAppList>
</ktUpgradeAppList>)";
    const std::vector<TAppInfo> apps = ParseUpgradeAppList(xml);
    // Three of seven entries survive. A name also serves as a file name in the program folder, so
    // one with a path separator or a leading dot drops its whole entry.
    ASSERT_EQ(Names(apps), QStringList({"ktContacts", "ktPlugin", "ktSize"}));
    EXPECT_EQ(apps[0].fTitle, QStringLiteral("Contacts 通讯录"));
    EXPECT_EQ(apps[0].fVersion, QStringLiteral("1.2.0.5"));
    EXPECT_EQ(apps[0].fUpgradeDate, QStringLiteral("2024-01-02"));
    EXPECT_EQ(apps[0].fSize, 1572864);
    EXPECT_EQ(apps[0].fUrl, QStringLiteral("http://x/a.zip"));
    EXPECT_EQ(apps[0].fUpgradeDetail, QStringLiteral("a||b"));
    // The digest is lower-cased while parsing, so the case used in the list does not matter to
    // later comparisons.
    EXPECT_EQ(apps[0].fSha256, QStringLiteral("abcdef"));
    EXPECT_TRUE(apps[1].fVersion.isEmpty());
    EXPECT_EQ(apps[1].fSize, 0);
    // "lots" is no number and reads as 0, the same as a missing size; the entry itself is kept.
    EXPECT_EQ(apps[2].fSize, 0);

    // XML that breaks off yields nothing at all, not even the entry that was complete before the
    // break.
    EXPECT_TRUE(ParseUpgradeAppList("<ktUpgradeAppList><ktAppList><app name=\"a\"/>").empty());
    // Unlike the entries' element names, the root's name is checked.
    EXPECT_TRUE(
        ParseUpgradeAppList("<otherRoot><ktAppList><app name=\"a\"/></ktAppList></otherRoot>").empty());
    EXPECT_TRUE(ParseUpgradeAppList("").empty());
}

TEST(UpgradeList, ApplicationFilterTakesTheNameAndItsDependents) {
    TAppInfo contacts, plugin, other;
    contacts.fName = QStringLiteral("ktContacts");
    plugin.fName = QStringLiteral("ktPhonePlugin");
    // The dependence is a comma-separated list and works in one direction: the plugin is taken
    // because it names ktContacts, but naming ktOther does not pull ktOther in.
    plugin.fDependence = QStringLiteral("ktContacts,ktOther");
    other.fName = QStringLiteral("ktOther");
    other.fDependence = QStringLiteral("ktMail");
    const QString filter = QStringLiteral("ktContacts");
    EXPECT_TRUE(MatchesApplicationFilter(contacts, filter));
    EXPECT_TRUE(MatchesApplicationFilter(plugin, filter));
    EXPECT_FALSE(MatchesApplicationFilter(other, filter));
    for (const TAppInfo* app : {&contacts, &plugin, &other})
        EXPECT_TRUE(MatchesApplicationFilter(*app, QStringLiteral("ktAllApp")));
}

// Which listed entries are offered, for each way an application can be
// installed in the program folder.
TEST(UpgradeList, VersionRulesDecideWhatIsOffered) {
    EnsureCoreApp();
    struct TCase {
        const char* What;
        const char* Listed;
        enum { Missing, Versioned, Unversioned } Program;
        const char* VerFile; // nullptr: none
        bool Offered;
    } cases[] = {
        {"missing program, no version", "", TCase::Missing, nullptr, true},
        {"missing program", "0.1", TCase::Missing, nullptr, true},
        {"newer than embedded", "1.0.0.99", TCase::Versioned, nullptr, true},
        {"equal to embedded", nullptr, TCase::Versioned, nullptr, false},
        {"older than embedded", "0.9", TCase::Versioned, nullptr, false},
        {"numeric, not textual", "1.0.0.12", TCase::Versioned, "1.0.0.9", true},
        {"numeric, older", "1.0.0.9", TCase::Versioned, "1.0.0.12", false},
        {"program without version information", "9.9", TCase::Unversioned, nullptr, false},
        {"version file equal, program older", "7.0", TCase::Versioned, "7.0", false},
        {"version file first line wins", "2.0", TCase::Versioned, "1.5\r\n9.9\r\n", true},
        {"empty version file", "9.9", TCase::Versioned, "", false},
        {"listed version not numeric", "1.0.beta", TCase::Versioned, nullptr, false},
        {"installed version not numeric", "2.0", TCase::Unversioned, "abc", false},
        {"shorter listed version", "1.0", TCase::Versioned, nullptr, false},
    };
    for (const TCase& c : cases) {
        // A new folder for each case keeps one case's program or version file from deciding the
        // next. It has to exist before the program is installed, since that call is given only a
        // name.
        TProgramFolder folder;
        const QString name = QStringLiteral("ktApp");
        if (c.Program == TCase::Versioned) {
            InstallVersionedProgram(name);
        } else if (c.Program == TCase::Unversioned) {
            ASSERT_TRUE(WriteAll(folder.File(name), "#!/bin/sh\n"));
        }
        // The pointer is tested, not the text, because "" must still create an empty version file.
        if (c.VerFile) {
            ASSERT_TRUE(WriteAll(folder.File(name + QStringLiteral(".ver")), c.VerFile));
        }
        TAppInfo app;
        app.fName = name;
        app.fVersion = c.Listed ? QString::fromUtf8(c.Listed) : kProjectVersion;
        EXPECT_EQ(IsNewerThanInstalled(app), c.Offered) << c.What;
    }
}

// Both tests apply to each entry: ktContacts passes either filter but 0.5 is older than the
// installed program, while ktMail is not installed and falls only to the ktContacts filter.
TEST(UpgradeList, LoadKeepsFilteredNewerEntriesInListOrder) {
    TProgramFolder folder;
    InstallVersionedProgram(QStringLiteral("ktContacts"));
    const QByteArray xml = R"(<ktUpgradeAppList><ktAppList>
      <a name="ktNew" dependence="ktContacts" version="1.0"/>
      <a name="ktContacts" version="0.5"/>
      <a name="ktMail" version="3.0"/>
      <a name="ktContactsTool" dependence="ktContacts" version="2.0"/>
    </ktAppList></ktUpgradeAppList>)";
    const QString file = folder.File(QStringLiteral("apptemp/list.xml"));
    ASSERT_TRUE(WriteAll(file, xml));
    EXPECT_EQ(Names(LoadUpgradeAppList(file, QStringLiteral("ktContacts"))),
              QStringList({"ktNew", "ktContactsTool"}));
    EXPECT_EQ(Names(LoadUpgradeAppList(file, QStringLiteral("ktAllApp"))),
              QStringList({"ktNew", "ktMail", "ktContactsTool"}));
    // A list file that does not exist gives an empty list.
    EXPECT_TRUE(
        LoadUpgradeAppList(folder.File(QStringLiteral("apptemp/none.xml")), QStringLiteral("ktAllApp"))
            .empty());
}

TEST(UpgradeList, RowTexts) {
    // One decimal with the unit that fits; no size listed shows nothing.
    const std::pair<qint64, const char*> sizes[] = {
        {1000, "1.0 KB"},
        {1, "0.0 KB"},
        {1572864, "1.5 MB"},
        {1024 * 1024 - 10, "1.0 MB"},
        {qint64(3) << 30, "3.0 GB"},
        {0, ""},
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(FormatPackageSize(bytes), QString::fromLatin1(text)) << bytes;
    EXPECT_EQ(UpgradeDetailText(QStringLiteral("a||b")), QStringLiteral("a\nb"));
    // Arguments fill the %s marks from left to right; other marks such as %d stay as they are.
    EXPECT_EQ(FillPercentS(QStringLiteral("%s of %s %d"), {QStringLiteral("1"), QStringLiteral("2")}),
              QStringLiteral("1 of 2 %d"));
}

TEST(UpgradeProgress, SpeedPercentagesAndTip) {
    TDownloadProgress p;
    // Times are in milliseconds, and Block takes the bytes received so far, not the size of the
    // latest block.
    p.Begin(2048, 10'000);
    EXPECT_EQ(p.Block(1024, 11'000), 50);
    EXPECT_DOUBLE_EQ(p.FAverageSpeed, 0.5); // 1 KB in 1 s, averaged with 0
    EXPECT_EQ(p.Block(2048, 12'000), 100);
    EXPECT_DOUBLE_EQ(p.FAverageSpeed, 0.75); // (2 KB in 2 s + 0.5) / 2
    EXPECT_EQ(p.TipText(), QStringLiteral("Download: 2.0 KB, Total: 2.0 KB, Speed: 0.75 KB/s"));
    EXPECT_EQ(p.Block(2048, 10'000), 100); // no time passed: the speed stays
    EXPECT_DOUBLE_EQ(p.FAverageSpeed, 0.75);

    p.Begin(-1, 0); // no announced length
    EXPECT_EQ(p.Block(5000, 1000), -1);
    // Begin also clears the old average: 5000 bytes in 1 s is 4.88 KB/s, averaged with 0 to 2.44.
    EXPECT_EQ(p.TipText(), QStringLiteral("Download: 4.9 KB, Total: ?, Speed: 2.44 KB/s"));
    p.End();
    EXPECT_EQ(p.FFileLenCount, 0);
    EXPECT_EQ(p.FAverageSpeed, 0);

    // The sum of 37.5 is cut, not rounded.
    EXPECT_EQ(TDownloadProgress::TotalPercent(1, 4, 50), 37); // 25 + 12.5
    EXPECT_EQ(TDownloadProgress::TotalPercent(3, 3, 0), 100);
    // An unknown percentage of -1 adds nothing, so two of four stays at 50.
    EXPECT_EQ(TDownloadProgress::TotalPercent(2, 4, -1), 50);
    // With no packages the result is 0 instead of a division by zero.
    EXPECT_EQ(TDownloadProgress::TotalPercent(0, 0, 50), 0);
}
