/*
 * Holds the helpers that the request handlers share: they send JSON and HTML replies, decode
 * forms, cookies and the client's address, and check text that comes from outside. ParseForm
 * splits a body before FormDecode touches its pieces, and the router adds the result to the
 * request's parameters, where handlers and RequestLanguage find it. The Validate functions return
 * an empty text for acceptance, so a caller can show any other result as it is. Nothing here keeps
 * state between calls.
 */
#include "NimbraServerParts.h"

#include "NimbraText.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>

namespace nimbra {

void SendJson(httplib::Response& ARes, std::string AText, int AStatus) {
    ARes.status = AStatus;
    ARes.set_header("Cache-Control", "no-store");
    ARes.set_header("Content-Type", "application/json; charset=utf-8");
    ARes.body = std::move(AText);
}

// AStatus and ASuccess are independent: a failure sent without a status still goes out as 200, so
// a caller who wants an HTTP error must pass it.
void SendResult(httplib::Response& ARes, bool ASuccess, const std::string& AMsg, int AStatus) {
    SendJson(ARes, TJsonObjectWriter().Bool("success", ASuccess).Str("msg", AMsg).Text(), AStatus);
}

// Returns -1 for anything but a hex digit, so callers must test the sign before they calculate
// with it; 'b' and 'B' both give 11.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes in one pass, so "a%2Bb+c" becomes "a+b c": the plus that came from the escape is not
// turned into a space. A broken escape such as "%4" or "%zz" stays as it was sent.
std::string FormDecode(std::string_view AText) {
    std::string out;
    out.reserve(AText.size());
    for (std::size_t i = 0; i < AText.size(); ++i) {
        const char c = AText[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < AText.size() && HexValue(AText[i + 1]) >= 0 &&
                   HexValue(AText[i + 2]) >= 0) {
            // For "%41" this is 4 * 16 + 1 = 65, the letter A. The two digits are then skipped, or
            // they would be added again as text.
            out += static_cast<char>(HexValue(AText[i + 1]) * 16 + HexValue(AText[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// An application/x-www-form-urlencoded body as name/value pairs in order.
std::vector<std::pair<std::string, std::string>> ParseForm(std::string_view ABody) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t pos = 0;
    // "a=1&&b&c=x=y" gives (a, 1), (b, empty) and (c, x=y): empty entries are dropped and only the
    // first '=' separates. Splitting before decoding keeps an escaped '&' or '=' inside its value.
    // Repeated names are all kept.
    while (pos < ABody.size()) {
        std::size_t end = ABody.find('&', pos);
        if (end == std::string_view::npos)
            end = ABody.size();
        const std::string_view entry = ABody.substr(pos, end - pos);
        if (!entry.empty()) {
            const std::size_t eq = entry.find('=');
            if (eq == std::string_view::npos)
                out.emplace_back(FormDecode(entry), std::string());
            else
                out.emplace_back(FormDecode(entry.substr(0, eq)), FormDecode(entry.substr(eq + 1)));
        }
        pos = end + 1;
    }
    return out;
}

// Tells a missing parameter from an empty one, which get_param_value alone does not.
std::optional<std::string> Param(const httplib::Request& AReq, const char* AName) {
    if (!AReq.has_param(AName))
        return std::nullopt;
    return AReq.get_param_value(AName);
}

// The first cookie with exactly this name wins, and its value may contain '='. A missing cookie
// and an empty one both give an empty text.
std::string CookieValue(const httplib::Request& AReq, const std::string& AName) {
    const std::string header = AReq.get_header_value("Cookie");
    std::size_t pos = 0;
    while (pos < header.size()) {
        std::size_t end = header.find(';', pos);
        if (end == std::string::npos)
            end = header.size();
        std::string part = header.substr(pos, end - pos);
        // Browsers separate cookies with "; ", so every part after the first begins with a space
        // that would spoil the comparison of names.
        const std::size_t first = part.find_first_not_of(' ');
        part = first == std::string::npos ? std::string() : part.substr(first);
        const std::size_t eq = part.find('=');
        if (eq != std::string::npos && part.substr(0, eq) == AName)
            return part.substr(eq + 1);
        pos = end + 1;
    }
    return std::string();
}

bool HasControlChars(const std::string& AText) {
    // Without the cast, the bytes of non-ASCII UTF-8 characters would be negative where char is
    // signed and count as control characters. Tabs and line breaks do count.
    for (const char c : AText)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}

// A member of the uploaded JSON that should be an integer; digits in a
// string are taken too, as the client's own readers do.
std::optional<std::int64_t> JsonInt(const nlohmann::json& AValue) {
    if (AValue.is_number_integer())
        return AValue.get<std::int64_t>();
    if (AValue.is_number_unsigned()) {
        const auto v = AValue.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (AValue.is_string())
        return ParseInt(AValue.get_ref<const std::string&>());
    // Fractions, booleans, null, arrays and objects end here; 5.0 is refused although its value is
    // whole.
    return std::nullopt;
}

// True when the JSON text opens more than AMaxDepth arrays and objects
// inside each other (strings are skipped). Checked before parsing, so that
// a body of brackets costs neither time nor memory.
bool JsonNestedDeeperThan(std::string_view AText, std::size_t AMaxDepth) {
    // Counts what is open at the moment, not the total: with a limit of 1, "[1],[2]" passes and
    // "[[" stops at the second bracket. Whether the kinds of bracket match is left to the parser.
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < AText.size(); ++i) {
        const char c = AText[i];
        if (inString) {
            // Skips the escaped character, so that \" does not end the string and let brackets
            // inside it count.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > AMaxDepth)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The test for depth above 0 keeps a stray closing bracket from wrapping the unsigned
            // counter to a huge value.
            --depth;
        }
    }
    return false;
}

// A name of the upgrade folder: letters, digits, '.', '_', '-', not
// starting with '.', no "..", at most 128 characters.
bool IsPlainFileName(const std::string& AName) {
    // A leading '-' is refused as well. Since the loop below lets no slash through, an accepted
    // name is always a single path component.
    if (AName.empty() || AName.size() > 128 || AName[0] == '.' || AName[0] == '-' ||
        AName.find("..") != std::string::npos)
        return false;
    for (const char c : AName)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            return false;
    return true;
}

// The "l" may come from the query or from a posted form; AccountPage puts it into its redirects so
// that the chosen language survives them.
TPageLang RequestLanguage(const httplib::Request& AReq) {
    return PageLanguage(AReq.get_param_value("l"), AReq.get_header_value("Accept-Language"));
}

// The policy lets a page use inline styles and send forms to its own origin, and nothing else: a
// page that gains a script or an image needs it widened. Caching is not set here, unlike in
// SendJson, so a page with secrets must add that header itself.
void SendHtml(httplib::Response& ARes, const std::string& AHtml, int AStatus) {
    ARes.status = AStatus;
    ARes.set_header("X-Content-Type-Options", "nosniff");
    ARes.set_header("Content-Security-Policy",
                    "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
    ARes.set_content(AHtml, "text/html; charset=utf-8");
}

// The order matters: front and back need a text that is not empty, and the length is counted in
// characters only once the UTF-8 is known to be valid. Spaces inside the name are allowed.
std::string ValidateName(const std::string& AName) {
    if (AName.empty())
        return "The user name can not be empty!";
    if (!IsValidUtf8(AName) || HasControlChars(AName))
        return "The user name contains invalid characters!";
    if (Utf8Length(AName) > 50)
        return "The user name can not be longer than 50 characters!";
    if (AName.front() == ' ' || AName.back() == ' ')
        return "The user name can not begin or end with a space!";
    return std::string();
}

// Control characters need no check of their own, since the last test admits only the range from
// space to '~'.
std::string ValidatePassword(const std::string& APassword) {
    if (APassword.empty())
        return "The password can not be empty!";
    if (!IsValidUtf8(APassword))
        return "The password contains invalid characters!";
    if (Utf8Length(APassword) > 128)
        return "The password can not be longer than 128 characters!";
    // The sign-in digest turns every character outside printable ASCII into
    // "?": such passwords could not be told apart.
    if (!std::all_of(APassword.begin(), APassword.end(), [](char c) { return c >= 0x20 && c <= 0x7e; }))
        return kCloudPasswordCharsText;
    return std::string();
}

// Both fields may be empty. The address gets only a rough check of its form: "a@b" passes, while
// "@b", "a@" and anything with a space fail.
std::string ValidateProfile(const std::string& ANickName, const std::string& AEmail) {
    if (!IsValidUtf8(ANickName) || HasControlChars(ANickName) || Utf8Length(ANickName) > 50)
        return "The nickname must be at most 50 characters without control characters!";
    if (!IsValidUtf8(AEmail) || HasControlChars(AEmail) || Utf8Length(AEmail) > 100)
        return "The e-mail address must be at most 100 characters without control characters!";
    if (!AEmail.empty()) {
        const std::size_t at = AEmail.find('@');
        if (at == 0 || at == std::string::npos || at + 1 == AEmail.size() ||
            AEmail.find(' ') != std::string::npos)
            return "The e-mail address is not valid!";
    }
    return std::string();
}

// The account name as the lock after wrong passwords counts it: ASCII
// letters in lower case; a name that is no valid text (no account can have
// it) by its bytes in hex.
std::string LoginKey(const std::string& AName) {
    if (!IsValidUtf8(AName)) {
        static const char* const kHex = "0123456789abcdef";
        // Each byte becomes two digits, high half first, so the bytes C3 28 give "#c328". The key
        // is thus plain ASCII whatever bytes came in.
        std::string key = "#";
        for (const char c : AName) {
            key += kHex[static_cast<unsigned char>(c) >> 4];
            key += kHex[static_cast<unsigned char>(c) & 15];
        }
        return key;
    }
    // Letters outside ASCII keep their case, so names that differ only in the case of such a
    // letter have separate keys.
    std::string key = AName;
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return key;
}

// The client's address: the peer's, or, when the peer is a trusted proxy,
// the last address of X-Forwarded-For (the one that proxy saw).
std::string ClientAddress(const httplib::Request& AReq, const std::vector<std::string>& AProxies) {
    // Any client can write X-Forwarded-For, so it is ignored unless the peer's address is in the
    // list, compared as exact text.
    if (std::find(AProxies.begin(), AProxies.end(), AReq.remote_addr) == AProxies.end())
        return AReq.remote_addr;
    // The header may come several times; joined by commas in order, the copies read as one list.
    // "a, b" followed by "c" gives "a, b,c", and the last entry is "c".
    std::string forwarded;
    for (auto [it, end] = AReq.headers.equal_range("X-Forwarded-For"); it != end; ++it)
        forwarded += (forwarded.empty() ? "" : ",") + it->second;
    std::size_t start = forwarded.rfind(',');
    std::string last = forwarded.substr(start == std::string::npos ? 0 : start + 1);
    const std::size_t a = last.find_first_not_of(" \t");
    const std::size_t b = last.find_last_not_of(" \t");
    last = a == std::string::npos ? std::string() : last.substr(a, b - a + 1);
    // An entry that is empty, overlong or not clean text falls back to the proxy's own address, so
    // the caller still gets the address of a real peer.
    if (last.empty() || last.size() > 64 || !IsValidUtf8(last) || HasControlChars(last))
        return AReq.remote_addr;
    return last;
}

} // namespace nimbra
