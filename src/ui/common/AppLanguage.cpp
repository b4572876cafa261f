/*
 * Starts the program's language by loading the translation table and then activating the language
 * read from the common settings.
 */
#include "AppLanguage.h"

#include "FixedTextTranslator.h"
#include "LangTable.h"
#include "SettingsTable.h"

QString ReadCommonLanguage() {
    try {
        const QString lang = ReadSetting(KtSetting::Lang, TSettingScope::ssCommon);
        return lang.isEmpty() ? SettingText(KtSetting::Lang.Default) : lang;
    } catch (const ESettingsError&) {
        return SettingText(KtSetting::Lang.Default);
    }
}

QString InitProgramLanguage(const QString& AResourcePath) {
    static TLangTable table; // held for the whole run, like the main window's table
    table.LoadFromFile(AResourcePath);
    // The table must be in place before SetLanguage, which looks up texts in it at once.
    SetAppLangTable(&table);
    const QString lang = ReadCommonLanguage();
    FixedTexts().SetLanguage(lang);
    return lang;
}
