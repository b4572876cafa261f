/*
 * Decides sign-in locks, sign-in pace, session expiry, account quotas and item changes from values
 * passed in. The functions touch no storage and read no clock: the caller supplies the current
 * rows and time and gets back a verdict or the new row. The login functions work as a pair, one
 * before a check starts and one when it ends.
 */
#include "NimbraPolicy.h"

#include <algorithm>
#include <set>

namespace nimbra {

std::int64_t OldestLiveLoginCheck(std::int64_t ANow, const TLoginPolicy& APolicy) {
    return ANow - APolicy.CheckTimeoutSeconds;
}

bool MayStartLoginCheck(const TLoginFailures& ARow, std::int64_t ARunningChecks, std::int64_t ANow,
                        const TLoginPolicy& APolicy) {
    // Running checks count as if they will fail, so parallel attempts cannot pass the limit. With
    // a limit of 5, 3 failures and 2 running checks refuse another.
    return ARow.LockedUntil <= ANow && ARow.Failures + ARunningChecks < APolicy.FailuresBeforeLock;
}

TLoginOutcome EndOfLoginCheck(const TLoginFailures& ARow, std::optional<bool> ASuccess, std::int64_t ANow,
                              const TLoginPolicy& APolicy) {
    TLoginOutcome out;
    out.Row = ARow;
    if (ASuccess) {
        if (*ASuccess) {
            out.Row.Failures = 0;
        } else if (++out.Row.Failures >= APolicy.FailuresBeforeLock) {
            // The count restarts with the lock, so a full set of attempts is available once it
            // expires.
            out.Row.Failures = 0;
            out.Row.LockedUntil = ANow + APolicy.LockSeconds;
        }
    }
    // A success does not lift a running lock, so such a row is written rather than cleared.
    const bool empty = out.Row.Failures == 0 && out.Row.LockedUntil <= ANow;
    if (empty)
        out.Action = TLoginOutcome::TAction::Clear;
    else if (ASuccess)
        out.Action = TLoginOutcome::TAction::Write;
    return out;
}

TSignInTake TakeSignIn(const std::optional<TSignInBucket>& ARow, double ANow, double ABurst,
                       double APerSecond) {
    TSignInTake out;
    double tokens = ABurst;
    // Refills for the elapsed time up to the burst; a clock that went back adds nothing. At 0.5
    // per second, 0.2 tokens become 1.2 after 2 seconds: one is taken and 0.2 stay.
    if (ARow)
        tokens = std::min(ABurst, ARow->Tokens + std::max(0.0, ANow - ARow->Last) * APerSecond);
    out.Taken = tokens >= 1.0;
    if (out.Taken)
        tokens -= 1.0;
    out.Bucket = {tokens, ANow};
    return out;
}

TSessionUse SessionUse(std::int64_t ALastUse, std::int64_t ANow, std::int64_t AMaxIdleSeconds) {
    if (ANow - ALastUse > AMaxIdleSeconds)
        return TSessionUse::Expired;
    // Idle for 60 seconds is still Current, 61 gives Refresh, unless the session already expired
    // above.
    return ANow - ALastUse > 60 ? TSessionUse::Refresh : TSessionUse::Current;
}

TSaveResult CheckAccountLimits(const TAccountUsage& ABefore, bool ANewContact, std::int64_t ADataDelta,
                               std::int64_t APhotoDelta, const TAccountLimits& ALimits) {
    // A limit of 0 or less means unlimited. Saves that do not grow the data or photos pass even
    // when the account is already over quota.
    if (ANewContact && ALimits.MaxContacts > 0 && ABefore.Contacts + 1 > ALimits.MaxContacts)
        return TSaveResult::TooManyContacts;
    if (ADataDelta > 0 && ALimits.MaxDataBytes > 0 && ABefore.DataBytes + ADataDelta > ALimits.MaxDataBytes)
        return TSaveResult::DataQuota;
    if (APhotoDelta > 0 && ALimits.MaxPhotoBytes > 0 &&
        ABefore.PhotoBytes + APhotoDelta > ALimits.MaxPhotoBytes)
        return TSaveResult::PhotoQuota;
    return TSaveResult::Saved;
}

TItemPlan PlanItems(const std::vector<TStoredItem>& AStored, const std::vector<TNimbraItem>& AItems) {
    TItemPlan plan;
    std::set<std::int64_t> stored;
    for (const TStoredItem& s : AStored) {
        stored.insert(s.ID);
        plan.DataDelta -= s.Bytes;
    }
    std::set<std::int64_t> kept;
    plan.Update.reserve(AItems.size());
    for (const TNimbraItem& item : AItems) {
        plan.DataDelta += static_cast<std::int64_t>(item.Content.size());
        // Entries run parallel to AItems. Only the first item with a stored ID updates it;
        // repeats, unknown IDs and 0 give false. With 1 and 2 stored and items 2, 2, 0, this
        // yields true, false, false, and 1 is gone.
        plan.Update.push_back(item.ItemID != 0 && stored.count(item.ItemID) &&
                              kept.insert(item.ItemID).second);
    }
    for (const std::int64_t id : stored)
        if (!kept.count(id))
            plan.Gone.push_back(id);
    return plan;
}

// Keeps the first occurrence of each tag in its original order; the comparison is exact, including
// case.
std::vector<std::string> UniqueTags(const std::vector<std::string>& ATags) {
    std::vector<std::string> out;
    for (const std::string& t : ATags)
        if (std::find(out.begin(), out.end(), t) == out.end())
            out.push_back(t);
    return out;
}

} // namespace nimbra
