#include "AppFolders.h"
#include "MobileDBModel.h"
#include "SQLiteDB.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>

namespace {

QString U(const char* AText) {
    return QString::fromUtf8(AText);
}

struct TRange {
    qint64 A, B;
    const char* Area;
    const char* Type;
};

// A program folder whose plugin/ktMobile_zh_CN.db holds the given rows.
class TMobileDBTest : public ::testing::Test {
protected:
    void SetUp() override {
        FSavedAppPath = AppPath();
        SetAppPath(FTemp.Path());
    }
    void TearDown() override { SetAppPath(FSavedAppPath); }

    void WriteDB(std::initializer_list<TRange> ARows) {
        ASSERT_TRUE(QDir().mkpath(FTemp.Path() + QStringLiteral("plugin")));
        TSQLiteDatabase db(GetPhoneNumberDBFile(), true);
        db.ExecScript(QStringLiteral("CREATE TABLE Mobilephone (ID INTEGER PRIMARY KEY, PhoneNumA INTEGER,"
                                     " PhoneNumB INTEGER, Area TEXT, Type TEXT);"));
        for (const auto& r : ARows)
            db.Exec(QStringLiteral(
                        "INSERT INTO Mobilephone (PhoneNumA, PhoneNumB, Area, Type) VALUES (?, ?, ?, ?)"),
                    {r.A, r.B, U(r.Area), U(r.Type)});
    }

    TTempFolder FTemp;
    QString FSavedAppPath;
};

} // namespace

TEST_F(TMobileDBTest, RangeLookUpByFirstSevenCharacters) {
    WriteDB({{1380000, 1380999, "北京市", "中国移动"},
             {1381000, 1381000, "上海市", "中国移动"},
             {1860000, 1869999, "广东省广州市", "中国联通"},
             // Overlapping rows: a prefix of the narrow one is held by both.
             {1500000, 1599999, "Wide", "W"},
             {1510000, 1519999, "Narrow", "N"}});
    const struct {
        const char* Number;
        const char* Area; // expected area, "" for none
    } cases[] = {
        {"13800138000", "北京市"}, // eleven digits inside a range
        {"1380999", "北京市"},     // exactly seven digits, last of a range
        {"13810001234", "上海市"}, // a range of one prefix
        {"18699999999", "广东省广州市"},
        {"13820000000", ""}, // in the gap after a range
        {"13000000000", ""}, // below every range
        {"19900000000", ""}, // above every range
        {"138001", ""},      // fewer than seven digits: 138001 itself
        {"", ""},
        {"+8613800138000", ""}, // country code
        {"138 0013 8000", ""},  // spaces among the first seven
        {"138-0013-8000", ""},
        {"１３８００１３８０００", ""}, // full-width digits
        {"1380013abc", "北京市"},       // only the first seven characters count
        {"15850000000", "Wide"},        // held by the wide row only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Number);
        EXPECT_EQ(GetPhoneNumberInfo(U(c.Number), QStringLiteral("Area")), U(c.Area));
    }
    // A prefix held by two rows gives one of them.
    const QString both = GetPhoneNumberInfo(QStringLiteral("15150000000"), QStringLiteral("Area"));
    EXPECT_TRUE(both == QLatin1String("Wide") || both == QLatin1String("Narrow")) << both.toStdString();
}

TEST_F(TMobileDBTest, WhatSelectsTheColumns) {
    WriteDB({{1380000, 1380999, "北京市", "中国移动"}});
    const QString number = QStringLiteral("13800138000");
    EXPECT_EQ(GetPhoneNumberInfo(number, QStringLiteral("Area")), U("北京市"));
    EXPECT_EQ(GetPhoneNumberInfo(number, QStringLiteral("Type")), U("中国移动"));
    EXPECT_EQ(GetPhoneNumberInfo(number, QStringLiteral("AreaType")), U("北京市 中国移动"));
    EXPECT_EQ(GetPhoneNumberInfo(number, QString()), U("北京市 中国移动"));
    EXPECT_EQ(GetPhoneNumberInfo(QStringLiteral("139"), QStringLiteral("AreaType")), QString());

    TMobileDBModel model(GetPhoneNumberDBFile());
    EXPECT_EQ(model.GetMobilephoneArea(number), U("北京市"));
    EXPECT_EQ(model.GetMobilephoneType(number), U("中国移动"));
    EXPECT_EQ(model.GetMobilephoneAreaType(number), U("北京市 中国移动"));
    EXPECT_EQ(model.GetMobilephoneAreaType(QStringLiteral("+86138")), QString());
}

TEST_F(TMobileDBTest, MissingOrDamagedFileIsSilentlyOff) {
    EXPECT_EQ(GetPhoneNumberInfo(QStringLiteral("13800138000"), QStringLiteral("Area")), QString());
    EXPECT_FALSE(QFileInfo::exists(GetPhoneNumberDBFile())); // nothing created by the look-up

    ASSERT_TRUE(QDir().mkpath(FTemp.Path() + QStringLiteral("plugin")));
    QFile file(GetPhoneNumberDBFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    EXPECT_EQ(GetPhoneNumberInfo(QStringLiteral("13800138000"), QStringLiteral("Area")), QString());
    // The model itself reports the read error.
    EXPECT_THROW(TMobileDBModel{GetPhoneNumberDBFile()}, ESQLiteError);
}

// The look-up neither writes to the file nor leaves journal files beside it,
// so the database can live in a read-only program folder, whose path may
// hold any characters.
TEST_F(TMobileDBTest, LookUpLeavesTheFileAlone) {
    SetAppPath(FTemp.Path() + U("程序 #1?%20&x=y"));
    ASSERT_TRUE(QDir().mkpath(AppPath() + QStringLiteral("plugin")));
    ASSERT_TRUE(QFile::copy(DistDir() + QStringLiteral("plugin/ktMobile_zh_CN.db"), GetPhoneNumberDBFile()))
        << "build the phone_db target";
    QFile::setPermissions(GetPhoneNumberDBFile(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    QFile db(GetPhoneNumberDBFile());
    ASSERT_TRUE(db.open(QIODevice::ReadOnly));
    const QByteArray before = db.readAll();
    db.close();
    EXPECT_EQ(GetPhoneNumberInfo(QStringLiteral("13800138000"), QStringLiteral("Area")), U("北京市"));
    ASSERT_TRUE(db.open(QIODevice::ReadOnly));
    EXPECT_EQ(db.readAll(), before);
    EXPECT_EQ(QDir(AppPath() + QStringLiteral("plugin")).entryList(QDir::Files),
              QStringList{QStringLiteral("ktMobile_zh_CN.db")});
}

// The shipped database against what the phone number library gives for
// well-known prefixes (area in simplified Chinese, carrier name as type).
TEST(MobileDB, ShippedDatabaseKnowsWellKnownPrefixes) {
    const QString file = DistDir() + QStringLiteral("plugin/ktMobile_zh_CN.db");
    ASSERT_TRUE(QFileInfo::exists(file)) << "build the phone_db target";
    TMobileDBModel model(file);
    const struct {
        const char* Number;
        const char* AreaType;
    } cases[] = {
        {"13800138000", "北京市 中国移动"},
        {"13912345678", "江苏省常州市 中国移动"},
        {"18612345678", "北京市 中国联通"},
        {"13301234567", "北京市 中国电信"},
        {"15900000000", "广东省中山市 中国移动"},
        {"13000000000", "山东省济南市 中国联通"},
        {"14000000000", ""}, // no such mobile prefix
        {"01012345678", ""}, // a Beijing land line
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Number);
        EXPECT_EQ(model.GetMobilephoneAreaType(U(c.Number)), U(c.AreaType));
    }
}
