// CSV import through the column mapping of the import wizard.
#include "ContactDBModel.h"
#include "ContactDate.h"
#include "CsvFieldMapping.h"
#include "ExchangeCommon.h"
#include "KorvantaCommon.h"
#include "VCardParser.h"

#include <QHash>
#include <QRegularExpression>

namespace {

std::vector<QStringList> ReadCSVFile(const QString& AFilename) {
    return ReadCSVRecords(DecodeTextFileBytes(ReadWholeFile(AFilename)));
}

// The type key that a row's label picks within the mapped field ("Work
// Fax" in "Phone 1 - Type"); empty to keep the mapped type.
QString KeyOfLabel(int AFieldID, const QString& ALabel) {
    QString label = ALabel.trimmed();
    if (label.startsWith(QLatin1String("* ")))
        label = label.mid(2); // the mark of the primary value
    if (label.isEmpty())
        return QString();
    const QString l = label.toLower();
    const bool home = l.contains(QLatin1String("home")) || label.contains(QStringLiteral("住宅")) ||
                      label.contains(QStringLiteral("家"));
    const bool work = l.contains(QLatin1String("work")) || l.contains(QLatin1String("business")) ||
                      label.contains(QStringLiteral("工作")) || label.contains(QStringLiteral("商务"));
    switch (AFieldID) {
    case 4:
        if (l.contains(QLatin1String("fax")) || label.contains(QStringLiteral("传真")))
            return QStringLiteral("WorkFax");
        if (l.contains(QLatin1String("mobile")) || l.contains(QLatin1String("cell")) ||
            label.contains(QStringLiteral("手机")) || label.contains(QStringLiteral("移动")))
            return QStringLiteral("CellPhone");
        if (l.contains(QLatin1String("pager")))
            return QStringLiteral("BP");
        return home   ? QStringLiteral("HomePhone")
               : work ? QStringLiteral("WorkPhone")
                      : QStringLiteral("OtherPhone");
    case 5:
        return home   ? QStringLiteral("HomeEmail")
               : work ? QStringLiteral("WorkEmail")
                      : QStringLiteral("OtherEmail");
    case 6:
        return IMKeyOfService(label);
    case 9:
        return home   ? QStringLiteral("HomeAddress")
               : work ? QStringLiteral("WorkAddress")
                      : QStringLiteral("OtherAddress");
    default:
        return QString();
    }
}

// A date cell in the program's form ("1988-5-20", "--05-12" without a
// year): the forms people type and files carry (ParseContactDate), or the
// month/day/year of desktop mail exports. False when it is no date;
// AEmpty when it is the empty date those exports write ("0/0/00").
bool ReadCSVDate(const QString& AText, QString& ADate, bool& AEmpty) {
    AEmpty = false;
    TContactDate contactDate;
    if (ParseContactDate(AText, contactDate)) {
        ADate = FormatContactDate(contactDate);
        return true;
    }
    QDate date;
    static const QRegularExpression mdy(QStringLiteral(R"(^\s*(\d{1,2})/(\d{1,2})/(\d{2,4})\s*$)"));
    const auto m = mdy.match(AText);
    if (!m.hasMatch())
        return false;
    if (m.captured(1).toInt() == 0 || m.captured(2).toInt() == 0) {
        AEmpty = true;
        return false;
    }
    int year = m.captured(3).toInt();
    if (m.captured(3).size() == 2)
        year += year < 30 ? 2000 : 1900;
    date = QDate(year, m.captured(1).toInt(), m.captured(2).toInt());
    if (!date.isValid())
        return false;
    ADate = FormatShortDate(date);
    return true;
}

// Several values of a cell: "|" in our files, " ::: " in web mail exports.
QStringList SplitValues(const QString& AValue) {
    QStringList pieces;
    for (const QString& part : AValue.split(QLatin1Char('|'), Qt::SkipEmptyParts))
        for (const QString& piece : part.split(QLatin1String(" ::: "), Qt::SkipEmptyParts))
            pieces << piece;
    return pieces;
}

struct TColumn {
    const TKtCSVFieldMapping* Mapping = nullptr;
    int LabelColumn = -1;
    TCSVAddressColumn Address; // for address columns: the part it holds
};

// The parts of one address of a row, gathered from its columns.
struct TAddressGroup {
    QString Group;
    int TypeID = 0;
    std::vector<std::pair<TAddressPart, QString>> Parts;
    QStringList Whole;
};

} // namespace

int TContactDBModel::GetCSVRecordCount(const QString& AFilename) {
    try {
        return int(ReadCSVFile(AFilename).size()) - 1;
    } catch (const EExchangeError&) {
        return -1;
    }
}

bool TContactDBModel::ImportContactsCSV(const QString& AFilename, int AImportContactsCount,
                                        const TProcessFunc& AProcessFunc, bool IsInsertModel,
                                        const TObjectList<TKtCSVFieldMapping>& ACSVFieldMappingList,
                                        TImportSummary* ASummary) {
    std::lock_guard lock(FMutex);
    ReportProgress(AProcessFunc, AImportContactsCount, 0, true, QString());
    const std::vector<QStringList> records = ReadCSVFile(AFilename);
    if (records.empty())
        return true;
    const QStringList& header = records.front();

    int nameColumn = -1;
    for (const auto& m : ACSVFieldMappingList) {
        if (m->FMapFieldType == QLatin1String("Name")) {
            nameColumn = int(header.indexOf(m->FCSVFieldName));
            break;
        }
    }
    // The mapping of each header column and its label column, looked up once.
    std::vector<TColumn> columnOf(size_t(header.size()));
    for (int j = 0; j < header.size(); ++j) {
        const int index = GetCSVFieldMappingIndexByCSVField(ACSVFieldMappingList, header.at(j));
        if (index < 0)
            continue;
        TColumn& column = columnOf[size_t(j)];
        column.Mapping = ACSVFieldMappingList[size_t(index)].get();
        if (column.Mapping->FMapFieldID == 4 || column.Mapping->FMapFieldID == 5 ||
            column.Mapping->FMapFieldID == 6 || column.Mapping->FMapFieldID == 9)
            column.LabelColumn = CSVLabelColumn(header, j);
        if (column.Mapping->FMapFieldID == 9)
            column.Address = CSVAddressColumn(header.at(j));
    }
    // Address types with several other columns: their cells make one
    // address too, in column order.
    QHash<int, int> addressColumns;
    for (const TColumn& column : columnOf)
        if (column.Mapping && column.Mapping->FMapFieldID == 9 && column.Address.Group.isEmpty())
            ++addressColumns[column.Mapping->FMapFieldTypeID];
    auto cellOf = [](const QStringList& AValues, int AColumn) {
        return AColumn >= 0 && AColumn < AValues.size() ? AValues.at(AColumn) : QString();
    };

    // Every row stands on its own: one that cannot be stored fails alone.
    // Only a batch the database lost ends the writing.
    bool allStored = true;
    bool writing = true;
    TImportTransaction transaction(*this, AProcessFunc, AImportContactsCount, ASummary);
    for (size_t r = 1; r < records.size(); ++r) {
        if (ASummary && ASummary->StopRequested()) {
            ASummary->Cancelled = true;
            break;
        }
        const QStringList& values = records[r];
        const qsizetype columns = std::min(values.size(), header.size());
        QStringList notes;

        // The name: its column, else the name parts, else the first
        // company, phone number or e-mail address of the row.
        QString name = cellOf(values, nameColumn).trimmed();
        QString given, family, source;
        QString company, phone, email;
        for (qsizetype j = 0; j < columns; ++j) {
            const TKtCSVFieldMapping* m = columnOf[size_t(j)].Mapping;
            const QString value = values.at(j).trimmed();
            if (!m || value.isEmpty())
                continue;
            if (m->FMapFieldType == QLatin1String("GivenName"))
                given += (given.isEmpty() ? QString() : QStringLiteral(" ")) + value;
            else if (m->FMapFieldType == QLatin1String("FamilyName"))
                family += (family.isEmpty() ? QString() : QStringLiteral(" ")) + value;
            else if (m->FMapFieldType == QLatin1String("Company") && company.isEmpty())
                company = SplitValues(value).value(0).trimmed();
            else if (m->FMapFieldID == 4 && phone.isEmpty())
                phone = SplitValues(value).value(0).trimmed();
            else if (m->FMapFieldID == 5 && email.isEmpty())
                email = SplitValues(value).value(0).trimmed();
        }
        if (name.isEmpty())
            name = JoinNameParts(given, family);
        if (name.isEmpty()) {
            for (const auto& [text, what] : {std::pair{company, "company"}, std::pair{phone, "phone number"},
                                             std::pair{email, "e-mail address"}})
                if (name.isEmpty() && !text.isEmpty()) {
                    name = text;
                    source = QLatin1String(what);
                }
        }
        if (!writing || name.isEmpty()) {
            notes << (writing
                          ? QStringLiteral("no name, company, phone number or e-mail address: not imported")
                          : QStringLiteral("not read: the import stopped writing"));
            allStored = false;
            if (!transaction.RecordDone(false, name, 0, notes.join(QLatin1String("; "))))
                writing = false;
            continue;
        }
        if (!source.isEmpty())
            notes << QStringLiteral("no name: named \"%1\" after its %2").arg(name, source);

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

        bool result =
            UpdateContactItem(contactID, QStringLiteral("Name"), QStringLiteral("Name"), name, IsInsertModel);
        auto writeItem = [&](int AFieldID, int ATypeID, const QString& AContent) {
            if (result)
                result = UpdateContactItem(contactID, AFieldID, ATypeID, AContent, IsInsertModel);
        };
        // Columns mapped to one address type (street, city, ...) make one address.
        QList<std::pair<int, QStringList>> addresses;
        std::vector<TAddressGroup> addressGroups;
        for (qsizetype j = 0; j < columns; ++j) {
            const TColumn& column = columnOf[size_t(j)];
            const TKtCSVFieldMapping* m = column.Mapping;
            if (!m || m->FMapFieldType == QLatin1String("Name") ||
                m->FMapFieldType == QLatin1String("GivenName") ||
                m->FMapFieldType == QLatin1String("FamilyName"))
                continue;
            QString value = values.at(j);
            if (m->FMapFieldType == QLatin1String("Tags")) {
                if (value.isEmpty())
                    continue;
                // Our files separate tags by "|"; others by ";" or " ::: ",
                // with "* " before the groups every contact is in.
                QStringList names;
                const QStringList pieces =
                    header.at(j) == QLatin1String("Tags")
                        ? SplitValues(value)
                        : SplitValues(QString(value).replace(QLatin1Char(';'), QLatin1Char('|')));
                for (QString piece : pieces) {
                    piece = piece.trimmed();
                    if (piece.startsWith(QLatin1String("* ")))
                        piece = piece.mid(2);
                    if (!piece.isEmpty() && piece != QLatin1String("myContacts") &&
                        piece != QLatin1String("starred"))
                        names << piece;
                }
                const QString tags = MakeImportedTagText(*this, names);
                if (!tags.isEmpty() && result)
                    result = UpdateContactTags(contactID, tags);
                continue;
            }
            if (value.trimmed().isEmpty())
                continue;
            int fieldID = m->FMapFieldID;
            int typeID = m->FMapFieldTypeID;
            if (column.LabelColumn >= 0) {
                const QString key = KeyOfLabel(fieldID, cellOf(values, column.LabelColumn));
                int labelField = 0, labelType = 0;
                if (!key.isEmpty() && FindUserFieldType(key, labelField, labelType) && labelField == fieldID)
                    typeID = labelType;
            }
            if (fieldID == 9 && !column.Address.Group.isEmpty()) {
                auto at = std::find_if(
                    addressGroups.begin(), addressGroups.end(),
                    [&](const TAddressGroup& AGroup) { return AGroup.Group == column.Address.Group; });
                if (at == addressGroups.end())
                    at = addressGroups.insert(addressGroups.end(),
                                              TAddressGroup{column.Address.Group, typeID, {}, {}});
                if (column.Address.Part == TAddressPart::Whole)
                    at->Whole << value;
                else
                    at->Parts.emplace_back(column.Address.Part, value);
                continue;
            }
            if (fieldID == 9 && addressColumns.value(typeID) > 1 && column.LabelColumn < 0) {
                auto at = std::find_if(addresses.begin(), addresses.end(),
                                       [&](const auto& AAddress) { return AAddress.first == typeID; });
                if (at == addresses.end())
                    addresses.append({typeID, {value.trimmed()}});
                else
                    at->second << value.trimmed();
                continue;
            }
            if (fieldID == 3) {
                value = NormalizeCSVSex(value);
                if (value.compare(QLatin1String("Unspecified"), Qt::CaseInsensitive) == 0)
                    continue; // desktop mail's word for no sex given
            } else if (fieldID == 11) {
                // Line breaks as the editor keeps them: CR LF.
                static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n|<br>"));
                value.replace(lineBreak, QStringLiteral("\r\n"));
            }
            for (const QString& piece : SplitValues(value)) {
                QString content = piece;
                if (fieldID == 7) {
                    bool emptyDate = false;
                    if (!ReadCSVDate(piece, content, emptyDate)) {
                        if (!emptyDate)
                            notes
                                << QStringLiteral("%1 '%2' is not a date: left out").arg(header.at(j), piece);
                        continue;
                    }
                }
                writeItem(fieldID, typeID, content);
            }
        }
        for (const auto& [typeID, parts] : addresses)
            writeItem(9, typeID, parts.join(QLatin1Char(' ')));
        // The parts of an address when it has any, else its whole text.
        for (const TAddressGroup& group : addressGroups) {
            QString address = ComposeAddress(group.Parts);
            if (address.isEmpty()) {
                std::vector<std::pair<TAddressPart, QString>> whole;
                for (const QString& text : group.Whole)
                    whole.emplace_back(TAddressPart::Street, text);
                address = ComposeAddress(whole);
            }
            if (!address.isEmpty())
                writeItem(9, group.TypeID, address);
        }
        QueueImportedContact(*this, contactID, isNew);
        allStored = allStored && result;
        // A batch the database lost counts as a failed write: nothing more is written.
        if (!transaction.RecordDone(result, name, IsInsertModel && isNew ? contactID : 0,
                                    notes.join(QLatin1String("; "))))
            writing = false;
    }
    return transaction.Finish() && allStored;
}
