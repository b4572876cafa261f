// The person's changes of contacts as the windows make them: each stores
// rows and queues the job that carries the change to the service.
#include "ContactsFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using ContactChangesTest = TContactsFixture;

namespace {

// A save of AName and AItems; for an edit, the name item of AStored is
// rewritten (as the editor keeps a row's item) and its other items removed.
TContactSaveRequest Request(std::initializer_list<TTypedContent> AItems, const QString& AName,
                            const TKtContact* AStored = nullptr) {
    TContactSaveRequest request;
    request.Items = std::make_unique<TKtContactDBList>();
    int nameItem = 0;
    if (AStored && AStored->FContactObj)
        for (const auto& item : *AStored->FContactObj) {
            if (item->FFieldTypeID == tName)
                nameItem = item->FItemID;
            else
                request.DelItemIDs.push_back(item->FItemID);
        }
    const int contactID = AStored ? AStored->FContactID : 0;
    for (const auto& typed : AItems)
        request.Items->push_back(
            Item(typed.Type, typed.Content, typed.Type == tName ? nameItem : 0, contactID));
    request.Name = AName;
    if (AStored)
        request.Tags = AStored->FContactTags;
    return request;
}

} // namespace

// A new contact is stored with its tags and photo, read back, and queued
// once as an add; an edit of a contact the service knows is queued as an
// update, of one it does not know as an add.
TEST_F(ContactChangesTest, SaveStoresAndQueuesTheUpload) {
    TContactDBModel& db = OpenUser(1);
    TKtContact added;
    TContactSaveRequest request =
        Request({{tName, QStringLiteral("Ann")}, {tCellPhone, QStringLiteral("138")}}, QStringLiteral("Ann"));
    request.Tags = QStringLiteral("[Friends]");
    request.Photo = TContactSaveRequest::TPhoto::Replace;
    request.PhotoPng = QByteArray("\x89PNG fake bytes", 15);
    ASSERT_TRUE(db.SaveContact(added, true, std::move(request)).Ok());
    const int id = added.FContactID;
    ASSERT_GT(id, 0);
    EXPECT_EQ(db.GetContactNameByID(id), QStringLiteral("Ann"));
    EXPECT_EQ(db.GetContactTagsStr(id), QStringLiteral("[Friends]"));
    EXPECT_EQ(added.FContactTags, QStringLiteral("[Friends]"));
    ASSERT_TRUE(added.FContactObj);
    EXPECT_EQ(added.FContactObj->size(), 2u);
    for (const auto& item : *added.FContactObj)
        EXPECT_GT(item->FItemID, 0); // the record holds what is stored
    QFile photo(db.GenerateContactPhoto(id));
    ASSERT_TRUE(photo.open(QIODevice::ReadOnly));
    EXPECT_EQ(photo.readAll(), QByteArray("\x89PNG fake bytes", 15));
    photo.close();
    EXPECT_EQ(Jobs(db), (TJobs{{ndtAdd, id}}));

    // Saved again before any upload: still one job.
    TContactSaveRequest again = Request({{tName, QStringLiteral("Ann B")}}, QStringLiteral("Ann B"), &added);
    again.Photo = TContactSaveRequest::TPhoto::Clear;
    ASSERT_TRUE(db.SaveContact(added, false, std::move(again)).Ok());
    EXPECT_EQ(ItemCount(id), 1);
    EXPECT_EQ(added.FContactName, QStringLiteral("Ann B"));
    EXPECT_FALSE(QFileInfo::exists(db.GenerateContactPhoto(id)));
    EXPECT_EQ(Jobs(db), (TJobs{{ndtAdd, id}}));

    // Known to the service: the edit is an update job under its service id.
    db.SQLiteDB().Exec(QStringLiteral("DELETE FROM AB_NimbraSyncQueue"));
    db.SQLiteDB().Exec(QStringLiteral("UPDATE AB_Contacts SET NimbraContactID = 700 WHERE ContactID = ?"),
                       {id});
    TContactSaveRequest third = Request({{tName, QStringLiteral("Ann C")}}, QStringLiteral("Ann C"), &added);
    ASSERT_TRUE(db.SaveContact(added, false, std::move(third)).Ok());
    EXPECT_EQ(Jobs(db), (TJobs{{ndtUpdate, 700}}));
}

// Failures: a contact deleted meanwhile (by sync down) is not stored again;
// a write that fails half way leaves the record as stored; a photo that
// cannot be written keeps the previous one and names the path.
TEST_F(ContactChangesTest, SaveFailuresLeaveWhatIsStored) {
    TContactDBModel& db = OpenUser(1);
    const int id = Add({{tName, QStringLiteral("Bob")}});
    TKtContact bob;
    ASSERT_TRUE(db.GetContactData(id, bob));

    FailWrites(QStringLiteral("INSERT"), QStringLiteral("AB_Contacts"), QStringLiteral("1"));
    TContactSaveRequest failing = Request(
        {{tName, QStringLiteral("Bob")}, {tCellPhone, QStringLiteral("139")}}, QStringLiteral("Bob"), &bob);
    EXPECT_EQ(db.SaveContact(bob, false, std::move(failing)).Error, TContactSaveResult::TError::Database);
    ASSERT_TRUE(bob.FContactObj);
    EXPECT_EQ(bob.FContactObj->size(), 1u); // the phone was not stored, nor kept in memory
    db.SQLiteDB().Exec(QStringLiteral("DROP TRIGGER fail_INSERT"));

    // The photo's place is taken by a folder: nothing written, the path named.
    const QString photoPath = db.GenerateContactPhoto(id);
    ASSERT_TRUE(QDir().mkpath(photoPath));
    TContactSaveRequest photo = Request({{tName, QStringLiteral("Bob")}}, QStringLiteral("Bob"), &bob);
    photo.Photo = TContactSaveRequest::TPhoto::Replace;
    photo.PhotoPng = "png";
    const TContactSaveResult noPhoto = db.SaveContact(bob, false, std::move(photo));
    EXPECT_EQ(noPhoto.Error, TContactSaveResult::TError::PhotoFile);
    EXPECT_EQ(noPhoto.Path, photoPath);
    EXPECT_TRUE(QFileInfo(photoPath).isDir());
    QDir(photoPath).removeRecursively();

    ASSERT_TRUE(db.DeleteContacts({id}));
    db.SQLiteDB().Exec(QStringLiteral("DELETE FROM AB_NimbraSyncQueue"));
    TContactSaveRequest vanished = Request({{tName, QStringLiteral("Bob 2")}}, QStringLiteral("Bob 2"), &bob);
    EXPECT_EQ(db.SaveContact(bob, false, std::move(vanished)).Error, TContactSaveResult::TError::Vanished);
    EXPECT_EQ(db.GetAllContactsCount(), 0);
    EXPECT_EQ(bob.FContactName, QStringLiteral("Bob")); // the record is as it was
}

// A tag change is queued only when the text changed, as an update when the
// service knows the contact; a failed write keeps the record's tags.
TEST_F(ContactChangesTest, ReplaceTagsQueuesOnlyAChange) {
    TContactDBModel& db = OpenUser(1);
    const int local = Add({{tName, QStringLiteral("Local")}});
    const int known = Add({{tName, QStringLiteral("Known")}});
    db.SQLiteDB().Exec(QStringLiteral("UPDATE AB_Contacts SET NimbraContactID = 900 WHERE ContactID = ?"),
                       {known});
    TKtContact a, b;
    ASSERT_TRUE(db.GetContactData(local, a));
    ASSERT_TRUE(db.GetContactData(known, b));

    EXPECT_TRUE(db.ReplaceContactTagsAndQueue(a, QString()));
    EXPECT_EQ(Jobs(db), TJobs{});
    EXPECT_TRUE(db.ReplaceContactTagsAndQueue(a, QStringLiteral("[X]")));
    EXPECT_TRUE(db.ReplaceContactTagsAndQueue(b, QStringLiteral("[X][Y]")));
    EXPECT_EQ(Jobs(db), (TJobs{{ndtAdd, local}, {ndtUpdate, 900}}));
    EXPECT_EQ(db.GetContactTagsStr(known), QStringLiteral("[X][Y]"));

    FailWrites(QStringLiteral("UPDATE"), QStringLiteral("AB_ContactTags"), QStringLiteral("1"));
    EXPECT_FALSE(db.ReplaceContactTagsAndQueue(b, QStringLiteral("[Y]")));
    EXPECT_EQ(b.FContactTags, QStringLiteral("[X][Y]"));
}
