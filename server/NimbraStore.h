#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The service's storage, behind one small interface so that another
// database can take the place of SQLite. Every contact operation takes the
// account id and acts only on that account's rows.
namespace nimbra {

struct TNimbraAccount {
    std::int64_t ID = 0;
    std::string Name;
    std::string PasswordHash; // argon2id string of the client's MD5 digest
    std::string NickName;
    std::string Email;
};

// One item of a contact as the client sends and receives it.
struct TNimbraItem {
    std::int64_t ItemID = 0;
    std::string FieldTitle;
    std::string FieldType;
    std::string Content;
};

struct TNimbraContact {
    std::int64_t ContactID = 0;
    std::vector<TNimbraItem> Items; // in the order the client sent them
    std::vector<std::string> Tags;
    bool HasPhoto = false;
    std::int64_t PhotoVersion = 0; // changes whenever the photo changes
    std::int64_t UpdateTime = 0;   // unix seconds
};

// What one account may store; 0 or below: no limit.
struct TAccountLimits {
    std::int64_t MaxContacts = 0;
    std::int64_t MaxDataBytes = 0;  // item contents, in bytes
    std::int64_t MaxPhotoBytes = 0; // stored PNG bytes
};

// What an upload asks for. AContactID 0 creates a new contact.
struct TNimbraContactSave {
    std::int64_t ContactID = 0;
    std::vector<TNimbraItem> Items;
    std::vector<std::string> Tags;
    std::optional<std::string> PhotoPng; // set: replace the photo
    TAccountLimits Limits;               // a save that grows the account past them is refused
};

enum class TSaveResult { Saved, NotFound, TooManyContacts, DataQuota, PhotoQuota };

class TNimbraStore {
public:
    virtual ~TNimbraStore() = default;

    // Accounts. Names are unique without regard to ASCII letter case.
    virtual std::optional<std::int64_t> AddAccount(const TNimbraAccount& AAccount) = 0;
    virtual std::optional<TNimbraAccount> FindAccountByName(const std::string& AName) = 0;
    virtual std::optional<TNimbraAccount> GetAccount(std::int64_t AAccountID) = 0;
    virtual bool UpdateAccountProfile(std::int64_t AAccountID, const std::string& ANickName,
                                      const std::string& AEmail) = 0;
    virtual bool UpdateAccountPassword(std::int64_t AAccountID, const std::string& APasswordHash) = 0;

    // Sessions, keyed by a hash of the cookie token (the token itself is
    // never stored). GetSessionAccount refreshes the last use and forgets
    // sessions idle for longer than AMaxIdleSeconds.
    virtual void AddSession(const std::string& ATokenHash, std::int64_t AAccountID, std::int64_t ANow) = 0;
    virtual std::optional<std::int64_t> GetSessionAccount(const std::string& ATokenHash, std::int64_t ANow,
                                                          std::int64_t AMaxIdleSeconds) = 0;
    virtual void DeleteSession(const std::string& ATokenHash) = 0;
    virtual void DeleteOtherSessions(std::int64_t AAccountID, const std::string& AKeepTokenHash) = 0;
    virtual void PurgeSessions(std::int64_t AUnusedSince) = 0;

    // Client constants ("name=value" lines of GetUserInfo), in name order.
    virtual void SetConstant(const std::string& AName, const std::string& AValue) = 0;
    virtual std::vector<std::pair<std::string, std::string>> ListConstants() = 0;

    // Contacts. SaveContact writes items, tags and photo in one transaction;
    // an ItemID that is not one of this contact's items gets a new id. On
    // success AStored holds the contact as stored.
    virtual TSaveResult SaveContact(std::int64_t AAccountID, const TNimbraContactSave& AContact,
                                    std::int64_t ANow, TNimbraContact& AStored) = 0;
    // Contacts in id order; ASearchKey matches any item content (a literal
    // substring, ASCII letters in either case), ATag an exact tag name;
    // empty means no condition. ListContacts stops early, after at least
    // one contact, once the contents read pass AMaxContentBytes (0: no
    // limit); callers page on by the number of contacts they got.
    virtual std::int64_t CountContacts(std::int64_t AAccountID, const std::string& ASearchKey,
                                       const std::string& ATag) = 0;
    virtual std::vector<TNimbraContact> ListContacts(std::int64_t AAccountID, std::int64_t ALimit,
                                                     std::int64_t AStart, const std::string& ASearchKey,
                                                     const std::string& ATag,
                                                     std::size_t AMaxContentBytes = 0) = 0;
    // Deletes those of the ids that belong to the account; returns how many.
    virtual std::int64_t DeleteContacts(std::int64_t AAccountID,
                                        const std::vector<std::int64_t>& AContactIDs) = 0;
    virtual std::optional<std::string> GetPhoto(std::int64_t AAccountID, std::int64_t AContactID) = 0;

    // The account's tags in the order they were first used.
    virtual std::vector<std::string> ListTags(std::int64_t AAccountID) = 0;
};

} // namespace nimbra
