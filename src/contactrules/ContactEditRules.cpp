/*
 * Checks what the contact editor's rows hold and turns them into the items to store.
 * ContactRowKind picks a row kind by field title; ContactItemsValidate walks the filled rows and
 * reports the first refusal; BuildContactItems then makes the new item list and gathers the IDs of
 * stored items to delete. Both read dates through ReadDateRowText, so the check and the stored
 * form agree. Validation has to come first, because the building step reports no errors and treats
 * an unreadable date like an empty one.
 */
#include "ContactEditRules.h"

#include "ContactDate.h"
#include "LangTable.h"

#include <QRandomGenerator>

namespace {

QString LengthMessage(const QString& ALabel) {
    return FillFormat(LangTranslate(QStringLiteral("The Length of field \"%s\" cannot be greater than %d!")),
                      {ALabel, QString::number(kMaxContactItemLength)});
}

QString CharMessage(const QString& ALabel) {
    return FillFormat(LangTranslate(QStringLiteral("Invalid char \"%s\" in \"%s\" field!")),
                      {QStringLiteral("|"), ALabel});
}

QString DateMessage(const QString& ALabel, const QString& AText) {
    return FillFormat(
        LangTranslate(QStringLiteral(
            "\"%s\" in field \"%s\" is not a date. Type a date as 1988-5-20, or as 5-20 without a year.")),
        {AText.trimmed(), ALabel});
}

// Length, then "|" where several values of a type are joined by it in our
// CSV files; an empty text when the value passes.
QString CheckText(const QString& AText, const QString& ALabel, bool AMultiValue) {
    // The limit itself passes: 500 units are accepted, 501 are refused. Units are UTF-16, so a
    // character outside the basic plane, such as most emoji, counts as two. A text that fails both
    // tests gets the length message.
    if (AText.size() > kMaxContactItemLength)
        return LengthMessage(ALabel);
    if (AMultiValue && AText.contains(QLatin1Char('|')))
        return CharMessage(ALabel);
    return QString();
}

// Gates the general text check in ContactItemsValidate. Name, Job and date rows have branches of
// their own there; Sex and unknown titles pass unchecked.
bool IsCheckedTitle(const QString& ATitle) {
    static const QStringList titles{
        QStringLiteral("NickName"), QStringLiteral("Phone"),   QStringLiteral("Email"), QStringLiteral("IM"),
        QStringLiteral("Address"),  QStringLiteral("Website"), QStringLiteral("Note")};
    return titles.contains(ATitle);
}

// Narrower than IsMultiValueRow, which goes by row kind and so also takes in dates and unknown
// titles. Only for these four titles is "|" refused.
bool IsMultiValueTitle(const QString& ATitle) {
    return ATitle == QLatin1String("Phone") || ATitle == QLatin1String("Email") ||
           ATitle == QLatin1String("IM") || ATitle == QLatin1String("Address");
}

// The item ID and the type are passed apart from the row because they are not always the row's
// own: a Job row yields two items with an ID and type each, and combo rows may fall back to the
// stored type.
std::unique_ptr<TKtContactDB> NewItem(const TContactRowValues& ARow, int AContactID, int AItemID,
                                      const TRowFieldType& AType, const QString& AContent) {
    auto item = std::make_unique<TKtContactDB>();
    item->FContactID = AContactID;
    item->FFieldID = ARow.FieldID;
    item->FFieldTitle = ARow.Title;
    item->FFieldName = ARow.Label;
    item->FItemID = AItemID;
    item->FFieldTypeID = AType.ID;
    item->FFieldType = AType.Type;
    item->FFieldTypeName = AType.Name;
    item->FContent = AContent;
    return item;
}

} // namespace

TContactRowKind ContactRowKind(const QString& ATitle) {
    if (ATitle == QLatin1String("Name") || ATitle == QLatin1String("NickName") ||
        ATitle == QLatin1String("Website"))
        return TContactRowKind::rkEdit;
    if (ATitle == QLatin1String("Note"))
        return TContactRowKind::rkMemo;
    if (ATitle == QLatin1String("Sex"))
        return TContactRowKind::rkSex;
    if (ATitle == QLatin1String("Job"))
        return TContactRowKind::rkJob;
    if (ATitle == QLatin1String("Date"))
        return TContactRowKind::rkDate;
    // Any title not named above ends up here, but BuildContactItems saves only a fixed list of
    // titles for this kind. A new field needs an entry in both places.
    return TContactRowKind::rkEditComboBtn;
}

bool IsMultiValueRow(TContactRowKind AKind) {
    return AKind == TContactRowKind::rkDate || AKind == TContactRowKind::rkEditComboBtn;
}

TRowValidation ContactItemsValidate(const std::vector<TContactRowValues>& ARows) {
    TRowValidation result;
    // Only fills in the result; the caller must return right after it, or a later row would
    // overwrite the first refusal.
    auto refuse = [&](int ARow, TRowControl AControl, const QString& AMessage) {
        result.Ok = false;
        result.Row = ARow;
        result.Control = AControl;
        result.Message = AMessage;
    };
    for (int i = 0; i < int(ARows.size()); ++i) {
        const TContactRowValues& row = ARows[size_t(i)];
        if (row.Title == QLatin1String("Name")) {
            // Any character may stand in a name; it must not be empty.
            if (row.Content.trimmed().isEmpty()) {
                refuse(
                    i, TRowControl::rcContent,
                    FillFormat(LangTranslate(QStringLiteral("Field \"%s\" can not be empty!")), {row.Label}));
                return result;
            }
            if (row.Content.size() > kMaxContactItemLength) {
                refuse(i, TRowControl::rcContent, LengthMessage(row.Label));
                return result;
            }
        } else if (row.Title == QLatin1String("Job")) {
            // The message is built first and then ignored if the edit is unchanged, so an
            // over-long company loaded from the database does not block saving. Passing false lets
            // "|" stand in both job edits.
            if (const QString m = CheckText(row.Company, row.Label, false);
                !m.isEmpty() && !row.CompanyUnchanged) {
                refuse(i, TRowControl::rcCompany, m);
                return result;
            }
            if (const QString m = CheckText(row.Position, row.Label, false);
                !m.isEmpty() && !row.PositionUnchanged) {
                refuse(i, TRowControl::rcPosition, m);
                return result;
            }
        } else if (row.Kind == TContactRowKind::rkDate) {
            // Only the return value matters here; BuildContactItems reads the text again for the
            // stored form. An empty date passes.
            QString stored;
            if (!row.Unchanged && !ReadDateRowText(row.Content, stored)) {
                // An extra row has no label of its own: it is named by its field.
                refuse(i, TRowControl::rcContent,
                       DateMessage(row.Label.isEmpty() ? LangTranslate(row.Title) : row.Label, row.Content));
                return result;
            }
        } else if (IsCheckedTitle(row.Title) && !row.Unchanged) {
            if (const QString m = CheckText(row.Content, row.Label, IsMultiValueTitle(row.Title));
                !m.isEmpty()) {
                refuse(i, TRowControl::rcContent, m);
                return result;
            }
        }
    }
    return result;
}

QDate ZeroDate() {
    return QDate(1899, 12, 30);
}

// AStored is cleared first, so it is empty on failure too and only the return value tells "no
// date" from "not a date". For example, a text that reads as 1899-12-30 answers true with an empty
// AStored, and BuildContactItems then drops the stored item.
bool ReadDateRowText(const QString& AText, QString& AStored) {
    AStored.clear();
    if (AText.trimmed().isEmpty())
        return true;
    TContactDate date;
    if (!ParseContactDate(AText, date, CurrentLangLocale()))
        return false;
    if (date.ToQDate() != ZeroDate())
        AStored = FormatContactDate(date);
    return true;
}

// ADelItems is appended to, not cleared, and AContactName is left as it was when no name row has
// content, so the caller must set up both beforehand.
TKtContactDBList BuildContactItems(const std::vector<TContactRowValues>& ARows, int AContactID,
                                   std::vector<int>& ADelItems, QString& AContactName) {
    TKtContactDBList items;
    // An ID of 0 marks a value that was never stored, so emptying such a row leaves nothing to
    // delete.
    auto dropStored = [&](int AItemID) {
        if (AItemID > 0)
            ADelItems.push_back(AItemID);
    };
    for (const TContactRowValues& row : ARows) {
        // A combo without a selection keeps the stored item's type.
        const TRowFieldType& comboType = row.HasType ? row.Type : row.StoredType;
        switch (row.Kind) {
        case TContactRowKind::rkEdit:
        case TContactRowKind::rkMemo:
            if (row.Title != QLatin1String("Name") && row.Title != QLatin1String("NickName") &&
                row.Title != QLatin1String("Website") && row.Title != QLatin1String("Note"))
                break;
            // Tested without trimming, unlike the combo and job rows: two spaces in a note are
            // stored as a note, while two spaces in a phone row drop the item. Contents are stored
            // untrimmed in either case.
            if (!row.Content.isEmpty()) {
                items.push_back(NewItem(row, AContactID, row.ItemID, row.Type, row.Content));
                if (row.Title == QLatin1String("Name"))
                    AContactName = row.Content;
            } else {
                dropStored(row.ItemID);
            }
            break;
        case TContactRowKind::rkSex:
            // Index 0 is "Unknown" and a combo without a selection has -1; neither is stored, and
            // an earlier item is deleted.
            if (row.SexIndex < 1)
                dropStored(row.ItemID);
            else
                items.push_back(NewItem(row, AContactID, row.ItemID, row.Type, row.SexValue));
            break;
        case TContactRowKind::rkEditComboBtn: {
            static const QStringList saved{QStringLiteral("Phone"), QStringLiteral("Email"),
                                           QStringLiteral("IM"), QStringLiteral("Address")};
            // A row with another title is skipped whole: it yields no item, and its stored item is
            // not listed for deletion either.
            if (!saved.contains(row.Title))
                break;
            if (!row.Content.trimmed().isEmpty())
                items.push_back(NewItem(row, AContactID, row.ItemID, comboType, row.Content));
            else
                dropStored(row.ItemID);
            break;
        }
        case TContactRowKind::rkDate: {
            QString stored;
            // An unchanged row gives back its stored text without parsing, so a date in a form the
            // reader does not know survives an edit of other fields. A changed text that cannot be
            // read falls through to dropStored, which is why validation must have passed before.
            if (row.Unchanged && !row.StoredContent.isEmpty())
                items.push_back(NewItem(row, AContactID, row.ItemID, comboType, row.StoredContent));
            else if (ReadDateRowText(row.Content, stored) && !stored.isEmpty())
                items.push_back(NewItem(row, AContactID, row.ItemID, comboType, stored));
            else
                dropStored(row.ItemID);
            break;
        }
        case TContactRowKind::rkJob: {
            // The two edits are independent: clearing the company deletes its item and keeps the
            // position. The type key is written as a fixed word, not taken from the row, and the
            // contact search relies on "Company" to find the employer.
            if (!row.Company.trimmed().isEmpty())
                items.push_back(NewItem(row, AContactID, row.CompanyItemID,
                                        {row.CompanyType.ID, QStringLiteral("Company"), row.CompanyType.Name},
                                        row.Company));
            else
                dropStored(row.CompanyItemID);
            if (!row.Position.trimmed().isEmpty())
                items.push_back(NewItem(
                    row, AContactID, row.PositionItemID,
                    {row.PositionType.ID, QStringLiteral("Position"), row.PositionType.Name}, row.Position));
            else
                dropStored(row.PositionItemID);
            break;
        }
        }
    }
    return items;
}

QString AutoRenameContactName(const QString& AName, QRandomGenerator& ARandom) {
    // The upper bound of bounded is exclusive, hence 91. A draw of 75 turns "Ann" into "Ann(K)".
    // With 27 possible marks two calls may give the same name.
    const QChar mark(ushort(ARandom.bounded(64, 91))); // 64 ("@") to 90 ("Z")
    return AName + QLatin1Char('(') + mark + QLatin1Char(')');
}
