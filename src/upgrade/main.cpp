// ktUpgrade: brings the programs of its folder up to date from the
// published list of the Nimbra service.
//   ktUpgrade [-L:<language>] [-App:<application>] [-Silence]
#include "AppLanguage.h"
#include "UnitUpgrade.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    InitProgramLanguage(QStringLiteral(":/lang/ktUpgrade.lang"));
    TfrmUpgrade form(QApplication::arguments().mid(1));
    if (form.EndRequested())
        return form.ExitCode();
    QObject::connect(&form, &QDialog::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    form.show();
    return QApplication::exec();
}
