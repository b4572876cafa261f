#include "TextEncodingDetect.h"

#include "TextEncoding.h"

#include <QStringDecoder>

#include <cerrno>
#include <iconv.h>

namespace {

// How well bytes read as Chinese text in one double-byte encoding: the
// characters found, how many of them are among the encoding's most common
// ones, and the sequences the encoding does not allow.
struct TChineseScore {
    int Characters = 0;
    int Common = 0;
    int Invalid = 0;
    double Value() const {
        const int seen = Characters + Invalid;
        return seen == 0 ? 0.0 : double(Common - 2 * Invalid) / double(seen);
    }
};

bool InRange(unsigned char AByte, unsigned char ALow, unsigned char AHigh) {
    return AByte >= ALow && AByte <= AHigh;
}

// GB18030: two bytes (lead 81-FE, trail 40-7E or 80-FE) or four (81-FE,
// 30-39, 81-FE, 30-39). The first level of GB2312 (lead B0-D7, trail
// A1-FE) holds the 3,755 most used simplified characters; rows A1-A9 are
// punctuation and symbols and count neither way.
TChineseScore ScoreGb18030(const QByteArray& ABytes) {
    TChineseScore score;
    const auto* p = reinterpret_cast<const unsigned char*>(ABytes.constData());
    const qsizetype n = ABytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        const unsigned char t = i + 1 < n ? p[i + 1] : 0;
        if (c == 0x80 || c == 0xFF || i + 1 >= n) {
            ++score.Invalid, ++i;
        } else if (InRange(t, 0x30, 0x39)) {
            const bool four = i + 3 < n && InRange(p[i + 2], 0x81, 0xFE) && InRange(p[i + 3], 0x30, 0x39);
            four ? i += 4 : (++score.Invalid, ++i);
        } else if (InRange(t, 0x40, 0xFE) && t != 0x7F) {
            if (!InRange(c, 0xA1, 0xA9)) {
                ++score.Characters;
                if (InRange(c, 0xB0, 0xD7) && t >= 0xA1)
                    ++score.Common;
            }
            i += 2;
        } else {
            ++score.Invalid, ++i;
        }
    }
    return score;
}

// Big5: two bytes (lead 81-FE, trail 40-7E or A1-FE). A440-C67E holds the
// 5,401 frequently used traditional characters; rows A1-A3 are symbols.
TChineseScore ScoreBig5(const QByteArray& ABytes) {
    TChineseScore score;
    const auto* p = reinterpret_cast<const unsigned char*>(ABytes.constData());
    const qsizetype n = ABytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        const unsigned char t = i + 1 < n ? p[i + 1] : 0;
        if (c == 0x80 || c == 0xFF || !(InRange(t, 0x40, 0x7E) || InRange(t, 0xA1, 0xFE))) {
            ++score.Invalid, ++i;
            continue;
        }
        if (c >= 0xA4) {
            ++score.Characters;
            if (c < 0xC6 || (c == 0xC6 && t <= 0x7E))
                ++score.Common;
        }
        i += 2;
    }
    return score;
}

// UTF-16 without a mark: text with Latin letters, digits or line breaks has
// a zero byte in every such character, all on one side of the pairs.
bool LooksLikeUtf16(const QByteArray& ABytes, bool& ABigEndian) {
    const qsizetype pairs = std::min<qsizetype>(ABytes.size(), 1 << 16) / 2;
    if (pairs < 2)
        return false;
    qsizetype zeroFirst = 0, zeroSecond = 0;
    for (qsizetype k = 0; k < pairs; ++k) {
        zeroFirst += ABytes[2 * k] == 0;
        zeroSecond += ABytes[2 * k + 1] == 0;
    }
    const auto strong = [pairs](qsizetype AZeros) { return AZeros * 10 >= pairs * 3; };
    const auto rare = [pairs](qsizetype AZeros) { return AZeros * 20 <= pairs; };
    ABigEndian = strong(zeroFirst) && rare(zeroSecond);
    return ABigEndian || (strong(zeroSecond) && rare(zeroFirst));
}

// The byte order of UTF-16 bytes without a mark: little-endian unless the
// zero bytes say otherwise.
bool Utf16BigEndian(const QByteArray& ABytes) {
    bool big = false;
    return LooksLikeUtf16(ABytes, big) && big;
}

constexpr double kSureScore = 0.5;
constexpr double kSureLead = 0.25;

TEncodingGuess GuessChinese(const QByteArray& ABytes) {
    const TChineseScore gb = ScoreGb18030(ABytes);
    const TChineseScore big5 = ScoreBig5(ABytes);
    const bool big5Wins = big5.Value() > gb.Value();
    const TChineseScore& winner = big5Wins ? big5 : gb;
    const TChineseScore& other = big5Wins ? gb : big5;
    TEncodingGuess guess;
    guess.Sure =
        winner.Characters >= 2 && winner.Value() >= kSureScore && winner.Value() - other.Value() >= kSureLead;
    // Not sure: the old rule's GBK, read as its superset.
    guess.Encoding = guess.Sure && big5Wins ? TFileEncoding::Big5 : TFileEncoding::Gb18030;
    return guess;
}

} // namespace

TEncodingGuess DetectFileEncoding(const QByteArray& ABytes) {
    TEncodingGuess guess;
    if (ABytes.startsWith("\xEF\xBB\xBF"))
        return {TFileEncoding::Utf8, true, true, false};
    if (ABytes.startsWith("\xFF\xFE"))
        return {TFileEncoding::Utf16, true, true, false};
    if (ABytes.startsWith("\xFE\xFF"))
        return {TFileEncoding::Utf16, true, true, true};
    if (LooksLikeUtf16(ABytes, guess.BigEndian)) {
        guess.Encoding = TFileEncoding::Utf16;
        guess.Sure = true;
        return guess;
    }
    if (IsValidUtf8(ABytes)) {
        guess.Sure = true; // plain ASCII reads the same in every choice
        return guess;
    }
    return GuessChinese(ABytes);
}

QString DecodeWithCharset(const QByteArray& ABytes, const char* ACharset) {
    iconv_t cd = iconv_open("UTF-16LE", ACharset);
    if (cd == iconv_t(-1))
        return QString::fromLatin1(ABytes);
    QByteArray out;
    char* in = const_cast<char*>(ABytes.constData());
    size_t inLeft = size_t(ABytes.size());
    qsizetype used = 0;
    out.resize(ABytes.size() * 2 + 16);
    while (inLeft > 0) {
        char* o = out.data() + used;
        size_t outLeft = size_t(out.size() - used);
        const size_t rc = iconv(cd, &in, &inLeft, &o, &outLeft);
        used = out.size() - qsizetype(outLeft);
        if (rc != size_t(-1))
            break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // An invalid or truncated sequence: U+FFFD, and on after one byte.
        if (out.size() - used < 2)
            out.resize(out.size() * 2);
        out[used++] = char(0xFD);
        out[used++] = char(0xFF);
        ++in;
        --inLeft;
    }
    iconv_close(cd);
    return QString(reinterpret_cast<const QChar*>(out.constData()), used / 2);
}

QString DecodeFileText(const QByteArray& ABytes, TFileEncoding AEncoding) {
    const TFileEncoding encoding =
        AEncoding == TFileEncoding::Auto ? DetectFileEncoding(ABytes).Encoding : AEncoding;
    switch (encoding) {
    case TFileEncoding::Auto:
    case TFileEncoding::Utf8:
        return QString::fromUtf8(ABytes.startsWith("\xEF\xBB\xBF") ? ABytes.mid(3) : ABytes);
    case TFileEncoding::Utf16: {
        const bool marked = ABytes.startsWith("\xFF\xFE") || ABytes.startsWith("\xFE\xFF");
        const bool big = marked ? ABytes.startsWith("\xFE\xFF") : Utf16BigEndian(ABytes);
        return QStringDecoder(big ? QStringDecoder::Utf16BE : QStringDecoder::Utf16LE)(marked ? ABytes.mid(2)
                                                                                              : ABytes);
    }
    case TFileEncoding::Gb18030:
        return DecodeWithCharset(ABytes, "GB18030");
    case TFileEncoding::Big5:
        return DecodeWithCharset(ABytes, "BIG5-HKSCS");
    }
    return {};
}

QString FileEncodingName(TFileEncoding AEncoding) {
    switch (AEncoding) {
    case TFileEncoding::Utf8:
        return QStringLiteral("UTF-8");
    case TFileEncoding::Utf16:
        return QStringLiteral("UTF-16");
    case TFileEncoding::Gb18030:
        return QStringLiteral("GB18030");
    case TFileEncoding::Big5:
        return QStringLiteral("Big5");
    case TFileEncoding::Auto:
        break;
    }
    return {};
}
