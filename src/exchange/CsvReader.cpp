// CSV import through the column mapping of the import wizard.
#include "ContactDBModel.h"
#include "ContactDate.h"
#include "CsvFieldMapping.h"
#include "ExchangeCommon.h"
#include "ImportMerge.h"
#include "ImportPreview.h"
#include "KorvantaCommon.h"
#include "VCardParser.h"

#include <QHash>
#include <QRegularExpression>
#include <optional>

namespace {

std::vector<QStringList> ReadCSVFile(const QString& AFilename,
                                     TFileEncoding AEncoding = TFileEncoding::Auto) {
    return ReadCSVRecords(DecodeFileText(ReadWholeFile(AFilename), AEncoding));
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
    case cfiPhone:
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
    case cfiEmail:
        return home   ? QStringLiteral("HomeEmail")
               : work ? QStringLiteral("WorkEmail")
                      : QStringLiteral("OtherEmail");
    case cfiIM:
        return IMKeyOfService(label);
    case cfiAddress:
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

QString CellOf(const QStringList& AValues, int AColumn) {
    return AColumn >= 0 && AColumn < AValues.size() ? AValues.at(AColumn) : QString();
}

bool HasRowLabel(int AFieldID) {
    return AFieldID == cfiPhone || AFieldID == cfiEmail || AFieldID == cfiIM || AFieldID == cfiAddress;
}

// What the header says about every column, worked out once per file.
struct TCSVLayout {
    QStringList Header;
    int NameColumn = -1;
    std::vector<TColumn> Columns; // one per header column
    // Per address type, its columns without a part of their own: several
    // of them make one address too, in column order.
    QHash<int, int> AddressColumns;
};

TCSVLayout ReadCSVLayout(const QStringList& AHeader, const TObjectList<TKtCSVFieldMapping>& AMappings) {
    TCSVLayout layout;
    layout.Header = AHeader;
    for (const auto& m : AMappings) {
        if (m->FMapFieldType == QLatin1String("Name")) {
            layout.NameColumn = int(AHeader.indexOf(m->FCSVFieldName));
            break;
        }
    }
    layout.Columns.resize(size_t(AHeader.size()));
    for (int j = 0; j < AHeader.size(); ++j) {
        const int index = GetCSVFieldMappingIndexByCSVField(AMappings, AHeader.at(j));
        if (index < 0)
            continue;
        TColumn& column = layout.Columns[size_t(j)];
        column.Mapping = AMappings[size_t(index)].get();
        if (HasRowLabel(column.Mapping->FMapFieldID))
            column.LabelColumn = CSVLabelColumn(AHeader, j);
        if (column.Mapping->FMapFieldID == cfiAddress)
            column.Address = CSVAddressColumn(AHeader.at(j));
    }
    for (const TColumn& column : layout.Columns)
        if (column.Mapping && column.Mapping->FMapFieldID == cfiAddress && column.Address.Group.isEmpty())
            ++layout.AddressColumns[column.Mapping->FMapFieldTypeID];
    return layout;
}

// The row's name: its column, else the name parts, else the first company,
// phone number or e-mail address of the row (ASource then says which).
QString RowName(const TCSVLayout& ALayout, const QStringList& AValues, qsizetype AColumns, QString& ASource) {
    QString name = CellOf(AValues, ALayout.NameColumn).trimmed();
    QString given, family;
    QString company, phone, email;
    for (qsizetype j = 0; j < AColumns; ++j) {
        const TKtCSVFieldMapping* m = ALayout.Columns[size_t(j)].Mapping;
        const QString value = AValues.at(j).trimmed();
        if (!m || value.isEmpty())
            continue;
        if (m->FMapFieldType == QLatin1String("GivenName"))
            given += (given.isEmpty() ? QString() : QStringLiteral(" ")) + value;
        else if (m->FMapFieldType == QLatin1String("FamilyName"))
            family += (family.isEmpty() ? QString() : QStringLiteral(" ")) + value;
        else if (m->FMapFieldType == QLatin1String("Company") && company.isEmpty())
            company = SplitValues(value).value(0).trimmed();
        else if (m->FMapFieldID == cfiPhone && phone.isEmpty())
            phone = SplitValues(value).value(0).trimmed();
        else if (m->FMapFieldID == cfiEmail && email.isEmpty())
            email = SplitValues(value).value(0).trimmed();
    }
    if (name.isEmpty())
        name = JoinNameParts(given, family);
    if (name.isEmpty()) {
        for (const auto& [text, what] : {std::pair{company, "company"}, std::pair{phone, "phone number"},
                                         std::pair{email, "e-mail address"}})
            if (name.isEmpty() && !text.isEmpty()) {
                name = text;
                ASource = QLatin1String(what);
            }
    }
    return name;
}

// The tag names of a tags cell. Our files separate tags by "|"; others by
// ";" or " ::: ", with "* " before the groups every contact is in.
QStringList TagNamesOfCell(const QString& AHeader, const QString& AValue) {
    QStringList names;
    const QStringList pieces = AHeader == QLatin1String("Tags")
                                   ? SplitValues(AValue)
                                   : SplitValues(QString(AValue).replace(QLatin1Char(';'), QLatin1Char('|')));
    for (QString piece : pieces) {
        piece = piece.trimmed();
        if (piece.startsWith(QLatin1String("* ")))
            piece = piece.mid(2);
        if (!piece.isEmpty() && piece != QLatin1String("myContacts") && piece != QLatin1String("starred"))
            names << piece;
    }
    return names;
}

bool IsNameColumn(const TKtCSVFieldMapping& AMapping) {
    return AMapping.FMapFieldType == QLatin1String("Name") ||
           AMapping.FMapFieldType == QLatin1String("GivenName") ||
           AMapping.FMapFieldType == QLatin1String("FamilyName");
}

// Writes the cells of one row as the items of one contact, its name first.
// After the first failed write nothing more is written. With AMerge the row
// goes into a contact that exists: only what the contact lacks is written.
class TCSVRowWriter {
public:
    TCSVRowWriter(TContactDBModel& AModel, const TCSVLayout& ALayout, int AContactID, bool AInsert,
                  QStringList& ANotes, TImportMergeTarget* AMerge = nullptr)
        : FModel(AModel), FLayout(ALayout), FContactID(AContactID), FInsert(AInsert), FNotes(ANotes),
          FMerge(AMerge) {}

    bool Write(const QString& AName, const QStringList& AValues, qsizetype AColumns) {
        if (!FMerge)
            FResult = FModel.UpdateContactItem(FContactID, QStringLiteral("Name"), QStringLiteral("Name"),
                                               AName, FInsert);
        for (qsizetype j = 0; j < AColumns; ++j) {
            const TColumn& column = FLayout.Columns[size_t(j)];
            if (!column.Mapping || IsNameColumn(*column.Mapping))
                continue;
            if (column.Mapping->FMapFieldType == QLatin1String("Tags"))
                WriteTags(FLayout.Header.at(j), AValues.at(j));
            else if (!AValues.at(j).trimmed().isEmpty())
                WriteCell(j, column, AValues);
        }
        WriteGatheredAddresses();
        return FResult;
    }

private:
    void WriteItem(int AFieldID, int ATypeID, const QString& AContent) {
        if (FMerge && !FMerge->Accepts(AFieldID, ATypeID, AContent))
            return;
        if (FResult)
            FResult = FModel.UpdateContactItem(FContactID, AFieldID, ATypeID, AContent, FInsert);
    }

    void WriteTags(const QString& AHeader, const QString& AValue) {
        if (AValue.isEmpty())
            return;
        QString tags = MakeImportedTagText(FModel, TagNamesOfCell(AHeader, AValue));
        if (FMerge && !tags.isEmpty())
            tags = FMerge->UnitedTags(tags);
        if (!tags.isEmpty() && FResult)
            FResult = FModel.UpdateContactTags(FContactID, tags);
    }

    // The type of a value column whose label column names another type of
    // the same field ("Work Fax" beside "Phone 1 - Value").
    int TypeOfRow(const TColumn& AColumn, const QStringList& AValues) const {
        const int fieldID = AColumn.Mapping->FMapFieldID;
        int typeID = AColumn.Mapping->FMapFieldTypeID;
        if (AColumn.LabelColumn >= 0) {
            const QString key = KeyOfLabel(fieldID, CellOf(AValues, AColumn.LabelColumn));
            int labelField = 0, labelType = 0;
            if (!key.isEmpty() && FModel.FindUserFieldType(key, labelField, labelType) &&
                labelField == fieldID)
                typeID = labelType;
        }
        return typeID;
    }

    // An address part is kept until the row's columns are read; true when
    // the cell was one.
    bool GatherAddressPart(const TColumn& AColumn, int ATypeID, const QString& AValue) {
        if (!AColumn.Address.Group.isEmpty()) {
            auto at =
                std::find_if(FAddressGroups.begin(), FAddressGroups.end(), [&](const TAddressGroup& AGroup) {
                    return AGroup.Group == AColumn.Address.Group;
                });
            if (at == FAddressGroups.end())
                at = FAddressGroups.insert(FAddressGroups.end(),
                                           TAddressGroup{AColumn.Address.Group, ATypeID, {}, {}});
            if (AColumn.Address.Part == TAddressPart::Whole)
                at->Whole << AValue;
            else
                at->Parts.emplace_back(AColumn.Address.Part, AValue);
            return true;
        }
        // Columns mapped to one address type (street, city, ...) make one address.
        if (FLayout.AddressColumns.value(ATypeID) > 1 && AColumn.LabelColumn < 0) {
            auto at = std::find_if(FAddresses.begin(), FAddresses.end(),
                                   [&](const auto& AAddress) { return AAddress.first == ATypeID; });
            if (at == FAddresses.end())
                FAddresses.append({ATypeID, {AValue.trimmed()}});
            else
                at->second << AValue.trimmed();
            return true;
        }
        return false;
    }

    void WriteCell(qsizetype AColumnIndex, const TColumn& AColumn, const QStringList& AValues) {
        QString value = AValues.at(AColumnIndex);
        const int fieldID = AColumn.Mapping->FMapFieldID;
        const int typeID = TypeOfRow(AColumn, AValues);
        if (fieldID == cfiAddress && GatherAddressPart(AColumn, typeID, value))
            return;
        if (fieldID == cfiSex) {
            value = NormalizeCSVSex(value);
            if (value.compare(QLatin1String("Unspecified"), Qt::CaseInsensitive) == 0)
                return; // desktop mail's word for no sex given
        } else if (fieldID == cfiNote) {
            // Line breaks as the editor keeps them: CR LF.
            static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n|<br>"));
            value.replace(lineBreak, QStringLiteral("\r\n"));
        }
        for (const QString& piece : SplitValues(value)) {
            QString content = piece;
            if (fieldID == cfiDate) {
                bool emptyDate = false;
                if (!ReadCSVDate(piece, content, emptyDate)) {
                    if (!emptyDate)
                        FNotes << QStringLiteral("%1 '%2' is not a date: left out")
                                      .arg(FLayout.Header.at(AColumnIndex), piece);
                    continue;
                }
            }
            WriteItem(fieldID, typeID, content);
        }
    }

    void WriteGatheredAddresses() {
        for (const auto& [typeID, parts] : FAddresses)
            WriteItem(cfiAddress, typeID, parts.join(QLatin1Char(' ')));
        // The parts of an address when it has any, else its whole text.
        for (const TAddressGroup& group : FAddressGroups) {
            QString address = ComposeAddress(group.Parts);
            if (address.isEmpty()) {
                std::vector<std::pair<TAddressPart, QString>> whole;
                for (const QString& text : group.Whole)
                    whole.emplace_back(TAddressPart::Street, text);
                address = ComposeAddress(whole);
            }
            if (!address.isEmpty())
                WriteItem(cfiAddress, group.TypeID, address);
        }
    }

    TContactDBModel& FModel;
    const TCSVLayout& FLayout;
    const int FContactID;
    const bool FInsert;
    QStringList& FNotes;
    TImportMergeTarget* FMerge;
    bool FResult = true;
    QList<std::pair<int, QStringList>> FAddresses;
    std::vector<TAddressGroup> FAddressGroups;
};

// Stores one named row as the run's choice for it says: a new contact (or,
// outside insert mode, the contact of its name), the items it adds to a
// contact that exists, or nothing. AContactID gets the contact it went to,
// AIsNew whether that was created, AAction what was done.
bool StoreCSVRow(TContactDBModel& AModel, const TCSVLayout& ALayout, const QStringList& AValues,
                 qsizetype AColumns, const QString& AName, const TImportChoice& AChoice,
                 const std::vector<int>& ARecordContacts, bool AInsert, int& AContactID, bool& AIsNew,
                 TImportAction& AAction, QStringList& ANotes) {
    AAction = AChoice.Action;
    AIsNew = false;
    if (AAction == TImportAction::Skip) {
        ANotes << SkippedRecordNote();
        return true;
    }
    TImportMergeTarget target(
        AModel, AAction == TImportAction::Merge ? ResolveMergeTarget(AChoice, ARecordContacts) : 0);
    if (AAction == TImportAction::Merge && !target.Exists()) {
        ANotes << MergeTargetGoneNote();
        AAction = TImportAction::Add;
    }
    AContactID = target.Exists() ? target.ContactID() : ImportTargetContactID(AModel, AName, AInsert, AIsNew);
    // An existing contact's state before the import adds to it is kept.
    const TPendingVersion before =
        AModel.ReadPendingVersion(AIsNew ? 0 : AContactID, KtHistoryCause::Imported);
    std::optional<TContactDBModel::TNewContactItems> newItems;
    if (AIsNew && !target.Exists())
        newItems.emplace(AModel, AContactID);
    const bool result = TCSVRowWriter(AModel, ALayout, AContactID, AInsert || target.Exists(), ANotes,
                                      target.Exists() ? &target : nullptr)
                            .Write(AName, AValues, AColumns);
    newItems.reset();
    const bool changed = AModel.KeepVersionIfChanged(before) != 0;
    if (!target.Exists() || changed)
        QueueImportedContact(AModel, AContactID, AIsNew);
    if (target.Exists())
        ANotes << MergedRecordNote(AModel, AContactID);
    return result;
}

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
    // The model is locked one batch at a time (TImportTransaction).
    ReportProgress(AProcessFunc, AImportContactsCount, 0, true, QString());
    const std::vector<QStringList> records =
        ReadCSVFile(AFilename, ASummary ? ASummary->Encoding : TFileEncoding::Auto);
    if (records.empty())
        return true;
    const TCSVLayout layout = ReadCSVLayout(records.front(), ACSVFieldMappingList);

    // Every row stands on its own: one that cannot be stored fails alone.
    // Only a batch the database lost ends the writing.
    bool allStored = true;
    bool writing = true;
    std::vector<int> recordContacts; // by record (row 1 is record 0): the contact it went to
    TImportTransaction transaction(*this, AProcessFunc, AImportContactsCount, ASummary);
    for (size_t r = 1; r < records.size(); ++r) {
        if (ASummary && ASummary->StopRequested()) {
            ASummary->Cancelled = true;
            break;
        }
        const QStringList& values = records[r];
        const qsizetype columns = std::min(values.size(), layout.Header.size());
        QStringList notes;
        QString source;
        const QString name = RowName(layout, values, columns, source);
        if (!writing || name.isEmpty()) {
            notes << (writing
                          ? QStringLiteral("no name, company, phone number or e-mail address: not imported")
                          : QStringLiteral("not read: the import stopped writing"));
            allStored = false;
            recordContacts.push_back(0);
            if (!transaction.RecordDone(false, name, 0, notes.join(QLatin1String("; "))))
                writing = false;
            continue;
        }
        if (!source.isEmpty())
            notes << QStringLiteral("no name: named \"%1\" after its %2").arg(name, source);
        int contactID = 0;
        bool isNew = false;
        TImportAction action = TImportAction::Add;
        const bool result = StoreCSVRow(*this, layout, values, columns, name, ImportChoiceOf(ASummary, r - 1),
                                        recordContacts, IsInsertModel, contactID, isNew, action, notes);
        recordContacts.push_back(contactID);
        allStored = allStored && result;
        // A batch the database lost counts as a failed write: nothing more is written.
        if (!transaction.RecordDone(result, name, IsInsertModel && isNew ? contactID : 0,
                                    notes.join(QLatin1String("; ")), action))
            writing = false;
    }
    return transaction.Finish() && allStored;
}

std::vector<TImportPreviewRecord> ReadCSVPreviewRecords(const std::vector<QStringList>& ARecords,
                                                        const TObjectList<TKtCSVFieldMapping>& AMapping) {
    std::vector<TImportPreviewRecord> previews;
    if (ARecords.empty())
        return previews;
    const TCSVLayout layout = ReadCSVLayout(ARecords.front(), AMapping);
    for (size_t r = 1; r < ARecords.size(); ++r) {
        const QStringList& values = ARecords[r];
        const qsizetype columns = std::min(values.size(), layout.Header.size());
        TImportPreviewRecord preview;
        QString source;
        preview.Name = RowName(layout, values, columns, source);
        for (qsizetype j = 0; j < columns; ++j) {
            const TKtCSVFieldMapping* m = layout.Columns[size_t(j)].Mapping;
            if (!m || (m->FMapFieldID != cfiPhone && m->FMapFieldID != cfiEmail))
                continue;
            for (const QString& piece : SplitValues(values.at(j)))
                if (!piece.trimmed().isEmpty())
                    (m->FMapFieldID == cfiPhone ? preview.Phones : preview.Emails) << piece.trimmed();
        }
        previews.push_back(std::move(preview));
    }
    return previews;
}
