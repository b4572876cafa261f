#pragma once

#include "NimbraStore.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The rules both stores apply to what they read: the lock after wrong
// passwords, the sign-in pace per client address, session idling and the
// account limits of an upload. Each takes the row values and the time and
// returns the decision and the row values to write; the stores only read,
// lock and write rows.
namespace nimbra {

// A name's row of sign-in failures (none stored: all zero).
struct TLoginFailures {
    std::int64_t Failures = 0;    // wrong passwords in a row
    std::int64_t LockedUntil = 0; // unix seconds; the name is locked before then
    bool operator==(const TLoginFailures&) const = default;
};

// Checks that started before this time came to no result and stop counting.
std::int64_t OldestLiveLoginCheck(std::int64_t ANow, const TLoginPolicy& APolicy);

// Whether one more password check may start for the name: not while it is
// locked, nor while the failures so far and the checks still running
// could reach the lock.
bool MayStartLoginCheck(const TLoginFailures& ARow, std::int64_t ARunningChecks, std::int64_t ANow,
                        const TLoginPolicy& APolicy);

// What becomes of a name's failure row once a check ends.
struct TLoginOutcome {
    enum class TAction {
        Unchanged, // nothing to write
        Clear,     // the row can go: no failures, no lock in force
        Write,     // store Row (its last change is now)
    };
    TAction Action = TAction::Unchanged;
    TLoginFailures Row;
};

// The row after a check with the given result; none: the check came to no
// result (its process ended or the store failed) and counts for nothing.
// The failure that reaches the limit locks the name for LockSeconds and
// starts the count again.
TLoginOutcome EndOfLoginCheck(const TLoginFailures& ARow, std::optional<bool> ASuccess, std::int64_t ANow,
                              const TLoginPolicy& APolicy);

// A client address's bucket of sign-ins.
struct TSignInBucket {
    double Tokens = 0;
    double Last = 0; // unix seconds of the last take
};

struct TSignInTake {
    bool Taken = false;
    TSignInBucket Bucket; // to store
};

// Takes one sign-in from the bucket (none stored: a full one), which holds
// at most ABurst and refills at APerSecond.
TSignInTake TakeSignIn(const std::optional<TSignInBucket>& ARow, double ANow, double ABurst,
                       double APerSecond);

// What a session's last use means now.
enum class TSessionUse {
    Current, // valid, last use recent enough to leave as it is
    Refresh, // valid; its last use should be written (kept rare)
    Expired, // idle for too long: the session ends
};
TSessionUse SessionUse(std::int64_t ALastUse, std::int64_t ANow, std::int64_t AMaxIdleSeconds);

// What an account stores.
struct TAccountUsage {
    std::int64_t Contacts = 0, DataBytes = 0, PhotoBytes = 0;
};

// A save measured against the account: a save that would leave the
// account above a limit and grows it is refused; shrinking always passes.
// Returns Saved when the save may go ahead.
TSaveResult CheckAccountLimits(const TAccountUsage& ABefore, bool ANewContact, std::int64_t ADataDelta,
                               std::int64_t APhotoDelta, const TAccountLimits& ALimits);

// A stored item of the contact being saved: its id and content bytes.
struct TStoredItem {
    std::int64_t ID = 0;
    std::int64_t Bytes = 0;
};

// How the uploaded items map onto the stored ones: an item naming one of
// the contact's items keeps that id (the first time it is named), the
// others are new, and stored items nobody named go.
struct TItemPlan {
    std::vector<bool> Update;       // per uploaded item: overwrite the stored item of its id
    std::vector<std::int64_t> Gone; // stored ids to delete, ascending
    std::int64_t DataDelta = 0;     // content bytes after minus before
};
TItemPlan PlanItems(const std::vector<TStoredItem>& AStored, const std::vector<TNimbraItem>& AItems);

// The contact's tags without repeats, in the order first named.
std::vector<std::string> UniqueTags(const std::vector<std::string>& ATags);

} // namespace nimbra
