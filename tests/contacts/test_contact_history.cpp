// Kept versions, the trash and undo on a real contact database: nothing a
// person or a sync pass does loses a contact, and turning a change back
// gives the exact earlier state with the jobs that carry it to the service.
#include "ContactUndo.h"
#include "ContactsFixture.h"

#include <QDir>
#include <QFile>

using ContactHistoryTest = TContactsFixture;

namespace {

const QByteArray kPng("\x89PNG photo of Ann", 17);

} // namespace

// Delete moves a contact to the trash: every list, count and name check
// stops seeing it, the service gets its delete job; Restore gives back the
// identical items, tags and photo under the same number with an add job.
TEST_F(ContactHistoryTest, DeleteToTrashAndRestoreGiveBackTheSameContact) {
    TContactDBModel& db = OpenUser(1);
    const int ann = Add({{tName, QStringLiteral("Ann")},
                         {tCellPhone, QStringLiteral("13800000001")},
                         {tCellPhone, QStringLiteral("13800000002")},
                         {tNote, QStringLiteral("line one\nline \"two\" ; [x]")}});
    const int bob = Add({{tName, QStringLiteral("Bob")}});
    ASSERT_TRUE(db.UpdateContactTags(ann, QStringLiteral("[Friends][Work]")));
    WriteFile(db.GenerateContactPhoto(ann), kPng);
    db.SQLiteDB().Exec(QStringLiteral("UPDATE AB_Contacts SET NimbraContactID = 700 WHERE ContactID = ?"),
                       {ann});
    const TState before = StateOf(db, ann);
    ASSERT_EQ(before.Items.size(), 4u);

    std::vector<int> trash;
    ASSERT_TRUE(db.DeleteContacts({ann}, KtHistoryCause::Deleted, &trash));
    ASSERT_EQ(trash.size(), 1u);
    ASSERT_GT(trash[0], 0);
    EXPECT_EQ(Jobs(db), (TJobs{{ndtDelete, 700}}));
    EXPECT_FALSE(QFile::exists(db.GenerateContactPhoto(ann)));
    EXPECT_EQ(db.GetAllContactsCount(), 1);
    TKtContactList live;
    ASSERT_TRUE(db.ListContacts(live));
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0]->FContactID, bob);
    std::vector<int> namesakes;
    db.CheckContactNamesakeAddStatus(QStringLiteral("Ann"), namesakes);
    EXPECT_TRUE(namesakes.empty());
    // A new contact never takes the trashed one's number.
    EXPECT_GT(db.GenerateContactID(), ann);

    std::vector<TTrashEntry> entries;
    ASSERT_TRUE(db.ListTrash(entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Name, QStringLiteral("Ann"));
    EXPECT_EQ(entries[0].Cause, KtHistoryCause::Deleted);
    EXPECT_EQ(entries[0].Tags, QStringLiteral("[Friends][Work]"));
    EXPECT_EQ(db.GetTrashCount(), 1);

    // The tag was deleted from the tree meanwhile: restoring makes it again.
    ASSERT_TRUE(db.DelUserTagsNotInList({QStringLiteral("Work")}));
    std::vector<int> restored;
    ASSERT_TRUE(db.RestoreFromTrash(trash, &restored));
    EXPECT_EQ(restored, std::vector<int>{ann});
    EXPECT_EQ(StateOf(db, ann), before);
    EXPECT_GT(db.GetUserTagIDByName(QStringLiteral("Friends")), 0);
    EXPECT_EQ(db.GetNimbraContactIDByContactID(ann), 0); // new to the service
    EXPECT_EQ(Jobs(db), (TJobs{{ndtDelete, 700}, {ndtAdd, ann}}));
    EXPECT_EQ(db.GetTrashCount(), 0);
    EXPECT_EQ(db.GetAllContactsCount(), 2);
    // Its kept version stays in its history.
    std::vector<TContactVersion> versions;
    ASSERT_TRUE(db.ListContactVersions(ann, versions));
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0].Cause, KtHistoryCause::Deleted);
}

// An edit keeps the state before it; undo writes exactly that state back
// (queuing the update the service needs) and redo the edited one; a save
// that changes nothing keeps no version.
TEST_F(ContactHistoryTest, UndoOfAnEditRestoresTheExactPreviousItems) {
    TContactDBModel& db = OpenUser(1);
    const int ann = Add({{tName, QStringLiteral("Ann")},
                         {tCellPhone, QStringLiteral("138")},
                         {tHomeEmail, QStringLiteral("ann@example.org")}});
    db.SQLiteDB().Exec(QStringLiteral("UPDATE AB_Contacts SET NimbraContactID = 800 WHERE ContactID = ?"),
                       {ann});
    const TState before = StateOf(db, ann);

    TKtContact stored;
    ASSERT_TRUE(db.GetContactData(ann, stored));
    TContactSaveRequest edit;
    edit.Items = std::make_unique<TKtContactDBList>();
    for (const auto& item : *stored.FContactObj) {
        if (item->FFieldTypeID == tHomeEmail) {
            edit.DelItemIDs.push_back(item->FItemID);
            continue;
        }
        auto copy = std::make_unique<TKtContactDB>(*item);
        if (copy->FFieldTypeID == tCellPhone)
            copy->FContent = QStringLiteral("139");
        edit.Items->push_back(std::move(copy));
    }
    edit.Items->push_back(Item(tNote, QStringLiteral("new note"), 0, ann));
    edit.Name = QStringLiteral("Ann");
    edit.Tags = QStringLiteral("[VIP]");
    edit.Photo = TContactSaveRequest::TPhoto::Replace;
    edit.PhotoPng = kPng;
    const TContactSaveResult saved = db.SaveContact(stored, false, std::move(edit));
    ASSERT_TRUE(saved.Ok());
    ASSERT_GT(saved.VersionID, 0);
    const TState edited = StateOf(db, ann);
    ASSERT_NE(edited, before);
    db.SQLiteDB().Exec(QStringLiteral("DELETE FROM AB_NimbraSyncQueue"));

    TContactUndoStack stack;
    stack.Push({KtUndoAction::Edit, {{TContactChange::TKind::Changed, ann, saved.VersionID}}});
    bool ok = false;
    stack.Undone(RevertContactChanges(db, stack.TakeUndo(), ok));
    ASSERT_TRUE(ok);
    EXPECT_EQ(StateOf(db, ann), before);
    EXPECT_EQ(Jobs(db), (TJobs{{ndtUpdate, 800}}));
    ASSERT_TRUE(stack.CanRedo());
    stack.Redone(RevertContactChanges(db, stack.TakeRedo(), ok));
    ASSERT_TRUE(ok);
    EXPECT_EQ(StateOf(db, ann), edited);
    EXPECT_TRUE(stack.CanUndo());

    // Saved unchanged: no version.
    TKtContact again;
    ASSERT_TRUE(db.GetContactData(ann, again));
    TContactSaveRequest same;
    same.Items = std::make_unique<TKtContactDBList>();
    for (const auto& item : *again.FContactObj)
        same.Items->push_back(std::make_unique<TKtContactDB>(*item));
    same.Name = again.FContactName;
    same.Tags = again.FContactTags;
    std::vector<TContactVersion> versions;
    ASSERT_TRUE(db.ListContactVersions(ann, versions));
    const size_t kept = versions.size();
    EXPECT_EQ(db.SaveContact(again, false, std::move(same)).VersionID, 0);
    versions.clear();
    ASSERT_TRUE(db.ListContactVersions(ann, versions));
    EXPECT_EQ(versions.size(), kept);
}

// Undo of a delete of several contacts brings all of them back, redo puts
// them in the trash again; undo of a tag change restores the tag text.
TEST_F(ContactHistoryTest, UndoAndRedoOfDeleteAndTagChange) {
    TContactDBModel& db = OpenUser(1);
    std::vector<int> ids;
    for (int i = 0; i < 30; ++i)
        ids.push_back(
            Add({{tName, QStringLiteral("Person %1").arg(i)}, {tCellPhone, QString::number(1000 + i)}}));
    std::vector<TState> before;
    for (int id : ids)
        before.push_back(StateOf(db, id));

    std::vector<int> trash;
    ASSERT_TRUE(db.DeleteContacts(ids, KtHistoryCause::Deleted, &trash));
    TContactUndoStep step{KtUndoAction::Delete, {}};
    for (int entry : trash)
        step.Changes.push_back({TContactChange::TKind::Removed, 0, entry});
    TContactUndoStack stack;
    stack.Push(step);
    EXPECT_EQ(db.GetAllContactsCount(), 0);
    bool ok = false;
    stack.Undone(RevertContactChanges(db, stack.TakeUndo(), ok));
    ASSERT_TRUE(ok);
    EXPECT_EQ(db.GetAllContactsCount(), 30);
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(StateOf(db, ids[i]), before[i]) << i;
    stack.Redone(RevertContactChanges(db, stack.TakeRedo(), ok));
    ASSERT_TRUE(ok);
    EXPECT_EQ(db.GetAllContactsCount(), 0);
    EXPECT_EQ(db.GetTrashCount(), 30);
    stack.Undone(RevertContactChanges(db, stack.TakeUndo(), ok));
    EXPECT_EQ(db.GetAllContactsCount(), 30);

    TKtContact contact;
    ASSERT_TRUE(db.GetContactData(ids[0], contact));
    int version = 0;
    ASSERT_TRUE(db.ReplaceContactTagsAndQueue(contact, QStringLiteral("[Team]"), &version));
    ASSERT_GT(version, 0);
    bool tagOk = false;
    RevertContactChanges(db, {KtUndoAction::Tags, {{TContactChange::TKind::Changed, ids[0], version}}},
                         tagOk);
    EXPECT_TRUE(tagOk);
    EXPECT_EQ(db.GetContactTagsStr(ids[0]), QString());
}

// Versions are kept 30 days, and the newest 20 of each contact and the
// trash whatever their age; the purge removes nothing younger, and photos
// no version names any more go with it.
TEST_F(ContactHistoryTest, PurgeKeepsThirtyDaysAndTwentyVersions) {
    TContactDBModel& db = OpenUser(1);
    qint64 now = 1'800'000'000;
    db.SetHistoryClock([&now] { return now; });
    const int old = Add({{tName, QStringLiteral("Old")}});
    const int fresh = Add({{tName, QStringLiteral("Fresh")}});
    const int gone = Add({{tName, QStringLiteral("Gone")}});
    WriteFile(db.GenerateContactPhoto(old), kPng);
    const qint64 start = now;
    for (int i = 0; i < 25; ++i) {
        now = start + i;
        ASSERT_GT(db.KeepContactVersion(old, KtHistoryCause::Edited), 0);
    }
    QFile::remove(db.GenerateContactPhoto(old));
    ASSERT_TRUE(db.DeleteContacts({gone}));
    now = start + 29 * 86400;
    for (int i = 0; i < 25; ++i)
        ASSERT_GT(db.KeepContactVersion(fresh, KtHistoryCause::Edited), 0);

    auto count = [&](int AContactID) {
        std::vector<TContactVersion> versions;
        db.ListContactVersions(AContactID, versions);
        return int(versions.size());
    };
    const int photos = QueryInt(QStringLiteral("SELECT COUNT(*) FROM AB_HistoryPhotos"));
    EXPECT_EQ(photos, 1); // 25 versions, one stored photo
    now = start + 40 * 86400;
    EXPECT_EQ(db.PurgeContactHistory(now), 5);
    EXPECT_EQ(count(old), 20);
    EXPECT_EQ(count(fresh), 25); // younger than 30 days: all kept
    EXPECT_EQ(db.GetTrashCount(), 1);
    // The newest 20 are the ones kept.
    std::vector<TContactVersion> versions;
    db.ListContactVersions(old, versions);
    EXPECT_EQ(versions.back().Time, start + 5);
    EXPECT_EQ(QueryInt(QStringLiteral("SELECT COUNT(*) FROM AB_HistoryPhotos")), 1);

    // Emptying the trash erases the contact's versions for good.
    ASSERT_TRUE(db.EmptyTrash());
    EXPECT_EQ(db.GetTrashCount(), 0);
    EXPECT_EQ(count(gone), 0);
    EXPECT_EQ(count(old), 20);
}

// Sync down's removal puts the contacts in the trash with their own cause;
// restored, they come back as new local contacts with add jobs.
TEST_F(ContactHistoryTest, RemovalBySyncGoesToTheTrash) {
    TContactDBModel& db = OpenUser(1);
    const int kept = Add({{tName, QStringLiteral("Kept")}});
    const int removed = Add({{tName, QStringLiteral("Removed")}, {tCellPhone, QStringLiteral("555")}});
    db.SQLiteDB().Exec(QStringLiteral("UPDATE AB_Contacts SET NimbraContactID = 900 + ContactID"));
    const TState before = StateOf(db, removed);
    TKtContactList onService;
    onService.push_back(std::make_unique<TKtContact>());
    onService.back()->FContactID = kept;
    int rows = 0;
    ASSERT_TRUE(db.DelContactsNotOnNimbra(onService, rows));
    EXPECT_EQ(db.GetAllContactsCount(), 1);
    std::vector<TTrashEntry> trash;
    ASSERT_TRUE(db.ListTrash(trash));
    ASSERT_EQ(trash.size(), 1u);
    EXPECT_EQ(trash[0].Cause, KtHistoryCause::RemovedBySync);
    EXPECT_EQ(trash[0].Name, QStringLiteral("Removed"));
    ASSERT_TRUE(db.RestoreFromTrash({trash[0].HistoryID}));
    EXPECT_EQ(StateOf(db, removed), before);
    EXPECT_EQ(Jobs(db), (TJobs{{ndtAdd, removed}}));
}

// A restore that finds its number live again (a sync pass added a contact
// under it) takes a new number; entries deleted for good restore nothing.
TEST_F(ContactHistoryTest, RestoreTakesANewNumberWhenItsOwnIsTaken) {
    TContactDBModel& db = OpenUser(1);
    const int ann = Add({{tName, QStringLiteral("Ann")}});
    std::vector<int> trash;
    ASSERT_TRUE(db.DeleteContacts({ann}, KtHistoryCause::Deleted, &trash));
    db.SQLiteDB().Exec(
        QStringLiteral("INSERT INTO AB_Contacts (ContactID, FieldID, FieldTypeID, Content, UserID) "
                       "VALUES (?, 1, 1, 'Other', 1)"),
        {ann});
    std::vector<int> restored;
    ASSERT_TRUE(db.RestoreFromTrash(trash, &restored));
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_NE(restored[0], ann);
    EXPECT_EQ(db.GetContactNameByID(restored[0]), QStringLiteral("Ann"));
    EXPECT_EQ(db.GetContactNameByID(ann), QStringLiteral("Other"));

    ASSERT_TRUE(db.DeleteContacts({restored[0]}, KtHistoryCause::Deleted, &trash));
    ASSERT_TRUE(db.DeleteFromTrash(trash));
    ASSERT_TRUE(db.RestoreFromTrash(trash, &restored));
    EXPECT_EQ(restored, std::vector<int>{0});
}

// The listing of chosen contacts (what an undo puts back in the list) reads
// every one of them, also past the pieces ids are bound in, with their tags
// and name keys, and nothing else.
TEST_F(ContactHistoryTest, ListingChosenContactsReadsAllOfThem) {
    TContactDBModel& db = OpenUser(1);
    std::vector<int> chosen;
    for (int i = 0; i < 1200; ++i) {
        const int id = Add({{tName, QStringLiteral("Person %1").arg(i)}, {tCellPhone, QString::number(i)}});
        if (i % 2 == 0)
            chosen.push_back(id);
    }
    ASSERT_TRUE(db.UpdateContactTags(chosen.back(), QStringLiteral("[Team]")));
    TKtContactList listed;
    ASSERT_TRUE(db.ListContacts(chosen, listed));
    ASSERT_EQ(listed.size(), chosen.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i]->FContactID, chosen[i]);
        ASSERT_TRUE(listed[i]->FContactObj);
        EXPECT_EQ(listed[i]->FContactObj->size(), 2u);
    }
    EXPECT_EQ(listed.back()->FContactTags, QStringLiteral("[Team]"));
    EXPECT_EQ(listed.front()->FContactNamePyFull, QStringLiteral("PERSON0"));
}

// Renaming or removing a tag in the tree changes the tag texts of its
// contacts: their texts before it are kept, and writing one back gives the
// contact its old tags again.
TEST_F(ContactHistoryTest, TagRenamesAndRemovalsKeepTheTextBefore) {
    TContactDBModel& db = OpenUser(1);
    const int ann = Add({{tName, QStringLiteral("Ann")}});
    const int bob = Add({{tName, QStringLiteral("Bob")}});
    ASSERT_TRUE(db.UpdateContactTags(ann, QStringLiteral("[Work][Golf]")));
    ASSERT_TRUE(db.UpdateContactTags(bob, QStringLiteral("[Golf]")));
    ASSERT_TRUE(db.ReplaceContactTags(QStringLiteral("Golf"), QString()));
    EXPECT_EQ(db.GetContactTagsStr(ann), QStringLiteral("[Work]"));
    std::vector<TContactVersion> versions;
    ASSERT_TRUE(db.ListContactVersions(bob, versions));
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0].Cause, KtHistoryCause::TagsChanged);
    EXPECT_EQ(versions[0].Tags, QStringLiteral("[Golf]"));
    ASSERT_TRUE(db.RestoreContactVersion(versions[0].ID).Ok());
    EXPECT_EQ(db.GetContactTagsStr(bob), QStringLiteral("[Golf]"));
}

// A contact without a name item (data this program did not write) still
// goes to the trash whole, and comes back whole.
TEST_F(ContactHistoryTest, AContactWithoutANameIsKeptToo) {
    TContactDBModel& db = OpenUser(1);
    const int nameless = Add({{tCellPhone, QStringLiteral("13900000000")}, {tNote, QStringLiteral("who?")}});
    std::vector<int> trash;
    ASSERT_TRUE(db.DeleteContacts({nameless}, KtHistoryCause::Deleted, &trash));
    ASSERT_GT(trash[0], 0);
    EXPECT_EQ(ItemCount(nameless), 0);
    ASSERT_TRUE(db.RestoreFromTrash(trash));
    EXPECT_EQ(ItemCount(nameless), 2);
    TContactVersion kept;
    ASSERT_TRUE(db.GetContactVersion(trash[0], kept));
    EXPECT_EQ(kept.Name, QString());
    EXPECT_EQ(kept.Items, (std::vector<TContactVersionItem>{
                              {FieldOf(tCellPhone), tCellPhone, QStringLiteral("13900000000")},
                              {FieldOf(tNote), tNote, QStringLiteral("who?")}}));
}
