/*
 * Runs the contact store, TContactDBModel, against a SQLite database: listing, adding, editing and
 * deleting contacts, looking them up, turning them into text, the field catalogue, use from
 * several threads, and reading update times. Each database test opens user 1 with OpenUser, fills
 * the tables through the model, and goes to raw SQL on db.SQLiteDB() for states the model's own
 * calls would not produce. Results are read back through the model or the fixture's counting
 * helpers, so many checks rest on two methods agreeing. FailWrites refuses chosen writes, which
 * shows what stays behind after a partial failure. The update time test at the end needs no
 * database.
 */
#include "ContactsFixture.h"

#include "LangTable.h"

#include <QFileInfo>
#include <QStringDecoder>
#include <cstring>
#include <map>
#include <set>
#include <thread>

using RepositoryTest = TContactsFixture;

// A contact has no row of its own: it is the set of item rows that share a ContactID. The list has
// to gather those rows whatever order they were stored in, and sort both the contacts and the
// items within each contact.
TEST_F(RepositoryTest, ListContactsGroupsItemsByContact) {
    TContactDBModel& db = OpenUser(1);
    // Stored out of order: contact 3 first, then 1 (two name items), then 2.
    ASSERT_TRUE(db.InsertContactItem(3, 4, tCellPhone, QStringLiteral("13800000003")));
    ASSERT_TRUE(db.InsertContactItem(3, 1, tName, QStringLiteral("Li Lei")));
    ASSERT_TRUE(db.InsertContactItem(1, 1, tName, QStringLiteral("张")));
    ASSERT_TRUE(db.InsertContactItem(1, 1, tName, QStringLiteral("三")));
    ASSERT_TRUE(db.InsertContactItem(2, 11, tNote, QStringLiteral("no name")));
    ASSERT_TRUE(db.UpdateContactTags(3, QStringLiteral("[Family][Work]")));
    // Only the row holding 张 gets this time, so the time expected for contact 1 further down can
    // come from that row alone. The text has no leading zeros, so the unpadded form is read here
    // too.
    db.SQLiteDB().Exec(
        QStringLiteral("UPDATE AB_Contacts SET UpdateTime = '2012-5-7 9:03:21' WHERE ContactID = 1 "
                       "AND Content = ?"),
        {QStringLiteral("张")});
    // An item whose type row belongs to another user is invisible.
    db.SQLiteDB().Exec(
        QStringLiteral("INSERT INTO AB_ContactFieldTypes (ID, FieldID, Type, Name, [Order], UserID) "
                       "VALUES (99, 4, 'Pager', 'Pager', 9, 2)"));
    // The row itself belongs to user 1 and only its type 99 belongs to user 2. What hides it is
    // therefore the user of the type, not the user of the item.
    db.SQLiteDB().Exec(
        QStringLiteral("INSERT INTO AB_Contacts (ContactID, FieldID, FieldTypeID, Content, UserID) "
                       "VALUES (3, 4, 99, 'hidden', 1)"));

    TKtContactList list;
    list.push_back(std::make_unique<TKtContact>()); // replaced, not appended to
    ASSERT_TRUE(db.ListContacts(list));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->FContactID, 1);
    EXPECT_EQ(list[1]->FContactID, 2);
    EXPECT_EQ(list[2]->FContactID, 3);

    const TKtContact& zhang = *list[0];
    // Two name items are joined with a blank, 张 and 三 giving "张 三". The full spelling drops the
    // blank, ZHANGSAN, and the short one takes the initials, ZS. GetContactNameByID does not join:
    // with two name items it gives an empty name.
    EXPECT_EQ(zhang.FContactName, QStringLiteral("张 三"));
    EXPECT_EQ(zhang.FContactNamePyFull, QStringLiteral("ZHANGSAN"));
    EXPECT_EQ(zhang.FContactNamePyFirst, QStringLiteral("ZS"));
    EXPECT_EQ(zhang.FUpdateTime, TDateTime::FromDate(2012, 5, 7, 9, 3, 21));
    ASSERT_EQ(zhang.FContactObj->size(), 2u);
    EXPECT_EQ((*zhang.FContactObj)[0]->FContent, QStringLiteral("张")); // stored order
    EXPECT_EQ((*zhang.FContactObj)[0]->FFieldTitle, QStringLiteral("Name"));
    EXPECT_TRUE(db.GetContactNameByID(1).isEmpty()); // two name items

    const TKtContact& noName = *list[1];
    // A contact without a name item is still listed. Its name and spelling stay empty and its time
    // is zero, so code that uses the list must cope with all three.
    EXPECT_TRUE(noName.FContactName.isEmpty());
    EXPECT_TRUE(noName.FContactNamePyFull.isEmpty());
    EXPECT_TRUE(noName.FUpdateTime.IsZero());

    const TKtContact& li = *list[2];
    EXPECT_EQ(li.FContactName, QStringLiteral("Li Lei"));
    EXPECT_EQ(li.FContactNamePyFull, QStringLiteral("LILEI"));
    EXPECT_EQ(li.FContactTags, QStringLiteral("[Family][Work]"));
    EXPECT_TRUE(li.FContactPhoto.isEmpty());
    ASSERT_EQ(li.FContactObj->size(), 2u);                               // the other user's type stays hidden
    EXPECT_EQ((*li.FContactObj)[0]->FFieldType, QStringLiteral("Name")); // ordered by field
    EXPECT_EQ((*li.FContactObj)[1]->FFieldTypeName, QStringLiteral("Cell phone"));
    EXPECT_EQ((*li.FContactObj)[1]->FFieldName, QStringLiteral("Phone"));
}

// The window shows the first contacts while the rest is read: the two
// parts together are the whole list, in the same order, whatever order the
// rows were stored in, and a contact of invisible items only is left out.
TEST_F(RepositoryTest, ListInTwoPartsGivesTheWholeList) {
    TContactDBModel& db = OpenUser(1);
    // Stored out of order, with gaps in the numbers and a late item of an
    // early contact.
    for (const int id : {7, 2, 9, 4, 12, 5, 1})
        ASSERT_TRUE(db.InsertContactItem(id, 1, tName, QStringLiteral("Name %1").arg(id)));
    ASSERT_TRUE(db.InsertContactItem(2, 4, tCellPhone, QStringLiteral("13800000002")));
    // Contact 10 has a phone but no name item, and must still appear in its place between 9 and
    // 12.
    ASSERT_TRUE(db.InsertContactItem(10, 4, tCellPhone, QStringLiteral("13800000010")));
    db.SQLiteDB().Exec(QStringLiteral("INSERT INTO AB_Contacts (ContactID, FieldID, FieldTypeID, Content, "
                                      "UserID) VALUES (3, 1, 99999, 'invisible', 1)"));
    ASSERT_TRUE(db.UpdateContactTags(9, QStringLiteral("[Family]")));
    ASSERT_TRUE(db.UpdateContactTags(1, QStringLiteral("[Work]")));
    TKtContactList whole;
    ASSERT_TRUE(db.ListContacts(whole));
    // Turns each contact into one line with its number, name, tags, spelling and items in order.
    // Comparing the lines checks content and order together, and a failed comparison prints
    // something readable.
    const auto dump = [](const TKtContactList& AList) {
        QStringList lines;
        for (const auto& c : AList) {
            QString line = QStringLiteral("%1 %2 %3 %4:")
                               .arg(c->FContactID)
                               .arg(c->FContactName, c->FContactTags, c->FContactNamePyFull);
            for (const auto& item : *c->FContactObj)
                line += QLatin1Char(' ') + item->FFieldType + QLatin1Char('=') + item->FContent;
            lines << line;
        }
        return lines;
    };
    // The limit counts stored contacts, invisible ones included. The numbers stored are 1, 2, 3,
    // 4, 5, 7, 9, 10 and 12, nine in all, of which 3 is invisible. With 8 the first part reaches
    // contact 10 and the range still covers 12, so it is not empty; from 9 on nothing is left.
    // With 0 the range is empty too, and the two parts together must still be the whole list.
    for (const int first : {0, 1, 3, 8, 9, 100}) {
        TKtContactList head, rest;
        TContactDBModel::TContactIDRange range;
        ASSERT_TRUE(db.ListFirstContacts(first, head, range));
        ASSERT_TRUE(db.ListContactsInRange(range, rest));
        EXPECT_EQ(range.IsEmpty(), first == 0 || first >= 9) << first;
        // The contacts are held by unique_ptr, so they are moved over to head. That leaves null
        // pointers in rest, which is not read again.
        for (auto& c : rest)
            head.push_back(std::move(c));
        EXPECT_EQ(dump(head), dump(whole)) << first;
    }
}

// Items written to a contact just numbered are told apart in memory: the
// same item twice is still stored once, and another contact's items are
// looked up as before.
TEST_F(RepositoryTest, NewContactItemsAreStoredOnce) {
    TContactDBModel& db = OpenUser(1);
    ASSERT_TRUE(db.InsertContactItem(1, 4, tCellPhone, QStringLiteral("13800000001")));
    // The number is only asked for here; no row holds it until the first insert below. That is the
    // state the in-memory check is meant for, as the contact has no stored items yet.
    const int id = db.GenerateContactID();
    {
        // The block limits the life of this object. While it lives, items of this contact are
        // compared in memory; after the closing brace the ordinary look-up must find the rows that
        // were written meanwhile.
        TContactDBModel::TNewContactItems fresh(db, id);
        // The second round repeats every insert of the first. Contact 1 holds the same phone
        // number as the new contact, so a check that ignored the contact number would lose one of
        // the two.
        for (int round = 0; round < 2; ++round) {
            EXPECT_TRUE(db.InsertContactItem(id, 1, tName, QStringLiteral("Ann")));
            EXPECT_TRUE(db.InsertContactItem(id, QStringLiteral("Phone"), QStringLiteral("CellPhone"),
                                             QStringLiteral("13800000001")));
            EXPECT_TRUE(db.InsertContactItem(1, 4, tCellPhone, QStringLiteral("13800000001")));
        }
        // The same number under another type is a separate item. The new contact ends with three
        // rows: the name, the cell phone and the home phone.
        EXPECT_TRUE(db.InsertContactItem(id, 4, tHomePhone, QStringLiteral("13800000001")));
    }
    EXPECT_EQ(ItemCount(id), 3);
    EXPECT_EQ(ItemCount(1), 1);
    // Once it has gone, the database is asked again.
    EXPECT_TRUE(db.InsertContactItem(id, 1, tName, QStringLiteral("Ann")));
    EXPECT_EQ(ItemCount(id), 3);
}

TEST_F(RepositoryTest, AddContactAndReadItBack) {
    TContactDBModel& db = OpenUser(1);
    // Asking for a number does not reserve it. The contact added next still gets 1, and the one
    // after it gets 2.
    EXPECT_EQ(db.GenerateContactID(), 1);
    const int first = Add({{tName, QStringLiteral("Wang")}});
    TKtContact contact = MakeContact({{tName, QStringLiteral("Li")},
                                      {tCellPhone, QStringLiteral("139")},
                                      {tHomeEmail, QStringLiteral("li@example.org")}});
    ASSERT_TRUE(db.AddContact(contact));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(contact.FContactID, 2);
    // AddContact fills in the contact number of the record but leaves the item ids at 0. Code that
    // needs the stored ids has to read the contact again, as GetContactData does below.
    EXPECT_EQ((*contact.FContactObj)[0]->FItemID, 0); // memory is not updated

    // The photo file is read as Base64; the path is made of numbers only.
    const QString photo = db.GenerateContactPhoto(2);
    EXPECT_EQ(photo, GetUserDataPath(1) + QStringLiteral("1_2_75.png"));
    // The length is given because the bytes are binary: 0x89 and nine more make 10. A byte that is
    // not valid text shows that the file is read as raw bytes before it becomes Base64.
    WriteFile(photo, QByteArray("\x89PNG-bytes", 10));

    TKtContact read;
    // The list already holds an item when it is handed over. The read must replace it, so three
    // items are expected afterwards and not four.
    read.FContactObj = std::make_unique<TKtContactDBList>();
    read.FContactObj->push_back(Item(tNote, QStringLiteral("stale")));
    ASSERT_TRUE(db.GetContactData(2, read));
    EXPECT_EQ(read.FContactID, 2);
    EXPECT_EQ(read.FContactName, QStringLiteral("Li"));
    // A word in Latin letters is not cut to its initial: Li gives LI here, while 张 三 gives ZS in
    // the list test.
    EXPECT_EQ(read.FContactNamePyFirst, QStringLiteral("LI"));
    ASSERT_EQ(read.FContactObj->size(), 3u);
    EXPECT_EQ((*read.FContactObj)[1]->FContent, QStringLiteral("139"));
    EXPECT_GT((*read.FContactObj)[1]->FItemID, 0);
    EXPECT_EQ(read.FContactPhoto, QString::fromLatin1(QByteArray("\x89PNG-bytes", 10).toBase64()));
    EXPECT_FALSE(read.FUpdateTime.IsZero());
    // FContactPhoto holds the picture as Base64, but GetContactPhoto gives the path of the file.
    // Without a contact, or without a photo file, it gives the path of the default picture
    // instead.
    EXPECT_EQ(db.GetContactPhoto(&read), photo);
    EXPECT_EQ(db.GetContactPhoto(nullptr), AppPath() + QStringLiteral("images/default-photo.png"));

    // A failed read still leaves an item list that exists and is empty, so a caller that goes on
    // after false can walk through it without a null check.
    TKtContact absent;
    EXPECT_FALSE(db.GetContactData(42, absent));
    ASSERT_TRUE(absent.FContactObj);
    EXPECT_TRUE(absent.FContactObj->empty());
    EXPECT_EQ(db.GetContactPhoto(&absent), AppPath() + QStringLiteral("images/default-photo.png"));

    // A number freed at the top is given again.
    ASSERT_TRUE(db.DelContacts({2}));
    EXPECT_EQ(db.GenerateContactID(), 2);
    // The photo path is made from the contact number, and that number is given out again. Had the
    // file stayed, the next contact 2 would have shown the deleted contact's picture.
    EXPECT_FALSE(QFileInfo::exists(photo));
}

TEST_F(RepositoryTest, AddContactKeepsItemsWrittenBeforeAFailure) {
    TContactDBModel& db = OpenUser(1);
    // The last argument is an SQL condition on the row being written, so only the note with the
    // content 'bad' is refused and the other inserts pass.
    FailWrites(QStringLiteral("INSERT"), QStringLiteral("AB_Contacts"),
               QStringLiteral("NEW.Content = 'bad'"));
    // The phone stands after the refused note. Two stored items therefore mean that AddContact
    // goes on past a failure and reports it only in its result.
    TKtContact contact = MakeContact(
        {{tName, QStringLiteral("A")}, {tNote, QStringLiteral("bad")}, {tCellPhone, QStringLiteral("1")}});
    EXPECT_FALSE(db.AddContact(contact));
    EXPECT_EQ(ItemCount(contact.FContactID), 2); // no transaction: the others stay
}

// The update time sits on the name row and tells whether an edit changed anything. A save without
// differences must leave it alone, while a changed, added or deleted item renews it.
TEST_F(RepositoryTest, EditContactWritesOnlyWhatChanged) {
    TContactDBModel& db = OpenUser(1);
    const int id = Add({{tName, QStringLiteral("Li")},
                        {tCellPhone, QStringLiteral("139")},
                        {tNote, QStringLiteral("old note")}});
    const int other = Add({{tName, QStringLiteral("Other")}, {tNote, QStringLiteral("keep")}});
    // Puts a known old time on the name row. A renewal then shows as a different text, without the
    // test having to wait for the clock.
    AgeNameItem(id);

    TKtContact contact;
    ASSERT_TRUE(db.GetContactData(id, contact));
    // Unchanged, and a deleted item that no longer exists: nothing moves.
    EXPECT_TRUE(db.EditContact(contact, {}));
    EXPECT_TRUE(db.EditContact(contact, {987654}));
    EXPECT_EQ(NameTime(id), QStringLiteral("2001-2-3 4:05:06"));

    // A new item, a changed type and content, and a deleted item.
    auto& items = *contact.FContactObj;
    // The id is kept for the deletion list, but the note also stays in the contact's own items.
    // The deletion has to win: three stored items plus two new ones less the note make four.
    const int noteID = items[2]->FItemID;
    items[1]->FFieldTypeID = tWorkPhone;
    items[1]->FContent = QStringLiteral("010-1");
    // Item id 0 marks an item that has no row yet, so it is inserted. The phone above keeps its id
    // and is updated in place.
    items.push_back(Item(tHomeEmail, QStringLiteral("li@example.org"), 0, id));
    items.push_back(
        Item(tQQ, QStringLiteral("12345"))); // new item without a contact id: goes to this contact
    ASSERT_TRUE(db.EditContact(contact, {noteID}));
    EXPECT_NE(NameTime(id), QStringLiteral("2001-2-3 4:05:06"));

    TKtContactDBList stored;
    ASSERT_TRUE(db.GetContactObj(id, stored));
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[1]->FFieldType, QStringLiteral("WorkPhone"));
    EXPECT_EQ(stored[1]->FContent, QStringLiteral("010-1"));
    EXPECT_EQ(stored[2]->FContent, QStringLiteral("li@example.org"));
    EXPECT_EQ(stored[3]->FContent, QStringLiteral("12345"));
    EXPECT_EQ(ItemCount(other), 2);

    // Deleting an item of another contact through this one only removes
    // that row; the change still counts.
    AgeNameItem(id);
    // The contact is read again so that its items match the stored rows and carry their ids. The
    // deletion is then the only difference in the next call.
    TKtContact again;
    ASSERT_TRUE(db.GetContactData(id, again));
    // stored[3] is the row with 12345, which belongs to this contact. Four rows become three, and
    // a deletion without any other change is enough to renew the time.
    ASSERT_TRUE(db.EditContact(again, {stored[3]->FItemID}));
    EXPECT_EQ(ItemCount(id), 3);
    EXPECT_NE(NameTime(id), QStringLiteral("2001-2-3 4:05:06"));
}

TEST_F(RepositoryTest, EditContactFailureStopsDeletionsAndKeepsTheTime) {
    TContactDBModel& db = OpenUser(1);
    const int id = Add(
        {{tName, QStringLiteral("Li")}, {tCellPhone, QStringLiteral("139")}, {tNote, QStringLiteral("n")}});
    AgeNameItem(id);
    TKtContact contact;
    ASSERT_TRUE(db.GetContactData(id, contact));
    FailWrites(QStringLiteral("UPDATE"), QStringLiteral("AB_Contacts"),
               QStringLiteral("NEW.Content = 'bad'"));
    auto& items = *contact.FContactObj;
    items[1]->FContent = QStringLiteral("bad");
    // The new email comes after the phone whose update is refused, and it is still inserted: three
    // rows plus one make four. Deletions run only once all writes have succeeded, so the note
    // stays as well.
    items.push_back(Item(tHomeEmail, QStringLiteral("x@y"), 0, id));
    EXPECT_FALSE(db.EditContact(contact, {items[2]->FItemID}));
    EXPECT_EQ(ItemCount(id), 4);                                 // insert kept, deletion skipped
    EXPECT_EQ(NameTime(id), QStringLiteral("2001-2-3 4:05:06")); // no time renewal on failure
}

TEST_F(RepositoryTest, DelContactsRemovesRowsJobsAndPhotos) {
    TContactDBModel& db = OpenUser(1);
    const int a = Add({{tName, QStringLiteral("A")}});
    const int b = Add({{tName, QStringLiteral("B")}, {tCellPhone, QStringLiteral("1")}});
    const int c = Add({{tName, QStringLiteral("C")}});
    ASSERT_TRUE(db.UpdateContactTags(b, QStringLiteral("[X]")));
    ASSERT_TRUE(db.UpdateContactTags(c, QStringLiteral("[X]")));
    // Each contact gets an add job, kind 0, which names a local contact number. Deleting a contact
    // must take its job along, or the queue would name a contact that has no rows.
    for (int id : {a, b, c})
        db.AddContactToNimbraQueue(0, id);
    db.AddContactToNimbraQueue(2, 777); // a delete job names a service id: untouched
    WriteFile(db.GenerateContactPhoto(b), "png");

    ASSERT_TRUE(db.DelContacts({a, b}));
    EXPECT_EQ(ItemCount(a) + ItemCount(b), 0);
    // Contacts b and c were both tagged, so the one row left is the tag of c.
    EXPECT_EQ(QueryInt(QStringLiteral("SELECT COUNT(*) FROM AB_ContactTags")), 1);
    TObjectList<TKtNimbraSyncQueue> queue;
    db.ListNimbraSyncQueue(queue);
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0]->FDealContactID, c);
    EXPECT_EQ(queue[1]->FDealContactID, 777);
    EXPECT_FALSE(QFileInfo::exists(db.GenerateContactPhoto(b)));

    // An empty list deletes nothing but still drops add jobs of vanished
    // contacts.
    db.SQLiteDB().Exec(QStringLiteral("DELETE FROM AB_Contacts WHERE ContactID = ?"), {c});
    EXPECT_TRUE(db.DelContacts({}));
    // Two jobs were left, the add job of c and the delete job for 777. The rows of c went by raw
    // SQL, which leaves its job behind; the empty call clears that one and keeps 777.
    EXPECT_EQ(db.GetNimbraQueueCount(), 1);

    // A failed delete still removes the photo files, and reports false.
    const int d = Add({{tName, QStringLiteral("D")}});
    WriteFile(db.GenerateContactPhoto(d), "png");
    // The condition 1 holds for every row, so each deletion from AB_Contacts is refused from here
    // to the end of the test.
    FailWrites(QStringLiteral("DELETE"), QStringLiteral("AB_Contacts"), QStringLiteral("1"));
    EXPECT_FALSE(db.DelContacts({d}));
    EXPECT_EQ(ItemCount(d), 1);
    EXPECT_FALSE(QFileInfo::exists(db.GenerateContactPhoto(d)));
}

TEST_F(RepositoryTest, DelContactsHandlesLongIdLists) {
    TContactDBModel& db = OpenUser(1);
    std::vector<int> ids;
    // One transaction around all the inserts. Outside of it SQLite would commit every statement
    // separately, which makes 1500 inserts slow.
    db.SQLiteDB().Exec(QStringLiteral("BEGIN"));
    // SQLite limits how many parameters one statement can bind, so a deletion that binds one per
    // contact cannot take a list of any length in a single statement.
    for (int id = 1; id <= 1500; ++id) {
        db.SQLiteDB().Exec(
            QStringLiteral("INSERT INTO AB_Contacts (ContactID, FieldID, FieldTypeID, Content, UserID) "
                           "VALUES (?, 1, 1, 'n', 1)"),
            {id});
        ids.push_back(id);
    }
    db.SQLiteDB().Exec(QStringLiteral("COMMIT"));
    // The last contact is left out of the list. The 1499 others go, and a count of 1 shows that
    // nothing beyond the list was deleted.
    ids.pop_back();
    ASSERT_TRUE(db.DelContacts(ids));
    EXPECT_EQ(db.GetAllContactsCount(), 1);
}

TEST_F(RepositoryTest, ItemWriting) {
    TContactDBModel& db = OpenUser(1);
    // The two lengths lie on either side of the limit: 499 units are stored whole, and 500 is the
    // shortest content that loses its end.
    const QString long500(500, QLatin1Char('x'));
    const QString long499(499, QLatin1Char('y'));
    // The last argument allows an insert when no matching row exists. With false, as in the third
    // call, nothing is written and the result is still true, so true does not prove that a row is
    // there.
    EXPECT_TRUE(db.UpdateContactItem(5, 11, tNote, long500, true));
    EXPECT_TRUE(db.UpdateContactItem(5, QStringLiteral("Note"), QStringLiteral("Note"), long499, true));
    EXPECT_TRUE(db.UpdateContactItem(5, 4, tCellPhone, QStringLiteral("1"), false)); // not insert mode
    TKtContactDBList items;
    ASSERT_TRUE(db.GetContactObj(5, items));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->FContent.size(), 499);
    EXPECT_EQ(items[0]->FContent, QString(499, QLatin1Char('x')));
    EXPECT_EQ(items[1]->FContent, long499);

    // Key forms: the type key alone decides; an unknown key is refused.
    EXPECT_TRUE(
        db.InsertContactItem(5, QStringLiteral("ignored"), QStringLiteral("HomePhone"), QStringLiteral("2")));
    EXPECT_FALSE(
        db.InsertContactItem(5, QStringLiteral("Phone"), QStringLiteral("Pager"), QStringLiteral("3")));
    ASSERT_TRUE(db.GetContactObj(5, items));
    ASSERT_EQ(items.size(), 3u);
    // The home phone was stored after both notes but comes first, because items are ordered by
    // field and Phone is 4 while Note is 11. Its title is Phone although the call passed
    // "ignored", since the type key determines the field.
    EXPECT_EQ(items[0]->FFieldTitle, QStringLiteral("Phone"));
    EXPECT_EQ(items[0]->FFieldTypeID, tHomePhone);

    // An identical item is not stored twice; the same content in another
    // type is a different item.
    const int itemID = db.GetContactItemID(5, 4, tHomePhone, QStringLiteral("2"));
    EXPECT_EQ(itemID, items[0]->FItemID);
    // The identical row exists, so nothing is stored, and the service ids 70 and 80 are dropped as
    // well. The row keeps 0 as its service id, which the check below confirms.
    EXPECT_TRUE(db.InsertContactItem(5, 4, tHomePhone, QStringLiteral("2"), 70, 80));
    EXPECT_EQ(ItemCount(5), 3);
    EXPECT_EQ(db.GetNimbraIDByContactItemID(itemID), 0);
    // The content is the same, but the type makes it another item. A new row is written, and this
    // time it takes the service id 71.
    EXPECT_TRUE(db.InsertContactItem(5, QStringLiteral("Phone"), QStringLiteral("WorkPhone"),
                                     QStringLiteral("2"), 71, 81));
    EXPECT_EQ(ItemCount(5), 4);
    const int work = db.GetContactItemID(5, 4, tWorkPhone, QStringLiteral("2"));
    EXPECT_EQ(db.GetNimbraIDByContactItemID(work), 71);
    EXPECT_EQ(db.GetContactItemID(5, 4, tHomePhone, QStringLiteral("2 ")), 0); // exact content only
    EXPECT_EQ(db.GetContactItemID(6, 4, tHomePhone, QStringLiteral("2")), 0);
}

TEST_F(RepositoryTest, CutKeepsWholeCharactersAndValidUtf8) {
    TContactDBModel& db = OpenUser(1);
    const QString emoji = QStringLiteral("😀"); // two UTF-16 units
    struct Case {
        qsizetype EmojiAt; // position of its first unit
        qsizetype Stored;  // units kept
    };
    // The cut falls after 499 units. An emoji at 497 takes units 497 and 498 and just fits. At 498
    // its second half would be unit 499, past the cut, so the whole character goes and 498 units
    // remain. At 499 it lies wholly beyond the cut, and at 0 it is followed by 497 letters.
    const Case cases[] = {{497, 499}, {498, 498}, {499, 499}, {0, 499}};
    int contactID = 10;
    for (const Case& c : cases) {
        // The 600 letters at the end make every case longer than the limit, so that a cut happens
        // each time.
        const QString content = QString(c.EmojiAt, QLatin1Char('a')) + emoji + QString(600, QLatin1Char('b'));
        ASSERT_TRUE(db.UpdateContactItem(contactID, 11, tNote, content, true)) << c.EmojiAt;
        // Reading the column as a blob gives the stored bytes themselves. Read as text, half a
        // character could be replaced during the conversion and the damage would not show.
        TSQLiteQuery q(db.SQLiteDB(),
                       QStringLiteral("SELECT CAST(Content AS BLOB) FROM AB_Contacts WHERE ContactID = ?"),
                       {contactID});
        ASSERT_TRUE(q.Next());
        const QByteArray bytes = q.Blob(0);
        // Unlike QString::fromUtf8, a decoder object records malformed input. The decoding happens
        // when the result becomes a QString, so hasError tells something only after that
        // assignment.
        QStringDecoder strict(QStringDecoder::Utf8);
        const QString stored = strict(bytes);
        EXPECT_FALSE(strict.hasError()) << "emoji at " << c.EmojiAt << ": stored bytes are not valid UTF-8";
        EXPECT_EQ(stored, content.left(c.Stored)) << c.EmojiAt;
        ++contactID;
    }
}

TEST_F(RepositoryTest, CountsAndLookUpsByName) {
    TContactDBModel& db = OpenUser(1);
    const int li1 = Add({{tName, QStringLiteral("Li")},
                         {tCellPhone, QStringLiteral("1")},
                         {tHomePhone, QStringLiteral("2")}});
    const int li2 = Add({{tName, QStringLiteral("Li")}});
    const int wang = Add({{tName, QStringLiteral("Wang")}, {tWorkPhone, QStringLiteral("3")}});
    Add({{tNote, QStringLiteral("Li")}}); // not a name item
    // The contact that has only a note is not counted, so three of the four remain. The next count
    // takes those with a phone number, and the first Li counts once there in spite of two numbers.
    EXPECT_EQ(db.GetAllContactsCount(), 3);
    EXPECT_EQ(db.GetHaveNumContactsCount(), 2);

    EXPECT_EQ(db.GetContactIDByName(QStringLiteral("Wang")), wang);
    EXPECT_EQ(db.GetContactIDByName(QStringLiteral("Li")), 0);   // two match
    EXPECT_EQ(db.GetContactIDByName(QStringLiteral("wang")), 0); // case-sensitive
    EXPECT_EQ(db.GetContactNameByID(wang), QStringLiteral("Wang"));
    EXPECT_TRUE(db.GetContactNameByID(999).isEmpty());

    // The list starts with a number that belongs to nobody, to show that the call replaces its
    // content. The matches are compared as a set, so their order is left open.
    std::vector<int> ids{42};
    EXPECT_TRUE(db.CheckContactNamesakeAddStatus(QStringLiteral("Li"), ids));
    EXPECT_EQ(std::set<int>(ids.begin(), ids.end()), (std::set<int>{li1, li2}));
    // When a contact is edited, its own name is no clash. The first Li therefore sees only the
    // second one, and Wang, who is alone with that name, gets false and an emptied list.
    EXPECT_TRUE(db.CheckContactNamesakeEditStatus(QStringLiteral("Li"), li1, ids));
    EXPECT_EQ(ids, std::vector<int>{li2});
    EXPECT_FALSE(db.CheckContactNamesakeEditStatus(QStringLiteral("Wang"), wang, ids));
    EXPECT_TRUE(ids.empty());
    EXPECT_FALSE(db.CheckContactNamesakeAddStatus(QStringLiteral("LI"), ids));

    // A contact whose name is in two items is listed once per item.
    ASSERT_TRUE(db.InsertContactItem(li2, 1, tName, QStringLiteral("Li "))); // different content
    // A second identical 'Li' has to go in by raw SQL, because InsertContactItem would find the
    // first one and store nothing. The "Li " above, with a blank at the end, is different content
    // and does not match.
    ASSERT_TRUE(
        db.ExeSQL({QStringLiteral("INSERT INTO AB_Contacts (ContactID, FieldID, FieldTypeID, Content, "
                                  "UserID) VALUES (?, 1, 1, 'Li', 1)"),
                   {li2}}));
    EXPECT_TRUE(db.CheckContactNamesakeEditStatus(QStringLiteral("Li"), li1, ids));
    EXPECT_EQ(ids, (std::vector<int>{li2, li2}));
}

TEST_F(RepositoryTest, ContactTextTranslatesThroughTheCurrentLanguage) {
    TContactDBModel& db = OpenUser(1);
    TLangTable table;
    // The part after @inventory lists the texts, and the part after @language gives the
    // translations. Note is missing from the inventory, yet the text expected below shows it
    // translated.
    table.LoadFromText(QStringLiteral("@inventory\nName\nPhone\nCell phone\nTags\n@language zh\n"
                                      "Name=姓名\nPhone=电话\nCell phone=手机\nTags=群组\nNote=备注\n"));
    SetAppLangTable(&table);
    SetCurrentLang(QStringLiteral("zh"));
    // The note contains %1 and a percent sign, which must come out unchanged. If the line were
    // built with chained QString::arg calls, the content could be taken for a placeholder.
    const int id = Add({{tName, QStringLiteral("Li")},
                        {tCellPhone, QStringLiteral("139")},
                        {tNote, QStringLiteral("100% %1")}});
    TKtContact contact;
    ASSERT_TRUE(db.GetContactData(id, contact));
    EXPECT_EQ(db.GetContactText(contact),
              QStringLiteral("姓名: Li \r\n电话: 139  (手机)\r\n备注: 100% %1 \r\n"));
    // The first text had no tags line because the contact had no tags; now one follows at the end.
    // The table has no section for en, so the English keys themselves appear.
    contact.FContactTags = QStringLiteral("[Family][Work]");
    SetCurrentLang(QStringLiteral("en"));
    EXPECT_EQ(db.GetContactText(contact),
              QStringLiteral(
                  "Name: Li \r\nPhone: 139  (Cell phone)\r\nNote: 100% %1 \r\nTags: [Family][Work]\r\n"));
    // The table is a local object of this test while the pointer to it is global. It is cleared
    // before the table is destroyed, and the language is reset so that later tests do not inherit
    // it.
    SetAppLangTable(nullptr);
    SetCurrentLang(QString());
}

TEST_F(RepositoryTest, CatalogueLists) {
    TContactDBModel& db = OpenUser(1);
    TObjectList<TKtContactFieldDB> fields;
    ASSERT_TRUE(db.ListContactFields(fields));
    ASSERT_EQ(fields.size(), 11u);
    EXPECT_EQ(fields[3]->FTitle, QStringLiteral("Phone"));

    TObjectList<TKtContactFieldTypeDB> phones;
    ASSERT_TRUE(db.ListContactFieldTypes(phones, 4));
    ASSERT_EQ(phones.size(), 6u);
    EXPECT_EQ(phones[0]->FType, QStringLiteral("CellPhone"));
    EXPECT_EQ(phones[0]->FName, QStringLiteral("Cell phone"));

    // Column titles combine the translated type and field names for some
    // fields only; the others keep the untranslated type name.
    TLangTable table;
    table.LoadFromText(QStringLiteral("@inventory\nHome\n@language zh\nHome=家庭\nPhone=电话\nWork=工作\n"
                                      "Email=邮箱\nOther=其他\nIM=即时通讯\nAddress=地址\nTags=群组\n"
                                      "Cell phone=手机\n"));
    SetAppLangTable(&table);
    SetCurrentLang(QStringLiteral("zh"));
    TObjectList<TKtContactFieldTypeDB> all;
    ASSERT_TRUE(db.ListContactFieldTypesAll(all));
    ASSERT_EQ(all.size(), 2u + 30u); // every type but OtherCompany, between None and Tags
    EXPECT_EQ(all.front()->FType, QStringLiteral("None"));
    EXPECT_EQ(all.front()->FID, 0);
    EXPECT_TRUE(all.front()->FName.isEmpty());
    EXPECT_EQ(all.back()->FType, QStringLiteral("Tags"));
    EXPECT_EQ(all.back()->FName, QStringLiteral("群组"));
    std::map<QString, QString> names;
    for (const auto& t : all)
        names[t->FType] = t->FName;
    EXPECT_EQ(names.count(QStringLiteral("OtherCompany")), 0u);
    EXPECT_EQ(names[QStringLiteral("HomePhone")], QStringLiteral("家庭电话"));
    // The table does have a translation for Cell phone, but this type is not among the combined
    // ones and keeps its stored name. Home phone, in contrast, is put together from 家庭 and 电话.
    EXPECT_EQ(names[QStringLiteral("CellPhone")], QStringLiteral("Cell phone"));
    EXPECT_EQ(names[QStringLiteral("OtherIM")], QStringLiteral("其他即时通讯"));
    EXPECT_EQ(names[QStringLiteral("WorkAddress")], QStringLiteral("工作地址"));
    EXPECT_EQ(names[QStringLiteral("QQ")], QStringLiteral("QQ"));
    EXPECT_EQ(names[QStringLiteral("Note")], QStringLiteral("Note")); // the last type keeps its name

    struct TCase {
        int Field;
        const char* Name;
        const char* Key;
        const char* Title;
    };
    // Field and key decide together. HomePhone in field 4 becomes 家庭电话, but in the unknown field
    // 77 it stays Home. Company, field 8, is not combined either, although its type is called
    // Other just as in field 6.
    for (const TCase& c :
         {TCase{4, "Home", "HomePhone", "家庭电话"}, TCase{4, "Cell phone", "CellPhone", "Cell phone"},
          TCase{4, "Work fax", "WorkFax", "Work fax"}, TCase{4, "BP", "BP", "BP"},
          TCase{5, "Work", "WorkEmail", "工作邮箱"}, TCase{6, "Other", "OtherIM", "其他即时通讯"},
          TCase{6, "QQ", "QQ", "QQ"}, TCase{9, "Home", "HomeAddress", "家庭地址"},
          TCase{8, "Other", "OtherCompany", "Other"}, TCase{77, "Home", "HomePhone", "Home"}})
        EXPECT_EQ(db.GetGridColumnTitle(c.Field, QString::fromUtf8(c.Name), QString::fromUtf8(c.Key)),
                  QString::fromUtf8(c.Title))
            << c.Key;
    SetAppLangTable(nullptr);
    SetCurrentLang(QString());

    EXPECT_EQ(db.GetContactFieldTypeIDByType(QStringLiteral("WorkFax")), 7);
    EXPECT_EQ(db.GetContactFieldTypeNameByType(QStringLiteral("WorkFax")), QStringLiteral("Work fax"));
    // Type keys are matched with their exact case. An unknown key gives 0 as the id and an empty
    // name, not an error.
    EXPECT_EQ(db.GetContactFieldTypeIDByType(QStringLiteral("workfax")), 0);
    EXPECT_TRUE(db.GetContactFieldTypeNameByType(QStringLiteral("Pager")).isEmpty());
}

TEST_F(RepositoryTest, QueryErrorsReachTheCaller) {
    TContactDBModel& db = OpenUser(1);
    Add({{tName, QStringLiteral("A")}});
    // Dropping a table makes every later query on it fail, which stands for a damaged database.
    // The list and the tags text both read this table, so both throw.
    db.SQLiteDB().Exec(QStringLiteral("DROP TABLE AB_ContactTags"));
    TKtContactList list;
    EXPECT_THROW(db.ListContacts(list), ESQLiteError);
    EXPECT_THROW(db.GetContactTagsStr(1), ESQLiteError);
    db.SQLiteDB().Exec(QStringLiteral("DROP TABLE AB_ContactFields"));
    TKtContactDBList items;
    items.push_back(Item(tNote, QStringLiteral("stale")));
    // This method turns the query error into false and clears the list, whereas GetContactIDByName
    // below lets the same kind of error through. Callers have to be ready for both ways.
    EXPECT_FALSE(db.GetContactObj(1, items)); // reported as false, list emptied
    EXPECT_TRUE(items.empty());
    EXPECT_THROW(db.GetContactIDByName(QStringLiteral("A")), ESQLiteError);
    // The mutex is released on the way out: another thread can use the model.
    std::thread other([&] { EXPECT_EQ(db.GenerateContactID(), 2); });
    // A mutex still held after one of the exceptions would show as a hang here. The other thread
    // gets number 2 because contact 1 is still stored; only the tag and field tables were dropped.
    other.join();
}

TEST_F(RepositoryTest, ConcurrentAddsNeverShareANumber) {
    TContactDBModel& db = OpenUser(1);
    constexpr int kPerThread = 40;
    // Each thread appends to its own vector, and both are read only after the joins, so the test
    // needs no lock of its own.
    std::vector<int> ids[2];
    auto work = [&](int AThread) {
        for (int i = 0; i < kPerThread; ++i) {
            TKtContact c = MakeContact(
                {{tName, QStringLiteral("T%1-%2").arg(AThread).arg(i)}, {tCellPhone, QStringLiteral("1")}});
            // Since a number is not reserved when it is generated, AddContact has to choose it and
            // write the rows without letting another thread in between. Otherwise both threads
            // could get the same number.
            EXPECT_TRUE(db.AddContact(c));
            ids[AThread].push_back(c.FContactID);
        }
    };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    std::set<int> all(ids[0].begin(), ids[0].end());
    all.insert(ids[1].begin(), ids[1].end());
    // Two times 40 contacts must give 80 different numbers. The count of two items for each one
    // also catches rows that went to the wrong contact.
    EXPECT_EQ(all.size(), size_t(2 * kPerThread));
    for (int id : all)
        EXPECT_EQ(ItemCount(id), 2) << id;
}

// Update times are read on every listed item; the written form has a fast
// path that must agree with the general reader.
TEST(UpdateTimeText, WrittenAndOtherFormsRead) {
    // A zero time as the expected value means that the text must be refused.
    struct TCase {
        const char* Text;
        TDateTime Expected;
    };
    // The accepted forms differ in padding, separator, missing seconds or time, a leading blank,
    // fractions and PM: 9:03:21.5 PM becomes 21:03:21.500. Refused are a day that does not exist,
    // hour 24, a trailing letter and a date without its day. Such a text is rejected as a whole;
    // no part of it is kept.
    const TCase cases[] = {
        {"2012-5-7 9:03:21", TDateTime::FromDate(2012, 5, 7, 9, 3, 21)},
        {"2012-05-07 19:03:21", TDateTime::FromDate(2012, 5, 7, 19, 3, 21)},
        {"2012-5-7", TDateTime::FromDate(2012, 5, 7)},
        {"1899-12-29 12:00:00", TDateTime::FromDate(1899, 12, 29, 12)},
        {"2012/5/7 9:03", TDateTime::FromDate(2012, 5, 7, 9, 3)},
        {" 2012-5-7 9:03:21.5 PM", TDateTime::FromDate(2012, 5, 7, 21, 3, 21, 500)},
        {"2012-2-30 9:03:21", TDateTime()},
        {"2012-5-7 24:00:00", TDateTime()},
        {"2012-5-7 9:03:21x", TDateTime()},
        {"2012-5-", TDateTime()},
        {"", TDateTime()},
    };
    for (const TCase& c : cases) {
        bool ok = false;
        EXPECT_EQ(ParseDateTimeText(QString::fromUtf8(c.Text), &ok), c.Expected) << c.Text;
        EXPECT_EQ(ok, !c.Expected.IsZero()) << c.Text;
        // The second reader takes UTF-8 bytes with their length instead of a QString. Both must
        // give the same time for every text, including the refused ones.
        EXPECT_EQ(ParseDateTimeUtf8(c.Text, qsizetype(std::strlen(c.Text))), c.Expected) << c.Text;
        if (!c.Expected.IsZero() && c.Expected.ToQDateTime().time().msec() == 0) { // written to the second
            EXPECT_EQ(ParseDateTimeText(FormatDateTimeText(c.Expected)), c.Expected) << c.Text;
        }
    }
}
