// nimbra-server: the self-hostable Nimbra service.
//
//   nimbra-server <store> [--listen 127.0.0.1] [--port 8642]
//                 [--upgrade-dir <folder>] [--no-register] [--trusted-proxy <address>]...
//   nimbra-server <store> add-user <name> <password|-> [nickname] [email]
//   nimbra-server <store> set-password <name> <password|->
//   nimbra-server <store> set-constant <name> <value>
//   nimbra-server <store> list-constants
//   nimbra-server --data <folder> list-feedback
//   nimbra-server --data <folder> --database <postgresql://...> migrate
//   nimbra-server create-key <secret-key-file>
//   nimbra-server sign-lists <secret-key-file> <upgrade-folder>
//   nimbra-server public-key <secret-key-file>
// where <store> is "--data <folder>" (SQLite) or "--database <postgresql://...>"
// [--db-connections <n>]; a server on PostgreSQL keeps the feedback page's
// messages in the folder of a "--data" given beside "--database".

#include "NimbraAuth.h"
#include "NimbraPages.h"
#include "NimbraServer.h"
#include "NimbraSigning.h"
#include "NimbraText.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// Prints to standard error, so a key or list on standard output stays free of it. The exit code is
// the caller's choice: 0 when help was asked for, 2 when the command line did not fit.
void Usage() {
    std::cerr << "usage:\n"
                 "  nimbra-server <store> [--listen 127.0.0.1] [--port 8642] [--upgrade-dir <folder>]"
                 " [--no-register] [--trusted-proxy <address>]...\n"
                 "  nimbra-server <store> add-user <name> <password|-> [nickname] [email]\n"
                 "  nimbra-server <store> set-password <name> <password|->\n"
                 "  nimbra-server <store> set-constant <name> <value>\n"
                 "  nimbra-server <store> list-constants\n"
                 "  nimbra-server --data <folder> list-feedback\n"
                 "  nimbra-server --data <folder> --database <postgresql://...> migrate\n"
                 "  nimbra-server create-key <secret-key-file>\n"
                 "  nimbra-server sign-lists <secret-key-file> <upgrade-folder>\n"
                 "  nimbra-server public-key <secret-key-file>\n"
                 "<store> is --data <folder> (SQLite, also --data-dir) or --database <postgresql://...>"
                 " [--db-connections <n>] (PostgreSQL; a --data beside it keeps the feedback messages).\n"
                 "A password of \"-\" is read from the first line of standard input.\n";
}

// Turns the password argument into the password itself: "-" reads one line from standard input,
// which keeps the password out of the process list and the shell history. At end of input the
// result is an empty string, left for the account functions to judge.
std::string PasswordArg(const std::string& AArg) {
    if (AArg != "-")
        return AArg;
    std::string line;
    std::getline(std::cin, line);
    // getline drops only the "\n", so input with CRLF line ends would leave "secret\r" as the
    // password; one trailing "\r" is taken off.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// The publisher key commands; they need no data folder. Returns -1 for
// another command.
int RunKeyCommand(const std::vector<std::string>& AArgs) {
    // Read without a size check: main calls this only when at least one command word was given.
    const std::string& cmd = AArgs[0];
    std::string error;
    if (cmd == "create-key" && AArgs.size() == 2) {
        const std::string pk = nimbra::CreatePublisherKey(AArgs[1], error);
        if (pk.empty()) {
            std::cerr << "nimbra-server: " << error << "\n";
            return 1;
        }
        // Only the public key goes to standard output, so it can be redirected or captured; the
        // advice that follows goes to standard error.
        std::cout << pk << "\n";
        std::cerr << "secret key written to " << AArgs[1]
                  << "; keep it away from the served folders, and put the public key above into the "
                     "program folder's appdata/ktPublisherKeys.txt\n";
        return 0;
    }
    if (cmd == "public-key" && AArgs.size() == 2) {
        const std::string pk = nimbra::PublisherPublicKey(AArgs[1], error);
        if (pk.empty()) {
            std::cerr << "nimbra-server: " << error << "\n";
            return 1;
        }
        std::cout << pk << "\n";
        return 0;
    }
    if (cmd == "sign-lists" && AArgs.size() == 3) {
        // An empty result counts as failure, so a folder for which nothing was signed ends with
        // exit code 1 and whatever text error holds.
        const auto lists = nimbra::SignUpgradeLists(AArgs[1], AArgs[2], error);
        if (lists.empty()) {
            std::cerr << "nimbra-server: " << error << "\n";
            return 1;
        }
        for (const std::string& name : lists)
            std::cout << "signed " << name << " -> " << name << nimbra::kSignatureSuffix << "\n";
        return 0;
    }
    // A known key command with the wrong number of words stops here with the usage text. With -1
    // it would go on to main's store check and be handled as a store command.
    if (cmd == "create-key" || cmd == "public-key" || cmd == "sign-lists") {
        Usage();
        return 2;
    }
    return -1;
}

// Copies the SQLite store in ADataDir into the database ADatabase names. Both are needed, unlike
// for the other commands, so a missing one gives exit code 2 before anything is opened. Exceptions
// from opening either store pass through to main, which prints them.
int Migrate(const std::string& ADataDir, const std::string& ADatabase, std::size_t AConnections) {
    if (ADataDir.empty() || ADatabase.empty()) {
        std::cerr << "nimbra-server: migrate needs --data (the SQLite store) and --database (the target)\n";
        return 2;
    }
    auto from = nimbra::OpenDataFolder(ADataDir);
    // The empty folder argument makes the database the only thing named for the target; the source
    // folder is opened on its own above.
    auto to = nimbra::OpenStore(std::string(), ADatabase, AConnections);
    const std::string err = nimbra::MigrateStore(*from, *to, std::cout);
    if (!err.empty()) {
        std::cerr << "nimbra-server: " << err << "\n";
        return 1;
    }
    return 0;
}

// The messages of the feedback page, oldest first.
int ListFeedback(const std::string& ADataDir) {
    const nimbra::TFeedbackBox box(nimbra::FeedbackFileIn(ADataDir));
    const auto messages = box.List();
    for (const nimbra::TFeedback& f : messages) {
        std::cout << nimbra::FormatClientDateTime(f.Time) << "  from " << f.Address;
        if (!f.Name.empty())
            std::cout << "  " << f.Name;
        if (!f.Email.empty())
            std::cout << " <" << f.Email << ">";
        std::cout << "\n";
        // Prints the message line by line, each indented by four spaces. For "a\nb" (size 3) the
        // first round has end 1 and prints "a", the second starts at 2, has end 3 and prints "b",
        // and pos 4 ends the loop. Because the test is <=, an empty message still prints one
        // indented empty line, and so does a final "\n".
        std::size_t pos = 0;
        while (pos <= f.Message.size()) {
            const std::size_t end = std::min(f.Message.find('\n', pos), f.Message.size());
            std::cout << "    " << f.Message.substr(pos, end - pos) << "\n";
            pos = end + 1;
        }
        std::cout << "\n";
    }
    std::cout << messages.size() << " message(s)\n";
    return 0;
}

// The commands on the store's accounts and constants; -1 for another.
int RunStoreCommand(nimbra::TNimbraStore& AStore, const std::vector<std::string>& AArgs) {
    const std::string& cmd = AArgs[0];
    // The counts include the command word: "add-user bob - Bobby" has four, so the nickname is
    // "Bobby" and the email is empty. A wrong count matches no branch, reaches the -1 at the end
    // and makes RunCommand print the usage.
    if (cmd == "add-user" && AArgs.size() >= 3 && AArgs.size() <= 5) {
        // The account functions below hash passwords, so the authentication code is set up first;
        // if that fails, no account is touched and no password is read.
        if (!nimbra::InitAuth())
            return 1;
        const std::string err = nimbra::CreateAccount(AStore, AArgs[1], PasswordArg(AArgs[2]),
                                                      AArgs.size() > 3 ? AArgs[3] : std::string(),
                                                      AArgs.size() > 4 ? AArgs[4] : std::string());
        if (!err.empty()) {
            std::cerr << "nimbra-server: " << err << "\n";
            return 1;
        }
        std::cout << "account \"" << AArgs[1] << "\" created\n";
        return 0;
    }
    if (cmd == "set-password" && AArgs.size() == 3) {
        if (!nimbra::InitAuth())
            return 1;
        const std::string err = nimbra::SetAccountPassword(AStore, AArgs[1], PasswordArg(AArgs[2]));
        if (!err.empty()) {
            std::cerr << "nimbra-server: " << err << "\n";
            return 1;
        }
        std::cout << "password of \"" << AArgs[1] << "\" changed\n";
        return 0;
    }
    if (cmd == "set-constant" && AArgs.size() == 3) {
        // list-constants prints name=value, one per line, and these checks keep that readable
        // back. A name "a=b" with value "c" would print the same line as name "a" with value
        // "b=c", so "=" is barred from names but allowed in values.
        if (AArgs[1].empty() || AArgs[1].find_first_of("=\r\n") != std::string::npos ||
            AArgs[2].find_first_of("\r\n") != std::string::npos) {
            std::cerr << "nimbra-server: a constant's name must not be empty nor hold \"=\" or line breaks, "
                         "and its value must be one line\n";
            return 1;
        }
        AStore.SetConstant(AArgs[1], AArgs[2]);
        return 0;
    }
    if (cmd == "list-constants" && AArgs.size() == 1) {
        for (const auto& [name, value] : AStore.ListConstants())
            std::cout << name << "=" << value << "\n";
        return 0;
    }
    return -1;
}

// Runs one command other than the key commands and returns the process exit code. AArgs must not
// be empty.
int RunCommand(const std::string& ADataDir, const std::string& ADatabase, std::size_t AConnections,
               const std::vector<std::string>& AArgs) {
    const std::string& cmd = AArgs[0];
    // Handled before the store is opened, because Migrate opens its two stores itself.
    if (cmd == "migrate" && AArgs.size() == 1)
        return Migrate(ADataDir, ADatabase, AConnections);
    // When a database is given, the folder is held back so that the database alone is the store;
    // the folder then matters only to list-feedback below.
    auto store = nimbra::OpenStore(ADatabase.empty() ? ADataDir : std::string(), ADatabase, AConnections);
    // -1 means the word was not a store command, so the search goes on; 0 and above is a final
    // exit code.
    if (const int rc = RunStoreCommand(*store, AArgs); rc >= 0)
        return rc;
    if (cmd == "list-feedback" && AArgs.size() == 1)
        return ListFeedback(ADataDir);
    Usage();
    return 2;
}

// What the command line asks for.
struct TCommandLine {
    nimbra::TNimbraServerOptions Options;
    std::string DataDir;
    std::string Database;
    // Handed to OpenStore as the number of database connections; --db-connections replaces it with
    // a value from 1 to 1000.
    std::size_t Connections = 8;
    // The command word followed by its arguments. Empty means no command was given, and main then
    // starts the server.
    std::vector<std::string> Command;
};

// A whole number from AMin to AMax, or none.
std::optional<long> NumberArg(const std::string& AText, long AMin, long AMax) {
    // stol stops at the first character that is not part of the number and reports in used how
    // many it consumed. "80x" gives 80 with used 2 against a size of 3 and is refused below; "abc"
    // and values too large for long throw and also give none.
    std::size_t used = 0;
    long n = 0;
    try {
        n = std::stol(AText, &used);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (used != AText.size() || n < AMin || n > AMax)
        return std::nullopt;
    return n;
}

// Reads the options into ALine; returns -1 to go on, else the exit code.
int ParseCommandLine(int argc, char** argv, TCommandLine& ALine) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but stands last fails its own test, falls through to the
        // final branch and gets the usage text, so argv is not read past its end.
        const bool hasValue = i + 1 < argc;
        // Once the command word is seen, everything after it belongs to the command, even words
        // that start with "-". This lets the password "-" through, and it means server options
        // such as --data must come before the command.
        if (!ALine.Command.empty()) {
            ALine.Command.push_back(a);
        } else if ((a == "--data" || a == "--data-dir") && hasValue) {
            ALine.DataDir = argv[++i];
        } else if (a == "--database" && hasValue) {
            ALine.Database = argv[++i];
        } else if (a == "--db-connections" && hasValue) {
            const std::string v = argv[++i];
            const auto n = NumberArg(v, 1, 1000);
            if (!n) {
                std::cerr << "nimbra-server: invalid --db-connections \"" << v << "\"\n";
                return 2;
            }
            ALine.Connections = static_cast<std::size_t>(*n);
        } else if (a == "--trusted-proxy" && hasValue) {
            ALine.Options.TrustedProxies.push_back(argv[++i]);
        } else if (a == "--listen" && hasValue) {
            ALine.Options.Listen = argv[++i];
        } else if (a == "--port" && hasValue) {
            const std::string v = argv[++i];
            const auto port = NumberArg(v, 0, 65535);
            if (!port) {
                std::cerr << "nimbra-server: invalid port \"" << v << "\"\n";
                return 2;
            }
            ALine.Options.Port = static_cast<int>(*port);
        } else if (a == "--upgrade-dir" && hasValue) {
            ALine.Options.UpgradeDir = argv[++i];
        } else if (a == "--no-register") {
            ALine.Options.AllowRegistration = false;
        } else if (a == "-h" || a == "--help") {
            Usage();
            return 0;
        } else if (!a.empty() && a[0] != '-') {
            // The first word without a leading "-" starts the command. An empty argument is not
            // accepted as one and ends in the usage text.
            ALine.Command.push_back(a);
        } else {
            Usage();
            return 2;
        }
    }
    return -1;
}

// Serves until SIGINT or SIGTERM.
int Serve(TCommandLine& ALine) {
    nimbra::TNimbraServerOptions& options = ALine.Options;
    // Signals are taken by one thread that stops the server.
    sigset_t signals;
    // The signals are blocked before the store and the server are created, because new threads
    // inherit the mask. A thread with SIGTERM unblocked could receive it and end the process at
    // once, without server.Stop(). A signal that arrives during startup stays pending until
    // sigwait takes it.
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a connection the client has closed would otherwise raise SIGPIPE and end the
    // whole process; ignored, the write just returns an error.
    std::signal(SIGPIPE, SIG_IGN);

    // Without a data folder FeedbackFile stays empty, which is the case for a database given
    // alone.
    if (options.FeedbackFile.empty() && !ALine.DataDir.empty()) {
        // Beside a database the folder holds only these files; the
        // SQLite store makes its own folder.
        if (!ALine.Database.empty())
            std::filesystem::create_directories(ALine.DataDir);
        options.FeedbackFile = nimbra::FeedbackFileIn(ALine.DataDir);
    }
    nimbra::TNimbraServer server(options,
                                 nimbra::OpenStore(ALine.DataDir, ALine.Database, ALine.Connections));
    // Done before the waiter thread starts, so the early return below leaves no running thread
    // behind; destroying a std::thread that was not joined would terminate the process.
    const int port = server.Bind();
    if (port < 0) {
        std::cerr << "nimbra-server: cannot listen on " << options.Listen << ":" << options.Port << "\n";
        return 1;
    }
    // Shows the port Bind returned rather than the one asked for, as --port also accepts 0.
    // std::endl flushes, so a program reading the output through a pipe sees the line before Run
    // takes over.
    std::cout << "listening on " << options.Listen << ":" << port << std::endl;
    // Holds server by reference, so it must be joined before server goes out of scope. The signal
    // set is copied.
    std::thread waiter([&server, signals] {
        int sig = 0;
        sigwait(&signals, &sig);
        server.Stop();
    });
    const bool ok = server.Run();
    // Wake the waiter when the server ended by itself.
    pthread_kill(waiter.native_handle(), SIGTERM);
    // SIGTERM is blocked in the waiter too, so the signal just sent is consumed by its sigwait and
    // does not end the process. The waiter then calls Stop even though Run has already returned,
    // and only after the join may server be destroyed.
    waiter.join();
    return ok ? 0 : 1;
}

} // namespace

// Exit codes are 0 for success, 1 for a failed operation and 2 for a command line that does not
// fit. ParseCommandLine and RunKeyCommand both answer -1 for "go on", hence the tests for rc >= 0.
int main(int argc, char** argv) {
    TCommandLine line;
    if (const int rc = ParseCommandLine(argc, argv, line); rc >= 0)
        return rc;
    if (!line.Command.empty()) {
        // Comes before the store check, since the key commands work on key files and the upgrade
        // folder and need neither --data nor --database.
        if (const int rc = RunKeyCommand(line.Command); rc >= 0)
            return rc;
    }
    // With both, the store is the database and the data folder holds the
    // files beside it (the feedback page's messages) or is what migrate reads.
    if (line.DataDir.empty() && line.Database.empty()) {
        Usage();
        return 2;
    }
    // Opening a store can throw, in a command as well as in Serve; the message becomes one line on
    // standard error and exit code 1.
    try {
        if (!line.Command.empty())
            return RunCommand(line.DataDir, line.Database, line.Connections, line.Command);
        return Serve(line);
    } catch (const std::exception& e) {
        std::cerr << "nimbra-server: " << e.what() << "\n";
        return 1;
    }
}
