#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// The service's storage, behind one small interface so that another
// database can take the place of SQLite. Every contact operation takes the
// account id and acts only on that account's rows.
namespace nimbra {

// Raised when the database cannot do what was asked (damaged file, full
// disk, lost connection); the handlers turn it into a failed reply.
class TStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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
    // From the address-book door: the card's name in the address book
    // (a deleted card of that name is forgotten) and the properties of the
    // card that no item holds. Unset: they stay as they are.
    std::optional<std::string> CardHref;
    std::optional<std::string> CardKept;
};

// How the address book sees a contact. Every contact has a card state; its
// Seq changes with every save (from either door) and it stays behind as a
// tombstone (Deleted) when the contact goes, so that a client's sync token
// (the highest Seq it saw) tells what changed since. Href: the card's name
// in the address book, as a client put it, else DefaultCardHref.
struct TCardState {
    std::int64_t ContactID = 0;
    std::string Href;
    std::int64_t Seq = 0;
    bool Deleted = false;
};

// A contact with its card state and the card's properties that no item
// holds (see CardDavCard.h).
struct TNimbraCard {
    TCardState State;
    TNimbraContact Contact;
    std::string Kept;
};

// A card nobody named: "nimbra-<contact id>.vcf".
std::string DefaultCardHref(std::int64_t AContactID);
// The contact id of a default name; 0 for any other name.
std::int64_t DefaultCardHrefID(const std::string& AHref);

// A password for one device, to sign in to the address book; the store
// keeps only its hash.
struct TAppPassword {
    std::int64_t ID = 0;
    std::string Name;
    std::int64_t CreateTime = 0;
    std::int64_t LastUse = 0;
};

enum class TSaveResult { Saved, NotFound, TooManyContacts, DataQuota, PhotoQuota };

// The lock after wrong passwords. A check that never reported back (its
// process ended) stops counting after CheckTimeoutSeconds.
struct TLoginPolicy {
    int FailuresBeforeLock = 5;
    int LockSeconds = 30;
    int CheckTimeoutSeconds = 120;
};

// A session row as the store keeps it (for moving a store).
struct TNimbraSession {
    std::string TokenHash;
    std::int64_t AccountID = 0;
    std::int64_t CreateTime = 0;
    std::int64_t LastUse = 0;
};

// How much a store holds, to compare two stores after a move.
struct TStoreCounts {
    std::int64_t Accounts = 0, Sessions = 0, Constants = 0, Contacts = 0, Items = 0, Tags = 0,
                 ContactTags = 0, Photos = 0, PhotoBytes = 0, ContentBytes = 0;
    bool operator==(const TStoreCounts&) const = default;
};

// Receives a whole store in one transaction: nothing is visible before
// Commit(), and a sink destroyed without Commit() leaves the target as it
// was. Rows keep their ids, so clients keep their contact and item ids.
class TNimbraImportSink {
public:
    virtual ~TNimbraImportSink() = default;
    virtual void Constant(const std::string& AName, const std::string& AValue) = 0;
    // ATags: the account's tags in the order they were first used.
    virtual void Account(const TNimbraAccount& AAccount, const std::vector<std::string>& ATags) = 0;
    virtual void Session(const TNimbraSession& ASession) = 0;
    // Contacts of an account that was given before; APhotos: the PNG of each
    // contact that has one, in the order of the contacts that have one.
    virtual void Contacts(std::int64_t AAccountID, const std::vector<TNimbraContact>& AContacts,
                          const std::vector<std::string>& APhotos) = 0;
    // What the target holds so far, inside the transaction.
    virtual TStoreCounts CountsSoFar() = 0;
    virtual void Commit() = 0;
};

class TNimbraStore {
public:
    virtual ~TNimbraStore() = default;

    // Accounts. Names are unique without regard to ASCII letter case.
    virtual std::optional<std::int64_t> AddAccount(const TNimbraAccount& AAccount) = 0;
    virtual std::optional<TNimbraAccount> FindAccountByName(const std::string& AName) = 0;
    virtual std::optional<TNimbraAccount> GetAccount(std::int64_t AAccountID) = 0;
    virtual bool UpdateAccountProfile(std::int64_t AAccountID, const std::string& ANickName,
                                      const std::string& AEmail) = 0;
    // With AKeepTokenHash set, the account's other sessions end in the same
    // transaction.
    virtual bool UpdateAccountPassword(std::int64_t AAccountID, const std::string& APasswordHash,
                                       const std::string* AKeepTokenHash = nullptr) = 0;

    // Sessions, keyed by a hash of the cookie token (the token itself is
    // never stored). GetSessionAccount refreshes the last use and forgets
    // sessions idle for longer than AMaxIdleSeconds.
    // AEndTokenHash (when not empty): the session this one replaces, ended
    // in the same transaction.
    virtual void AddSession(const std::string& ATokenHash, std::int64_t AAccountID, std::int64_t ANow,
                            const std::string& AEndTokenHash = std::string()) = 0;
    virtual std::optional<std::int64_t> GetSessionAccount(const std::string& ATokenHash, std::int64_t ANow,
                                                          std::int64_t AMaxIdleSeconds) = 0;
    virtual void DeleteSession(const std::string& ATokenHash) = 0;
    // Forgets sessions unused since AUnusedSince, and sign-in bookkeeping
    // (failure counts, pacing) nobody touched for a day.
    virtual void PurgeSessions(std::int64_t AUnusedSince, std::int64_t ANow) = 0;

    // Sign-in bookkeeping, shared by every server process on the store.
    // ANameKey is the account name as the lock counts it. BeginLoginCheck
    // reserves one password check: 0 while the name is locked, or while the
    // failures so far and the checks still running could reach the lock;
    // else a reservation, which EndLoginCheck ends with the check's result
    // (none: the check came to no result).
    virtual std::int64_t BeginLoginCheck(const std::string& ANameKey, std::int64_t ANow,
                                         const TLoginPolicy& APolicy) = 0;
    virtual void EndLoginCheck(std::int64_t AReservation, const std::string& ANameKey,
                               std::optional<bool> ASuccess, std::int64_t ANow,
                               const TLoginPolicy& APolicy) = 0;
    // Takes one sign-in from the client address's bucket of ABurst, which
    // refills at APerSecond; false when it is empty. ANow: unix seconds.
    virtual bool TakeSignInToken(const std::string& AAddress, double ANow, double ABurst,
                                 double APerSecond) = 0;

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

    // The address book. CardSyncSeq: the highest Seq of the account's
    // cards (0: none yet). ListCards with AAfterSeq 0: the live cards;
    // else the cards, live and deleted, changed after AAfterSeq; in Seq
    // order. FindCard: the live card of that name. GetCards: the live
    // cards of those contacts that belong to the account, in the order
    // asked.
    virtual std::int64_t CardSyncSeq(std::int64_t AAccountID) = 0;
    virtual std::vector<TCardState> ListCards(std::int64_t AAccountID, std::int64_t AAfterSeq) = 0;
    virtual std::optional<TCardState> FindCard(std::int64_t AAccountID, const std::string& AHref) = 0;
    virtual std::vector<TNimbraCard> GetCards(std::int64_t AAccountID,
                                              const std::vector<std::int64_t>& AContactIDs) = 0;

    // App passwords, by the hash of the password (SessionTokenHash).
    // FindAppPassword notes the use and returns the account.
    virtual std::int64_t AddAppPassword(std::int64_t AAccountID, const std::string& AName,
                                        const std::string& AHash, std::int64_t ANow) = 0;
    virtual std::vector<TAppPassword> ListAppPasswords(std::int64_t AAccountID) = 0;
    virtual bool DeleteAppPassword(std::int64_t AAccountID, std::int64_t AID) = 0;
    virtual std::optional<std::int64_t> FindAppPassword(const std::string& AHash, std::int64_t ANow) = 0;

    // Moving a store: every account and session in id order, the counts,
    // and (for a store that can take one) an import.
    virtual std::vector<TNimbraAccount> ListAccounts() = 0;
    virtual std::vector<TNimbraSession> ListSessions() = 0;
    virtual TStoreCounts Counts() = 0;
    // Null when this store cannot take a whole store.
    virtual std::unique_ptr<TNimbraImportSink> BeginImport() { return nullptr; }
};

} // namespace nimbra
