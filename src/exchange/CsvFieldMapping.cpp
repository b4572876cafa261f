/*
 * Turns the header of a CSV file into mapping rows, proposes a contact field type for each row and
 * checks the outcome. LoadCSVField makes the rows, ListCSVFieldMappingChoices the list they choose
 * from, and AutoMapCSVFields fills in the choices. GetCSVFieldMapping then makes the mapping list
 * that CheckCSVFieldMappingValidate judges. Rows refer to choices by index, so the same unchanged
 * choice list has to serve both the mapping and the making of the list.
 */
#include "CsvFieldMapping.h"

#include "ContactDBModel.h"
#include "ExchangeCommon.h"
#include "KorvantaCommon.h"
#include "LangTable.h"

#include <QHash>

TCSVFieldMappingRows LoadCSVField(const QString& AFilename) {
    // The whole file is split into records although only the first is used, because a quoted
    // header cell may hold line breaks and blank lines may come before the header.
    const std::vector<QStringList> records = ReadCSVRecords(DecodeFileText(ReadWholeFile(AFilename)));
    if (records.empty())
        return {};
    return MakeCSVFieldMappingRows(records.front());
}

namespace {

// The names the mapping choices show, as the editor names the types: the
// type name where it says enough ("Cell phone", "QQ", "Birthday"), else
// the type together with its field ("Home phone", not "Home" or
// "HomePhone"). English source texts, translated where they are shown.
QString ChoiceName(const QString& AKey, const QString& ACatalogueName) {
    // "OtherCompany", "GivenName" and "FamilyName" need their entries here: their choices are made
    // without a name, so the fallback would leave them unnamed.
    static const QHash<QString, QString> names{
        {QStringLiteral("HomePhone"), QStringLiteral("Home phone")},
        {QStringLiteral("WorkPhone"), QStringLiteral("Work phone")},
        {QStringLiteral("OtherPhone"), QStringLiteral("Other phone")},
        {QStringLiteral("HomeEmail"), QStringLiteral("Home email")},
        {QStringLiteral("WorkEmail"), QStringLiteral("Work email")},
        {QStringLiteral("OtherEmail"), QStringLiteral("Other email")},
        {QStringLiteral("OtherIM"), QStringLiteral("Other IM")},
        {QStringLiteral("OtherCompany"), QStringLiteral("Other company")},
        {QStringLiteral("HomeAddress"), QStringLiteral("Home address")},
        {QStringLiteral("WorkAddress"), QStringLiteral("Work address")},
        {QStringLiteral("OtherAddress"), QStringLiteral("Other address")},
        {QStringLiteral("Tags"), QStringLiteral("Tags")},
        {QStringLiteral("GivenName"), QStringLiteral("Given name")},
        {QStringLiteral("FamilyName"), QStringLiteral("Family name")},
    };
    return names.value(AKey, ACatalogueName);
}

} // namespace

bool ListCSVFieldMappingChoices(TContactDBModel& AModel, TObjectList<TKtContactFieldTypeDB>& AChoices) {
    if (!AModel.ListContactFieldTypesAll(AChoices))
        return false;
    // Inserting at the last position pushes "Tags" back, and k keeps the new entries in order.
    // With 20 entries, the other company goes to 19, the name parts to 20 and 21, and "Tags" ends
    // at 22; without the other company the name parts take 19 and 20.
    const qsizetype at = AChoices.empty() ? 0 : qsizetype(AChoices.size()) - 1; // before "Tags"
    int k = 0;
    // The other company is left out of the field-type list, yet our own
    // export writes a column for it.
    int field = 0, type = 0;
    if (AModel.FindUserFieldType(QStringLiteral("OtherCompany"), field, type)) {
        auto c = std::make_unique<TKtContactFieldTypeDB>();
        c->FFieldID = field;
        c->FID = type;
        c->FType = QStringLiteral("OtherCompany");
        AChoices.insert(AChoices.begin() + at + k++, std::move(c));
    }
    for (const char* key : {"GivenName", "FamilyName"}) {
        auto c = std::make_unique<TKtContactFieldTypeDB>();
        // A name part is known by its type key alone; no field or type id is set for it here.
        c->FType = QLatin1String(key);
        AChoices.insert(AChoices.begin() + at + k++, std::move(c));
    }
    // The column titles of the list combine words already translated
    // ("HomePhone", "家庭电话"); the choices carry the editor's names,
    // untranslated. The titles left alone are the catalogue's type names.
    for (size_t i = 1; i < AChoices.size(); ++i)
        AChoices[i]->FName = ChoiceName(AChoices[i]->FType, AChoices[i]->FName);
    return true;
}

QString JoinNameParts(const QString& AGiven, const QString& AFamily) {
    const QString given = AGiven.trimmed();
    const QString family = AFamily.trimmed();
    auto isChinese = [](const QString& AText) {
        // One character in the range decides for the whole name: "小明" and "曾" give "曾小明", while
        // "Ann" and "Lee" give "Ann Lee". Kana and Hangul lie outside the range and take the
        // second way.
        for (const QChar c : AText)
            if (c.unicode() >= 0x3400 && c.unicode() <= 0x9FFF)
                return true;
        return false;
    };
    if (isChinese(given) || isChinese(family))
        return family + given;
    // The outer trim removes the blank left over when one part is empty, and makes two empty parts
    // an empty name.
    return QString(given + QLatin1Char(' ') + family).trimmed();
}

void AutoMapCSVFields(TCSVFieldMappingRows& ARows, const TObjectList<TKtContactFieldTypeDB>& AChoices) {
    auto choiceOf = [&](const QString& AKey) {
        for (size_t i = 1; i < AChoices.size(); ++i)
            if (AChoices[i]->FType == AKey)
                return int(i);
        // A key that is not among the choices leaves the row unmapped.
        return 0;
    };
    // A header may also be a choice's name as a person reads it, in any
    // language of the program ("Home phone", "家庭电话", "住家電話").
    std::vector<QStringList> translated(AChoices.size());
    // The lists in translated run parallel to AChoices. Without a language table they stay empty,
    // and the second pass below finds nothing.
    if (const TLangTable* table = AppLangTable())
        for (size_t i = 1; i < AChoices.size(); ++i)
            if (!AChoices[i]->FName.isEmpty())
                for (const QString& lang : table->Languages())
                    translated[i] << table->Translate(lang, AChoices[i]->FName);
    for (TCSVFieldMappingRow& row : ARows) {
        row.ChoiceIndex = 0;
        // The three passes go from the surest match to the loosest, and each later one runs only
        // while the row is still at 0. This one compares the header untrimmed; the other two
        // ignore blanks around it.
        for (size_t i = 0; i < AChoices.size(); ++i) {
            if (AChoices[i]->FType == row.CSVFieldName || AChoices[i]->FName == row.CSVFieldName) {
                row.ChoiceIndex = int(i);
                break;
            }
        }
        for (size_t i = 1; i < AChoices.size() && row.ChoiceIndex == 0; ++i)
            if (translated[i].contains(row.CSVFieldName.trimmed()))
                row.ChoiceIndex = int(i);
        if (row.ChoiceIndex == 0) {
            // "First Name", for instance, comes back as "GivenName", which choiceOf turns into
            // that choice's index. Several rows may end on the same choice; the validation reports
            // this for the once-only types.
            const QString key = CommonCSVHeaderFieldType(row.CSVFieldName);
            if (!key.isEmpty())
                row.ChoiceIndex = choiceOf(key);
        }
    }
}

void ClearCSVFieldMapping(TCSVFieldMappingRows& ARows) {
    for (TCSVFieldMappingRow& row : ARows)
        row.ChoiceIndex = 0;
}

void GetCSVFieldMapping(const TCSVFieldMappingRows& ARows, const TObjectList<TKtContactFieldTypeDB>& AChoices,
                        TObjectList<TKtCSVFieldMapping>& ACSVFieldMappingList) {
    ACSVFieldMappingList.clear();
    for (const TCSVFieldMappingRow& row : ARows) {
        // Unmapped rows and indexes beyond the list are dropped, so positions in the result differ
        // from row numbers. FCSVFieldID still tells the column in the file.
        if (row.ChoiceIndex <= 0 || size_t(row.ChoiceIndex) >= AChoices.size())
            continue;
        const TKtContactFieldTypeDB& choice = *AChoices[size_t(row.ChoiceIndex)];
        auto m = std::make_unique<TKtCSVFieldMapping>();
        m->FCSVFieldID = row.CSVFieldID;
        m->FCSVFieldName = row.CSVFieldName;
        m->FMapFieldID = choice.FFieldID;
        m->FMapFieldTypeID = choice.FID;
        m->FMapFieldType = choice.FType;
        ACSVFieldMappingList.push_back(std::move(m));
    }
}

const QStringList& CSVOnceOnlyFieldTypes() {
    // "Name" has to stay in this list, because the validation looks for a full-name mapping only
    // while it walks these keys.
    static const QStringList keys{QStringLiteral("Name"),     QStringLiteral("NickName"),
                                  QStringLiteral("Sex"),      QStringLiteral("Company"),
                                  QStringLiteral("Position"), QStringLiteral("Website"),
                                  QStringLiteral("Note")};
    return keys;
}

bool CheckCSVFieldMappingValidate(const TObjectList<TKtCSVFieldMapping>& ACSVFieldMappingList, QString& AMsg,
                                  const std::function<QString(const QString&)>& ATypeName) {
    bool result = true;
    AMsg.clear();
    bool hasName = false;
    QStringList twice;
    for (const QString& key : CSVOnceOnlyFieldTypes()) {
        int count = 0;
        for (const auto& m : ACSVFieldMappingList)
            if (m->FMapFieldType == key)
                ++count;
        if (key == QLatin1String("Name"))
            hasName = count > 0;
        // A type mapped three times is still named once. Without ATypeName the bare key stands in
        // the message.
        if (count > 1)
            twice << (ATypeName ? ATypeName(key) : key);
    }
    // Either name part alone satisfies the rule for a name. The parts are not counted, so first
    // and middle name columns may both map to "GivenName".
    for (const auto& m : ACSVFieldMappingList)
        if (m->FMapFieldType == QLatin1String("GivenName") || m->FMapFieldType == QLatin1String("FamilyName"))
            hasName = true;
    if (!hasName) {
        result = false;
        AMsg = LangTranslate(QStringLiteral("No \"Name\" field mapping!"));
    }
    if (!twice.isEmpty()) {
        result = false;
        if (!AMsg.isEmpty())
            AMsg += QLatin1String("\r\n");
        // The names go in after translation, so every translation of this text must keep its "%s".
        AMsg += LangTranslate(QStringLiteral("Fields \"%s\" have been mapping more than once!"))
                    .replace(QLatin1String("%s"), twice.join(QLatin1String(" ,")));
    }
    return result;
}

bool CheckCSVFieldMappingValidate(const TObjectList<TKtCSVFieldMapping>& ACSVFieldMappingList, QString& AMsg,
                                  TContactDBModel& AModel) {
    // The lambda holds AModel by reference, which is enough because it is used only during this
    // call.
    return CheckCSVFieldMappingValidate(ACSVFieldMappingList, AMsg, [&](const QString& AKey) {
        return AModel.GetContactFieldTypeNameByType(AKey);
    });
}

int GetCSVFieldMappingIndexByCSVField(const TObjectList<TKtCSVFieldMapping>& ACSVFieldMappingList,
                                      const QString& ACSVFieldName) {
    // When two columns share a header text, only the first is found this way; the result is a
    // position in the mapping list, not a column number.
    for (size_t i = 0; i < ACSVFieldMappingList.size(); ++i)
        if (ACSVFieldMappingList[i]->FCSVFieldName == ACSVFieldName)
            return int(i);
    return -1;
}
