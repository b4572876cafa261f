#pragma once

#include <QString>

// Program start-up of the language: every program calls
//   InitProgramLanguage(QStringLiteral(":/lang/ktLocalUserManager.lang"));
// once after creating QApplication. It loads the program's translation
// table from its resource, makes it the table of LangTranslate and of the
// fixed-text translator, and activates the common setting "Lang" (default
// "en"). Returns the active language.
QString InitProgramLanguage(const QString& AResourcePath);

// The "Lang" item of the common settings file; "en" when the file or the
// item is missing or the file cannot be read.
QString ReadCommonLanguage();
