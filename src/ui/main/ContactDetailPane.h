#pragma once

#include <QString>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;
class QWidget;
class TContactDBModel;
struct TKtContact;

// The detail pane of the main window: the header (photo, name, Edit and
// Modify Tags) and the detail list, one row per item of the contact with
// the columns FieldName, Content (a read-only one-line edit) and
// FieldTypeName.
struct TContactDetailControls {
    QLabel* imgContactPhoto = nullptr;
    QLabel* txtContactName = nullptr;
    QPushButton* btnEditContact = nullptr;
    QPushButton* btnModifyContactTags = nullptr;
    QTableWidget* lstBoxContactDetail = nullptr;
    QWidget* pnlContactTags = nullptr; // hidden whenever a contact is shown (optional)
};

// One row of the detail list as shown.
struct TContactDetailRow {
    QString FieldName;
    QString Content;
    QString FieldTypeName;
};

// The rows a contact shows, in item order: the field name (translated) on
// the first of consecutive items of a field only; the type name in
// parentheses except for name, nick name, sex, web site and note; notes on
// one line; sex translated; a cell phone followed by where it was issued
// when ASupportCellphoneLocation is on and the phone database knows it; and
// last, when the contact has tags, a "Tags" row with the raw tags text.
std::vector<TContactDetailRow> ContactDetailRows(const TKtContact& AContact, bool ASupportCellphoneLocation);

// Shows AContact: hides the tags panel, loads its photo (the previous one
// stays when the file cannot be read), its name, enables Edit and Modify
// Tags and fills the detail list.
void ShowContactDetail(const TContactDetailControls& AControls, const TContactDBModel& AModel,
                       const TKtContact& AContact, bool ASupportCellphoneLocation);

// Nothing shown: the default photo (at 56 x 56), no name, Edit and Modify
// Tags disabled, no rows. AModel may be null (before a database is open).
void ClearContactDetail(const TContactDetailControls& AControls, const TContactDBModel* AModel);

// The texts of the detail list's rows (what a person reads).
std::vector<TContactDetailRow> ContactDetailRowsShown(const QTableWidget* ATable);
