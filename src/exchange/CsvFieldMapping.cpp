#include "CsvFieldMapping.h"

#include "ContactDBModel.h"
#include "ExchangeCommon.h"
#include "KorvantaCommon.h"
#include "LangTable.h"

TCSVFieldMappingRows LoadCSVField(const QString& AFilename) {
    const std::vector<QStringList> records = ReadCSVRecords(DecodeTextFileBytes(ReadWholeFile(AFilename)));
    if (records.empty())
        return {};
    return MakeCSVFieldMappingRows(records.front());
}

bool ListCSVFieldMappingChoices(TContactDBModel& AModel, TObjectList<TKtContactFieldTypeDB>& AChoices) {
    if (!AModel.ListContactFieldTypesAll(AChoices))
        return false;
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
        c->FName = LangTranslate(QStringLiteral("Other")) + LangTranslate(QStringLiteral("Company"));
        AChoices.insert(AChoices.begin() + at + k++, std::move(c));
    }
    for (const auto& [key, name] :
         {std::pair{"GivenName", "Given name"}, std::pair{"FamilyName", "Family name"}}) {
        auto c = std::make_unique<TKtContactFieldTypeDB>();
        c->FType = QLatin1String(key);
        c->FName = LangTranslate(QLatin1String(name));
        AChoices.insert(AChoices.begin() + at + k++, std::move(c));
    }
    return true;
}

QString JoinNameParts(const QString& AGiven, const QString& AFamily) {
    const QString given = AGiven.trimmed();
    const QString family = AFamily.trimmed();
    auto isChinese = [](const QString& AText) {
        for (const QChar c : AText)
            if (c.unicode() >= 0x3400 && c.unicode() <= 0x9FFF)
                return true;
        return false;
    };
    if (isChinese(given) || isChinese(family))
        return family + given;
    return QString(given + QLatin1Char(' ') + family).trimmed();
}

void AutoMapCSVFields(TCSVFieldMappingRows& ARows, const TObjectList<TKtContactFieldTypeDB>& AChoices) {
    auto choiceOf = [&](const QString& AKey) {
        for (size_t i = 1; i < AChoices.size(); ++i)
            if (AChoices[i]->FType == AKey)
                return int(i);
        return 0;
    };
    for (TCSVFieldMappingRow& row : ARows) {
        row.ChoiceIndex = 0;
        for (size_t i = 0; i < AChoices.size(); ++i) {
            if (AChoices[i]->FType == row.CSVFieldName || AChoices[i]->FName == row.CSVFieldName) {
                row.ChoiceIndex = int(i);
                break;
            }
        }
        if (row.ChoiceIndex == 0) {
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
        if (count > 1)
            twice << (ATypeName ? ATypeName(key) : key);
    }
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
        AMsg += LangTranslate(QStringLiteral("Fields \"%s\" have been mapping more than once!"))
                    .replace(QLatin1String("%s"), twice.join(QLatin1String(" ,")));
    }
    return result;
}

bool CheckCSVFieldMappingValidate(const TObjectList<TKtCSVFieldMapping>& ACSVFieldMappingList, QString& AMsg,
                                  TContactDBModel& AModel) {
    return CheckCSVFieldMappingValidate(ACSVFieldMappingList, AMsg, [&](const QString& AKey) {
        return AModel.GetContactFieldTypeNameByType(AKey);
    });
}

int GetCSVFieldMappingIndexByCSVField(const TObjectList<TKtCSVFieldMapping>& ACSVFieldMappingList,
                                      const QString& ACSVFieldName) {
    for (size_t i = 0; i < ACSVFieldMappingList.size(); ++i)
        if (ACSVFieldMappingList[i]->FCSVFieldName == ACSVFieldName)
            return int(i);
    return -1;
}
