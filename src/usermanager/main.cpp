// ktLocalUserManager: lists, adds, edits, locks and deletes the local
// accounts of this computer after the password of "admin" was given.
// Takes no arguments; works on the program folder it was started from.
#include "AppLanguage.h"
#include "UnitLocalUserManager.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ktLocalUserManager"));
    InitProgramLanguage(QStringLiteral(":/lang/ktLocalUserManager.lang"));
    TfrmLocalUserManager window;
    if (!window.Start())
        return 0;
    window.show();
    return app.exec();
}
