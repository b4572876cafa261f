/*
 * Implements the TNimbraStore interface over one SQLite connection that lives as long as the
 * object. Callers pass in the current time, and tokens and passwords as hashes, which are stored
 * as given. In the account, session and login calls an expected miss comes back as an empty
 * optional, false or 0, while a database error is thrown as TStoreError. Private helpers work on
 * the same connection inside the public calls, so locking is the public method's task.
 */
#pragma once

#include "NimbraPolicy.h"
#include "NimbraStore.h"

#include <mutex>
#include <stdexcept>
#include <string>

// A forward declaration is enough for the pointer and keeps sqlite3.h out of files that include
// this one.
struct sqlite3;

namespace nimbra {

// SQLite (WAL) in one file "nimbra.db" of the data folder. One connection,
// serialised by a mutex; every value is a bound parameter.
class TSqliteNimbraStore final : public TNimbraStore {
public:
    // Creates the file if it is missing; throws TStoreError when it cannot be opened or set up.
    explicit TSqliteNimbraStore(const std::string& ADatabasePath);
    ~TSqliteNimbraStore() override;
    // A copy would close the same connection twice.
    TSqliteNimbraStore(const TSqliteNimbraStore&) = delete;
    TSqliteNimbraStore& operator=(const TSqliteNimbraStore&) = delete;

    // Gives the new id, or none when the name is taken. AAccount.ID is not read.
    std::optional<std::int64_t> AddAccount(const TNimbraAccount& AAccount) override;
    std::optional<TNimbraAccount> FindAccountByName(const std::string& AName) override;
    std::optional<TNimbraAccount> GetAccount(std::int64_t AAccountID) override;
    // False when no such account exists.
    bool UpdateAccountProfile(std::int64_t AAccountID, const std::string& ANickName,
                              const std::string& AEmail) override;
    // With AKeepTokenHash set, the account's sessions other than that one end; with null they all
    // go on. False, with nothing changed, for an unknown account.
    bool UpdateAccountPassword(std::int64_t AAccountID, const std::string& APasswordHash,
                               const std::string* AKeepTokenHash = nullptr) override;

    // AEndTokenHash names a session to replace; leave it empty to end none. Throws when the new
    // session cannot be stored.
    void AddSession(const std::string& ATokenHash, std::int64_t AAccountID, std::int64_t ANow,
                    const std::string& AEndTokenHash = std::string()) override;
    // Not a pure read: it may delete an expired session or move its last use to ANow. None means
    // unknown or expired.
    std::optional<std::int64_t> GetSessionAccount(const std::string& ATokenHash, std::int64_t ANow,
                                                  std::int64_t AMaxIdleSeconds) override;
    void DeleteSession(const std::string& ATokenHash) override;
    // AUnusedSince is a point in time, not a duration; ANow sets the age limits for the login
    // tables.
    void PurgeSessions(std::int64_t AUnusedSince, std::int64_t ANow) override;

    // Returns a reservation to hand to EndLoginCheck, or 0 when the check may not start. Use the
    // same ANameKey in both calls: unlike account names it is matched case by case, so 'Bob' and
    // 'bob' would be counted apart.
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

    // Ordered by id, password hashes included.
    std::vector<TNimbraAccount> ListAccounts() override;
    std::vector<TNimbraSession> ListSessions() override;
    TStoreCounts Counts() override;

private:
    void Exec(const char* ASql);
    // Called from the constructor, before other threads can reach the object, hence without the
    // mutex.
    void CreateSchema();
    void CreateUsage();
    void CreateCards();
    void WriteCard(std::int64_t AAccountID, std::int64_t AContactID, const TNimbraContactSave& AContact);
    void PruneTags(std::int64_t AAccountID);
    TAccountUsage Usage(std::int64_t AAccountID);
    TLoginFailures ReadLoginFailures(const std::string& ANameKey);
    std::vector<std::string> ContactTags(std::int64_t AContactID);
    // The parts of SaveContact, inside its transaction. TouchContact
    // creates the contact (AContactID 0) or stamps the account's contact;
    // none when the account has no such contact.
    std::optional<std::int64_t> TouchContact(std::int64_t AAccountID, std::int64_t AContactID,
                                             std::int64_t ANow, std::int64_t& APhotoVersion);
    std::vector<TStoredItem> StoredItems(std::int64_t AContactID);
    std::int64_t StoredPhotoBytes(std::int64_t AContactID);
    // Returns the items with their ids as stored.
    std::vector<TNimbraItem> WriteItems(std::int64_t AContactID, const std::vector<TNimbraItem>& AItems,
                                        const TItemPlan& APlan);
    void WriteTags(std::int64_t AAccountID, std::int64_t AContactID, const std::vector<std::string>& ATags);
    // Returns the new photo version.
    std::int64_t WritePhoto(std::int64_t AContactID, const std::string& APng, std::int64_t APhotoVersion);
    // Owned: opened by the constructor, closed by the destructor. It is opened with
    // SQLITE_OPEN_NOMUTEX, so SQLite does not serialise its use and FMutex has to.
    sqlite3* FDB = nullptr;
    // Not recursive: a method that holds it must not call a public method that locks it again,
    // only helpers that take no lock.
    std::mutex FMutex;
};

} // namespace nimbra
