#pragma once

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

// Widget tests on the offscreen platform (QT_QPA_PLATFORM=offscreen).

// The one QApplication of a GUI test program; call from SetUpTestSuite.
inline QApplication& TestApp() {
    static int argc = 1;
    static char name[] = "kt_gui_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Runs ATrigger (which opens a modal dialog with exec()) and, once the
// dialog is open, AAction on it; the action must close it. Returns whether
// the action ran; a dialog that never opens fails the test, and one still
// open after ATimeoutMs is rejected (and fails the test) so nothing hangs.
// Nothing of the wait outlives the call.
inline bool WithModal(const std::function<void()>& ATrigger, const std::function<void(QDialog*)>& AAction,
                      int ATimeoutMs = 10000) {
    bool ran = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll.stop();
        ran = true;
        // Guard tied to this dialog: gone with it when it closes in time.
        QTimer::singleShot(ATimeoutMs, dialog, [dialog] {
            if (dialog->isVisible()) {
                ADD_FAILURE() << "modal dialog " << dialog->objectName().toStdString() << " left open";
                dialog->reject();
            }
        });
        AAction(dialog);
    });
    poll.start();
    ATrigger();
    poll.stop();
    EXPECT_TRUE(ran) << "no modal dialog opened";
    return ran;
}

// A home folder of the test's own (HOME, and XDG_CONFIG_HOME below it so
// that no folder list of the real person is read): the standard folders
// (Pictures, Documents) are the test's to create or leave out. The old
// values come back when it goes.
class TTempHome {
public:
    TTempHome() {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
            FSaved.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
        EXPECT_TRUE(FDir.isValid());
        qputenv("HOME", QFile::encodeName(Path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(Path() + QStringLiteral("/.config")));
    }
    ~TTempHome() {
        for (const TSaved& s : FSaved) {
            if (s.Set)
                qputenv(s.Name, s.Value);
            else
                qunsetenv(s.Name);
        }
    }
    TTempHome(const TTempHome&) = delete;
    TTempHome& operator=(const TTempHome&) = delete;

    QString Path() const { return QDir::cleanPath(FDir.path()); }
    // The folder AName below the home folder, created.
    QString MakeFolder(const char* AName) const {
        const QString folder = Path() + QLatin1Char('/') + QLatin1String(AName);
        EXPECT_TRUE(QDir().mkpath(folder));
        return folder;
    }

private:
    struct TSaved {
        const char* Name;
        bool Set;
        QByteArray Value;
    };
    QTemporaryDir FDir;
    std::vector<TSaved> FSaved;
};

// A child control by object name; fails the test when it is missing.
template <class T> T* Find(QWidget* AParent, const char* AName) {
    T* w = AParent->findChild<T*>(QString::fromLatin1(AName));
    EXPECT_NE(w, nullptr) << "no control " << AName;
    return w;
}

inline void Click(QWidget* AParent, const char* AButton) {
    if (auto* b = Find<QAbstractButton>(AParent, AButton))
        b->click();
}

// Every fixed text a person can see in a window, by place: window title,
// labels, buttons, group boxes, menus, actions, tabs, combo entries, tree,
// list and table-header entries, line-edit placeholders; also line-edit
// texts and the first table cell, which must never change with the
// language. Compare two calls to see that a switch restored everything.
inline std::map<std::string, QString> FixedTextsOf(QWidget* AWindow) {
    std::map<std::string, QString> texts;
    auto put = [&](const QString& AWhere, const QString& AText) { texts[AWhere.toStdString()] = AText; };
    put(QStringLiteral("title"), AWindow->windowTitle());
    for (auto* w : AWindow->findChildren<QLabel*>())
        put(w->objectName(), w->text());
    for (auto* w : AWindow->findChildren<QAbstractButton*>())
        put(w->objectName(), w->text());
    for (auto* w : AWindow->findChildren<QGroupBox*>())
        put(w->objectName(), w->title());
    for (auto* w : AWindow->findChildren<QMenu*>())
        put(w->objectName(), w->title());
    for (auto* w : AWindow->findChildren<QAction*>())
        put(QStringLiteral("action:") + w->objectName(), w->text());
    for (auto* w : AWindow->findChildren<QTabWidget*>())
        for (int i = 0; i < w->count(); ++i)
            put(w->objectName() + QString::number(i), w->tabText(i));
    for (auto* w : AWindow->findChildren<QComboBox*>())
        for (int i = 0; i < w->count(); ++i)
            put(w->objectName() + QString::number(i), w->itemText(i));
    for (auto* w : AWindow->findChildren<QTreeWidget*>()) {
        for (int c = 0; c < w->columnCount(); ++c)
            put(w->objectName() + QStringLiteral("h") + QString::number(c), w->headerItem()->text(c));
        QTreeWidgetItemIterator it(w);
        for (int n = 0; *it; ++it, ++n)
            put(w->objectName() + QString::number(n), (*it)->text(0));
    }
    for (auto* w : AWindow->findChildren<QListWidget*>())
        for (int i = 0; i < w->count(); ++i)
            put(w->objectName() + QString::number(i), w->item(i)->text());
    for (auto* w : AWindow->findChildren<QTableWidget*>()) {
        for (int c = 0; c < w->columnCount(); ++c)
            if (w->horizontalHeaderItem(c))
                put(w->objectName() + QStringLiteral("h") + QString::number(c),
                    w->horizontalHeaderItem(c)->text());
        if (w->rowCount() > 0 && w->columnCount() > 0 && w->item(0, 0))
            put(w->objectName() + QStringLiteral("cell"), w->item(0, 0)->text());
    }
    for (auto* w : AWindow->findChildren<QLineEdit*>()) {
        put(w->objectName(), w->text());
        put(w->objectName() + QStringLiteral("ph"), w->placeholderText());
    }
    return texts;
}

using TModalAction = std::function<void(QDialog*)>;

// Runs ATrigger; each modal dialog that opens meanwhile (nested ones too,
// and a dialog opened again after it closed)
// gets the next action, run from the event loop so that an action may open
// further dialogs. A dialog beyond the actions, or one left open for
// ATimeoutMs, is rejected and fails the test.
inline void WithModals(const std::function<void()>& ATrigger, std::vector<TModalAction> AActions,
                       int ATimeoutMs = 20000) {
    std::vector<QPointer<QDialog>> handled;
    size_t next = 0;
    QTimer poll;
    poll.setInterval(5);
    QDeadlineTimer deadline(ATimeoutMs);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        if (deadline.hasExpired()) {
            ADD_FAILURE() << "modal dialog " << dialog->objectName().toStdString() << " left open";
            dialog->reject();
            return;
        }
        for (const auto& seen : handled)
            if (seen == dialog)
                return;
        handled.emplace_back(dialog);
        // A dialog that closed counts again when it opens anew (the
        // contact editor is one window, shown again and again).
        QObject::connect(
            dialog, &QDialog::finished, &poll,
            [&handled, dialog] {
                std::erase_if(handled, [dialog](const QPointer<QDialog>& ASeen) { return ASeen == dialog; });
            },
            Qt::SingleShotConnection);
        if (next >= AActions.size()) {
            ADD_FAILURE() << "unexpected modal dialog " << dialog->objectName().toStdString();
            dialog->reject();
            return;
        }
        TModalAction action = AActions[next++];
        QPointer<QDialog> guard(dialog);
        QTimer::singleShot(0, dialog, [action, guard] {
            if (guard)
                action(guard.data());
        });
    });
    poll.start();
    ATrigger();
    poll.stop();
    EXPECT_EQ(next, AActions.size()) << "fewer modal dialogs opened than expected";
}
