// CSV import through the column mapping of the import wizard.
#include "ContactDBModel.h"
#include "CsvFieldMapping.h"
#include "ExchangeCommon.h"

int TContactDBModel::GetCSVRecordCount(const QString& AFilename) {
    QStringList lines;
    try {
        lines = ReadTextFileLines(AFilename);
    } catch (const EExchangeError&) {
        return -1;
    }
    int count = 0;
    for (const QString& line : lines)
        if (!line.trimmed().isEmpty())
            ++count;
    return count - 1;
}

bool TContactDBModel::ImportContactsCSV(const QString& AFilename, int AImportContactsCount,
                                        const TProcessFunc& AProcessFunc, bool IsInsertModel,
                                        const TObjectList<TKtCSVFieldMapping>& ACSVFieldMappingList) {
    std::lock_guard lock(FMutex);
    ReportProgress(AProcessFunc, AImportContactsCount, 0, true, QString());
    bool result = true;
    const QStringList lines = ReadTextFileLines(AFilename);
    if (lines.isEmpty())
        return true;
    const QStringList header = SplitCSVLine(lines.first());

    int nameColumn = -1;
    for (const auto& m : ACSVFieldMappingList) {
        if (m->FMapFieldType == QLatin1String("Name")) {
            nameColumn = int(header.indexOf(m->FCSVFieldName));
            break;
        }
    }
    // The mapping of each header column, looked up once.
    std::vector<const TKtCSVFieldMapping*> mappingOf(size_t(header.size()), nullptr);
    for (int j = 0; j < header.size(); ++j) {
        const int index = GetCSVFieldMappingIndexByCSVField(ACSVFieldMappingList, header.at(j));
        if (index >= 0)
            mappingOf[size_t(j)] = ACSVFieldMappingList[size_t(index)].get();
    }

    TImportTransaction transaction(*this, AProcessFunc, AImportContactsCount);
    for (qsizetype r = 1; r < lines.size(); ++r) {
        // Blank lines are no records: the record count leaves them out too.
        if (lines.at(r).trimmed().isEmpty())
            continue;
        const QStringList values = SplitCSVLine(lines.at(r));
        const QString name = nameColumn >= 0 && nameColumn < values.size() ? values.at(nameColumn) : QString();

        bool isNew = IsInsertModel;
        int contactID = 0;
        if (IsInsertModel) {
            contactID = GenerateContactID();
        } else {
            contactID = GetContactIDByName(name);
            if (contactID == 0) {
                contactID = GenerateContactID();
                isNew = true;
            }
        }

        const qsizetype columns = std::min(values.size(), header.size());
        for (qsizetype j = 0; j < columns; ++j) {
            const TKtCSVFieldMapping* m = mappingOf[size_t(j)];
            if (!m)
                continue;
            QString value = values.at(j);
            if (m->FMapFieldType == QLatin1String("Tags")) {
                if (value.isEmpty())
                    continue;
                const QString tags = MakeImportedTagText(*this, value.split(QLatin1Char('|'), Qt::SkipEmptyParts));
                if (!tags.isEmpty() && result)
                    result = UpdateContactTags(contactID, tags);
                continue;
            }
            if (value.isEmpty())
                continue;
            if (m->FMapFieldID == 3)
                value = NormalizeCSVSex(value);
            else if (m->FMapFieldID == 11)
                value.replace(QLatin1String("<br>"), QLatin1String("\r\n"));
            for (const QString& piece : value.split(QLatin1Char('|'), Qt::SkipEmptyParts))
                if (result)
                    result = UpdateContactItem(contactID, m->FMapFieldID, m->FMapFieldTypeID, piece, IsInsertModel);
        }
        QueueImportedContact(*this, contactID, isNew);
        // A batch the database lost counts as a failed write: nothing more is written.
        if (!transaction.RecordDone(result, name))
            result = false;
    }
    return transaction.Finish() && result;
}
