// The sign-in lock, sign-in pacing, session idling and account limits as
// pure rules, case by case; the stores apply exactly these.

#include "NimbraPolicy.h"

#include <gtest/gtest.h>

using namespace nimbra;

namespace {

// Small limits shared by the login cases. The expected kNow + 30 and kNow - 120 below come from
// these numbers.
TLoginPolicy Policy() {
    TLoginPolicy p;
    p.FailuresBeforeLock = 3;
    p.LockSeconds = 30;
    p.CheckTimeoutSeconds = 120;
    return p;
}

// The rules take the time as an argument, so a fixed value lets the cases hit each boundary to the
// second.
constexpr std::int64_t kNow = 1'000'000;

} // namespace

TEST(NimbraPolicy, LoginChecksStartOnlyBelowTheLimitAndOutsideALock) {
    struct TCase {
        TLoginFailures Row;
        std::int64_t Running;
        bool Allowed;
        const char* What;
    };
    // Row holds the failure count, then the lock's end. Failures and running checks are added: 1 +
    // 2 reaches the limit of 3, so a further check is refused although the two running ones may
    // still succeed. The lock's end is exclusive: kNow + 1 still refuses, kNow does not.
    const TCase cases[] = {
        {{0, 0}, 0, true, "nothing recorded"},
        {{2, 0}, 0, true, "one failure below the limit"},
        {{3, 0}, 0, false, "failures at the limit"},
        {{1, 0}, 1, true, "failures and running checks below the limit"},
        {{1, 0}, 2, false, "running checks could reach the limit"},
        {{0, 0}, 3, false, "parallel checks alone could reach the limit"},
        {{0, kNow + 1}, 0, false, "locked for one more second"},
        {{0, kNow}, 0, true, "the lock ends at its expiry"},
        {{0, kNow - 5}, 0, true, "a lock that has passed"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(MayStartLoginCheck(c.Row, c.Running, kNow, Policy()), c.Allowed) << c.What;
    // With a timeout of 120 the cutoff is 1,000,000 - 120 = 999,880.
    EXPECT_EQ(OldestLiveLoginCheck(kNow, Policy()), kNow - 120);
}

TEST(NimbraPolicy, TheFailureThatReachesTheLimitLocksTheName) {
    using A = TLoginOutcome::TAction;
    // Success has three states: true, false, and no value for a check that ended without a result.
    struct TCase {
        TLoginFailures Row;
        std::optional<bool> Success;
        A Action;
        TLoginFailures After;
        const char* What;
    };
    // In the third case 2 + 1 reaches the limit, so the row becomes a lock until kNow + 30 with
    // the count back at 0. That gives the name three fresh tries once the lock ends.
    const TCase cases[] = {
        {{0, 0}, false, A::Write, {1, 0}, "first failure is counted"},
        {{1, 0}, false, A::Write, {2, 0}, "one below the limit does not lock"},
        {{2, 0}, false, A::Write, {0, kNow + 30}, "reaching the limit locks and restarts the count"},
        {{2, 0}, true, A::Clear, {0, 0}, "a success forgets the failures"},
        {{0, kNow + 10}, true, A::Write, {0, kNow + 10}, "a success does not lift a running lock"},
        {{0, kNow - 1}, false, A::Write, {1, kNow - 1}, "a failure after an expired lock counts anew"},
        {{2, 0}, std::nullopt, A::Unchanged, {2, 0}, "a check without result changes nothing"},
        {{0, kNow - 1}, std::nullopt, A::Clear, {0, kNow - 1}, "an expired, empty row can go"},
    };
    for (const TCase& c : cases) {
        // The row is compared for Clear and Unchanged too. Clear on an expired row hands the row
        // back as it was, while Clear after a success hands back zeros.
        const TLoginOutcome out = EndOfLoginCheck(c.Row, c.Success, kNow, Policy());
        EXPECT_EQ(out.Action, c.Action) << c.What;
        EXPECT_EQ(out.Row, c.After) << c.What;
    }
}

TEST(NimbraPolicy, ALockLastsItsSecondsThenChecksStartAgain) {
    // Each returned row goes into the next call, so the two rules are tested against each other's
    // output.
    TLoginFailures row;
    for (int i = 0; i < Policy().FailuresBeforeLock; ++i) {
        ASSERT_TRUE(MayStartLoginCheck(row, 0, kNow, Policy())) << i;
        row = EndOfLoginCheck(row, false, kNow, Policy()).Row;
    }
    EXPECT_FALSE(MayStartLoginCheck(row, 0, kNow, Policy()));
    EXPECT_FALSE(MayStartLoginCheck(row, 0, kNow + 29, Policy()));
    EXPECT_TRUE(MayStartLoginCheck(row, 0, kNow + 30, Policy()));
}

TEST(NimbraPolicy, SignInBucketsRefillAtTheirRateUpToTheBurst) {
    // Burst 2, one sign-in every 10 seconds.
    const double burst = 2, rate = 0.1;
    // Without a stored bucket the name starts with the full burst: 2 - 1 leaves 1.
    TSignInTake t = TakeSignIn(std::nullopt, 100, burst, rate);
    EXPECT_TRUE(t.Taken);
    EXPECT_DOUBLE_EQ(t.Bucket.Tokens, 1);
    EXPECT_DOUBLE_EQ(t.Bucket.Last, 100);
    t = TakeSignIn(t.Bucket, 100, burst, rate);
    EXPECT_TRUE(t.Taken);
    // Five seconds at 0.1 refill an empty bucket to 0.5, below the one token needed.
    t = TakeSignIn(t.Bucket, 105, burst, rate);
    EXPECT_FALSE(t.Taken) << "half a token is not enough";
    EXPECT_DOUBLE_EQ(t.Bucket.Tokens, 0.5);
    // 0.5 kept from the refused try plus 5 * 0.1 makes exactly 1. Dropping the refill on a refusal
    // would lock out a client that retries often.
    t = TakeSignIn(t.Bucket, 110, burst, rate);
    EXPECT_TRUE(t.Taken) << "the refill since the refused try counts";
    // A long pause fills the bucket only up to the burst.
    t = TakeSignIn(t.Bucket, 10'000, burst, rate);
    // 9,890 seconds would give 989 tokens; the burst cuts them to 2, and this sign-in takes one.
    EXPECT_TRUE(t.Taken);
    EXPECT_DOUBLE_EQ(t.Bucket.Tokens, burst - 1);
    // A clock that went back gives nothing.
    const TSignInTake back = TakeSignIn(TSignInBucket{0.5, 200}, 150, burst, rate);
    // Counting the 50 seconds backwards would take 5 tokens away; the bucket must stay at 0.5.
    EXPECT_FALSE(back.Taken);
    EXPECT_DOUBLE_EQ(back.Bucket.Tokens, 0.5);
}

TEST(NimbraPolicy, SessionsExpireAfterTheirIdleTime) {
    // Both boundaries are inclusive: an age of 60 is still Current, and 3600 is still a usable
    // session.
    EXPECT_EQ(SessionUse(kNow, kNow, 3600), TSessionUse::Current);
    EXPECT_EQ(SessionUse(kNow - 60, kNow, 3600), TSessionUse::Current);
    EXPECT_EQ(SessionUse(kNow - 61, kNow, 3600), TSessionUse::Refresh);
    EXPECT_EQ(SessionUse(kNow - 3600, kNow, 3600), TSessionUse::Refresh) << "the last idle second";
    EXPECT_EQ(SessionUse(kNow - 3601, kNow, 3600), TSessionUse::Expired);
}

TEST(NimbraPolicy, AccountLimitsRefuseOnlySavesThatGrowPastThem) {
    TAccountLimits limits;
    limits.MaxContacts = 10;
    limits.MaxDataBytes = 1000;
    limits.MaxPhotoBytes = 500;
    // Data and Photo are the change in bytes that the save brings, so they can be negative.
    struct TCase {
        TAccountUsage Before;
        bool New;
        std::int64_t Data, Photo;
        TSaveResult Result;
        const char* What;
    };
    // An account already above a limit can still save as long as it does not grow: 1200 - 10 is
    // 1190, over 1000, yet accepted. The last case breaks two limits and fixes which one is
    // reported.
    const TCase cases[] = {
        {{9, 0, 0}, true, 0, 0, TSaveResult::Saved, "the last contact that fits"},
        {{10, 0, 0}, true, 0, 0, TSaveResult::TooManyContacts, "one contact too many"},
        {{10, 0, 0}, false, 0, 0, TSaveResult::Saved, "changing a contact at the limit"},
        {{0, 900, 0}, false, 100, 0, TSaveResult::Saved, "data up to the limit"},
        {{0, 900, 0}, false, 101, 0, TSaveResult::DataQuota, "one byte over"},
        {{0, 1200, 0}, false, -10, 0, TSaveResult::Saved, "shrinking above the limit"},
        {{0, 1200, 0}, false, 0, 0, TSaveResult::Saved, "no growth above the limit"},
        {{0, 0, 400}, false, 0, 100, TSaveResult::Saved, "photo bytes up to the limit"},
        {{0, 0, 400}, false, 0, 101, TSaveResult::PhotoQuota, "photo one byte over"},
        {{10, 2000, 0}, true, 5, 0, TSaveResult::TooManyContacts, "the contact count is checked first"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(CheckAccountLimits(c.Before, c.New, c.Data, c.Photo, limits), c.Result) << c.What;
    EXPECT_EQ(CheckAccountLimits({1'000'000, 1'000'000, 1'000'000}, true, 10, 10, TAccountLimits{}),
              TSaveResult::Saved)
        << "0 means no limit";
}

TEST(NimbraPolicy, UploadedItemsKeepStoredIdsOnceAndTheRestGo) {
    // Each pair is a stored item's ID and its content size in bytes.
    const std::vector<TStoredItem> stored = {{7, 10}, {5, 3}, {9, 4}};
    const std::vector<TNimbraItem> items = {
        {5, "Name", "Name", "abcd"},      // keeps 5
        {0, "Phone", "CellPhone", "12"},  // new
        {5, "Note", "Note", "x"},         // 5 again: new
        {42, "Email", "HomeEmail", "ab"}, // not this contact's: new
    };
    const TItemPlan plan = PlanItems(stored, items);
    EXPECT_EQ(plan.Update, (std::vector<bool>{true, false, false, false}));
    // Gone follows the stored order, not the order of the upload.
    EXPECT_EQ(plan.Gone, (std::vector<std::int64_t>{7, 9}));
    // Only the contents count, not titles or types: 9 new bytes replace 17 old ones, so the change
    // is -8.
    EXPECT_EQ(plan.DataDelta, (4 + 2 + 1 + 2) - (10 + 3 + 4));
    // The first occurrence of a tag decides its place; the result is not sorted.
    EXPECT_EQ(UniqueTags({"b", "a", "b", "c", "a"}), (std::vector<std::string>{"b", "a", "c"}));
}
