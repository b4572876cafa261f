/*
 * Pins down the property names the record types expose and the state and ownership of newly made
 * records. The name checks share one template that collects RecordProperties of a type into a set,
 * so each expected list is compared whole and an added, dropped or renamed property fails the
 * test.
 */
#include "ContactData.h"
#include "SysUserData.h"
#include "TestSupport.h"

#include <set>
#include <string>

namespace {
template <class T> std::set<std::string> Names() {
    // A set ignores order and folds duplicates, so neither a reordered nor a twice-listed property
    // shows up in these comparisons.
    std::set<std::string> names;
    for (const auto& p : RecordProperties<T>())
        names.insert(p.Name);
    return names;
}
} // namespace

TEST(Records, PropertyNamesAreMemberNamesWithoutF) {
    EXPECT_EQ(Names<TKtContactDB>(),
              (std::set<std::string>{"ItemID", "ContactID", "FieldID", "FieldTypeID", "FieldTitle",
                                     "FieldType", "FieldName", "FieldTypeName", "Content", "UpdateTime"}));
    EXPECT_EQ(Names<TKtContactFieldTypeDB>(),
              (std::set<std::string>{"ID", "FieldID", "FieldType", "Name", "Order"}));
    EXPECT_EQ(Names<TKtLocalUserDB>(),
              (std::set<std::string>{"ID", "Name", "Password", "UserType", "IsLocked", "CreateTime",
                                     "LastLoginTime", "LoginCount"}));
    EXPECT_EQ(Names<TKtNimbraSyncQueue>(), (std::set<std::string>{"ID", "DealType", "DealContactID"}));
}

TEST(Records, CreatedEmptyAndListsOwnTheirRecords) {
    TKtContact c;
    EXPECT_EQ(c.FContactID, 0);
    EXPECT_TRUE(c.FContactName.isEmpty());
    EXPECT_TRUE(c.FUpdateTime.IsZero());
    EXPECT_EQ(c.FContactObj, nullptr);

    TKtContactList list;
    list.push_back(std::make_unique<TKtContact>());
    list.push_back(std::make_unique<TKtContact>());
    {
        // A record taken out of the list survives; the rest die with clear().
        std::unique_ptr<TKtContact> kept = std::move(list.front());
        // The moved-from slot holds a null pointer, so erasing it destroys no record; kept is now
        // the sole owner.
        list.erase(list.begin());
        kept->FContactID = 5;
        list.clear();
        EXPECT_EQ(kept->FContactID, 5);
    }
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(int(TContactSortField::csfUpdateTime), 1);
    EXPECT_EQ(int(TContactSortOrder::csoDesc), 1);
}
