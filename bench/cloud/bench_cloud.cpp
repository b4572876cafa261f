// The cloud client's sync workers against a real nimbra-server.
//   bench_cloud [program folder] [contacts]   (default: the build's dist
//   folder, which holds nimbra-server and the template; 1000 contacts)
// In a temporary copy of the program folder, computer A uploads the
// contacts (6 to 10 items each, a third tagged, no photos) and computer B,
// bound to the same cloud account, fetches them. Prints:
//   sync.up_contacts_per_s     sync-up pass of N add jobs, no pause per job
//   sync.down_1000_s           sync-down pass adding N contacts to an empty
//                              database, no pause per contact (the worker's
//                              100 ms pauses add N x 0.1 s in the program)
//   sync.down_1000_again_s     the next pass, every contact already there
// Times are wall-clock times; server and client share the machine.
#include "AppFolders.h"
#include "ContactDBModel.h"
#include "ContactNimbraModel.h"
#include "KorvantaCommon.h"
#include "Session.h"
#include "SyncContactsDownThread.h"
#include "UserNimbraModel.h"

#include "NimbraServerLauncher.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <future>

namespace {

// Type is the key that FindUserFieldType looks up in the model; Kind selects the case in
// RandomContent that makes text to suit it.
struct TTypeDef {
    const char* Type;
    int Kind;
};
// Several types share a kind: QQ, Company, Position and Website are all kind 2, which has no case
// of its own and gets the plain "item N" text.
const TTypeDef kTypes[] = {{"CellPhone", 0}, {"HomePhone", 0},   {"WorkPhone", 0}, {"HomeEmail", 1},
                           {"WorkEmail", 1}, {"QQ", 2},          {"Birthday", 3},  {"Company", 2},
                           {"Position", 2},  {"HomeAddress", 4}, {"Website", 2},   {"Note", 5}};

// The index is part of each name, so no two contacts of a run are called the same. Indexes 0, 3, 6
// and so on give a name with double quotes and an apostrophe, which has to survive storage and
// transfer.
QString RandomName(QRandomGenerator& ARng, int AIndex) {
    static const char* surnames[] = {"张", "王", "李", "赵", "刘", "陈", "欧阳"};
    static const char* given[] = {"三", "伟", "芳", "秀英", "敏", "静", "强"};
    if (AIndex % 3 == 0)
        return QStringLiteral("Contact \"%1\" O'Brien").arg(AIndex);
    return QString::fromUtf8(surnames[ARng.bounded(int(std::size(surnames)))]) +
           QString::fromUtf8(given[ARng.bounded(int(std::size(given)))]) + QString::number(AIndex);
}

QString RandomContent(QRandomGenerator& ARng, int AKind) {
    switch (AKind) {
    case 0:
        // The upper bound is exclusive and the lower one has nine digits, so the result is always
        // "1" and nine more digits.
        return QStringLiteral("1%1").arg(ARng.bounded(100000000, 999999999));
    case 1:
        return QStringLiteral("user%1@example.org").arg(ARng.bounded(1000000));
    case 3:
        // Days stop at 28 so that the date exists in every month. Month and day are not padded:
        // 50, 1 and 1 give "1950-1-1".
        return QStringLiteral("19%1-%2-%3")
            .arg(50 + ARng.bounded(50))
            .arg(1 + ARng.bounded(12))
            .arg(1 + ARng.bounded(28));
    case 4:
        return QStringLiteral("北京市海淀区中关村大街%1号").arg(ARng.bounded(300));
    case 5:
        // The doubled backslash puts a backslash and the letter n into the text, not a line break;
        // with the quotes and the semicolon it gives the transfer characters that need escaping.
        return QStringLiteral("Met at \"the\" conference in %1\\n; call back.").arg(2000 + ARng.bounded(24));
    default:
        return QStringLiteral("item %1").arg(ARng.bounded(1000000));
    }
}

// Sync is built with pointers to Model, Cookies and Settings. It is declared last, so it is
// destroyed first, while they still exist. For the same reason a TComputer has to stay where it is
// once Sync is set.
struct TComputer {
    std::unique_ptr<TContactDBModel> Model;
    TNimbraCookieStore Cookies;
    TNimbraSessionSettings Settings;
    TKtNimbraUserInfo User;
    std::unique_ptr<TContactNimbraModel> Sync;
};

// Turns the asynchronous sign-in into a blocking call: the callback fulfils the promise and get()
// waits for it. No event loop runs meanwhile, so the callback must not depend on one.
// WaitForWorkers then keeps users and done alive until the workers have finished with them.
bool SignIn(TComputer& APc) {
    TUserNimbraModel users(nullptr, &APc.Cookies, &APc.User);
    std::promise<bool> done;
    // The sign-in passes the MD5 hex digest, while the add-user command in main takes the same
    // password as plain text.
    users.LoginValidate(QStringLiteral("bench"), MD5Hex(QStringLiteral("bench pass")),
                        [&](TLoginThread& AWorker) { done.set_value(AWorker.Success); });
    const bool ok = done.get_future().get();
    users.WaitForWorkers();
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString dist = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString::fromUtf8(KT_DIST_DIR);
    const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
    const QString exe = QDir(dist).filePath(QStringLiteral("nimbra-server"));
    QTemporaryDir temp;
    // Set before the first use of GetAppDataPath, so that the databases made below land in the
    // temporary folder.
    SetAppPath(temp.path() + QLatin1Char('/'));
    QDir().mkpath(GetAppDataPath());
    for (const char* name : {"ktContacts.db", "ktContactFields.script"})
        if (!QFile::copy(QDir(dist).filePath(QStringLiteral("appdata/") + QLatin1String(name)),
                         GetAppDataPath() + QLatin1String(name))) {
            std::fprintf(stderr, "bench_cloud: %s missing in %s/appdata\n", name, qPrintable(dist));
            return 1;
        }

    TNimbraServerLauncher server(exe, temp.filePath(QStringLiteral("nimbra")));
    // The account is added before the server starts, as both computers sign in to it during their
    // set-up.
    if (!server.Command(
            {QStringLiteral("add-user"), QStringLiteral("bench"), QStringLiteral("bench pass")})) {
        std::fprintf(stderr, "bench_cloud: cannot run %s\n", qPrintable(exe));
        return 1;
    }
    if (!server.Start()) {
        std::fprintf(stderr, "bench_cloud: %s\n", qPrintable(server.ErrorText()));
        return 1;
    }
    Session::NimbraHostURL = server.BaseUrl(); // the sign-in reads it
    TNimbraSessionValues values;
    values.HostURL = server.BaseUrl();
    values.SyncUpWithPhoto = false;
    values.SyncDownWithPhoto = false;

    TComputer a, b;
    // Local ids 1 and 2 give each computer its own database file, though both sign in to the one
    // cloud account. The loop holds pointers because the workers keep using a and b themselves.
    for (auto [pc, id] : {std::pair{&a, 1}, std::pair{&b, 2}}) {
        const QString file = GetUserContactDBFile(id);
        if (!PrepareUserContactDB(file, id))
            return 1;
        pc->Model = std::make_unique<TContactDBModel>(file, id);
        TNimbraWorkerContext ctx;
        ctx.Model = pc->Model.get();
        ctx.Cookies = &pc->Cookies;
        ctx.Settings = &pc->Settings;
        ctx.Timings.SyncUpJobPause = 0;
        ctx.Timings.SyncDownContactPause = 0;
        ctx.Timings.SyncDownTagPause = 0;
        pc->Sync = std::make_unique<TContactNimbraModel>(ctx);
        if (!SignIn(*pc)) {
            std::fprintf(stderr, "bench_cloud: sign-in failed\n");
            return 1;
        }
        // FID is filled in by SignIn, so the settings can only be completed after it succeeds.
        values.NimbraUserID = pc->User.FID;
        pc->Settings.Set(values);
    }
    Session::CloudType = 0;

    // The fixed seed makes each run with the same count draw the same contacts, so that figures
    // can be compared.
    QRandomGenerator rng(20240601);
    const QString tags[] = {QStringLiteral("[家人]"), QStringLiteral("[Work]"),
                            QStringLiteral("[Friends][同学]")};
    for (int i = 0; i < count; ++i) {
        TKtContact contact;
        contact.FContactObj = std::make_unique<TKtContactDBList>();
        // Looks up the field and type ids for the key and appends one item to the contact being
        // built.
        auto add = [&](const char* AType, const QString& AContent) {
            auto item = std::make_unique<TKtContactDB>();
            a.Model->FindUserFieldType(QString::fromLatin1(AType), item->FFieldID, item->FFieldTypeID);
            item->FContent = AContent;
            contact.FContactObj->push_back(std::move(item));
        };
        add("Name", RandomName(rng, i));
        // Draws 5 to 9 items, which with the name makes 6 to 10. A type can be drawn more than
        // once for one contact.
        for (int k = 0, n = 5 + rng.bounded(5); k < n; ++k) {
            const TTypeDef& t = kTypes[rng.bounded(int(std::size(kTypes)))];
            add(t.Type, RandomContent(rng, t.Kind));
        }
        a.Model->AddContact(contact);
        // Runs after AddContact, because FContactID is read here and for the queue. With 1000
        // contacts, 334 get tags (0, 3, up to 999).
        if (i % 3 == 0)
            a.Model->UpdateContactTags(contact.FContactID, tags[rng.bounded(3)]);
        a.Model->AddContactToNimbraQueue(0, contact.FContactID);
    }

    QElapsedTimer timer;
    timer.start();
    a.Sync->UpThread().RunPass();
    const double upSeconds = timer.nsecsElapsed() / 1e9;
    // A job still queued means the pass did not upload everything, so no rate is printed.
    if (a.Model->GetNimbraQueueCount() != 0) {
        std::fprintf(stderr, "bench_cloud: %d jobs left after the upload pass\n",
                     a.Model->GetNimbraQueueCount());
        return 1;
    }
    std::printf("sync.up_contacts_per_s: %.0f\n", count / upSeconds);

    timer.restart();
    b.Sync->DownThread().RunPass();
    const double downSeconds = timer.nsecsElapsed() / 1e9;
    if (b.Model->GetAllContactsCount() != count) {
        std::fprintf(stderr, "bench_cloud: %d of %d contacts arrived\n", b.Model->GetAllContactsCount(),
                     count);
        return 1;
    }
    // Scaled to 1000 contacts whatever the count: 500 contacts in 2 s print as 4.00.
    std::printf("sync.down_1000_s: %.2f\n", downSeconds * 1000.0 / count);
    timer.restart();
    // B already holds every contact, so this times a pass that finds nothing new to add.
    b.Sync->DownThread().RunPass();
    std::printf("sync.down_1000_again_s: %.2f\n", timer.nsecsElapsed() / 1e9 * 1000.0 / count);

    // The sync objects go first, while the server still runs and the models they point to still
    // exist.
    a.Sync.reset();
    b.Sync.reset();
    server.Stop();
    return 0;
}
