#include "Pinyin.h"

#include "PinyinTable.h"
#include "SurnameTable.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <iconv.h>

namespace {

using namespace kt::pinyin;

// Converts UTF-16 text to GBK with one conversion handle per thread. A
// character that GBK cannot represent becomes a single "?".
class TGbkEncoder {
public:
    TGbkEncoder() : FHandle(iconv_open("GBK", "UTF-16LE")) {}
    ~TGbkEncoder() {
        if (FHandle != reinterpret_cast<iconv_t>(-1))
            iconv_close(FHandle);
    }
    TGbkEncoder(const TGbkEncoder&) = delete;
    TGbkEncoder& operator=(const TGbkEncoder&) = delete;

    // Writes the GBK bytes of AText into AOut (cleared first).
    void Encode(QStringView AText, QByteArray& AOut) {
        AOut.resize(AText.size() * 2);
        if (FHandle == reinterpret_cast<iconv_t>(-1)) {
            // No GBK converter on this system: every non-ASCII character is
            // unrepresentable.
            qsizetype n = 0;
            for (QChar c : AText)
                AOut[n++] = c.unicode() < 0x80 ? char(c.unicode()) : '?';
            AOut.resize(n);
            return;
        }
        iconv(FHandle, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(reinterpret_cast<const char*>(AText.utf16()));
        size_t inLeft = size_t(AText.size()) * 2;
        char* out = AOut.data();
        size_t outLeft = size_t(AOut.size());
        while (inLeft > 0) {
            if (iconv(FHandle, &in, &inLeft, &out, &outLeft) != size_t(-1))
                break;
            if (errno == E2BIG) {
                // Cannot happen (at most two bytes per UTF-16 unit); stop safely.
                break;
            }
            // EILSEQ or EINVAL: skip one character (a surrogate pair counts as
            // one; a lone surrogate as one unit) and put "?" in its place.
            char16_t unit = char16_t(uchar(in[0]) | (uchar(in[1]) << 8));
            size_t skip = 2;
            if (unit >= 0xD800 && unit < 0xDC00 && inLeft >= 4) {
                char16_t low = char16_t(uchar(in[2]) | (uchar(in[3]) << 8));
                if (low >= 0xDC00 && low < 0xE000)
                    skip = 4;
            }
            in += skip;
            inLeft -= skip;
            if (outLeft == 0)
                break;
            *out++ = '?';
            --outLeft;
        }
        AOut.resize(out - AOut.data());
    }

private:
    iconv_t FHandle;
};

// The numbers shown by the symbols of GBK row A2, by trail byte (0 = none).
constexpr int NumberOfSymbol(int ATrail) {
    if (ATrail >= 0xA1 && ATrail <= 0xAA)
        return ATrail - 0xA1 + 1; // small Roman i..x
    if (ATrail >= 0xB1 && ATrail <= 0xC4)
        return ATrail - 0xB1 + 1; // 1. .. 20.
    if (ATrail >= 0xC5 && ATrail <= 0xD8)
        return ATrail - 0xC5 + 1; // (1) .. (20)
    if (ATrail >= 0xD9 && ATrail <= 0xE2)
        return ATrail - 0xD9 + 1; // circled 1..10
    if (ATrail >= 0xE5 && ATrail <= 0xEE)
        return ATrail - 0xE5 + 1; // parenthesised ideographs 1..10
    if (ATrail >= 0xF1 && ATrail <= 0xFC)
        return ATrail - 0xF1 + 1; // capital Roman I..XII
    return 0;
}

// Greek letters of GBK row A6 in alphabet order.
constexpr const char* kGreek[24] = {"A", "B", "G", "D", "E", "Z", "E", "TH", "I",  "K",  "L",  "M",
                                    "N", "X", "O", "P", "R", "S", "T", "U",  "PH", "KH", "PS", "O"};

inline bool IsAsciiAlnum(int AByte) {
    return (AByte >= '0' && AByte <= '9') || (AByte >= 'A' && AByte <= 'Z') || (AByte >= 'a' && AByte <= 'z');
}

inline void AppendUpper(QString& AResult, const char* AText, bool AFirstOnly) {
    for (; *AText; ++AText) {
        char c = *AText;
        AResult.append(QChar(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
        if (AFirstOnly)
            break;
    }
}

inline void AppendNumber(QString& AResult, int ANumber) {
    if (ANumber >= 10)
        AResult.append(QChar('0' + ANumber / 10));
    AResult.append(QChar('0' + ANumber % 10));
}

// The surname entry that the name starts with at APos: a compound surname
// before a single one; nullptr when the name does not start with a surname of
// its own reading.
const TSurnameReading* FindSurname(const QString& AName, qsizetype APos) {
    if (APos >= AName.size())
        return nullptr;
    const char16_t first = AName[APos].unicode();
    const char16_t second = APos + 1 < AName.size() ? AName[APos + 1].unicode() : 0;
    const TSurnameReading* end = kSurnames + kSurnameCount;
    const TSurnameReading* it =
        std::lower_bound(kSurnames, end, first,
                         [](const TSurnameReading& AEntry, char16_t AChar) { return AEntry.FFirst < AChar; });
    const TSurnameReading* single = nullptr;
    for (; it != end && it->FFirst == first; ++it) {
        if (it->FSecond == 0)
            single = it;
        else if (it->FSecond == second)
            return it;
    }
    return single;
}

// The GBK bytes of AText, in a buffer of the calling thread that the next
// call reuses. Plain ASCII text is its own GBK form.
const QByteArray& GbkBytesOf(QStringView AText) {
    thread_local QByteArray bytes;
    bool ascii = true;
    for (QChar c : AText) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        bytes = AText.toLatin1();
    } else {
        thread_local TGbkEncoder encoder;
        encoder.Encode(AText, bytes);
    }
    return bytes;
}

// Appends the key of a two-byte GBK character: a symbol's number, a
// full-width Latin letter or digit (ARun set: it continues a run of them),
// a Greek letter's name, or a Chinese character's reading (its initial
// alone for AInitials). Without a key, initials get a "?".
inline void AppendDoubleByteKey(QString& AResult, int ALead, int ATrail, bool AInitials, bool& ARun) {
    ARun = false;
    switch (ALead) {
    case 0xA2:
        if (ATrail >= 0xA1) {
            if (int number = NumberOfSymbol(ATrail))
                AppendNumber(AResult, number);
        } else if (AInitials) {
            AResult.append(QLatin1Char('?'));
        }
        break;
    case 0xA3:
        if (IsAsciiAlnum(ATrail - 0x80)) {
            ARun = true;
            AResult.append(QChar(ATrail - 0x80));
        }
        break;
    case 0xA6:
        if (ATrail >= 0xA1 && ATrail <= 0xB8)
            AResult.append(QLatin1StringView(kGreek[ATrail - 0xA1]));
        else if (ATrail >= 0xC1 && ATrail <= 0xD8)
            AResult.append(QLatin1StringView(kGreek[ATrail - 0xC1]));
        else if (AInitials)
            AResult.append(QLatin1Char('?'));
        break;
    default: {
        const int slot = ATrail <= 0xFE ? kCharSlots[ALead - kLeadFirst][ATrail - kTrailFirst] : 0;
        if (slot != 0)
            AppendUpper(AResult, kSyllables[slot], AInitials);
        else if (AInitials)
            AResult.append(QLatin1Char('?'));
        break;
    }
    }
}

// Appends the keys of AText (from its GBK bytes) to AResult, stopping once the
// result holds AMaxLength characters. AStarts, when given, receives the
// offset in AResult of each syllable: a Chinese character's reading, a
// Greek letter, a symbol's number, or a run of Latin letters and digits.
void AppendKeys(QString& AResult, QStringView AText, bool AInitials, int AMaxLength,
                std::vector<int>* AStarts = nullptr) {
    const QByteArray& bytes = GbkBytesOf(AText);
    // At most 6 letters per two bytes, 1 per single byte.
    AResult.reserve(AResult.size() + qMin<qsizetype>(bytes.size() * 3, AMaxLength + kMaxSyllable));
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype n = bytes.size();
    // Marks a syllable beginning at AAt unless it continues a run of Latin
    // letters and digits.
    bool inRun = false;
    auto markStart = [&](bool ARun, qsizetype AAt) {
        if (AStarts && !(ARun && inRun))
            AStarts->push_back(int(AAt));
        inRun = ARun;
    };
    for (qsizetype i = 0; i < n;) {
        const int lead = p[i];
        const int trail = i + 1 < n ? p[i + 1] : 0;
        if (lead < 0x81 || trail < 0x40) {
            if (IsAsciiAlnum(lead)) {
                markStart(true, AResult.size());
                AResult.append(QChar(lead >= 'a' && lead <= 'z' ? lead - 'a' + 'A' : lead));
            } else {
                inRun = false;
            }
            ++i;
            continue;
        }
        i += 2;
        const qsizetype before = AResult.size();
        bool run = false;
        AppendDoubleByteKey(AResult, lead, trail, AInitials, run);
        if (AStarts) {
            if (AResult.size() > before)
                markStart(run, before);
            else
                inRun = false;
        }
        if (AResult.size() >= AMaxLength)
            break;
    }
}

} // namespace

namespace {

QString MakePinyin(const QString& AName, bool AInitials, int AMaxLength, std::vector<int>* AStarts) {
    if (AMaxLength <= 0 || AName.isEmpty())
        return {};
    QString result;

    // A name read as a person's name starts with the surname: a surname with a
    // reading of its own (曾 ZENG, not CENG; 万俟 MOQI) gives that reading,
    // and the rest of the name keeps the table's readings. White space before
    // the name gives no key and does not hide its start.
    qsizetype start = 0;
    while (start < AName.size() && AName[start].isSpace())
        ++start;
    if (const TSurnameReading* surname = FindSurname(AName, start)) {
        if (AStarts)
            AStarts->push_back(0);
        AppendUpper(result, surname->FFirstReading, AInitials);
        start += 1;
        if (surname->FSecond != 0) {
            if (AStarts)
                AStarts->push_back(int(result.size()));
            AppendUpper(result, surname->FSecondReading, AInitials);
            start += 1;
        }
    }
    if (result.size() < AMaxLength)
        AppendKeys(result, QStringView(AName).mid(start), AInitials, AMaxLength, AStarts);
    if (result.size() > AMaxLength)
        result.truncate(AMaxLength);
    if (AStarts)
        while (!AStarts->empty() && AStarts->back() >= result.size())
            AStarts->pop_back();
    return result;
}

} // namespace

QString GetPinyin(const QString& AName, TPinyinMode AMode, int AMaxLength) {
    return MakePinyin(AName, AMode == TPinyinMode::Initials, AMaxLength, nullptr);
}

QString GetPinyinSyllables(const QString& AName, std::vector<int>& AStarts, int AMaxLength) {
    AStarts.clear();
    return MakePinyin(AName, false, AMaxLength, &AStarts);
}

int ChineseSurnameLength(QStringView AName) {
    if (AName.isEmpty())
        return 0;
    const char16_t first = AName[0].unicode();
    if (!(first >= 0x3400 && first <= 0x9FFF) && !(first >= 0xF900 && first <= 0xFAFF))
        return 0;
    if (AName.size() < 3)
        return 1;
    const char16_t second = AName[1].unicode();
    const auto* begin = kCompoundSurnames;
    const auto* end = kCompoundSurnames + kCompoundSurnameCount;
    const auto* it =
        std::lower_bound(begin, end, std::pair{first, second},
                         [](const char16_t(&AEntry)[2], const std::pair<char16_t, char16_t>& AKey) {
                             return std::pair{AEntry[0], AEntry[1]} < AKey;
                         });
    return it != end && (*it)[0] == first && (*it)[1] == second ? 2 : 1;
}
