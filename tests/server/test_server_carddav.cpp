// The address-book door (CardDAV) of nimbra-server: discovery, cards in
// and out, sync tokens, both doors on one account, and hostile requests.
#include "NimbraAuth.h"
#include "NimbraPhoto.h"
#include "NimbraTestClient.h"

#include <fstream>
#include <set>

using namespace nimbra_test;

namespace {

// AText with every AFrom replaced by ATo (the sanitizer build's compiler
// warns falsely inside the standard regular expressions).
std::string Substituted(std::string AText, const std::string& AFrom, const std::string& ATo) {
    // The search goes on behind the inserted text, so an ATo that contains AFrom is not replaced
    // again. AFrom must not be empty, since an empty text matches everywhere and the loop would
    // not end.
    for (std::size_t at = AText.find(AFrom); at != std::string::npos; at = AText.find(AFrom, at + ATo.size()))
        AText.replace(at, AFrom.size(), ATo);
    return AText;
}

} // namespace

namespace {

// The peak resident memory of this process, in KiB. The tests run the server inside their own
// process, so its memory is part of the figure. It is a high-water mark: memory that was used and
// freed again still shows.
long PeakRssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The line reads like "VmHWM:    12345 kB". The six characters of the label are cut off, and
    // stol skips the blanks before the number and stops at the unit.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    // Without that line each reading is 0, and so is the difference of two readings.
    return 0;
}

// A complete header line for HTTP Basic. The receiver splits the decoded text at the first colon,
// so a password may contain colons but a name may not.
std::string Basic(const std::string& AName, const std::string& APassword) {
    return "Authorization: Basic " + nimbra::Base64Encode(AName + ":" + APassword);
}

// Put() adds this to every card it sends; a PUT with text/plain is answered with 415.
const char* const kVCardType = "Content-Type: text/vcard; charset=utf-8";

// A card as a phone writes it: every kind of property the mapping has no
// item for beside those it maps.
const char* const kPhoneCard = "BEGIN:VCARD\r\n"
                               "VERSION:3.0\r\n"
                               "PRODID:-//Phone//Contacts 1.0//EN\r\n"
                               "UID:2b6f0cc9-phone-card\r\n"
                               "N:Lee;Ann;Marie;Dr.;\r\n"
                               "FN:Ann Lee\r\n"
                               "TEL;TYPE=CELL:+1 555 0100\r\n"
                               "item1.EMAIL;TYPE=INTERNET:ann@example.org\r\n"
                               "item1.X-ABLabel:private\r\n"
                               "ADR;TYPE=HOME:;;1 Main St;Town;ST;12345;Land\r\n"
                               "BDAY:--05-12\r\n"
                               "CATEGORIES:Friends,Work\r\n"
                               "X-PHONETIC-FIRST-NAME:an\r\n"
                               "REV:2026-01-02T03:04:05Z\r\n"
                               "PHOTO;ENCODING=b;TYPE=PNG:%PHOTO%\r\n"
                               "END:VCARD\r\n";

// Content lines of a card, unfolded, without BEGIN/END/VERSION.
std::multiset<std::string> CardLines(const std::string& AText) {
    // A long line is folded by a line break and one space or tab. Removing these three characters
    // joins it again: "AB\r\n CD" becomes "ABCD". Without this, two cards folded at different
    // widths would not compare equal.
    std::string unfolded = Substituted(Substituted(AText, "\r\n ", ""), "\r\n\t", "");
    // A multiset ignores the order of the lines but still notices one that is lost or doubled.
    std::multiset<std::string> out;
    std::size_t pos = 0;
    while (pos < unfolded.size()) {
        std::size_t end = unfolded.find("\r\n", pos);
        // A last line without a line break runs to the end of the text; pos then moves past the
        // end and the loop stops.
        if (end == std::string::npos)
            end = unfolded.size();
        const std::string line = unfolded.substr(pos, end - pos);
        // VERSION is left out with the frame, so the comparison covers just the properties.
        if (!line.empty() && line != "BEGIN:VCARD" && line != "END:VCARD" && line.rfind("VERSION:", 0) != 0)
            out.insert(line);
        pos = end + 2;
    }
    return out;
}

// The text between the first AOpen and the next AClose after it. Empty can mean a missing marker
// as well as nothing in between, so callers that need the value check it. In "<a>x</a>" the
// markers are at 0 and 4, which leaves 4 - 0 - 3 = 1 character.
std::string Between(const std::string& AText, const std::string& AOpen, const std::string& AClose) {
    const std::size_t a = AText.find(AOpen);
    if (a == std::string::npos)
        return std::string();
    const std::size_t b = AText.find(AClose, a + AOpen.size());
    return b == std::string::npos ? std::string() : AText.substr(a + AOpen.size(), b - a - AOpen.size());
}

// SyncSince() puts the token in. The report asks for ETags alone, so a changed card comes back as
// an href with a propstat and a deleted one as an href with a 404 status.
const char* const kSyncBody = "<?xml version=\"1.0\"?><d:sync-collection xmlns:d=\"DAV:\">"
                              "<d:sync-token>%TOKEN%</d:sync-token><d:sync-level>1</d:sync-level>"
                              "<d:prop><d:getetag/></d:prop></d:sync-collection>";

} // namespace

// Gives each test two accounts and a client, FDav, that signs in as ann with every request. The
// helpers send through FDav, so they act as ann; a test that needs another account or no sign-in
// makes its own client.
class ServerCardDav : public TServerFixture {
protected:
    void SetUp() override {
        // The base fixture goes first, because the accounts and the client need its running
        // server.
        TServerFixture::SetUp();
        AddUser("ann", "secret1");
        AddUser("bob", "secret2");
        FDav = NewClient();
        FDav->SetHeaders({Basic("ann", "secret1")});
    }
    // The client's open connection would hold the server's stop.
    void TearDown() override {
        FDav.reset();
        TServerFixture::TearDown();
    }
    // The path holds the account's ID, not its name. The lookup is dereferenced without a check,
    // so the account must exist. The closing slash lets a card's name be appended directly.
    std::string Book(const std::string& AAccount = "ann") {
        return "/dav/addressbooks/" + std::to_string(FServer->Store().FindAccountByName(AAccount)->ID) +
               "/contacts/";
    }
    THttpReply Put(const std::string& AName, const std::string& ACard,
                   std::vector<std::string> AHeaders = {}) {
        // The list is taken by value so that the content type can be added to the caller's
        // conditions. A test that wants another type calls FDav->Send() itself.
        AHeaders.push_back(kVCardType);
        return FDav->Send("PUT", Book() + AName, ACard, AHeaders);
    }
    std::string SyncToken() {
        // Depth 0 asks about the address book itself and not its cards. The result is empty when
        // the reply has no token.
        const THttpReply r = FDav->Send(
            "PROPFIND", Book(), "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:sync-token/></d:prop></d:propfind>",
            {"Depth: 0"});
        return Between(r.Body, "<d:sync-token>", "</d:sync-token>");
    }
    THttpReply SyncSince(const std::string& AToken) {
        return FDav->Send("REPORT", Book(), Substituted(kSyncBody, "%TOKEN%", AToken), {"Depth: 1"});
    }
    static std::string PhotoBase64() {
        // 4 by 4 pixels of 3 bytes each make 48 bytes, all of the same value, which gives a valid
        // but tiny picture.
        std::string rgb(4 * 4 * 3, '\x60');
        return nimbra::Base64Encode(*nimbra::EncodePngRgb(4, 4, rgb));
    }
    static std::string PhoneCard() { return Substituted(kPhoneCard, "%PHOTO%", PhotoBase64()); }

    // Held by pointer so that TearDown() can close its connection before the server stops.
    std::unique_ptr<THttpClient> FDav;
};

TEST_F(ServerCardDav, DiscoveryLeadsFromTheWellKnownAddressToTheAddressBook) {
    // This client has no sign-in. The redirect and OPTIONS must work for it, since a phone asks
    // for them before it has sent a password, while PROPFIND must answer 401.
    auto plain = NewClient();
    const THttpReply wellKnown = plain->Get("/.well-known/carddav");
    EXPECT_EQ(wellKnown.Status, 301);
    EXPECT_EQ(THttpClient::HeaderValue(wellKnown, "Location"), "/dav/");

    const THttpReply options = plain->Send("OPTIONS", "/dav/");
    EXPECT_EQ(options.Status, 200);
    // The word "addressbook" in this header is how a server announces CardDAV support to a client.
    EXPECT_EQ(THttpClient::HeaderValue(options, "DAV"), "1, 3, addressbook");
    EXPECT_EQ(plain->Send("PROPFIND", "/dav/", "", {"Depth: 0"}).Status, 401) << "no sign-in";

    const THttpReply root =
        FDav->Send("PROPFIND", "/dav/",
                   "<d:propfind xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\"><d:prop>"
                   "<d:current-user-principal/><c:addressbook-home-set/></d:prop></d:propfind>",
                   {"Depth: 0"});
    ASSERT_EQ(root.Status, 207) << root.Body;
    const std::string principal = Between(root.Body, "<d:current-user-principal><d:href>", "</d:href>");
    // The request binds the CardDAV namespace to "c", but the reply uses "card". Between() and
    // find() compare plain text, so these checks depend on the prefixes the server writes.
    const std::string home = Between(root.Body, "<card:addressbook-home-set><d:href>", "</d:href>");
    EXPECT_FALSE(principal.empty());
    // The address comes from the previous reply, as it would for a phone. Depth 1 lists what lies
    // directly inside the home, which must include the address book.
    const THttpReply listing = FDav->Send(
        "PROPFIND", home,
        "<d:propfind xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\" "
        "xmlns:cs=\"http://calendarserver.org/ns/\"><d:prop><d:resourcetype/><d:displayname/><cs:getctag/>"
        "<d:sync-token/><c:supported-address-data/><d:current-user-privilege-set/></d:prop></d:propfind>",
        {"Depth: 1"});
    ASSERT_EQ(listing.Status, 207);
    EXPECT_NE(listing.Body.find("<d:href>" + Book() + "</d:href>"), std::string::npos) << listing.Body;
    EXPECT_NE(listing.Body.find("<card:addressbook/>"), std::string::npos);
    // Taken from supported-address-data: the book must offer vCard 4.0 beside the 3.0 cards used
    // elsewhere.
    EXPECT_NE(listing.Body.find("version=\"4.0\""), std::string::npos);
    // A client that finds no write privilege may treat the address book as read-only.
    EXPECT_NE(listing.Body.find("<d:write/>"), std::string::npos);

    // Methods WebDAV has but the address book does not need.
    EXPECT_EQ(FDav->Send("MKCOL", Book() + "x/").Status, 405);
    EXPECT_EQ(FDav->Send("LOCK", Book()).Status, 405);
}

TEST_F(ServerCardDav, CardsArePutReadConditionallyReplacedAndDeleted) {
    const std::string card = PhoneCard();
    // "If-None-Match: *" means create only. The first PUT finds nothing and gets 201; the same
    // request again meets the stored card and gets 412 instead of replacing it.
    ASSERT_EQ(Put("one.vcf", card, {"If-None-Match: *"}).Status, 201);
    EXPECT_EQ(Put("one.vcf", card, {"If-None-Match: *"}).Status, 412) << "exists";
    EXPECT_EQ(Put("two.vcf", "not a card", {}).Status, 400);
    // The card is valid here and just the type is wrong; the line before has it the other way
    // round. Each refusal therefore has a single cause.
    EXPECT_EQ(FDav->Send("PUT", Book() + "two.vcf", card, {"Content-Type: text/plain"}).Status, 415);

    THttpReply got = FDav->Send("GET", Book() + "one.vcf");
    ASSERT_EQ(got.Status, 200);
    // Properties without an item of their own, such as X-ABLabel or REV, must come back as well,
    // in whatever order.
    EXPECT_EQ(CardLines(got.Body), CardLines(card)) << got.Body;
    const std::string etag = THttpClient::HeaderValue(got, "ETag");
    ASSERT_FALSE(etag.empty());

    // vCard 4.0 on request.
    got = FDav->Send("GET", Book() + "one.vcf", "", {"Accept: text/vcard; version=4.0"});
    EXPECT_NE(got.Body.find("VERSION:4.0"), std::string::npos);

    const std::string edited = Substituted(card, "+1 555 0100", "+1 555 0111");
    // If-Match guards against overwriting a change the client has not seen: with a tag that is not
    // the card's current one, nothing is written.
    EXPECT_EQ(Put("one.vcf", edited, {"If-Match: \"999\""}).Status, 412) << "stale ETag";
    // 204 tells a replaced card from a created one, which gets 201.
    ASSERT_EQ(Put("one.vcf", edited, {"If-Match: " + etag}).Status, 204);
    got = FDav->Send("GET", Book() + "one.vcf");
    EXPECT_NE(THttpClient::HeaderValue(got, "ETag"), etag);
    EXPECT_NE(got.Body.find("TEL;TYPE=CELL:+1 555 0111"), std::string::npos) << got.Body;

    // etag is from before the edit, so this delete must be refused and leave the card in place for
    // the unconditional delete that follows.
    EXPECT_EQ(FDav->Send("DELETE", Book() + "one.vcf", "", {"If-Match: " + etag}).Status, 412);
    EXPECT_EQ(FDav->Send("DELETE", Book() + "one.vcf").Status, 204);
    EXPECT_EQ(FDav->Send("GET", Book() + "one.vcf").Status, 404);
}

TEST_F(ServerCardDav, ReportsFindCardsByHrefNameAndAddress) {
    ASSERT_EQ(Put("ann.vcf", PhoneCard()).Status, 201);
    // This card has no N property and a different mail domain, so each query below can match just
    // one of the two cards.
    ASSERT_EQ(Put("carl.vcf",
                  "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Carl Berg\r\nEMAIL:carl@example.net\r\nEND:VCARD\r\n")
                  .Status,
              201);
    // One href exists and one does not. The report as a whole still succeeds with 207, and the
    // missing card gets a 404 of its own inside the reply.
    const THttpReply multi = FDav->Send("REPORT", Book(),
                                        "<c:addressbook-multiget xmlns:d=\"DAV:\" "
                                        "xmlns:c=\"urn:ietf:params:xml:ns:carddav\"><d:prop><d:getetag/>"
                                        "<c:address-data/></d:prop><d:href>" +
                                            Book() + "carl.vcf</d:href><d:href>" + Book() +
                                            "gone.vcf</d:href></c:addressbook-multiget>",
                                        {"Depth: 1"});
    ASSERT_EQ(multi.Status, 207);
    EXPECT_NE(multi.Body.find("FN:Carl Berg"), std::string::npos) << multi.Body;
    EXPECT_NE(multi.Body.find("gone.vcf</d:href><d:status>HTTP/1.1 404"), std::string::npos);

    struct TCase {
        const char* Property;
        const char* Text;
        const char* Found;
        const char* NotFound;
    } cases[] = {{"FN", "carl", "carl.vcf", "ann.vcf"},
                 {"EMAIL", "EXAMPLE.ORG", "ann.vcf", "carl.vcf"},
                 {"N", "lee", "ann.vcf", "carl.vcf"}};
    for (const TCase& c : cases) {
        const THttpReply q = FDav->Send(
            "REPORT", Book(),
            std::string("<c:addressbook-query xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\">"
                        "<d:prop><d:getetag/></d:prop><c:filter><c:prop-filter name=\"") +
                c.Property + "\"><c:text-match collation=\"i;unicode-casemap\" match-type=\"contains\">" +
                c.Text + "</c:text-match></c:prop-filter></c:filter></c:addressbook-query>",
            {"Depth: 1"});
        ASSERT_EQ(q.Status, 207);
        // The query asks for ETags and no card data, so a file name in the reply can only come
        // from the href of a match.
        EXPECT_NE(q.Body.find(c.Found), std::string::npos) << c.Property;
        EXPECT_EQ(q.Body.find(c.NotFound), std::string::npos) << c.Property;
    }
}

TEST_F(ServerCardDav, SyncTokensReportChangesAndDeletesFromBothDoorsAcrossARestart) {
    ASSERT_EQ(Put("a.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Anna\r\nEND:VCARD\r\n").Status, 201);
    ASSERT_EQ(Put("b.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bert\r\nEND:VCARD\r\n").Status, 201);
    // Taken after both cards exist, so what happens from here on must show up as a change since
    // this token: Bert edited, Cleo added, Anna deleted.
    const std::string first = SyncToken();
    ASSERT_FALSE(first.empty());

    // The contact manager's protocol: a new contact, an edit of a card.
    auto client = NewClient();
    ASSERT_TRUE(Login(*client, "ann", "secret1").value("success", false));
    // Contact ID 0 uploads a new contact.
    const nlohmann::json added = Upload(*client, ContactJson(0, {{"Name", "Name", "Cleo"}}));
    ASSERT_TRUE(added.value("success", false)) << added.dump();
    nlohmann::json listing = List(*client);
    long long bertID = 0, bertItem = 0;
    std::string bertTime;
    // The rows are searched by name, so the test does not depend on their order. The card has just
    // an FN, and its first item is taken as the name.
    for (const auto& row : listing["rows"])
        if (row["Name"] == "Bert") {
            bertID = row["ContactID"].get<long long>();
            bertItem = row["ContactObj"][0]["ItemID"].get<long long>();
            bertTime = row["UpdateTime"].get<std::string>();
        }
    // Stops here when Bert was not listed; the upload below would otherwise go out with ID 0 and
    // add a contact instead of editing one.
    ASSERT_GT(bertID, 0) << listing.dump();
    // A card's update time moves on with every change through the door.
    ASSERT_EQ(Put("b.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bert\r\nNOTE:x\r\nEND:VCARD\r\n").Status, 204);
    listing = List(*client);
    for (const auto& row : listing["rows"]) {
        if (row["ContactID"] == bertID) {
            EXPECT_NE(row["UpdateTime"].get<std::string>(), bertTime);
        }
    }
    // The item ID was read before the second PUT. Should it no longer belong to the contact,
    // PlanItems() treats the item as new, and the name is stored either way.
    ASSERT_TRUE(Upload(*client, ContactJson(bertID, {{"Name", "Name", "Bert Blau", bertItem}}))
                    .value("success", false));
    ASSERT_EQ(FDav->Send("DELETE", Book() + "a.vcf").Status, 204);

    // Restart on the same store: the token still reads.
    FServer.reset();
    nimbra::TNimbraServerOptions options;
    // Port 0 lets the system pick a free port, so the new server's address usually differs from
    // the old one.
    options.Port = 0;
    // Opens the same store again: the data folder when FDatabase is empty, otherwise that
    // database. A different store would not know the token.
    FServer = std::make_unique<nimbra::TNimbraServer>(
        options, FDatabase.empty() ? nimbra::OpenDataFolder(FData.Path() + "/data")
                                   : nimbra::OpenStore(std::string(), FDatabase, 4));
    FPort = FServer->Start();
    ASSERT_GT(FPort, 0);
    // FDav still points at the old port. The contact manager's client is not moved and must not be
    // used after this.
    FDav->SetBase("http://127.0.0.1:" + std::to_string(FPort));

    const THttpReply changes = SyncSince(first);
    ASSERT_EQ(changes.Status, 207) << changes.Body;
    EXPECT_NE(changes.Body.find("a.vcf</d:href><d:status>HTTP/1.1 404"), std::string::npos) << changes.Body;
    EXPECT_NE(changes.Body.find("b.vcf</d:href><d:propstat>"), std::string::npos);
    // A contact that came in through the other door has no file name from a phone; the server
    // gives it one that starts with "nimbra-".
    EXPECT_NE(changes.Body.find("nimbra-"), std::string::npos) << "the contact manager's new contact";
    const std::string now = Between(changes.Body, "<d:sync-token>", "</d:sync-token>");
    // The report's new token must equal the address book's own. If it lagged, the next sync would
    // repeat changes; if it ran ahead, changes would be missed.
    EXPECT_EQ(now, SyncToken());
    const THttpReply none = SyncSince(now);
    EXPECT_EQ(none.Body.find("<d:response>"), std::string::npos) << "nothing changed";
    // A token this store has not given out must be refused, not answered with an empty list, which
    // a client would take for "nothing changed".
    EXPECT_EQ(SyncSince("http://nimbra.invalid/ns/sync/99999999").Status, 403);
    EXPECT_NE(FDav->Send("GET", Book() + "b.vcf").Body.find("FN:Bert Blau"), std::string::npos);
}

TEST_F(ServerCardDav, ThePhonesCardSurvivesAnEditInTheContactManager) {
    const std::string card = PhoneCard();
    ASSERT_EQ(Put("phone.vcf", card).Status, 201);

    // The contact manager's sync down sees the mapped fields, tags and photo.
    auto client = NewClient();
    ASSERT_TRUE(Login(*client, "ann", "secret1").value("success", false));
    const nlohmann::json listing = List(*client);
    ASSERT_EQ(listing["rows"].size(), 1u) << listing.dump();
    const nlohmann::json& row = listing["rows"][0];
    // The card's CATEGORIES "Friends,Work" arrive as tags, each in brackets.
    EXPECT_EQ(row["ContactTags"], "[Friends],[Work]");
    EXPECT_NE(row["ContactPhoto"].get<std::string>().find("Photo.ashx"), std::string::npos);
    // The items are sent back with their IDs, so that the upload edits the stored items instead of
    // replacing them.
    std::vector<TItem> items;
    bool sawBirthday = false;
    for (const auto& i : row["ContactObj"]) {
        TItem item{i["FieldTitle"], i["FieldType"], i["Content"], i["ItemID"].get<long long>()};
        // A birthday without a year must pass through unchanged.
        sawBirthday = sawBirthday || (item.FieldType == "Birthday" && item.Content == "--05-12");
        if (item.FieldType == "CellPhone")
            item.Content = "+1 555 0199"; // the edit
        items.push_back(item);
    }
    EXPECT_TRUE(sawBirthday) << row.dump();
    // Sync up of the edit, tags unchanged.
    ASSERT_TRUE(Upload(*client, ContactJson(row["ContactID"].get<long long>(), items, "[Friends],[Work]"))
                    .value("success", false));

    const THttpReply got = FDav->Send("GET", Book() + "phone.vcf");
    ASSERT_EQ(got.Status, 200);
    // The expected card is the phone's original without its number. The new number is checked
    // apart, because it is written afresh from the item and so has other TYPE values than the
    // phone's line.
    std::multiset<std::string> want = CardLines(card);
    want.erase("TEL;TYPE=CELL:+1 555 0100");
    std::multiset<std::string> have = CardLines(got.Body);
    // Counted before it is removed, since erase() takes out every equal line and would hide a
    // doubled one.
    EXPECT_EQ(have.count("TEL;TYPE=CELL,VOICE:+1 555 0199"), 1u) << got.Body;
    have.erase("TEL;TYPE=CELL,VOICE:+1 555 0199");
    // What is left must match the original line for line: the photo, the label, the unknown
    // properties and REV included.
    EXPECT_EQ(have, want) << got.Body;
}

TEST_F(ServerCardDav, AppPasswordsAndTheAccountPasswordSignIn) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    // The store gets the hash of the token, while the client signs in with the token itself.
    FServer->Store().AddAppPassword(FServer->Store().FindAccountByName("ann")->ID, "phone",
                                    nimbra::SessionTokenHash(token), 0);
    auto dav = NewClient();
    // The token works for ann and not for bob, so an app password is bound to its account. "ANN"
    // shows that the name's case does not matter.
    for (const auto& [name, password, status] : std::vector<std::tuple<std::string, std::string, long>>{
             {"ann", token, 207}, {"ANN", "secret1", 207}, {"bob", token, 401}, {"ann", "wrong", 401}}) {
        dav->SetHeaders({Basic(name, password)});
        // The path is always ann's address book. Bob's 401 means the sign-in itself failed; a
        // signed-in bob would get 403 there.
        EXPECT_EQ(dav->Send("PROPFIND", Book(), "", {"Depth: 0"}).Status, status) << name << " " << password;
    }
}

TEST_F(ServerCardDav, HostileRequestsAreRefusedWithoutGrowth) {
    ASSERT_EQ(Put("ann.vcf", PhoneCard()).Status, 201);
    // Read after one ordinary PUT, so that the memory of normal work is already in the figure.
    const long before = PeakRssKiB();
    // An entity that points at a local file. If the parser resolved it, the file's text could
    // appear in the reply, which is why "root:" is searched for below.
    const std::string entity =
        "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
        "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:displayname>&x;</d:displayname></d:prop>"
        "</d:propfind>";
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY l0 \"ha\">";
    // Each entity refers ten times to the one before, so l9 stands for 10^9 copies of "ha", about
    // 2 GB, from a request of less than a kilobyte or so. The parser has to refuse it before
    // expanding.
    for (int i = 1; i < 10; ++i)
        laughs += "<!ENTITY l" + std::to_string(i) + " \"" + std::string("&l") + std::to_string(i - 1) +
                  ";&l" + std::to_string(i - 1) + ";&l" + std::to_string(i - 1) + ";&l" +
                  std::to_string(i - 1) + ";&l" + std::to_string(i - 1) + ";&l" + std::to_string(i - 1) +
                  ";&l" + std::to_string(i - 1) + ";&l" + std::to_string(i - 1) + ";&l" +
                  std::to_string(i - 1) + ";&l" + std::to_string(i - 1) + ";\">";
    laughs +=
        "]><d:propfind xmlns:d=\"DAV:\"><d:prop><d:displayname>&l9;</d:displayname></d:prop></d:propfind>";
    for (const std::string& body : {entity, laughs}) {
        const THttpReply r = FDav->Send("PROPFIND", Book(), body, {"Depth: 1"});
        EXPECT_EQ(r.Status, 400);
        EXPECT_EQ(r.Body.find("root:"), std::string::npos);
    }
    // A 50 MiB card is refused on its length, before any of it is read.
    const THttpReply big = Put("big.vcf", "BEGIN:VCARD\r\n", {"Content-Length: 52428800"});
    EXPECT_EQ(big.Status, 413);
    // The opposite case: about 1.1 MB in all, but 100,000 properties, each of which would cost
    // memory of its own once parsed.
    std::string many = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Many\r\n";
    for (int i = 0; i < 100000; ++i)
        many += "X-P:" + std::to_string(i) + "\r\n";
    many += "END:VCARD\r\n";
    EXPECT_EQ(Put("many.vcf", many).Status, 413);
    // The bound of 48 MiB lies below the announced card and far below the expanded entities, so
    // holding either in memory would exceed it.
    EXPECT_LT(PeakRssKiB() - before, 48 * 1024) << "KiB more at the peak";

    // Another account's address book and cards: not visible by any path.
    auto bob = NewClient();
    bob->SetHeaders({Basic("bob", "secret2")});
    EXPECT_EQ(bob->Send("GET", Book("ann") + "ann.vcf").Status, 403);
    EXPECT_EQ(bob->Send("PROPFIND", Book("ann"), "", {"Depth: 1"}).Status, 403);
    EXPECT_EQ(bob->Send("PUT", Book("ann") + "ann.vcf", PhoneCard(), {kVCardType}).Status, 403);
    // In bob's own book the same file name is simply not found, although ann has a card of that
    // name.
    EXPECT_EQ(bob->Send("GET", Book("bob") + "ann.vcf").Status, 404);
    // Bob may send this report to his own book, but one href points into ann's. Access has to be
    // checked for each href, not just for the address of the request.
    const THttpReply multi = bob->Send(
        "REPORT", Book("bob"),
        "<c:addressbook-multiget xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\"><d:prop>"
        "<c:address-data/></d:prop><d:href>" +
            Book("ann") + "ann.vcf</d:href><d:href>" + Book("bob") +
            "nimbra-1.vcf</d:href></c:addressbook-multiget>",
        {"Depth: 1"});
    EXPECT_EQ(multi.Body.find("Ann Lee"), std::string::npos) << multi.Body;
}

TEST_F(ServerCardDav, TheAccountPageCreatesListsAndRevokesAppPasswords) {
    auto web = NewClient();
    // A wrong password gets 403. The right one gets a 303 redirect, and the client then stays
    // signed in for the requests below.
    EXPECT_EQ(web->Post("/Users/Account.aspx", {{"act", "SignIn"}, {"UserName", "ann"}, {"Password", "nope"}})
                  .Status,
              403);
    ASSERT_EQ(
        web->Post("/Users/Account.aspx", {{"act", "SignIn"}, {"UserName", "ann"}, {"Password", "secret1"}})
            .Status,
        303);
    const THttpReply page = web->Get("/Users/Account.aspx?l=zh");
    ASSERT_EQ(page.Status, 200);
    EXPECT_NE(page.Body.find("/dav/"), std::string::npos) << "the server address to type";
    EXPECT_NE(page.Body.find("设置手机或其他通讯录"), std::string::npos);

    const THttpReply created =
        web->Post("/Users/Account.aspx", {{"act", "Create"}, {"DeviceName", "Ann's phone"}});
    ASSERT_EQ(created.Status, 200);
    const std::string password =
        Between(created.Body, "<code id=\"newpassword\" style=\"font-size:1.3em\">", "</code>");
    // The length check also catches an empty result from Between(), with which the search in the
    // next line would always succeed and the test would blame the wrong step.
    ASSERT_EQ(password.size(), 29u) << created.Body;
    EXPECT_EQ(web->Get("/Users/Account.aspx").Body.find(password), std::string::npos) << "shown only once";

    // A client of its own, signed in with the new password alone and not with the web session.
    auto phone = NewClient();
    phone->SetHeaders({Basic("ann", password)});
    EXPECT_EQ(phone->Send("PROPFIND", Book(), "", {"Depth: 0"}).Status, 207);
    const auto listed = FServer->Store().ListAppPasswords(FServer->Store().FindAccountByName("ann")->ID);
    ASSERT_EQ(listed.size(), 1u);
    // The apostrophe must be stored as typed, not in an escaped form meant for the page.
    EXPECT_EQ(listed[0].Name, "Ann's phone");
    EXPECT_EQ(
        web->Post("/Users/Account.aspx", {{"act", "Revoke"}, {"id", std::to_string(listed[0].ID)}}).Status,
        303);
    // The same client with the same headers is refused at once, so an earlier successful sign-in
    // must not outlive the revoked password.
    EXPECT_EQ(phone->Send("PROPFIND", Book(), "", {"Depth: 0"}).Status, 401);
}
