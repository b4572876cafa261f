/*
 * Checks how a user's tags and the tag texts of contacts are stored, working on a real database
 * opened for user 1. Tags form a tree of rows with a parent and an order number, while a contact
 * holds its tags as one bracketed text such as [Family][Work]. The tests write through the model,
 * then read back through it or by plain SQL where the model's answer can't tell two states apart.
 * Steps within a test build on the rows left by earlier ones, so their order matters.
 */
#include "ContactsFixture.h"

using TagsTest = TContactsFixture;

namespace {
QStringList Names(const TObjectList<TKtUserTagsDB>& AList) {
    QStringList names;
    for (const auto& t : AList)
        names << t->FName;
    return names;
}
} // namespace

TEST_F(TagsTest, TagTreeOrderAndNames) {
    TContactDBModel& db = OpenUser(1);
    // Asking for the next order reserves nothing: A, added right after, still gets 1.
    EXPECT_EQ(db.GenerateUserTagOrder(), 1);
    ASSERT_TRUE(db.AddUserTag(QStringLiteral("A"), 0));
    const int a = db.GetUserTagIDByName(QStringLiteral("A"));
    ASSERT_GT(a, 0);
    ASSERT_TRUE(db.AddUserTag(QStringLiteral("B"), a));
    ASSERT_TRUE(db.AddUserTag(QStringLiteral("C"), 0));

    TObjectList<TKtUserTagsDB> top;
    ASSERT_TRUE(db.ListUserTags(top, 0));
    // Fatal on a mismatch, because the lines below index into the list.
    ASSERT_EQ(Names(top), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
    EXPECT_EQ(top[0]->FOrder, 1);
    // One counter serves all levels: A took 1, B below it took 2, so C gets 3.
    EXPECT_EQ(top[1]->FOrder, 3);
    TObjectList<TKtUserTagsDB> below;
    ASSERT_TRUE(db.ListUserTags(below, a));
    ASSERT_EQ(Names(below), QStringList{QStringLiteral("B")});
    EXPECT_EQ(below[0]->FOrder, 2);
    EXPECT_EQ(below[0]->FParentID, a);

    const int b = below[0]->FID;
    // The first argument is the ID of the tag that will carry the name, 0 for a new one. B sits
    // below A and is still refused here, so names are unique across the whole tree, not per level.
    EXPECT_FALSE(db.UserTagValidate(0, QStringLiteral("B")));
    EXPECT_TRUE(db.UserTagValidate(0, QStringLiteral("b"))); // case-sensitive
    EXPECT_TRUE(db.UserTagValidate(b, QStringLiteral("B"))); // its own name
    EXPECT_FALSE(db.UserTagValidate(a, QStringLiteral("B")));
    EXPECT_EQ(db.GetUserTagIDByName(QStringLiteral("Z")), 0);

    ASSERT_TRUE(db.EditUserTag(b, QStringLiteral("B2")));
    EXPECT_EQ(db.GetUserTagIDByName(QStringLiteral("B2")), b);
    // Deleting a parent leaves its children in place.
    ASSERT_TRUE(db.DelUserTag(a));
    // The list still holds A and C from the first call; the expected result needs the call to
    // replace its contents.
    ASSERT_TRUE(db.ListUserTags(top, 0));
    EXPECT_EQ(Names(top), QStringList{QStringLiteral("C")});
    ASSERT_TRUE(db.ListUserTags(below, a));
    EXPECT_EQ(Names(below), QStringList{QStringLiteral("B2")});
    // The counter continues above the largest order.
    ASSERT_TRUE(db.AddUserTag(QStringLiteral("D"), 0));
    // C's 3 was the largest order left, so D took 4 and 5 comes next.
    EXPECT_EQ(db.GenerateUserTagOrder(), 5);

    // Names are matched by exact case, so "d" does not keep D. X matches no tag and adds none, and
    // B2 goes although its parent is already gone.
    ASSERT_TRUE(db.DelUserTagsNotInList({QStringLiteral("C"), QStringLiteral("d"), QStringLiteral("X")}));
    ASSERT_TRUE(db.ListUserTags(top, 0));
    EXPECT_EQ(Names(top), QStringList{QStringLiteral("C")});
    EXPECT_EQ(db.GetUserTagIDByName(QStringLiteral("B2")), 0);
    // Another user's tags are not this user's business.
    db.SQLiteDB().Exec(
        QStringLiteral("INSERT INTO AB_UserTags (Name, [Order], ParentID, UserID) VALUES ('O', 9, 0, 2)"));
    // C, with order 3, is the only tag left to user 1. Counting the other user's 9 would give 10.
    EXPECT_EQ(db.GenerateUserTagOrder(), 4);
    EXPECT_TRUE(db.UserTagValidate(0, QStringLiteral("O")));
    // An empty list removes all of this user's tags; the one row left is O.
    ASSERT_TRUE(db.DelUserTagsNotInList({}));
    EXPECT_EQ(QueryInt(QStringLiteral("SELECT COUNT(*) FROM AB_UserTags")), 1);
}

TEST_F(TagsTest, UpdateContactTagsWritesOnlyChanges) {
    TContactDBModel& db = OpenUser(1);
    const int id = Add({{tName, QStringLiteral("Li")}});
    // Counts rows because a missing row and an empty text both read back as an empty string.
    const QString rows = QStringLiteral("SELECT COUNT(*) FROM AB_ContactTags WHERE ContactID = ?");
    // Puts the name item's time back to a fixed old value, so a later write shows up as a changed
    // time.
    AgeNameItem(id);
    ASSERT_TRUE(db.UpdateContactTags(id, QString())); // no row, empty text: nothing
    EXPECT_EQ(QueryInt(rows, {id}), 0);
    EXPECT_EQ(NameTime(id), QStringLiteral("2001-2-3 4:05:06"));

    ASSERT_TRUE(db.UpdateContactTags(id, QStringLiteral("[Family][Work]")));
    EXPECT_EQ(db.GetContactTagsStr(id), QStringLiteral("[Family][Work]"));
    EXPECT_NE(NameTime(id), QStringLiteral("2001-2-3 4:05:06"));

    AgeNameItem(id);
    ASSERT_TRUE(db.UpdateContactTags(id, QStringLiteral("[Family][Work]"))); // same text
    EXPECT_EQ(NameTime(id), QStringLiteral("2001-2-3 4:05:06"));

    ASSERT_TRUE(db.UpdateContactTags(id, QString())); // the row stays, empty
    EXPECT_EQ(QueryInt(rows, {id}), 1);
    EXPECT_TRUE(db.GetContactTagsStr(id).isEmpty());
    EXPECT_NE(NameTime(id), QStringLiteral("2001-2-3 4:05:06"));

    // The condition "1" holds for each row, so any update of this table fails from here on.
    FailWrites(QStringLiteral("UPDATE"), QStringLiteral("AB_ContactTags"), QStringLiteral("1"));
    AgeNameItem(id);
    EXPECT_FALSE(db.UpdateContactTags(id, QStringLiteral("[X]")));
    EXPECT_EQ(NameTime(id), QStringLiteral("2001-2-3 4:05:06"));
}

TEST_F(TagsTest, TagsWithSeparator) {
    TContactDBModel& db = OpenUser(1);
    struct TCase {
        const char* Stored;
        const char* Separator;
        const char* Expected;
    };
    int id = 0;
    // Each case uses a fresh ID, so no text from the case before can affect the result.
    for (const TCase& c : {TCase{"[Family][Work]", "|", "Family|Work"}, TCase{"[Family]", ",", "Family"},
                           TCase{"[A][B][C]", ",", "A,B,C"}, TCase{"", ",", ""}}) {
        ++id;
        ASSERT_TRUE(db.UpdateContactTags(id, QString::fromUtf8(c.Stored)));
        EXPECT_EQ(db.GetContactTagsStrWithSeparator(id, QString::fromUtf8(c.Separator)),
                  QString::fromUtf8(c.Expected))
            << c.Stored;
    }
}

TEST_F(TagsTest, ReplaceContactTagsRewritesTheFirstExactOccurrence) {
    TContactDBModel& db = OpenUser(1);
    const std::vector<std::pair<int, QString>> stored{
        {1, QStringLiteral("[Friends][Work][Friends]")},
        {2, QStringLiteral("[friends]")},
        {3, QStringLiteral("[Work]")},
        {4, QStringLiteral("[Old Friends]")},
        {5, QStringLiteral("[Family][Work]")},
    };
    for (const auto& [id, tags] : stored) {
        ASSERT_TRUE(db.UpdateContactTags(id, tags));
        ASSERT_TRUE(db.InsertContactItem(id, 1, tName, QStringLiteral("n%1").arg(id)));
        // Must come after the tag text is written and the name item exists, or the old time would
        // not be the starting point.
        AgeNameItem(id);
    }
    // Contacts 1 and 2. Contact 1 counts once despite holding the tag twice, and [Old Friends]
    // does not match because the brackets belong to the search.
    EXPECT_EQ(db.GetTagContactsCount(QStringLiteral("Friends")), 2); // LIKE: any letter case
    EXPECT_EQ(db.GetTagContactsCount(QStringLiteral("Work")), 3);

    ASSERT_TRUE(db.ReplaceContactTags(QStringLiteral("Friends"), QStringLiteral("Mates")));
    EXPECT_EQ(db.GetContactTagsStr(1), QStringLiteral("[Mates][Work][Friends]"));
    EXPECT_EQ(db.GetContactTagsStr(2), QStringLiteral("[friends]")); // selected, not rewritten
    EXPECT_EQ(db.GetContactTagsStr(4), QStringLiteral("[Old Friends]"));

    // Removing: a text left empty loses its row.
    ASSERT_TRUE(db.ReplaceContactTags(QStringLiteral("Work"), QString()));
    EXPECT_EQ(db.GetContactTagsStr(1), QStringLiteral("[Mates][Friends]"));
    // Unlike UpdateContactTags, which keeps a row with an empty text.
    EXPECT_EQ(QueryInt(QStringLiteral("SELECT COUNT(*) FROM AB_ContactTags WHERE ContactID = 3")), 0);
    EXPECT_EQ(db.GetContactTagsStr(5), QStringLiteral("[Family]"));
    // No contact's update time moves, and no job is recorded.
    for (const auto& entry : stored)
        EXPECT_EQ(NameTime(entry.first), QStringLiteral("2001-2-3 4:05:06"));
    EXPECT_EQ(db.GetNimbraQueueCount(), 0);

    // Wildcards in a name widen the selection only.
    ASSERT_TRUE(db.UpdateContactTags(6, QStringLiteral("[a_c][abc]")));
    // As a pattern, a_c fits both [a_c] and [abc], but contacts are counted, not tags.
    EXPECT_EQ(db.GetTagContactsCount(QStringLiteral("a_c")), 1);
    ASSERT_TRUE(db.ReplaceContactTags(QStringLiteral("a_c"), QStringLiteral("x")));
    EXPECT_EQ(db.GetContactTagsStr(6), QStringLiteral("[x][abc]"));
    // The pattern selects contact 6, but its text holds no literal [%], so nothing is rewritten
    // and the call still succeeds.
    ASSERT_TRUE(db.ReplaceContactTags(QStringLiteral("%"), QStringLiteral("y")));
    EXPECT_EQ(db.GetContactTagsStr(6), QStringLiteral("[x][abc]"));
}

TEST_F(TagsTest, ReplaceContactTagsGoesOnAfterAFailedRow) {
    TContactDBModel& db = OpenUser(1);
    ASSERT_TRUE(db.UpdateContactTags(1, QStringLiteral("[T][U]")));
    ASSERT_TRUE(db.UpdateContactTags(2, QStringLiteral("[T]")));
    ASSERT_TRUE(db.UpdateContactTags(3, QStringLiteral("[V][T]")));
    // Only contact 1's update fails. Contact 2 would be left with an empty text, so its row is
    // deleted, and contact 3 is updated normally.
    FailWrites(QStringLiteral("UPDATE"), QStringLiteral("AB_ContactTags"),
               QStringLiteral("OLD.ContactID = 1"));
    // False reports that some row failed; the changes to the other contacts are kept, not rolled
    // back.
    EXPECT_FALSE(db.ReplaceContactTags(QStringLiteral("T"), QString()));
    EXPECT_EQ(db.GetContactTagsStr(1), QStringLiteral("[T][U]"));
    EXPECT_EQ(QueryInt(QStringLiteral("SELECT COUNT(*) FROM AB_ContactTags WHERE ContactID = 2")), 0);
    EXPECT_EQ(db.GetContactTagsStr(3), QStringLiteral("[V]"));
}
