#pragma once

// Telling the encoding of an outside text file (an import), and decoding it
// in an encoding the person chose.

#include <QByteArray>
#include <QString>

// The encodings an import can be read in. UTF-16 is either byte order
// (the mark, else the pattern of zero bytes, tells which); GB18030 covers
// GBK and GB2312; Big5 is read with the Hong Kong additions.
enum class TFileEncoding { Auto, Utf8, Utf16, Gb18030, Big5 };

struct TEncodingGuess {
    TFileEncoding Encoding = TFileEncoding::Utf8;
    // False when the bytes fit more than one encoding about equally well:
    // the encoding is then the old rule's (valid UTF-8, else GBK, read as
    // its superset GB18030).
    bool Sure = false;
    bool ByteOrderMark = false;
    bool BigEndian = false; // UTF-16 only
};

// A byte-order mark decides. Without one: UTF-16 when every other byte is
// a zero byte, UTF-8 when the bytes are valid UTF-8, else GB18030 or Big5,
// whichever reads as the more common Chinese characters (sure only with a
// clear lead).
TEncodingGuess DetectFileEncoding(const QByteArray& ABytes);

// The bytes as text in AEncoding (a byte-order mark of that encoding is
// dropped); Auto decodes as detected. Invalid sequences become U+FFFD.
QString DecodeFileText(const QByteArray& ABytes, TFileEncoding AEncoding = TFileEncoding::Auto);

// "UTF-8", "UTF-16", "GB18030", "Big5"; empty for Auto.
QString FileEncodingName(TFileEncoding AEncoding);

// The bytes as text in an encoding iconv knows by ACharset.
QString DecodeWithCharset(const QByteArray& ABytes, const char* ACharset);
