#include "Pinyin.h"
#include "PinyinTable.h"
#include "SurnameTable.h"
#include "TestSupport.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QStringList>

#include <string>
#include <thread>
#include <vector>

namespace {

struct TKeyCase {
    const char* Name; // UTF-8
    const char* Full;
    const char* Initials;
};

QString U(const char* AText) {
    return QString::fromUtf8(AText);
}

} // namespace

TEST(Pinyin, KeysOfNames) {
    const TKeyCase cases[] = {
        {"张三", "ZHANGSAN", "ZS"},
        {"Li Lei", "LILEI", "LILEI"},
        {"绿", "LV", "L"},
        {"女", "NV", "N"},
        {"啊中长行", "AZHONGZHANGHANG", "AZZH"},
        {"", "", ""},
        // Numbered symbols of row A2: Roman, full stop, parenthesised,
        // circled, parenthesised ideographs; unused trails give nothing.
        {"⑩", "10", "10"},
        {"ⅰⅹⅫ", "11012", "11012"},
        {"⒈⒛⑴⒇①㈠㈩", "1201201110", "1201201110"},
        // Full-width ASCII (row A3): half-width, case kept, punctuation dropped.
        {"１ａＺ！", "1aZ", "1aZ"},
        // Greek (row A6), capitals and small letters share the transliteration.
        {"ΑΘΩαθψω", "ATHOATHPSO", "ATHOATHPSO"},
        // Other codes of the Greek row (vertical forms, GBK A6E0): no reading.
        {"α︵", "A", "A?"},
        // The middle dot of transliterated names: no reading.
        {"约翰·史密斯", "YUEHANSHIMISI", "YH?SMS"},
        // Punctuation of row A1, kana, Cyrillic: no reading. Full-width ASCII
        // punctuation (row A3) gives nothing in either mode.
        {"王。あЖ，", "WANG", "W???"},
        // ASCII punctuation dropped, digits and letters upper-cased.
        {"a-b_9 z", "AB9Z", "AB9Z"},
        // Mixed Chinese and Latin.
        {"张Tom", "ZHANGTOM", "ZTOM"},
        // Characters GBK cannot represent become "?", which is then dropped.
        {"张\U0001F600三€", "ZHANGSAN", "ZS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(GetPinyin(U(c.Name), TPinyinMode::Full), U(c.Full));
        EXPECT_EQ(GetPinyin(U(c.Name), TPinyinMode::Initials), U(c.Initials));
    }
}

// People type a surname as it is read in a name: a name that begins with a
// surname of its own reading (one character, or two for a compound surname)
// takes that reading for its first keys; every later position, and a name
// that does not begin with such a surname, keeps the table's reading.
TEST(Pinyin, SurnameReadingsAtTheStartOfAName) {
    const TKeyCase cases[] = {
        // Single surnames.
        {"曾国藩", "ZENGGUOFAN", "ZGF"},
        {"单田芳", "SHANTIANFANG", "STF"},
        {"解缙", "XIEJIN", "XJ"},
        {"仇英", "QIUYING", "QY"},
        {"区小明", "OUXIAOMING", "OXM"},
        {"查良镛", "ZHALIANGYONG", "ZLY"},
        {"翟志刚", "ZHAIZHIGANG", "ZZG"},
        {"盖聂", "GENIE", "GN"},
        {"长明", "CHANGMING", "CM"},
        {"曾", "ZENG", "Z"},
        // Traditional characters of the same surname.
        {"單雄信", "SHANXIONGXIN", "SXX"},
        // Compound surnames: the pair's own reading wins over the single
        // reading of its first character (长孙 is ZHANGSUN, 长 alone CHANG).
        {"尉迟恭", "YUCHIGONG", "YCG"},
        {"万俟卨", "MOQIXIE", "MQX"},
        {"长孙无忌", "ZHANGSUNWUJI", "ZSWJ"},
        {"澹台灭明", "TANTAIMIEMING", "TTMM"},
        // Leading white space does not hide the start of the name.
        {" 曾国藩", "ZENGGUOFAN", "ZGF"},
        // The same characters later in a name keep the table's reading.
        {"小曾", "XIAOCENG", "XC"},
        {"王单", "WANGDAN", "WD"},
        {"曾曾", "ZENGCENG", "ZC"},
        {"孙长", "SUNZHANG", "SZ"},
        {"欧阳万俟", "OUYANGWANQI", "OYWQ"},
        // Not at the start: a Latin letter or a symbol comes first.
        {"A曾", "ACENG", "AC"},
        {"·单", "DAN", "?D"},
        // Not a surname reading: 万 is MO only before 俟; 行 has no surname
        // reading; the reading of 令狐 is the table's anyway.
        {"万明", "WANMING", "WM"},
        {"行者", "HANGZHE", "HZ"},
        {"令狐冲", "LINGHUCHONG", "LHC"},
        {"张三", "ZHANGSAN", "ZS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(GetPinyin(U(c.Name), TPinyinMode::Full), U(c.Full));
        EXPECT_EQ(GetPinyin(U(c.Name), TPinyinMode::Initials), U(c.Initials));
    }
    // The cut to the maximum length counts the surname's letters too.
    EXPECT_EQ(GetPinyin(U("曾国藩"), TPinyinMode::Full, 2), U("ZE"));
    EXPECT_EQ(GetPinyin(U("尉迟恭"), TPinyinMode::Full, 3), U("YUC"));
}

// Every generated surname entry is found at the start of a name (the look-up
// relies on the table's order) and its reading is a syllable of the table.
TEST(Pinyin, EverySurnameEntryIsFound) {
    using namespace kt::pinyin;
    ASSERT_GT(kSurnameCount, 20);
    for (int i = 0; i < kSurnameCount; ++i) {
        const TSurnameReading& s = kSurnames[i];
        QString name(QChar(s.FFirst));
        std::string expected = s.FFirstReading;
        if (s.FSecond != 0) {
            name += QChar(s.FSecond);
            expected += s.FSecondReading;
        }
        name += U("明");
        expected += "ming";
        for (char& ch : expected)
            ch = char(ch - 'a' + 'A');
        EXPECT_EQ(GetPinyin(name, TPinyinMode::Full).toStdString(), expected) << i;
        for (const char* reading : {s.FFirstReading, s.FSecondReading}) {
            if (*reading == 0)
                continue;
            bool known = false;
            for (int slot = 1; slot < kSyllableCount && !known; ++slot)
                known = std::string(kSyllables[slot]) == reading;
            EXPECT_TRUE(known) << reading;
        }
    }
}

// Where the syllables of the full key begin, shown as the key with "'"
// before every syllable but the first.
TEST(Pinyin, SyllablesOfTheFullKey) {
    auto split = [](const QString& AName) {
        std::vector<int> starts;
        QString key = GetPinyinSyllables(AName, starts);
        EXPECT_EQ(key, GetPinyin(AName, TPinyinMode::Full)) << AName.toStdString();
        for (size_t i = starts.size(); i-- > 1;)
            key.insert(starts[i], QLatin1Char('\''));
        EXPECT_TRUE(starts.empty() ? key.isEmpty() : starts.front() == 0) << AName.toStdString();
        return key;
    };
    const std::pair<const char*, const char*> cases[] = {
        {"曾小明", "ZENG'XIAO'MING"}, // surname reading ZENG
        {"欧阳修", "OU'YANG'XIU"},    // a compound surname is two syllables
        {"西安", "XI'AN"},            // no guessing from the letters
        {"Li Lei", "LI'LEI"},         // a run of Latin letters and digits is one
        {"Bob2 x-y", "BOB2'X'Y"},
        {"张Tom李", "ZHANG'TOM'LI"},
        {"约翰·史密斯", "YUE'HAN'SHI'MI'SI"},
        {"Ａｂ１ ＣＤ", "Ab1'CD"}, // full-width letters and digits run as well
        {"Ⅻα⑩", "12'A'10"},
        {"  王。あ五", "WANG'WU"},
        {"", ""},
        {"。", ""},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(split(U(name)), U(expected));
    }
    // Cut to the maximum length: no start at or after the end.
    std::vector<int> starts;
    EXPECT_EQ(GetPinyinSyllables(U("张三李四"), starts, 6), U("ZHANGS"));
    EXPECT_EQ(starts, (std::vector<int>{0, 5}));
    EXPECT_EQ(GetPinyinSyllables(U("张三李四"), starts, 5), U("ZHANG"));
    EXPECT_EQ(starts, (std::vector<int>{0}));
}

TEST(Pinyin, ResultIsCutToMaximumLength) {
    const QString latin(300, QLatin1Char('a'));
    EXPECT_EQ(GetPinyin(latin, TPinyinMode::Full), QString(255, QLatin1Char('A')));
    EXPECT_EQ(GetPinyin(latin, TPinyinMode::Initials).size(), 255);
    // A syllable crossing the limit is cut in the middle.
    QString chinese, expected;
    for (int i = 0; i < 40; ++i) {
        chinese += U("张三");
        expected += U("ZHANGSAN");
    }
    EXPECT_EQ(GetPinyin(chinese, TPinyinMode::Full), expected.left(255)); // ends in "...ZHANGSA"
    EXPECT_EQ(GetPinyin(chinese, TPinyinMode::Initials),
              QString(40, QLatin1Char('Z')).replace(QLatin1String("Z"), QLatin1String("ZS")));
    EXPECT_EQ(GetPinyin(U("张三"), TPinyinMode::Full, 3), U("ZHA"));
    EXPECT_EQ(GetPinyin(U("张三"), TPinyinMode::Full, 0), QString());
}

// A lone surrogate or a code below 0x81 after a lead byte must not be read
// as a double-byte pair.
TEST(Pinyin, BrokenTextIsSafe) {
    QString text = U("张");
    text.append(QChar(0xD800));
    text.append(U("三"));
    text.append(QChar(0xDC00));
    EXPECT_EQ(GetPinyin(text, TPinyinMode::Full), U("ZHANGSAN"));
    EXPECT_EQ(GetPinyin(text, TPinyinMode::Initials), U("ZS"));
}

// Every non-zero cell of the matrix, decoded with the system's GBK converter,
// yields its own syllable: the generator's GBK mapping agrees with the one
// the program converts with, and no cell points outside the syllable list.
TEST(Pinyin, TableAgreesWithSystemGbk) {
    using namespace kt::pinyin;
    int filled = 0;
    int mismatches = 0;
    for (int r = 0; r < kLeadCount; ++r) {
        for (int c = 0; c < kTrailCount; ++c) {
            const int slot = kCharSlots[r][c];
            if (slot == 0)
                continue;
            ++filled;
            ASSERT_LT(slot, kSyllableCount);
            const char bytes[2] = {char(r + kLeadFirst), char(c + kTrailFirst)};
            auto decode = QStringDecoder("GBK");
            ASSERT_TRUE(decode.isValid());
            const QString ch = decode(QByteArray(bytes, 2));
            // After a Latin letter, so that no surname reading applies.
            const QString expected = QLatin1String("A") + QString::fromLatin1(kSyllables[slot]).toUpper();
            if (GetPinyin(QLatin1String("A") + ch, TPinyinMode::Full) != expected) {
                if (++mismatches <= 10)
                    ADD_FAILURE() << "GBK " << std::hex << (r + kLeadFirst) << (c + kTrailFirst) << ": "
                                  << ch.toStdString() << " expected " << expected.toStdString();
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(filled, 20000);
    for (int s = 1; s < kSyllableCount; ++s) {
        const std::string syllable = kSyllables[s];
        EXPECT_TRUE(!syllable.empty() && syllable.size() <= size_t(kMaxSyllable)) << s;
        EXPECT_EQ(syllable.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << syllable;
    }
}

// Contacts are read on the interface thread and by the sync workers: the
// conversion state is per thread, so keys computed at the same time agree.
TEST(Pinyin, ThreadsComputeKeysAtTheSameTime) {
    const QStringList names = {U("张三"), U("Li Lei"), U("约翰·史密斯"), U("绿①ａ"), U("欧阳娜娜")};
    QStringList expected;
    for (const QString& name : names)
        expected << GetPinyin(name, TPinyinMode::Full) + QLatin1Char('|') +
                        GetPinyin(name, TPinyinMode::Initials);
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20000; ++i) {
                const auto k = qsizetype((i + t) % names.size());
                const QString key = GetPinyin(names[k], TPinyinMode::Full) + QLatin1Char('|') +
                                    GetPinyin(names[k], TPinyinMode::Initials);
                wrong[size_t(t)] += key != expected[k];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}
