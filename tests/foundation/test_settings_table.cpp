// The table of the contact manager's options over real settings files.
#include "AppFolders.h"
#include "SettingsTable.h"
#include "TestSupport.h"

#include <QSet>
#include <algorithm>
#include <functional>
#include <map>

namespace {

const QString S = QString::fromLatin1(kGeneralSections);

// A user settings file in a scratch folder, unset again afterwards.
class SettingsTableFile : public ::testing::Test {
protected:
    void SetUp() override {
        FFile = FTemp.File(QStringLiteral("ktContactsSettings.xml"));
        SetUserSettingsFile(FFile);
    }
    void TearDown() override { SetUserSettingsFile(QString()); }
    void Store(const char* AKey, const QString& AText) {
        ASSERT_TRUE(WriteSettingsValue(FFile, S, QString::fromLatin1(AKey), AText));
    }
    QString Stored(const char* AKey) {
        return ReadSettingsValue(FFile, S, QString::fromLatin1(AKey), QStringLiteral("<none>"));
    }

    TTempFolder FTemp;
    QString FFile;
};

// Every user setting read the raising way, as text, so that one table of
// cases covers the whole table.
std::map<QString, std::function<QString()>> StrictReaders() {
    std::map<QString, std::function<QString()>> readers;
    auto add = [&](const auto& ASetting, auto ARead) {
        readers[QString::fromLatin1(ASetting.Key)] = [=] { return ARead(ASetting); };
    };
    const auto boolText = [](const TBoolSetting& A) { return SettingText(ReadSetting(A)); };
    const auto intText = [](const TIntSetting& A) { return SettingText(ReadSetting(A)); };
    const auto msText = [](const TMinutesSetting& A) { return QString::number(ReadIntervalMs(A)); };
    using namespace KtSetting;
    for (const TBoolSetting* s :
         {&ShowContactCountInTags, &SupportMutilLevelTags, &SupportNamesakeRemind,
          &SupportCellphoneLocationAndType, &CheckNewVerWhenAppStart, &SyncDownWithPhoto, &SyncUpWithPhoto})
        add(*s, boolText);
    add(ContactSortField, intText);
    add(ContactSortOrder, intText);
    add(SyncDownInterval, msText);
    add(SyncUpInterval, msText);
    add(Lang, [](const TTextSetting& A) { return ReadSetting(A, TSettingScope::ssUser); });
    return readers;
}

TEST(SettingsTable, KeysAreUniqueAndDefaultsAreStoredTexts) {
    QSet<QString> keys;
    for (const TSettingRow& row : SettingsTable()) {
        SCOPED_TRACE(row.Key);
        EXPECT_FALSE(keys.contains(QString::fromLatin1(row.Key)));
        keys.insert(QString::fromLatin1(row.Key));
        if (row.Kind == TSettingRow::skMinutes) {
            EXPECT_LT(row.Min, row.Max);
        }
    }
    struct TCase {
        const char* Key;
        const char* DefaultText;
    };
    for (const TCase& c :
         {TCase{"Lang", "en"}, TCase{"ShowContactCountInTags", "-1"}, TCase{"SupportMutilLevelTags", "0"},
          TCase{"SyncDownInterval", "5"}, TCase{"SyncUpInterval", "0.5"}, TCase{"ContactSortField", "0"}}) {
        const auto row = std::find_if(SettingsTable().begin(), SettingsTable().end(),
                                      [&](const TSettingRow& r) { return QLatin1String(r.Key) == c.Key; });
        ASSERT_NE(row, SettingsTable().end()) << c.Key;
        EXPECT_EQ(row->DefaultText, QString::fromLatin1(c.DefaultText)) << c.Key;
    }
}

// Missing file, missing key: the default; a text that does not convert:
// ESettingsError naming the key, for every setting of the table that
// converts its text.
TEST_F(SettingsTableFile, StrictReadsGiveDefaultsAndRaiseOnGarbledText) {
    const auto readers = StrictReaders();
    for (const TSettingRow& row : SettingsTable()) {
        SCOPED_TRACE(row.Key);
        ASSERT_TRUE(readers.count(QString::fromLatin1(row.Key)));
        const auto& read = readers.at(QString::fromLatin1(row.Key));
        const QString expectedDefault = row.Kind == TSettingRow::skMinutes
                                            ? QString::number(SettingIntervalToMs(row.DefaultText, {}, {}))
                                            : row.DefaultText;
        SetUserSettingsFile(QString()); // before sign-in: no file at all
        EXPECT_EQ(read(), expectedDefault);
        SetUserSettingsFile(FFile);
        EXPECT_EQ(read(), expectedDefault); // the file does not exist yet
        Store("Other", QStringLiteral("1"));
        EXPECT_EQ(read(), expectedDefault); // the key is missing
        if (row.Kind == TSettingRow::skText)
            continue;
        Store(row.Key, QStringLiteral("maybe"));
        try {
            read();
            ADD_FAILURE() << "no error";
        } catch (const ESettingsError& e) {
            EXPECT_EQ(e.Key, QString::fromLatin1(row.Key));
            EXPECT_EQ(e.FileName, FFile);
        }
    }
}

// Intervals are kept within their ranges by both readers: milliseconds for
// the session, minutes for the options dialog.
TEST_F(SettingsTableFile, IntervalsAreClampedByBothReaders) {
    struct TCase {
        const TMinutesSetting* Setting;
        const char* Stored;
        int Ms;         // the session's reading
        double Minutes; // the options dialog's reading
    };
    const TCase cases[] = {
        {&KtSetting::SyncUpInterval, "2.5", 150000, 2.5},  {&KtSetting::SyncUpInterval, "0.3", 18000, 0.3},
        {&KtSetting::SyncUpInterval, "0", 18000, 0.3},     {&KtSetting::SyncUpInterval, "-4", 18000, 0.3},
        {&KtSetting::SyncUpInterval, "11", 600000, 10},    {&KtSetting::SyncUpInterval, " 10 ", 600000, 10},
        {&KtSetting::SyncDownInterval, "1", 180000, 3},    {&KtSetting::SyncDownInterval, "7.3", 438000, 7.3},
        {&KtSetting::SyncDownInterval, "1000", 600000, 10}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Setting->Key) + " " + c.Stored);
        Store(c.Setting->Key, QString::fromLatin1(c.Stored));
        EXPECT_EQ(ReadIntervalMs(*c.Setting), c.Ms);
        EXPECT_DOUBLE_EQ(ReadMinutesOrDefault(*c.Setting), c.Minutes);
    }
}

// The forgiving readers of the options dialog: what does not read as a
// value gives the default, also texts that read as no number at all.
TEST_F(SettingsTableFile, ForgivingReadsGiveTheDefaultForGarbledText) {
    for (const char* text : {"maybe", "", "1,5", "nan", "inf", "0x10"}) {
        SCOPED_TRACE(text);
        Store("SyncUpInterval", QString::fromLatin1(text));
        EXPECT_DOUBLE_EQ(ReadMinutesOrDefault(KtSetting::SyncUpInterval), 0.5);
        Store("SupportMutilLevelTags", QString::fromLatin1(text));
        Store("SupportNamesakeRemind", QString::fromLatin1(text));
        EXPECT_FALSE(ReadSettingOrDefault(KtSetting::SupportMutilLevelTags));
        EXPECT_TRUE(ReadSettingOrDefault(KtSetting::SupportNamesakeRemind));
    }
    // Booleans as older files hold them.
    struct TCase {
        const char* Text;
        bool Value;
    };
    for (const TCase& c : {TCase{"True", true}, TCase{"false", false}, TCase{"-1", true}, TCase{"0", false},
                           TCase{" 2 ", true}}) {
        Store("SupportMutilLevelTags", QString::fromLatin1(c.Text));
        EXPECT_EQ(ReadSettingOrDefault(KtSetting::SupportMutilLevelTags), c.Value) << c.Text;
        EXPECT_EQ(ReadSetting(KtSetting::SupportMutilLevelTags), c.Value) << c.Text;
    }
}

// Writes keep the stored form: "-1" / "0", minutes as decimal text,
// numbers as decimal text; before sign-in nothing is written.
TEST_F(SettingsTableFile, WritesKeepTheStoredForm) {
    EXPECT_TRUE(WriteSetting(KtSetting::SupportNamesakeRemind, true));
    EXPECT_TRUE(WriteSetting(KtSetting::SyncDownWithPhoto, false));
    EXPECT_TRUE(WriteSetting(KtSetting::SyncUpInterval, 0.3));
    EXPECT_TRUE(WriteSetting(KtSetting::SyncDownInterval, 7.25));
    EXPECT_TRUE(WriteSetting(KtSetting::ContactSortOrder, 1));
    EXPECT_EQ(Stored("SupportNamesakeRemind"), QStringLiteral("-1"));
    EXPECT_EQ(Stored("SyncDownWithPhoto"), QStringLiteral("0"));
    EXPECT_EQ(Stored("SyncUpInterval"), QStringLiteral("0.3"));
    EXPECT_EQ(Stored("SyncDownInterval"), QStringLiteral("7.25"));
    EXPECT_EQ(Stored("ContactSortOrder"), QStringLiteral("1"));
    EXPECT_EQ(ReadIntervalMs(KtSetting::SyncUpInterval), 18000);

    SetUserSettingsFile(QString());
    EXPECT_FALSE(WriteSetting(KtSetting::SupportNamesakeRemind, false));
    SetUserSettingsFile(FFile);
    EXPECT_EQ(Stored("SupportNamesakeRemind"), QStringLiteral("-1"));
}

// The language lives in both files; each write and read names its file.
TEST_F(SettingsTableFile, LanguageInTheCommonAndTheUserFile) {
    const QString oldAppPath = AppPath();
    SetAppPath(FTemp.Path());
    ASSERT_TRUE(QDir().mkpath(GetAppDataPath()));
    EXPECT_EQ(ReadSetting(KtSetting::Lang, TSettingScope::ssCommon), QStringLiteral("en"));
    EXPECT_TRUE(WriteSetting(KtSetting::Lang, TSettingScope::ssCommon, QStringLiteral("tw")));
    EXPECT_TRUE(WriteSetting(KtSetting::Lang, TSettingScope::ssUser, QStringLiteral("zh")));
    EXPECT_EQ(ReadSetting(KtSetting::Lang, TSettingScope::ssCommon), QStringLiteral("tw"));
    EXPECT_EQ(ReadSetting(KtSetting::Lang, TSettingScope::ssUser), QStringLiteral("zh"));
    EXPECT_EQ(ReadSettingsValue(GetCommonSettingsFile(), S, QStringLiteral("Lang"), {}),
              QStringLiteral("tw"));
    EXPECT_EQ(Stored("Lang"), QStringLiteral("zh"));
    SetAppPath(oldAppPath);
}

} // namespace
