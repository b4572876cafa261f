#include "AppLanguage.h"

#include "AppFolders.h"
#include "FixedTextTranslator.h"
#include "LangTable.h"
#include "Settings.h"

QString ReadCommonLanguage() {
    try {
        const QString lang = ReadSettingsValue(GetCommonSettingsFile(), QString::fromLatin1(kGeneralSections),
                                               QStringLiteral("Lang"), QStringLiteral("en"));
        return lang.isEmpty() ? QStringLiteral("en") : lang;
    } catch (const ESettingsError&) {
        return QStringLiteral("en");
    }
}

QString InitProgramLanguage(const QString& AResourcePath) {
    static TLangTable table; // held for the whole run, like the main window's table
    table.LoadFromFile(AResourcePath);
    SetAppLangTable(&table);
    const QString lang = ReadCommonLanguage();
    FixedTexts().SetLanguage(lang);
    return lang;
}
