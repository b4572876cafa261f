// Finding duplicates: phone and e-mail normalisation, groups with their
// reasons, namesakes never taken for one person, and the import index.
#include "ContactDuplicates.h"

#include <gtest/gtest.h>

namespace {

// Runs the raw values through DuplicateKeysOf, so every test compares normalised keys, and then
// sets the contact id, which that function is not given. The import test passes id 0 for the
// record it looks up.
TDuplicateKeys Keys(int AID, const QString& AName, const QStringList& APhones,
                    const QStringList& AEmails = {}) {
    TDuplicateKeys keys = DuplicateKeysOf(AName, APhones, AEmails);
    keys.ContactID = AID;
    return keys;
}

// Compares the whole id list, so the order of the ids counts: {2, 1} would not find a group listed
// as {1, 2}. The pointer leads into AGroups and lasts only as long as that vector stays unchanged.
const TDuplicateGroup* GroupOf(const std::vector<TDuplicateGroup>& AGroups, std::vector<int> AIDs) {
    for (const TDuplicateGroup& group : AGroups)
        if (group.ContactIDs == AIDs)
            return &group;
    // Null tells the caller that no group has exactly these members; a larger group containing
    // them does not count.
    return nullptr;
}

} // namespace

TEST(Duplicates, PhoneNumbersCompareByTheirDigits) {
    // Two spellings link when their normalised texts are equal. "(010) 6552 9988" drops its
    // leading 0 and "+86 10 6552 9988" drops the 86, so both end as 1065529988. A foreign code
    // stays: "+1 415 555 0100" keeps its 1.
    const struct {
        const char* Written;
        const char* Normalised;
    } cases[] = {
        {"13800138000", "13800138000"},
        {"+86 138 0013 8000", "13800138000"},
        {"+86-138-0013-8000", "13800138000"},
        {"0086 13800138000", "13800138000"},
        {"8613800138000", "13800138000"},
        {"138-0013-8000", "13800138000"},
        {" 138 0013 8000 ", "13800138000"},
        {"(010) 6552 9988", "1065529988"},
        {"+86 10 6552 9988", "1065529988"},
        {"010-65529988", "1065529988"},
        {"+1 415 555 0100", "14155550100"},
        {"110", ""},       // a short service number never links
        {"ext. 1234", ""}, // nor an extension
        {"no number", ""},
        {"＋８６ １３８００１３８０００", "13800138000"}, // typed full-width
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalisePhoneNumber(QString::fromUtf8(c.Written)), QString::fromUtf8(c.Normalised))
            << c.Written;
    EXPECT_EQ(NormaliseEmailAddress(QStringLiteral("  Ann.Lee@Example.COM ")),
              QStringLiteral("ann.lee@example.com"));
    // Text without an "@", or with nothing before it, yields an empty key. QString() equals any
    // empty string, so the check does not tell null from empty.
    EXPECT_EQ(NormaliseEmailAddress(QStringLiteral("not an address")), QString());
    EXPECT_EQ(NormaliseEmailAddress(QStringLiteral("@example.com")), QString());
    // Outer blanks go, an inner run of blanks shrinks to one, and case is folded.
    EXPECT_EQ(NormaliseContactName(QStringLiteral(" Zhang   SAN ")), QStringLiteral("zhang san"));
}

// The reasons and how sure each is: only a shared name together with a
// shared phone or e-mail is pre-selected; namesakes stay apart.
TEST(Duplicates, GroupsCarryTheirReasonAndNamesakesStayApart) {
    // Contacts 12 and 13 share only "110", which normalises to an empty key, so they must not form
    // a group.
    const std::vector<TDuplicateKeys> book = {
        Keys(1, QStringLiteral("张三"), {QStringLiteral("13800138000")}),
        Keys(2, QStringLiteral(" 张三 "), {QStringLiteral("+86 138-0013-8000")}),
        Keys(3, QStringLiteral("张三"), {QStringLiteral("13900000000")}), // another 张三
        Keys(4, QStringLiteral("Ann Lee"), {}, {QStringLiteral("ann@example.com")}),
        Keys(5, QStringLiteral("ann lee"), {}, {QStringLiteral("ANN@example.com")}),
        Keys(6, QStringLiteral("Bob"), {}, {QStringLiteral("office@example.com")}),
        Keys(7, QStringLiteral("Carol"), {}, {QStringLiteral("Office@Example.com")}),
        Keys(8, QStringLiteral("Dan"), {QStringLiteral("010-65529988")}),
        Keys(9, QStringLiteral("Eve"), {QStringLiteral("+86 10 6552 9988")}),
        Keys(10, QStringLiteral("李四"), {QStringLiteral("13700000001")}),
        Keys(11, QStringLiteral("李四"), {QStringLiteral("13700000002")}, {QStringLiteral("si@example.com")}),
        Keys(12, QStringLiteral("Frank"), {QStringLiteral("110")}),
        Keys(13, QStringLiteral("Grace"), {QStringLiteral("110")}),
    };
    const std::vector<TDuplicateGroup> groups = FindDuplicateGroups(book);

    // Contact 1 stands in two groups: with 2 by name and phone, and with 3 by name alone. There is
    // no separate {2, 3}, although 2 bears the same name.
    const struct {
        std::vector<int> IDs;
        TDuplicateReason Reason;
        const char* Shared;
        bool PreSelected;
    } expected[] = {
        {{1, 2}, TDuplicateReason::SameNameAndPhone, "13800138000", true},
        {{4, 5}, TDuplicateReason::SameNameAndEmail, "ann@example.com", true},
        {{6, 7}, TDuplicateReason::SameEmail, "office@example.com", false},
        {{8, 9}, TDuplicateReason::SamePhone, "1065529988", false},
        {{1, 3}, TDuplicateReason::SameNameOnly, "张三", false},
        {{10, 11}, TDuplicateReason::SameNameOnly, "李四", false},
    };
    // The exact count rules out further groups, such as {12, 13} or {2, 3}, which the lookups
    // below would not notice.
    ASSERT_EQ(groups.size(), std::size(expected));
    for (const auto& e : expected) {
        const TDuplicateGroup* group = GroupOf(groups, e.IDs);
        // Must be an ASSERT, because the checks after it dereference the pointer.
        ASSERT_TRUE(group) << e.IDs.front();
        EXPECT_EQ(group->Reason, e.Reason) << e.IDs.front();
        EXPECT_EQ(group->SharedValue, QString::fromUtf8(e.Shared));
        EXPECT_EQ(group->PreSelected(), e.PreSelected) << e.IDs.front();
    }
    // The surest first, namesakes last.
    EXPECT_EQ(groups.front().Reason, TDuplicateReason::SameNameAndPhone);
    // Only both ends of the order are pinned down; the loop above finds its groups wherever they
    // stand.
    EXPECT_EQ(groups.back().Reason, TDuplicateReason::SameNameOnly);
}

// A chain of shared numbers is one group; its members do not all bear the
// same name, so it is not the surest kind.
TEST(Duplicates, LinksChainIntoOneGroup) {
    // Contacts 1 and 3 have no number in common; contact 2 holds both numbers and ties them
    // together.
    const std::vector<TDuplicateGroup> groups = FindDuplicateGroups(std::vector<TDuplicateKeys>{
        Keys(1, QStringLiteral("Ann"), {QStringLiteral("13800000001")}),
        Keys(2, QStringLiteral("Ann"), {QStringLiteral("13800000001"), QStringLiteral("13800000002")}),
        Keys(3, QStringLiteral("Ann Lee"), {QStringLiteral("13800000002")}),
    });
    // One group also means that the two Anns do not turn up again as a pair of namesakes.
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].ContactIDs, (std::vector<int>{1, 2, 3}));
    // 1 and 2 share name and phone, but "Ann Lee" differs, so the whole group falls back to the
    // weaker reason.
    EXPECT_EQ(groups[0].Reason, TDuplicateReason::SamePhone);
}

TEST(Duplicates, TheImportIndexMatchesByPhoneOrEmailNeverByNameAlone) {
    TDuplicateIndex index(std::vector<TDuplicateKeys>{
        Keys(1, QStringLiteral("Ann"), {QStringLiteral("13800000001")}),
        Keys(2, QStringLiteral("Bob"), {}, {QStringLiteral("bob@example.com")}),
        Keys(3, QStringLiteral("Ann"), {QStringLiteral("13800000009")}),
    });
    // Starts with a reason that none of the matches below expects, so a Match that left it
    // unwritten would fail the check.
    TDuplicateReason reason = TDuplicateReason::SameNameOnly;
    // Contact 3 is an Ann too but has another number, so only 1 may come back.
    EXPECT_EQ(index.Match(Keys(0, QStringLiteral("Ann"), {QStringLiteral("+86 138 0000 0001")}), &reason),
              std::vector<int>{1});
    EXPECT_EQ(reason, TDuplicateReason::SameNameAndPhone);
    EXPECT_EQ(
        index.Match(Keys(0, QStringLiteral("Robert"), {}, {QStringLiteral("BOB@example.com")}), &reason),
        std::vector<int>{2});
    EXPECT_EQ(reason, TDuplicateReason::SameEmail);
    // Two Anns are in the index, yet neither has this number, so the result is empty. The reason
    // argument may be left out.
    EXPECT_TRUE(index.Match(Keys(0, QStringLiteral("Ann"), {QStringLiteral("13800000005")})).empty());

    // A record just imported is found by the records after it.
    index.Add(Keys(4, QStringLiteral("Cai"), {QStringLiteral("13600000000")}));
    // The number is written with blanks here and without them in Add, so the match rests on the
    // normalised key.
    EXPECT_EQ(index.Match(Keys(0, QStringLiteral("Cai"), {QStringLiteral("136 0000 0000")})),
              std::vector<int>{4});
}
