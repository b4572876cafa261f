// ktContacts: the contact manager. Takes no arguments; works on the
// program folder it was started from.
#include "AppLanguage.h"
#include "DialogService.h"
#include "Settings.h"
#include "UnitContacts.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ktContacts"));
    InitProgramLanguage(QStringLiteral(":/lang/ktContacts.lang"));
    TfrmContacts window;
    try {
        if (!window.FormCreate())
            return 0;
    } catch (const ESettingsError& e) {
        // A settings file that cannot be read or holds a value that does
        // not convert: say which, and end before anything is written.
        Dialogs().ShowError(nullptr, e.Message());
        return 1;
    }
    window.show();
    return app.exec();
}
