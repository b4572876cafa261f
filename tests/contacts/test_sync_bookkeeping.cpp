/*
 * Checks how the contact store keeps in step with a remote service: the queue of pending jobs, the
 * service ids on item rows, the merging of received contacts and tags, and the removal of contacts
 * the service no longer has. A job of kind 0 names a local contact still to be added, while kinds
 * 1 and 2 are used with service ids for changes and deletions. Since both sorts of number are
 * plain integers, much of the code depends on which one a call expects. ServiceContact and the
 * fixture's ServiceItem build the records as the service would send them, and each test opens user
 * 1.
 */
#include "ContactsFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QFileInfo>

using SyncBookkeepingTest = TContactsFixture;

namespace {
// Builds an empty contact as received: FContactID holds the service's number, and SyncContact
// later overwrites it with the local one. The item list is created here so that the tests can add
// to it at once.
TKtContact ServiceContact(int AServiceContactID) {
    TKtContact contact;
    contact.FContactID = AServiceContactID;
    contact.FContactObj = std::make_unique<TKtContactDBList>();
    return contact;
}
} // namespace

TEST_F(SyncBookkeepingTest, QueueJobs) {
    TContactDBModel& db = OpenUser(1);
    EXPECT_TRUE(db.AddContactToNimbraQueue(0, 5));
    EXPECT_TRUE(db.AddContactToNimbraQueue(0, 5)); // saved twice before an upload: one job
    // Zeros stand for contacts the service does not know and are skipped, and the repeated 900 is
    // queued once. Five entries therefore become two jobs.
    db.AddContactListToNimbraQueue(2, {0, 900, 0, 901, 900});
    EXPECT_TRUE(db.AddContactToNimbraQueue(1, 5)); // another kind for the same number
    using J = std::vector<std::pair<int, int>>;
    EXPECT_EQ(Jobs(db), (J{{0, 5}, {2, 900}, {2, 901}, {1, 5}}));
    EXPECT_EQ(db.GetNimbraQueueCount(), 4);
    EXPECT_TRUE(db.IsContactIDInNimbraQueue(900));
    EXPECT_FALSE(db.IsContactIDInNimbraQueue(5)); // two jobs name it
    EXPECT_FALSE(db.IsContactIDInNimbraQueue(6));

    TObjectList<TKtNimbraSyncQueue> queue;
    db.ListNimbraSyncQueue(queue);
    const int first = queue[0]->FID;
    // The counter of a job starts at 0 and goes up with each call. For a job that no longer exists
    // the answer is -1, so a missing job can be told from one that was not tried yet.
    EXPECT_EQ(db.GetNimbraSyncQueueItemDealCount(first), 0);
    ASSERT_TRUE(db.IncNimbraSyncQueueItemDealCount(first));
    ASSERT_TRUE(db.IncNimbraSyncQueueItemDealCount(first));
    EXPECT_EQ(db.GetNimbraSyncQueueItemDealCount(first), 2);
    // The first job changes from kind 0 to kind 1 and keeps its place. The old kind 1 job for the
    // same number, last in the queue, is deleted next, so the two are not left side by side.
    ASSERT_TRUE(db.ModifyNimbraQueueItemDealType(first, 1));
    ASSERT_TRUE(db.DelNimbraSyncQueueItem(queue[3]->FID));
    EXPECT_EQ(db.GetNimbraSyncQueueItemDealCount(queue[3]->FID), -1);
    EXPECT_EQ(Jobs(db), (J{{1, 5}, {2, 900}, {2, 901}}));
    // Finished delete jobs are removed by the service ids they name.
    ASSERT_TRUE(db.DelNimbraSyncQueueItems({900, 901}));
    EXPECT_EQ(Jobs(db), (J{{1, 5}}));
}

TEST_F(SyncBookkeepingTest, RecordingLocalChanges) {
    TContactDBModel& db = OpenUser(1);
    const int a = Add({{tName, QStringLiteral("A")}});
    const int b = Add({{tName, QStringLiteral("B")}});
    const int c = Add({{tName, QStringLiteral("C")}});
    // a and b reached the service; c waits for its upload.
    db.SQLiteDB().Exec(
        QStringLiteral("UPDATE AB_Contacts SET NimbraContactID = 500 + ContactID WHERE ContactID IN (?, ?)"),
        {a, b});
    db.AddContactToNimbraQueue(0, c);
    EXPECT_EQ(db.GetNimbraContactIDByContactID(a), 500 + a);
    EXPECT_EQ(db.GetNimbraContactIDByContactID(c), 0);
    EXPECT_EQ(db.GetContactIDByNimbraContactID(500 + b), b);

    // Editing a contact that was never uploaded keeps it an add job.
    const int nimbra = db.GetNimbraContactIDByContactID(c);
    db.AddContactToNimbraQueue(nimbra != 0 ? 1 : 0, nimbra != 0 ? nimbra : c);
    using J = std::vector<std::pair<int, int>>;
    EXPECT_EQ(Jobs(db), (J{{0, c}}));

    // Deleting all three: two delete jobs, and the add job of c goes.
    std::vector<int> serviceIDs;
    // The service ids are stored on the contact rows, so they have to be collected before the
    // deletion. Contact c yields 0, which the queue call skips.
    for (int id : {a, b, c})
        serviceIDs.push_back(db.GetNimbraContactIDByContactID(id));
    ASSERT_TRUE(db.DelContacts({a, b, c}));
    db.AddContactListToNimbraQueue(2, serviceIDs);
    // The add job of c was removed by DelContacts, because its contact has no rows any more. The
    // service has never heard of c, so there is nothing to delete there.
    EXPECT_EQ(Jobs(db), (J{{2, 500 + a}, {2, 500 + b}}));
}

// The delete command's batch: one transaction that deletes the contacts
// and queues the delete jobs of those the service knows; a batch that
// fails leaves every row, job and photo as it was.
TEST_F(SyncBookkeepingTest, DeleteContactsIsOneTransaction) {
    TContactDBModel& db = OpenUser(1);
    const int a = Add({{tName, QStringLiteral("A")}});
    const int b = Add({{tName, QStringLiteral("B")}});
    const int c = Add({{tName, QStringLiteral("C")}});
    // Only a is known to the service. Contact b just has its add job, so deleting both must lead
    // to one delete job, for a.
    db.SQLiteDB().Exec(
        QStringLiteral("UPDATE AB_Contacts SET NimbraContactID = 500 + ContactID WHERE ContactID = ?"), {a});
    db.AddContactToNimbraQueue(0, b);
    const QString photoA = db.GenerateContactPhoto(a);
    // The folder has to exist before the file can be created. The file stays empty; only its
    // presence matters in this test.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(photoA).path()));
    QFile(photoA).open(QIODevice::WriteOnly);
    using J = std::vector<std::pair<int, int>>;

    // A failing batch: a trigger refuses the queue's insert after the rows went.
    db.SQLiteDB().Exec(QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE INSERT ON AB_NimbraSyncQueue "
                                      "BEGIN SELECT RAISE(ABORT, 'queue refused'); END"));
    // The refused insert comes after the contact rows were deleted, so only a rollback can bring
    // the count back to 3. Deleting a file cannot be rolled back, which is why the photo may go
    // only once the database part has succeeded.
    EXPECT_FALSE(db.DeleteContacts({a, b}));
    EXPECT_EQ(db.GetAllContactsCount(), 3);
    EXPECT_EQ(Jobs(db), (J{{0, b}}));
    EXPECT_TRUE(QFileInfo::exists(photoA));
    // With the trigger gone the same call goes through, which shows that the failed one left no
    // open transaction or half-finished state in its way.
    db.SQLiteDB().Exec(QStringLiteral("DROP TRIGGER refuse"));

    EXPECT_TRUE(db.DeleteContacts({a, b}));
    EXPECT_EQ(db.GetAllContactsCount(), 1);
    EXPECT_EQ(Jobs(db), (J{{2, 500 + a}})); // b's add job went with it
    EXPECT_FALSE(QFileInfo::exists(photoA));
    EXPECT_EQ(db.GetContactNameByID(c), QStringLiteral("C"));
}

TEST_F(SyncBookkeepingTest, IdentifierLookUpsNeedExactlyOneRow) {
    TContactDBModel& db = OpenUser(1);
    // The last two arguments are the service's id for the item and its id for the contact. This
    // row is item 11 of service contact 100.
    ASSERT_TRUE(db.InsertContactItem(1, 1, tName, QStringLiteral("A"), 11, 100));
    ASSERT_TRUE(db.InsertContactItem(1, 4, tCellPhone, QStringLiteral("1"), 12, 100));
    ASSERT_TRUE(db.InsertContactItem(2, 1, tName, QStringLiteral("B"), 13, 100)); // same service contact id
    ASSERT_TRUE(db.InsertContactItem(3, 1, tName, QStringLiteral("C"), 14, 14));
    ASSERT_TRUE(db.InsertContactItem(3, 4, tCellPhone, QStringLiteral("3"), 14, 14)); // duplicate item id
    // The insert call takes plain integers, so rows with NULL in the service columns have to come
    // from raw SQL. The look-ups must turn NULL into 0, the same as no service id.
    db.SQLiteDB().Exec(
        QStringLiteral("INSERT INTO AB_Contacts (ContactID, FieldID, FieldTypeID, Content, UserID, "
                       "NimbraID, NimbraContactID) VALUES (4, 1, 1, 'D', 1, NULL, NULL)"));
    const int phone = db.GetContactItemID(1, 4, tCellPhone, QStringLiteral("1"));
    EXPECT_EQ(db.GetContactItemIDByNimbraID(12), phone);
    // Two rows carry item id 14, and an ambiguous id is answered like an unknown one, with 0.
    // Taking either row could attach a change to the wrong item.
    EXPECT_EQ(db.GetContactItemIDByNimbraID(14), 0);
    EXPECT_EQ(db.GetContactItemIDByNimbraID(99), 0);
    EXPECT_EQ(db.GetNimbraIDByContactItemID(phone), 12);
    EXPECT_EQ(db.GetNimbraIDByContactItemID(db.GetContactItemID(4, 1, tName, QStringLiteral("D"))),
              0);                                        // NULL
    EXPECT_EQ(db.GetContactIDByNimbraContactID(100), 0); // two name rows carry it
    // Both rows of contact 3 carry the contact id 14, but only its name row counts in this
    // look-up. That makes one match, while 100 stands on the name rows of two contacts.
    EXPECT_EQ(db.GetContactIDByNimbraContactID(14), 3);
    EXPECT_EQ(db.GetNimbraContactIDByContactID(3), 14);
    EXPECT_EQ(db.GetNimbraContactIDByContactID(4), 0);
}

TEST_F(SyncBookkeepingTest, WriteNimbraInfoToDBFillsTheFirstBareMatch) {
    TContactDBModel& db = OpenUser(1);
    // Two identical cell phones are stored on purpose, so that a reply for one of them fits more
    // than one row.
    const int id = Add({{tName, QStringLiteral("Li")},
                        {tCellPhone, QStringLiteral("139")},
                        {tCellPhone, QStringLiteral("139")},
                        {tHomePhone, QStringLiteral("139")}});
    TKtContactDBList items;
    ASSERT_TRUE(db.GetContactObj(id, items));
    // Each reply carries the service contact id 700. The item is a temporary that lives to the end
    // of the calling statement, long enough for the call that reads it.
    auto reply = [](const char* ATitle, const char* AType, const char* AContent, int AItemID) {
        return ServiceItem(QString::fromUtf8(ATitle), QString::fromUtf8(AType), QString::fromUtf8(AContent),
                           AItemID, 700);
    };
    // The result tells whether a write failed, not whether a row was found. Replies 4 and 5 fit no
    // row, change nothing and still give true.
    EXPECT_TRUE(db.WriteNimbraInfoToDB(id, *reply("Name", "Name", "Li", 1)));
    EXPECT_TRUE(db.WriteNimbraInfoToDB(id, *reply("Phone", "CellPhone", "139", 2)));
    EXPECT_TRUE(db.WriteNimbraInfoToDB(id, *reply("Phone", "CellPhone", "139", 3))); // first row already set
    EXPECT_TRUE(db.WriteNimbraInfoToDB(id, *reply("Phone", "WorkPhone", "139", 4))); // no such row
    EXPECT_TRUE(db.WriteNimbraInfoToDB(id, *reply("Email", "HomePhone", "139", 5))); // title must match too
    EXPECT_EQ(db.GetNimbraIDByContactItemID(items[0]->FItemID), 1);
    EXPECT_EQ(db.GetNimbraIDByContactItemID(items[1]->FItemID), 2);
    // Reply 3 fits both cell phone rows, but only the first match is looked at, and that one
    // already has id 2. The second row is not used in its place and stays at 0.
    EXPECT_EQ(db.GetNimbraIDByContactItemID(items[2]->FItemID), 0);
    EXPECT_EQ(db.GetNimbraIDByContactItemID(items[3]->FItemID), 0);
    EXPECT_EQ(db.GetNimbraContactIDByContactID(id), 700);

    FailWrites(QStringLiteral("UPDATE"), QStringLiteral("AB_Contacts"), QStringLiteral("1"));
    // The home phone row has no service id yet, so an update is really tried and refused. A reply
    // without a matching row would have returned true even now.
    EXPECT_FALSE(db.WriteNimbraInfoToDB(id, *reply("Phone", "HomePhone", "139", 6)));
}

TEST_F(SyncBookkeepingTest, SyncContactAddsNewServiceContacts) {
    TContactDBModel& db = OpenUser(1);
    // The local contact takes number 1, so the contact from the service must become 2. The
    // service's own number, 300, does not serve as the local one.
    Add({{tName, QStringLiteral("Local")}});
    TKtContact incoming = ServiceContact(300);
    incoming.FContactObj->push_back(
        ServiceItem(QStringLiteral("Name"), QStringLiteral("Name"), QStringLiteral("王五"), 31, 300));
    incoming.FContactObj->push_back(
        ServiceItem(QStringLiteral("Phone"), QStringLiteral("CellPhone"), QStringLiteral("1"), 32, 300));
    incoming.FContactObj->push_back(
        ServiceItem(QStringLiteral("Phone"), QStringLiteral("CellPhone"), QStringLiteral("1"), 33, 300));
    int contactID = -1;
    int dealType = -1;
    // On return contactID holds the local number, and dealType says what was done: 0 for a new
    // contact, as here, and 1 for a merge into an existing one.
    ASSERT_TRUE(db.SyncContact(incoming, contactID, dealType));
    EXPECT_EQ(dealType, 0);
    EXPECT_EQ(contactID, 2);
    EXPECT_EQ(incoming.FContactID, 2);
    EXPECT_EQ(ItemCount(2), 2); // the identical second phone is not duplicated
    EXPECT_EQ(db.GetContactIDByNimbraContactID(300), 2);
    // The row that was stored is the first of the two identical phones, so it carries service item
    // id 32. Item 33 leaves no trace in the database.
    EXPECT_EQ(db.GetContactItemIDByNimbraID(32), db.GetContactItemID(2, 4, tCellPhone, QStringLiteral("1")));
    TKtContact stored;
    ASSERT_TRUE(db.GetContactData(2, stored));
    EXPECT_EQ(stored.FContactNamePyFull, QStringLiteral("WANGWU"));

    // A service contact that a pending job names is waiting to be deleted
    // there: nothing is stored.
    db.AddContactToNimbraQueue(2, 400);
    TKtContact doomed = ServiceContact(400);
    doomed.FContactObj->push_back(
        ServiceItem(QStringLiteral("Name"), QStringLiteral("Name"), QStringLiteral("X"), 41, 400));
    contactID = -1;
    // Skipping counts as success. The number stays at the -1 set before, so a caller must not take
    // true as proof that a local contact exists.
    ASSERT_TRUE(db.SyncContact(doomed, contactID, dealType));
    EXPECT_EQ(dealType, 0);
    EXPECT_EQ(contactID, -1);
    EXPECT_EQ(db.GetAllContactsCount(), 2);

    // An item of an unknown type stops the insertion there.
    TKtContact odd = ServiceContact(500);
    odd.FContactObj->push_back(
        ServiceItem(QStringLiteral("Name"), QStringLiteral("Name"), QStringLiteral("Y"), 51, 500));
    odd.FContactObj->push_back(
        ServiceItem(QStringLiteral("Phone"), QStringLiteral("Pager"), QStringLiteral("2"), 52, 500));
    odd.FContactObj->push_back(
        ServiceItem(QStringLiteral("Note"), QStringLiteral("Note"), QStringLiteral("n"), 53, 500));
    EXPECT_FALSE(db.SyncContact(odd, contactID, dealType));
    // The name was written before the unknown type was met, and the note after it was not tried.
    // This differs from AddContact, which goes on to the remaining items after a failure.
    EXPECT_EQ(ItemCount(odd.FContactID), 1);
}

TEST_F(SyncBookkeepingTest, SyncContactMergesIntoTheExistingContact) {
    TContactDBModel& db = OpenUser(1);
    ASSERT_TRUE(db.InsertContactItem(1, 1, tName, QStringLiteral("Li"), 11, 100));
    ASSERT_TRUE(db.InsertContactItem(1, 4, tCellPhone, QStringLiteral("139"), 12, 100));
    ASSERT_TRUE(db.InsertContactItem(1, 11, tNote, QStringLiteral("gone on the service"), 13, 100));
    ASSERT_TRUE(db.InsertContactItem(1, 5, tHomeEmail, QStringLiteral("li@example.org"), 14, 100));
    ASSERT_TRUE(db.InsertContactItem(1, 6, tQQ, QStringLiteral("12345"), 0, 0)); // never uploaded
    ASSERT_TRUE(db.InsertContactItem(2, 1, tName, QStringLiteral("Other"), 21, 200));
    // The old time on the name row shows later whether a merge wrote anything: it must survive the
    // first merge and change with the second.
    AgeNameItem(1);

    // Unchanged: nothing is written and the time stays.
    TKtContact same = ServiceContact(100);
    same.FContactObj->push_back(
        ServiceItem(QStringLiteral("Name"), QStringLiteral("Name"), QStringLiteral("Li"), 11, 100));
    same.FContactObj->push_back(
        ServiceItem(QStringLiteral("Phone"), QStringLiteral("CellPhone"), QStringLiteral("139"), 12, 100));
    same.FContactObj->push_back(ServiceItem(QStringLiteral("Note"), QStringLiteral("Note"),
                                            QStringLiteral("gone on the service"), 13, 100));
    same.FContactObj->push_back(ServiceItem(QStringLiteral("Email"), QStringLiteral("HomeEmail"),
                                            QStringLiteral("li@example.org"), 14, 100));
    int contactID = 0;
    int dealType = -1;
    same.FContactObj->push_back(
        ServiceItem(QStringLiteral("IM"), QStringLiteral("QQ"), QStringLiteral("12345"), 16, 100));
    // The local QQ item has no service id yet: the service's item 16 is
    // identical, so it is not stored twice and the local row stays.
    db.SQLiteDB().Exec(QStringLiteral("UPDATE AB_Contacts SET NimbraID = 16 WHERE Content = '12345'"));
    ASSERT_TRUE(db.SyncContact(same, contactID, dealType));
    EXPECT_EQ(dealType, 1);
    EXPECT_EQ(contactID, 1);
    EXPECT_EQ(ItemCount(1), 5);
    EXPECT_EQ(NameTime(1), QStringLiteral("2001-2-3 4:05:06"));
    // Takes the service id away again. In the next merge the QQ item can then be recognised only
    // by its type and content, not by its id.
    db.SQLiteDB().Exec(QStringLiteral("UPDATE AB_Contacts SET NimbraID = 0 WHERE Content = '12345'"));

    // Changed type and content, a new item, and an item the service dropped.
    TKtContact changed = ServiceContact(100);
    // Measured against the stored rows, item 11 is unchanged, 12 has a new type and content, 15 is
    // new and 14 is unchanged. Item 13, the note, is missing and must be deleted. Item 16 matches
    // the local QQ row, which has no service id at this point.
    changed.FContactObj->push_back(
        ServiceItem(QStringLiteral("Name"), QStringLiteral("Name"), QStringLiteral("Li"), 11, 100));
    changed.FContactObj->push_back(
        ServiceItem(QStringLiteral("Phone"), QStringLiteral("WorkPhone"), QStringLiteral("010"), 12, 100));
    changed.FContactObj->push_back(ServiceItem(QStringLiteral("Website"), QStringLiteral("Website"),
                                               QStringLiteral("li.example.org"), 15, 100));
    changed.FContactObj->push_back(ServiceItem(QStringLiteral("Email"), QStringLiteral("HomeEmail"),
                                               QStringLiteral("li@example.org"), 14, 100));
    changed.FContactObj->push_back(
        ServiceItem(QStringLiteral("IM"), QStringLiteral("QQ"), QStringLiteral("12345"), 16, 100));
    ASSERT_TRUE(db.SyncContact(changed, contactID, dealType));
    EXPECT_EQ(changed.FContactID, 1);
    EXPECT_NE(NameTime(1), QStringLiteral("2001-2-3 4:05:06"));
    TKtContactDBList items;
    ASSERT_TRUE(db.GetContactObj(1, items));
    QStringList contents;
    for (const auto& item : items)
        contents << item->FFieldType + QLatin1Char('=') + item->FContent;
    // Five rows less the note plus the website make five again. The order follows the fields, not
    // the order of arrival: the website was received third but comes last.
    EXPECT_EQ(contents, (QStringList{QStringLiteral("Name=Li"), QStringLiteral("WorkPhone=010"),
                                     QStringLiteral("HomeEmail=li@example.org"), QStringLiteral("QQ=12345"),
                                     QStringLiteral("Website=li.example.org")}));
    EXPECT_EQ(db.GetContactItemIDByNimbraID(15), items[4]->FItemID);
    EXPECT_EQ((*changed.FContactObj)[2]->FItemID, items[4]->FItemID); // local ids put back into the record
    EXPECT_EQ((*changed.FContactObj)[4]->FItemID, items[3]->FItemID); // the identical local QQ row
    EXPECT_EQ(ItemCount(2), 1);                                       // other contacts untouched

    // A type unknown to this database is a failed write, not a hidden item.
    TKtContact bad = ServiceContact(100);
    bad.FContactObj->push_back(
        ServiceItem(QStringLiteral("Phone"), QStringLiteral("Pager"), QStringLiteral("010"), 12, 100));
    bad.FContactObj->push_back(
        ServiceItem(QStringLiteral("Name"), QStringLiteral("Name"), QStringLiteral("Li"), 11, 100));
    // EditContactEx looks the contact up by its service number. The unknown type makes the first
    // item fail, and although this record lacks several stored items, they are not deleted after
    // the failure.
    EXPECT_FALSE(db.EditContactEx(bad));
    EXPECT_EQ(ItemCount(1), 5); // no deletions after the failure
    // No local contact carries the service number 999, so there is nothing to merge into and the
    // result is false.
    EXPECT_FALSE(db.EditContactEx(*std::make_unique<TKtContact>(ServiceContact(999))));
}

TEST_F(SyncBookkeepingTest, SyncContactTagsCreatesMissingTags) {
    TContactDBModel& db = OpenUser(1);
    const int id = Add({{tName, QStringLiteral("Li")}});
    ASSERT_TRUE(db.AddUserTag(QStringLiteral("Family"), 0));
    // The service separates the tags with commas, but they are stored without them. Work does not
    // exist yet and is created on the way, while Family is found and not added a second time.
    ASSERT_TRUE(db.SyncContactTags(id, QStringLiteral("[Family],[Work]")));
    EXPECT_EQ(db.GetContactTagsStr(id), QStringLiteral("[Family][Work]"));
    EXPECT_GT(db.GetUserTagIDByName(QStringLiteral("Work")), 0);
    EXPECT_EQ(QueryInt(QStringLiteral("SELECT COUNT(*) FROM AB_UserTags WHERE Name = 'Family'")), 1);
    // Work is already there from the contact's tags, so the number of user tags stays at 2.
    ASSERT_TRUE(db.SyncUserTags(QStringLiteral("Work")));
    EXPECT_EQ(QueryInt(QStringLiteral("SELECT COUNT(*) FROM AB_UserTags")), 2);

    ASSERT_TRUE(db.SyncContactTags(id, QString()));
    EXPECT_TRUE(db.GetContactTagsStr(id).isEmpty());
    // The empty brackets are dropped: they add nothing to the contact's tags and create no user
    // tag.
    ASSERT_TRUE(db.SyncContactTags(id, QStringLiteral("[Work],[]")));
    EXPECT_EQ(db.GetContactTagsStr(id), QStringLiteral("[Work]"));
    EXPECT_EQ(db.GetUserTagIDByName(QString()), 0); // no nameless tag
}

TEST_F(SyncBookkeepingTest, DelContactsNotOnNimbraKeepsWhatNeverReachedTheService) {
    TContactDBModel& db = OpenUser(1);
    // Each contact stands for one case. Number 1 is in the service's list. Number 2 has a service
    // id but is not listed, so it goes. Numbers 3 and 4 have no service id and stay, with or
    // without an add job. Number 5 has a service id, but its waiting add job protects it.
    ASSERT_TRUE(db.InsertContactItem(1, 1, tName, QStringLiteral("Listed"), 11, 100));
    ASSERT_TRUE(db.InsertContactItem(2, 1, tName, QStringLiteral("Dropped by the service"), 21, 200));
    ASSERT_TRUE(db.InsertContactItem(2, 4, tCellPhone, QStringLiteral("2"), 22, 200));
    ASSERT_TRUE(db.InsertContactItem(3, 1, tName, QStringLiteral("Waiting for upload")));
    ASSERT_TRUE(db.InsertContactItem(4, 1, tName, QStringLiteral("Add job given up")));
    ASSERT_TRUE(db.InsertContactItem(5, 1, tName, QStringLiteral("Uploaded, add job again"), 51, 500));
    db.AddContactToNimbraQueue(0, 3);
    db.AddContactToNimbraQueue(0, 5);
    for (int id : {2, 3, 4})
        ASSERT_TRUE(db.UpdateContactTags(id, QStringLiteral("[T]")));
    WriteFile(db.GenerateContactPhoto(2), "png");
    WriteFile(db.GenerateContactPhoto(4), "png");

    TKtContactList merged;
    merged.push_back(std::make_unique<TKtContact>());
    // The merged list holds local contact numbers, not the service's. Everything the service still
    // has must be in it, since a missing contact counts as dropped.
    merged.back()->FContactID = 1;
    int rows = -1;
    ASSERT_TRUE(db.DelContactsNotOnNimbra(merged, rows));
    // The count is in item rows, not contacts: contact 2 had a name and a phone. The -1 set before
    // shows that the call fills it in.
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(ItemCount(2), 0);
    EXPECT_TRUE(db.GetContactTagsStr(2).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(db.GenerateContactPhoto(2)));
    for (int id : {1, 3, 4, 5})
        EXPECT_EQ(ItemCount(id), 1) << id;
    EXPECT_EQ(db.GetContactTagsStr(3), QStringLiteral("[T]"));
    EXPECT_EQ(db.GetContactTagsStr(4), QStringLiteral("[T]"));
    EXPECT_TRUE(QFileInfo::exists(db.GenerateContactPhoto(4)));

    // A second run finds nothing more to remove and succeeds with 0, so repeating it after a
    // completed sync does no harm.
    ASSERT_TRUE(db.DelContactsNotOnNimbra(merged, rows));
    EXPECT_EQ(rows, 0);

    FailWrites(QStringLiteral("DELETE"), QStringLiteral("AB_Contacts"), QStringLiteral("1"));
    // Without its add job contact 5 is no longer protected, so there is a row to delete and the
    // refusal takes effect. With the queue left as it was, the call would have had nothing to
    // delete.
    db.SQLiteDB().Exec(QStringLiteral("DELETE FROM AB_NimbraSyncQueue"));
    EXPECT_FALSE(db.DelContactsNotOnNimbra(merged, rows));
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(ItemCount(5), 1);
}
