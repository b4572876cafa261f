// Real address-book clients from Debian against the address-book door:
// vdirsyncer syncing the account with a folder of .vcf files, khard
// working in that folder, and the same scenario against Radicale, whose
// resulting folder is the reference for what a correct server does.
#include "NimbraTestClient.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

using namespace nimbra_test;
namespace fs = std::filesystem;

namespace {

// Puts one server through a fixed series of syncs, edits, deletions and a conflict, then compares
// the cards left in the local folder with those from a second server. The constructor of
// TSyncScenario writes the configurations that both command-line clients read. Run_ then changes
// the local side through files and the remote side through direct HTTP requests, with Sync
// carrying changes across. Its steps must keep their order, because vdirsyncer judges each change
// against the status its previous sync saved. The test needs three cards from its own server
// before it starts Radicale as a child process, and missing programs cause a skip, not a failure.
bool HaveProgram(const std::string& AName) {
    return std::system(("command -v " + AName + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command; its output (stdout and stderr) and exit code.
std::pair<int, std::string> Run(const std::string& ACommand) {
    std::string out;
    // The redirection lands at the end of the command, so in a pipeline it covers the last program
    // only. The exit code is that program's too.
    FILE* p = popen((ACommand + " 2>&1").c_str(), "r");
    if (!p)
        return {-1, out};
    char buf[4096];
    std::size_t n;
    // Reading to the end before pclose matters: a child with more output than the pipe holds would
    // block on writing while pclose waits for it.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int status = pclose(p);
    // A command ended by a signal has no exit code and gives -1, the same as a pipe that could not
    // be opened.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Replaces a file that exists. Binary mode keeps the CRLF line ends, and the temporary stream
// closes with the statement, so the text is on disk before the next command reads it.
void WriteFile(const fs::path& APath, const std::string& AText) {
    std::ofstream(APath, std::ios::binary) << AText;
}

// A file that cannot be opened reads as an empty string, so a later search in it finds nothing and
// the expectation fails.
std::string ReadFile(const fs::path& APath) {
    std::ifstream in(APath, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Basic(const std::string& AName, const std::string& APassword) {
    return "Authorization: Basic " + nimbra::Base64Encode(AName + ":" + APassword);
}

// AExtra must be whole lines, each with its own CRLF, because END:VCARD follows it directly.
std::string Card(const std::string& AUid, const std::string& AName, const std::string& AExtra = "") {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + AUid + "\r\nFN:" + AName + "\r\nN:" + AName + ";;;;\r\n" +
           AExtra + "END:VCARD\r\n";
}

// A card's lines as a set that ignores what servers and clients
// legitimately choose differently: folding, line order, letter case of
// names and parameters, the UID (khard makes up its own), PRODID and REV.
std::string Normalised(const std::string& AText) {
    std::string unfolded;
    for (std::size_t i = 0; i < AText.size(); ++i) {
        // next is the index of the line feed for both CRLF and bare LF. In "NOTE:ab\r\n cd" i is 7
        // and next is 8; the blank at 9 marks a fold, so i becomes 9, the loop moves on to "c",
        // and the result is "NOTE:abcd".
        const std::size_t next = AText[i] == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n' ? i + 1 : i;
        if (AText[next] == '\n' && next + 1 < AText.size() &&
            (AText[next + 1] == ' ' || AText[next + 1] == '\t')) {
            i = next + 1; // a folded line goes on
            continue;
        }
        unfolded += AText[i];
    }
    std::vector<std::string> lines;
    std::istringstream in(unfolded);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t colon = line.find(':');
        std::string head = line.substr(0, colon);
        // Only the part before the colon is folded to upper case: "tel;type=cell:+1 555 0100"
        // becomes "TEL;TYPE=CELL:+1 555 0100". Values keep their case, and parameters keep their
        // order, so a difference in either still shows.
        std::transform(head.begin(), head.end(), head.begin(), ::toupper);
        if (line.empty() || head == "UID" || head == "PRODID" || head == "REV")
            continue;
        lines.push_back(head + line.substr(colon));
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

// The normalised cards of a folder, sorted.
std::vector<std::string> FolderCards(const fs::path& AFolder) {
    // File names are left out of the result, so the same card may be stored under different names
    // in two runs. Duplicates stay in, so a card copied twice makes the lists differ.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(AFolder))
        if (e.path().extension() == ".vcf")
            out.push_back(Normalised(ReadFile(e.path())));
    std::sort(out.begin(), out.end());
    return out;
}

int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still 0 here, which asks the kernel to pick an unused port; getsockname then
    // reads back which one it was.
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    // The socket has to be closed before the port is handed out, or the server started later could
    // not bind to it.
    close(s);
    return ntohs(a.sin_port);
}

// The scenario, run against one server: returns the local folder's
// normalised cards at the end.
class TSyncScenario {
public:
    // ADir must be separate for each run, or the sync status and cards of one server would mix
    // with the other's. ABook starts and ends with a slash, since it is joined to ABase in front
    // and to bare file names behind.
    TSyncScenario(const fs::path& ADir, const std::string& ABase, const std::string& ABook,
                  const std::string& AUser, const std::string& APassword)
        : FDir(ADir), FDav(ABase), FBook(ABook) {
        fs::create_directories(FDir / "local");
        fs::create_directories(FDir / "status");
        FDav.SetHeaders({Basic(AUser, APassword)});
        // With collections set to null the two storages are paired directly as one collection.
        // Storage a is the local folder, so "a wins" settles conflicts in favour of the local
        // card, which Run_ relies on.
        WriteFile(FDir / "config",
                  "[general]\nstatus_path = \"" + (FDir / "status").string() +
                      "/\"\n\n[pair c]\na = \"c_local\"\nb = \"c_remote\"\ncollections = null\n"
                      "conflict_resolution = \"a wins\"\n\n[storage c_local]\ntype = \"filesystem\"\n"
                      "path = \"" +
                      (FDir / "local").string() +
                      "/\"\nfileext = \".vcf\"\n\n[storage c_remote]\ntype = \"carddav\"\n"
                      "url = \"" +
                      ABase + ABook + "\"\nusername = \"" + AUser + "\"\npassword = \"" + APassword + "\"\n");
        // /bin/false as editor makes khard fail at once if it tries to open one, where a real
        // editor would leave the test waiting for input.
        WriteFile(FDir / "khard.conf", "[addressbooks]\n[[book]]\npath = " + (FDir / "local").string() +
                                           "/\n\n[general]\ndefault_action = list\neditor = /bin/false\n"
                                           "merge_editor = /bin/false\n");
    }

    // A failed sync is recorded but does not stop the scenario. The output is returned so that
    // callers can check which actions vdirsyncer reported.
    std::string Sync() {
        const auto [rc, out] = Run("vdirsyncer -c " + (FDir / "config").string() + " sync");
        EXPECT_EQ(rc, 0) << out;
        return out;
    }
    fs::path Local(const std::string& AName) const { return FDir / "local" / AName; }
    // Talks to the server without vdirsyncer, so it plays the part of another device that changes
    // or inspects the same address book.
    THttpReply Remote(const std::string& AMethod, const std::string& AName, const std::string& ABody = {},
                      const std::vector<std::string>& AHeaders = {}) {
        return FDav.Send(AMethod, FBook + AName, ABody, AHeaders);
    }
    void RemotePut(const std::string& AName, const std::string& ACard) {
        // Fetches the current ETag first: an existing card is replaced only if it is still the
        // version just read, while a new card is sent without a condition.
        const THttpReply old = Remote("GET", AName);
        std::vector<std::string> headers = {"Content-Type: text/vcard; charset=utf-8"};
        if (old.Status == 200)
            headers.push_back("If-Match: " + THttpClient::HeaderValue(old, "ETag"));
        const THttpReply r = Remote("PUT", AName, ACard, headers);
        EXPECT_TRUE(r.Status == 201 || r.Status == 204) << r.Status << r.Body;
    }

    std::vector<std::string> Run_() {
        // Two cards start here and one on the server, so the first sync has to copy in both
        // directions.
        WriteFile(Local("uid-a.vcf"), Card("uid-a", "Ann Lee", "TEL;TYPE=CELL:+1 555 0100\r\n"));
        WriteFile(Local("uid-b.vcf"), Card("uid-b", "Bert Blau"));
        RemotePut("uid-c.vcf", Card("uid-c", "Cleo Cruz",
                                    "EMAIL;TYPE=INTERNET,WORK:cleo@example.org\r\n"
                                    "X-PHONE-FLAG:1\r\nADR;TYPE=HOME:;;2 Side St;Town;;99;Land\r\n"));
        // vdirsyncer wants discover to run before the first sync, and yes answers any question it
        // asks.
        const auto [rc, out] =
            Run("yes 2>/dev/null | vdirsyncer -c " + (FDir / "config").string() + " discover");
        EXPECT_EQ(rc, 0) << out;
        Sync();
        EXPECT_TRUE(fs::exists(Local("uid-c.vcf")));
        EXPECT_EQ(Remote("GET", "uid-a.vcf").Status, 200);

        // Changes on both sides: a and b here, c there.
        WriteFile(Local("uid-a.vcf"), Card("uid-a", "Ann Lee", "TEL;TYPE=CELL:+1 555 0101\r\n"));
        // The earlier sync recorded this card on both sides, so its absence now counts as a
        // deletion to pass on, not as a card to fetch again.
        fs::remove(Local("uid-b.vcf"));
        RemotePut("uid-c.vcf", Card("uid-c", "Cleo Cruz",
                                    "EMAIL;TYPE=INTERNET,WORK:cleo@example.net\r\n"
                                    "X-PHONE-FLAG:1\r\nADR;TYPE=HOME:;;2 Side St;Town;;99;Land\r\n"));
        Sync();
        EXPECT_EQ(Remote("GET", "uid-b.vcf").Status, 404);
        EXPECT_NE(Remote("GET", "uid-a.vcf").Body.find("+1 555 0101"), std::string::npos);
        EXPECT_NE(ReadFile(Local("uid-c.vcf")).find("cleo@example.net"), std::string::npos);

        // A deletion there.
        RemotePut("uid-d.vcf", Card("uid-d", "Dirk Dahl"));
        // This sync must bring the card here before it is deleted there. Without it the file would
        // never have existed locally and the final check would prove nothing.
        Sync();
        EXPECT_EQ(Remote("DELETE", "uid-d.vcf").Status / 100, 2);
        Sync();
        EXPECT_FALSE(fs::exists(Local("uid-d.vcf")));

        // A conflict: both sides change a; this side wins.
        WriteFile(Local("uid-a.vcf"), Card("uid-a", "Ann Lee", "TEL;TYPE=CELL:+1 555 0102\r\n"));
        // No sync runs between the two writes, so both sides differ from the last recorded state:
        // 0102 here, 0199 there. The server must end up with 0102.
        RemotePut("uid-a.vcf", Card("uid-a", "Ann Lee", "TEL;TYPE=CELL:+1 555 0199\r\n"));
        Sync();
        EXPECT_NE(Remote("GET", "uid-a.vcf").Body.find("+1 555 0102"), std::string::npos);

        // Nothing changed: nothing moves.
        const std::string quiet = Sync();
        for (const char* word : {"Copying", "Updating", "Deleting"})
            EXPECT_EQ(quiet.find(word), std::string::npos) << quiet;

        // khard lists and adds through the folder.
        const auto [lrc, list] = Run("khard -c " + (FDir / "khard.conf").string() + " list");
        EXPECT_EQ(lrc, 0) << list;
        EXPECT_NE(list.find("Ann Lee"), std::string::npos) << list;
        EXPECT_NE(list.find("Cleo Cruz"), std::string::npos) << list;
        // khard takes the new contact from standard input, so no editor is needed. The name after
        // -a is the [[book]] section of khard.conf.
        const auto [nrc, added] =
            Run("printf 'First name : Erik\\nLast name : Ek\\nEmail :\\n    work : erik@example.org\\n' | "
                "khard -c " +
                (FDir / "khard.conf").string() + " new -a book");
        EXPECT_EQ(nrc, 0) << added;
        const std::string up = Sync();
        // An upload shows that vdirsyncer picked up the file khard wrote as a new local card.
        EXPECT_NE(up.find("Copying (uploading)"), std::string::npos) << up;
        return FolderCards(FDir / "local");
    }

private:
    fs::path FDir;
    THttpClient FDav;
    std::string FBook;
};

} // namespace

class ServerCardDavClients : public TServerFixture {};

TEST_F(ServerCardDavClients, VdirsyncerAndKhardAgreeWithRadicale) {
    if (!HaveProgram("vdirsyncer") || !HaveProgram("khard"))
        GTEST_SKIP() << "vdirsyncer or khard is not installed (apt-get install vdirsyncer khard)";
    AddUser("ann", "secret1");
    TTempDir dir;
    const std::string book =
        "/dav/addressbooks/" + std::to_string(FServer->Store().FindAccountByName("ann")->ID) + "/contacts/";
    const std::vector<std::string> ours =
        TSyncScenario(fs::path(dir.Path()) / "ours", FBase, book, "ann", "secret1").Run_();
    // Ann, Cleo and khard's Erik remain; Bert and Dirk were deleted on the way.
    ASSERT_EQ(ours.size(), 3u);

    // The contact manager sees what the phone side left.
    auto client = NewClient();
    // Signs in to the same account through the JSON interface, so cards that arrived by sync must
    // also appear in its listing.
    ASSERT_TRUE(Login(*client, "ann", "secret1").value("success", false));
    EXPECT_EQ(List(*client)["total"], 3);

    // The checks on our own server have run by now, and a failure among them still counts despite
    // the skip.
    if (!HaveProgram("radicale"))
        GTEST_SKIP() << "radicale is not installed (apt-get install radicale): no comparison";
    const int port = FreePort();
    const fs::path store = fs::path(dir.Path()) / "radicale";
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("radicale", "radicale", "--server-hosts", ("127.0.0.1:" + std::to_string(port)).c_str(),
               "--auth-type", "none", "--storage-filesystem-folder", store.c_str(), "--logging-level",
               "error", static_cast<char*>(nullptr));
        // Reached only when execlp fails. _exit ends the child without running the exit handlers
        // it inherited from the test process.
        _exit(127);
    }
    // Stops and reaps the child on every return from the test, including a failed ASSERT. Being
    // declared after dir, it is destroyed first, so Radicale is gone before the temporary folder
    // object is.
    struct TKill {
        pid_t Pid;
        ~TKill() {
            kill(Pid, SIGTERM);
            waitpid(Pid, nullptr, 0);
        }
    } stop{pid};
    THttpClient radicale(base);
    // With authentication set to none the password is arbitrary, but the user name should match
    // the /ann/ part of the path.
    radicale.SetHeaders({Basic("ann", "x")});
    bool up = false;
    // Up to 100 attempts with 100 ms between them give the child about ten seconds or more to
    // start answering.
    for (int i = 0; i < 100 && !up; ++i) {
        up = radicale.Send("OPTIONS", "/").Status == 200;
        if (!up)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(up) << "radicale did not start";
    // The address book has to be created here before the scenario can use it. The resourcetype in
    // the body makes it an address book and not a plain collection.
    ASSERT_EQ(
        radicale
            .Send("MKCOL", "/ann/contacts/",
                  "<?xml version=\"1.0\"?><D:mkcol xmlns:D=\"DAV:\" "
                  "xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><D:set><D:prop><D:resourcetype><D:collection/>"
                  "<C:addressbook/></D:resourcetype></D:prop></D:set></D:mkcol>")
            .Status,
        201);
    // The client's files go to radicale-run, apart from the folder in which the server keeps its
    // own storage.
    const std::vector<std::string> theirs =
        TSyncScenario(fs::path(dir.Path()) / "radicale-run", base, "/ann/contacts/", "ann", "x").Run_();
    // Both lists are normalised and sorted, so they can be compared element by element.
    EXPECT_EQ(ours, theirs);
}
