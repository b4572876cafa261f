/*
 * Checks the foundation helpers that the programs build on: digests, version comparison, key and
 * value lookup, joining, version data, paths, text files and date texts. Tests that write files
 * first lay out their input in a temporary folder or on a disk that can be filled, then call the
 * helper and look at what is left. The tests of the program folder and of the time zone change
 * process-wide state, so they save the old value first and put it back as their last step. They
 * use EXPECT there, because a failed ASSERT would return before that step.
 */
#include "AppFolders.h"
#include "AtomicFile.h"
#include "DateTime.h"
#include "FullDisk.h"
#include "KorvantaCommon.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QThread>

TEST(MD5Hex, DigestsOneBytePerUnit) {
    EXPECT_EQ(MD5Hex(QString()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_EQ(MD5Hex(QStringLiteral("abc")), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    // Every unit of 128 and above is digested as "?".
    EXPECT_EQ(MD5Hex(QStringLiteral("张三")), MD5Hex(QStringLiteral("??")));
    // "é" is unit 233, which would fit in one byte, yet it still becomes "?": the limit is 128,
    // not 256.
    EXPECT_EQ(MD5Hex(QStringLiteral("é1")), MD5Hex(QStringLiteral("?1")));
    const QString d = MD5Hex(QStringLiteral("Secret"));
    EXPECT_EQ(d, d.toLower());
    EXPECT_EQ(d.size(), 32);
}

TEST(CompareVersion, ComparesNumericallyOverTheShorterCount) {
    struct Case {
        const char* A;
        const char* B;
        int Expected;
    };
    // In the first row 12 beats 9 as a number, where a comparison as text would put "12" first. A
    // leading sign is part of the number, as the last two rows show.
    const Case cases[] = {
        {"1.0.0.12", "1.0.0.9", 1},
        {"1.2", "1.2.0.1", 0},
        {"2.0", "10.0", -1},
        {"1.2.5", "1.2", 0},
        {"3", "3", 0},
        {"", "1.0", 0},
        {"", "", 0},
        {"1.0", "", 0},
        {"-1", "0", -1},
        {"+2", "1", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompareVersion(QString::fromLatin1(c.A), QString::fromLatin1(c.B)), c.Expected)
            << c.A << " vs " << c.B;
}

TEST(CompareVersion, NonNumericComponentRaisesConversionError) {
    // The leading components are equal in these calls, so the comparison reaches the bad one. An
    // empty component between two dots is refused too, although a wholly empty version is
    // accepted, and the second argument is converted as strictly as the first.
    EXPECT_THROW(CompareVersion(QStringLiteral("1.x"), QStringLiteral("1.0")), EConvertError);
    EXPECT_THROW(CompareVersion(QStringLiteral("1..2"), QStringLiteral("1.0.0")), EConvertError);
    EXPECT_THROW(CompareVersion(QStringLiteral("1.0"), QStringLiteral("1.beta")), EConvertError);
    try {
        CompareVersion(QStringLiteral("1.x"), QStringLiteral("1.0"));
    } catch (const EConvertError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("'x'")));
    }
}

TEST(GetValueFromText, FirstMatchingLineIgnoringCase) {
    // The three line endings CRLF, LF and a lone CR all separate lines. The value runs from the
    // first "=" to the end of its line, so "y=a=b" yields "a=b".
    EXPECT_EQ(GetValueFromText(QStringLiteral("A=1\r\nb=2"), QStringLiteral("B")), QStringLiteral("2"));
    EXPECT_EQ(GetValueFromText(QStringLiteral("a=1\nA=2"), QStringLiteral("a")), QStringLiteral("1"));
    EXPECT_EQ(GetValueFromText(QStringLiteral("x=1\ry=a=b"), QStringLiteral("y")), QStringLiteral("a=b"));
    EXPECT_EQ(GetValueFromText(QStringLiteral("x=1"), QStringLiteral("z")), QString());
    // The whole key has to match; a key that is only the beginning of another one finds nothing.
    EXPECT_EQ(GetValueFromText(QStringLiteral("ab=1"), QStringLiteral("a")), QString());
}

TEST(Join, StringsAndIntegers) {
    EXPECT_EQ(JoinIntegers({3, 7, 12}, QStringLiteral(",")), QStringLiteral("3,7,12"));
    EXPECT_EQ(JoinIntegers({}, QStringLiteral(",")), QString());
    EXPECT_EQ(JoinStrings({QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("; ")),
              QStringLiteral("a; b"));
    EXPECT_EQ(JoinStrings({}, QStringLiteral(",")), QString());
}

TEST(GetFileVersionInfo, ReadsTheEmbeddedSection) {
    TFileVersionInfo info;
    GetFileVersionInfo(QString::fromUtf8(KT_TEST_EXE), info);
    EXPECT_EQ(info.fFileVersion, QStringLiteral(KT_PROJECT_VERSION));
    EXPECT_EQ(info.fProductVersion, QStringLiteral(KT_PROJECT_VERSION));
    EXPECT_EQ(info.fProductName, QStringLiteral("Korvanta Nimbra Contacts"));
    // The numeric fields joined by dots must spell the same text as the version string, so the
    // project version needs four parts without leading zeros.
    EXPECT_EQ(
        QStringLiteral("%1.%2.%3.%4").arg(info.fMajor).arg(info.fMinor).arg(info.fRelease).arg(info.fBuild),
        QStringLiteral(KT_PROJECT_VERSION));
}

TEST(GetFileVersionInfo, FileWithoutVersionYieldsEmptyValues) {
    TTempFolder tmp;
    const QString text = tmp.File(QStringLiteral("plain.txt"));
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a program");
    f.close();
    for (const QString& file : {text, tmp.File(QStringLiteral("missing")), QStringLiteral("/bin/sh")}) {
        TFileVersionInfo info;
        // Filled beforehand to show that the call clears old contents when it finds no version,
        // rather than leaving them as they were.
        info.fFileVersion = QStringLiteral("stale");
        GetFileVersionInfo(file, info);
        EXPECT_TRUE(info.fFileVersion.isEmpty()) << file.toStdString();
        EXPECT_TRUE(info.fCompanyName.isEmpty());
        EXPECT_EQ(info.fMajor + info.fMinor + info.fRelease + info.fBuild, 0);
    }
}

TEST(GetUserAgent, NamesProgramVersionAndSystem) {
    const QString ua = GetUserAgent();
    // The literals around KT_PROJECT_VERSION are joined at compile time. The text after "Linux "
    // depends on the machine, so only the beginning and the end are compared.
    EXPECT_TRUE(ua.startsWith(QStringLiteral("ktContacts/" KT_PROJECT_VERSION
                                             " (compatible; ktContacts " KT_PROJECT_VERSION "; Linux ")))
        << ua.toStdString();
    EXPECT_TRUE(ua.endsWith(QStringLiteral("; SV1)")));
}

TEST(DeleteFolderTree, RemovesTreeButNeverFollowsLinks) {
    TTempFolder tmp;
    const QString outside = tmp.File(QStringLiteral("outside"));
    const QString victim = tmp.File(QStringLiteral("userdata/7"));
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QDir().mkpath(victim + QStringLiteral("/sub")));
    for (const QString& f :
         QStringList{outside + QStringLiteral("/keep.txt"), victim + QStringLiteral("/a.db"),
                     victim + QStringLiteral("/sub/b.png")}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    // A link to a folder sits at the top of the tree and a link to a file one level down. Both
    // must go as links; walking into the first would delete keep.txt.
    ASSERT_TRUE(QFile::link(outside, victim + QStringLiteral("/link-to-outside")));
    ASSERT_TRUE(
        QFile::link(outside + QStringLiteral("/keep.txt"), victim + QStringLiteral("/sub/file-link")));
    DeleteFolderTree(victim);
    EXPECT_FALSE(QFileInfo::exists(victim));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep.txt")));
    EXPECT_TRUE(QFileInfo::exists(tmp.File(QStringLiteral("userdata"))));
    DeleteFolderTree(tmp.File(QStringLiteral("does-not-exist"))); // no effect, no crash
}

TEST(AppFolders, PathsBuiltFromTheProgramFolder) {
    const QString saved = AppPath();
    SetAppPath(QStringLiteral("/opt/kt"));
    // SetAppPath adds the missing slash at the end, and the paths below are checked with exactly
    // one slash after the program folder.
    EXPECT_EQ(AppPath(), QStringLiteral("/opt/kt/"));
    EXPECT_EQ(GetAppDataPath(), QStringLiteral("/opt/kt/appdata/"));
    EXPECT_EQ(GetUserDataPath(12), QStringLiteral("/opt/kt/userdata/12/"));
    EXPECT_EQ(GetUserContactDBFile(12), QStringLiteral("/opt/kt/userdata/12/ktContacts.db"));
    EXPECT_EQ(GetImageFile(QStringLiteral("Help")), QStringLiteral("/opt/kt/images/Help.png"));
    EXPECT_EQ(GetAppTempPath(), QStringLiteral("/opt/kt/apptemp/"));
    // The program's path is returned although no such file exists here, while the version file's
    // path comes back empty in that case.
    EXPECT_EQ(GetAppExeFile(QStringLiteral("ktUpgrade")), QStringLiteral("/opt/kt/ktUpgrade"));
    EXPECT_EQ(GetAppVerFile(QStringLiteral("ktUpgrade")), QString()); // no such file
    SetAppPath(QStringLiteral("C:\\kt"));
    EXPECT_EQ(AppPath(), QStringLiteral("C:/kt/"));
    SetAppPath(saved);
}

TEST(TextFiles, FirstLineAndRewriteKeepTheEncoding) {
    TTempFolder tmp;
    struct Case {
        const char* Name;
        QByteArray Bytes;
        QByteArray Rewritten;
    };
    // The rewritten text ends in "版", which is E7 89 88 in UTF-8 and B0 E6 in GBK, so the bytes
    // show which encoding was kept. The GBK row needs such a character in its old contents too,
    // since plain ASCII would give no hint. The literals are split after BF because a hex escape
    // would swallow the digit that follows.
    const Case cases[] = {
        {"utf8bom.ver",
         QByteArray("\xEF\xBB\xBF"
                    "1.2.3\r\nrest"),
         QByteArray("\xEF\xBB\xBF"
                    "2.0 \xE7\x89\x88")},
        {"utf8.ver", QByteArray("1.2.3\nrest"), QByteArray("2.0 \xE7\x89\x88")},
        {"gbk.ver", QByteArray("1.2.3 \xB0\xE6\r\n"), QByteArray("2.0 \xB0\xE6")},
    };
    for (const Case& c : cases) {
        const QString file = tmp.File(QString::fromLatin1(c.Name));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.Bytes);
        f.close();
        EXPECT_TRUE(ReadFirstLineOfTextFile(file).startsWith(QStringLiteral("1.2.3"))) << c.Name;
        // The encoding has to be taken from the old contents before they are replaced. The new
        // text replaces the whole file, so "rest" is gone afterwards.
        EXPECT_TRUE(RewriteTextFile(file, QStringLiteral("2.0 版"))) << c.Name;
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), c.Rewritten) << c.Name;
        f.close();
    }
    EXPECT_EQ(ReadFirstLineOfTextFile(tmp.File(QStringLiteral("missing"))), QString());
    // Rewriting needs an existing file; it does not create one.
    EXPECT_FALSE(RewriteTextFile(tmp.File(QStringLiteral("missing")), QStringLiteral("x")));
}

TEST(TextFiles, WritesOnAFullDiskFailAndKeepTheOldFile) {
    TFullDisk disk;
    if (!disk.IsUsable())
        GTEST_SKIP() << "no way to run out of room: " << disk.Reason().toStdString();
    const QString ver = disk.File(QStringLiteral("ktContacts.ver"));
    const QByteArray old("\xEF\xBB\xBF"
                         "1.0.0.1\r\n");
    // The old file must be written while there is still room, since it is what the failed writes
    // below must leave intact.
    ASSERT_TRUE(WriteFileAtomically(ver, old));
    disk.Fill();
    // A short text stays in the file's buffer until it is closed; a long one
    // is written at once: both must fail.
    for (const qsizetype size : {qsizetype(7), qsizetype(200 * 1024)}) {
        // Declared inside the loop, so a message from the first size cannot satisfy the check for
        // the second.
        QString error;
        EXPECT_FALSE(WriteFileAtomically(ver, QByteArray(size, 'v'), &error))
            << size << " " << disk.Kind().toStdString();
        EXPECT_FALSE(error.isEmpty()) << size;
        EXPECT_FALSE(RewriteTextFile(ver, QString(size, QLatin1Char('v')))) << size;
        EXPECT_FALSE(WriteFileAtomically(disk.File(QStringLiteral("new.ver")), QByteArray(size, 'v')))
            << size;
    }
    disk.Release();
    QFile f(ver);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), old);
    EXPECT_EQ(QDir(disk.Folder()).entryList(QDir::Files), QStringList{QStringLiteral("ktContacts.ver")})
        << "neither a new file nor a temporary one is left";
}

TEST(TextFiles, DecodingWithoutByteOrderMark) {
    EXPECT_EQ(DecodeTextFileBytes(QByteArray("\xE5\xBC\xA0\xE4\xB8\x89")), QStringLiteral("张三"));
    // D5 would start a two-byte UTF-8 character, but C5 cannot continue it. The bytes are thus not
    // valid UTF-8 and are read as GBK.
    EXPECT_EQ(DecodeTextFileBytes(QByteArray("\xD5\xC5\xC8\xFD")), QStringLiteral("张三")); // GBK
    // FF FE marks little-endian UTF-16. The length is given because the text holds zero bytes, at
    // which the constructor would otherwise stop, and the literal is split because "A" is itself a
    // hex digit.
    EXPECT_EQ(DecodeTextFileBytes(QByteArray("\xFF\xFE"
                                             "A\0",
                                             4)),
              QStringLiteral("A"));
}

TEST(DateTimeText, WritesAndReadsTheProgramForm) {
    const TDateTime t = TDateTime::FromDate(2012, 5, 7, 9, 3, 21);
    // Month, day and hour are written without a leading zero, minutes and seconds with two digits.
    // A time of midnight is left out altogether, as the next check shows.
    EXPECT_EQ(FormatDateTimeText(t), QStringLiteral("2012-5-7 9:03:21"));
    EXPECT_EQ(FormatDateTimeText(TDateTime::FromDate(2012, 12, 25)), QStringLiteral("2012-12-25"));
    EXPECT_EQ(ParseDateTimeText(QStringLiteral("2012-5-7 9:03:21")), t);
    EXPECT_EQ(ParseDateTimeText(QStringLiteral("2012-05-07 09:03:21")), t);
    EXPECT_EQ(ParseDateTimeText(QStringLiteral("2012-5-7 9:03:21 AM")), t);
    EXPECT_EQ(ParseDateTimeText(QStringLiteral("2012-5-7")), TDateTime::FromDate(2012, 5, 7));
    EXPECT_EQ(ParseDateTimeText(QStringLiteral("2012-5-7 9:03:21 PM")),
              TDateTime::FromDate(2012, 5, 7, 21, 3, 21));
    // Starts as true so that the first refused text proves that the flag is written. The zero
    // returned on failure is also a real day, so callers need the flag to tell them apart.
    bool ok = true;
    EXPECT_TRUE(ParseDateTimeText(QStringLiteral("garbage"), &ok).IsZero());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(ParseDateTimeText(QStringLiteral("2012-2-30"), &ok).IsZero());
    EXPECT_FALSE(ok);
    // The day count has its zero at 1899-12-30.
    EXPECT_DOUBLE_EQ(TDateTime::FromDate(1899, 12, 31, 12).Value, 1.5);
    // 1.5 is one whole day after the zero plus half a day, which gives noon on the 31st.
    EXPECT_EQ(TDateTime(1.5).ToQDateTime(), QDateTime(QDate(1899, 12, 31), QTime(12, 0)));
}

// Now() keeps the zone's offset for a second; across a change of zone it
// must give the local time of the new zone once the second has passed.
TEST(DateTimeText, NowIsTheLocalTimeOfTheZone) {
    // A null result means that TZ was not set, which differs from set but empty; the end of the
    // test relies on this to choose between unsetting and restoring.
    const QByteArray oldTZ = qgetenv("TZ");
    for (const char* zone : {"Asia/Shanghai", "America/St_Johns"}) {
        qputenv("TZ", zone);
        // Waiting for the second to change lets the offset kept from the previous zone run out
        // before Now() is called.
        const qint64 start = QDateTime::currentSecsSinceEpoch();
        while (QDateTime::currentSecsSinceEpoch() == start)
            QThread::msleep(5);
        const double now = TDateTime::Now().Value;
        const double expected = TDateTime::FromQDateTime(QDateTime::currentDateTime()).Value;
        // The values count days, so 2.0 / 86400 allows two seconds. The two zones lie more than
        // ten hours apart, so a stale offset would miss by over 0.4.
        EXPECT_NEAR(now, expected, 2.0 / 86400) << zone;
    }
    if (oldTZ.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTZ);
}
