#include "ContactDBBackup.h"
#include "StoreFixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace {

const QDate kDay(2026, 12, 16);

QByteArray ReadBytes(const QString& AFile) {
    QFile f(AFile);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void WriteBytes(const QString& AFile, const QByteArray& ABytes) {
    QFile f(AFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(ABytes), ABytes.size());
}

// Every contact item of a database file in a closed, rollback-journal state
// (a snapshot or a closed database), one line a row.
QStringList ItemRows(const QString& AFile) {
    TSQLiteDatabase db(AFile, TSQLiteDatabase::TReadOnly{});
    TSQLiteQuery q(db,
                   QStringLiteral("SELECT ID, ContactID, FieldID, FieldTypeID, Content, UpdateTime, UserID "
                                  "FROM AB_Contacts ORDER BY ID"));
    QStringList rows;
    while (q.Next()) {
        QStringList cells;
        for (int i = 0; i < q.ColumnCount(); ++i)
            cells << q.Text(i);
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

QStringList FolderEntries(const QString& AFolder) {
    return QDir(AFolder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

class ContactDBBackupTest : public TStoreFixture {
protected:
    void SetUp() override {
        TStoreFixture::SetUp();
        FFile = GetUserContactDBFile(1);
        FDir = ContactDBSnapshotDir(FFile);
        OpenUser(1);
    }

    void AddContacts(int ACount, const QString& APrefix = QStringLiteral("Contact")) {
        for (int i = 0; i < ACount; ++i) {
            TKtContact contact;
            contact.FContactObj = std::make_unique<TKtContactDBList>();
            auto add = [&](int AField, int AType, const QString& AContent) {
                auto item = std::make_unique<TKtContactDB>();
                item->FFieldID = AField;
                item->FFieldTypeID = AType;
                item->FContent = AContent;
                contact.FContactObj->push_back(std::move(item));
            };
            add(1, 1, QStringLiteral("%1 %2 张").arg(APrefix).arg(FNames.size()));
            add(4, 4, QStringLiteral("1380013%1").arg(FNames.size(), 4, 10, QLatin1Char('0')));
            add(11, 31, QStringLiteral("note %1 ").arg(FNames.size()).repeated(8));
            ASSERT_TRUE(FModel->AddContact(contact));
            FNames << contact.FContactObj->front()->FContent;
        }
    }

    // The names the contact model lists from AFile.
    static QStringList ListedNames(const QString& AFile) {
        TContactDBModel model(AFile, 1);
        TKtContactList list;
        EXPECT_TRUE(model.ListContacts(list));
        QStringList names;
        for (const auto& c : list)
            names << c->FContactName;
        return names;
    }

    QString Snapshot(QDate ADay) const { return FDir + ContactDBSnapshotName(FFile, ADay); }

    bool TakeSnapshot(QDate ADay) {
        QString error;
        const bool ok = SnapshotContactDB(FFile, FDir, ADay, error);
        EXPECT_EQ(ok, error.isEmpty()) << error.toStdString();
        return ok;
    }

    QString FFile;
    QString FDir;
    QStringList FNames;
};

TEST_F(ContactDBBackupTest, OneSnapshotADayTheNewestSevenKept) {
    AddContacts(3);
    EXPECT_EQ(ContactDBSnapshotName(FFile, kDay), QStringLiteral("ktContacts-2026-12-16.db"));
    EXPECT_EQ(FDir, GetUserDataPath(1) + QStringLiteral("backup/"));
    ASSERT_TRUE(TakeSnapshot(kDay));
    const QStringList firstRows = ItemRows(Snapshot(kDay));
    EXPECT_EQ(firstRows.size(), 9);

    // Written while the model is open: these rows are only in the -wal file.
    AddContacts(2);
    ASSERT_GT(QFileInfo(FFile + QStringLiteral("-wal")).size(), 0);

    // The same day again: the morning's snapshot stays as it was.
    ASSERT_TRUE(TakeSnapshot(kDay));
    EXPECT_EQ(ItemRows(Snapshot(kDay)), firstRows);
    QString error;
    EXPECT_TRUE(CheckAndSnapshotContactDB(FFile, FDir, kDay, error).Ok());
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(ItemRows(Snapshot(kDay)), firstRows);

    // The next day (the start-up's single pass): a new snapshot with
    // everything, WAL content included, row for row the same as the source.
    EXPECT_TRUE(CheckAndSnapshotContactDB(FFile, FDir, kDay.addDays(1), error).Ok());
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    FModel.reset(); // checkpoints, so the source can be read like a snapshot
    EXPECT_EQ(ItemRows(Snapshot(kDay.addDays(1))), ItemRows(FFile));
    EXPECT_EQ(ItemRows(Snapshot(kDay.addDays(1))).size(), 15);

    // Files of other names in the folder are left alone.
    WriteBytes(FDir + QStringLiteral("notes.txt"), "mine");
    WriteBytes(FDir + QStringLiteral("ktContacts-old.db"), "mine too");

    // An old snapshot somebody opened goes with its companions when pruned.
    WriteBytes(Snapshot(kDay) + QStringLiteral("-shm"), "left by a reader");

    for (int d = 2; d <= 9; ++d)
        ASSERT_TRUE(TakeSnapshot(kDay.addDays(d)));
    QStringList expected;
    for (int d = 9; d >= 3; --d)
        expected << Snapshot(kDay.addDays(d));
    EXPECT_EQ(ListSnapshots(FFile, FDir), expected);
    EXPECT_EQ(ListGoodSnapshots(FFile, FDir), expected);
    // Nothing else is left behind, not even after the snapshots were checked:
    // each is a single file, without journal, -wal or -shm, and no temporary
    // files remain.
    QStringList files = expected;
    for (QString& f : files)
        f = QFileInfo(f).fileName();
    files << QStringLiteral("ktContacts-old.db") << QStringLiteral("notes.txt");
    files.sort();
    EXPECT_EQ(FolderEntries(FDir), files);

    // The clock went back: today's snapshot is taken and not pruned at once.
    ASSERT_TRUE(TakeSnapshot(kDay));
    EXPECT_TRUE(QFileInfo::exists(Snapshot(kDay)));
    EXPECT_EQ(ListSnapshots(FFile, FDir).size(), 8);
    EXPECT_EQ(ListGoodSnapshots(FFile, FDir).size(), 8);
}

TEST_F(ContactDBBackupTest, WalOfACrashedSessionIsCheckedAsItIsAndSnapshotted) {
    AddContacts(5);
    // The files as a session killed before its checkpoint leaves them.
    const QString crashed = FTemp.File(QStringLiteral("crashed/ktContacts.db"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(crashed).absolutePath()));
    ASSERT_TRUE(QFile::copy(FFile, crashed));
    ASSERT_TRUE(QFile::copy(FFile + QStringLiteral("-wal"), crashed + QStringLiteral("-wal")));
    const QByteArray main = ReadBytes(crashed);
    const QByteArray wal = ReadBytes(crashed + QStringLiteral("-wal"));
    ASSERT_FALSE(wal.isEmpty());

    EXPECT_TRUE(CheckContactDB(crashed).Ok());
    EXPECT_EQ(ReadBytes(crashed), main);
    EXPECT_EQ(ReadBytes(crashed + QStringLiteral("-wal")), wal);

    QString error;
    ASSERT_TRUE(SnapshotContactDB(crashed, ContactDBSnapshotDir(crashed), kDay, error))
        << error.toStdString();
    EXPECT_EQ(ItemRows(ContactDBSnapshotDir(crashed) + ContactDBSnapshotName(crashed, kDay)).size(), 15);
    EXPECT_EQ(ReadBytes(crashed), main);
    EXPECT_EQ(ReadBytes(crashed + QStringLiteral("-wal")), wal);
}

struct TDamageCase {
    const char* Name;
    TContactDBState State;
    void (*Damage)(const QString& AFile);
};

void TruncateToHalf(const QString& AFile) {
    QFile f(AFile);
    ASSERT_TRUE(f.resize(f.size() / 2));
}

// Random bytes over three pages' worth from the middle of a page onward.
void GarbageInPages(const QString& AFile) {
    QByteArray bytes = ReadBytes(AFile);
    const int pageSize = (uchar(bytes[16]) << 8) | uchar(bytes[17]);
    ASSERT_GE(bytes.size(), 8 * pageSize);
    const int from = (bytes.size() / pageSize / 2) * pageSize + pageSize / 2;
    QRandomGenerator rng(7);
    for (int i = from; i < from + 3 * pageSize; ++i)
        bytes[i] = char(rng.bounded(256));
    WriteBytes(AFile, bytes);
}

void ZeroLength(const QString& AFile) {
    WriteBytes(AFile, {});
}
void TextFile(const QString& AFile) {
    WriteBytes(AFile, QByteArray("BEGIN:VCARD\r\nFN:nobody\r\n").repeated(300));
}
void HeaderOverwritten(const QString& AFile) {
    QByteArray bytes = ReadBytes(AFile);
    bytes.replace(0, 16, "not a database!!");
    WriteBytes(AFile, bytes);
}

void PrintTo(const TDamageCase& ACase, std::ostream* AOut) {
    *AOut << ACase.Name;
}

class ContactDBDamageTest : public ContactDBBackupTest, public ::testing::WithParamInterface<TDamageCase> {};

TEST_P(ContactDBDamageTest, DetectedAndNeverSnapshotted) {
    AddContacts(400);
    ASSERT_TRUE(TakeSnapshot(kDay));
    FModel.reset();
    const QByteArray goodSnapshot = ReadBytes(Snapshot(kDay));
    ASSERT_TRUE(CheckContactDB(FFile).Ok());

    GetParam().Damage(FFile);
    const TContactDBCheck check = CheckContactDB(FFile);
    EXPECT_EQ(int(check.FState), int(GetParam().State));
    EXPECT_FALSE(check.FDetail.trimmed().isEmpty());
    EXPECT_NE(check.FDetail, QStringLiteral("ok"));
    std::cout << "    " << GetParam().Name << ": " << check.FDetail.toStdString() << "\n";

    // No snapshot of the damaged file, the good one untouched.
    QString error;
    EXPECT_FALSE(SnapshotContactDB(FFile, FDir, kDay.addDays(1), error));
    EXPECT_TRUE(error.contains(check.FDetail)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Snapshot(kDay.addDays(1))));
    EXPECT_EQ(ListSnapshots(FFile, FDir), QStringList{Snapshot(kDay)});
    EXPECT_EQ(ReadBytes(Snapshot(kDay)), goodSnapshot);
    EXPECT_EQ(NewestGoodSnapshot(FFile, FDir), Snapshot(kDay));

    // The start-up's single pass says the same and takes no snapshot either.
    const TContactDBCheck again = CheckAndSnapshotContactDB(FFile, FDir, kDay.addDays(2), error);
    EXPECT_EQ(int(again.FState), int(GetParam().State));
    EXPECT_EQ(again.FDetail, check.FDetail);
    EXPECT_TRUE(error.contains(check.FDetail)) << error.toStdString();
    EXPECT_EQ(ListSnapshots(FFile, FDir), QStringList{Snapshot(kDay)});
}

INSTANTIATE_TEST_SUITE_P(
    Damage, ContactDBDamageTest,
    ::testing::Values(TDamageCase{"TruncatedToHalf", TContactDBState::Damaged, TruncateToHalf},
                      TDamageCase{"GarbageInPages", TContactDBState::Damaged, GarbageInPages},
                      TDamageCase{"ZeroLength", TContactDBState::Empty, ZeroLength},
                      TDamageCase{"TextFile", TContactDBState::NotADatabase, TextFile},
                      TDamageCase{"HeaderOverwritten", TContactDBState::NotADatabase, HeaderOverwritten}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(ContactDBBackupTest, MissingFileAndDatabaseWithoutTables) {
    EXPECT_EQ(int(CheckContactDB(FFile + QStringLiteral(".nothing")).FState), int(TContactDBState::Missing));
    const QString bare = FTemp.File(QStringLiteral("bare.db"));
    { TSQLiteDatabase created(bare, true); }
    EXPECT_EQ(int(CheckContactDB(bare).FState), int(TContactDBState::Empty));
}

TEST_F(ContactDBBackupTest, LeftoversOfInterruptedRunsAndUnwritableFolders) {
    AddContacts(2);
    ASSERT_TRUE(QDir().mkpath(FDir));
    // A temporary file of a run killed yesterday goes; one that another
    // program is writing right now stays; neither is taken for a snapshot.
    const QString stale = FDir + QStringLiteral(".ktContacts-2026-12-15.db.k3j2.tmp");
    const QString busy = FDir + QStringLiteral(".ktContacts-2026-12-16.db.x9z1.tmp");
    WriteBytes(stale, "half a snapshot");
    WriteBytes(busy, "half a snapshot");
    {
        QFile f(stale);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            f.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
    }
    ASSERT_TRUE(TakeSnapshot(kDay));
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(busy));
    EXPECT_EQ(ListSnapshots(FFile, FDir), QStringList{Snapshot(kDay)});
    EXPECT_EQ(ItemRows(Snapshot(kDay)).size(), 6);

    // A snapshot folder that cannot be made is reported, not fatal.
    const QString blocked = FTemp.File(QStringLiteral("blocked"));
    WriteBytes(blocked, "a file, not a folder");
    QString error;
    EXPECT_FALSE(SnapshotContactDB(FFile, blocked + QStringLiteral("/backup/"), kDay, error));
    EXPECT_TRUE(error.contains(QStringLiteral("blocked"))) << error.toStdString();
}

TEST_F(ContactDBBackupTest, RestoreTakesTheNewestGoodSnapshotAndKeepsTheDamagedFile) {
    AddContacts(3, QStringLiteral("Old"));
    ASSERT_TRUE(TakeSnapshot(kDay));
    AddContacts(300);
    ASSERT_TRUE(TakeSnapshot(kDay.addDays(1)));
    const QStringList goodNames = FNames;
    AddContacts(1, QStringLiteral("Late"));
    ASSERT_TRUE(TakeSnapshot(kDay.addDays(2)));
    FModel.reset();
    // The newest snapshot went bad on disk; none is good for an empty folder.
    TruncateToHalf(Snapshot(kDay.addDays(2)));
    EXPECT_EQ(ListGoodSnapshots(FFile, FDir), (QStringList{Snapshot(kDay.addDays(1)), Snapshot(kDay)}));
    EXPECT_EQ(NewestGoodSnapshot(FFile, FDir), Snapshot(kDay.addDays(1)));
    EXPECT_TRUE(NewestGoodSnapshot(FFile, FTemp.File(QStringLiteral("nowhere"))).isEmpty());

    // The database is damaged, with companions of a crashed session beside it.
    GarbageInPages(FFile);
    ASSERT_FALSE(CheckContactDB(FFile).Ok());
    WriteBytes(FFile + QStringLiteral("-wal"), "wal of the damaged file");
    WriteBytes(FFile + QStringLiteral("-shm"), "shm of the damaged file");
    const QByteArray damaged = ReadBytes(FFile);

    // A damaged snapshot is refused and nothing moves.
    QString keptAside, error;
    EXPECT_FALSE(RestoreContactDB(FFile, Snapshot(kDay.addDays(2)), keptAside, error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(keptAside.isEmpty());
    EXPECT_EQ(ReadBytes(FFile), damaged);
    EXPECT_EQ(ReadBytes(FFile + QStringLiteral("-wal")), QByteArray("wal of the damaged file"));

    // Names of this second and the next are taken: nothing is overwritten.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList occupied;
    for (int s = 0; s <= 2; ++s) {
        occupied << FFile + QStringLiteral(".damaged-") +
                        now.addSecs(s).toString(QStringLiteral("yyyyMMdd-HHmmss"));
        WriteBytes(occupied.back(), "occupied");
    }

    ASSERT_TRUE(RestoreContactDB(FFile, NewestGoodSnapshot(FFile, FDir), keptAside, error))
        << error.toStdString();
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral("^%1\\.damaged-\\d{8}-\\d{6}(-\\d+)?$").arg(QRegularExpression::escape(FFile)))
            .match(keptAside)
            .hasMatch())
        << keptAside.toStdString();
    EXPECT_FALSE(occupied.contains(keptAside));
    for (const QString& f : occupied)
        EXPECT_EQ(ReadBytes(f), QByteArray("occupied"));
    EXPECT_EQ(ReadBytes(keptAside), damaged);
    EXPECT_EQ(ReadBytes(keptAside + QStringLiteral("-wal")), QByteArray("wal of the damaged file"));
    EXPECT_EQ(ReadBytes(keptAside + QStringLiteral("-shm")), QByteArray("shm of the damaged file"));
    EXPECT_FALSE(QFileInfo::exists(FFile + QStringLiteral("-wal")));
    EXPECT_FALSE(QFileInfo::exists(FFile + QStringLiteral("-shm")));

    // The restored database is sound and the contact model lists its contacts.
    EXPECT_TRUE(CheckContactDB(FFile).Ok());
    EXPECT_EQ(ListedNames(FFile), goodNames);
    // The snapshot itself is unchanged and still good.
    EXPECT_TRUE(CheckContactDB(Snapshot(kDay.addDays(1))).Ok());

    // Restoring again keeps the first kept-aside file as well.
    QString secondAside;
    ASSERT_TRUE(RestoreContactDB(FFile, Snapshot(kDay), secondAside, error)) << error.toStdString();
    EXPECT_NE(secondAside, keptAside);
    EXPECT_EQ(ReadBytes(keptAside), damaged);
    EXPECT_TRUE(QFileInfo::exists(secondAside));
    EXPECT_EQ(ListedNames(FFile), goodNames.mid(0, 3));
}
