/*
 * Turns text between the forms the service exchanges: JSON literals and objects, code points, hex
 * digests, Base64, tag lists, HTML and dates. NextCodePoint is the one UTF-8 decoder, and the JSON
 * escaping, DecodeUtf8 and IsValidUtf8 all rest on its rule that a bad sequence yields U+FFFD and
 * uses up one byte. TJsonObjectWriter builds an object in place: its value methods go through
 * Member, which places commas and the name, and End must run before the text is complete. The
 * remaining functions keep no state between calls.
 */
#include "NimbraText.h"

#include <openssl/evp.h>

#include <charconv>
#include <cstdio>
#include <ctime>

namespace nimbra {

namespace {

// The mask keeps the number to four hex digits, so the escape takes 6 characters plus the
// terminator and fits the 8-byte buffer.
void AppendUnitEscape(std::string& AOut, unsigned AUnit) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", AUnit & 0xFFFFu);
    AOut += buf;
}

// Decodes one code point at APos; advances APos. Returns U+FFFD for an
// invalid sequence (consuming one byte).
char32_t NextCodePoint(std::string_view AText, std::size_t& APos) {
    // The caller must make sure that APos is inside the text, as this byte is read unchecked.
    const auto b0 = static_cast<unsigned char>(AText[APos]);
    if (b0 < 0x80) {
        ++APos;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    // Smallest code point that needs this sequence length; anything lower is an overlong form and
    // is refused after decoding.
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        ++APos;
        return 0xFFFD;
    }
    // A sequence cut off by the end of the text costs only its first byte, so the loops of the
    // callers still move forward and end.
    if (APos + static_cast<std::size_t>(len) > AText.size()) {
        ++APos;
        return 0xFFFD;
    }
    for (int i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(AText[APos + static_cast<std::size_t>(i)]);
        // The lead byte alone is dropped, so the byte that broke the sequence is decoded afresh:
        // E2 41 gives U+FFFD and then 'A'.
        if ((b & 0xC0) != 0x80) {
            ++APos;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits. For E2 82 AC the value goes 0x2, 0x82, 0x20AC, the
        // euro sign.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Well-formed bits can still be no character: overlong forms such as C0 80, values past
    // U+10FFFF, and surrogates, which UTF-8 does not allow.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++APos;
        return 0xFFFD;
    }
    APos += static_cast<std::size_t>(len);
    return cp;
}

} // namespace

void AppendJsonString(std::string& AOut, std::string_view AUtf8) {
    AOut += '"';
    std::size_t pos = 0;
    while (pos < AUtf8.size()) {
        // Runs of plain characters are copied in one go.
        std::size_t run = pos;
        while (run < AUtf8.size()) {
            const auto b = static_cast<unsigned char>(AUtf8[run]);
            // DEL (0x7F) ends a run too, so it is escaped like the control characters below 0x20.
            if (b < 0x20 || b >= 0x7F || b == '"' || b == '\\')
                break;
            ++run;
        }
        AOut.append(AUtf8.data() + pos, run - pos);
        pos = run;
        if (pos >= AUtf8.size())
            break;
        // The byte at pos needs an escape here, and NextCodePoint moves pos by at least one, so
        // the loop cannot stall.
        const char32_t cp = NextCodePoint(AUtf8, pos);
        if (cp < 0x10000) {
            AppendUnitEscape(AOut, static_cast<unsigned>(cp));
        } else {
            // Splits the 20 bits left after subtracting 0x10000. U+1F600 gives v = 0xF600, whose
            // upper part 0x3D makes d83d and whose lower ten bits 0x200 make de00.
            const char32_t v = cp - 0x10000;
            AppendUnitEscape(AOut, static_cast<unsigned>(0xD800 + (v >> 10)));
            AppendUnitEscape(AOut, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
        }
    }
    AOut += '"';
}

std::string JsonString(std::string_view AUtf8) {
    std::string out;
    out.reserve(AUtf8.size() + 2);
    AppendJsonString(out, AUtf8);
    return out;
}

// Copies the stretches between quotes and backslashes whole and puts a backslash before each of
// those two. Nothing else is escaped, so a raw control character in the input would make the
// literal invalid JSON.
void AppendJsonEmbeddedText(std::string& AOut, std::string_view AJsonText) {
    AOut += '"';
    std::size_t pos = 0;
    while (pos < AJsonText.size()) {
        const std::size_t next = AJsonText.find_first_of("\"\\", pos);
        const std::size_t end = next == std::string_view::npos ? AJsonText.size() : next;
        AOut.append(AJsonText.data() + pos, end - pos);
        if (next == std::string_view::npos)
            break;
        AOut += '\\';
        AOut += AJsonText[next];
        pos = next + 1;
    }
    AOut += '"';
}

std::string JsonEmbeddedText(std::string_view AJsonText) {
    std::string out;
    // The extra quarter is only an estimate for the added backslashes; the string grows if there
    // are more.
    out.reserve(AJsonText.size() + AJsonText.size() / 4 + 2);
    AppendJsonEmbeddedText(out, AJsonText);
    return out;
}

// Leaves the object waiting for a value: exactly one must be appended to the returned buffer
// before the next member or End.
std::string& TJsonObjectWriter::Member(std::string_view AName) {
    if (!FFirst)
        *FOut += ',';
    FFirst = false;
    AppendJsonString(*FOut, AName);
    *FOut += ':';
    return *FOut;
}

TJsonObjectWriter& TJsonObjectWriter::Str(std::string_view AName, std::string_view AValue) {
    AppendJsonString(Member(AName), AValue);
    return *this;
}

TJsonObjectWriter& TJsonObjectWriter::Int(std::string_view AName, std::int64_t AValue) {
    // The longest value, the lowest 64-bit number, takes 20 characters with its sign, so the
    // conversion cannot run out of room.
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, AValue);
    (void)ec;
    Member(AName).append(buf, static_cast<std::size_t>(end - buf));
    return *this;
}

TJsonObjectWriter& TJsonObjectWriter::Bool(std::string_view AName, bool AValue) {
    Member(AName) += AValue ? "true" : "false";
    return *this;
}

TJsonObjectWriter& TJsonObjectWriter::Raw(std::string_view AName, std::string_view AJson) {
    Member(AName) += AJson;
    return *this;
}

void TJsonObjectWriter::End() {
    if (!FClosed)
        *FOut += '}';
    FClosed = true;
}

// Moves FOwn out, so the text can be taken once. A writer on a caller's buffer has nothing in
// FOwn; there End is the call to use.
std::string TJsonObjectWriter::Text() {
    End();
    return std::move(FOwn);
}

std::u32string DecodeUtf8(std::string_view AUtf8) {
    std::u32string out;
    std::size_t pos = 0;
    while (pos < AUtf8.size())
        out += NextCodePoint(AUtf8, pos);
    return out;
}

bool IsValidUtf8(std::string_view AText) {
    std::size_t pos = 0;
    while (pos < AText.size()) {
        const std::size_t start = pos;
        const char32_t cp = NextCodePoint(AText, pos);
        if (cp == 0)
            return false;
        // U+FFFD may also stand in the text as a real character, so only its own three bytes EF BF
        // BD pass; a decoding failure has used up one byte and differs.
        if (cp == 0xFFFD && AText.substr(start, pos - start) != "\xEF\xBF\xBD")
            return false;
    }
    return true;
}

// Counts the bytes that are not continuation bytes, which equals the code points only for valid
// UTF-8: C3 A9 counts as 1.
std::size_t Utf8Length(std::string_view AUtf8) {
    std::size_t n = 0;
    for (const char c : AUtf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

std::string MD5HexBytes(std::string_view ABytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(ABytes.data(), ABytes.size(), md, &len, EVP_md5(), nullptr);
    static const char* const hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        // High half first, so the byte 0x4F becomes "4f"; the 16 bytes of an MD5 give the 32
        // digits IsMD5Hex asks for.
        out += hex[md[i] >> 4];
        out += hex[md[i] & 0xF];
    }
    return out;
}

std::string ClientMD5Hex(std::string_view AUtf8) {
    std::string bytes;
    for (const char32_t cp : DecodeUtf8(AUtf8)) {
        if (cp < 128)
            bytes += static_cast<char>(cp);
        else if (cp < 0x10000)
            bytes += '?';
        else
            bytes += "??"; // a surrogate pair is two UTF-16 units
    }
    return MD5HexBytes(bytes);
}

// Upper-case digits are refused, in line with the lower-case output of MD5HexBytes.
bool IsMD5Hex(std::string_view AText) {
    if (AText.size() != 32)
        return false;
    for (const char c : AText)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

namespace {
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int B64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}
} // namespace

// Collects six bits per symbol and emits a byte whenever eight are there. "TQ==" gives 19 and 16,
// so acc is 1232 with 12 bits; shifted right by 4 that is 77, 'M', and the 4 spare bits are
// dropped.
std::optional<std::string> Base64Decode(std::string_view AText) {
    std::string out;
    out.reserve(AText.size() * 3 / 4);
    unsigned acc = 0;
    int bits = 0;
    int pad = 0;
    std::size_t symbols = 0;
    for (const char c : AText) {
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t')
            continue;
        if (c == '=') {
            ++pad;
            ++symbols;
            continue;
        }
        if (pad > 0)
            return std::nullopt; // data after padding
        const int v = B64Value(c);
        if (v < 0)
            return std::nullopt;
        ++symbols;
        // Older bits run off the top of acc; that does no harm, as only the lowest bits are still
        // unread.
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // Padding counts as symbols, so the total must be a multiple of four: "TQ" fails for missing
    // padding and "T===" for too much.
    if (pad > 2 || symbols % 4 != 0)
        return std::nullopt;
    return out;
}

std::string Base64Encode(std::string_view ABytes) {
    std::string out;
    out.reserve((ABytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < ABytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(ABytes[i]) << 16) |
                           (static_cast<unsigned char>(ABytes[i + 1]) << 8) |
                           static_cast<unsigned char>(ABytes[i + 2]);
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    // One or two bytes are left. One byte 'M' (0x4D) gives symbols 19 and 16 and two pads, "TQ==";
    // two bytes give three symbols and one pad.
    if (i < ABytes.size()) {
        unsigned v = static_cast<unsigned char>(ABytes[i]) << 16;
        if (i + 1 < ABytes.size())
            v |= static_cast<unsigned char>(ABytes[i + 1]) << 8;
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += i + 1 < ABytes.size() ? kB64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::vector<std::string> ParseTagText(std::string_view ATagText) {
    // "[a][b]" (the client's stored form); "[a],[b]" is accepted too. Names
    // are not escaped, so a name is whatever lies between "[" and the next
    // "]" that is followed by "[", "," or the end.
    std::vector<std::string> tags;
    std::size_t pos = 0;
    while (pos < ATagText.size()) {
        if (ATagText[pos] == ',' || ATagText[pos] == ' ') {
            ++pos;
            continue;
        }
        // Anything else outside brackets ends the parse; the tags found so far are kept.
        if (ATagText[pos] != '[')
            break;
        std::size_t end = pos + 1;
        std::size_t close = std::string_view::npos;
        while ((end = ATagText.find(']', end)) != std::string_view::npos) {
            const std::size_t next = end + 1;
            // In "[a]b][c]" the first "]" is followed by 'b' and so belongs to the name, giving
            // "a]b" and "c".
            if (next == ATagText.size() || ATagText[next] == '[' || ATagText[next] == ',') {
                close = end;
                break;
            }
            ++end;
        }
        if (close == std::string_view::npos)
            break;
        std::string name(ATagText.substr(pos + 1, close - pos - 1));
        // Empty and repeated names are skipped, and the first occurrence sets the order.
        bool dup = false;
        for (const auto& t : tags)
            dup = dup || t == name;
        if (!name.empty() && !dup)
            tags.push_back(std::move(name));
        pos = close + 1;
    }
    return tags;
}

std::string JoinTagsForClient(const std::vector<std::string>& ATags) {
    std::string out;
    for (const auto& t : ATags) {
        if (!out.empty())
            out += ',';
        out += '[' + t + ']';
    }
    return out;
}

std::string JoinTagsStored(const std::vector<std::string>& ATags) {
    std::string out;
    for (const auto& t : ATags)
        out += '[' + t + ']';
    return out;
}

// Goes over the input once, so the '&' of an entity just written is not escaped again. UTF-8 bytes
// above 0x7F pass unchanged.
std::string HtmlEscape(std::string_view AText) {
    std::string out;
    out.reserve(AText.size());
    for (const char c : AText) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::optional<std::int64_t> ParseInt(std::string_view AText) {
    if (AText.empty() || AText.size() > 19)
        return std::nullopt;
    std::int64_t v = 0;
    const auto [ptr, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), v);
    // Overflow sets ec, so 9999999999999999999 is refused, and ptr short of the end refuses
    // trailing text such as "12a".
    if (ec != std::errc() || ptr != AText.data() + AText.size())
        return std::nullopt;
    return v;
}

std::string FormatClientDateTime(std::int64_t AUnixSeconds) {
    const std::time_t t = static_cast<std::time_t>(AUnixSeconds);
    std::tm tm{};
    // Uses the time zone of the server process; localtime_r fills the local tm instead of a shared
    // one, so threads do not disturb each other.
    localtime_r(&t, &tm);
    char buf[48];
    // Month, day and hour carry no leading zero: 2024-3-5 7:04:09.
    std::snprintf(buf, sizeof buf, "%d-%d-%d %d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

} // namespace nimbra
