/*
 * Checks how ReadOptionsBase turns the text in the user's settings file into main-window options
 * and session options, including defaults, unit conversion, range limits, the first-run rule and
 * the error for bad text. Each test first points the process-wide settings path at a file in its
 * own temporary folder, then writes options and reads them into the two structs. It clears the
 * path at the end so that the next test starts without it.
 */
#include "Session.h"
#include "Settings.h"
#include "TestSupport.h"

TEST(Session, ReadOptionsBaseDefaultsAndStoredValues) {
    TTempFolder tmp;
    SetUserSettingsFile(tmp.File(QStringLiteral("ktContactsSettings.xml")));
    TMainWindowOptions window;
    TSessionOptions options;
    ReadOptionsBase(window, options, false, QStringLiteral("en"));
    EXPECT_EQ(window.FContactSortField, TContactSortField::csfName);
    EXPECT_TRUE(window.FIsShowContactsCount);
    EXPECT_FALSE(window.FIsSupportMutilLevelTags);
    EXPECT_TRUE(options.SupportCellphoneLocationAndType);
    // The file holds minutes, the session milliseconds: the default 0.5 gives 0.5 * 60000 = 30000,
    // and 5 gives 300000.
    EXPECT_EQ(options.SyncUpInterval, 30000);
    EXPECT_EQ(options.SyncDownInterval, 300000);

    const QString S = QString::fromLatin1(kGeneralSections);
    WriteGeneralOption(S, QStringLiteral("ContactSortField"), QStringLiteral("1"));
    WriteGeneralOption(S, QStringLiteral("ContactSortOrder"), QStringLiteral("1"));
    WriteGeneralOption(S, QStringLiteral("SyncUpInterval"), QStringLiteral("2.5"));
    WriteGeneralOption(S, QStringLiteral("SyncDownWithPhoto"), BoolToSettingText(false));
    // Reads into the same two structs again, so stored values must replace what the first call put
    // there; "2.5" minutes becomes 150000.
    ReadOptionsBase(window, options, false, QStringLiteral("en"));
    EXPECT_EQ(window.FContactSortField, TContactSortField::csfUpdateTime);
    EXPECT_EQ(window.FContactSortOrder, TContactSortOrder::csoDesc);
    EXPECT_EQ(options.SyncUpInterval, 150000);
    EXPECT_FALSE(options.SyncDownWithPhoto);
    SetUserSettingsFile(QString());
}

TEST(Session, FirstRunTurnsCellphoneLocationOffOutsideChinese) {
    TTempFolder tmp;
    SetUserSettingsFile(tmp.File(QStringLiteral("ktContactsSettings.xml")));
    const QString S = QString::fromLatin1(kGeneralSections);
    // Stored as true so that a false result can come only from the first-run rule. It is written
    // once, before the loop, so the later rows that expect true also show that earlier first-run
    // reads left the stored value alone.
    WriteGeneralOption(S, QStringLiteral("SupportCellphoneLocationAndType"), BoolToSettingText(true));
    struct Case {
        bool FirstRun;
        const char* Lang;
        bool Expected;
    };
    // On a first run only "zh" keeps the option; "tw" loses it just as "en" does. On later runs
    // the stored value counts whatever the language.
    for (const Case& c :
         {Case{true, "en", false}, {true, "tw", false}, {true, "zh", true}, {false, "en", true}}) {
        TMainWindowOptions window;
        TSessionOptions options;
        ReadOptionsBase(window, options, c.FirstRun, QString::fromLatin1(c.Lang));
        EXPECT_EQ(options.SupportCellphoneLocationAndType, c.Expected) << c.Lang << c.FirstRun;
    }
    SetUserSettingsFile(QString());
}

TEST(Session, BadStoredOptionRaisesNamedError) {
    TTempFolder tmp;
    SetUserSettingsFile(tmp.File(QStringLiteral("ktContactsSettings.xml")));
    WriteGeneralOption(QString::fromLatin1(kGeneralSections), QStringLiteral("ShowContactCountInTags"),
                       QStringLiteral("maybe"));
    TMainWindowOptions window;
    TSessionOptions options;
    // EXPECT_THROW catches the exception, so the path is still cleared below.
    EXPECT_THROW(ReadOptionsBase(window, options, false, QStringLiteral("en")), ESettingsError);
    SetUserSettingsFile(QString());
}

// The session keeps the intervals within the ranges the options dialog
// offers, as the dialog does when it shows them: a hand-edited "0" would
// otherwise make the sync workers poll without pause.
TEST(Session, IntervalsAreKeptWithinTheirRanges) {
    TTempFolder tmp;
    SetUserSettingsFile(tmp.File(QStringLiteral("ktContactsSettings.xml")));
    const QString S = QString::fromLatin1(kGeneralSections);
    struct Case {
        const char* Up;
        const char* Down;
        int UpMs, DownMs;
    };
    // Limits are 0.3 to 10 minutes up and 3 to 10 minutes down, ends included. "0.01" would be 600
    // ms and is raised to 18000; "2.999" would be 179940 and is raised to 180000; "60" is cut to
    // 600000. "4.5" lies inside and converts plainly to 270000.
    for (const Case& c : {Case{"0", "1", 18000, 180000}, Case{"0.01", "2.999", 18000, 180000},
                          Case{"-3", "60", 18000, 600000}, Case{"0.3", "3", 18000, 180000},
                          Case{"10", "10", 600000, 600000}, Case{"12.5", "4.5", 600000, 270000}}) {
        WriteGeneralOption(S, QStringLiteral("SyncUpInterval"), QString::fromLatin1(c.Up));
        WriteGeneralOption(S, QStringLiteral("SyncDownInterval"), QString::fromLatin1(c.Down));
        // Fresh structs in each round, so no interval from the previous row can satisfy the
        // checks.
        TMainWindowOptions window;
        TSessionOptions options;
        ReadOptionsBase(window, options, false, QStringLiteral("en"));
        EXPECT_EQ(options.SyncUpInterval, c.UpMs) << c.Up;
        EXPECT_EQ(options.SyncDownInterval, c.DownMs) << c.Down;
    }
    SetUserSettingsFile(QString());
}
