#include "Processes.h"

#include <QProcess>
#include <QStringList>

void OpenWithShell(const QString& ATarget) {
    // The desktop's opener, started directly with the target as its only
    // argument: no shell sees the text.
    QProcess::startDetached(QStringLiteral("xdg-open"), {ATarget});
}

bool RunCommandLine(const QString& ACommandLine) {
    QStringList args = QProcess::splitCommand(ACommandLine);
    if (args.isEmpty())
        return false;
    const QString program = args.takeFirst();
    return QProcess::startDetached(program, args);
}
