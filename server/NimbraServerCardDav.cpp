// The address-book door: CardDAV (RFC 6352 over WebDAV, RFC 4918, with
// sync-collection of RFC 6578) on the same accounts and contacts as the
// contact manager's protocol.
//
//   /.well-known/carddav            redirects to /dav/
//   /dav/, /dav/principals/<id>/    the signed-in account's principal
//   /dav/addressbooks/<id>/         its address-book home
//   /dav/addressbooks/<id>/contacts/        the one address book
//   /dav/addressbooks/<id>/contacts/<name>  a card
//
// Requests sign in with HTTP Basic: an app password of the account, or the
// account's password under the same pacing and lock as the client's
// sign-in.
#include "CardDavCard.h"
#include "NimbraAuth.h"
#include "NimbraPasswordCheck.h"
#include "NimbraPhoto.h"
#include "NimbraServerParts.h"
#include "NimbraServerRouter.h"
#include "NimbraText.h"

#include <QXmlStreamReader>

#include <httplib.h>

#include <algorithm>
#include <set>

#include <strings.h>

namespace nimbra {

// A property asked for: namespace and local name.
struct TDavProp {
    // Name is the local name without the prefix the client chose. Two properties are equal only
    // when the namespace matches too, and replies write their own prefixes.
    std::string Ns, Name;
    bool operator==(const TDavProp& A) const = default;
};

namespace {

const char* const kDav = "DAV:";
const char* const kCardNs = "urn:ietf:params:xml:ns:carddav";
const char* const kCsNs = "http://calendarserver.org/ns/";
// A sync token is this prefix followed by a sequence number. DavReport requires the prefix before
// it reads the number, so changing it makes the tokens that clients hold invalid and sends them
// back to a full sync.
const char* const kSyncPrefix = "http://nimbra.invalid/ns/sync/";
// Counts start tags over the whole body, whatever their depth, and so bounds the work and memory
// one request can ask of the parser.
constexpr std::size_t kMaxXmlElements = 5000;
constexpr std::size_t kMaxMultigetHrefs = 5000;
// How long a verified Basic sign-in is taken from the cache without asking the store or checking
// the password again.
constexpr int kBasicCacheSeconds = 300;

// Enough for element text and for attribute values in double quotes, which is how this file writes
// them; an apostrophe passes through unchanged. The text is walked once, so the ampersands this
// adds are not escaped again.
std::string XmlEscape(const std::string& AText) {
    std::string out;
    out.reserve(AText.size() + 16);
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
        default:
            out += c;
        }
    }
    return out;
}

// A path segment as a URL carries it.
std::string PathEscape(const std::string& AText) {
    // Works byte by byte, so a UTF-8 letter of two bytes becomes two escapes, as é becomes %C3%A9.
    // A slash turns into %2F, which keeps a card's name within one path segment. The unsigned type
    // matters: a negative char would index outside the digit table.
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : AText) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '@' || c == '+')
            out += static_cast<char>(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string PathUnescape(const std::string& AText) {
    std::string out;
    for (std::size_t i = 0; i < AText.size(); ++i) {
        // Only a percent sign with two hex digits after it is decoded, so std::stoi cannot fail
        // here. Anything else stays as it stands: "a%20b" becomes "a b", while "50%" and "%zz" are
        // unchanged.
        if (AText[i] == '%' && i + 2 < AText.size() &&
            std::isxdigit(static_cast<unsigned char>(AText[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(AText[i + 2]))) {
            out += static_cast<char>(std::stoi(AText.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += AText[i];
        }
    }
    return out;
}

// A text-match of addressbook-query.
struct TTextMatch {
    std::string Property; // FN, EMAIL, N, NICKNAME, TEL, ... (upper case)
    std::string Text;
    // Used when the request names no match-type; ContainsFolded also treats a type it does not
    // know as "contains".
    std::string MatchType = "contains";
    bool Negate = false;
    bool IsDefined = false; // a prop-filter without text-match: the property exists
};

// What a PROPFIND or REPORT body asks for.
struct TDavRequest {
    std::string Error; // empty: read
    std::string Root;  // local name of the root element
    bool AllProp = false;
    std::vector<TDavProp> Props;
    bool AddressData = false;
    bool Version4 = false;
    // Text of each href element in the order read, still escaped and possibly a full URL;
    // DavReport reduces it to a card name.
    std::vector<std::string> Hrefs; // multiget
    std::string SyncToken;
    // Set only when the element holds text. An empty sync-token leaves it false, which asks for
    // the full list.
    bool HasSyncToken = false;
    std::vector<TTextMatch> Filters;
    // False unless the filter says test="allof", so by default one matching filter is enough.
    bool FilterAllOf = false;
    // Most cards an addressbook-query may return; 0 or less means no limit.
    std::int64_t Limit = 0;
};

// Reads a request body. Any DOCTYPE or entity is refused: no external
// entity and no expansion is ever attempted.
TDavRequest ParseDavBody(const std::string& ABody) {
    TDavRequest r;
    // WebDAV lets a PROPFIND come without a body and mean "all properties". A REPORT with an empty
    // body gets the same result, and its root "propfind" then matches none of the reports and is
    // refused there.
    if (ABody.find_first_not_of(" \t\r\n") == std::string::npos) {
        r.AllProp = true;
        r.Root = "propfind";
        return r;
    }
    // The byte array only points into ABody, so ABody has to stay alive and unchanged while the
    // reader is in use.
    QXmlStreamReader xml(QByteArray::fromRawData(ABody.data(), static_cast<qsizetype>(ABody.size())));
    // Local names of the open elements, outermost first. While a start tag is handled the element
    // itself is not on the stack yet: it is pushed at the end, so stack.back() is its parent and a
    // size of 1 means a child of the root.
    std::vector<std::string> stack;
    std::size_t elements = 0;
    TTextMatch* match = nullptr;
    bool inProp = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference) {
            r.Error = "Document type declarations and entities are not accepted.";
            return r;
        }
        if (token == QXmlStreamReader::StartElement) {
            if (++elements > kMaxXmlElements) {
                r.Error = "The request has too many elements.";
                return r;
            }
            const std::string ns = xml.namespaceUri().toString().toStdString();
            const std::string name = xml.name().toString().toStdString();
            const std::string parent = stack.empty() ? std::string() : stack.back();
            if (stack.empty())
                r.Root = name;
            // Only direct children of the root's prop element are properties asked for. For
            // propfind, prop, getetag: prop arrives with one open element and sets inProp below,
            // after this test, so it is not listed itself; getetag then arrives with parent prop
            // and is. Elements inside address-data have another parent and are passed over.
            if (inProp && parent == "prop") {
                r.Props.push_back({ns, name});
                if (ns == kCardNs && name == "address-data") {
                    r.AddressData = true;
                    const auto v = xml.attributes().value(QStringLiteral("version"));
                    r.Version4 = v == QLatin1String("4.0");
                }
            }
            if (ns == kDav && name == "prop" && stack.size() == 1)
                inProp = true;
            if (ns == kDav && name == "allprop")
                r.AllProp = true;
            if (ns == kCardNs && name == "address-data-type" && parent == "address-data") {
                // within supported-address-data; ignored
            }
            if (ns == kCardNs && name == "filter") {
                r.FilterAllOf = xml.attributes().value(QStringLiteral("test")) == QLatin1String("allof");
            }
            // Each prop-filter starts as a test for existence, and a text-match inside it turns it
            // into a text comparison. The pointer into r.Filters stays good while this filter is
            // open, because the vector grows only when another prop-filter starts, and that sets
            // the pointer anew.
            if (ns == kCardNs && name == "prop-filter") {
                TTextMatch m;
                m.Property =
                    xml.attributes().value(QStringLiteral("name")).toString().toUpper().toStdString();
                m.IsDefined = true;
                r.Filters.push_back(m);
                match = &r.Filters.back();
            }
            if (ns == kCardNs && name == "text-match" && match) {
                match->IsDefined = false;
                const auto type = xml.attributes().value(QStringLiteral("match-type"));
                if (!type.isEmpty())
                    match->MatchType = type.toString().toStdString();
                match->Negate =
                    xml.attributes().value(QStringLiteral("negate-condition")) == QLatin1String("yes");
            }
            stack.push_back(name);
        } else if (token == QXmlStreamReader::EndElement) {
            if (!stack.empty()) {
                // Looked at before the pop: a size of 2 means the root and its prop, the same
                // element that switched inProp on.
                if (stack.back() == "prop" && stack.size() == 2)
                    inProp = false;
                if (stack.back() == "prop-filter")
                    match = nullptr;
                stack.pop_back();
            }
        } else if (token == QXmlStreamReader::Characters && !stack.empty()) {
            const std::string text = xml.text().toString().trimmed().toStdString();
            // Skips the line breaks and indentation between elements, which would otherwise count
            // as text of the enclosing element.
            if (text.empty())
                continue;
            // From here on an element is known by its local name alone; the stack does not keep
            // namespaces.
            if (stack.back() == "href") {
                if (r.Hrefs.size() >= kMaxMultigetHrefs) {
                    r.Error = "The request names too many cards.";
                    return r;
                }
                r.Hrefs.push_back(text);
            } else if (stack.back() == "sync-token") {
                r.SyncToken = text;
                r.HasSyncToken = true;
            } else if (stack.back() == "text-match" && match) {
                // The reader may hand over the text of one element in several pieces, so they are
                // joined.
                match->Text += text;
            } else if (stack.back() == "nresults") {
                r.Limit = ParseInt(text).value_or(0);
            }
        }
    }
    // A syntax error ends the loop like the end of the document does, so it has to be asked for
    // here. What was read up to then must not be used; callers look at Error first.
    if (xml.hasError()) {
        r.Error = "The request is not well-formed XML.";
        return r;
    }
    if (r.Root.empty())
        r.Error = "The request has no root element.";
    return r;
}

// Declares the prefixes d, card and cs that the fragments built elsewhere in this file rely on.
// Both arguments are inserted as they are, so text in them must be escaped already. AExtra follows
// the responses, which is where the sync token belongs.
std::string Multistatus(const std::string& AResponses, const std::string& AExtra = std::string()) {
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<d:multistatus xmlns:d=\"DAV:\" xmlns:card=\"urn:ietf:params:xml:ns:carddav\""
                       " xmlns:cs=\"http://calendarserver.org/ns/\">") +
           AResponses + AExtra + "</d:multistatus>\n";
}

// One response element: the properties found and those not.
class TPropResponse {
public:
    // AHref is a path that is already percent-encoded; Text() adds the XML escaping.
    explicit TPropResponse(std::string AHref) : FHref(std::move(AHref)) {}
    // AInner is inserted as markup, so callers escape plain values and pass elements as they are.
    // An empty one gives an empty element, still listed as found.
    void Found(const TDavProp& AProp, const std::string& AInner) { FFound += Element(AProp, AInner); }
    void Missing(const TDavProp& AProp) { FMissing += Element(AProp, std::string()); }
    std::string Text() const {
        std::string out = "<d:response><d:href>" + XmlEscape(FHref) + "</d:href>";
        if (!FFound.empty())
            out += "<d:propstat><d:prop>" + FFound +
                   "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>";
        if (!FMissing.empty())
            out += "<d:propstat><d:prop>" + FMissing +
                   "</d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>";
        // A response needs a propstat or a status to be valid, so a request that named no property
        // still gets an empty one.
        if (FFound.empty() && FMissing.empty())
            out += "<d:propstat><d:prop/><d:status>HTTP/1.1 200 OK</d:status></d:propstat>";
        return out + "</d:response>";
    }

private:
    // The three known namespaces use the prefixes that Multistatus declares. Any other is declared
    // on the element itself, so a property "color" of a foreign namespace goes back as x:color
    // with its own xmlns:x and the client recognises what it asked for.
    static std::string Element(const TDavProp& AProp, const std::string& AInner) {
        std::string tag;
        std::string decl;
        if (AProp.Ns == kDav)
            tag = "d:" + AProp.Name;
        else if (AProp.Ns == kCardNs)
            tag = "card:" + AProp.Name;
        else if (AProp.Ns == kCsNs)
            tag = "cs:" + AProp.Name;
        else {
            tag = "x:" + AProp.Name;
            decl = " xmlns:x=\"" + XmlEscape(AProp.Ns) + "\"";
        }
        if (AInner.empty())
            return "<" + tag + decl + "/>";
        return "<" + tag + decl + ">" + AInner + "</" + tag + ">";
    }
    std::string FHref, FFound, FMissing;
};

// The quotes are part of the ETag: sequence 42 gives "42" with them. EtagListed compares the
// quoted form, so both sides must come from here.
std::string EtagOf(std::int64_t ASeq) {
    return "\"" + std::to_string(ASeq) + "\"";
}

std::string SyncTokenOf(std::int64_t ASeq) {
    return kSyncPrefix + std::to_string(ASeq);
}

// Weak or strong, one or a list: does the header name this ETag?
bool EtagListed(const std::string& AHeader, const std::string& AEtag) {
    // Splits at commas, trims blanks and drops a leading W/, so a list such as W/"41", "42" names
    // the ETag "42". A star matches any ETag, so the caller has to make sure beforehand that the
    // card exists. An empty header names nothing.
    std::size_t pos = 0;
    while (pos < AHeader.size()) {
        std::size_t end = AHeader.find(',', pos);
        if (end == std::string::npos)
            end = AHeader.size();
        std::string part = AHeader.substr(pos, end - pos);
        const auto a = part.find_first_not_of(" \t");
        const auto b = part.find_last_not_of(" \t");
        part = a == std::string::npos ? std::string() : part.substr(a, b - a + 1);
        if (part.rfind("W/", 0) == 0)
            part = part.substr(2);
        if (part == "*" || part == AEtag)
            return true;
        pos = end + 1;
    }
    return false;
}

// Both sides are case-folded, so "MÜLLER" finds "Müller". An empty needle matches every text
// except under "equals", where the text has to be empty as well.
bool ContainsFolded(const std::string& AHay, const std::string& ANeedle, const std::string& AType) {
    const QString hay = QString::fromStdString(AHay).toCaseFolded();
    const QString needle = QString::fromStdString(ANeedle).toCaseFolded();
    if (AType == "equals")
        return hay == needle;
    if (AType == "starts-with")
        return hay.startsWith(needle);
    if (AType == "ends-with")
        return hay.endsWith(needle);
    return hay.contains(needle);
}

// The item titles a vCard property name stands for.
std::vector<std::string> TitlesOf(const std::string& AProperty) {
    if (AProperty == "FN" || AProperty == "N")
        return {"Name"};
    if (AProperty == "EMAIL")
        return {"Email"};
    if (AProperty == "TEL")
        return {"Phone"};
    if (AProperty == "NICKNAME")
        return {"NickName"};
    if (AProperty == "ORG" || AProperty == "TITLE")
        return {"Job"};
    if (AProperty == "ADR")
        return {"Address"};
    if (AProperty == "NOTE")
        return {"Note"};
    if (AProperty == "URL")
        return {"Website"};
    if (AProperty == "UID")
        return {"\x01uid"};
    // No item title belongs to such a property, so a filter on it matches no contact, or every
    // contact when it is negated.
    return {};
}

bool MatchesFilter(const TNimbraContact& AContact, const TTextMatch& AFilter) {
    const std::vector<std::string> titles = TitlesOf(AFilter.Property);
    bool hit = false;
    for (const TNimbraItem& item : AContact.Items) {
        // One fitting item is enough. Since Negate is applied to the final result, a negated
        // filter asks that no item fits: with addresses at home and at work, a negated match on
        // "work" rejects the contact although the other address does not contain it.
        if (std::find(titles.begin(), titles.end(), item.FieldTitle) == titles.end())
            continue;
        if (AFilter.IsDefined || ContainsFolded(item.Content, AFilter.Text, AFilter.MatchType)) {
            hit = true;
            break;
        }
    }
    // For a text match on UID the loop's result is replaced: the text compared is made from the
    // contact's id, so contact 7 is found as "nimbra-7".
    if (AFilter.Property == "UID" && !AFilter.IsDefined)
        hit = ContainsFolded("nimbra-" + std::to_string(AContact.ContactID), AFilter.Text, AFilter.MatchType);
    return AFilter.Negate ? !hit : hit;
}

} // namespace

// Remembered Basic sign-ins, so that a sync of a thousand requests does one
// password check, not a thousand. Keyed by a hash of name and password.
class TBasicCache {
public:
    // Returns 0 when there is no entry, the same value DavSignIn uses for "not signed in". An
    // entry still counts in the very second it ends; an older one is removed when it is asked for,
    // as no timer cleans the map.
    std::int64_t Find(const std::string& AKey, std::int64_t ANow) {
        std::lock_guard lock(FMutex);
        const auto it = FEntries.find(AKey);
        if (it == FEntries.end())
            return 0;
        if (it->second.second < ANow) {
            FEntries.erase(it);
            return 0;
        }
        return it->second.first;
    }
    void Put(const std::string& AKey, std::int64_t AAccountID, std::int64_t AUntil) {
        std::lock_guard lock(FMutex);
        // Bounds the memory in the simplest way: past 10000 entries all of them go. The cost is
        // one more password check for each client that is still active.
        if (FEntries.size() > 10000)
            FEntries.clear();
        FEntries[AKey] = {AAccountID, AUntil};
    }
    // The key is a hash and does not reveal the account, so every entry is looked at. One account
    // can have several: its own password and each app password.
    void Forget(std::int64_t AAccountID) {
        std::lock_guard lock(FMutex);
        std::erase_if(FEntries, [AAccountID](const auto& e) { return e.second.first == AAccountID; });
    }

private:
    // Handlers run on several worker threads and share the one cache, so each method holds this
    // for its whole length.
    std::mutex FMutex;
    // Key to account id and the last second the entry is good for.
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> FEntries;
};

void TNimbraServer::RouteCardDav(TNimbraRouter&) {
    // Made while the routes are set up in the constructor, before any request can reach DavSignIn,
    // which uses it without a null test.
    FBasicCache = std::make_shared<TBasicCache>();
    auto redirect = [](const httplib::Request&, httplib::Response& res) {
        res.status = 301;
        res.set_header("Location", "/dav/");
    };
    FHttp->Get("/.well-known/carddav", redirect);
    FHttp->Options("/.well-known/carddav", redirect);
    // Carries methods that have no handler of their own here, such as PROPFIND and REPORT, inside
    // the path of a DELETE: "/!PROPFIND/dav/" gives the method PROPFIND and the path "/dav/". The
    // plain patterns below do not match such a path.
    FHttp->Delete(R"(/!([A-Z]+)(/.*))", [this](const httplib::Request& req, httplib::Response& res) {
        CardDav(req.matches[1].str(), req.matches[2].str(), req, res);
    });
    {
        const char* const pattern = R"(/dav(/.*)?)";
        FHttp->Get(pattern, [this](const httplib::Request& req, httplib::Response& res) {
            // The HTTP library sends HEAD requests to the GET handlers, so the method is read from
            // the request to tell them apart.
            CardDav(req.method == "HEAD" ? "HEAD" : "GET", req.path, req, res);
        });
        FHttp->Put(pattern, [this](const httplib::Request& req, httplib::Response& res) {
            CardDav("PUT", req.path, req, res);
        });
        FHttp->Delete(pattern, [this](const httplib::Request& req, httplib::Response& res) {
            CardDav("DELETE", req.path, req, res);
        });
        FHttp->Options(pattern, [this](const httplib::Request& req, httplib::Response& res) {
            CardDav("OPTIONS", req.path, req, res);
        });
        FHttp->Post(pattern, [this](const httplib::Request& req, httplib::Response& res) {
            CardDav("POST", req.path, req, res);
        });
    }
}

std::int64_t TNimbraServer::DavSignIn(const httplib::Request& AReq, httplib::Response& ARes) {
    auto refuse = [&ARes] {
        ARes.status = 401;
        ARes.set_header("WWW-Authenticate", "Basic realm=\"Nimbra\", charset=\"UTF-8\"");
        ARes.set_content("Please sign in with your user name and an app password.\n", "text/plain");
        return std::int64_t(0);
    };
    const std::string header = AReq.get_header_value("Authorization");
    // The length is tested first because the comparison needs six characters; the upper bound
    // keeps oversized headers away from decoding and hashing.
    if (header.size() < 6 || strncasecmp(header.c_str(), "Basic ", 6) != 0 || header.size() > 2048)
        return refuse();
    std::string encoded = header.substr(6);
    encoded.erase(0, encoded.find_first_not_of(' '));
    const auto decoded = Base64Decode(encoded);
    if (!decoded)
        return refuse();
    // The first colon ends the name, so a password may contain colons and a name may not:
    // "ann:a:b" is the user ann with the password "a:b". An empty name is refused, an empty
    // password goes on to the checks.
    const std::size_t colon = decoded->find(':');
    if (colon == std::string::npos || colon == 0)
        return refuse();
    const std::string name = decoded->substr(0, colon);
    const std::string password = decoded->substr(colon + 1);
    const std::int64_t now = Now();
    // The map holds this hash instead of the password. Any change of name or password gives
    // another key, so a wrong password cannot hit the entry of a right one.
    const std::string key = SessionTokenHash(LoginKey(name) + '\n' + password);
    if (const std::int64_t cached = FBasicCache->Find(key, now))
        return cached;

    // An app password: random, so a fast hash finds it.
    if (const auto owner = FStore->FindAppPassword(SessionTokenHash(password), now)) {
        const auto account = FStore->GetAccount(*owner);
        // The app password alone already determines its owner; the name sent along has to belong
        // to the same account. If it does not, the request is not refused yet but goes through the
        // paced check below.
        if (account && LoginKey(account->Name) == LoginKey(name)) {
            FBasicCache->Put(key, account->ID, now + kBasicCacheSeconds);
            return account->ID;
        }
    }
    // The account's password, paced and locked as the client's sign-in.
    TPasswordCheck check(*FPasswordChecks);
    if (!check.Admit(AReq, ARes, LoginKey(name))) {
        // Admit() has written its reply by now. A status of 200 would tell a CardDAV client that
        // its request succeeded, so it is turned into 403; other codes stay.
        if (ARes.status == 200)
            ARes.status = 403;
        return 0;
    }
    const auto account = FStore->FindAccountByName(name);
    const bool ok =
        VerifyPasswordDigest(account ? account->PasswordHash : std::string(), ClientMD5Hex(password));
    // An unknown name counts as a failure too. Record() must follow every admitted check before
    // the function returns, on success as well as on failure.
    check.Record(ok && account);
    if (!ok || !account)
        return refuse();
    FBasicCache->Put(key, account->ID, now + kBasicCacheSeconds);
    return account->ID;
}

void TNimbraServer::ForgetDavSignIns(std::int64_t AAccountID) {
    if (FBasicCache)
        FBasicCache->Forget(AAccountID);
}

void TNimbraServer::CardDav(const std::string& AMethod, const std::string& APath,
                            const httplib::Request& AReq, httplib::Response& ARes) {
    ARes.set_header("DAV", "1, 3, addressbook");
    // Answered before the sign-in, so a client can find out what the server offers without
    // credentials. The same holds for the 405 below.
    if (AMethod == "OPTIONS") {
        ARes.set_header("Allow", "OPTIONS, GET, HEAD, PUT, DELETE, PROPFIND, REPORT");
        ARes.status = 200;
        return;
    }
    static const std::set<std::string> supported = {"GET", "HEAD", "PUT", "DELETE", "PROPFIND", "REPORT"};
    if (!supported.count(AMethod)) {
        ARes.set_header("Allow", "OPTIONS, GET, HEAD, PUT, DELETE, PROPFIND, REPORT");
        ARes.status = 405;
        ARes.set_content("The method is not supported here.\n", "text/plain");
        return;
    }
    const std::int64_t account = DavSignIn(AReq, ARes);
    if (account == 0)
        return;

    // Which resource: the path's segments after /dav/.
    if (APath.rfind("/dav", 0) != 0 || (APath.size() > 4 && APath[4] != '/'))
        return void(ARes.status = 404);
    std::vector<std::string> parts;
    // Starts behind "/dav/" and drops empty segments, so a trailing slash makes no difference.
    // "/dav/addressbooks/7/contacts/a.vcf" gives four parts, "/dav" and "/dav/" give none and mean
    // the root. Each part is decoded only after the split, so an escaped slash stays inside its
    // segment.
    for (std::size_t pos = 5; pos < APath.size();) {
        std::size_t end = APath.find('/', pos);
        if (end == std::string::npos)
            end = APath.size();
        if (end > pos)
            parts.push_back(PathUnescape(APath.substr(pos, end - pos)));
        pos = end + 1;
    }
    // The id comes from the sign-in, not from the path. Paths are compared with it below, and
    // naming another account's id gives 403 whether or not that account exists.
    const std::string id = std::to_string(account);
    const std::string principal = "/dav/principals/" + id + "/";
    const std::string home = "/dav/addressbooks/" + id + "/";
    const std::string book = home + "contacts/";

    TDavTarget target;
    target.Account = account;
    target.Principal = principal;
    target.Home = home;
    target.Book = book;
    if (parts.empty()) {
        target.Kind = TDavTarget::tkRoot;
        target.Href = "/dav/";
    } else if (parts[0] == "principals" && parts.size() == 2) {
        if (parts[1] != id)
            return void(ARes.status = 403);
        target.Kind = TDavTarget::tkPrincipal;
        target.Href = principal;
    } else if (parts[0] == "addressbooks" && parts.size() >= 2 && parts.size() <= 4) {
        if (parts[1] != id)
            return void(ARes.status = 403);
        if (parts.size() == 2) {
            target.Kind = TDavTarget::tkHome;
            target.Href = home;
        } else if (parts[2] != "contacts") {
            return void(ARes.status = 404);
        } else if (parts.size() == 3) {
            target.Kind = TDavTarget::tkBook;
            target.Href = book;
        } else {
            target.Kind = TDavTarget::tkCard;
            target.CardName = parts[3];
            // Encoded anew from the decoded name, so however the client escaped the path, the
            // reply spells it one way.
            target.Href = book + PathEscape(parts[3]);
        }
    } else {
        return void(ARes.status = 404);
    }

    if (AMethod == "PROPFIND")
        return DavPropfind(target, AReq, ARes);
    if (AMethod == "REPORT")
        return DavReport(target, AReq, ARes);
    // PROPFIND and REPORT have left by now. On anything but a card, GET and HEAD get a short
    // notice, and PUT and DELETE are refused with 405.
    if (target.Kind != TDavTarget::tkCard) {
        if (AMethod == "GET" || AMethod == "HEAD") {
            ARes.set_content("This is an address book; use a CardDAV client.\n", "text/plain");
            return;
        }
        ARes.set_header("Allow", "OPTIONS, GET, HEAD, PROPFIND, REPORT");
        return void(ARes.status = 405);
    }
    if (AMethod == "GET" || AMethod == "HEAD")
        return DavGet(target, AReq, ARes);
    if (AMethod == "PUT")
        return DavPut(target, AReq, ARes);
    DavDelete(target, AReq, ARes);
}

namespace {

// Version 4.0 has to be asked for in so many words; without that the card is written with
// AVersion4 false.
bool WantsVersion4(const httplib::Request& AReq) {
    const std::string accept = AReq.get_header_value("Accept");
    return accept.find("version=4.0") != std::string::npos;
}

const char* const kCardType = "text/vcard; charset=utf-8";

} // namespace

void TNimbraServer::DavGet(const TDavTarget& ATarget, const httplib::Request& AReq, httplib::Response& ARes) {
    const auto state = FStore->FindCard(ATarget.Account, ATarget.CardName);
    if (!state)
        return void(ARes.status = 404);
    const auto cards = FStore->GetCards(ATarget.Account, {state->ContactID});
    // The card can be deleted between the two reads, so an empty list is treated like an unknown
    // name.
    if (cards.empty())
        return void(ARes.status = 404);
    const std::string etag = EtagOf(cards[0].State.Seq);
    // Set before the comparison, so a 304 reply carries the ETag too.
    ARes.set_header("ETag", etag);
    if (EtagListed(AReq.get_header_value("If-None-Match"), etag) && AReq.has_header("If-None-Match"))
        return void(ARes.status = 304);
    ARes.set_content(CardText(ATarget.Account, cards[0], WantsVersion4(AReq)), kCardType);
}

std::string TNimbraServer::CardText(std::int64_t AAccountID, const TNimbraCard& ACard, bool AVersion4) {
    std::optional<std::string> png;
    // The photo is not part of the card read from the store and costs one more read for each card
    // that has one. WriteCard gets a pointer into the local copy, which lasts until it returns.
    if (ACard.Contact.HasPhoto)
        png = FStore->GetPhoto(AAccountID, ACard.Contact.ContactID);
    return WriteCard(ACard.Contact, ACard.Kept, png ? &*png : nullptr, AVersion4);
}

void TNimbraServer::DavPut(const TDavTarget& ATarget, const httplib::Request& AReq, httplib::Response& ARes) {
    std::string type = AReq.get_header_value("Content-Type");
    // Parameters are cut off and blanks before the semicolon removed, so "text/vcard ;
    // charset=utf-8" compares as "text/vcard".
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ')
        type.pop_back();
    if (strcasecmp(type.c_str(), "text/vcard") != 0 && strcasecmp(type.c_str(), "text/x-vcard") != 0 &&
        strcasecmp(type.c_str(), "text/directory") != 0) {
        ARes.status = 415;
        ARes.set_content("Only vCards (text/vcard) are stored here.\n", "text/plain");
        return;
    }
    if (ATarget.CardName.empty() || ATarget.CardName.size() > 255 || HasControlChars(ATarget.CardName) ||
        !IsValidUtf8(ATarget.CardName))
        return void(ARes.status = 403);
    const auto state = FStore->FindCard(ATarget.Account, ATarget.CardName);
    const std::string ifMatch = AReq.get_header_value("If-Match");
    const std::string ifNoneMatch = AReq.get_header_value("If-None-Match");
    // If-Match demands a card that exists and still has the named ETag, so a client with an
    // outdated copy cannot overwrite a newer one. With a star it means "only if the card exists".
    if (AReq.has_header("If-Match") && (!state || !EtagListed(ifMatch, EtagOf(state->Seq))))
        return void(ARes.status = 412);
    // With a star this means "only if the card is new", which keeps a client from replacing a card
    // that happens to have the name it chose.
    if (AReq.has_header("If-None-Match") && state && EtagListed(ifNoneMatch, EtagOf(state->Seq)))
        return void(ARes.status = 412);

    TCardLimits limits;
    limits.MaxProperties = FOptions.MaxCardProperties;
    limits.MaxItems = FOptions.MaxItemsPerContact;
    limits.MaxContentBytes = FOptions.MaxContentBytes;
    limits.MaxTags = FOptions.MaxTagsPerContact;
    limits.MaxTagChars = FOptions.MaxTagChars;
    const TCardRead card = ReadCard(AReq.body, limits);
    if (!card.Error.empty()) {
        // The status is chosen by the wording of the error: a text containing "more than" means a
        // limit was passed and gives 413, others give 400. Rewording those messages in ReadCard
        // changes the status.
        ARes.status = card.Error.find("more than") != std::string::npos ? 413 : 400;
        ARes.set_content(card.Error + "\n", "text/plain");
        return;
    }
    if (card.Items.empty()) {
        ARes.status = 400;
        ARes.set_content("The card holds nothing to store.\n", "text/plain");
        return;
    }
    TNimbraContactSave save;
    std::int64_t photoVersion = 0;
    std::int64_t now = Now();
    if (state) {
        const auto old = FStore->GetCards(ATarget.Account, {state->ContactID});
        if (old.empty())
            return void(ARes.status = 404);
        save.ContactID = state->ContactID;
        photoVersion = old[0].Contact.PhotoVersion;
        // Sync down compares update times: every change moves it on.
        now = std::max(now, old[0].Contact.UpdateTime + 1);
        // The items keep their ids where they are unchanged.
        std::vector<bool> used(old[0].Contact.Items.size(), false);
        for (const TNimbraItem& item : card.Items) {
            TNimbraItem copy = item;
            // An uploaded item takes the id of the first stored item of the same title and type
            // that is not taken yet; the content is not compared, so an edited number keeps its
            // id. With two stored phones 11 and 12 of one type, the first uploaded phone gets 11,
            // the second 12 and a third is new. Without the used marks, all three would claim 11.
            for (std::size_t i = 0; i < used.size(); ++i) {
                const TNimbraItem& o = old[0].Contact.Items[i];
                if (!used[i] && o.FieldTitle == item.FieldTitle && o.FieldType == item.FieldType) {
                    copy.ItemID = o.ItemID;
                    used[i] = true;
                    break;
                }
            }
            save.Items.push_back(std::move(copy));
        }
    } else {
        save.Items = card.Items;
    }
    save.Tags = card.Tags;
    if (card.PhotoBytes) {
        if (card.PhotoBytes->size() > FOptions.MaxPhotoBytes) {
            ARes.status = 413;
            ARes.set_content("The photo is too large.\n", "text/plain");
            return;
        }
        std::string err;
        TPhotoLimits photoLimits;
        photoLimits.MaxWidth = photoLimits.MaxHeight = FOptions.MaxPhotoSide;
        // A photo that cannot be turned into a PNG does not fail the upload: PhotoPng stays empty,
        // err is not reported and the save goes on.
        save.PhotoPng = ReencodePhoto(*card.PhotoBytes, photoLimits, err);
    }
    // A photo that is no PNG stays with the card's kept properties.
    TCardRead kept = card;
    if (card.PhotoBytes && !save.PhotoPng)
        for (auto& line : kept.Lines)
            if (line.Kind == 4)
                line.Kind = 0;
    save.CardHref = ATarget.CardName;
    // KeptText gets the old photo version plus one when a PNG goes with this save, and the old
    // version otherwise: 3 becomes 4, and a new card's 0 becomes 1.
    save.CardKept = kept.KeptText(save.PhotoPng ? photoVersion + 1 : photoVersion);
    save.Limits.MaxContacts = FOptions.MaxContactsPerAccount;
    save.Limits.MaxDataBytes = FOptions.MaxDataBytesPerAccount;
    save.Limits.MaxPhotoBytes = FOptions.MaxPhotoBytesPerAccount;
    TNimbraContact stored;
    const TSaveResult result = FStore->SaveContact(ATarget.Account, save, now, stored);
    // The contact found above can be gone by the time of the save.
    if (result == TSaveResult::NotFound)
        return void(ARes.status = 404);
    if (result != TSaveResult::Saved) {
        ARes.status = 507;
        ARes.set_content("The account is full.\n", "text/plain");
        return;
    }
    // The ETag only when the card reads back byte for byte as it was sent;
    // else the client reads the stored one back.
    const auto saved = FStore->GetCards(ATarget.Account, {stored.ContactID});
    // Read back from the store and written in the default version for the comparison. A client
    // that gets no ETag knows that its own copy may differ from what is stored.
    if (!saved.empty() && CardText(ATarget.Account, saved[0], false) == AReq.body)
        ARes.set_header("ETag", EtagOf(saved[0].State.Seq));
    ARes.status = state ? 204 : 201;
}

void TNimbraServer::DavDelete(const TDavTarget& ATarget, const httplib::Request& AReq,
                              httplib::Response& ARes) {
    const auto state = FStore->FindCard(ATarget.Account, ATarget.CardName);
    if (!state)
        return void(ARes.status = 404);
    // A missing card has been answered with 404 by now, so a star in If-Match passes here.
    if (AReq.has_header("If-Match") && !EtagListed(AReq.get_header_value("If-Match"), EtagOf(state->Seq)))
        return void(ARes.status = 412);
    FStore->DeleteContacts(ATarget.Account, {state->ContactID});
    ARes.status = 204;
}

namespace {

// The properties of a collection or the principal.
void CollectionProps(const TDavTarget& ATarget, const std::vector<TDavProp>& AProps, bool AAll,
                     std::int64_t ASeq, const std::string& AName, TPropResponse& AOut) {
    // A copy, because a request for all properties replaces the list with a short fixed one.
    // Properties named next to allprop are then left out.
    std::vector<TDavProp> props = AProps;
    if (AAll)
        props = {{kDav, "resourcetype"}, {kDav, "displayname"}, {kDav, "current-user-principal"}};
    const bool isBook = ATarget.Kind == TDavTarget::tkBook;
    for (const TDavProp& p : props) {
        std::string v;
        bool found = true;
        if (p.Ns == kDav && p.Name == "resourcetype") {
            v = ATarget.Kind == TDavTarget::tkPrincipal ? "<d:principal/>"
                : isBook                                ? "<d:collection/><card:addressbook/>"
                                                        : "<d:collection/>";
        } else if (p.Ns == kDav && p.Name == "displayname") {
            // The address book has a fixed name; the root, the principal and the home show the
            // account's name.
            v = XmlEscape(isBook ? "Contacts" : AName);
        } else if (p.Ns == kDav && p.Name == "current-user-principal") {
            v = "<d:href>" + ATarget.Principal + "</d:href>";
        } else if (p.Ns == kDav && p.Name == "principal-URL") {
            v = "<d:href>" + ATarget.Principal + "</d:href>";
        } else if (p.Ns == kDav && p.Name == "owner") {
            v = "<d:href>" + ATarget.Principal + "</d:href>";
        } else if (p.Ns == kCardNs && p.Name == "addressbook-home-set") {
            v = "<d:href>" + ATarget.Home + "</d:href>";
        } else if (p.Ns == kDav && p.Name == "current-user-privilege-set") {
            v = isBook ? "<d:privilege><d:read/></d:privilege><d:privilege><d:write/></d:privilege>"
                         "<d:privilege><d:write-content/></d:privilege><d:privilege><d:bind/></d:privilege>"
                         "<d:privilege><d:unbind/></d:privilege>"
                       : "<d:privilege><d:read/></d:privilege>";
        } else if (isBook && p.Ns == kCsNs && p.Name == "getctag") {
            // getctag and sync-token carry the same value, so a client that polls either one sees
            // the same changes. ASeq means something only for the address book; callers pass 0 for
            // the rest.
            v = XmlEscape(SyncTokenOf(ASeq));
        } else if (isBook && p.Ns == kDav && p.Name == "sync-token") {
            v = XmlEscape(SyncTokenOf(ASeq));
        } else if (isBook && p.Ns == kCardNs && p.Name == "supported-address-data") {
            v = "<card:address-data-type content-type=\"text/vcard\" version=\"3.0\"/>"
                "<card:address-data-type content-type=\"text/vcard\" version=\"4.0\"/>";
        } else if (isBook && p.Ns == kDav && p.Name == "supported-report-set") {
            v = "<d:supported-report><d:report><card:addressbook-multiget/></d:report></d:supported-report>"
                "<d:supported-report><d:report><card:addressbook-query/></d:report></d:supported-report>"
                "<d:supported-report><d:report><d:sync-collection/></d:report></d:supported-report>";
        } else if (isBook && p.Ns == kCardNs && p.Name == "max-resource-size") {
            // 8 << 20 bytes, the default of MaxBodyBytes, written out as text.
            v = "8388608";
        } else {
            // Unknown properties end up here, and so do those of the address book when another
            // resource is asked. Both are reported as 404 within the reply instead of failing the
            // request.
            found = false;
        }
        if (found)
            AOut.Found(p, v);
        else
            AOut.Missing(p);
    }
}

} // namespace

void TNimbraServer::CardProps(const TDavTarget& ATarget, const std::vector<TNimbraCard>& ACards,
                              const TDavRequestView& ARequest, std::string& AOut) {
    for (const TNimbraCard& card : ACards) {
        // The address is built from the stored name, so it is the same in every listing, whatever
        // spelling the client used.
        TPropResponse r(ATarget.Book + PathEscape(card.State.Href));
        std::vector<TDavProp> props = ARequest.Props;
        if (ARequest.AllProp)
            props = {{kDav, "resourcetype"}, {kDav, "getetag"}, {kDav, "getcontenttype"}};
        for (const TDavProp& p : props) {
            // Everything but address-data is answered from State alone, and callers rely on that:
            // when address-data is not asked for, they pass cards whose Contact is empty. A new
            // property that reads the contact must also be added to their needData tests.
            if (p.Ns == kDav && p.Name == "getetag")
                r.Found(p, XmlEscape(EtagOf(card.State.Seq)));
            else if (p.Ns == kDav && p.Name == "getcontenttype")
                r.Found(p, kCardType);
            else if (p.Ns == kDav && p.Name == "resourcetype")
                r.Found(p, "");
            else if (p.Ns == kCardNs && p.Name == "address-data")
                r.Found(p, XmlEscape(CardText(ATarget.Account, card, ARequest.Version4)));
            else
                r.Missing(p);
        }
        AOut += r.Text();
    }
}

void TNimbraServer::DavPropfind(const TDavTarget& ATarget, const httplib::Request& AReq,
                                httplib::Response& ARes) {
    const TDavRequest body = ParseDavBody(AReq.body);
    if (!body.Error.empty()) {
        ARes.status = 400;
        ARes.set_content(body.Error + "\n", "text/plain");
        return;
    }
    const std::string depth = AReq.get_header_value("Depth");
    // The walk goes one level down at most, so "infinity" gives the same as "1": a home lists its
    // address book but not the cards in it. Any other value, or no header, gives the resource
    // alone.
    const bool deep = depth == "1" || depth == "infinity";
    const auto account = FStore->GetAccount(ATarget.Account);
    const std::string name = account ? account->Name : std::string();
    // Holds a reference to body.Props, so body must live as long as the view.
    TDavRequestView view{body.AllProp, body.Props, body.Version4};
    std::string out;
    if (ATarget.Kind == TDavTarget::tkCard) {
        const auto state = FStore->FindCard(ATarget.Account, ATarget.CardName);
        if (!state)
            return void(ARes.status = 404);
        CardProps(ATarget, FStore->GetCards(ATarget.Account, {state->ContactID}), view, out);
    } else {
        const std::int64_t seq =
            ATarget.Kind == TDavTarget::tkBook ? FStore->CardSyncSeq(ATarget.Account) : 0;
        TPropResponse self(ATarget.Href);
        CollectionProps(ATarget, body.Props, body.AllProp, seq, name, self);
        out += self.Text();
        if (deep && ATarget.Kind == TDavTarget::tkHome) {
            // The child needs its own target, because CollectionProps decides by Kind which
            // properties apply; the account and the paths stay the same.
            TDavTarget child = ATarget;
            child.Kind = TDavTarget::tkBook;
            child.Href = ATarget.Book;
            TPropResponse r(ATarget.Book);
            CollectionProps(child, body.Props, body.AllProp, FStore->CardSyncSeq(ATarget.Account), name, r);
            out += r.Text();
        } else if (deep && ATarget.Kind == TDavTarget::tkBook) {
            const bool needData = std::any_of(body.Props.begin(), body.Props.end(), [](const TDavProp& p) {
                return p.Ns == kCardNs && p.Name == "address-data";
            });
            for (const TCardState& s : FStore->ListCards(ATarget.Account, 0)) {
                // With address-data each card is loaded, written and let go before the next, so
                // the contents of one card are held at a time. Otherwise the state from the
                // listing is enough and no further read is made.
                if (needData) {
                    CardProps(ATarget, FStore->GetCards(ATarget.Account, {s.ContactID}), view, out);
                    continue;
                }
                TNimbraCard card;
                card.State = s;
                CardProps(ATarget, {card}, view, out);
            }
        }
    }
    ARes.status = 207;
    ARes.set_content(Multistatus(out), "application/xml; charset=utf-8");
}

void TNimbraServer::DavReport(const TDavTarget& ATarget, const httplib::Request& AReq,
                              httplib::Response& ARes) {
    const TDavRequest body = ParseDavBody(AReq.body);
    if (!body.Error.empty()) {
        ARes.status = 400;
        ARes.set_content(body.Error + "\n", "text/plain");
        return;
    }
    // All reports need the address book, except that a multiget may also be sent to a card's own
    // address, since its hrefs name the cards anyway.
    if (ATarget.Kind != TDavTarget::tkBook &&
        !(ATarget.Kind == TDavTarget::tkCard && body.Root == "addressbook-multiget")) {
        ARes.status = 403;
        ARes.set_content("Reports run on the address book.\n", "text/plain");
        return;
    }
    TDavRequestView view{body.AllProp, body.Props, body.Version4};
    std::string out;
    if (body.Root == "addressbook-multiget") {
        std::vector<std::int64_t> ids;
        std::vector<std::string> missing;
        for (const std::string& href : body.Hrefs) {
            std::string path = href;
            // An absolute URL names its path too.
            if (const auto scheme = path.find("://"); scheme != std::string::npos) {
                // Searching from three characters past the match skips the "://" itself, so the
                // first slash found ends the host name. A URL without a path counts as "/" and is
                // then not found.
                const auto slash = path.find('/', scheme + 3);
                path = slash == std::string::npos ? "/" : path.substr(slash);
            }
            std::optional<TCardState> state;
            // Only addresses below the signed-in account's own book are looked up. One that points
            // elsewhere, into another account included, lands in missing and is answered with 404
            // like an unknown card.
            if (path.rfind(ATarget.Book, 0) == 0)
                state = FStore->FindCard(ATarget.Account, PathUnescape(path.substr(ATarget.Book.size())));
            if (state)
                ids.push_back(state->ContactID);
            else
                missing.push_back(href);
        }
        // A few hundred at a time, to bound what one read holds.
        for (std::size_t i = 0; i < ids.size(); i += 200) {
            // With 450 ids the rounds take 200, 200 and 50; the minimum keeps the last one within
            // the vector.
            const std::vector<std::int64_t> part(
                ids.begin() + static_cast<std::ptrdiff_t>(i),
                ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), i + 200)));
            CardProps(ATarget, FStore->GetCards(ATarget.Account, part), view, out);
        }
        // Sent back just as the client wrote it, so that it can match the answer to its request.
        // These entries come after all cards that were found.
        for (const std::string& href : missing)
            out += "<d:response><d:href>" + XmlEscape(href) +
                   "</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>";
    } else if (body.Root == "addressbook-query") {
        const auto states = FStore->ListCards(ATarget.Account, 0);
        std::int64_t count = 0;
        bool truncated = false;
        for (std::size_t i = 0; i < states.size() && !truncated; i += 200) {
            std::vector<std::int64_t> part;
            for (std::size_t k = i; k < std::min(states.size(), i + 200); ++k)
                part.push_back(states[k].ContactID);
            std::vector<TNimbraCard> hits;
            for (TNimbraCard& card : FStore->GetCards(ATarget.Account, part)) {
                // The start value suits the test that follows: true when all filters must match,
                // false when one is enough. Without filters it is true and every card passes.
                bool ok = body.FilterAllOf || body.Filters.empty();
                for (const TTextMatch& f : body.Filters) {
                    const bool m = MatchesFilter(card.Contact, f);
                    ok = body.FilterAllOf ? ok && m : ok || m;
                }
                if (!ok)
                    continue;
                // Checked before counting, so the result is called truncated only if a further
                // match exists. With a limit of 2, two matches are a complete answer and the third
                // sets the flag, which also ends the outer loop.
                if (body.Limit > 0 && count >= body.Limit) {
                    truncated = true;
                    break;
                }
                ++count;
                hits.push_back(std::move(card));
            }
            // Runs after a break too, so the matches gathered before the limit are still written.
            CardProps(ATarget, hits, view, out);
        }
        // A 507 status on the address book itself is how CardDAV tells a client that the list was
        // cut short.
        if (truncated)
            out += "<d:response><d:href>" + ATarget.Book +
                   "</d:href><d:status>HTTP/1.1 507 Insufficient Storage</d:status></d:response>";
    } else if (body.Root == "sync-collection") {
        // 0 stands for a first sync, which lists every card.
        std::int64_t after = 0;
        if (body.HasSyncToken && !body.SyncToken.empty()) {
            const std::optional<std::int64_t> seq =
                body.SyncToken.rfind(kSyncPrefix, 0) == 0
                    ? ParseInt(body.SyncToken.substr(std::string(kSyncPrefix).size()))
                    : std::nullopt;
            // Refuses a token without the prefix, without a readable number or ahead of the
            // current sequence, which this account cannot have given out. The valid-sync-token
            // error tells the client to start over with a full sync.
            if (!seq || *seq < 0 || *seq > FStore->CardSyncSeq(ATarget.Account)) {
                ARes.status = 403;
                ARes.set_content("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:error xmlns:d=\"DAV:\">"
                                 "<d:valid-sync-token/></d:error>\n",
                                 "application/xml; charset=utf-8");
                return;
            }
            after = *seq;
        }
        // Read before the changes: a change between the two is sent again
        // next time rather than missed.
        const std::int64_t top = FStore->CardSyncSeq(ATarget.Account);
        const bool needData = std::any_of(body.Props.begin(), body.Props.end(), [](const TDavProp& p) {
            return p.Ns == kCardNs && p.Name == "address-data";
        });
        for (const TCardState& s : FStore->ListCards(ATarget.Account, after)) {
            if (s.Deleted) {
                // A client on its first sync knows no cards, so deleted ones are passed over. With
                // an earlier token they are reported as 404, which tells the client to remove its
                // copy.
                if (after != 0)
                    out += "<d:response><d:href>" + XmlEscape(ATarget.Book + PathEscape(s.Href)) +
                           "</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>";
                continue;
            }
            if (needData) {
                CardProps(ATarget, FStore->GetCards(ATarget.Account, {s.ContactID}), view, out);
                continue;
            }
            TNimbraCard card;
            card.State = s;
            CardProps(ATarget, {card}, view, out);
        }
        ARes.status = 207;
        // The client sends this token next time and gets what changed after it: if top was 42, the
        // next listing starts after 42.
        ARes.set_content(Multistatus(out, "<d:sync-token>" + XmlEscape(SyncTokenOf(top)) + "</d:sync-token>"),
                         "application/xml; charset=utf-8");
        return;
    } else {
        // A well-formed body that asks for an unknown report is answered with the supported-report
        // error; the reports that work are listed in supported-report-set.
        ARes.status = 403;
        ARes.set_content("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:error xmlns:d=\"DAV:\">"
                         "<d:supported-report/></d:error>\n",
                         "application/xml; charset=utf-8");
        return;
    }
    ARes.status = 207;
    ARes.set_content(Multistatus(out), "application/xml; charset=utf-8");
}

} // namespace nimbra
