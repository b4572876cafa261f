#include "CsvFieldMapping.h"

#include "ContactDBModel.h"
#include "ExchangeCommon.h"
#include "LangTable.h"

TCSVFieldMappingRows LoadCSVField(const QString& AFilename) {
    const QStringList lines = ReadTextFileLines(AFilename);
    if (lines.isEmpty())
        return {};
    return MakeCSVFieldMappingRows(SplitCSVLine(lines.first()));
}

void AutoMapCSVFields(TCSVFieldMappingRows& ARows, const TObjectList<TKtContactFieldTypeDB>& AChoices) {
    for (TCSVFieldMappingRow& row : ARows) {
        row.ChoiceIndex = 0;
        for (size_t i = 0; i < AChoices.size(); ++i) {
            if (AChoices[i]->FType == row.CSVFieldName || AChoices[i]->FName == row.CSVFieldName) {
                row.ChoiceIndex = int(i);
                break;
            }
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
    static const QStringList keys{QStringLiteral("Name"),     QStringLiteral("NickName"), QStringLiteral("Sex"),
                                  QStringLiteral("Company"),  QStringLiteral("Position"), QStringLiteral("Website"),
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

