// CSV export in our own dialect: a header of field-type keys and "Tags",
// one row per contact, several values of a type joined by "|", note line
// breaks written as "<br>". Cells that hold a comma, a quote mark or a
// line break are quoted as RFC 4180 has it, so that no value shifts the
// row; the byte-order mark and CR LF stay for spreadsheets.
#include "ContactDBModel.h"
#include "ExchangeCommon.h"

#include <QHash>

bool TContactDBModel::GetContactFieldTypes(QStringList& AFieldTypeList) {
    std::lock_guard lock(FMutex);
    AFieldTypeList.clear();
    TSQLiteQuery query(
        *FSQLiteDB,
        QStringLiteral("SELECT t.Type FROM AB_ContactFieldTypes t WHERE t.UserID = ? AND EXISTS "
                       "(SELECT 1 FROM AB_Contacts c WHERE c.UserID = ? AND c.FieldID = t.FieldID "
                       "AND c.FieldTypeID = t.ID) ORDER BY t.ID"),
        {FLoginUserID, FLoginUserID});
    while (query.Next())
        AFieldTypeList << query.Text(0);
    return true;
}

bool TContactDBModel::ExportContactsCSV(const QString& AFilename, TExportContactPart AExportContactPart,
                                        const TProcessFunc& AProcessFunc, int AExportContactsCount,
                                        const QString& AExtraParam) {
    std::lock_guard lock(FMutex);
    ReportProgress(AProcessFunc, AExportContactsCount, 0, true, QString());
    TKtContactDBList rows;
    MapRows(*FSQLiteDB, GetExportContactsSQLStr(AExportContactPart, AExtraParam), rows);
    if (rows.empty()) {
        WriteUtf8File(AFilename, {}, true);
        return true;
    }

    QStringList keys;
    GetContactFieldTypes(keys);
    QHash<QString, int> columnOf;
    for (int i = 0; i < keys.size(); ++i)
        columnOf.insert(keys.at(i), i);
    QStringList entries{keys.join(QLatin1Char(',')) + QStringLiteral(",Tags")};

    QStringList cells(keys.size());
    int finished = 0;
    size_t i = 0;
    while (i < rows.size()) {
        const int contactID = rows[i]->FContactID;
        for (; i < rows.size() && rows[i]->FContactID == contactID; ++i) {
            const TKtContactDB& row = *rows[i];
            const int column = columnOf.value(row.FFieldType, -1);
            if (column >= 0) {
                QString& cell = cells[column];
                if (!cell.isEmpty())
                    cell += QLatin1Char('|') + row.FContent;
                else if (row.FFieldType == QLatin1String("Note"))
                    cell = QString(row.FContent).replace(QLatin1String("\r\n"), QLatin1String("<br>"));
                else
                    cell = row.FContent;
            }
            ReportProgress(AProcessFunc, AExportContactsCount, finished, true, QString());
        }
        QString line;
        for (QString& cell : cells) {
            line += QuoteCSVCell(cell);
            line += QLatin1Char(',');
            cell.clear();
        }
        entries << line + QuoteCSVCell(GetContactTagsStrWithSeparator(contactID, QStringLiteral("|")));
        ++finished;
        ReportProgress(AProcessFunc, AExportContactsCount, finished, true, QString());
    }
    WriteUtf8File(AFilename, entries, true);
    return true;
}
