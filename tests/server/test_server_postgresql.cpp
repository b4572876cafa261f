// nimbra-server on PostgreSQL beyond what every store does: several server
// processes on one database, a process killed during uploads, moving a
// SQLite store into PostgreSQL, and the schema version.

#include "NimbraServerProcess.h"
#include "NimbraTestClient.h"

#include "NimbraPhoto.h"
#include "PgNimbraStore.h"

#include <libpq-fe.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

using namespace nimbra_test;
using json = nlohmann::json;

namespace {

// Runs the server executable once through the shell and returns its exit code, the last in the
// pipeline. printf with '%s' passes AInput on unchanged, so a percent sign or a line break reaches
// the server's standard input as it is. AArgs goes into the command line as given, which is why
// callers put their own quotes around values. Output is thrown away, leaving the exit code as the
// sole result.
int RunServerCommand(const std::string& AArgs, const std::string& AInput = "") {
    const std::string cmd = "printf '%s' '" + AInput + "' | '" + std::string(NIMBRA_SERVER_EXE) + "' " +
                            AArgs + " >/dev/null 2>&1";
    return WEXITSTATUS(std::system(cmd.c_str()));
}

// The name comes first, and tests read it back as item 0. The phone number ends in the name's
// length in bytes, not characters: "K0-7" gives "1384", and "Zhang 张" gives "1389" because the
// Chinese character takes three bytes in UTF-8.
std::vector<TItem> Person(const std::string& AName) {
    return {{"Name", "Name", AName}, {"Phone", "CellPhone", "138" + std::to_string(AName.size())}};
}

// The password itself is not in the form. It carries the client's digest, and validatecode is the
// MD5 of that digest's hex text, so the two fields must be built from the same digest to match.
TForm LoginForm(const std::string& AName, const std::string& APassword) {
    const std::string digest = nimbra::ClientMD5Hex(APassword);
    return {{"username", AName}, {"password", digest}, {"validatecode", nimbra::MD5HexBytes(digest)}};
}

const char* const kLogin = "/Common/DoUser.ashx?act=UserLogin";
const char* const kUserInfo = "/Common/DoUser.ashx?act=GetUserInfo";
const char* const kLogout = "/Common/DoUser.ashx?act=UserLogout";
const char* const kList = "/Contacts/DoContact.ashx?act=ListContact";
const char* const kTags = "/Contacts/DoContactTags.ashx?act=ListTags";
const char* const kUpload = "/Contacts/DoContact.ashx?act=UpdateContactDetail";
const char* const kDelete = "/Contacts/DoContact.ashx?act=DeleteContact";
const char* const kMessage = "/Common/DoMessage.ashx?act=GetMessage";

// A contact ID of 0 inside AContactJson makes a new contact, another ID updates that one. An empty
// APhoto sends no picture; otherwise it is a PNG in Base64.
json Upload(THttpClient& AClient, const std::string& AContactJson, const std::string& APhoto = "") {
    return AClient.Post(kUpload, {{"p", AContactJson}, {"p2", APhoto}}).Json();
}

// Returns the raw text and not parsed JSON, so that two replies can be compared byte for byte. The
// limit of 1000 bounds the rows, while "total" in the reply still counts every match.
std::string ListBody(THttpClient& AClient) {
    return AClient.Post(kList, {{"limit", "1000"}, {"start", "0"}, {"searchKey", ""}, {"tag", ""}}).Body;
}

} // namespace

// A client that signs in on one process, uploads on the other and lists on
// the first sees the same service as with one process; the lock after
// wrong passwords counts the guesses of both.
TEST(ServerPostgres, TwoProcessesServeOneAlternatingClient) {
    const std::string db = NewTestDatabase();
    ASSERT_FALSE(db.empty());
    // The dash makes the command take the password from standard input. The line break that ends
    // the input is not part of the password, as the sign-ins below send "ann pw" and "eve pw"
    // without it.
    ASSERT_EQ(RunServerCommand("--database '" + db + "' add-user ann -", "ann pw\n"), 0);
    ASSERT_EQ(RunServerCommand("--database '" + db + "' add-user eve -", "eve pw\n"), 0);
    TServerProcess a({"--database", db});
    TServerProcess b({"--database", db, "--db-connections", "4"});
    ASSERT_FALSE(a.Base().empty());
    ASSERT_FALSE(b.Base().empty());
    // Two different addresses prove that the client really alternates between two servers.
    ASSERT_NE(a.Base(), b.Base());

    THttpClient c(a.Base());
    ASSERT_EQ(c.Post(kLogin, LoginForm("ann", "ann pw")).Json().value("success", false), true);
    // The client keeps its session cookie when its base changes. B never saw the sign-in, so it
    // can accept the upload only by finding the session in the shared database.
    c.SetBase(b.Base());
    const std::string photo =
        nimbra::Base64Encode(nimbra::EncodePngRgb(4, 4, std::string(48, '\x33')).value());
    const json up = Upload(c, ContactJson(0, Person("Zhang 张"), "[Family][Work]"), photo);
    ASSERT_EQ(up.value("success", false), true) << up.dump();
    // The id and the items as B returned them are the reference for what A must list below.
    const long long cid = up["ContactID"].get<long long>();
    const json items = ClientReadUploadItems(up);

    c.SetBase(a.Base());
    const std::string listA = ListBody(c);
    const json list = ClientReadListing(listA);
    // This one stops the test on failure, since the lines below index the first row.
    ASSERT_EQ(list["total"], 1) << listA;
    EXPECT_EQ(list["rows"][0]["ContactID"], cid);
    EXPECT_EQ(list["rows"][0]["ContactObj"], items);
    // Tags are uploaded as brackets set side by side and come back separated by commas.
    EXPECT_EQ(list["rows"][0]["ContactTags"], "[Family],[Work]");
    const std::string photoPath = list["rows"][0]["ContactPhoto"].get<std::string>();
    EXPECT_EQ(c.Get(photoPath).Status, 200);
    c.SetBase(b.Base());
    // The compared text includes the ids and the photo address, so neither process may put
    // anything of its own into a listing.
    EXPECT_EQ(ListBody(c), listA) << "both processes give the same listing";
    EXPECT_EQ(c.Get(photoPath).Status, 200);
    EXPECT_EQ(c.Get(kUserInfo).Json()["LoginUserName"], "ann");

    // An update on A keeps the item ids B handed out; a delete on B is seen
    // by A, and so is the sign-out.
    c.SetBase(a.Base());
    // The name item carries the id B gave it, which marks it as a change to that item and not a
    // new one. The tag list replaces the old one, so "Family" is dropped.
    const json upd = Upload(
        c, ContactJson(cid, {{"Name", "Name", "Zhang San", items[0]["ItemID"].get<long long>()}}, "[Work]"));
    ASSERT_EQ(upd.value("success", false), true) << upd.dump();
    EXPECT_EQ(ClientReadUploadItems(upd)[0]["ItemID"], items[0]["ItemID"]);
    c.SetBase(b.Base());
    const json tags = c.Post(kTags, {{"UserID", ""}}).Json();
    // A tag is listed only while a contact carries it. With "Family" gone from the single contact,
    // "Work" remains.
    ASSERT_EQ(tags["total"], 1);
    EXPECT_EQ(tags["rows"][0]["Name"], "Work");
    EXPECT_EQ(c.Post(kDelete, {{"ids", std::to_string(cid)}}).Json().value("success", false), true);
    c.SetBase(a.Base());
    EXPECT_EQ(ClientReadListing(ListBody(c))["total"], 0);
    // The photo goes with its contact, even on the process that served it before the deletion.
    EXPECT_EQ(c.Get(photoPath).Status, 404);
    c.SetBase(b.Base());
    EXPECT_EQ(c.Post(kLogout).Json().value("success", false), true);
    c.SetBase(a.Base());
    EXPECT_EQ(c.Post(kMessage).Status, 401);

    // Three wrong guesses on A and two on B lock the name on both.
    THttpClient guess(a.Base());
    for (int i = 0; i < 5; ++i) {
        // Guesses 0, 1 and 2 go to A, 3 and 4 to B. Each of the five must still be answered as an
        // incorrect password; the lock shows from the sixth attempt on.
        guess.SetBase(i < 3 ? a.Base() : b.Base());
        EXPECT_NE(guess.Post(kLogin, LoginForm("eve", "wrong")).Json().value("msg", "").find("incorrect"),
                  std::string::npos)
            << i;
    }
    for (const std::string& base : {a.Base(), b.Base()}) {
        guess.SetBase(base);
        // The password is right this time and is refused all the same. A took three wrong guesses
        // and B two, so neither would reach five on a count of its own.
        EXPECT_NE(guess.Post(kLogin, LoginForm("eve", "eve pw")).Json().value("msg", "").find("Too many"),
                  std::string::npos)
            << base;
    }
}

// Clients upload through two processes; one is killed with SIGKILL in the
// middle. Every upload that was acknowledged is in the database, whole.
TEST(ServerPostgres, KillingAProcessLosesNoAcknowledgedUpload) {
    const std::string db = NewTestDatabase();
    ASSERT_FALSE(db.empty());
    ASSERT_EQ(RunServerCommand("--database '" + db + "' add-user kim -", "kim pw\n"), 0);
    // The argument list is spelled out as a vector because make_unique cannot deduce its type from
    // braces.
    auto a = std::make_unique<TServerProcess>(std::vector<std::string>{"--database", db});
    TServerProcess b({"--database", db});
    ASSERT_FALSE(a->Base().empty());
    ASSERT_FALSE(b.Base().empty());
    // The client threads work with this copy of the address and never touch the process object
    // that the main thread kills.
    const std::string baseA = a->Base();

    // Signing in on B, the process that survives, gives one session whose cookie the four clients
    // and the final check share.
    THttpClient login(b.Base());
    const THttpReply reply = login.Post(kLogin, LoginForm("kim", "kim pw"));
    const std::string cookie = THttpClient::SetCookieValue(reply, "NimbraSession");
    ASSERT_FALSE(cookie.empty()) << reply.Body;

    // Guards the map below, which the client threads write and the main thread reads. The flag and
    // the counter are atomic and need no lock.
    std::mutex mutex;
    std::map<long long, std::string> acknowledged; // contact id -> name
    std::atomic<bool> stop{false};
    std::atomic<int> failedOnA{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread has its own client and its own copy of t. Everything else is captured by
            // reference and stays alive until the threads are joined.
            THttpClient client(baseA);
            client.SetCookieHeader("NimbraSession=" + cookie);
            bool aGone = false;
            for (int i = 0; !stop; ++i) {
                // Even rounds go to A and odd ones to B until an upload to A fails; from then on
                // this client uses B alone.
                const bool onA = !aGone && i % 2 == 0;
                client.SetBase(onA ? baseA : b.Base());
                const std::string name = "K" + std::to_string(t) + "-" + std::to_string(i);
                const THttpReply r =
                    client.Post(kUpload, {{"p", ContactJson(0, Person(name), "[T" + std::to_string(t) + "]")},
                                          {"p2", ""}});
                const json j = r.Json();
                // A broken connection leaves no JSON object, and value() throws on anything else,
                // so the type is tested first. An upload without a success reply is not recorded:
                // whether it was stored is unknown.
                if (j.is_object() && j.value("success", false)) {
                    std::lock_guard lock(mutex);
                    acknowledged[j["ContactID"].get<long long>()] = name;
                } else if (onA) {
                    aGone = true;
                    // Reached at most once per thread, because aGone keeps the thread away from A
                    // afterwards.
                    ++failedOnA;
                }
            }
        });
    // Waits (30 s at most) until AEnough holds.
    const auto waitFor = [&](auto AEnough) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            {
                std::lock_guard lock(mutex);
                // AEnough reads the map, so it runs under the lock. The lock is released before
                // the pause, or the clients could not record anything. Running out of time is no
                // failure here; the checks after the threads have ended decide.
                if (AEnough())
                    return;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    // A killed in the middle: uploads were acknowledged by both processes
    // before, and every client has gone on through B after.
    waitFor([&] { return acknowledged.size() >= 12; });
    // SIGKILL cannot be caught, so no shutdown code runs in the server and uploads in progress are
    // cut off where they stand.
    a->Kill(SIGKILL);
    const std::size_t beforeKill = [&] {
        std::lock_guard lock(mutex);
        return acknowledged.size();
    }();
    // Twelve more uploads after the kill show that the clients went on. With the twelve from
    // before that makes at least 24, above the 20 demanded below.
    waitFor([&] { return failedOnA >= 1 && acknowledged.size() >= beforeKill + 12; });
    stop = true;
    for (auto& th : threads)
        th.join();
    EXPECT_GE(failedOnA.load(), 1) << "the killed process was still being used";
    // The threads have ended, so the map can be read without the lock from here on.
    ASSERT_GT(acknowledged.size(), 20u);

    // Checked against the database itself.
    nimbra::TPgNimbraStore store(db, 2);
    const auto account = store.FindAccountByName("kim");
    ASSERT_TRUE(account);
    const auto stored = store.ListContacts(account->ID, 100000, 0, "", "", 0);
    // The pointers lead into stored, which must not change while this map is in use.
    std::map<long long, const nimbra::TNimbraContact*> byID;
    for (const auto& c : stored)
        byID[c.ContactID] = &c;
    // Checked in one direction only: the database may hold further contacts whose upload was
    // committed but whose reply was lost in the kill. Both items, the name and the tag are
    // checked, so a half-written contact would be noticed.
    for (const auto& [id, name] : acknowledged) {
        const auto it = byID.find(id);
        ASSERT_NE(it, byID.end()) << "acknowledged contact " << id << " (" << name << ") is missing";
        ASSERT_EQ(it->second->Items.size(), 2u) << id;
        EXPECT_EQ(it->second->Items[0].Content, name);
        EXPECT_EQ(it->second->Tags.size(), 1u) << id;
    }
    EXPECT_EQ(store.CountContacts(account->ID, "", ""), static_cast<std::int64_t>(stored.size()));
    // The surviving process serves all of them.
    THttpClient check(b.Base());
    check.SetCookieHeader("NimbraSession=" + cookie);
    // Compared with the stored contacts and not with the acknowledged ones, which can be fewer.
    EXPECT_EQ(ClientReadListing(ListBody(check))["total"].get<std::size_t>(), stored.size());
}

// A SQLite store of 1,000 contacts with photos moves into PostgreSQL with
// its ids, items, tags, photos, passwords and sessions; the counts match.
TEST(ServerPostgres, MigrateMovesASqliteStore) {
    TTempDir tmp;
    const std::string folder = tmp.Path() + "/data";
    const std::string db = NewTestDatabase();
    ASSERT_FALSE(db.empty());
    std::vector<std::int64_t> ids;
    {
        // The inner block gives this handle back before the migrate command opens the same folder
        // from another process.
        auto sqlite = nimbra::OpenDataFolder(folder);
        // CreateAccount returns an error text, and an empty one means success.
        ASSERT_EQ(nimbra::CreateAccount(*sqlite, "Mover", "move pw", "Mo", "mo@example.org"), "");
        ASSERT_EQ(nimbra::CreateAccount(*sqlite, "other", "other pw", "", ""), "");
        sqlite->SetConstant("FeedbackContact", "admin@example.org");
        // The account was created as "Mover" and is found as "mover": names are looked up without
        // regard to letter case.
        const auto mover = sqlite->FindAccountByName("mover").value();
        const auto other = sqlite->FindAccountByName("other").value();
        for (int i = 0; i < 1010; ++i) {
            nimbra::TNimbraContactSave save;
            // Chinese text, quotes, a line break and a backslash would show any change that text
            // suffers on its way into the other database.
            save.Items = {{0, "Name", "Name", "Person " + std::to_string(i) + " 李"},
                          {0, "Note", "Note", "line \"one\"\n\\ two"}};
            // The remainder spreads the contacts over Group0 to Group6, and one Chinese tag is
            // common to them.
            save.Tags = {"Group" + std::to_string(i % 7), "所有"};
            // A 4 by 4 picture needs 48 bytes. Its grey value is i modulo 256, so neighbouring
            // contacts have different pictures and a mix-up of photos would show.
            std::string rgb(4 * 4 * 3, static_cast<char>(i));
            save.PhotoPng = nimbra::EncodePngRgb(4, 4, rgb).value();
            nimbra::TNimbraContact stored;
            ASSERT_EQ(sqlite->SaveContact(mover.ID, save, 1700000000 + i, stored),
                      nimbra::TSaveResult::Saved);
            ids.push_back(stored.ContactID);
        }
        // Ten deleted (gaps in the ids), one updated twice (photo version 3).
        ASSERT_EQ(
            sqlite->DeleteContacts(mover.ID, std::vector<std::int64_t>(ids.begin() + 100, ids.begin() + 110)),
            10);
        nimbra::TNimbraContactSave again;
        again.ContactID = ids[0];
        // The update gives one item and no tags, so contact 0 loses its note and its tags as well.
        again.Items = {{0, "Name", "Name", "Renamed"}};
        again.PhotoPng = nimbra::EncodePngRgb(2, 2, std::string(12, 'x')).value();
        nimbra::TNimbraContact stored;
        ASSERT_EQ(sqlite->SaveContact(mover.ID, again, 1800000000, stored), nimbra::TSaveResult::Saved);
        ASSERT_EQ(sqlite->SaveContact(mover.ID, again, 1800000001, stored), nimbra::TSaveResult::Saved);
        nimbra::TNimbraContactSave small;
        // This contact belongs to the second account and has no photo, which makes the photo count
        // differ from the contact count.
        small.Items = {{0, "Name", "Name", "Other's"}};
        ASSERT_EQ(sqlite->SaveContact(other.ID, small, 1700000000, stored), nimbra::TSaveResult::Saved);
        sqlite->AddSession(std::string(64, 'a'), mover.ID, 1700000000);
    }

    ASSERT_EQ(RunServerCommand("--data '" + folder + "' --database '" + db + "' migrate"), 0);
    EXPECT_NE(RunServerCommand("--data '" + folder + "' --database '" + db + "' migrate"), 0)
        << "a second move into a store with accounts is refused";

    // The source is opened again as the reference: moving reads it and leaves its rows in place.
    auto sqlite = nimbra::OpenDataFolder(folder);
    nimbra::TPgNimbraStore pg(db, 2);
    const nimbra::TStoreCounts counts = sqlite->Counts();
    // 1010 uploads less 10 deleted leave 1000 contacts with photos, and the one of the other
    // account makes 1001. Fixed numbers come before the comparison, since two empty stores would
    // be equal too.
    EXPECT_EQ(counts.Contacts, 1001);
    EXPECT_EQ(counts.Photos, 1000);
    EXPECT_TRUE(pg.Counts() == counts);
    for (const auto& account : sqlite->ListAccounts()) {
        // Looked up under the old id, so the move must carry account ids over and not assign new
        // ones.
        const auto moved = pg.GetAccount(account.ID);
        ASSERT_TRUE(moved) << account.Name;
        EXPECT_EQ(moved->Name, account.Name);
        EXPECT_EQ(moved->PasswordHash, account.PasswordHash);
        EXPECT_EQ(moved->NickName, account.NickName);
        EXPECT_EQ(moved->Email, account.Email);
        EXPECT_EQ(pg.ListTags(account.ID), sqlite->ListTags(account.ID));
        const auto before = sqlite->ListContacts(account.ID, 5000, 0, "", "", 0);
        const auto after = pg.ListContacts(account.ID, 5000, 0, "", "", 0);
        ASSERT_EQ(after.size(), before.size());
        // Contacts are compared position by position, so the order of the listing has to match as
        // well as the content.
        for (std::size_t i = 0; i < before.size(); ++i) {
            const auto& x = before[i];
            const auto& y = after[i];
            ASSERT_EQ(y.ContactID, x.ContactID);
            EXPECT_EQ(y.UpdateTime, x.UpdateTime);
            EXPECT_EQ(y.PhotoVersion, x.PhotoVersion);
            EXPECT_EQ(y.Tags, x.Tags);
            ASSERT_EQ(y.Items.size(), x.Items.size());
            for (std::size_t k = 0; k < x.Items.size(); ++k) {
                EXPECT_EQ(y.Items[k].ItemID, x.Items[k].ItemID);
                EXPECT_EQ(y.Items[k].Content, x.Items[k].Content);
            }
            if (x.HasPhoto) {
                EXPECT_EQ(pg.GetPhoto(account.ID, y.ContactID), sqlite->GetPhoto(account.ID, x.ContactID));
            }
        }
    }
    // Asked with the same time the session was stored with, so it has been idle for zero of the
    // 3600 seconds.
    EXPECT_EQ(pg.GetSessionAccount(std::string(64, 'a'), 1700000000, 3600),
              sqlite->FindAccountByName("mover")->ID);

    // New rows continue after the moved ids, and the service signs the old
    // password in.
    nimbra::TNimbraContactSave next;
    next.Items = {{0, "Name", "Name", "New"}};
    nimbra::TNimbraContact stored;
    const auto mover = pg.FindAccountByName("MOVER").value();
    ASSERT_EQ(pg.SaveContact(mover.ID, next, 1900000000, stored), nimbra::TSaveResult::Saved);
    // PostgreSQL must go on counting above the moved ids. If it began at the start again, a new
    // contact could meet an id already taken.
    EXPECT_GT(stored.ContactID, ids.back());
    TServerProcess server({"--database", db});
    ASSERT_FALSE(server.Base().empty());
    THttpClient c(server.Base());
    EXPECT_EQ(c.Post(kLogin, LoginForm("Mover", "move pw")).Json().value("success", false), true);
    // The mover's 1000 moved contacts and the new one. The other account's contact is not in this
    // listing, so the equal number above has a different make-up.
    EXPECT_EQ(ClientReadListing(ListBody(c))["total"], 1001);
}

// The server creates the schema once, opens it again as it is, and refuses
// a database of a newer schema.
TEST(ServerPostgres, SchemaVersionIsKeptAndChecked) {
    const std::string db = NewTestDatabase();
    ASSERT_FALSE(db.empty());
    { nimbra::TPgNimbraStore first(db, 1); }
    { nimbra::TPgNimbraStore again(db, 1); }
    // A plain libpq connection reads and changes the version behind the store's back.
    PGconn* c = PQconnectdb(db.c_str());
    ASSERT_EQ(PQstatus(c), CONNECTION_OK);
    PGresult* r = PQexec(c, "SELECT Version FROM NimbraSchema");
    // One row after two openings: the second neither added a row nor replaced the table with an
    // empty one. A failed query would give zero rows and stop here.
    ASSERT_EQ(PQntuples(r), 1);
    EXPECT_EQ(std::stoi(PQgetvalue(r, 0, 0)), nimbra::TPgNimbraStore::SchemaVersion());
    PQclear(r);
    // The result of the update is not looked at but still has to be freed.
    PQclear(PQexec(c, "UPDATE NimbraSchema SET Version = 99"));
    PQfinish(c);
    try {
        nimbra::TPgNimbraStore newer(db, 1);
        ADD_FAILURE() << "a newer schema was opened";
    } catch (const nimbra::TStoreError& e) {
        // The message has to name the version it found, so that an operator can tell what the
        // database holds.
        EXPECT_NE(std::string(e.what()).find("schema version 99"), std::string::npos) << e.what();
    }
}
