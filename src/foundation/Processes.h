#pragma once

// Starting other programs: the desktop's opener and detached commands.

#include <QString>

// Asks the desktop to open a file, folder, web address or mailto: address.
// The result is ignored.
void OpenWithShell(const QString& ATarget);

// Starts a process from a whole command line (program and arguments, quoted
// as a shell would split them) without a shell, detached. Returns whether
// the start succeeded; callers of the fire-and-forget kind ignore it.
bool RunCommandLine(const QString& ACommandLine);
