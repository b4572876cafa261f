#pragma once

#include "NimbraStore.h"

#include <cstddef>
#include <memory>
#include <string>

namespace nimbra {

class TPgPool;
class TPgConnection;

// PostgreSQL (libpq) behind the same interface, for several server
// processes on one database. A pool of connections serves the handler
// threads; every value is a bound parameter; each operation that writes
// runs in one transaction, and rows an operation must see unchanged (the
// account's usage, a name's sign-in failures) are locked first, so that
// processes on other machines keep the same rules as threads of one.
// The server creates and migrates the schema itself (table NimbraSchema).
class TPgNimbraStore final : public TNimbraStore {
public:
    // AConnInfo: a "postgresql://" address or a libpq "key=value" text;
    // AMaxConnections: the most connections this process opens.
    TPgNimbraStore(const std::string& AConnInfo, std::size_t AMaxConnections);
    ~TPgNimbraStore() override;
    TPgNimbraStore(const TPgNimbraStore&) = delete;
    TPgNimbraStore& operator=(const TPgNimbraStore&) = delete;

    // The schema version this build creates and understands.
    static int SchemaVersion();

    std::optional<std::int64_t> AddAccount(const TNimbraAccount& AAccount) override;
    std::optional<TNimbraAccount> FindAccountByName(const std::string& AName) override;
    std::optional<TNimbraAccount> GetAccount(std::int64_t AAccountID) override;
    bool UpdateAccountProfile(std::int64_t AAccountID, const std::string& ANickName,
                              const std::string& AEmail) override;
    bool UpdateAccountPassword(std::int64_t AAccountID, const std::string& APasswordHash,
                               const std::string* AKeepTokenHash = nullptr) override;

    void AddSession(const std::string& ATokenHash, std::int64_t AAccountID, std::int64_t ANow,
                    const std::string& AEndTokenHash = std::string()) override;
    std::optional<std::int64_t> GetSessionAccount(const std::string& ATokenHash, std::int64_t ANow,
                                                  std::int64_t AMaxIdleSeconds) override;
    void DeleteSession(const std::string& ATokenHash) override;
    void PurgeSessions(std::int64_t AUnusedSince, std::int64_t ANow) override;

    std::int64_t BeginLoginCheck(const std::string& ANameKey, std::int64_t ANow,
                                 const TLoginPolicy& APolicy) override;
    void EndLoginCheck(std::int64_t AReservation, const std::string& ANameKey, std::optional<bool> ASuccess,
                       std::int64_t ANow, const TLoginPolicy& APolicy) override;
    bool TakeSignInToken(const std::string& AAddress, double ANow, double ABurst, double APerSecond) override;

    void SetConstant(const std::string& AName, const std::string& AValue) override;
    std::vector<std::pair<std::string, std::string>> ListConstants() override;

    TSaveResult SaveContact(std::int64_t AAccountID, const TNimbraContactSave& AContact, std::int64_t ANow,
                            TNimbraContact& AStored) override;
    std::int64_t CountContacts(std::int64_t AAccountID, const std::string& ASearchKey,
                               const std::string& ATag) override;
    std::vector<TNimbraContact> ListContacts(std::int64_t AAccountID, std::int64_t ALimit,
                                             std::int64_t AStart, const std::string& ASearchKey,
                                             const std::string& ATag,
                                             std::size_t AMaxContentBytes = 0) override;
    std::int64_t DeleteContacts(std::int64_t AAccountID,
                                const std::vector<std::int64_t>& AContactIDs) override;
    std::optional<std::string> GetPhoto(std::int64_t AAccountID, std::int64_t AContactID) override;
    std::vector<std::string> ListTags(std::int64_t AAccountID) override;

    std::int64_t CardSyncSeq(std::int64_t AAccountID) override;
    std::vector<TCardState> ListCards(std::int64_t AAccountID, std::int64_t AAfterSeq) override;
    std::optional<TCardState> FindCard(std::int64_t AAccountID, const std::string& AHref) override;
    std::vector<TNimbraCard> GetCards(std::int64_t AAccountID,
                                      const std::vector<std::int64_t>& AContactIDs) override;
    std::int64_t AddAppPassword(std::int64_t AAccountID, const std::string& AName, const std::string& AHash,
                                std::int64_t ANow) override;
    std::vector<TAppPassword> ListAppPasswords(std::int64_t AAccountID) override;
    bool DeleteAppPassword(std::int64_t AAccountID, std::int64_t AID) override;
    std::optional<std::int64_t> FindAppPassword(const std::string& AHash, std::int64_t ANow) override;

    std::vector<TNimbraAccount> ListAccounts() override;
    std::vector<TNimbraSession> ListSessions() override;
    TStoreCounts Counts() override;
    std::unique_ptr<TNimbraImportSink> BeginImport() override;

private:
    class TImportSink;
    void CreateSchema();
    std::unique_ptr<TPgPool> FPool;
};

} // namespace nimbra
