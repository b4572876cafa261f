// The service's protocol as the contact manager speaks it, over real HTTP on
// loopback: sign-in and account handlers, upload, listing, tags, deletion,
// the status poll and the session rules.

#include "NimbraAuth.h"
#include "NimbraTestClient.h"

#include "NimbraPhoto.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <set>
#include <thread>

using namespace nimbra_test;
using json = nlohmann::json;

namespace {

// The name comes first because tests read it back as item 0. The phone number is the same for
// every caller that gives none, so contacts differ by name.
std::vector<TItem> Person(const std::string& AName, const std::string& APhone = "13800000000") {
    return {{"Name", "Name", AName}, {"Phone", "CellPhone", APhone}};
}

// Line breaks and tabs fail too, so a passing text is a single line in which everything else is
// escaped. The cast makes UTF-8 bytes compare as 128 and above, not as negative numbers. An empty
// text passes.
bool IsPrintableAscii(const std::string& AText) {
    for (const char c : AText)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            return false;
    return true;
}

} // namespace

// Changes nothing in the fixture, so these tests run with its usual options and clock; ServerClock
// below sets its own.
class ServerProtocol : public TServerFixture {};

TEST_F(ServerProtocol, SignInChecksDigestAndValidateCodeAndOpensASession) {
    // The space, "&" and "=" in the password must be escaped in a form. That matters for the
    // refused case that sends the password itself.
    AddUser("alice", "pa ss&=word", "Ally", "alice@example.org");
    auto c = NewClient();

    struct TCase {
        const char* What;
        TForm Form;
    };
    const std::string good = nimbra::ClientMD5Hex("pa ss&=word");
    // Each form breaks one rule. In the second the digest is right and only the check code is
    // wrong. In the third the check code fits what was sent, so the refusal must come from
    // comparing the password field with the account.
    const std::vector<TCase> refused = {
        {"wrong password", LoginForm("alice", "other")},
        {"validate code not the digest of the digest",
         {{"username", "alice"}, {"password", good}, {"validatecode", good}}},
        {"plain password instead of digest",
         {{"username", "alice"},
          {"password", "pa ss&=word"},
          {"validatecode", nimbra::MD5HexBytes("pa ss&=word")}}},
        {"unknown account", LoginForm("nobody", "pa ss&=word")},
        {"missing validatecode", {{"username", "alice"}, {"password", good}}},
    };
    for (const TCase& t : refused) {
        const THttpReply r = c->Post(kLogin, t.Form);
        const json j = r.Json();
        EXPECT_EQ(r.Status, 200) << t.What;
        // The default is the opposite of what is expected, here and in the other checks of this
        // kind: a reply without the field fails the test and does not pass by accident.
        EXPECT_EQ(j.value("success", true), false) << t.What;
        EXPECT_FALSE(j.value("msg", "").empty()) << t.What;
        // A refused sign-in is an ordinary 200 reply, so the missing cookie is what shows that no
        // session was opened.
        EXPECT_EQ(r.Headers.find("Set-Cookie"), std::string::npos) << t.What;
    }
    // The same client has been through all the refused sign-ins and still has no session.
    EXPECT_EQ(c->Get(kUserInfo).Status, 401);

    // Letter case of the account name does not matter.
    const THttpReply ok = c->Post(kLogin, LoginForm("ALICE", "pa ss&=word"));
    EXPECT_EQ(ok.Json().value("success", false), true) << ok.Body;
    EXPECT_NE(ok.Headers.find("HttpOnly"), std::string::npos);

    // Set in the store while the server runs and after the sign-in, so the next reply has to show
    // the new value without a restart.
    FServer->Store().SetConstant("ktContacts_LoginMinVersion", "1.2.3.4");
    const THttpReply info = c->Get(kUserInfo);
    ASSERT_EQ(info.Status, 200);
    const json u = info.Json();
    ASSERT_TRUE(u.is_object()) << info.Body;
    // The id must be a JSON number, not a number in quotes.
    EXPECT_TRUE(u["LoginUserID"].is_number_integer());
    EXPECT_GT(u["LoginUserID"].get<long long>(), 0);
    EXPECT_EQ(u["LoginUserName"], "alice");
    EXPECT_EQ(u["LoginUserNickName"], "Ally");
    EXPECT_EQ(u["LoginUserEmail"], "alice@example.org");
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char tail = 0;
    // There are seven fields to read and six must be filled: the last one would catch any
    // character after the seconds, such as a time zone or a fraction.
    EXPECT_EQ(std::sscanf(u["ServerDateTime"].get<std::string>().c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &year,
                          &month, &day, &hour, &minute, &second, &tail),
              6)
        << u["ServerDateTime"];
    EXPECT_GE(year, 2024);
    EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour < 24 && minute < 60 &&
                second < 61);
    // The constants come as one text of key=value entries. For the two that end in "=" only the
    // key is checked, whatever value follows.
    const std::string constants = u["SysConstantKeyValue"].get<std::string>();
    for (const char* line : {"ktContacts_AllowClientLogin=true", "ktContacts_LoginMinVersion=1.2.3.4",
                             "ktContacts_NotAllowClientLoginReason=", "ktContacts_LatestVersion="})
        EXPECT_NE(constants.find(line), std::string::npos) << line << " in " << constants;

    const json msg = c->Post(kMessage).Json();
    EXPECT_EQ(msg["LoginUserID"], u["LoginUserID"]);
    EXPECT_TRUE(msg["ServerDateTime"].is_string());
}

TEST_F(ServerProtocol, LogoutEndsTheSessionOnTheServer) {
    AddUser("bob", "pw");
    auto c = NewClient();
    const THttpReply login = c->Post(kLogin, LoginForm("bob", "pw"));
    const std::string token = THttpClient::SetCookieValue(login, "NimbraSession");
    // The token is needed after the client has lost it, so its length is checked before it is used
    // again below.
    ASSERT_EQ(token.size(), 64u) << login.Headers;
    EXPECT_EQ(c->Post(kMessage).Status, 200);

    EXPECT_EQ(c->Post(kLogout).Json().value("success", false), true);
    // A copy of the old cookie no longer opens anything.
    auto replay = NewClient();
    // A new client sends the token by hand. The signed-out client may have dropped its cookie,
    // which would prove nothing about the server.
    replay->SetCookieHeader("NimbraSession=" + token);
    EXPECT_EQ(replay->Post(kMessage).Status, 401);
    EXPECT_EQ(replay->Get(kUserInfo).Status, 401);
    // Logging out without a session is harmless.
    EXPECT_EQ(NewClient()->Post(kLogout).Json().value("success", false), true);
}

TEST_F(ServerProtocol, EveryAccountHandlerRequiresASession) {
    AddUser("carol", "pw");
    auto anon = NewClient();
    // It has the length of a real token, so it must be refused because no such session exists and
    // not for its form.
    anon->SetCookieHeader("NimbraSession=" + std::string(64, 'a')); // a made-up token
    // The first member tells whether the request is a POST.
    const std::vector<std::pair<bool, std::string>> requests = {
        {false, kUserInfo}, {true, kEditUser}, {true, kChangePwd},
        {true, kList},      {true, kTags},     {true, kUpload},
        {true, kDelete},    {true, kMessage},  {false, "/Contacts/Photo.ashx?id=1&v=1"},
    };
    for (const auto& [post, path] : requests) {
        // One form serves the POST handlers; each finds the fields it needs, so missing input is
        // not what gets the request refused.
        const THttpReply r =
            post ? anon->Post(path, {{"ID", "1"}, {"ids", "1"}, {"p", ContactJson(0, Person("x"))}})
                 : anon->Get(path);
        EXPECT_EQ(r.Status, 401) << path;
        // Even with status 401 the body is JSON in the usual shape, which the client can read like
        // any other reply.
        EXPECT_EQ(r.Json().value("success", true), false) << path;
    }
    EXPECT_EQ(FServer->Store().CountContacts(1, "", ""), 0);

    // With a session, actions that change things still refuse GET.
    auto c = NewClient();
    ASSERT_EQ(Login(*c, "carol", "pw").value("success", false), true);
    // The contact is a valid one in the query string, which leaves the method as the one thing to
    // refuse.
    const std::string p = THttpClient::Encode({{"p", ContactJson(0, Person("via get"))}});
    EXPECT_EQ(c->Get(std::string(kUpload) + "&" + p).Status, 405);
    EXPECT_EQ(c->Get(std::string(kLogout)).Status, 405);
    // Listing changes nothing and may be asked for by GET. The total of 0 also shows that the
    // upload above stored nothing, and the reply itself that the refused sign-out left the session
    // open.
    EXPECT_EQ(c->Get(std::string(kList) + "&limit=5&start=0").Json()["total"], 0);
}

TEST_F(ServerProtocol, EditUserAndChangePasswordActOnTheOwnAccountOnly) {
    auto c = SignedIn("dave", "old pw");
    const long long id = c->Get(kUserInfo).Json()["LoginUserID"].get<long long>();
    const std::string sid = std::to_string(id);

    // An empty e-mail address is allowed and clears the field, while a text that is no address is
    // refused further down.
    json r = c->Post(kEditUser, {{"ID", sid}, {"Nickname", "D \"the\" 大卫"}, {"Email", ""}}).Json();
    EXPECT_EQ(r.value("success", false), true) << r.dump();
    const json u = c->Get(kUserInfo).Json();
    EXPECT_EQ(u["LoginUserNickName"], "D \"the\" 大卫");
    EXPECT_EQ(u["LoginUserEmail"], "");

    r = c->Post(kEditUser, {{"ID", sid}, {"Nickname", "x"}, {"Email", "not an address"}}).Json();
    EXPECT_EQ(r.value("success", true), false);
    // The ID field has to name the account of the session; the next number is refused although the
    // request is otherwise valid.
    r = c->Post(kEditUser, {{"ID", std::to_string(id + 1)}, {"Nickname", "x"}, {"Email", ""}}).Json();
    EXPECT_EQ(r.value("success", true), false);

    // Passwords travel as typed; the service digests them like the client.
    r = c->Post(kChangePwd, {{"ID", sid}, {"OldPassword", "wrong"}, {"Password", "new"}}).Json();
    EXPECT_EQ(r.value("success", true), false);
    EXPECT_EQ(r.value("msg", ""), "Old password is incorrect!");
    // The old password is right here, so the empty new one is the reason for the refusal.
    r = c->Post(kChangePwd, {{"ID", sid}, {"OldPassword", "old pw"}, {"Password", ""}}).Json();
    EXPECT_EQ(r.value("success", true), false);

    // A new password outside printable ASCII is refused with the reason
    // (the digest could not tell it apart); the old one stays.
    for (const char* refused : {"新密码", "pässword", "tab\tword", "del\x7f"}) {
        // The old password is right each time, so only the new one can be at fault. The tab and
        // the delete character are ASCII but lie just outside the printable range of 0x20 to 0x7E.
        r = c->Post(kChangePwd, {{"ID", sid}, {"OldPassword", "old pw"}, {"Password", refused}}).Json();
        EXPECT_EQ(r.value("success", true), false) << refused;
        EXPECT_EQ(r.value("msg", ""), nimbra::kCloudPasswordCharsText) << refused;
    }

    auto other = NewClient(); // a second session of the same account
    ASSERT_EQ(Login(*other, "dave", "old pw").value("success", false), true);
    // The new password begins with a space and contains "~", the first and the last printable
    // ASCII characters. Both ends of the range are accepted, and the space must not be trimmed.
    r = c->Post(kChangePwd, {{"ID", sid}, {"OldPassword", "old pw"}, {"Password", " N3w pw~!"}}).Json();
    EXPECT_EQ(r.value("success", false), true) << r.dump();
    EXPECT_EQ(c->Post(kMessage).Status, 200) << "the changing session goes on";
    EXPECT_EQ(other->Post(kMessage).Status, 401) << "other sessions end";

    auto fresh = NewClient();
    EXPECT_EQ(Login(*fresh, "dave", "old pw").value("success", true), false);
    // The new password has to match with its leading space.
    EXPECT_EQ(Login(*fresh, "dave", " N3w pw~!").value("success", false), true);

    // An account whose password was set before the rule keeps signing in;
    // each Chinese character is digested as "?", as the client does.
    nimbra::TNimbraAccount older;
    // Written straight into the store, because the change-password handler would refuse such a
    // password.
    older.Name = "erin";
    // What is stored is a hash of the client's digest and not of the password, so the digest is
    // computed first.
    older.PasswordHash = nimbra::HashPasswordDigest(nimbra::ClientMD5Hex("新密码"));
    ASSERT_TRUE(FServer->Store().AddAccount(older));
    auto q = NewClient();
    EXPECT_EQ(Login(*q, "erin", "新密码").value("success", false), true);
    EXPECT_EQ(Login(*q, "erin", "???").value("success", false), true);
}

TEST_F(ServerProtocol, RepeatedWrongPasswordsLockTheNameForAWhile) {
    AddUser("eve", "right");
    auto c = NewClient();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Login(*c, "eve", "wrong").value("success", true), false);
    // The right password is sent while the name is locked. The answer must not depend on whether
    // it is correct.
    const json locked = Login(*c, "eve", "right");
    EXPECT_EQ(locked.value("success", true), false);
    EXPECT_NE(locked.value("msg", "").find("Too many"), std::string::npos) << locked.dump();
}

// A clock the test moves on by hand.
class TTestClock final : public nimbra::INimbraClock {
public:
    // Called from the server's threads while the test moves the time on, which is why the value is
    // atomic.
    double Now() const override { return FNow.load(); }
    // Reading and storing are two steps, so only one thread may move the clock. A negative number
    // sets it back.
    void Advance(double ASeconds) { FNow = FNow.load() + ASeconds; }

private:
    std::atomic<double> FNow{1'700'000'000.0};
};

class ServerClock : public TServerFixture {
protected:
    // Gives the server the same clock object the test holds, so Advance takes effect on the
    // running server. The tests below count their steps against these 3600 and 30 seconds, so
    // changing either means changing them too.
    void Configure(nimbra::TNimbraServerOptions& AOptions) override {
        AOptions.Clock = FClock;
        AOptions.SessionIdleSeconds = 3600;
        AOptions.LoginLockSeconds = 30;
    }
    std::shared_ptr<TTestClock> FClock = std::make_shared<TTestClock>();
};

TEST_F(ServerClock, ALockEndsWhenItsTimeHasPassedAndNotBefore) {
    AddUser("eve", "right");
    auto c = NewClient();
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(Login(*c, "eve", "wrong").value("success", true), false);
    // One second short of the 30, so the name must still be locked.
    FClock->Advance(29);
    const json locked = Login(*c, "eve", "right");
    EXPECT_EQ(locked.value("success", true), false);
    EXPECT_NE(locked.value("msg", "").find("Too many"), std::string::npos) << locked.dump();
    // Now exactly 30 seconds since the fifth wrong guess. The attempt at 29 seconds must not have
    // started the lock afresh, or this sign-in would fail.
    FClock->Advance(1);
    EXPECT_EQ(Login(*c, "eve", "right").value("success", false), true) << "30 seconds have passed";
}

TEST_F(ServerClock, ASessionIdleForLongerThanItsTimeIsRefused) {
    auto c = SignedIn("idle");
    // The limit is inclusive: idle for 3600 of 3600 seconds is still accepted.
    FClock->Advance(3600);
    EXPECT_EQ(c->Post(kMessage).Status, 200) << "idle for exactly the idle time";
    // 7200 seconds after the sign-in, but 3600 after the last request. It works only because that
    // request renewed the session.
    FClock->Advance(3600);
    EXPECT_EQ(c->Post(kMessage).Status, 200) << "the last request counts as use";
    FClock->Advance(3601);
    EXPECT_EQ(c->Post(kMessage).Status, 401) << "one second too long";
    // Back to the moment of the last accepted request, when the session would be valid again by
    // its times. The refusal shows that it was removed when found expired, not just measured anew.
    FClock->Advance(-3601);
    EXPECT_EQ(c->Post(kMessage).Status, 401) << "an expired session is gone for good";
}

TEST_F(ServerProtocol, QuotesBackslashesAndChineseSurviveTheClientsRewrites) {
    auto c = SignedIn("frank");
    // The note holds a backslash followed by u0041, which must stay six characters and not turn
    // into "A", and it ends in a backslash right before the closing quote. The last item looks
    // like field names of the listing itself, so a rewrite that searches for those names can be
    // misled by content.
    const std::vector<TItem> items = {
        {"Name", "Name", "Zhang \"San\" \\ 张三"},
        {"Note", "Note", "line1\nline2\ttab \\u0041 \\\" '\"' end\\"},
        {"Address", "HomeAddress", "北京市 \"海淀\" 区 😀"},
        {"Email", "HomeEmail", "a\\\\b@example.org"},
        {"Job", "Company", "\"ContactObj\":\",\"ContactTags\""},
    };
    const std::string tags = "[家人][a\"b][back\\slash]";
    const json up = Upload(*c, ContactJson(0, items, tags));
    ASSERT_EQ(up.value("success", false), true) << up.dump();
    const long long cid = up["ContactID"].get<long long>();

    // The upload reply's ContactObj, read the client's way.
    const json stored = ClientReadUploadItems(up);
    ASSERT_TRUE(stored.is_array()) << up.dump();
    ASSERT_EQ(stored.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Compared with the text as it was before any escaping, item by item and in the order of
        // the upload.
        EXPECT_EQ(stored[i]["Content"], items[i].Content) << i;
        EXPECT_EQ(stored[i]["FieldTitle"], items[i].FieldTitle);
        EXPECT_EQ(stored[i]["FieldType"], items[i].FieldType);
        EXPECT_GT(stored[i]["ItemID"].get<long long>(), 0);
    }
    EXPECT_EQ(stored[0]["FieldID"], 1);
    EXPECT_EQ(stored[0]["FieldTypeID"], 1);

    // The listing, read the client's way; the raw text is plain ASCII.
    const THttpReply raw =
        c->Post(kList, {{"limit", "1000"}, {"start", "0"}, {"searchKey", ""}, {"tag", ""}});
    // The Chinese text and the emoji therefore have to travel as JSON escapes.
    EXPECT_TRUE(IsPrintableAscii(raw.Body));
    const json list = ClientReadListing(raw.Body);
    // A text that is no JSON gives a discarded value and no exception, so it is tested before
    // anything is read from it.
    ASSERT_FALSE(list.is_discarded()) << raw.Body;
    ASSERT_EQ(list["total"], 1);
    const json& row = list["rows"][0];
    EXPECT_EQ(row["ContactID"], cid);
    // The row's name is taken from the contact's name item.
    EXPECT_EQ(row["Name"], items[0].Content);
    EXPECT_EQ(row["ContactTags"], "[家人],[a\"b],[back\\slash]");
    // A contact without a photo gets the address of the common default picture.
    EXPECT_EQ(row["ContactPhoto"], "/Images/default-photo.png");
    ASSERT_EQ(row["ContactObj"].size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(row["ContactObj"][i]["Content"], items[i].Content) << i;
        // The upload reply and the listing must name the same item ids, since the client sends
        // them back in later updates.
        EXPECT_EQ(row["ContactObj"][i]["ItemID"], stored[i]["ItemID"]);
    }

    const json tagList = c->Post(kTags, {{"UserID", ""}}).Json();
    ASSERT_EQ(tagList["total"], 3);
    // The tags come in the order they were uploaded. Sorted by bytes, the Chinese one would be
    // last.
    EXPECT_EQ(tagList["rows"][0]["Name"], "家人");
    EXPECT_EQ(tagList["rows"][1]["Name"], "a\"b");
    EXPECT_EQ(tagList["rows"][2]["Name"], "back\\slash");
}

TEST_F(ServerProtocol, UpdateKeepsItemIdsReplacesContentAndDropsMissingItems) {
    auto c = SignedIn("gina");
    const json first = Upload(
        *c, ContactJson(
                0, {{"Name", "Name", "Gina"}, {"Phone", "CellPhone", "111"}, {"Phone", "WorkPhone", "222"}},
                "[Work]"));
    // A second contact of the same account supplies an item id that exists but belongs elsewhere.
    const json other = Upload(*c, ContactJson(0, Person("Other")));
    ASSERT_EQ(first.value("success", false), true);
    const long long cid = first["ContactID"].get<long long>();
    const json items = ClientReadUploadItems(first);
    const long long nameID = items[0]["ItemID"].get<long long>();
    const long long otherItem = ClientReadUploadItems(other)[0]["ItemID"].get<long long>();

    // Keep the name (renamed), drop the work phone, add an e-mail, and name
    // an item id of another contact, which must not be taken over.
    const json up =
        Upload(*c, ContactJson(cid,
                               {{"Name", "Name", "Gina B", nameID},
                                {"Phone", "CellPhone", "111", items[1]["ItemID"].get<long long>()},
                                {"Email", "WorkEmail", "g@example.org"},
                                {"Note", "Note", "stolen id", otherItem}},
                               "[Family]"));
    ASSERT_EQ(up.value("success", false), true) << up.dump();
    EXPECT_EQ(up["ContactID"], cid);
    const json now = ClientReadUploadItems(up);
    // The three items of the first upload are replaced by the four sent now; the work phone was
    // not among them and is gone.
    ASSERT_EQ(now.size(), 4u);
    EXPECT_EQ(now[0]["ItemID"], nameID);
    EXPECT_EQ(now[0]["Content"], "Gina B");
    EXPECT_EQ(now[1]["ItemID"], items[1]["ItemID"]);
    // The e-mail was sent without an id and gets a new one above that of the dropped work phone,
    // so a freed id is not given out again here.
    EXPECT_GT(now[2]["ItemID"].get<long long>(), items[2]["ItemID"].get<long long>());
    // An item id that belongs to another contact is treated as none, and the item is stored under
    // a new one.
    EXPECT_NE(now[3]["ItemID"], otherItem);

    const json list = List(*c);
    ASSERT_EQ(list["total"], 2);
    // The changed contact stays in front of the one uploaded after it, so an update does not move
    // it in the listing.
    EXPECT_EQ(list["rows"][0]["Name"], "Gina B");
    EXPECT_EQ(list["rows"][0]["ContactObj"].size(), 4u);
    EXPECT_EQ(list["rows"][0]["ContactTags"], "[Family]");
    // The other contact still owns the item whose id was borrowed.
    EXPECT_EQ(list["rows"][1]["ContactObj"][0]["ItemID"], otherItem);
    EXPECT_EQ(list["rows"][1]["Name"], "Other");
    // "Work" is no longer carried by any contact.
    const json tags = c->Post(kTags, {{"UserID", ""}}).Json();
    ASSERT_EQ(tags["total"], 1);
    EXPECT_EQ(tags["rows"][0]["Name"], "Family");

    // Updating a contact that is not there fails and creates nothing.
    const json gone = Upload(*c, ContactJson(cid + 1000, Person("Ghost")));
    // An unknown ID is an error and not a request for a new contact; the total of 2 confirms it.
    EXPECT_EQ(gone.value("success", true), false);
    EXPECT_EQ(List(*c)["total"], 2);
}

TEST_F(ServerProtocol, PagingCoversMoreThanAThousandContacts) {
    auto c = SignedIn("henry");
    // More than one page of 1000, with 150 contacts left for the second. The number is even, so
    // exactly half of them, 575, carry the tag "Odd".
    const int n = 1150;
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(Upload(*c, ContactJson(0, Person("P" + std::to_string(i)), i % 2 ? "[Odd]" : ""))
                      .value("success", false),
                  true)
            << i;
    const json page1 = List(*c, 1000, 0);
    const json page2 = List(*c, 1000, 1000);
    // A start beyond the end gives an empty page and not an error.
    const json past = List(*c, 1000, 5000);
    ASSERT_EQ(page1["total"], n);
    ASSERT_EQ(page2["total"], n);
    EXPECT_EQ(page1["rows"].size(), 1000u);
    EXPECT_EQ(page2["rows"].size(), static_cast<std::size_t>(n - 1000));
    EXPECT_EQ(past["rows"].size(), 0u);
    std::set<long long> ids;
    // Kept across both pages, so the first id of page two must also be higher than the last of
    // page one. A contact repeated or out of order at the seam would fail here.
    long long last = 0;
    for (const json* page : {&page1, &page2}) {
        for (const json& row : (*page)["rows"]) {
            const long long id = row["ContactID"].get<long long>();
            EXPECT_GT(id, last);
            last = id;
            ids.insert(id);
            ASSERT_EQ(row["ContactObj"].size(), 2u);
        }
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(n));
    // The newest contact is last, which together with the rising ids means oldest first.
    EXPECT_EQ(page2["rows"][page2["rows"].size() - 1]["Name"], "P" + std::to_string(n - 1));

    // searchKey and tag narrow the listing and its total.
    const json odd = ClientReadListing(
        c->Post(kList, {{"limit", "1000"}, {"start", "0"}, {"searchKey", ""}, {"tag", "Odd"}}).Body);
    EXPECT_EQ(odd["total"], n / 2);
    const json one = ClientReadListing(
        c->Post(kList, {{"limit", "10"}, {"start", "0"}, {"searchKey", "P1149"}, {"tag", ""}}).Body);
    // Of the names P0 to P1149 only the last contains the searched text, so a single match is
    // certain.
    ASSERT_EQ(one["total"], 1);
    EXPECT_EQ(one["rows"][0]["Name"], "P1149");
}

TEST_F(ServerProtocol, DeleteRemovesOnlyTheNamedContactsAndIsRepeatable) {
    auto c = SignedIn("iris");
    std::vector<long long> ids;
    // Each contact has a tag of its own, so the tag list later shows which of them are left.
    for (const char* name : {"A", "B", "C"})
        ids.push_back(Upload(*c, ContactJson(0, Person(name), std::string("[T") + name + "]"))["ContactID"]);
    // The first and the last are deleted and the middle one stays, so a deletion that treated the
    // ids as a range would be caught.
    const std::string two = std::to_string(ids[0]) + "," + std::to_string(ids[2]);
    EXPECT_EQ(c->Post(kDelete, {{"ids", two}}).Json().value("success", false), true);
    const json list = List(*c);
    ASSERT_EQ(list["total"], 1);
    EXPECT_EQ(list["rows"][0]["Name"], "B");
    const json tags = c->Post(kTags, {{"UserID", ""}}).Json();
    ASSERT_EQ(tags["total"], 1);
    EXPECT_EQ(tags["rows"][0]["Name"], "TB");
    // A retried deletion (the client resends until it hears success).
    EXPECT_EQ(c->Post(kDelete, {{"ids", two}}).Json().value("success", false), true);
    // The ids no longer exist, yet the reply was a success and the remaining contact was not
    // touched.
    EXPECT_EQ(List(*c)["total"], 1);
}

TEST_F(ServerProtocol, MalformedInputGetsACleanRefusal) {
    auto c = SignedIn("jack");
    // A valid item for the cases whose fault lies elsewhere, so that the refusal can only come
    // from the ID or the tags.
    const std::string item = R"({"ItemID":0,"FieldTitle":"Name","FieldType":"Name","Content":"x"})";
    // The cases go from text that is no JSON, through missing, empty and wrongly typed fields, to
    // single values: a negative ID, one too large for 64 bits, bytes that are not UTF-8, an
    // escaped zero character and a content of 70,000 bytes.
    const std::vector<std::string> badContacts = {
        "",
        "not json",
        "[1,2]",
        R"({"ID":0})",
        R"({"ID":0,"DATA":[]})",
        R"({"ID":0,"DATA":{}})",
        R"({"ID":"x","DATA":[)" + item + "]}",
        R"({"ID":-1,"DATA":[)" + item + "]}",
        R"({"ID":0,"DATA":[1]})",
        R"({"ID":0,"DATA":[{"ItemID":0,"FieldTitle":"Name","FieldType":"Name"}]})",
        R"({"ID":0,"DATA":[{"ItemID":0,"FieldTitle":"Name","FieldType":"Name","Content":5}]})",
        R"({"ID":0,"DATA":[{"ItemID":"abc","FieldTitle":"Name","FieldType":"Name","Content":"x"}]})",
        R"({"ID":0,"DATA":[{"ItemID":0,"FieldTitle":"","FieldType":"Name","Content":"x"}]})",
        R"({"ID":0,"DATA":[)" + item + R"(],"TAGITEMS":7})",
        R"({"ID":99999999999999999999999,"DATA":[)" + item + "]}",
        "{\"ID\":0,\"DATA\":[{\"ItemID\":0,\"FieldTitle\":\"Name\",\"FieldType\":\"Name\",\"Content\":"
        "\"\xff\xfe\"}]}",
        R"({"ID":0,"DATA":[{"ItemID":0,"FieldTitle":"Name","FieldType":"Name","Content":"a\u0000b"}]})",
        R"({"ID":0,"DATA":[{"ItemID":0,"FieldTitle":"Name","FieldType":"Name","Content":")" +
            std::string(70000, 'x') + "\"}]}",
    };
    for (const std::string& p : badContacts) {
        const THttpReply r = c->Post(kUpload, {{"p", p}, {"p2", ""}});
        const json j = r.Json();
        // Bad content is answered with status 200 and a message, like a wrong password. The
        // failure text is cut to 80 characters because one of the inputs is very long.
        EXPECT_EQ(r.Status, 200) << p.substr(0, 80);
        EXPECT_EQ(j.value("success", true), false) << p.substr(0, 80);
        EXPECT_FALSE(j.value("msg", "").empty()) << p.substr(0, 80);
    }
    EXPECT_EQ(List(*c)["total"], 0) << "nothing was stored";

    // The limit must stay the first field and the start the second, because the failure message
    // reads them by position.
    for (const TForm& form : std::vector<TForm>{{{"limit", "abc"}, {"start", "0"}},
                                                {{"limit", "-5"}, {"start", "0"}},
                                                {{"limit", "10"}, {"start", "x"}},
                                                {{"limit", "10"}, {"start", "-1"}}}) {
        const json j = c->Post(kList, form).Json();
        EXPECT_EQ(j.value("success", true), false) << form[0].second << " " << form[1].second;
    }
    // 1001 well-formed ids, so their number is the only thing to object to.
    std::string tooMany;
    for (int i = 1; i <= 1001; ++i)
        tooMany += (i > 1 ? "," : "") + std::to_string(i);
    // No id at all, a word, an empty place between two commas, a negative number and too many.
    for (const std::string& ids :
         {std::string(""), std::string("1,abc"), std::string("1,,2"), std::string("-3"), tooMany}) {
        const json j = c->Post(kDelete, {{"ids", ids}}).Json();
        EXPECT_EQ(j.value("success", true), false) << ids.substr(0, 40);
        EXPECT_FALSE(j.value("msg", "").empty());
    }

    // Unknown actions, a body over the limit and a body that is no form.
    EXPECT_EQ(c->Post("/Contacts/DoContact.ashx?act=DropDatabase").Status, 404);
    // Without an action the handler's path alone leads nowhere.
    EXPECT_EQ(c->Post("/Contacts/DoContact.ashx").Status, 404);
    // 9 MiB, refused for its size with a status of its own before the content matters.
    const THttpReply big = c->Post(kUpload, {{"p", std::string(9u << 20, 'x')}});
    EXPECT_EQ(big.Status, 413);
    // The length is given because the text begins with a zero byte and would otherwise end there,
    // leaving an empty body.
    const THttpReply junk =
        c->PostRaw(kUpload, std::string("\x00\x01\x02{{{", 6), "application/octet-stream");
    EXPECT_EQ(junk.Json().value("success", true), false);
    EXPECT_EQ(c->Post(kMessage).Status, 200) << "the server is still up";
}

TEST_F(ServerProtocol, PhotosAreReencodedAndServedOnlyToTheirOwner) {
    auto c = SignedIn("kate");
    // Noise does not compress: the form is far above the HTTP library's own
    // 8 KiB form limit, as real photos are.
    std::string rgb;
    // A fixed start value gives the same picture on every run. The unsigned arithmetic wraps
    // around by definition, and the top byte of each step becomes one colour value, 57,600 in all.
    unsigned seed = 12345;
    for (int i = 0; i < 160 * 120 * 3; ++i) {
        seed = seed * 1103515245u + 12345u;
        rgb += static_cast<char>(seed >> 24);
    }
    const std::string png = nimbra::EncodePngRgb(160, 120, rgb).value();
    // Confirms that the picture really did not compress; a small file would miss the form size
    // this test is about.
    ASSERT_GT(png.size(), 50000u);
    const std::string marker = "UPLOADER-BYTES-MARKER";
    // The picture before the marker is complete, so the upload is accepted, and the marker shows
    // later whether the uploaded bytes were kept.
    const std::string tampered = png + marker; // trailing bytes after the picture

    const json up = Upload(*c, ContactJson(0, Person("Kate")), nimbra::Base64Encode(tampered));
    ASSERT_EQ(up.value("success", false), true) << up.dump();
    const json row = List(*c)["rows"][0];
    const std::string path = row["ContactPhoto"].get<std::string>();
    ASSERT_NE(path, "/Images/default-photo.png");

    const THttpReply photo = c->Get(path);
    ASSERT_EQ(photo.Status, 200);
    EXPECT_NE(photo.Headers.find("image/png"), std::string::npos);
    // The marker is gone, so what is served was written anew from the decoded picture. The size
    // checks below confirm that the picture itself was kept.
    EXPECT_EQ(photo.Body.find(marker), std::string::npos);
    unsigned w = 0, h = 0;
    ASSERT_TRUE(nimbra::PngSize(photo.Body, w, h));
    EXPECT_EQ(w, 160u);
    EXPECT_EQ(h, 120u);

    // An update without a photo keeps it; a new photo gets a new address.
    const long long cid = up["ContactID"].get<long long>();
    ASSERT_EQ(Upload(*c, ContactJson(cid, Person("Kate 2")), "").value("success", false), true);
    EXPECT_EQ(List(*c)["rows"][0]["ContactPhoto"], path);
    ASSERT_EQ(
        Upload(*c, ContactJson(cid, Person("Kate 3")), nimbra::Base64Encode(png)).value("success", false),
        true);
    // It shows the same pixels as the first upload, yet the address changes: any uploaded photo
    // counts as a new one.
    EXPECT_NE(List(*c)["rows"][0]["ContactPhoto"], path);

    // Bad photos are refused and change nothing.
    const std::string bigPng = nimbra::EncodePngRgb(3000, 1, std::string(9000, '\x10')).value();
    // The damaged file has its signature and its size header, 33 bytes together, and breaks off
    // after that, so reading the size alone would not reveal it. The wide one is 3000 by 1 pixels
    // and small in bytes, so its width must be the reason. The last is valid Base64 that decodes
    // to more than 2 MiB.
    const std::vector<std::pair<const char*, std::string>> bad = {
        {"not base64", "@@@@"},
        {"not a png", nimbra::Base64Encode("\xFF\xD8\xFF\xE0 a jpeg header")},
        {"damaged png", nimbra::Base64Encode(png.substr(0, 40))},
        {"too wide", nimbra::Base64Encode(bigPng)},
        {"too many bytes", std::string(3u << 20, 'A')},
    };
    for (const auto& [what, p2] : bad) {
        const json j = Upload(*c, ContactJson(0, Person(what)), p2);
        EXPECT_EQ(j.value("success", true), false) << what;
        EXPECT_FALSE(j.value("msg", "").empty()) << what;
    }
    // Each attempt named a new contact, so an unchanged total shows that a bad photo stops the
    // whole upload and does not store the contact without it.
    EXPECT_EQ(List(*c)["total"], 1);

    const THttpReply def = c->Get("/Images/default-photo.png");
    EXPECT_EQ(def.Status, 200);
    EXPECT_TRUE(nimbra::PngSize(def.Body, w, h));
    // No contact has this id, and the answer is the same 404 that another account's photo gets in
    // the test below.
    EXPECT_EQ(c->Get("/Contacts/Photo.ashx?id=" + std::to_string(cid + 1) + "&v=1").Status, 404);
}

TEST_F(ServerProtocol, TwoAccountsNeverSeeOrTouchEachOthersContacts) {
    auto a = SignedIn("anna");
    auto b = SignedIn("bert");
    // The default picture serves as a ready valid PNG, so the contact has a photo address for Bert
    // to try.
    const json up = Upload(*a, ContactJson(0, Person("Anna's friend"), "[Private]"),
                           nimbra::Base64Encode(nimbra::DefaultPhotoPng()));
    ASSERT_EQ(up.value("success", false), true);
    const long long cid = up["ContactID"].get<long long>();
    const long long itemID = ClientReadUploadItems(up)[0]["ItemID"].get<long long>();
    const std::string photoPath = List(*a)["rows"][0]["ContactPhoto"].get<std::string>();
    const long long annaID = a->Get(kUserInfo).Json()["LoginUserID"].get<long long>();

    EXPECT_EQ(List(*b)["total"], 0);
    // Naming Anna in UserID changes nothing: the tags are those of the session's account, and Bert
    // has none.
    EXPECT_EQ(b->Post(kTags, {{"UserID", std::to_string(annaID)}}).Json()["total"], 0);
    // Both the contact and the item id are real but Anna's, so to Bert the contact does not exist
    // and the update fails.
    EXPECT_EQ(Upload(*b, ContactJson(cid, {{"Name", "Name", "hijacked", itemID}})).value("success", true),
              false);
    // Deleting reports success for ids that are not there, and Anna's contact counts as not there
    // for Bert. That it was left alone is checked below.
    EXPECT_EQ(b->Post(kDelete, {{"ids", std::to_string(cid)}}).Json().value("success", false), true);
    EXPECT_EQ(b->Get(photoPath).Status, 404);
    EXPECT_EQ(b->Post(kEditUser, {{"ID", std::to_string(annaID)}, {"Nickname", "x"}, {"Email", ""}})
                  .Json()
                  .value("success", true),
              false);
    // Even Anna's correct old password does not help, because the ID is not that of the session.
    EXPECT_EQ(
        b->Post(kChangePwd, {{"ID", std::to_string(annaID)}, {"OldPassword", "secret"}, {"Password", "x"}})
            .Json()
            .value("success", true),
        false);
    // Bert's own upload naming Anna's item id gets an item of its own.
    const json own = Upload(*b, ContactJson(0, {{"Name", "Name", "Bert's", itemID}}));
    EXPECT_NE(ClientReadUploadItems(own)[0]["ItemID"], itemID);

    // Read back through Anna's own session after all the attempts: the contact, the item id, the
    // photo, the nickname and the password must be as before.
    const json list = List(*a);
    ASSERT_EQ(list["total"], 1);
    EXPECT_EQ(list["rows"][0]["Name"], "Anna's friend");
    EXPECT_EQ(list["rows"][0]["ContactObj"][0]["ItemID"], itemID);
    EXPECT_EQ(a->Get(photoPath).Status, 200);
    EXPECT_EQ(a->Get(kUserInfo).Json()["LoginUserNickName"], "");
    EXPECT_EQ(Login(*NewClient(), "anna", "secret").value("success", false), true);
}

TEST_F(ServerProtocol, ConcurrentUploadsAllLand) {
    auto c = SignedIn("lena");
    // A second sign-in of the same account gives a token that the threads can share.
    const THttpReply login = NewClient()->Post(kLogin, LoginForm("lena", "secret"));
    const std::string token = THttpClient::SetCookieValue(login, "NimbraSession");
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Each thread has a client of its own, and t is captured by value so that the names of
            // two threads cannot coincide.
            THttpClient client(FBase);
            client.SetCookieHeader("NimbraSession=" + token);
            for (int i = 0; i < 40; ++i) {
                const json j =
                    Upload(client, ContactJson(0, Person("T" + std::to_string(t) + "-" + std::to_string(i)),
                                               "[Shared][T" + std::to_string(t) + "]"));
                if (j.value("success", false))
                    ++ok;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    // Four threads with 40 uploads each.
    EXPECT_EQ(ok.load(), 160);
    EXPECT_EQ(List(*c)["total"], 160);
    // "Shared" and T0 to T3. The threads use "Shared" at the same time, and it must still end up
    // as one tag.
    EXPECT_EQ(c->Post(kTags, {{"UserID", ""}}).Json()["total"], 5);
}
