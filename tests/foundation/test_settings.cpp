/*
 * Exercises the XML settings file against scratch files on disk, checking the values that reads
 * return and, where it matters, the bytes that writes leave. The cases run from defaults,
 * duplicate keys and foreign or malformed documents, through the text forms of booleans, numbers
 * and intervals, to a full disk and characters XML cannot hold. Something absent gives the
 * caller's default, while malformed XML or text that does not convert raises ESettingsError. The
 * general options depend on a shared user file path, which the test using it sets and then clears.
 */
#include "FullDisk.h"
#include "Settings.h"
#include "TestSupport.h"

#include <QDomDocument>
#include <QFile>

namespace {
void WriteFile(const QString& AFile, const QByteArray& ABytes) {
    QFile f(AFile);
    // A failed assertion here leaves only this helper; the calling test is marked as failed but
    // carries on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(ABytes);
}

QByteArray ReadFile(const QString& AFile) {
    QFile f(AFile);
    // An unopenable file gives the same empty array as an empty one, so comparing with non-empty
    // expected bytes also catches a missing file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Counts the child nodes of the section element whatever their tag. Returns -1 when the file
// cannot be opened or parsed, and 0 when the section element is missing, because a null DOM
// element has no children.
int CountSections(const QString& AFile) {
    QDomDocument doc;
    QFile f(AFile);
    if (!f.open(QIODevice::ReadOnly) || !doc.setContent(&f))
        return -1;
    return doc.documentElement().firstChildElement(QStringLiteral("ktGeneralSections")).childNodes().count();
}

const QString S = QString::fromLatin1(kGeneralSections);
} // namespace

TEST(Settings, MissingFileReadsDefaultAndIsCreatedOnWrite) {
    TTempFolder tmp;
    const QString file = tmp.File(QStringLiteral("ktCommonSettings.xml"));
    EXPECT_EQ(ReadSettingsValue(file, S, QStringLiteral("Lang"), QStringLiteral("en")), QStringLiteral("en"));
    EXPECT_TRUE(WriteSettingsValue(file, S, QStringLiteral("Lang"), QStringLiteral("zh")));
    EXPECT_EQ(ReadSettingsValue(file, S, QStringLiteral("Lang"), QStringLiteral("en")), QStringLiteral("zh"));
    EXPECT_EQ(CountSections(file), 1);
    EXPECT_TRUE(WriteSettingsValue(file, S, QStringLiteral("Lang"), QStringLiteral("tw")));
    EXPECT_EQ(CountSections(file), 1); // changed in place, nothing added
    EXPECT_TRUE(WriteSettingsValue(file, S, QStringLiteral("lang"), QStringLiteral("x")));
    EXPECT_EQ(CountSections(file), 2); // keys are case-sensitive
    const QByteArray bytes = ReadFile(file);
    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_TRUE(bytes.contains("<section name=\"Lang\" value=\"tw\"/>"));
}

TEST(Settings, DuplicateKeysReadLastWriteFirst) {
    TTempFolder tmp;
    const QString file = tmp.File(QStringLiteral("s.xml"));
    // Three entries share the key: zh, then tw under another tag name, then one with no value
    // attribute. The read answers tw, so the tag name does not matter and the entry without a
    // value is passed over.
    WriteFile(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ktContactsSettings><ktGeneralSections>"
                    "<section name=\"Lang\" value=\"zh\"/><other name=\"Lang\" value=\"tw\"/>"
                    "<section name=\"Lang\"/></ktGeneralSections></ktContactsSettings>");
    EXPECT_EQ(ReadSettingsValue(file, S, QStringLiteral("Lang"), QStringLiteral("en")), QStringLiteral("tw"));
    // Only the first entry changes, from zh to en. The later tw still wins the read, which is why
    // the new value is looked for in the raw bytes afterwards.
    WriteSettingsValue(file, S, QStringLiteral("Lang"), QStringLiteral("en"));
    EXPECT_EQ(ReadSettingsValue(file, S, QStringLiteral("Lang"), QString()), QStringLiteral("tw"));
    EXPECT_TRUE(ReadFile(file).contains("<section name=\"Lang\" value=\"en\"/>"));
}

TEST(Settings, RootWithoutSectionAndForeignRoot) {
    TTempFolder tmp;
    const QString noSection = tmp.File(QStringLiteral("a.xml"));
    WriteFile(noSection, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ktContactsSettings/>");
    EXPECT_EQ(ReadSettingsValue(noSection, S, QStringLiteral("Lang"), QStringLiteral("en")),
              QStringLiteral("en"));
    // The write has to add the missing section element under the existing root before the value
    // can be read back.
    WriteSettingsValue(noSection, S, QStringLiteral("Lang"), QStringLiteral("zh"));
    EXPECT_EQ(ReadSettingsValue(noSection, S, QStringLiteral("Lang"), QStringLiteral("en")),
              QStringLiteral("zh"));

    const QString foreign = tmp.File(QStringLiteral("b.xml"));
    // The section and key match what is asked for and only the root differs, so a lookup that
    // skipped the root check would answer zh instead of the default.
    const QByteArray original = "<?xml version=\"1.0\"?><otherRoot><ktGeneralSections>"
                                "<section name=\"Lang\" value=\"zh\"/></ktGeneralSections></otherRoot>";
    WriteFile(foreign, original);
    EXPECT_EQ(ReadSettingsValue(foreign, S, QStringLiteral("Lang"), QStringLiteral("en")),
              QStringLiteral("en"));
    WriteSettingsValue(foreign, S, QStringLiteral("Lang"), QStringLiteral("tw"));
    EXPECT_EQ(ReadFile(foreign), original);
}

TEST(Settings, MalformedFileRaisesNamedErrorAndIsKept) {
    TTempFolder tmp;
    const QString file = tmp.File(QStringLiteral("bad.xml"));
    // Cut off inside a start tag, so no parser can complete the document.
    const QByteArray original = "<ktContactsSettings><ktGeneralSections><section name=\"Lang\"";
    WriteFile(file, original);
    try {
        ReadSettingsValue(file, S, QStringLiteral("Lang"), QStringLiteral("en"));
        FAIL() << "no error";
    } catch (const ESettingsError& e) {
        EXPECT_TRUE(e.Message().contains(file));
        EXPECT_TRUE(e.Message().contains(QStringLiteral("Lang")));
    }
    // A write must refuse the broken file too; starting afresh with an empty document would wipe
    // out whatever the user could still rescue from it.
    EXPECT_THROW(WriteSettingsValue(file, S, QStringLiteral("Lang"), QStringLiteral("zh")), ESettingsError);
    EXPECT_EQ(ReadFile(file), original);
}

TEST(Settings, UnwritableTargetRaisesAndLeavesNoFile) {
    TTempFolder tmp;
    // The parent folder does not exist, and the write is expected to raise rather than create it.
    const QString file = tmp.File(QStringLiteral("missing-folder/s.xml"));
    EXPECT_THROW(WriteSettingsValue(file, S, QStringLiteral("Lang"), QStringLiteral("zh")), ESettingsError);
    EXPECT_FALSE(QFile::exists(file));
}

TEST(Settings, ValueConventions) {
    struct BoolCase {
        const char* Text;
        bool Expected;
    };
    // Words are matched without regard to case, and numbers other than 0 count as true, as -1 and
    // 2 show.
    for (const BoolCase& c :
         {BoolCase{"True", true}, {"false", false}, {"TRUE", true}, {"-1", true}, {"0", false}, {"2", true}})
        EXPECT_EQ(SettingTextToBool(QString::fromLatin1(c.Text), QStringLiteral("f"), QStringLiteral("k")),
                  c.Expected)
            << c.Text;
    EXPECT_THROW(SettingTextToBool(QStringLiteral("yes"), QStringLiteral("f"), QStringLiteral("k")),
                 ESettingsError);
    EXPECT_EQ(BoolToSettingText(true), QStringLiteral("-1"));
    EXPECT_EQ(BoolToSettingText(false), QStringLiteral("0"));
    EXPECT_EQ(SettingTextToInt(QStringLiteral("1"), {}, {}), 1);
    EXPECT_THROW(SettingTextToInt(QStringLiteral("one"), {}, {}), ESettingsError);
    struct IntervalCase {
        const char* Text;
        int Ms;
    };
    // Minutes become milliseconds by a factor of 60000, so 0.3 gives 18000. The last case is 0.6
    // ms and gives 0: the fraction is dropped, not rounded up, and no minimum is applied at this
    // level.
    for (const IntervalCase& c : {IntervalCase{"0.5", 30000},
                                  {"5", 300000},
                                  {"0.3", 18000},
                                  {"3.3", 198000},
                                  {"10", 600000},
                                  {"0.00001", 0}})
        EXPECT_EQ(SettingIntervalToMs(QString::fromLatin1(c.Text), {}, {}), c.Ms) << c.Text;
    // The decimal separator is a point; a comma raises instead of being read as 0 or 5.
    EXPECT_THROW(SettingIntervalToMs(QStringLiteral("0,5"), {}, {}), ESettingsError);
    EXPECT_EQ(MinutesToSettingText(0.5), QStringLiteral("0.5"));
    EXPECT_EQ(MinutesToSettingText(5), QStringLiteral("5"));
}

TEST(Settings, StoredBooleanReadsBackWithWordDefaults) {
    TTempFolder tmp;
    const QString file = tmp.File(QStringLiteral("u.xml"));
    WriteSettingsValue(file, S, QStringLiteral("SyncUpWithPhoto"), BoolToSettingText(false));
    WriteSettingsValue(file, S, QStringLiteral("SupportMutilLevelTags"), BoolToSettingText(true));
    // Each default is the opposite of the stored value, so a read that wrongly fell back to its
    // default would fail here.
    EXPECT_FALSE(ReadBoolSetting(file, QStringLiteral("SyncUpWithPhoto"), QStringLiteral("True")));
    EXPECT_TRUE(ReadBoolSetting(file, QStringLiteral("SupportMutilLevelTags"), QStringLiteral("False")));
    EXPECT_TRUE(ReadFile(file).contains("value=\"-1\""));
    // The write takes any text for an interval; the conversion error appears only on reading, and
    // carries the key and file as separate fields.
    WriteSettingsValue(file, S, QStringLiteral("SyncUpInterval"), QStringLiteral("abc"));
    try {
        ReadIntervalSettingMs(file, QStringLiteral("SyncUpInterval"), QStringLiteral("0.5"));
        FAIL() << "no error";
    } catch (const ESettingsError& e) {
        EXPECT_EQ(e.Key, QStringLiteral("SyncUpInterval"));
        EXPECT_EQ(e.FileName, file);
    }
}

TEST(Settings, GeneralOptionsBeforeSignInUseDefaults) {
    // An empty path means no user file: reads give the default and writes answer false instead of
    // raising.
    SetUserSettingsFile(QString());
    EXPECT_EQ(ReadGeneralOption(S, QStringLiteral("Lang"), QStringLiteral("en")), QStringLiteral("en"));
    EXPECT_FALSE(WriteGeneralOption(S, QStringLiteral("Lang"), QStringLiteral("zh")));
    TTempFolder tmp;
    SetUserSettingsFile(tmp.File(QStringLiteral("ktContactsSettings.xml")));
    EXPECT_TRUE(WriteGeneralOption(S, QStringLiteral("Lang"), QStringLiteral("zh")));
    EXPECT_EQ(ReadGeneralOption(S, QStringLiteral("Lang"), QStringLiteral("en")), QStringLiteral("zh"));
    // Cleared so that later tests do not read or write through a path in a folder that is about to
    // go.
    SetUserSettingsFile(QString());
}

TEST(Settings, FullDiskKeepsTheOldFileAndRaises) {
    TFullDisk disk;
    if (!disk.IsUsable())
        GTEST_SKIP() << "no way to run out of room: " << disk.Reason().toStdString();
    const QString file = disk.File(QStringLiteral("ktContactsSettings.xml"));
    ASSERT_TRUE(WriteSettingsValue(file, S, QStringLiteral("Lang"), QStringLiteral("zh")));
    ASSERT_TRUE(WriteSettingsValue(file, S, QStringLiteral("SyncUpInterval"), QStringLiteral("0.5")));
    // The snapshot must be taken after both writes succeed and before the disk is filled, since it
    // is what the failed write has to leave intact.
    const QByteArray before = ReadFile(file);
    disk.Fill();
    try {
        WriteSettingsValue(file, S, QStringLiteral("Lang"), QStringLiteral("tw"));
        // Records the failure without leaving the test, so the disk is still released and the file
        // compared below.
        ADD_FAILURE() << "a write on a full disk (" << disk.Kind().toStdString() << ") answered success";
    } catch (const ESettingsError& e) {
        EXPECT_TRUE(e.Message().contains(file)) << e.what();
        EXPECT_TRUE(e.Message().contains(QStringLiteral("Lang"))) << e.what();
    }
    disk.Release();
    EXPECT_EQ(ReadFile(file), before) << disk.Kind().toStdString();
    EXPECT_EQ(ReadSettingsValue(file, S, QStringLiteral("Lang"), QStringLiteral("en")), QStringLiteral("zh"));
    EXPECT_EQ(QDir(disk.Folder()).entryList(QDir::Files),
              QStringList{QStringLiteral("ktContactsSettings.xml")})
        << "no temporary file is left behind";
}

TEST(Settings, EveryCharacterOfAValueReadsBack) {
    TTempFolder tmp;
    const QString file = tmp.File(QStringLiteral("s.xml"));
    QString controls;
    // Covers 1 to 31, leaving out NUL. XML 1.0 allows only tab, line feed and carriage return
    // among these, so the other 28 need some escaped form in the file.
    for (char16_t c = 1; c < 0x20; ++c)
        controls += QChar(c);
    const QString values[] = {
        controls,
        QStringLiteral("a\\u0001b \\\\ c"), // the escape character itself, no control character
        QStringLiteral("x\\") + QChar(0x1B) + QStringLiteral("[0m"), // both together
        QStringLiteral("tab\tline\nreturn\r\n"),
        QString(QChar(0xFFFE)) + QChar(0xFFFF) + QChar(0xD800), // not characters of XML either
        QStringLiteral("张三 😀"),
    };
    // The same key is overwritten each round, so each value must also fully replace the one before
    // it.
    for (const QString& v : values) {
        ASSERT_TRUE(WriteSettingsValue(file, S, QStringLiteral("Key"), v));
        EXPECT_EQ(ReadSettingsValue(file, S, QStringLiteral("Key"), QString()), v);
        // Parsed apart from the settings reader, because a value could read back correctly from a
        // file that other XML tools reject.
        QDomDocument doc;
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(doc.setContent(&f)) << "the file stays well-formed XML";
    }
    // A plain value is stored as it is, so files written before read the same.
    ASSERT_TRUE(WriteSettingsValue(file, S, QStringLiteral("Key"), QStringLiteral("a\\u0001")));
    // This value is a backslash followed by the letters u0001, not a control character, so it goes
    // into the file unchanged.
    EXPECT_TRUE(ReadFile(file).contains("<section name=\"Key\" value=\"a\\u0001\"/>"));
    WriteFile(file,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ktContactsSettings><ktGeneralSections>"
              "<section name=\"Old\" value=\"C:\\u0001\\x\"/></ktGeneralSections></ktContactsSettings>");
    // The backslashes come back untouched, so a sequence that looks like an escape is not enough
    // for the reader to decode it.
    EXPECT_EQ(ReadSettingsValue(file, S, QStringLiteral("Old"), QString()), QStringLiteral("C:\\u0001\\x"));
}

TEST(Settings, EmptyKeyIsRefusedWithAClearMessage) {
    TTempFolder tmp;
    const QString file = tmp.File(QStringLiteral("s.xml"));
    try {
        WriteSettingsValue(file, S, QString(), QStringLiteral("x"));
        FAIL() << "no error";
    } catch (const ESettingsError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Settings file \"%1\": the key is empty").arg(file));
    }
    // The key is refused before anything is written, so not even an empty settings file appears.
    EXPECT_FALSE(QFile::exists(file));
    // A file-wide error names the file and says what went wrong.
    WriteFile(file, "<ktContactsSettings>");
    // The key is empty here as well, yet the error reported is the malformed XML, with the file
    // named first.
    try {
        ReadSettingsValue(file, S, QString(), QString());
        FAIL() << "no error";
    } catch (const ESettingsError& e) {
        EXPECT_TRUE(
            e.Message().startsWith(QStringLiteral("Settings file \"%1\": not well-formed XML").arg(file)))
            << e.what();
    }
}
