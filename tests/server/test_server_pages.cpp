// The service's public side: registration page, help and feedback pages,
// the upgrade list and packages served from a folder, the text helpers the
// protocol depends on, and the program's command line.

#include "NimbraTestClient.h"

#include "NimbraPages.h"
#include "NimbraText.h"

#include <fstream>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace nimbra_test;
using json = nlohmann::json;

namespace {

// The parent folder is created first because an output stream does not create missing folders.
// Binary mode keeps the bytes as given, and the temporary stream is closed at the end of the
// statement, so the file is complete on return.
void WriteFile(const std::string& APath, const std::string& AData) {
    std::filesystem::create_directories(std::filesystem::path(APath).parent_path());
    std::ofstream(APath, std::ios::binary) << AData;
}

} // namespace

class ServerPages : public TServerFixture {};

// Registers one account through the form, signs in with it, then posts forms that have to be
// refused. The accepted form comes first because the "taken" row sends the same one again.
TEST_F(ServerPages, RegistrationPageCreatesAnAccountTheClientCanUse) {
    auto c = NewClient();
    const THttpReply form = c->Get("/Users/UserRegister.aspx");
    EXPECT_EQ(form.Status, 200);
    EXPECT_NE(form.Body.find("<form method=\"post\""), std::string::npos);

    // The Chinese name and the password with an ampersand, a blank and an exclamation mark have to
    // survive form encoding, or the sign-in below fails.
    const TForm good = {{"UserName", "新用户"},
                        {"Password", "p&ss w0rd!"},
                        {"Password2", "p&ss w0rd!"},
                        {"NickName", "Nick"},
                        {"Email", "n@example.org"}};
    const THttpReply created = c->Post("/Users/UserRegister.aspx", good);
    EXPECT_EQ(created.Status, 200) << created.Body;
    EXPECT_NE(created.Body.find("has been created"), std::string::npos);
    // The default of false makes a reply without "success" count as a failed sign-in.
    EXPECT_EQ(Login(*c, "新用户", "p&ss w0rd!").value("success", false), true);
    EXPECT_EQ(c->Get(kUserInfo).Json()["LoginUserEmail"], "n@example.org");

    struct TCase {
        const char* What;
        TForm Form;
        const char* Expect;
    };
    // Each row looks for one message, even where the form breaks further rules: "mismatch" also
    // has a name and passwords that are too short. The rows with a blank use three characters, and
    // the Chinese passwords have six, so they meet the length rules and fail for the reason named.
    // The last row also shows that a refused name comes back in the form with its leading blank
    // kept and its brackets escaped.
    const std::vector<TCase> refused = {
        {"taken", good, "already taken"},
        {"mismatch", {{"UserName", "x"}, {"Password", "a"}, {"Password2", "b"}}, "do not match"},
        {"empty name", {{"UserName", ""}, {"Password", "a"}, {"Password2", "a"}}, "can not be empty"},
        {"blank in name",
         {{"UserName", "a b"}, {"Password", "123456"}, {"Password2", "123456"}},
         "must not contain spaces"},
        {"wide blank in name",
         {{"UserName", "张\u3000三"}, {"Password", "123456"}, {"Password2", "123456"}},
         "must not contain spaces"},
        {"short name",
         {{"UserName", "ab"}, {"Password", "123456"}, {"Password2", "123456"}},
         "at least 3 characters"},
        {"short password",
         {{"UserName", "abc"}, {"Password", "1"}, {"Password2", "1"}},
         "at least 6 characters"},
        // The digest of the sign-in could not tell these apart.
        {"Chinese password",
         {{"UserName", "abc"}, {"Password", "密码密码密码"}, {"Password2", "密码密码密码"}},
         "Use letters, digits and the symbols of an English keyboard"},
        {"accented password",
         {{"UserName", "abc"}, {"Password", "pässword"}, {"Password2", "pässword"}},
         "Use letters, digits and the symbols of an English keyboard"},
        {"control character in password",
         {{"UserName", "abc"}, {"Password", "tab\tword"}, {"Password2", "tab\tword"}},
         "Use letters, digits and the symbols of an English keyboard"},
        {"in Chinese",
         {{"l", "zh"}, {"UserName", "abc"}, {"Password", "密码密码密码"}, {"Password2", "密码密码密码"}},
         "请使用字母、数字和英文键盘上的符号"},
        {"in traditional Chinese",
         {{"l", "tw"}, {"UserName", "abc"}, {"Password", "密碼密碼密碼"}, {"Password2", "密碼密碼密碼"}},
         "請使用字母、數字和英文鍵盤上的符號"},
        {"script in name echoed escaped",
         {{"UserName", " <script>"}, {"Password", "a"}, {"Password2", "a"}},
         "value=\" &lt;script&gt;\""},
    };
    for (const TCase& t : refused) {
        const THttpReply r = c->Post("/Users/UserRegister.aspx", t.Form);
        EXPECT_EQ(r.Status, 400) << t.What;
        EXPECT_NE(r.Body.find(t.Expect), std::string::npos) << t.What << ": " << r.Body;
        // Holds for all rows, though it matters for the last one, whose name would otherwise come
        // back as live markup.
        EXPECT_EQ(r.Body.find("<script>"), std::string::npos) << t.What;
    }
    // Several refused rows use this name, which is itself long enough, so finding it would mean
    // that a refused form had still created an account.
    EXPECT_FALSE(FServer->Store().FindAccountByName("abc"));
    // The form says so before anything is sent.
    EXPECT_NE(form.Body.find("symbols of an English keyboard"), std::string::npos);
}

TEST_F(ServerPages, HelpFeedbackAndHomePagesAnswer) {
    // The brackets in the constant check that text set by the operator is escaped on the contact
    // page like any other.
    FServer->Store().SetConstant("FeedbackContact", "admin@<example>.org");
    auto c = NewClient();
    for (const char* path : {"/", "/Docs/DocView.aspx?t=help&l=zh", "/korvanta2012/contact.html"}) {
        const THttpReply r = c->Get(path);
        EXPECT_EQ(r.Status, 200) << path;
        EXPECT_NE(r.Headers.find("text/html"), std::string::npos) << path;
    }
    EXPECT_NE(c->Get("/korvanta2012/contact.html").Body.find("admin@&lt;example&gt;.org"), std::string::npos);
}

// The pages speak the language of "l", else the browser's; every page but
// the start page leads back to it.
TEST_F(ServerPages, PagesInThreeLanguagesWithAWayBack) {
    auto c = NewClient();
    struct TCase {
        const char* Path;
        const char* Expect;
    } cases[] = {
        {"/Docs/DocView.aspx?t=help&l=en", "<h2>Synchronisation</h2>"},
        {"/Docs/DocView.aspx?t=help&l=zh", "<h2>同步</h2>"},
        {"/Docs/DocView.aspx?t=help&l=tw", "<h1>Nimbra 聯絡人說明</h1>"},
        {"/Users/UserRegister.aspx?l=zh", "用户名"},
        {"/Users/UserRegister.aspx?l=tw", "使用者名稱"},
        {"/korvanta2012/contact.html?l=zh", "留言"},
        {"/?l=tw", "註冊雲端帳號"},
    };
    for (const TCase& t : cases) {
        const THttpReply r = c->Get(t.Path);
        EXPECT_EQ(r.Status, 200) << t.Path;
        EXPECT_NE(r.Body.find(t.Expect), std::string::npos) << t.Path;
        // A search backwards from position 0 can match only at the start, so this asks whether the
        // path begins with "/?". "/?l=tw" does and is the start page;
        // "/Users/UserRegister.aspx?l=zh" does not.
        const bool home = std::string(t.Path).rfind("/?", 0) == 0;
        // Compares two truth values, so it fails both when a page lacks the arrow and when the
        // start page has one.
        EXPECT_EQ(r.Body.find("&larr;") != std::string::npos, !home) << t.Path; // the way back
    }
    // Without "l" the browser's first language decides.
    const std::pair<const char*, const char*> accept[] = {{"zh-TW,zh;q=0.8", "使用者名稱"},
                                                          {"zh-CN,en;q=0.5", "用户名"},
                                                          {"en-US,zh;q=0.5", "User name"},
                                                          {"", "User name"}};
    // The posted form has no "l" field, which leaves the choice to the header. "en-US,zh;q=0.5"
    // has to give English although Chinese is listed too, and an empty value falls back to
    // English.
    for (const auto& [header, expect] : accept) {
        c->SetHeaders({std::string("Accept-Language: ") + header});
        const THttpReply r =
            c->PostRaw("/Users/UserRegister.aspx", "UserName=", "application/x-www-form-urlencoded");
        EXPECT_NE(r.Body.find(expect), std::string::npos) << header;
    }
    // Clears the header set in the loop so that it does not affect the requests below.
    c->SetHeaders({});
    // The form asks the browser for the same minimum.
    const std::string form = c->Get("/Users/UserRegister.aspx").Body;
    EXPECT_NE(form.find("minlength=\"3\""), std::string::npos);
    EXPECT_NE(form.find("minlength=\"6\""), std::string::npos);

    // Refusals and the success page in the page's language.
    const THttpReply refused =
        c->Post("/Users/UserRegister.aspx",
                {{"l", "zh"}, {"UserName", "a b"}, {"Password", "123456"}, {"Password2", "123456"}});
    EXPECT_EQ(refused.Status, 400);
    EXPECT_NE(refused.Body.find("用户名不能包含空格！"), std::string::npos) << refused.Body;
    const THttpReply created =
        c->Post("/Users/UserRegister.aspx",
                {{"l", "tw"}, {"UserName", "lin"}, {"Password", "secret1"}, {"Password2", "secret1"}});
    EXPECT_EQ(created.Status, 200);
    EXPECT_NE(created.Body.find("帳號「lin」已建立。"), std::string::npos) << created.Body;
    // The link carries the language on to the help page. Its ampersand is written as an entity
    // because it stands inside an HTML attribute.
    EXPECT_NE(created.Body.find("href=\"/Docs/DocView.aspx?t=help&amp;l=tw\""), std::string::npos);
    EXPECT_NE(created.Body.find("雲端帳號登入"), std::string::npos);
    EXPECT_NE(created.Body.find("href=\"/?l=tw\""), std::string::npos);
}

class ServerFeedback : public TServerFixture {
protected:
    // The file lies in the fixture's own data folder, and the test opens the same path to read
    // back what the server wrote.
    void Configure(nimbra::TNimbraServerOptions& AOptions) override {
        AOptions.FeedbackFile = FData.Path() + "/feedback.jsonl";
    }
};

TEST_F(ServerFeedback, FormStoresMessagesForTheOperator) {
    auto c = NewClient();
    const THttpReply form = c->Get("/korvanta2012/contact.html");
    EXPECT_EQ(form.Status, 200);
    EXPECT_NE(form.Body.find("<textarea name=\"Message\""), std::string::npos);

    const THttpReply sent =
        c->Post("/korvanta2012/contact.html",
                {{"Name", "Mia <b>"}, {"Email", "mia@example.org"}, {"Message", "Line one\n中文 <script>"}});
    EXPECT_EQ(sent.Status, 200) << sent.Body;
    EXPECT_NE(sent.Body.find("has been passed on"), std::string::npos);
    EXPECT_EQ(sent.Body.find("<script>"), std::string::npos);

    struct TCase {
        const char* What;
        TForm Form;
        const char* Expect;
    };
    // The lengths are one above the limits, 4001 for 4000 and 101 for 100, and a message of
    // nothing but white space counts as empty. In the last row the hex escape takes in the "b" as
    // well, so the text is "a" followed by the single byte 0x1B, which is a control character.
    const std::vector<TCase> refused = {
        {"empty", {{"Message", "  \n "}}, "Please write a message!"},
        {"too long", {{"Message", std::string(4001, 'x')}}, "at most 4000 characters"},
        {"long name", {{"Name", std::string(101, 'n')}, {"Message", "x"}}, "at most 100 characters"},
        {"control", {{"Message", std::string("a\x01b")}}, "invalid characters"},
    };
    for (const TCase& t : refused) {
        const THttpReply r = c->Post("/korvanta2012/contact.html", t.Form);
        EXPECT_EQ(r.Status, 400) << t.What;
        EXPECT_NE(r.Body.find(t.Expect), std::string::npos) << t.What;
    }
    // One address may send a few at once, then has to wait.
    int accepted = 1;
    int tooMany = 0;
    for (int i = 0; i < 8; ++i) {
        const THttpReply r =
            c->Post("/korvanta2012/contact.html", {{"Message", "again " + std::to_string(i)}});
        accepted += r.Status == 200;
        tooMany += r.Status == 429;
    }
    EXPECT_EQ(accepted, 5);
    EXPECT_EQ(tooMany, 4);

    // Reads the file through a second box object while the server is still running, so a message
    // must be on disk by the time its reply arrives.
    const auto stored = nimbra::TFeedbackBox(FData.Path() + "/feedback.jsonl").List();
    // Five entries match the five accepted messages, so neither the 400 nor the 429 refusals were
    // stored. The assertion stops the test here because the next lines index into the list.
    ASSERT_EQ(stored.size(), 5u);
    // The text is stored as it was typed, with its markup; escaping is done when a page is
    // written. The first entry is the first message sent, so the list runs from oldest to newest.
    EXPECT_EQ(stored[0].Name, "Mia <b>");
    EXPECT_EQ(stored[0].Email, "mia@example.org");
    EXPECT_EQ(stored[0].Message, "Line one\n中文 <script>");
    EXPECT_EQ(stored[0].Address, "127.0.0.1");
    EXPECT_GT(stored[0].Time, 0);
    // Masks out the read bit for other users and expects it to be clear, as the file holds names,
    // mail addresses and messages of visitors.
    EXPECT_EQ(std::filesystem::status(FData.Path() + "/feedback.jsonl").permissions() &
                  std::filesystem::perms::others_read,
              std::filesystem::perms::none);
}

class ServerClosedRegistration : public TServerFixture {
protected:
    void Configure(nimbra::TNimbraServerOptions& AOptions) override { AOptions.AllowRegistration = false; }
};

TEST_F(ServerClosedRegistration, RefusesNewAccounts) {
    auto c = NewClient();
    EXPECT_EQ(c->Get("/Users/UserRegister.aspx").Status, 403);
    // This name and password are also too short, yet the answer is 403 and not 400, so the closed
    // registration takes precedence over the checks of the form.
    const THttpReply r =
        c->Post("/Users/UserRegister.aspx", {{"UserName", "x"}, {"Password", "a"}, {"Password2", "a"}});
    EXPECT_EQ(r.Status, 403);
    // The default is true here, the reverse of the check for a good sign-in, so a reply without
    // "success" fails the test too.
    EXPECT_EQ(Login(*c, "x", "a").value("success", true), false);
}

class ServerUpgradeFolder : public TServerFixture {
protected:
    // Builds the folder before handing its path to the options. The secret file lies beside the
    // upgrade folder, not in it, and the link inside the folder points to it.
    void Configure(nimbra::TNimbraServerOptions& AOptions) override {
        FUpgrade = FData.Path() + "/upgrade";
        WriteFile(FUpgrade + "/ktUpgradeAppList.xml", "<ktUpgradeAppList><ktAppList/></ktUpgradeAppList>");
        WriteFile(FUpgrade + "/ktUpgradeAppList_zh.xml", "<ktUpgradeAppList>zh</ktUpgradeAppList>");
        // Not a real archive, just the usual first four bytes followed by a pattern. As 7 is odd,
        // the low byte of i * 7 runs through all 256 values before it repeats, so zero bytes and
        // line ends occur as well. The whole is 300004 bytes long.
        std::string zip = "PK\x03\x04";
        for (int i = 0; i < 300000; ++i)
            zip += static_cast<char>(i * 7);
        FPackage = zip;
        WriteFile(FUpgrade + "/packages/ktContacts.zip", zip);
        WriteFile(FData.Path() + "/secret.txt", "secret");
        std::filesystem::create_symlink(FData.Path() + "/secret.txt", FUpgrade + "/link.xml");
        AOptions.UpgradeDir = FUpgrade;
    }
    // The served folder and the exact bytes of the package, kept so that the test can compare the
    // download with them.
    std::string FUpgrade;
    std::string FPackage;
};

TEST_F(ServerUpgradeFolder, ServesListsAndPackagesAndNothingOutsideTheFolder) {
    auto c = NewClient();
    const THttpReply list = c->Get("/korvanta/Update/Win32/ktUpgradeAppList.xml");
    EXPECT_EQ(list.Status, 200);
    EXPECT_EQ(list.Body, "<ktUpgradeAppList><ktAppList/></ktUpgradeAppList>");
    EXPECT_NE(list.Headers.find("application/xml"), std::string::npos);
    EXPECT_EQ(c->Get("/korvanta/Update/Win32/ktUpgradeAppList_zh.xml").Body,
              "<ktUpgradeAppList>zh</ktUpgradeAppList>");
    const THttpReply pkg = c->Get("/korvanta/Update/Win32/packages/ktContacts.zip");
    EXPECT_EQ(pkg.Status, 200);
    // Compares the whole body, so a download cut at a zero byte or changed at a line end would
    // fail.
    EXPECT_EQ(pkg.Body, FPackage);

    // In order: a list that does not exist, which must not fall back to another language; the
    // parent folder with its dots encoded; the same with an encoded slash; a name starting with a
    // dot; a link that leads out of the folder; and a folder instead of a file.
    for (const char* path :
         {"/korvanta/Update/Win32/ktUpgradeAppList_tw.xml", "/korvanta/Update/Win32/%2e%2e/secret.txt",
          "/korvanta/Update/Win32/..%2Fsecret.txt", "/korvanta/Update/Win32/.hidden",
          "/korvanta/Update/Win32/link.xml", "/korvanta/Update/Win32/packages"}) {
        const THttpReply r = c->Get(path);
        EXPECT_EQ(r.Status, 404) << path;
        // Two of the paths contain this word themselves, so the error page may not repeat the
        // requested path either.
        EXPECT_EQ(r.Body.find("secret"), std::string::npos) << path;
    }
}

TEST(ServerText, ClientDigestTagTextAndEscaping) {
    EXPECT_EQ(nimbra::ClientMD5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(nimbra::ClientMD5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    // Characters the digest can't represent become question marks, one for each UTF-16 unit.
    // Different Chinese passwords of equal length would thus share a digest, which is why the
    // registration page refuses them.
    EXPECT_EQ(nimbra::ClientMD5Hex("张三"), nimbra::MD5HexBytes("??"));
    EXPECT_EQ(nimbra::ClientMD5Hex("a😀"), nimbra::MD5HexBytes("a??")); // two UTF-16 units

    // Empty, repeated and unclosed tags are dropped, and a comma between tags is ignored. In
    // "[a]b][c]" the first closing bracket is followed by plain text and stays part of the tag,
    // giving "a]b" and "c".
    const std::vector<std::pair<std::string, std::vector<std::string>>> tags = {
        {"", {}},
        {"[Family][Work]", {"Family", "Work"}},
        {"[Family],[Work]", {"Family", "Work"}},
        {"[a]b][c]", {"a]b", "c"}},
        {"[x][x]", {"x"}},
        {"[][y]", {"y"}},
        {"[unclosed", {}},
    };
    for (const auto& [text, expect] : tags)
        EXPECT_EQ(nimbra::ParseTagText(text), expect) << text;

    // Quotes, backslashes, control characters and everything beyond ASCII come out as four-digit
    // escapes in lower case, not as short forms such as a backslash with "n".
    EXPECT_EQ(nimbra::JsonString("a\"b\\c\n中"), "\"a\\u0022b\\u005cc\\u000a\\u4e2d\"");
    // U+1F600 lies above U+FFFF, so it is written as the surrogate pair d83d and de00. The next
    // line shows that a byte that is not valid UTF-8 becomes the replacement character U+FFFD.
    EXPECT_EQ(nimbra::JsonString("\xF0\x9F\x98\x80"), "\"\\ud83d\\ude00\"");
    EXPECT_EQ(nimbra::JsonString("\xff"), "\"\\ufffd\"");
    // Wraps finished JSON as a string inside other JSON. Here short escapes are used: each quote
    // gets a backslash and the backslash of the inner escape is doubled, so decoding once gives
    // back the inner text unchanged.
    EXPECT_EQ(nimbra::JsonEmbeddedText("[{\"a\":\"\\u0022\"}]"), "\"[{\\\"a\\\":\\\"\\\\u0022\\\"}]\"");

    EXPECT_EQ(nimbra::Base64Decode("aGVsbG8=").value_or("?"), "hello");
    EXPECT_EQ(nimbra::Base64Decode("aGVs\r\nbG8=").value_or("?"), "hello");
    // Missing padding, a character outside the alphabet, data after the padding and too much
    // padding are errors; the line break in the middle above is not.
    for (const char* bad : {"aGVsbG8", "aGV$bG8=", "aGVsbG8=x", "a==="})
        EXPECT_FALSE(nimbra::Base64Decode(bad).has_value()) << bad;
}

// The program itself: accounts and constants from the command line, then a
// run on a free port that a client signs in to, then a clean stop.
TEST(ServerProgram, CommandLineAccountsConstantsAndServing) {
    TTempDir tmp;
    const std::string exe = NIMBRA_SERVER_EXE;
    const std::string data = tmp.Path() + "/data";
    std::string storeOption = "--data";
    std::string storePlace = data;
#ifdef NIMBRA_TEST_POSTGRESQL
    storeOption = "--database";
    storePlace = NewTestDatabase();
    ASSERT_FALSE(storePlace.empty());
#endif
    // The shell reports the status of the last command in the pipe, which is the server program.
    // The input goes through '%s', so percent signs and backslashes in it stay as they are. AArgs
    // is left unquoted for the shell to split into words, and a single quote in the other values
    // would end their quoting.
    const auto run = [&](const std::string& AArgs, const std::string& AInput = "") {
        const std::string cmd = "printf '%s' '" + AInput + "' | '" + exe + "' " + storeOption + " '" +
                                storePlace + "' " + AArgs + " >/dev/null 2>&1";
        return WEXITSTATUS(std::system(cmd.c_str()));
    };
    // The "-" takes the password from standard input. The line end is not part of it, as the
    // sign-in further down uses "from stdin" without one.
    EXPECT_EQ(run("add-user mia -", "from stdin\n"), 0);
    EXPECT_NE(run("add-user mia other"), 0) << "names are unique";
    EXPECT_NE(run("add-user"), 0);
    EXPECT_EQ(run("set-constant ktContacts_LatestVersion 9.8.7.6"), 0);
    // Constants reach the client as name=value text, where an equals sign in the name would be
    // ambiguous.
    EXPECT_NE(run("set-constant bad=name x"), 0);
    // Ports end at 65535. The program has to exit with an error, since this call waits for it to
    // finish.
    EXPECT_NE(run("--port 99999"), 0);

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child's standard output becomes the write end of the pipe. Both original descriptors
        // can then be closed, as the duplicate stays open across execl.
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        // On PostgreSQL the data folder beside the database keeps the feedback.
        execl(exe.c_str(), exe.c_str(), storeOption.c_str(), storePlace.c_str(), "--data", data.c_str(),
              "--port", "0", static_cast<char*>(nullptr));
        // Reached only if execl fails. Unlike exit, it leaves without running the exit handlers or
        // flushing the buffers copied from the test process.
        _exit(127);
    }
    // The parent must give up its write end; otherwise the loop below would never see the end of
    // the pipe and would hang if the child stopped before printing a line.
    close(out[1]);
    std::string line;
    char ch = 0;
    while (read(out[0], &ch, 1) == 1 && ch != '\n')
        line += ch;
    close(out[0]);
    const std::string prefix = "listening on 127.0.0.1:";
    // Port 0 lets the system pick a free port, so this line is where the test learns the number.
    // The prefix is checked first because the substr below throws if the line is shorter than the
    // prefix.
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const int port = std::stoi(line.substr(prefix.size()));
    ASSERT_GT(port, 0);

    THttpClient c("http://127.0.0.1:" + std::to_string(port));
    const std::string digest = nimbra::ClientMD5Hex("from stdin");
    // The password is sent as its digest, and the validation code is the digest of that digest's
    // hex text.
    const json login =
        c.Post("/Common/DoUser.ashx?act=UserLogin",
               {{"username", "mia"}, {"password", digest}, {"validatecode", nimbra::MD5HexBytes(digest)}})
            .Json();
    EXPECT_EQ(login.value("success", false), true) << login.dump();
    const json info = c.Get("/Common/DoUser.ashx?act=GetUserInfo").Json();
    EXPECT_NE(info.value("SysConstantKeyValue", "").find("ktContacts_LatestVersion=9.8.7.6"),
              std::string::npos);

    // Feedback sent to the page is what the operator lists.
    EXPECT_EQ(
        c.Post("/korvanta2012/contact.html", {{"Name", "Mia"}, {"Message", "Please add birthdays"}}).Status,
        200);

    // A process killed by the signal would make WIFEXITED false, so the checks require the program
    // to handle SIGTERM and return 0. Waiting here also ensures that it has ended before the
    // listing is started on the same data folder.
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // Names just the data folder, even when the accounts are in PostgreSQL, because the feedback
    // is kept there in both cases.
    const std::string listCmd = "'" + exe + "' --data '" + data + "' list-feedback";
    FILE* listing = popen(listCmd.c_str(), "r");
    ASSERT_NE(listing, nullptr);
    std::string text;
    char buf[512];
    // A line longer than 511 characters arrives in pieces, which the appending joins again.
    while (std::fgets(buf, sizeof buf, listing))
        text += buf;
    EXPECT_EQ(pclose(listing), 0);
    EXPECT_NE(text.find("from 127.0.0.1  Mia\n    Please add birthdays\n"), std::string::npos) << text;
    EXPECT_NE(text.find("1 message(s)"), std::string::npos) << text;
}
