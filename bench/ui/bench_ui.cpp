// The main window's contact list on a user database of realistic contacts.
//   bench_ui [program folder] [contacts...]   (default: the build's dist
//   folder; 20000 and 100000 contacts)
//   bench_ui --prepare <folder> <contacts>    only builds such a folder
// For each size it builds, in a temporary copy of the program folder, a
// user database of N contacts (6 to 10 items, a third tagged, Chinese and
// Latin names) and starts itself as a child process that runs the real
// window on the offscreen platform, signs in as admin through the real
// sign-in dialog (filled and confirmed by a timer) and prints:
//   ui.first_rows_N_ms    the sign-in dialog's Login clicked to the first rows
//                         painted (the rest of the list is read behind them)
//   ui.startup_N_ms       process start to the window painting its first rows
//   ui.list_complete_N_ms process start to every contact in the list
//   ui.load_list_N_ms     LoadContactList of all contacts (entries and
//                         search texts built afresh) and the repaint
//   ui.search_text_N_ms   one content search (Enter in the search box) and repaint
//   ui.search_pinyin_N_ms one pinyin search and repaint
//   ui.tag_filter_N_ms    one tag filter and repaint
//   ui.sort_name_N_ms     a click on "Sort by Name": sort, reload, repaint
//   ui.select_all_N_ms    a click on the select-all box and repaint
//   dup.find_N_ms         the Duplicates button's work before its window
//                         shows: the groups among all contacts found and
//                         the finder's list filled
//   ui.rss_N_mb           resident memory once the list is loaded
//   ui.delete_checked_N_ms  Delete with every contact ticked, from the Yes
//                         to the list updated (one run, at the end)
//   ui.delete_checked_N_db_ms  the same until the database work (in
//                         batches, behind a progress dialog) has ended
//   ui.delete_checked_N_max_stall_ms  the longest time the interface
//                         thread did not answer meanwhile (a 5 ms timer's
//                         longest gap)
//   ui.undo_delete_1000_N_ms  Ctrl+Z's undo of a delete of 1,000 ticked
//                         contacts, until the list shows them again and has
//                         repainted (one run, before the delete of all);
//                         ui.undo_delete_1000_ms is that of the first size
//   ui.editor_open_ms     (first size only) the contact editor opened for a
//                         contact of 40 items: rows built and the window
//                         shown and painted
// The operations are medians of 5 runs (the start-up is one run). Times are
// wall-clock times; the CPU time of the interface thread follows each on
// stderr (for the start-up, the CPU time of the whole process), apart from
// the load of a shared machine.
#include "AppFolders.h"
#include "AppLanguage.h"
#include "ContactDBModel.h"
#include "ContactListModel.h"
#include "ContactListView.h"
#include "FixedTextTranslator.h"
#include "KorvantaCommon.h"
#include "RealisticContacts.h"
#include "ScriptedDialogService.h"
#include "Session.h"
#include "Settings.h"
#include "SysDBSchema.h"
#include "UnitContactAddEdit.h"
#include "UnitContacts.h"
#include "UnitFindDuplicates.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

const char* const kAdminPassword = "BenchAdmin1";

qint64 ThreadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void Print(const QString& AKey, double AValue) {
    std::printf("%s: %.1f\n", qPrintable(AKey), AValue);
    std::fflush(stdout);
}

double RssMb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

bool CopyFolder(const QString& AFrom, const QString& ATo) {
    QDir().mkpath(ATo);
    for (const QFileInfo& info : QDir(AFrom).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString target = ATo + QLatin1Char('/') + info.fileName();
        if (info.isDir() ? !CopyFolder(info.filePath(), target) : !QFile::copy(info.filePath(), target))
            return false;
    }
    return true;
}

// A program folder with the system database, the common settings (not the
// first run, English) and admin's contact database of AContacts contacts.
bool PrepareFolder(const QString& ADist, const QString& AFolder, int AContacts) {
    for (const char* sub : {"appdata", "images"})
        if (QDir(ADist + QLatin1String(sub)).exists() &&
            !CopyFolder(ADist + QLatin1String(sub), AFolder + QLatin1Char('/') + QLatin1String(sub)))
            return false;
    SetAppPath(AFolder + QLatin1Char('/'));
    QDir().mkpath(GetUserDataPath(1));
    QFile::remove(GetSysDBFile());
    CreateSysDB(GetSysDBFile(), QString::fromLatin1(kAdminPassword));
    const QString general = QString::fromLatin1(kGeneralSections);
    WriteSettingsValue(GetCommonSettingsFile(), general, QStringLiteral("IsFirstTimeRunApp"),
                       QStringLiteral("0"));
    WriteSettingsValue(GetCommonSettingsFile(), general, QStringLiteral("Lang"), QStringLiteral("en"));
    WriteSettingsValue(GetCommonSettingsFile(), general, QStringLiteral("NimbraHost"),
                       QStringLiteral("http://127.0.0.1:9"));
    const QString file = GetUserContactDBFile(1);
    if (!PrepareUserContactDB(file, 1))
        return false;
    TContactDBModel db(file, 1);
    QRandomGenerator rng(20240101u + quint32(AContacts));
    Populate(db, 1, AContacts, rng);
    return true;
}

// Runs AOperation AAfter times and prints the median wall time (and its CPU
// time on stderr). ABefore runs untimed before each run.
void Measure(const QString& AKey, const std::function<void()>& ABefore,
             const std::function<void()>& AOperation) {
    std::vector<double> wall, cpu;
    for (int run = 0; run < 5; ++run) {
        if (ABefore)
            ABefore();
        QApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        const qint64 cpu0 = ThreadCpuNs();
        AOperation();
        wall.push_back(double(timer.nsecsElapsed()) / 1e6);
        cpu.push_back(double(ThreadCpuNs() - cpu0) / 1e6);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    Print(AKey, wall[2]);
    std::fprintf(stderr, "%s_cpu: %.1f\n", qPrintable(AKey), cpu[2]);
}

// A contact of 40 items stored beside the others (every field, several
// values where a field takes them).
int AddFortyItemContact(TContactDBModel& ADB) {
    const std::vector<std::pair<const char*, QString>> items = [] {
        std::vector<std::pair<const char*, QString>> list = {
            {"Name", QStringLiteral("Forty Items")},    {"NickName", QStringLiteral("Forty")},
            {"Sex", QStringLiteral("Female")},          {"Company", QStringLiteral("Acme")},
            {"Position", QStringLiteral("Boss")},       {"Website", QStringLiteral("forty.example")},
            {"Note", QStringLiteral("many items")},     {"Birthday", QStringLiteral("1990-4-5")},
            {"Anniversary", QStringLiteral("2010-6-7")}};
        const char* const repeated[] = {"CellPhone", "HomeEmail", "QQ", "HomeAddress"};
        for (int i = 0; list.size() < 40; ++i)
            list.emplace_back(repeated[i % 4], QStringLiteral("value %1").arg(i));
        return list;
    }();
    TKtContact contact;
    contact.FContactObj = std::make_unique<TKtContactDBList>();
    for (const auto& [type, content] : items) {
        auto item = std::make_unique<TKtContactDB>();
        ADB.FindUserFieldType(QString::fromLatin1(type), item->FFieldID, item->FFieldTypeID);
        item->FContent = content;
        contact.FContactObj->push_back(std::move(item));
    }
    return ADB.AddContact(contact) ? contact.FContactID : 0;
}

// Deletes 1,000 ticked contacts, then times the undo.
bool MeasureUndoDelete(TfrmContacts& AWindow, const QString& AN, bool AFirstSize) {
    TContactListView& view = AWindow.ContactListView();
    view.ResetContactList();
    view.chkbxCheckedAllClick(false);
    std::vector<int> visible;
    view.GetVisibleContactsIDList(visible);
    visible.resize(std::min<size_t>(visible.size(), 1000));
    for (int id : visible)
        view.SetContactChecked(id, true);
    const int before = Session::ContactDB()->GetAllContactsCount();
    TScriptedDialogService dialogs;
    dialogs.PushAnswer(true);
    AWindow.findChild<QAbstractButton*>(QStringLiteral("btnDelContact"))->click();
    const int deleted = before - Session::ContactDB()->GetAllContactsCount();
    QElapsedTimer clock;
    clock.start();
    AWindow.UndoLastChange();
    AWindow.repaint();
    const qint64 ms = clock.elapsed();
    Print(QStringLiteral("ui.undo_delete_1000_%1_ms").arg(AN), double(ms));
    if (AFirstSize)
        Print(QStringLiteral("ui.undo_delete_1000_ms"), double(ms));
    std::fprintf(stderr, "undo: %d deleted, %d contacts and %d entries after the undo\n", deleted,
                 Session::ContactDB()->GetAllContactsCount(), view.EntryCount());
    return deleted == int(visible.size()) && Session::ContactDB()->GetAllContactsCount() == before &&
           view.EntryCount() == before;
}

// The child: the real window on the prepared folder.
bool MeasureDelete(TfrmContacts& AWindow, const QString& AN) {
    TContactListView& view = AWindow.ContactListView();
    view.ResetContactList();
    view.chkbxCheckedAllClick(true);
    const int ticked = view.GetCheckedContactsCount();
    // The question is answered Yes at once: the time runs from the Yes.
    TScriptedDialogService dialogs;
    dialogs.PushAnswer(true);
    QElapsedTimer sinceTick;
    qint64 maxStall = 0, stallAt = 0;
    QElapsedTimer clock;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] { maxStall = std::max(maxStall, sinceTick.restart()); });
    qint64 listUpdated = -1;
    const auto reset = QObject::connect(view.Model(), &QAbstractItemModel::modelReset, [&] {
        if (listUpdated < 0 && view.EntryCount() == 0)
            listUpdated = clock.elapsed();
    });
    sinceTick.start();
    ticker.start();
    clock.start();
    AWindow.findChild<QAbstractButton*>(QStringLiteral("btnDelContact"))->click();
    const qint64 total = clock.elapsed();
    if (sinceTick.elapsed() > maxStall) {
        maxStall = sinceTick.elapsed();
        stallAt = total;
    }
    std::fprintf(stderr, "the longest stall ended %lld ms after the Yes\n", static_cast<long long>(stallAt));
    ticker.stop();
    QObject::disconnect(reset);
    Print(QStringLiteral("ui.delete_checked_%1_ms").arg(AN), double(listUpdated));
    Print(QStringLiteral("ui.delete_checked_%1_max_stall_ms").arg(AN), double(maxStall));
    Print(QStringLiteral("ui.delete_checked_%1_db_ms").arg(AN), double(total));
    std::fprintf(stderr, "rss after the delete: %.1f MB\n", RssMb());
    const int left = Session::ContactDB()->GetAllContactsCount();
    std::fprintf(stderr, "delete: %d ticked, %d entries and %d contacts left, %d delete jobs queued\n",
                 ticked, view.EntryCount(), left, Session::ContactDB()->GetNimbraQueueCount());
    return left == 0 && view.EntryCount() == 0;
}

int RunWindow(int argc, char** argv, const QString& AFolder, int AContacts, qint64 AStartMs, bool AEditor) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ktContacts"));
    InitProgramLanguage(QStringLiteral(":/lang/ktContacts.lang"));
    SetAppPath(AFolder + QLatin1Char('/'));
    const QString n = QString::number(AContacts);

    // The sign-in dialog is answered as a person would: name, password, Login.
    qint64 loginClickMs = 0;
    QTimer signIn;
    signIn.setInterval(2);
    QObject::connect(&signIn, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        signIn.stop();
        if (auto* tabs = dialog->findChild<QTabWidget*>(QStringLiteral("tabLogin")))
            tabs->setCurrentIndex(0);
        dialog->findChild<QLineEdit*>(QStringLiteral("edtLocalUserName"))->setText(QStringLiteral("admin"));
        dialog->findChild<QLineEdit*>(QStringLiteral("edtLocalUserPassword"))
            ->setText(QString::fromLatin1(kAdminPassword));
        loginClickMs = QDateTime::currentMSecsSinceEpoch();
        dialog->findChild<QAbstractButton*>(QStringLiteral("btnLogin"))->click();
    });
    signIn.start();

    TfrmContacts window;
    if (!window.FormCreate()) {
        std::fprintf(stderr, "start-up failed\n");
        return 1;
    }
    auto* list = window.findChild<QListView*>(QStringLiteral("lstBoxContacts"));
    bool painted = false;
    struct TPaintWatch : QObject {
        bool* Painted;
        QListView* List;
        bool eventFilter(QObject*, QEvent* AEvent) override {
            if (AEvent->type() == QEvent::Paint && List->model()->rowCount() > 0)
                *Painted = true;
            return false;
        }
    } watch;
    watch.Painted = &painted;
    watch.List = list;
    list->viewport()->installEventFilter(&watch);
    window.show();
    while (!painted)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    const qint64 firstRowsMs = QDateTime::currentMSecsSinceEpoch();
    Print(QStringLiteral("ui.first_rows_%1_ms").arg(n), double(firstRowsMs - loginClickMs));
    Print(QStringLiteral("ui.startup_%1_ms").arg(n), double(firstRowsMs - AStartMs));
    // The rest of the list is read behind the first rows.
    QElapsedTimer waitingForRest;
    waitingForRest.start();
    while (int(Session::ContactList().size()) != AContacts && waitingForRest.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    list->viewport()->repaint();
    Print(QStringLiteral("ui.list_complete_%1_ms").arg(n),
          double(QDateTime::currentMSecsSinceEpoch() - AStartMs));
    {
        // The CPU time the process has used by then (all its threads, user
        // and system): apart from the load of a shared machine.
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        std::fprintf(stderr, "ui.startup_%d_ms_cpu: %.1f\n", AContacts,
                     double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6);
    }
    if (int(Session::ContactList().size()) != AContacts) {
        std::fprintf(stderr, "%zu contacts loaded, expected %d\n", Session::ContactList().size(), AContacts);
        return 1;
    }
    const double rss = RssMb();

    TContactListView& view = window.ContactListView();
    auto repaint = [list] { list->viewport()->repaint(); };
    Measure(
        QStringLiteral("ui.load_list_%1_ms").arg(n), [&] { view.ClearList(); },
        [&] {
            view.LoadContactList(Session::ContactList());
            repaint();
        });
    auto* edit = window.findChild<QLineEdit*>(QStringLiteral("edtSearchKeyword"));
    auto search = [&](const QString& AText) {
        return [&, AText] {
            edit->blockSignals(true); // typing alone does nothing anyway
            edit->setText(AText);
            edit->blockSignals(false);
            view.edtSearchKeywordEnter();
            repaint();
        };
    };
    Measure(QStringLiteral("ui.search_text_%1_ms").arg(n), nullptr, search(QStringLiteral("in 2010")));
    std::fprintf(stderr, "search text: %d matches\n", view.GetVisibleContactsCount());
    Measure(QStringLiteral("ui.search_pinyin_%1_ms").arg(n), nullptr, search(QStringLiteral("zs")));
    std::fprintf(stderr, "search pinyin: %d matches\n", view.GetVisibleContactsCount());
    Measure(QStringLiteral("ui.tag_filter_%1_ms").arg(n), nullptr, [&] {
        view.SearchContactsByTag(QStringLiteral("Work"));
        repaint();
    });
    std::fprintf(stderr, "tag filter: %d matches\n", view.GetVisibleContactsCount());
    view.ResetContactList();
    QAction* byName = view.SortMenu()->findChild<QAction*>(QStringLiteral("pmSortItem1"));
    Measure(QStringLiteral("ui.sort_name_%1_ms").arg(n), nullptr, [&] {
        byName->trigger();
        repaint();
    });
    auto* all = window.findChild<QCheckBox*>(QStringLiteral("chkbxCheckedAll"));
    Measure(QStringLiteral("ui.select_all_%1_ms").arg(n), nullptr, [&] {
        all->click();
        repaint();
    });
    {
        // What the Duplicates button does before its window shows: the
        // groups among all contacts, and the finder's list filled.
        size_t groups = 0;
        Measure(QStringLiteral("dup.find_%1_ms").arg(n), nullptr, [&] {
            std::vector<TDuplicateGroup> found = FindDuplicateGroups(Session::ContactList());
            groups = found.size();
            TfrmFindDuplicates finder(*Session::ContactDB(), {}, &window);
            finder.ShowGroups(std::move(found), Session::ContactList());
        });
        QElapsedTimer grouping;
        grouping.start();
        FindDuplicateGroups(Session::ContactList());
        std::fprintf(stderr, "duplicates: %zu groups, grouping alone %lld ms\n", groups,
                     static_cast<long long>(grouping.elapsed()));
    }
    Print(QStringLiteral("ui.rss_%1_mb").arg(n), rss);
    std::fprintf(stderr, "rss after the operations: %.1f MB\n", RssMb());
    if (!MeasureUndoDelete(window, n, AEditor))
        return 1;
    if (!MeasureDelete(window, n))
        return 1;
    if (AEditor) {
        TKtContact contact;
        const int id = AddFortyItemContact(*Session::ContactDB());
        if (!id || !Session::ContactDB()->GetContactData(id, contact) || contact.FContactObj->size() != 40) {
            std::fprintf(stderr, "the contact of 40 items was not stored\n");
            return 1;
        }
        TfrmContactAddEdit* editor = window.ContactEditor();
        Measure(
            QStringLiteral("ui.editor_open_ms"), [&] { editor->hide(); },
            [&] {
                editor->LoadContact(&contact, TContactStatus::csEdit);
                editor->show();
                editor->repaint();
            });
        std::fprintf(stderr, "editor rows: %d\n", editor->RowCount());
        editor->hide();
    }
    window.close();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && QByteArray(argv[1]) == "--window")
        return RunWindow(argc, argv, QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt(),
                         QByteArray(argv[4]).toLongLong(), argc >= 6 && QByteArray(argv[5]) == "--editor");

    QCoreApplication app(argc, argv);
    // --prepare <folder> <N>: only the program folder (for looking at the
    // window by hand; admin's password is BenchAdmin1).
    if (argc >= 4 && QByteArray(argv[1]) == "--prepare")
        return PrepareFolder(QStringLiteral(KT_DIST_DIR) + QLatin1Char('/'), QString::fromLocal8Bit(argv[2]),
                             QByteArray(argv[3]).toInt())
                   ? 0
                   : 1;
    QString dist = QStringLiteral(KT_DIST_DIR);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        bool number = false;
        const int size = QByteArray(argv[i]).toInt(&number);
        if (number)
            sizes.push_back(size);
        else
            dist = QString::fromLocal8Bit(argv[i]);
    }
    if (sizes.empty())
        sizes = {20000, 100000};
    if (!dist.endsWith(QLatin1Char('/')))
        dist += QLatin1Char('/');
    for (int size : sizes) {
        QTemporaryDir temp;
        if (!temp.isValid() || !PrepareFolder(dist, temp.path(), size)) {
            std::fprintf(stderr, "could not prepare a program folder of %d contacts\n", size);
            return 1;
        }
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        const qint64 start = QDateTime::currentMSecsSinceEpoch();
        QStringList arguments{QStringLiteral("--window"), temp.path(), QString::number(size),
                              QString::number(start)};
        if (size == sizes.front())
            arguments << QStringLiteral("--editor");
        child.start(QCoreApplication::applicationFilePath(), arguments);
        if (!child.waitForFinished(-1) || child.exitCode() != 0) {
            std::fprintf(stderr, "the window run of %d contacts failed\n", size);
            return 1;
        }
    }
    return 0;
}
