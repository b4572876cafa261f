#pragma once

#include <QHash>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <vector>

// A program's translation table: an inventory of English source texts and,
// per language ("zh", "en", "tw"), "key=value" lines.
//
// Stored as UTF-8 text (a resource of each program):
//   @inventory            followed by one source text a line
//   @language zh          followed by "key=value" lines (split at the first "=")
// Lines starting with "#" before the first "@" line are comments.
class TLangTable {
public:
    bool LoadFromFile(const QString& AFileName); // also ":/..." resources
    void LoadFromText(const QString& AText);

    const QStringList& Inventory() const { return FInventory; }
    QStringList Languages() const;                // in table order
    bool HasLanguage(const QString& ALang) const; // case-insensitive
    const QHash<QString, QString>* LanguageList(const QString& ALang) const;
    int LineCount(const QString& ALang) const;

    // The translation rule: the current language's value, else (unknown or
    // empty language) the "en" value; an empty value gives the key itself.
    QString Translate(const QString& ALang, const QString& AKey) const;

private:
    struct TLanguage {
        QString Name;
        QHash<QString, QString> Values;
        int Lines = 0;
    };
    const TLanguage* Find(const QString& ALang) const;
    QStringList FInventory;
    std::vector<TLanguage> FLanguages;
};

// The process-wide table and current language of the running program.
void SetAppLangTable(const TLangTable* ATable);
const TLangTable* AppLangTable();
void SetCurrentLang(const QString& ALang);
QString CurrentLang();
// The locale of the interface language (zh: China, tw: Taiwan, otherwise
// English of the United States), for numbers and calendars.
QLocale CurrentLangLocale();
// Fills "%s" and "%d" markers of a translated text in order, each value
// inserted once (a value holding "%s" is not filled again).
QString FillFormat(const QString& AFormat, const QStringList& AValues);

// Translates through the program's table and current language; without a
// table the key is returned.
QString LangTranslate(const QString& AString);
