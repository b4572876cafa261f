/*
 * Turns the bytes of text files into QString and back again in the encoding the file already had.
 * Both directions depend on DetectEncoding: reading hands its answer to Decode, while rewriting
 * detects the encoding of the old bytes first and then hands the new text to Encode. GBK goes
 * through iconv, the Unicode forms through Qt. Marks are cut off when decoding and put back by
 * hand when encoding, so the two switches have to stay in step.
 */
#include "TextEncoding.h"

#include "AtomicFile.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <iconv.h>

// Walks the bytes one sequence at a time: the lead byte gives the number of continuation bytes and
// the smallest code point that length may carry. Empty input and plain ASCII count as valid, so
// such files are treated as UTF-8.
bool IsValidUtf8(const QByteArray& ABytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(ABytes.constData());
    const qsizetype n = ABytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = p[i];
        int extra = 0;
        char32_t cp = 0, min = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        // A sequence cut off by the end of the data is invalid. With n = 3 and a three-byte lead
        // at i = 1, 1 + 2 >= 3 returns before the loop below could read past the end.
        if (i + extra >= n)
            return false;
        for (int k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: C3 A9 starts as 03 and becomes (03 << 6) | 29
            // = E9 hex.
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // C0 AF decodes to 2F, below the two-byte minimum of 80, so it is refused.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false; // overlong forms, surrogates, beyond Unicode
        i += extra + 1;
    }
    return true;
}

QString DecodeGbk(const QByteArray& ABytes) {
    iconv_t cd = iconv_open("UTF-16LE", "GBK");
    if (cd == iconv_t(-1))
        return QString::fromLatin1(ABytes);
    QByteArray out;
    out.resize(ABytes.size() * 2 + 4);
    char* in = const_cast<char*>(ABytes.constData());
    size_t inLeft = size_t(ABytes.size());
    char* o = out.data();
    size_t outLeft = size_t(out.size());
    while (inLeft > 0) {
        // On an error iconv has already moved in and o past everything it converted, so the next
        // round resumes right after the skipped byte.
        if (iconv(cd, &in, &inLeft, &o, &outLeft) == size_t(-1)) {
            if (errno == E2BIG)
                break; // cannot happen: two bytes out per byte in is enough
            // An invalid or truncated sequence: emit U+FFFD and skip a byte.
            if (outLeft < 2)
                break;
            *o++ = char(0xFD);
            *o++ = char(0xFF);
            outLeft -= 2;
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    out.resize(out.size() - qsizetype(outLeft));
    return QString(reinterpret_cast<const QChar*>(out.constData()), out.size() / 2);
}

namespace {
enum class TTextEncoding { Utf8Bom, Utf8, Utf16LE, Utf16BE, Gbk };

TTextEncoding DetectEncoding(const QByteArray& ABytes) {
    if (ABytes.startsWith("\xEF\xBB\xBF"))
        return TTextEncoding::Utf8Bom;
    if (ABytes.startsWith("\xFF\xFE"))
        return TTextEncoding::Utf16LE;
    if (ABytes.startsWith("\xFE\xFF"))
        return TTextEncoding::Utf16BE;
    return IsValidUtf8(ABytes) ? TTextEncoding::Utf8 : TTextEncoding::Gbk;
}

QString Decode(const QByteArray& ABytes, TTextEncoding AEncoding) {
    switch (AEncoding) {
    case TTextEncoding::Utf8Bom:
        return QString::fromUtf8(ABytes.mid(3));
    case TTextEncoding::Utf8:
        return QString::fromUtf8(ABytes);
    case TTextEncoding::Utf16LE:
        return QStringDecoder(QStringDecoder::Utf16LE)(ABytes.mid(2));
    case TTextEncoding::Utf16BE:
        return QStringDecoder(QStringDecoder::Utf16BE)(ABytes.mid(2));
    case TTextEncoding::Gbk:
        return DecodeGbk(ABytes);
    }
    return {};
}

QByteArray EncodeGbk(const QString& AText, bool* AOk) {
    *AOk = true;
    iconv_t cd = iconv_open("GBK", "UTF-16LE");
    if (cd == iconv_t(-1)) {
        *AOk = false;
        return {};
    }
    QByteArray in(reinterpret_cast<const char*>(AText.utf16()), AText.size() * 2);
    QByteArray out;
    out.resize(in.size() * 2 + 4);
    char* i = in.data();
    size_t inLeft = size_t(in.size());
    char* o = out.data();
    size_t outLeft = size_t(out.size());
    // A character GBK lacks ends the conversion with an error; the output is then partial and must
    // not be used.
    if (iconv(cd, &i, &inLeft, &o, &outLeft) == size_t(-1))
        *AOk = false;
    iconv_close(cd);
    out.resize(out.size() - qsizetype(outLeft));
    return out;
}

QByteArray Encode(const QString& AText, TTextEncoding AEncoding, bool* AOk) {
    *AOk = true;
    switch (AEncoding) {
    case TTextEncoding::Utf8Bom:
        return QByteArray("\xEF\xBB\xBF") + AText.toUtf8();
    case TTextEncoding::Utf8:
        return AText.toUtf8();
    case TTextEncoding::Utf16LE:
        return QByteArray("\xFF\xFE") + QByteArray(QStringEncoder(QStringEncoder::Utf16LE)(AText));
    case TTextEncoding::Utf16BE:
        return QByteArray("\xFE\xFF") + QByteArray(QStringEncoder(QStringEncoder::Utf16BE)(AText));
    case TTextEncoding::Gbk:
        return EncodeGbk(AText, AOk);
    }
    return {};
}
} // namespace

QString DecodeTextFileBytes(const QByteArray& ABytes) {
    return Decode(ABytes, DetectEncoding(ABytes));
}

QString ReadFirstLineOfTextFile(const QString& AFileName) {
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // The whole file is read even for one line, because a byte that rules out UTF-8 may stand
    // anywhere in it.
    const QString text = DecodeTextFileBytes(file.readAll());
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\n|\r"));
    if (text.isEmpty())
        return QString();
    return text.split(lineEnd).first();
}

bool RewriteTextFile(const QString& AFileName, const QString& AText) {
    QFile in(AFileName);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const TTextEncoding encoding = DetectEncoding(in.readAll());
    in.close();
    bool ok = true;
    // Encoding comes before any write, so text the old encoding cannot hold, such as an emoji in a
    // GBK file, leaves the file untouched.
    const QByteArray bytes = Encode(AText, encoding, &ok);
    if (!ok)
        return false;
    return WriteFileAtomically(AFileName, bytes); // a failed write keeps the old text
}
