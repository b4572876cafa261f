#pragma once

#include "ContactData.h"

#include <QDate>
#include <QString>
#include <vector>

class QRandomGenerator;

// The rules of the contact editor that need no window: which row a field
// gets, how rows are checked, how rows become items, and the automatic
// rename of a namesake.

// The row kinds of the editor, by field title.
enum class TContactRowKind {
    rkEdit,        // "Name", "NickName", "Website": one-line edit, single type
    rkMemo,        // "Note": multi-line memo, single type
    rkSex,         // "Sex": combo of Unknown / Male / Female, single type
    rkJob,         // "Job": the edits Company and Position
    rkDate,        // "Date": date edit and type combo, extra rows
    rkEditComboBtn // any other title: one-line edit and type combo, extra rows
};

TContactRowKind ContactRowKind(const QString& ATitle);
// Fields that may hold several values get the add/remove button.
bool IsMultiValueRow(TContactRowKind AKind);

// The longest content a row accepts, in UTF-16 units.
constexpr int kMaxContactItemLength = 500;

// A type as a row holds it (the hidden label of single-type rows, the
// selected entry of a type combo, the tag pair of the job edits).
struct TRowFieldType {
    int ID = 0;
    QString Type; // the key ("CellPhone")
    QString Name; // the label ("Cell phone"), translated where the combo shows it
};

// What one editor row holds at saving time.
struct TContactRowValues {
    int FieldID = 0;
    QString Title; // the field's title, the row's tag string
    QString Label; // the row's label ("" for extra rows)
    TContactRowKind Kind = TContactRowKind::rkEdit;
    int ItemID = 0;      // the stored item the row shows, 0 for a new value
    QString Content;     // edit, memo or date text
    TRowFieldType Type;  // hidden label or selected combo entry
    bool HasType = true; // false: a type combo without a selection
    // The stored item's type, kept for a combo without a selection.
    TRowFieldType StoredType;
    // Sex: the combo's index and the selected entry's word.
    int SexIndex = 0;
    QString SexValue;
    // The stored content the row was loaded with (date rows: the stored
    // date text), and whether the row still shows it unchanged. A value
    // that came in by import or sync and was not changed is stored back as
    // it is and never refused.
    QString StoredContent;
    bool Unchanged = false;
    // Job: the two edits with their stored item IDs and types.
    QString Company, Position;
    bool CompanyUnchanged = false, PositionUnchanged = false;
    int CompanyItemID = 0, PositionItemID = 0;
    TRowFieldType CompanyType, PositionType;
};

// Where a refused row failed.
enum class TRowControl { rcContent, rcCompany, rcPosition };

struct TRowValidation {
    bool Ok = true;
    int Row = -1; // index of the refused row
    TRowControl Control = TRowControl::rcContent;
    QString Message; // translated and filled in
};

// Walks the rows in order and stops at the first refusal: an empty name,
// a content longer than 500 units in the rows of nick name, phone, e-mail,
// IM, address, web site, note and in both job edits, "|" (which separates
// the values of one type in our CSV files) in the rows of phone, e-mail, IM
// and address, and a date row whose text does not read as a date. A value
// loaded from the database and not changed is never refused.
TRowValidation ContactItemsValidate(const std::vector<TContactRowValues>& ARows);

// The zero day of the program's dates (1899-12-30): "no date".
QDate ZeroDate();

// A date row's text as a stored date: "" for an empty text or the zero
// day; false when the text does not read as a date.
bool ReadDateRowText(const QString& AText, QString& AStored);

// Turns the rows into the contact's new item list (row order). Stored
// items of rows that are now empty (and of "Unknown" sex) are added to
// ADelItems. AContactName receives the name row's content.
TKtContactDBList BuildContactItems(const std::vector<TContactRowValues>& ARows, int AContactID,
                                   std::vector<int>& ADelItems, QString& AContactName);

// The namesake reminder's automatic rename: AName + "(" + one character of
// code 64 to 90 + ")".
QString AutoRenameContactName(const QString& AName, QRandomGenerator& ARandom);
