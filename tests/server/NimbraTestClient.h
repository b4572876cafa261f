#pragma once

// A libcurl client that speaks to nimbra-server the way the contact manager
// does (form POSTs, one cookie store per client), and a fixture that runs a
// real server on a free loopback port with a fresh data folder.

#include "NimbraServer.h"
#include "NimbraText.h"
#ifdef NIMBRA_TEST_POSTGRESQL
#include "PgTestCluster.h"
#endif

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

namespace nimbra_test {

using TForm = std::vector<std::pair<std::string, std::string>>;

struct THttpReply {
    long Status = 0;
    std::string Body;
    std::string Headers;
    std::string Error; // curl's error text when the exchange failed
    nlohmann::json Json() const { return nlohmann::json::parse(Body, nullptr, false); }
};

class THttpClient {
public:
    explicit THttpClient(std::string ABase) : FBase(std::move(ABase)), FCurl(curl_easy_init()) {
        curl_easy_setopt(FCurl, CURLOPT_COOKIEFILE, ""); // in-memory cookie store
        curl_easy_setopt(FCurl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(FCurl, CURLOPT_TIMEOUT, 60L);
    }
    ~THttpClient() { curl_easy_cleanup(FCurl); }
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    static std::string Encode(const TForm& AForm) {
        std::string body;
        for (const auto& [name, value] : AForm) {
            if (!body.empty())
                body += '&';
            char* n = curl_easy_escape(nullptr, name.data(), static_cast<int>(name.size()));
            char* v = curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size()));
            body += std::string(n) + "=" + v;
            curl_free(n);
            curl_free(v);
        }
        return body;
    }

    THttpReply Post(const std::string& APath, const TForm& AForm = {}) {
        return PostRaw(APath, Encode(AForm), "application/x-www-form-urlencoded");
    }

    THttpReply PostRaw(const std::string& APath, const std::string& ABody, const std::string& AContentType) {
        Common(APath);
        curl_easy_setopt(FCurl, CURLOPT_POST, 1L);
        curl_easy_setopt(FCurl, CURLOPT_POSTFIELDS, ABody.data());
        curl_easy_setopt(FCurl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ABody.size()));
        const std::string ct = "Content-Type: " + AContentType;
        curl_slist* headers = curl_slist_append(nullptr, ct.c_str());
        for (const std::string& h : FExtraHeaders)
            headers = curl_slist_append(headers, h.c_str());
        curl_easy_setopt(FCurl, CURLOPT_HTTPHEADER, headers);
        THttpReply r = Perform();
        curl_easy_setopt(FCurl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        curl_slist_free_all(headers);
        return r;
    }

    THttpReply Get(const std::string& APath) {
        Common(APath);
        curl_easy_setopt(FCurl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        curl_easy_setopt(FCurl, CURLOPT_HTTPGET, 1L);
        return Perform();
    }

    // Any method (PROPFIND, REPORT, PUT, DELETE ...) with a body and
    // request headers.
    THttpReply Send(const std::string& AMethod, const std::string& APath, const std::string& ABody = {},
                    const std::vector<std::string>& AHeaders = {}) {
        Common(APath);
        curl_easy_setopt(FCurl, CURLOPT_CUSTOMREQUEST, AMethod.c_str());
        curl_easy_setopt(FCurl, CURLOPT_NOBODY, AMethod == "HEAD" ? 1L : 0L);
        curl_easy_setopt(FCurl, CURLOPT_POSTFIELDS, ABody.data());
        curl_easy_setopt(FCurl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ABody.size()));
        curl_slist* headers = nullptr;
        for (const std::string& h : AHeaders)
            headers = curl_slist_append(headers, h.c_str());
        for (const std::string& h : FExtraHeaders)
            headers = curl_slist_append(headers, h.c_str());
        curl_easy_setopt(FCurl, CURLOPT_HTTPHEADER, headers);
        THttpReply r = Perform();
        curl_easy_setopt(FCurl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        curl_easy_setopt(FCurl, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
        curl_easy_setopt(FCurl, CURLOPT_NOBODY, 0L);
        curl_slist_free_all(headers);
        return r;
    }
    // A header of the last reply (the first of that name), or empty.
    static std::string HeaderValue(const THttpReply& AReply, const std::string& AName) {
        std::size_t pos = 0;
        while (pos < AReply.Headers.size()) {
            const std::size_t end = AReply.Headers.find("\r\n", pos);
            const std::string line =
                AReply.Headers.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            if (line.size() > AName.size() && line[AName.size()] == ':' &&
                strncasecmp(line.c_str(), AName.c_str(), AName.size()) == 0) {
                const std::size_t v = line.find_first_not_of(' ', AName.size() + 1);
                return v == std::string::npos ? std::string() : line.substr(v);
            }
            if (end == std::string::npos)
                break;
            pos = end + 2;
        }
        return std::string();
    }

    // Sends the following requests to another server (the cookies stay).
    void SetBase(std::string ABase) { FBase = std::move(ABase); }

    // Sends from this loopback address (127.0.0.x), so that one test can
    // play several client machines.
    void SetSourceAddress(const std::string& AAddress) {
        FSource = AAddress;
        curl_easy_setopt(FCurl, CURLOPT_INTERFACE, FSource.empty() ? nullptr : FSource.c_str());
    }
    // Extra request headers for the following requests.
    void SetHeaders(std::vector<std::string> AHeaders) { FExtraHeaders = std::move(AHeaders); }

    // Forgets the session cookie (the client's sign-out clears its store).
    void ClearCookies() { curl_easy_setopt(FCurl, CURLOPT_COOKIELIST, "ALL"); }
    // Sends this cookie text with every request (besides the store's).
    void SetCookieHeader(std::string ACookie) { FCookie = std::move(ACookie); }
    // The value of a cookie that the last reply set, from its headers.
    static std::string SetCookieValue(const THttpReply& AReply, const std::string& AName) {
        const std::string key = "Set-Cookie: " + AName + "=";
        const std::size_t pos = AReply.Headers.find(key);
        if (pos == std::string::npos)
            return std::string();
        const std::size_t start = pos + key.size();
        return AReply.Headers.substr(start, AReply.Headers.find_first_of(";\r\n", start) - start);
    }

private:
    void Common(const std::string& APath) {
        FUrl = FBase + APath;
        curl_easy_setopt(FCurl, CURLOPT_URL, FUrl.c_str());
        curl_easy_setopt(FCurl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(FCurl, CURLOPT_TIMEOUT, 60L);
        curl_easy_setopt(FCurl, CURLOPT_WRITEFUNCTION, &THttpClient::Write);
        curl_easy_setopt(FCurl, CURLOPT_HEADERFUNCTION, &THttpClient::Write);
        curl_easy_setopt(FCurl, CURLOPT_COOKIE, FCookie.empty() ? nullptr : FCookie.c_str());
    }
    THttpReply Perform() {
        THttpReply r;
        curl_easy_setopt(FCurl, CURLOPT_WRITEDATA, &r.Body);
        curl_easy_setopt(FCurl, CURLOPT_HEADERDATA, &r.Headers);
        const CURLcode rc = curl_easy_perform(FCurl);
        if (rc != CURLE_OK)
            r.Error = curl_easy_strerror(rc);
        curl_easy_getinfo(FCurl, CURLINFO_RESPONSE_CODE, &r.Status);
        return r;
    }
    static size_t Write(char* AData, size_t ASize, size_t ACount, void* AUser) {
        static_cast<std::string*>(AUser)->append(AData, ASize * ACount);
        return ASize * ACount;
    }

    std::string FBase;
    std::string FUrl;
    std::string FCookie;
    std::string FSource;
    std::vector<std::string> FExtraHeaders;
    CURL* FCurl;
};

// The contact manager's reading of a listing reply: four literal rewrites
// of the whole text, then JSON.
inline std::string ReplaceAll(std::string AText, const std::string& AFrom, const std::string& ATo) {
    std::size_t pos = 0;
    while ((pos = AText.find(AFrom, pos)) != std::string::npos) {
        AText.replace(pos, AFrom.size(), ATo);
        pos += ATo.size();
    }
    return AText;
}

inline nlohmann::json ClientReadListing(const std::string& ABody) {
    std::string t = ABody;
    t = ReplaceAll(t, "\"ContactObj\":\"", "\"ContactObj\":");
    t = ReplaceAll(t, "\",\"ContactTags\"", ",\"ContactTags\"");
    t = ReplaceAll(t, "\\\"", "\"");
    t = ReplaceAll(t, "\\\\u", "\\u");
    return nlohmann::json::parse(t, nullptr, false);
}

// The contact manager's reading of an upload reply's ContactObj: the
// member's decoded text, two rewrites, wrapped into an object and parsed.
inline nlohmann::json ClientReadUploadItems(const nlohmann::json& AReply) {
    std::string t = AReply.at("ContactObj").get<std::string>();
    t = ReplaceAll(t, "\\\"", "\"");
    t = ReplaceAll(t, "\\\\u", "\\u");
    const nlohmann::json doc = nlohmann::json::parse("{\"ContactObj\":" + t + "}", nullptr, false);
    return doc.is_discarded() ? doc : doc.at("ContactObj");
}

struct TItem {
    std::string FieldTitle;
    std::string FieldType;
    std::string Content;
    long long ItemID = 0;
};

// The contact JSON the contact manager uploads in the field "p".
inline std::string ContactJson(long long AID, const std::vector<TItem>& AItems,
                               const std::string& ATags = "") {
    nlohmann::ordered_json data = nlohmann::ordered_json::array();
    for (const TItem& i : AItems) {
        nlohmann::ordered_json o;
        o["ItemID"] = i.ItemID;
        o["FieldTitle"] = i.FieldTitle;
        o["FieldType"] = i.FieldType;
        o["Content"] = i.Content;
        data.push_back(o);
    }
    nlohmann::ordered_json c;
    c["ID"] = AID;
    c["DATA"] = data;
    c["DELITEMS"] = "";
    c["TAGITEMS"] = ATags;
    return c.dump();
}

// A temporary folder removed at the end of the test.
class TTempDir {
public:
    TTempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "nimbra-test-XXXXXX").string();
        if (char* p = mkdtemp(tmpl.data()))
            FPath = p;
    }
    ~TTempDir() {
        std::error_code ec;
        if (!FPath.empty())
            std::filesystem::remove_all(FPath, ec);
    }
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

#ifdef NIMBRA_TEST_POSTGRESQL
// This test program runs every server test against PostgreSQL: one private
// cluster for the whole run, a new database for every server.
inline TPgTestCluster& SharedPgCluster() {
    static TPgTestCluster cluster;
    static const bool started = cluster.Start();
    (void)started;
    return cluster;
}

// A new empty PostgreSQL database; fails the test with the reason when
// PostgreSQL cannot start.
inline std::string NewTestDatabase() {
    TPgTestCluster& cluster = SharedPgCluster();
    if (!cluster.Running()) {
        ADD_FAILURE() << "PostgreSQL could not start, so the PostgreSQL store cannot be tested: "
                      << cluster.ErrorText();
        return std::string();
    }
    const std::string conn = cluster.NewDatabase();
    if (conn.empty())
        ADD_FAILURE() << cluster.ErrorText();
    return conn;
}
#endif

// The store a test server runs on: SQLite in the folder, or (in the
// PostgreSQL test program) a new PostgreSQL database. ADatabase receives
// the database's connection text (empty for SQLite).
inline std::unique_ptr<nimbra::TNimbraStore> NewTestStore(const std::string& AFolder,
                                                          std::string* ADatabase = nullptr) {
#ifdef NIMBRA_TEST_POSTGRESQL
    (void)AFolder;
    const std::string conn = NewTestDatabase();
    if (ADatabase)
        *ADatabase = conn;
    if (conn.empty())
        return nullptr;
    return nimbra::OpenStore(std::string(), conn, 8);
#else
    if (ADatabase)
        ADatabase->clear();
    return nimbra::OpenDataFolder(AFolder);
#endif
}

class TServerFixture : public ::testing::Test {
protected:
    static constexpr const char* kLogin = "/Common/DoUser.ashx?act=UserLogin";
    static constexpr const char* kUserInfo = "/Common/DoUser.ashx?act=GetUserInfo";
    static constexpr const char* kLogout = "/Common/DoUser.ashx?act=UserLogout";
    static constexpr const char* kEditUser = "/Common/DoUser.ashx?act=EditUser2";
    static constexpr const char* kChangePwd = "/Common/DoUser.ashx?act=ChangeUserPwd2";
    static constexpr const char* kList = "/Contacts/DoContact.ashx?act=ListContact";
    static constexpr const char* kTags = "/Contacts/DoContactTags.ashx?act=ListTags";
    static constexpr const char* kUpload = "/Contacts/DoContact.ashx?act=UpdateContactDetail";
    static constexpr const char* kDelete = "/Contacts/DoContact.ashx?act=DeleteContact";
    static constexpr const char* kMessage = "/Common/DoMessage.ashx?act=GetMessage";

    virtual void Configure(nimbra::TNimbraServerOptions&) {}

    void SetUp() override {
        ASSERT_FALSE(FData.Path().empty());
        nimbra::TNimbraServerOptions options;
        options.Listen = "127.0.0.1";
        options.Port = 0;
        Configure(options);
        auto store = NewTestStore(FData.Path() + "/data", &FDatabase);
        ASSERT_TRUE(store);
        FServer = std::make_unique<nimbra::TNimbraServer>(options, std::move(store));
        FPort = FServer->Start();
        ASSERT_GT(FPort, 0);
        FBase = "http://127.0.0.1:" + std::to_string(FPort);
    }
    void TearDown() override { FServer.reset(); }

    std::unique_ptr<THttpClient> NewClient() { return std::make_unique<THttpClient>(FBase); }

    void AddUser(const std::string& AName, const std::string& APassword, const std::string& ANick = "",
                 const std::string& AEmail = "") {
        ASSERT_EQ(nimbra::CreateAccount(FServer->Store(), AName, APassword, ANick, AEmail), "");
    }

    // The contact manager's sign-in form.
    static TForm LoginForm(const std::string& AName, const std::string& APassword) {
        const std::string digest = nimbra::ClientMD5Hex(APassword);
        return {{"username", AName}, {"password", digest}, {"validatecode", nimbra::MD5HexBytes(digest)}};
    }

    nlohmann::json Login(THttpClient& AClient, const std::string& AName, const std::string& APassword) {
        return AClient.Post(kLogin, LoginForm(AName, APassword)).Json();
    }

    // A signed-in client of a new account.
    std::unique_ptr<THttpClient> SignedIn(const std::string& AName, const std::string& APassword = "secret") {
        AddUser(AName, APassword);
        auto c = NewClient();
        const auto reply = Login(*c, AName, APassword);
        EXPECT_EQ(reply.value("success", false), true) << reply.dump();
        return c;
    }

    static nlohmann::json Upload(THttpClient& AClient, const std::string& AContactJson,
                                 const std::string& APhoto = "") {
        return AClient.Post(kUpload, {{"p", AContactJson}, {"p2", APhoto}}).Json();
    }

    static nlohmann::json List(THttpClient& AClient, long long ALimit = 1000, long long AStart = 0) {
        const THttpReply r = AClient.Post(kList, {{"limit", std::to_string(ALimit)},
                                                  {"start", std::to_string(AStart)},
                                                  {"searchKey", ""},
                                                  {"tag", ""}});
        return ClientReadListing(r.Body);
    }

    TTempDir FData;
    std::string FDatabase; // the PostgreSQL database, when the tests run on one
    std::unique_ptr<nimbra::TNimbraServer> FServer;
    int FPort = 0;
    std::string FBase;
};

} // namespace nimbra_test
