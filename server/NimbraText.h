#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Text helpers of the service: the reply JSON writer, UTF-8 handling, Base64,
// the client's password digest, tag texts and HTML escaping.
namespace nimbra {

// Writes one JSON string literal (with its quotes) in the form every client
// of the service can read after its own text rewrites: printable ASCII is
// written as is, except '"' and '\', which like every control character and
// every non-ASCII character become \uXXXX escapes (UTF-16 units, surrogate
// pairs above U+FFFF). Invalid UTF-8 bytes become U+FFFD.
void AppendJsonString(std::string& AOut, std::string_view AUtf8);
std::string JsonString(std::string_view AUtf8);

// Puts a JSON text that JsonString-escaped its own strings (so it is
// printable ASCII and holds backslashes only before 'u') into a JSON string
// literal the classic way: '"' as \" and '\' as \\. The client turns such a
// member back into nested JSON by undoing exactly these two escapes.
void AppendJsonEmbeddedText(std::string& AOut, std::string_view AJsonText);
std::string JsonEmbeddedText(std::string_view AJsonText);

// A small builder for the replies: members are written in the order added,
// into its own text or appended to a caller's buffer.
class TJsonObjectWriter {
public:
    TJsonObjectWriter() : FOut(&FOwn) { FOwn += '{'; }
    explicit TJsonObjectWriter(std::string& AOut) : FOut(&AOut) { AOut += '{'; }
    TJsonObjectWriter(const TJsonObjectWriter&) = delete;
    TJsonObjectWriter& operator=(const TJsonObjectWriter&) = delete;

    TJsonObjectWriter& Str(std::string_view AName, std::string_view AValue);
    TJsonObjectWriter& Int(std::string_view AName, std::int64_t AValue);
    TJsonObjectWriter& Bool(std::string_view AName, bool AValue);
    // AJson must already be valid JSON text (an array, object or literal).
    TJsonObjectWriter& Raw(std::string_view AName, std::string_view AJson);
    // Writes the member name; the caller appends the value to the buffer.
    std::string& Member(std::string_view AName);
    // Closes the object (once).
    void End();
    // Closes the object and hands over the text of an own-text writer.
    std::string Text();

private:
    std::string FOwn;
    std::string* FOut;
    bool FFirst = true;
    bool FClosed = false;
};

// Decodes UTF-8 into code points; invalid sequences give U+FFFD.
std::u32string DecodeUtf8(std::string_view AUtf8);
// True when the text is valid UTF-8 without NUL.
bool IsValidUtf8(std::string_view AText);
// Number of code points (for length limits).
std::size_t Utf8Length(std::string_view AUtf8);

// The client's password digest: the text as UTF-16 units, each unit below
// 128 as that byte and every other unit as '?', MD5 in lower-case hex.
std::string ClientMD5Hex(std::string_view AUtf8);

// The refusal of a new password outside printable ASCII (the digest above
// cannot tell such passwords apart); the pages translate it.
inline constexpr const char* kCloudPasswordCharsText =
    "Use letters, digits and the symbols of an English keyboard: other characters cannot be told apart by "
    "the service";
// MD5 of raw bytes in lower-case hex.
std::string MD5HexBytes(std::string_view ABytes);
// True for 32 lower-case hex digits.
bool IsMD5Hex(std::string_view AText);

// Standard Base64 (MIME alphabet). Decoding skips CR, LF, space and tab and
// fails on any other character outside the alphabet or bad padding.
std::optional<std::string> Base64Decode(std::string_view AText);
std::string Base64Encode(std::string_view ABytes);

// Tag texts. The client uploads "[a][b]" and reads "[a],[b]".
std::vector<std::string> ParseTagText(std::string_view ATagText);
std::string JoinTagsForClient(const std::vector<std::string>& ATags); // "[a],[b]"
std::string JoinTagsStored(const std::vector<std::string>& ATags);    // "[a][b]"

// Escapes &, <, >, " and ' for HTML text and attribute values.
std::string HtmlEscape(std::string_view AText);

// Parses a decimal integer (optional leading '-'), the whole text, no spaces.
std::optional<std::int64_t> ParseInt(std::string_view AText);

// Local time as "yyyy-m-d h:nn:ss" (the client's date-time text form).
std::string FormatClientDateTime(std::int64_t AUnixSeconds);

} // namespace nimbra
