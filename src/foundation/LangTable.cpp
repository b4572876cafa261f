/*
 * Holds the texts of several languages, parsed from one file of "@inventory" and "@language"
 * blocks, and translates keys through them. A process-wide table pointer and current language,
 * both under one read-write lock, serve the free functions, which can be called from several
 * threads. A table is loaded first, then registered, and LangTranslate looks keys up in it; until
 * then texts come back unchanged.
 */
#include "LangTable.h"

#include <QFile>
#include <QReadWriteLock>
#include <QRegularExpression>

// If the file can't be opened, the table keeps what it held before.
bool TLangTable::LoadFromFile(const QString& AFileName) {
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    LoadFromText(QString::fromUtf8(file.readAll()));
    return true;
}

// Replaces the whole content, so pointers from LanguageList no longer hold afterwards. Lines
// before the first block header are dropped.
void TLangTable::LoadFromText(const QString& AText) {
    FInventory.clear();
    FLanguages.clear();
    enum { None, Inventory, Language } mode = None;
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\n|\r"));
    const QStringList lines = AText.split(lineEnd);
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("@inventory"))) {
            mode = Inventory;
            continue;
        }
        if (line.startsWith(QLatin1String("@language "))) {
            mode = Language;
            // 10 is the length of "@language " with its blank.
            FLanguages.push_back({line.mid(10).trimmed(), {}, 0});
            continue;
        }
        if (line.isEmpty())
            continue;
        if (mode == Inventory) {
            FInventory.append(line);
        } else if (mode == Language) {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq < 0)
                continue;
            TLanguage& lang = FLanguages.back();
            // The first line of a key wins, as in a name=value list lookup.
            if (!lang.Values.contains(line.left(eq)))
                lang.Values.insert(line.left(eq), line.mid(eq + 1));
            ++lang.Lines;
        }
    }
}

QStringList TLangTable::Languages() const {
    QStringList names;
    for (const TLanguage& l : FLanguages)
        names.append(l.Name);
    return names;
}

// The result points into FLanguages and lasts only until the next load. Of two blocks with the
// same name, the first is found.
const TLangTable::TLanguage* TLangTable::Find(const QString& ALang) const {
    if (ALang.isEmpty())
        return nullptr;
    for (const TLanguage& l : FLanguages)
        if (l.Name.compare(ALang, Qt::CaseInsensitive) == 0)
            return &l;
    return nullptr;
}

bool TLangTable::HasLanguage(const QString& ALang) const {
    return Find(ALang) != nullptr;
}

const QHash<QString, QString>* TLangTable::LanguageList(const QString& ALang) const {
    const TLanguage* l = Find(ALang);
    return l ? &l->Values : nullptr;
}

int TLangTable::LineCount(const QString& ALang) const {
    const TLanguage* l = Find(ALang);
    return l ? l->Lines : 0;
}

QString TLangTable::Translate(const QString& ALang, const QString& AKey) const {
    const TLanguage* l = Find(ALang);
    // English steps in only when the whole language is absent. A key missing or empty in a
    // language that exists comes back as the key itself.
    if (!l)
        l = Find(QStringLiteral("en"));
    const QString value = l ? l->Values.value(AKey) : QString();
    return value.isEmpty() ? AKey : value;
}

namespace {
// Guards the pointer and the language name, not the table's content, so a registered table must
// not be reloaded while others translate.
QReadWriteLock gLangLock;
const TLangTable* gAppTable = nullptr;
QString gCurrentLang;
} // namespace

// Only the pointer is kept; the table must outlive its registration. The write lock waits for
// running LangTranslate calls, so the old table is out of their use on return.
void SetAppLangTable(const TLangTable* ATable) {
    QWriteLocker lock(&gLangLock);
    gAppTable = ATable;
}

const TLangTable* AppLangTable() {
    QReadLocker lock(&gLangLock);
    return gAppTable;
}

void SetCurrentLang(const QString& ALang) {
    QWriteLocker lock(&gLangLock);
    gCurrentLang = ALang;
}

// Fills "%s" and "%d" alike, in order: "%s of %d" with "3" and "10" gives "3 of 10". Inserted
// values aren't scanned again, and places without a value stay as written.
QString FillFormat(const QString& AFormat, const QStringList& AValues) {
    QString out;
    int next = 0;
    for (qsizetype i = 0; i < AFormat.size(); ++i) {
        const QChar c = AFormat[i];
        if (c == QLatin1Char('%') && i + 1 < AFormat.size() &&
            (AFormat[i + 1] == QLatin1Char('s') || AFormat[i + 1] == QLatin1Char('d')) &&
            next < AValues.size()) {
            out += AValues[next++];
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

QLocale CurrentLangLocale() {
    const QString lang = CurrentLang();
    if (lang == QLatin1String("zh"))
        return QLocale(QLocale::Chinese, QLocale::China);
    if (lang == QLatin1String("tw"))
        return QLocale(QLocale::Chinese, QLocale::Taiwan);
    return QLocale(QLocale::English, QLocale::UnitedStates);
}

QString CurrentLang() {
    QReadLocker lock(&gLangLock);
    return gCurrentLang;
}

// The lock is held through the lookup so the table can't be swapped midway. gCurrentLang is read
// directly, since calling CurrentLang would lock again and could deadlock with a waiting writer.
QString LangTranslate(const QString& AString) {
    QReadLocker lock(&gLangLock);
    if (!gAppTable)
        return AString;
    return gAppTable->Translate(gCurrentLang, AString);
}
