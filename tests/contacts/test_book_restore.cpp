// Restoring the whole book from a snapshot, undoing that restore, and the
// snapshot a new program version takes before it first opens a database.
#include "ContactBookRestore.h"
#include "ContactDBBackup.h"
#include "ContactsFixture.h"

#include <QDir>
#include <QFileInfo>

using BookRestoreTest = TContactsFixture;

namespace {

std::map<int, std::pair<QString, QString>> States(TSQLiteDatabase& ADB) {
    std::vector<TContactVersion> states;
    ReadContactStates(ADB, 1, states);
    std::map<int, std::pair<QString, QString>> result;
    for (const TContactVersion& state : states)
        result[state.ContactID] = {ContactVersionItemsJson(state.Items), state.Tags};
    return result;
}

} // namespace

// Yesterday's snapshot restored after half the book was deleted, one contact
// edited and one added: the book equals the snapshot again, with the jobs
// the service needs; undoing the restore gives back the state before it.
TEST_F(BookRestoreTest, RestoreOfASnapshotAndItsUndo) {
    TContactDBModel& db = OpenUser(1);
    const QString file = GetUserContactDBFile(1);
    std::vector<int> ids;
    for (int i = 0; i < 20; ++i)
        ids.push_back(
            Add({{tName, QStringLiteral("Person %1").arg(i)}, {tCellPhone, QString::number(5000 + i)}}));
    ASSERT_TRUE(db.UpdateContactTags(ids[3], QStringLiteral("[Family]")));
    WriteFile(db.GenerateContactPhoto(ids[4]), QByteArray("\x89PNG four", 9));
    QString error;
    ASSERT_TRUE(SnapshotContactDB(file, ContactDBSnapshotDir(file), QDate(2026, 12, 17), error))
        << error.toStdString();
    const QString snapshot = ContactDBSnapshotDir(file) + ContactDBSnapshotName(file, QDate(2026, 12, 17));
    const auto snapshotStates = [&] {
        TSQLiteDatabase copy(snapshot, TSQLiteDatabase::TReadOnly{});
        return States(copy);
    }();
    ASSERT_EQ(snapshotStates.size(), 20u);

    ASSERT_TRUE(db.DeleteContacts(std::vector<int>(ids.begin(), ids.begin() + 10)));
    ASSERT_TRUE(db.UpdateContactTags(ids[15], QStringLiteral("[Work]")));
    const int added = Add({{tName, QStringLiteral("Newcomer")}});
    db.SQLiteDB().Exec(QStringLiteral("DELETE FROM AB_NimbraSyncQueue"));
    const auto before = States(db.SQLiteDB());

    TBookDiff diff;
    ASSERT_TRUE(CompareBookWithSnapshot(db, snapshot, diff, error)) << error.toStdString();
    EXPECT_EQ(diff.Added.size(), 10u);
    ASSERT_EQ(diff.Removed.size(), 1u);
    EXPECT_EQ(diff.Removed[0].Name, QStringLiteral("Newcomer"));
    ASSERT_EQ(diff.Changed.size(), 1u);
    EXPECT_EQ(diff.Changed[0].ContactID, ids[15]);

    TContactUndoStep step;
    ASSERT_TRUE(RestoreBookFromSnapshot(db, snapshot, step, error)) << error.toStdString();
    EXPECT_EQ(States(db.SQLiteDB()), snapshotStates);
    EXPECT_TRUE(QFile::exists(db.GenerateContactPhoto(ids[4]))); // from its kept version
    EXPECT_EQ(step.Count(), 12);
    TObjectList<TKtNimbraSyncQueue> queue;
    ASSERT_TRUE(db.ListNimbraSyncQueue(queue));
    EXPECT_EQ(queue.size(), 11u); // ten adds and the changed contact's upload
    std::vector<TSnapshotInfo> snapshots = ListContactDBSnapshots(file);
    ASSERT_EQ(snapshots.size(), 2u);
    const auto beforeRestore = std::find_if(snapshots.begin(), snapshots.end(), [](const TSnapshotInfo& A) {
        return A.Kind == TSnapshotInfo::TKind::BeforeRestore;
    });
    ASSERT_NE(beforeRestore, snapshots.end());
    EXPECT_EQ(beforeRestore->ContactCount, 11);

    bool ok = false;
    RevertContactChanges(db, step, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(States(db.SQLiteDB()), before);
    EXPECT_EQ(db.GetContactNameByID(added), QStringLiteral("Newcomer"));

    // A snapshot that is no database: an error, nothing changed.
    WriteFile(ContactDBSnapshotDir(file) + QStringLiteral("ktContacts-2026-12-01.db"), "not a database");
    TContactUndoStep none;
    EXPECT_FALSE(RestoreBookFromSnapshot(
        db, ContactDBSnapshotDir(file) + QStringLiteral("ktContacts-2026-12-01.db"), none, error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(none.Empty());
    EXPECT_EQ(States(db.SQLiteDB()), before);
}

// A new program version snapshots the database once, before its first use;
// a damaged database is not snapshotted.
TEST_F(BookRestoreTest, AVersionChangeTakesItsSnapshotOnce) {
    OpenUser(1);
    Add({{tName, QStringLiteral("Ann")}});
    const QString file = GetUserContactDBFile(1);
    const QString dir = ContactDBSnapshotDir(file);
    bool taken = false;
    QString error;
    ASSERT_TRUE(SnapshotContactDBForVersion(file, dir, QStringLiteral("1.4.0"), taken, error))
        << error.toStdString();
    EXPECT_TRUE(taken);
    ASSERT_TRUE(SnapshotContactDBForVersion(file, dir, QStringLiteral("1.4.0"), taken, error));
    EXPECT_FALSE(taken);
    ASSERT_TRUE(SnapshotContactDBForVersion(file, dir, QStringLiteral("1.5.0/../x"), taken, error));
    EXPECT_TRUE(taken);
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("ktContacts-before-version-1.5.0_.._x.db")));
    const std::vector<TSnapshotInfo> snapshots = ListContactDBSnapshots(file);
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots[0].Kind, TSnapshotInfo::TKind::BeforeVersion);
    EXPECT_EQ(snapshots[0].ContactCount, 1);

    ASSERT_TRUE(QDir().mkpath(GetUserDataPath(2)));
    WriteFile(GetUserDataPath(2) + QStringLiteral("ktContacts.db"), "garbage");
    EXPECT_FALSE(SnapshotContactDBForVersion(GetUserDataPath(2) + QStringLiteral("ktContacts.db"), dir,
                                             QStringLiteral("1.6.0"), taken, error));
    EXPECT_FALSE(taken);
}
