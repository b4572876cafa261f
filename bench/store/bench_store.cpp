// Contact store operations on a user database of realistic contacts.
//   bench_store [program folder]   (default: the build's dist folder)
// Builds, in a temporary copy of the program folder, a user database of
// 20,000 and then 100,000 contacts (6 to 10 items each, a third with tags,
// Chinese and Latin names) and prints:
//   store.list_contacts_20000_ms    ListContacts, pinyin keys included (best of 3)
//   store.list_contacts_100000_ms   the same for 100,000 contacts
//   store.add_contact_us            AddContact with its add job, per call
//   store.edit_contact_us           EditContact changing one item, per call
//   store.get_contact_data_us       GetContactData, per call
//   store.del_contacts_1000_ms      DelContacts of 1,000 contacts
//   store.check_db_20000_ms         CheckContactDB (quick_check) of the 20,000-contact file
//   store.check_and_snapshot_20000_ms  CheckAndSnapshotContactDB of that file on the first
//                                   start of a day (one check, backup, sync, rename)
//   store.history_overhead_pct      growth of the 100,000-contact database (pages in use)
//                                   for one kept version of every contact
//   store.trash_delete_100000_ms    DeleteContacts of all 100,000 contacts (to the trash)
//   store.trash_restore_100000_ms   RestoreFromTrash of all of them
// Times are wall-clock times on the database files of the temporary folder.
#include "AppFolders.h"
#include "ContactDBBackup.h"
#include "ContactDBModel.h"
#include "RealisticContacts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

// Wall-clock time and the CPU time of this thread (user and system): on a
// shared machine the second shows the cost of the code apart from the load.
class TStopwatch {
public:
    TStopwatch() { Restart(); }
    void Restart() {
        FWall.start();
        FCpu = ThreadCpuNs();
    }
    double WallUs() const { return double(FWall.nsecsElapsed()) / 1e3; }
    double CpuUs() const { return double(ThreadCpuNs() - FCpu) / 1e3; }

private:
    static qint64 ThreadCpuNs() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    QElapsedTimer FWall;
    qint64 FCpu = 0;
};

void Print(const char* AKey, double AValue, const char* AFormat = "%.1f") {
    std::printf("%s: ", AKey);
    std::printf(AFormat, AValue);
    std::printf("\n");
    std::fflush(stdout);
}

// Best of three runs.
void ListContacts(TContactDBModel& ADB, size_t AExpected, const char* AKey, const char* ACpuKey) {
    double wall = 1e18, cpu = 1e18;
    for (int run = 0; run < 3; ++run) {
        TKtContactList list;
        TStopwatch watch;
        ADB.ListContacts(list);
        wall = std::min(wall, watch.WallUs() / 1e3);
        cpu = std::min(cpu, watch.CpuUs() / 1e3);
        if (list.size() != AExpected) {
            std::fprintf(stderr, "ListContacts gave %zu contacts, expected %zu\n", list.size(), AExpected);
            std::exit(1);
        }
    }
    Print(AKey, wall);
    Print(ACpuKey, cpu);
}

} // namespace

int main(int argc, char** argv) {
    const QString dist = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString::fromUtf8(KT_DIST_DIR);
    QTemporaryDir temp;
    if (!temp.isValid())
        return 1;
    SetAppPath(temp.path() + QLatin1Char('/'));
    QDir().mkpath(GetAppDataPath());
    for (const char* name : {"ktContacts.db", "ktContactFields.script"})
        if (!QFile::copy(dist + QStringLiteral("/appdata/") + QLatin1String(name),
                         GetAppDataPath() + QLatin1String(name))) {
            std::fprintf(stderr, "%s missing in %s/appdata\n", name, qPrintable(dist));
            return 1;
        }
    const int user = 1;
    if (!PrepareUserContactDB(GetUserContactDBFile(user), user))
        return 1;
    TContactDBModel db(GetUserContactDBFile(user), user);
    QRandomGenerator rng(20240601);

    Populate(db, 1, 20000, rng);
    ListContacts(db, 20000, "store.list_contacts_20000_ms", "store.list_contacts_20000_cpu_ms");

    // The start-up check and the daily snapshot of that database.
    {
        const QString file = GetUserContactDBFile(user);
        Print("store.db_20000_mb", double(QFileInfo(file).size()) / 1e6);
        TStopwatch watch;
        if (!CheckContactDB(file).Ok())
            return 1;
        Print("store.check_db_20000_ms", watch.WallUs() / 1e3);
        QString error;
        watch.Restart();
        if (!CheckAndSnapshotContactDB(file, ContactDBSnapshotDir(file), QDate(2026, 12, 16), error).Ok() ||
            !error.isEmpty()) {
            std::fprintf(stderr, "snapshot failed: %s\n", qPrintable(error));
            return 1;
        }
        Print("store.check_and_snapshot_20000_ms", watch.WallUs() / 1e3);
    }

    // Single-contact operations on the 20,000-contact database.
    constexpr int kCalls = 300;
    TStopwatch timer;
    std::vector<int> added;
    for (int i = 0; i < kCalls; ++i) {
        TKtContact c;
        c.FContactObj = std::make_unique<TKtContactDBList>();
        auto item = [&](int AField, int AType, const QString& AContent) {
            auto it = std::make_unique<TKtContactDB>();
            it->FFieldID = AField;
            it->FFieldTypeID = AType;
            it->FContent = AContent;
            c.FContactObj->push_back(std::move(it));
        };
        item(1, 1, RandomName(rng));
        for (int k = 0; k < 7; ++k) {
            const TTypeDef& t = kTypes[rng.bounded(int(std::size(kTypes)))];
            item(t.Field, t.Type, RandomContent(rng, t.Field));
        }
        if (!db.AddContact(c))
            return 1;
        db.AddContactToNimbraQueue(0, c.FContactID);
        added.push_back(c.FContactID);
    }
    Print("store.add_contact_us", timer.WallUs() / kCalls, "%.0f");
    Print("store.add_contact_cpu_us", timer.CpuUs() / kCalls, "%.0f");

    std::vector<std::unique_ptr<TKtContact>> read;
    for (int i = 0; i < kCalls; ++i) {
        auto c = std::make_unique<TKtContact>();
        db.GetContactData(1 + rng.bounded(20000), *c);
        read.push_back(std::move(c));
    }
    timer.Restart();
    for (auto& c : read) {
        (*c->FContactObj)[1]->FContent += QLatin1Char('1');
        if (!db.EditContact(*c, {}))
            return 1;
    }
    Print("store.edit_contact_us", timer.WallUs() / kCalls, "%.0f");
    Print("store.edit_contact_cpu_us", timer.CpuUs() / kCalls, "%.0f");

    constexpr int kReads = 2000;
    timer.Restart();
    for (int i = 0; i < kReads; ++i) {
        TKtContact c;
        db.GetContactData(1 + rng.bounded(20000), c);
    }
    Print("store.get_contact_data_us", timer.WallUs() / kReads, "%.0f");
    Print("store.get_contact_data_cpu_us", timer.CpuUs() / kReads, "%.0f");

    std::vector<int> doomed;
    for (int id = 5001; id <= 6000; ++id)
        doomed.push_back(id);
    timer.Restart();
    if (!db.DelContacts(doomed))
        return 1;
    Print("store.del_contacts_1000_ms", timer.WallUs() / 1e3);
    Print("store.del_contacts_1000_cpu_ms", timer.CpuUs() / 1e3);

    // Grown to 100,000 contacts.
    const int now = db.GetAllContactsCount();
    Populate(db, db.GenerateContactID(), 100000 - now, rng);
    ListContacts(db, 100000, "store.list_contacts_100000_ms", "store.list_contacts_100000_cpu_ms");
    {
        // The window's start: the first 1,000 contacts, then the rest on a
        // connection of its own (as the worker behind the shown rows reads it).
        TKtContactList first, rest;
        TContactDBModel::TContactIDRange range;
        TStopwatch watch;
        db.ListFirstContacts(1000, first, range);
        Print("store.list_first_1000_of_100000_ms", watch.WallUs() / 1e3);
        TStopwatch restWatch;
        db.ListContactsInRange(range, rest);
        Print("store.list_rest_100000_ms", restWatch.WallUs() / 1e3);
        Print("store.list_rest_100000_cpu_ms", restWatch.CpuUs() / 1e3);
        if (first.size() + rest.size() != 100000) {
            std::fprintf(stderr, "the two parts gave %zu and %zu contacts\n", first.size(), rest.size());
            return 1;
        }
    }

    // One kept version of every contact, then all of them to the trash and back.
    auto usedBytes = [&db] {
        db.SQLiteDB().Exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        auto pragma = [&db](const char* AName) {
            TSQLiteQuery query(db.SQLiteDB(), QStringLiteral("PRAGMA ") + QLatin1String(AName));
            return query.Next() ? double(query.Int(0)) : 0.0;
        };
        return (pragma("page_count") - pragma("freelist_count")) * pragma("page_size");
    };
    std::vector<int> all;
    {
        TSQLiteQuery query(db.SQLiteDB(),
                           QStringLiteral("SELECT DISTINCT ContactID FROM AB_Contacts WHERE FieldID = 1"));
        while (query.Next())
            all.push_back(int(query.Int(0)));
    }
    const double before = usedBytes();
    db.KeepContactVersions(all, KtHistoryCause::Edited);
    Print("store.history_overhead_pct", (usedBytes() - before) * 100.0 / before);
    db.SQLiteDB().Exec(QStringLiteral("DELETE FROM AB_ContactHistory"));

    std::vector<int> trash;
    timer.Restart();
    if (!db.DeleteContacts(all, KtHistoryCause::Deleted, &trash) || db.GetAllContactsCount() != 0)
        return 1;
    Print("store.trash_delete_100000_ms", timer.WallUs() / 1e3);
    Print("store.trash_delete_100000_cpu_ms", timer.CpuUs() / 1e3);
    timer.Restart();
    if (!db.RestoreFromTrash(trash) || db.GetAllContactsCount() != int(all.size()))
        return 1;
    Print("store.trash_restore_100000_ms", timer.WallUs() / 1e3);
    Print("store.trash_restore_100000_cpu_ms", timer.CpuUs() / 1e3);
    return 0;
}
