#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <gtest/gtest.h>

// Widget tests on the offscreen platform (QT_QPA_PLATFORM=offscreen).

// The one QApplication of a GUI test program; call from SetUpTestSuite.
inline QApplication& TestApp() {
    static int argc = 1;
    static char name[] = "kt_gui_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Runs AAction on the next modal dialog once it is open (for windows that
// call exec()); the action must close it. A dialog still open after
// ATimeoutMs is rejected and the test fails, so a test never hangs.
inline void OnNextModal(std::function<void(QDialog*)> AAction, int ATimeoutMs = 10000) {
    auto* poll = new QTimer;
    poll->setInterval(5);
    auto started = std::make_shared<qint64>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, AAction, started, ATimeoutMs] {
        *started += 5;
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            // Guard tied to this dialog: gone with it when it closes in time.
            QTimer::singleShot(ATimeoutMs, dialog, [dialog] {
                if (dialog->isVisible()) {
                    ADD_FAILURE() << "modal dialog " << dialog->objectName().toStdString() << " left open";
                    dialog->reject();
                }
            });
            AAction(dialog);
            return;
        }
        if (*started > ATimeoutMs) {
            poll->stop();
            poll->deleteLater();
            ADD_FAILURE() << "no modal dialog opened";
        }
    });
    poll->start();
}

// A child control by object name; fails the test when it is missing.
template <class T>
T* Find(QWidget* AParent, const char* AName) {
    T* w = AParent->findChild<T*>(QString::fromLatin1(AName));
    EXPECT_NE(w, nullptr) << "no control " << AName;
    return w;
}

inline void Click(QWidget* AParent, const char* AButton) {
    if (auto* b = Find<QAbstractButton>(AParent, AButton))
        b->click();
}
