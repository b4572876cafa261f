// The pure side of the cloud client, offline: form encoding, reply reading,
// the listing rewrite, the upload JSON, and the decisions of the workers.
#include "AppFolders.h"
#include "LangTable.h"
#include "NimbraHttp.h"
#include "NimbraJson.h"
#include "NimbraMessageModel.h"
#include "Session.h"

#include "TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <nlohmann/json.hpp>

// Feeds hand-written replies and values to the cloud client's functions and compares the results
// exactly, so wording, member order and spacing are part of what is fixed here. Bad replies
// surface in two ways: ReadNimbraResult returns a failed result whose Msg tells the reason, while
// the readers of user info, listings and uploads throw ENimbraReplyError. The paging and tag tests
// then check the decisions taken on data already read. Tests build their own input and can run in
// any order; the last one changes the process-wide program path, language and an option, and puts
// them back at its end.
TEST(CloudForm, ValuesArePercentEncodedUtf8InFieldOrder) {
    // The names are deliberately out of alphabetical order, so an encoder that sorted its fields
    // would fail. The null QString must still give "searchKey=", not drop the field.
    const TNimbraForm form = {{QStringLiteral("b"), QStringLiteral("a b&c=d")},
                              {QStringLiteral("a"), QStringLiteral("张三")},
                              {QStringLiteral("searchKey"), QString()},
                              {QStringLiteral("p"), QStringLiteral("{\"x\":\"+%/\"}")}};
    // A space becomes %20 and a literal plus becomes %2B, so the two cannot be confused by a
    // decoder that reads a plus as a space. The bytes of 张 in UTF-8 are E5 BC A0, hence %E5%BC%A0.
    EXPECT_EQ(
        EncodeForm(form),
        QByteArray("b=a%20b%26c%3Dd&a=%E5%BC%A0%E4%B8%89&searchKey=&p=%7B%22x%22%3A%22%2B%25%2F%22%7D"));
}

TEST(CloudReply, ConventionsOfSuccessAndMsg) {
    struct TCase {
        const char* Name;
        THttpReply Reply;
        bool Success;
        QString Msg;
    };
    auto ok = [](const char* ABody) {
        THttpReply r;
        r.Ok = true;
        r.Status = 200;
        r.Body = ABody;
        return r;
    };
    THttpReply httpError;
    httpError.Status = 500;
    httpError.Body = "{\"success\":false,\"msg\":\"storage error\"}";
    // DescribeHttpFailure takes the code from Status and the detail from the body's msg, so both
    // must be set before this call. Here it gives "HTTP error 500: storage error", which
    // ReadNimbraResult later hands on as Msg.
    httpError.Error = DescribeHttpFailure(httpError);
    // With no connection there is neither a status nor a body, so the transport's own text has to
    // reach Msg unchanged.
    THttpReply refused;
    refused.Error = QStringLiteral("Could not connect to server");
    // A reply counts as a success only when it is a JSON object with a Boolean "success" and a
    // "msg". The "no msg" row says success is true and is still a failure, because half a reply is
    // not taken as confirmation.
    const TCase cases[] = {
        {"success", ok("{\"success\":true,\"msg\":\"Save successfully!\"}"), true,
         QStringLiteral("Save successfully!")},
        {"refusal passes msg", ok("{\"success\":false,\"msg\":\"\\u5bc6\\u7801\\u9519\"}"), false,
         QStringLiteral("密码错")},
        {"not JSON", ok("<html>oops</html>"), false, QStringLiteral("The reply is not valid JSON")},
        {"not an object", ok("[1,2]"), false, QStringLiteral("The reply is not a JSON object")},
        {"no msg", ok("{\"success\":true}"), false, QStringLiteral("The reply has no member \"msg\"")},
        {"success not Boolean", ok("{\"success\":\"yes\",\"msg\":\"\"}"), false,
         QStringLiteral("The member \"success\" is not a Boolean")},
        {"HTTP error", httpError, false, QStringLiteral("HTTP error 500: storage error")},
        {"no connection", refused, false, QStringLiteral("Could not connect to server")},
    };
    for (const TCase& c : cases) {
        const TNimbraResult r = ReadNimbraResult(c.Reply);
        EXPECT_EQ(r.Success, c.Success) << c.Name;
        EXPECT_EQ(r.Msg, c.Msg) << c.Name;
    }
}

TEST(CloudReply, DeeplyNestedRepliesAreRefusedBeforeTheyAreWalked) {
    // 200 KB of 100,000 nested arrays in the members the client reads.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto body = [](const std::string& AText) { return QByteArray::fromStdString(AText); };
    auto ok = [](const QByteArray& ABody) {
        THttpReply r;
        r.Ok = true;
        r.Status = 200;
        r.Body = ABody;
        return r;
    };
    // Built from kMaxReplyNesting, so the expected text follows when the limit is changed.
    const QString refused = QStringLiteral("The reply is nested deeper than %1 levels").arg(kMaxReplyNesting);

    const TNimbraResult msg = ReadNimbraResult(ok(body("{\"success\":false,\"msg\":" + deep + "}")));
    EXPECT_FALSE(msg.Success);
    EXPECT_EQ(msg.Msg, refused);
    // A body that cannot be read must not hide the HTTP failure: the detail is left out, the
    // status stays, and nothing is thrown.
    THttpReply status;
    status.Status = 500;
    status.Body = body("{\"msg\":" + deep + "}");
    EXPECT_EQ(DescribeHttpFailure(status), QStringLiteral("HTTP error 500"));
    TKtNimbraUserInfo user;
    EXPECT_THROW(ReadNimbraUserInfo(body("{\"LoginUserID\":1,\"LoginUserName\":" + deep + "}"), user),
                 ENimbraReplyError);
    // Texts that the rewrites turn into JSON: the listing's and the upload's
    // ContactObj.
    EXPECT_THROW(ReadContactListing(body(R"({"total":1,"rows":[{"ContactID":7,"ContactObj":")" + deep +
                                         R"(","ContactTags":""}]})")),
                 ENimbraReplyError);
    // The brackets sit inside a JSON string here, so the outer text is only one level deep. The
    // depth appears once ContactObj is unpacked, which means a check of the raw body alone would
    // not catch it.
    nlohmann::json upload = {{"success", true}, {"msg", ""}, {"ContactID", 7}, {"ContactObj", deep}};
    EXPECT_THROW(ReadUploadReply(body(upload.dump())), ENimbraReplyError);

    // Brackets inside strings are text; nesting up to the limit is read.
    const std::string inText = "{\"success\":true,\"msg\":\"" + std::string(100000, '[') + "\\\"]\"}";
    // The text holds an escaped quote after the brackets. A depth counter that took it for the end
    // of the string would count wrongly from there on. The size is 100,000 brackets plus the quote
    // and one closing bracket, 100,002 in all.
    const TNimbraResult text = ReadNimbraResult(ok(body(inText)));
    EXPECT_TRUE(text.Success) << text.Msg.toStdString();
    EXPECT_EQ(text.Msg.size(), 100002);
    // One level less than the limit, since the enclosing object uses up the first level; the whole
    // reply is then exactly kMaxReplyNesting deep.
    const std::string atLimit =
        std::string(kMaxReplyNesting - 1, '[') + std::string(kMaxReplyNesting - 1, ']');
    const TNimbraResult limit = ReadNimbraResult(ok(body("{\"success\":true,\"msg\":" + atLimit + "}")));
    EXPECT_TRUE(limit.Success) << limit.Msg.toStdString();
    // A msg that is not a string is not refused: it comes back as its JSON text.
    EXPECT_EQ(limit.Msg, QString::fromStdString(atLimit));
}

// JsonInt accepts 12 as well as "34", but throws for other text, for a fraction instead of cutting
// 1.5 down to 1, and for a missing member instead of returning 0. Dates may lack leading zeros, as
// in "2012-5-7 9:03:21".
TEST(CloudReply, NumbersFromNumbersOrDigitTextsAndDatesInTheProgramForm) {
    const auto doc =
        nlohmann::json::parse(R"({"a":12,"b":"34","c":"x","d":1.5,"t":"2012-5-7 9:03:21","u":"yesterday"})");
    EXPECT_EQ(JsonInt(doc, "a"), 12);
    EXPECT_EQ(JsonInt(doc, "b"), 34);
    EXPECT_THROW(JsonInt(doc, "c"), ENimbraReplyError);
    EXPECT_THROW(JsonInt(doc, "d"), ENimbraReplyError);
    EXPECT_THROW(JsonInt(doc, "missing"), ENimbraReplyError);
    EXPECT_THROW(JsonStrictInt(doc, "b"), ENimbraReplyError); // the poll wants a JSON number
    EXPECT_EQ(JsonDateTime(doc, "t"), TDateTime::FromDate(2012, 5, 7, 9, 3, 21));
    EXPECT_THROW(JsonDateTime(doc, "u"), ENimbraReplyError);
}

TEST(CloudReply, UserInfoKeepsWhatWasReadBeforeAFailure) {
    TKtNimbraUserInfo user;
    // The ID arrives as the text "7" and is stored as a number. In these raw literals \r\n is a
    // JSON escape, so the stored constant text holds a real line break.
    ReadNimbraUserInfo(R"({"LoginUserID":"7","LoginUserName":"alice","LoginUserNickName":"Al",)"
                       R"("LoginUserEmail":"a@b.c","ServerDateTime":"2024-1-2 3:04:05",)"
                       R"("SysConstantKeyValue":"ktContacts_AllowClientLogin=true\r\nX=1"})",
                       user);
    EXPECT_EQ(user.FID, 7);
    EXPECT_EQ(user.FNickName, QStringLiteral("Al"));
    EXPECT_EQ(user.FServerDateTime, TDateTime::FromDate(2024, 1, 2, 3, 4, 5));
    EXPECT_EQ(user.FSysConstantKeyValue, QStringLiteral("ktContacts_AllowClientLogin=true\r\nX=1"));

    TKtNimbraUserInfo partial;
    // The reader fills the caller's record member by member and does not roll back: "soon" is no
    // date, so it throws, yet the ID read before it stays 9. A caller that catches the error
    // therefore holds a partly filled record.
    EXPECT_THROW(
        ReadNimbraUserInfo(R"({"LoginUserID":9,"LoginUserName":"bob","LoginUserNickName":"B",)"
                           R"("LoginUserEmail":"","ServerDateTime":"soon","SysConstantKeyValue":""})",
                           partial),
        ENimbraReplyError);
    EXPECT_EQ(partial.FID, 9);
    EXPECT_EQ(partial.FEmail, QString());
    EXPECT_TRUE(partial.FSysConstantKeyValue.isEmpty());
}

// The service writes every '"' and '\' of a text as \u escapes and embeds
// the items as a JSON string; these are the bytes it sends.
const char* const kListing =
    R"({"success":true,"total":2,"rows":[)"
    R"({"ContactID":41,"Name":"\u0022Q\u0022 \u005c \u5f20\u4e09","UpdateTime":"2024-1-2 3:04:05",)"
    R"("ContactObj":"[{\"ItemID\":7,\"ContactID\":41,\"FieldID\":1,\"FieldTypeID\":1,\"FieldTitle\":\"Name\",)"
    R"(\"FieldType\":\"Name\",\"FieldName\":\"Name\",\"FieldTypeName\":\"Name\",)"
    R"(\"Content\":\"\\u0022Q\\u0022 \\u005c \\u5f20\\u4e09\"},)"
    R"({\"ItemID\":8,\"ContactID\":41,\"FieldID\":4,\"FieldTypeID\":4,\"FieldTitle\":\"Phone\",)"
    R"(\"FieldType\":\"CellPhone\",\"FieldName\":\"Phone\",\"FieldTypeName\":\"Cell phone\",\"Content\":\"123\"}]",)"
    R"("ContactTags":"[Family],[Work]","ContactPhoto":"/Contacts/Photo.ashx?id=41&v=2"},)"
    R"({"ContactID":42,"Name":"B","UpdateTime":"2024-1-2 3:04:05","ContactObj":"[]","ContactTags":"",)"
    R"("ContactPhoto":"/Images/default-photo.png"}]})";

TEST(CloudListing, RewriteTurnsEmbeddedItemsIntoNestedArrays) {
    const TContactListing listing = ReadContactListing(QByteArray(kListing));
    EXPECT_EQ(listing.Total, 2);
    ASSERT_EQ(listing.Rows.size(), 2u);
    const TKtContact& c = *listing.Rows[0];
    EXPECT_EQ(c.FContactID, 41);
    // Name is escaped once in the bytes, so a single JSON decoding gives the quotes, the backslash
    // and the Chinese characters.
    EXPECT_EQ(c.FContactName, QStringLiteral("\"Q\" \\ 张三"));
    EXPECT_EQ(c.FContactTags, QStringLiteral("[Family],[Work]"));
    EXPECT_EQ(c.FContactPhoto, QStringLiteral("/Contacts/Photo.ashx?id=41&v=2"));
    ASSERT_EQ(c.FContactObj->size(), 2u);
    const TKtContactDB& name = *(*c.FContactObj)[0];
    EXPECT_EQ(name.FItemID, 7);
    EXPECT_EQ(name.FContactID, 41);
    EXPECT_EQ(name.FFieldType, QStringLiteral("Name"));
    EXPECT_EQ(name.FContent, QStringLiteral("\"Q\" \\ 张三"));
    EXPECT_EQ((*c.FContactObj)[1]->FFieldTypeName, QStringLiteral("Cell phone"));
    // The text "[]" gives an empty list, not a null pointer, so code may walk FContactObj without
    // a check for such a row.
    EXPECT_TRUE(listing.Rows[1]->FContactObj->empty());
}

TEST(CloudListing, UnreadableListingsRaise) {
    // In turn: an empty body, rows without a total, a total without rows, a row without its
    // ContactID, and an embedded item with only its ItemID. One bad row or item makes the whole
    // listing throw; no shortened listing is returned.
    for (const char* body :
         {"", "{\"rows\":[]}", "{\"total\":1}", "{\"total\":1,\"rows\":[{\"Name\":\"x\"}]}",
          "{\"total\":1,\"rows\":[{\"ContactID\":1,\"ContactObj\":\"[{\\\"ItemID\\\":1}]\"}]}"})
        EXPECT_THROW(ReadContactListing(QByteArray(body)), ENimbraReplyError) << body;
    const TTagListing tags =
        ReadTagListing(R"({"total":2,"rows":[{"ID":1,"Name":"Family"},{"ID":2,"Name":"\u670b"}]})");
    EXPECT_EQ(tags.Names, (QStringList{QStringLiteral("Family"), QStringLiteral("朋")}));
}

TEST(CloudUpload, ContactJsonKeepsMemberOrderAndIsCompact) {
    const QByteArray p =
        BuildContactJson(5,
                         {{0, QStringLiteral("Name"), QStringLiteral("Name"), QStringLiteral("\"Li\" \\ 李")},
                          {9, QStringLiteral("Phone"), QStringLiteral("CellPhone"), QStringLiteral("1")}},
                         QStringLiteral("[A][B]"));
    EXPECT_EQ(p,
              QStringLiteral(R"({"ID":5,"DATA":[{"ItemID":0,"FieldTitle":"Name","FieldType":"Name",)"
                             R"("Content":"\"Li\" \\ 李"},{"ItemID":9,"FieldTitle":"Phone",)"
                             R"("FieldType":"CellPhone","Content":"1"}],"DELITEMS":"","TAGITEMS":"[A][B]"})")
                  .toUtf8());
    // A null QString is written as "" and an empty item list as [], so the object has the same
    // members whatever the input.
    EXPECT_EQ(BuildContactJson(0, {}, QString()),
              QByteArray(R"({"ID":0,"DATA":[],"DELITEMS":"","TAGITEMS":""})"));
}

TEST(CloudUpload, ReplyItemsCarryTheReplysContactID) {
    const QByteArray body =
        R"({"success":true,"msg":"Save contact successfully!","ContactID":77,)"
        R"("ContactObj":"[{\"ItemID\":3,\"ContactID\":77,\"FieldID\":1,\"FieldTypeID\":1,\"FieldTitle\":\"Name\",)"
        R"(\"FieldType\":\"Name\",\"FieldName\":\"Name\",\"FieldTypeName\":\"Name\",\"Content\":\"\\u674e\"}]"})";
    const TUploadReply reply = ReadUploadReply(body);
    EXPECT_TRUE(reply.Success);
    EXPECT_EQ(reply.ContactID, 77);
    ASSERT_EQ(reply.Items.size(), 1u);
    EXPECT_EQ(reply.Items[0]->FItemID, 3);
    EXPECT_EQ(reply.Items[0]->FContactID, 77);
    EXPECT_EQ(reply.Items[0]->FContent, QStringLiteral("李"));

    // A refusal is read without ContactID and ContactObj. A success needs both, and the next two
    // checks leave out one at a time.
    EXPECT_FALSE(ReadUploadReply(R"({"success":false,"msg":"The contact has no items!"})").Success);
    EXPECT_THROW(ReadUploadReply(R"({"success":true,"msg":"","ContactObj":"[]"})"), ENimbraReplyError);
    EXPECT_THROW(ReadUploadReply(R"({"success":true,"msg":"","ContactID":1})"), ENimbraReplyError);
}

// AddPage takes the total reported with a page and the IDs of its rows. NeedsMore compares the
// rows received with the total, whereas IsComplete also demands that the total never changed and
// that the IDs are distinct. Having enough rows is thus not proof of a whole listing.
TEST(CloudListing, PagesAreCompleteOnlyWithOneTotalAndDistinctRows) {
    TListingPages whole;
    EXPECT_TRUE(whole.AddPage(3, {1, 2}));
    EXPECT_TRUE(whole.NeedsMore());
    EXPECT_TRUE(whole.AddPage(3, {3}));
    EXPECT_FALSE(whole.NeedsMore());
    EXPECT_TRUE(whole.IsComplete());

    TListingPages shortList; // the service stops before its total
    shortList.AddPage(1500, std::vector<int>(1000, 0));
    // An empty page returns false, which lets a caller stop asking although only 1000 of 1500 rows
    // came; otherwise it could ask forever.
    EXPECT_FALSE(shortList.AddPage(1500, {}));
    EXPECT_FALSE(shortList.IsComplete());

    // With pages of two and contacts 1 to 4, removing contact 1 after the first page moves contact
    // 4 to the start of the second, and contact 3 is never seen. The three rows match the new
    // total of 3, so only the change from 4 to 3 reveals the gap.
    TListingPages moved; // a contact went away between pages: rows shifted
    moved.AddPage(4, {1, 2});
    moved.AddPage(3, {4});
    EXPECT_FALSE(moved.NeedsMore());
    EXPECT_FALSE(moved.IsComplete());

    // Two rows reach the total of 2, but they hold one distinct ID, so some other contact was
    // missed.
    TListingPages twice; // the same contact on two pages
    twice.AddPage(2, {1});
    twice.AddPage(2, {1});
    EXPECT_FALSE(twice.IsComplete());

    // A total of 0 with no rows is a complete listing, unlike one that was cut short.
    TListingPages empty;
    empty.AddPage(0, {});
    EXPECT_TRUE(empty.IsComplete());
}

TEST(CloudTags, OnlyTagsTheServiceListedBeforeAreDropped) {
    const QStringList local = {QStringLiteral("Family"), QStringLiteral("Work"), QStringLiteral("Mine")};
    // Work was listed before and is gone now; Mine was never listed.
    EXPECT_EQ(TagsDroppedByService(local, {QStringLiteral("Family")},
                                   {QStringLiteral("Family"), QStringLiteral("Work")}),
              QStringList{QStringLiteral("Work")});
    // The first listing drops nothing.
    EXPECT_TRUE(TagsDroppedByService(local, {}, {}).isEmpty());
    // Only Family, which is in all three lists, enters the record. Gone is absent from the first
    // and third lists, Mine from the first two.
    EXPECT_EQ(TagsListedRecord({QStringLiteral("Family")}, {QStringLiteral("Family"), QStringLiteral("Gone")},
                               {QStringLiteral("Family"), QStringLiteral("Mine")}),
              QStringList{QStringLiteral("Family")});
}

TEST(CloudTexts, FormatsStatusCaptionAndUpgradeCommand) {
    // The inserted name contains %s itself. It must be left as text, since a second scan of the
    // result would find a placeholder that has no argument.
    EXPECT_EQ(FillFormat(QStringLiteral("Add contact (%s) to Nimbra failed!"), {QStringLiteral("50%s off")}),
              QStringLiteral("Add contact (50%s off) to Nimbra failed!"));
    EXPECT_EQ(
        SyncStatusText(QStringLiteral("Sync Up"), 2, 5, QStringLiteral("ok"), QStringLiteral("10:11:12")),
        QStringLiteral("Sync Up (2/5) : ok [10:11:12]"));
    EXPECT_EQ(NimbraCaption(false), QStringLiteral("Korvanta Nimbra Contacts [Offline]"));
    // The program path is quoted so that a folder name with blanks stays one argument. The folder
    // must already end in a slash, as the program name is simply appended.
    EXPECT_EQ(UpgradeCommandLine(QStringLiteral("/opt/kt/"), QStringLiteral("en"), true),
              QStringLiteral("\"/opt/kt/ktUpgrade\" -L:en -App:ktContacts -Silence"));
    EXPECT_EQ(UpgradeCommandLine(QStringLiteral("/opt/kt/"), QStringLiteral("zh"), false),
              QStringLiteral("\"/opt/kt/ktUpgrade\" -L:zh -App:ktContacts"));
}

TEST(CloudPhoto, OnlyPathsOnTheServiceHostAreFollowed) {
    EXPECT_TRUE(IsServicePhotoPath(QStringLiteral("/Contacts/Photo.ashx?id=4&v=1")));
    // A path must start with exactly one slash: two slashes or a scheme would name another host.
    // Blanks and line breaks are refused because they would split the request line or start a
    // header of their own.
    for (const char* bad :
         {"", "Images/x.png", "//evil.example/x.png", "http://evil/x", "/a b", "/a\r\nX: y"})
        EXPECT_FALSE(IsServicePhotoPath(QString::fromLatin1(bad))) << bad;
}

TEST(CloudUpgrade, TheUpgradeProgramIsStartedWithTheLanguageAndSilently) {
    TTempFolder folder;
    // Path and language are process-wide, so the old values are kept for the end of the test.
    const QString saved = AppPath();
    SetAppPath(folder.Path());
    const QString savedLang = CurrentLang();
    SetCurrentLang(QStringLiteral("tw"));
    QFile script(folder.Path() + QStringLiteral("ktUpgrade"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/args.tmp\"\n"
                 "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args.txt\"\n");
    // Closing flushes the script and must come before the start: Linux refuses to execute a file
    // that is still open for writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const bool savedOption = Session::Options.CheckNewVerWhenAppStart;
    // Set explicitly so that the result does not depend on the option's value before the test.
    Session::Options.CheckNewVerWhenAppStart = true;
    EXPECT_TRUE(CheckNewVersionForUpgrade(true));
    QFile args(folder.Path() + QStringLiteral("args.txt"));
    QElapsedTimer timer;
    timer.start();
    // The script runs as a separate process, so its output is polled for, up to ten seconds. On a
    // timeout the loop just ends and the open that follows fails the test.
    while (!args.exists() && timer.elapsed() < 10000)
        QThread::msleep(20);
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    // The shell's "$@" leaves out the program path, so only the options are compared; trimmed()
    // removes the line break added by echo.
    EXPECT_EQ(args.readAll().trimmed(), QByteArray("-L:tw -App:ktContacts -Silence"));
    Session::Options.CheckNewVerWhenAppStart = savedOption;
    SetCurrentLang(savedLang);
    SetAppPath(saved);
}
