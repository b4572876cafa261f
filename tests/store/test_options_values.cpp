// The options dialog's values in the signed-in user's settings file.
#include "OptionsValues.h"
#include "Settings.h"
#include "TestSupport.h"

namespace {

// Section path shared by the fixture's Store and Stored, so both address the same place in the
// settings file.
const QString S = QString::fromLatin1(kGeneralSections);

// Each test gets its own temporary folder and a settings path inside it. That path is process-wide
// state behind SetUserSettingsFile, which is why SetUp points it at the new file and TearDown
// clears it: a later test would otherwise start with this test's path.
class OptionsValuesFile : public ::testing::Test {
protected:
    void SetUp() override {
        FFile = FTemp.File(QStringLiteral("ktContactsSettings.xml"));
        SetUserSettingsFile(FFile);
    }
    void TearDown() override { SetUserSettingsFile(QString()); }
    void Store(const char* AKey, const char* AText) {
        // ASSERT_TRUE needs a void function, and on failure it leaves only Store; the calling test
        // goes on.
        ASSERT_TRUE(WriteSettingsValue(FFile, S, QString::fromLatin1(AKey), QString::fromLatin1(AText)));
    }
    QString Stored(const char* AKey) {
        // The fallback text differs from every value the tests expect, so a key that was not
        // written fails the comparison instead of looking like a stored value.
        return ReadSettingsValue(FFile, S, QString::fromLatin1(AKey), QStringLiteral("<none>"));
    }

    TTempFolder FTemp;
    QString FFile;
};

// Compares field by field, the intervals with exact equality. An option added to TOptionsValues
// must be added here too, or these tests will not notice when it differs.
bool SameValues(const TOptionsValues& A, const TOptionsValues& B) {
    return A.ShowContactCountInTags == B.ShowContactCountInTags &&
           A.SupportMutilLevelTags == B.SupportMutilLevelTags &&
           A.SupportNamesakeRemind == B.SupportNamesakeRemind &&
           A.SupportCellphoneLocationAndType == B.SupportCellphoneLocationAndType &&
           A.CheckNewVerWhenAppStart == B.CheckNewVerWhenAppStart &&
           A.SyncDownInterval == B.SyncDownInterval && A.SyncUpInterval == B.SyncUpInterval &&
           A.SyncDownWithPhoto == B.SyncDownWithPhoto && A.SyncUpWithPhoto == B.SyncUpWithPhoto;
}

// No file, an empty file, garbled values: every option at its default.
TEST_F(OptionsValuesFile, MissingOrGarbledValuesGiveTheDefaults) {
    const TOptionsValues defaults;
    // Literal values pin some of the defaults, because the comparisons below use the same
    // default-constructed object and would follow a changed default unnoticed.
    EXPECT_TRUE(defaults.ShowContactCountInTags);
    EXPECT_FALSE(defaults.SupportMutilLevelTags);
    EXPECT_DOUBLE_EQ(defaults.SyncDownInterval, 5);
    EXPECT_DOUBLE_EQ(defaults.SyncUpInterval, 0.5);
    EXPECT_TRUE(SameValues(ReadOptionsValues(), defaults));
    SetUserSettingsFile(QString());
    EXPECT_TRUE(SameValues(ReadOptionsValues(), defaults));
    SetUserSettingsFile(FFile);
    // The text is neither a boolean nor a number, so each key has to fall back on its own.
    // ReadOptionsBase, by contrast, throws on a bad boolean.
    for (const char* key : {"ShowContactCountInTags", "SupportMutilLevelTags", "SupportNamesakeRemind",
                            "SupportCellphoneLocationAndType", "CheckNewVerWhenAppStart", "SyncDownInterval",
                            "SyncUpInterval", "SyncDownWithPhoto", "SyncUpWithPhoto"})
        Store(key, "garbled");
    EXPECT_TRUE(SameValues(ReadOptionsValues(), defaults));
}

// Stored values read back; intervals outside their ranges are moved to the
// nearest end.
TEST_F(OptionsValuesFile, StoredValuesAndIntervalRanges) {
    struct TCase {
        const char* Down;
        const char* Up;
        double ExpectedDown, ExpectedUp;
    };
    // Down is held to 3..10 and Up to 0.3..10: "2.9" becomes 3 and "600" becomes 10. Text that is
    // no number is not clamped but takes the default, so "abc" gives 0.5, while blanks around a
    // number are ignored, so " 4 " gives 4.
    for (const TCase& c :
         {TCase{"7.3", "2.5", 7.3, 2.5}, TCase{"3", "0.3", 3, 0.3}, TCase{"2.9", "0.1", 3, 0.3},
          TCase{"-1", "0", 3, 0.3}, TCase{"10.5", "600", 10, 10}, TCase{" 4 ", "abc", 4, 0.5}}) {
        Store("SyncDownInterval", c.Down);
        Store("SyncUpInterval", c.Up);
        const TOptionsValues v = ReadOptionsValues();
        EXPECT_DOUBLE_EQ(v.SyncDownInterval, c.ExpectedDown) << c.Down;
        EXPECT_DOUBLE_EQ(v.SyncUpInterval, c.ExpectedUp) << c.Up;
    }
    // Covers the numeric forms and the word form of a boolean. The first two values are the
    // opposite of their defaults, so a silent fallback would show.
    Store("SupportMutilLevelTags", "-1");
    Store("SyncUpWithPhoto", "0");
    Store("CheckNewVerWhenAppStart", "False");
    const TOptionsValues v = ReadOptionsValues();
    EXPECT_TRUE(v.SupportMutilLevelTags);
    EXPECT_FALSE(v.SyncUpWithPhoto);
    EXPECT_FALSE(v.CheckNewVerWhenAppStart);
}

// "Save" writes every option and the language in the stored form; the
// values read back as written.
TEST_F(OptionsValuesFile, WrittenValuesReadBack) {
    // Fields not set below keep their defaults; SyncUpWithPhoto therefore stays true and is
    // expected as "-1".
    TOptionsValues v;
    v.ShowContactCountInTags = false;
    v.SupportMutilLevelTags = true;
    v.CheckNewVerWhenAppStart = false;
    // Neither 7.3 nor 0.3 is exact in binary, so the writer must produce the short text and the
    // reader must get the identical double back. 0.3 is also the lower end of its range and must
    // survive the clamp.
    v.SyncDownInterval = 7.3;
    v.SyncUpInterval = 0.3;
    v.SyncDownWithPhoto = false;
    WriteOptionsValues(v, QStringLiteral("tw"));
    EXPECT_EQ(Stored("Lang"), QStringLiteral("tw"));
    EXPECT_EQ(Stored("ShowContactCountInTags"), QStringLiteral("0"));
    EXPECT_EQ(Stored("SupportMutilLevelTags"), QStringLiteral("-1"));
    EXPECT_EQ(Stored("SyncDownInterval"), QStringLiteral("7.3"));
    EXPECT_EQ(Stored("SyncUpInterval"), QStringLiteral("0.3"));
    EXPECT_EQ(Stored("SyncUpWithPhoto"), QStringLiteral("-1"));
    EXPECT_TRUE(SameValues(ReadOptionsValues(), v));
    // Before sign-in nothing is written.
    SetUserSettingsFile(QString());
    // These defaults differ from v, so a write that reached the earlier file would break the
    // comparison after the path is set again.
    WriteOptionsValues(TOptionsValues(), QStringLiteral("en"));
    SetUserSettingsFile(FFile);
    EXPECT_TRUE(SameValues(ReadOptionsValues(), v));
}

// "Default" resets every option but the new-version check.
TEST(OptionsValues, DefaultKeepsTheNewVersionCheck) {
    // Both states are needed: one of them equals the default and would pass even if the check were
    // simply reset.
    for (bool check : {true, false}) {
        TOptionsValues current;
        current.ShowContactCountInTags = false;
        current.SupportMutilLevelTags = true;
        current.SupportNamesakeRemind = false;
        current.SupportCellphoneLocationAndType = false;
        current.CheckNewVerWhenAppStart = check;
        current.SyncDownInterval = 9;
        current.SyncUpInterval = 8;
        current.SyncDownWithPhoto = false;
        current.SyncUpWithPhoto = false;
        TOptionsValues expected;
        expected.CheckNewVerWhenAppStart = check;
        EXPECT_TRUE(SameValues(DefaultOptionsValues(current), expected)) << check;
    }
}

} // namespace
