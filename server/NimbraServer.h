#pragma once

#include "NimbraClock.h"
#include "NimbraStore.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace nimbra {

struct TNimbraServerOptions {
    std::string Listen = "127.0.0.1";
    int Port = 8642;               // 0: any free port (see Bind)
    std::string UpgradeDir;        // served under "/korvanta/Update/Win32/"; empty: none
    std::string FeedbackFile;      // where the feedback page keeps messages; empty: none taken
    bool AllowRegistration = true; // the page "/Users/UserRegister.aspx"
    std::size_t MaxBodyBytes = 8u << 20;
    std::size_t MaxPhotoBytes = 2u << 20; // decoded PNG bytes
    unsigned MaxPhotoSide = 2048;         // pixels
    std::size_t MaxDeleteIds = 1000;
    std::size_t MaxItemsPerContact = 500;
    std::size_t MaxContentBytes = 64u << 10; // one item's content
    std::size_t MaxTagsPerContact = 100;
    std::size_t MaxTagChars = 100;
    std::size_t MaxCardProperties = 1000; // properties of one vCard the address book takes
    std::int64_t MaxPageSize = 5000;      // ListContact's limit is clamped to it
    std::int64_t SessionIdleSeconds = 30 * 24 * 3600;
    int LoginFailuresBeforeLock = 5; // per account name, consecutive
    int LoginLockSeconds = 30;
    // Behind a reverse proxy: the proxies' addresses. A request from one of
    // them counts for the client address the proxy put last into
    // X-Forwarded-For.
    std::vector<std::string> TrustedProxies;

    // Hostile and slow clients.
    std::size_t Workers = 32;      // threads serving connections
    int HeaderTimeoutSeconds = 10; // request line and headers, from the first wait
    int BodyGraceSeconds = 10;     // a body may take this long plus its size at the rate below
    std::size_t MinTransferBytesPerSecond = 16u << 10; // for bodies and replies
    int KeepAliveSeconds = 5;
    std::size_t KeepAliveMaxRequests = 100;
    std::size_t MaxConcurrentPasswordChecks = 2; // each argon2 check takes 64 MiB
    std::size_t MaxWaitingPasswordChecks = 8;    // beyond that: "busy" at once
    int PasswordCheckWaitSeconds = 5;
    int SignInBurst = 60; // per client address
    int SignInsPerMinute = 60;
    std::size_t MaxJsonDepth = 16;
    std::size_t MaxSearchKeyChars = 200;
    std::size_t MaxReplyBytes = 32u << 20; // a listing stops adding rows here
    std::int64_t MaxContactsPerAccount = 20000;
    std::int64_t MaxDataBytesPerAccount = std::int64_t(128) << 20;  // item contents
    std::int64_t MaxPhotoBytesPerAccount = std::int64_t(256) << 20; // stored PNG bytes

    // The time that lock expiry, session idling and sign-in pacing go by;
    // null: the system clock.
    std::shared_ptr<INimbraClock> Clock;
};

// Rules shared by the command line and the registration page.
// Returns an empty text when the account was created, else the reason.
std::string CreateAccount(TNimbraStore& AStore, const std::string& AName, const std::string& APassword,
                          const std::string& ANickName, const std::string& AEmail);
std::string SetAccountPassword(TNimbraStore& AStore, const std::string& AName, const std::string& APassword);

// Opens (creating when needed) the data folder and its database, and puts
// in the client constants a new folder starts with. Throws on failure.
std::unique_ptr<TNimbraStore> OpenDataFolder(const std::string& ADataDir);

// Opens the store the command line names: PostgreSQL when ADatabase is a
// "postgresql://" (or "postgres://") address or a libpq connection text,
// else SQLite in the data folder. Puts in the client constants a new store
// starts with. Throws on failure.
std::unique_ptr<TNimbraStore> OpenStore(const std::string& ADataDir, const std::string& ADatabase,
                                        std::size_t ADatabaseConnections = 8);

// Copies every account, session, constant, contact, tag and photo from one
// store into another (which must hold no account yet) in one transaction of
// the target, then compares the counts. Reports progress and the counts to
// ALog; returns an empty text on success, else the reason.
std::string MigrateStore(TNimbraStore& AFrom, TNimbraStore& ATo, std::ostream& ALog);

class TPasswordChecks;
class TFeedbackBox;
class TNimbraRouter;
class TBasicCache;

// A resource of the address-book door (see NimbraServerCardDav.cpp).
struct TDavTarget {
    enum TKind { tkRoot, tkPrincipal, tkHome, tkBook, tkCard } Kind = tkRoot;
    std::int64_t Account = 0;
    std::string Href, Principal, Home, Book;
    std::string CardName; // a card's name in the address book, decoded
};
struct TDavProp;
// The part of a request body that the card listings need.
struct TDavRequestView {
    bool AllProp = false;
    const std::vector<TDavProp>& Props;
    bool Version4 = false;
};

// The HTTP service. Handlers run on the HTTP library's worker threads; the
// store serialises its own access.
class TNimbraServer {
public:
    TNimbraServer(TNimbraServerOptions AOptions, std::unique_ptr<TNimbraStore> AStore);
    ~TNimbraServer();
    TNimbraServer(const TNimbraServer&) = delete;
    TNimbraServer& operator=(const TNimbraServer&) = delete;

    // Binds the configured address and port (port 0: any free port) and
    // returns the port, or -1.
    int Bind();
    // Serves until Stop(); call after Bind().
    bool Run();
    // For tests and benchmarks: Bind() and Run() on a thread of its own;
    // returns the port once the server accepts connections, or -1.
    int Start();
    void Stop();
    // Serves one connection on the calling thread and closes the socket,
    // without Bind() (the fuzz harness passes one end of a socket pair).
    bool ServeConnection(int ASocket);

    TNimbraStore& Store() { return *FStore; }
    // The most password checks that ran at the same time so far.
    std::size_t PasswordCheckPeak() const;

private:
    void Routes();
    // Each area puts its pages on the router (NimbraServer<Area>.cpp).
    void RouteAccounts(TNimbraRouter& ARouter);
    void RouteContacts(TNimbraRouter& ARouter);
    void RoutePages(TNimbraRouter& ARouter);
    void RouteUpgrade(TNimbraRouter& ARouter);
    void RouteCardDav(TNimbraRouter& ARouter);

    // The address-book door.
    void CardDav(const std::string& AMethod, const std::string& APath, const httplib::Request& AReq,
                 httplib::Response& ARes);
    // The account of the request's Basic sign-in, or 0 after answering.
    std::int64_t DavSignIn(const httplib::Request& AReq, httplib::Response& ARes);
    void ForgetDavSignIns(std::int64_t AAccountID);
    void DavGet(const TDavTarget& ATarget, const httplib::Request& AReq, httplib::Response& ARes);
    void DavPut(const TDavTarget& ATarget, const httplib::Request& AReq, httplib::Response& ARes);
    void DavDelete(const TDavTarget& ATarget, const httplib::Request& AReq, httplib::Response& ARes);
    void DavPropfind(const TDavTarget& ATarget, const httplib::Request& AReq, httplib::Response& ARes);
    void DavReport(const TDavTarget& ATarget, const httplib::Request& AReq, httplib::Response& ARes);
    void CardProps(const TDavTarget& ATarget, const std::vector<TNimbraCard>& ACards,
                   const TDavRequestView& ARequest, std::string& AOut);
    std::string CardText(std::int64_t AAccountID, const TNimbraCard& ACard, bool AVersion4);

    void DoUser(const httplib::Request& AReq, httplib::Response& ARes);
    void DoContact(const httplib::Request& AReq, httplib::Response& ARes);
    void DoContactTags(const httplib::Request& AReq, httplib::Response& ARes);
    void DoMessage(const httplib::Request& AReq, httplib::Response& ARes);
    void ContactPhoto(const httplib::Request& AReq, httplib::Response& ARes);
    void UpgradeFile(const httplib::Request& AReq, httplib::Response& ARes);
    void RegisterPage(const httplib::Request& AReq, httplib::Response& ARes);
    void FeedbackPage(const httplib::Request& AReq, httplib::Response& ARes);
    void AccountPage(const httplib::Request& AReq, httplib::Response& ARes);

    void UserLogin(const httplib::Request& AReq, httplib::Response& ARes);
    void GetUserInfo(std::int64_t AAccountID, httplib::Response& ARes);
    void UserLogout(const httplib::Request& AReq, httplib::Response& ARes);
    void EditUser(std::int64_t AAccountID, const httplib::Request& AReq, httplib::Response& ARes);
    void ChangeUserPwd(std::int64_t AAccountID, const httplib::Request& AReq, httplib::Response& ARes);
    void ListContact(std::int64_t AAccountID, const httplib::Request& AReq, httplib::Response& ARes);
    void UpdateContactDetail(std::int64_t AAccountID, const httplib::Request& AReq, httplib::Response& ARes);
    void DeleteContact(std::int64_t AAccountID, const httplib::Request& AReq, httplib::Response& ARes);

    // Unix seconds by the server's clock.
    std::int64_t Now() const;
    // The account of the request's session cookie, or 0 after answering 401.
    std::int64_t RequireSession(const httplib::Request& AReq, httplib::Response& ARes);
    // Forgets old sessions and sign-in bookkeeping now and then.
    void PurgeNowAndThen();

    TNimbraServerOptions FOptions;
    std::unique_ptr<TNimbraStore> FStore;
    std::shared_ptr<INimbraClock> FClock;
    std::unique_ptr<httplib::Server> FHttp;
    std::unique_ptr<TPasswordChecks> FPasswordChecks; // pace, gate and lock of password checks
    std::unique_ptr<TFeedbackBox> FFeedback;
    std::thread FThread;
    std::atomic<std::int64_t> FLastPurge{0};
    std::shared_ptr<TBasicCache> FBasicCache; // Basic sign-ins of the address book
};

} // namespace nimbra
