/*
 * Creates accounts, opens the store and carries the HTTP service from construction to shutdown.
 * The constructor ties options, store, clock, HTTP server and password checks together and
 * registers the routes, so the finished object can serve through Bind() and then Run(), through
 * Start() on a thread of its own, or one socket at a time through ServeConnection(). Request
 * handlers come back here for RequireSession(), which turns the session cookie into an account id
 * and gives PurgeNowAndThen() its chance to run.
 */
#include "NimbraServer.h"

#include "NimbraAuth.h"
#include "NimbraPages.h"
#include "NimbraPasswordCheck.h"
#include "NimbraServerParts.h"
#include "NimbraServerRouter.h"
#include "NimbraText.h"
#include "PgNimbraStore.h"
#include "SqliteNimbraStore.h"

#include <httplib.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <iostream>

#include <strings.h>

#ifndef NIMBRA_CLIENT_VERSION
#define NIMBRA_CLIENT_VERSION "1.0.0.1"
#endif

namespace nimbra {

std::string CreateAccount(TNimbraStore& AStore, const std::string& AName, const std::string& APassword,
                          const std::string& ANickName, const std::string& AEmail) {
    std::string err = ValidateName(AName);
    if (err.empty())
        err = ValidatePassword(APassword);
    if (err.empty())
        err = ValidateProfile(ANickName, AEmail);
    if (!err.empty())
        return err;
    TNimbraAccount account;
    account.Name = AName;
    account.NickName = ANickName;
    account.Email = AEmail;
    // Sign-in verifies the MD5 digest that the client sends, so the stored hash is made over that
    // digest and not over the password text.
    account.PasswordHash = HashPasswordDigest(ClientMD5Hex(APassword));
    if (account.PasswordHash.empty())
        return "The password could not be hashed!";
    if (!AStore.AddAccount(account))
        return "The user name \"" + AName + "\" is already taken!";
    return std::string();
}

std::string SetAccountPassword(TNimbraStore& AStore, const std::string& AName, const std::string& APassword) {
    std::string err = ValidatePassword(APassword);
    if (!err.empty())
        return err;
    const auto account = AStore.FindAccountByName(AName);
    if (!account)
        return "The user \"" + AName + "\" does not exist!";
    const std::string hash = HashPasswordDigest(ClientMD5Hex(APassword));
    if (hash.empty() || !AStore.UpdateAccountPassword(account->ID, hash))
        return "The password could not be changed!";
    return std::string();
}

namespace {

// A new store lets every client version sign in.
void PutDefaultConstants(TNimbraStore& AStore) {
    const std::array<std::pair<const char*, const char*>, 4> defaults = {{
        {"ktContacts_AllowClientLogin", "true"},
        {"ktContacts_NotAllowClientLoginReason", ""},
        {"ktContacts_LoginMinVersion", "1.0.0.0"},
        {"ktContacts_LatestVersion", NIMBRA_CLIENT_VERSION},
    }};
    // This runs at every opening of a store, so a constant that is already there must keep its
    // value. Names are compared without regard to case: an entry spelled in other case counts as
    // present and is left alone.
    const auto existing = AStore.ListConstants();
    for (const auto& [name, value] : defaults) {
        bool found = false;
        for (const auto& kv : existing)
            found = found || strcasecmp(kv.first.c_str(), name) == 0;
        if (!found)
            AStore.SetConstant(name, value);
    }
}

} // namespace

std::unique_ptr<TNimbraStore> OpenDataFolder(const std::string& ADataDir) {
    namespace fs = std::filesystem;
    if (ADataDir.empty())
        throw std::runtime_error("no data folder given");
    std::error_code ec;
    if (!fs::exists(ADataDir, ec)) {
        fs::create_directories(ADataDir, ec);
        if (ec)
            throw std::runtime_error("cannot create the data folder " + ADataDir + ": " + ec.message());
        // Only a folder made here is narrowed to its owner; one that existed before keeps its
        // permissions.
        fs::permissions(ADataDir, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    if (!fs::is_directory(ADataDir, ec))
        throw std::runtime_error(ADataDir + " is not a folder");
    auto store = std::make_unique<TSqliteNimbraStore>((fs::path(ADataDir) / "nimbra.db").string());
    PutDefaultConstants(*store);
    return store;
}

std::unique_ptr<TNimbraStore> OpenStore(const std::string& ADataDir, const std::string& ADatabase,
                                        std::size_t ADatabaseConnections) {
    if (ADatabase.empty())
        return OpenDataFolder(ADataDir);
    auto store = std::make_unique<TPgNimbraStore>(ADatabase, ADatabaseConnections);
    PutDefaultConstants(*store);
    return store;
}

// Members are initialised in the order the class declares them, not in the order of this list. The
// clock and the HTTP server read FOptions, because AOptions has been moved from by then, and the
// password checks keep working on the store and clock built before them, so the declaration order
// in the header matters.
TNimbraServer::TNimbraServer(TNimbraServerOptions AOptions, std::unique_ptr<TNimbraStore> AStore)
    : FOptions(std::move(AOptions)), FStore(std::move(AStore)),
      FClock(FOptions.Clock ? FOptions.Clock : SystemClock()), FHttp(NewNimbraHttpServer(FOptions)),
      FPasswordChecks(std::make_unique<TPasswordChecks>(FOptions, *FStore, *FClock)),
      FFeedback(std::make_unique<TFeedbackBox>(FOptions.FeedbackFile)) {
    if (!InitAuth())
        throw std::runtime_error("libsodium could not be initialised");
    PurgeNowAndThen();
    Routes();
}

TNimbraServer::~TNimbraServer() {
    // The thread runs a lambda that uses this object, so it has to end before the members go;
    // destroying a thread that is still joinable would also terminate the process.
    Stop();
    if (FThread.joinable())
        FThread.join();
}

int TNimbraServer::Bind() {
    if (FOptions.Port == 0)
        return FHttp->bind_to_any_port(FOptions.Listen);
    return FHttp->bind_to_port(FOptions.Listen, FOptions.Port) ? FOptions.Port : -1;
}

bool TNimbraServer::Run() {
    return FHttp->listen_after_bind();
}

int TNimbraServer::Start() {
    const int port = Bind();
    if (port < 0)
        return -1;
    FThread = std::thread([this] { FHttp->listen_after_bind(); });
    // Waits at most 500 times 10 ms, about five seconds, for the listening thread to come up.
    for (int i = 0; i < 500 && !FHttp->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return FHttp->is_running() ? port : -1;
}

std::size_t TNimbraServer::PasswordCheckPeak() const {
    return FPasswordChecks->Peak();
}

bool TNimbraServer::ServeConnection(int ASocket) {
    return ServeNimbraConnection(*FHttp, ASocket);
}

void TNimbraServer::Stop() {
    if (FHttp)
        FHttp->stop();
}

void TNimbraServer::Routes() {
    TNimbraRouter router(*FHttp, FOptions);
    router.InstallFilters();
    RouteAccounts(router);
    RouteContacts(router);
    RoutePages(router);
    RouteUpgrade(router);
    RouteCardDav(router);
}

std::int64_t TNimbraServer::Now() const {
    return FClock->Seconds();
}

std::int64_t TNimbraServer::RequireSession(const httplib::Request& AReq, httplib::Response& ARes) {
    PurgeNowAndThen();
    const std::string token = CookieValue(AReq, kSessionCookie);
    // A cookie of any other length is answered with 401 without asking the store. Callers must
    // stop when they get 0, since the reply is already written.
    if (token.size() == 64) {
        const auto account =
            FStore->GetSessionAccount(SessionTokenHash(token), Now(), FOptions.SessionIdleSeconds);
        if (account)
            return *account;
    }
    SendResult(ARes, false, "Please login first!", 401);
    return 0;
}

void TNimbraServer::PurgeNowAndThen() {
    const std::int64_t now = Now();
    std::int64_t last = FLastPurge.load();
    // At most one round per 600 seconds. Of several threads that find a round due, the exchange
    // lets one through and the others return. FLastPurge starts at 0, so the constructor's call
    // purges at once. The time is set before the work, so a failed round is retried after the next
    // 600 seconds.
    if (now - last < 600 || !FLastPurge.compare_exchange_strong(last, now))
        return;
    try {
        FStore->PurgeSessions(now - FOptions.SessionIdleSeconds, now);
    } catch (const std::exception& e) {
        // Housekeeping only: the next round tries again.
        std::cerr << "nimbra-server: purging idle sessions failed: " << e.what() << '\n';
    }
}

} // namespace nimbra
