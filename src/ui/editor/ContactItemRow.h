#pragma once

#include "ContactData.h"
#include "ContactEditRules.h"

#include <QWidget>

class QCalendarWidget;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;

// One row of the contact editor, laid out by its kind. Its named parts:
//   FieldName        the label (the field's name on a field's first row)
//   Content          the editing control (QLineEdit, QPlainTextEdit,
//                    QComboBox for sex; dates are typed into a QLineEdit)
//   btnCalendar      date rows: opens a calendar below the date (also
//                    Alt+Down and F4 in the date), whose chosen day
//                    replaces the text
//   FieldTypeName    the type combo of multi-value rows, or a hidden label
//                    holding the field's single type
//   FieldTypeAddDel  the add (+, tag 1) or remove (-, tag 0) button
//   Company, Position the job row's two edits
// The stored item IDs (ItemID, CompanyItemID, PositionItemID) are kept in
// the row.
class TContactItemRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 30;
    static constexpr int kMemoHeight = 60;

    TContactItemRow(const TKtContactFieldDB& AField, TContactRowKind AKind, QWidget* AParent = nullptr);

    // Type values: the single type of the field (hidden label), the combo of
    // the field's types (first selected) or the job edits' types.
    void SetSingleFieldType(const TObjectList<TKtContactFieldTypeDB>& ATypes);
    void FillFieldTypeCombo(const TObjectList<TKtContactFieldTypeDB>& ATypes);
    void SetJobFieldTypes(const TObjectList<TKtContactFieldTypeDB>& ATypes);
    void FillSexCombo();
    // The add (tag 1) or remove (tag 0) button.
    void SetAddDelButton(int ATag);
    int AddDelTag() const { return FAddDelTag; }

    void SetLabel(const QString& AText);
    // Loads a stored item into the row (job: into the slot of its type).
    void LoadItem(const TKtContactDB& AItem);
    // Selects the type entry whose key is AType; none selects nothing.
    void SelectFieldType(const QString& AType);
    TContactRowValues Values() const;

    int Height() const;
    TContactRowKind Kind() const { return FKind; }
    const TKtContactFieldDB& Field() const { return FField; }
    int ItemID() const { return FItemID; }
    int CompanyItemID() const { return FCompanyItemID; }
    int PositionItemID() const { return FPositionItemID; }
    // The control that gets the focus when the row is refused.
    QWidget* ContentControl() const;
    void SetContentText(const QString& AText);
    QString ContentText() const;

    QLabel* FieldName = nullptr;
    QLineEdit* edtContent = nullptr;
    QPlainTextEdit* mmContent = nullptr;
    QComboBox* cmbbxSex = nullptr;
    QToolButton* btnCalendar = nullptr;
    QComboBox* cmbbxFieldType = nullptr;
    QLabel* lblFieldType = nullptr;
    QToolButton* FieldTypeAddDel = nullptr;
    QLineEdit* Company = nullptr;
    QLineEdit* Position = nullptr;

    // Date rows: shows the calendar on the typed date's month (today's
    // when the text is no date); the popup and its calendar are made on
    // first use. Both are null before that.
    void ShowCalendar();
    QFrame* CalendarPopup() const { return FCalendarPopup; }
    QCalendarWidget* Calendar() const { return FCalendar; }

signals:
    // The row's own controls got the focus or its button was pressed.
    void Activated(TContactItemRow* ARow);
    void AddDelClicked(TContactItemRow* ARow);

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    TKtContactFieldDB FField;
    TContactRowKind FKind;
    int FItemID = 0;
    int FCompanyItemID = 0;
    int FPositionItemID = 0;
    int FAddDelTag = -1;
    TRowFieldType FSingleType;
    TRowFieldType FCompanyType;
    TRowFieldType FPositionType;
    TRowFieldType FStoredType; // the loaded item's type
    // What the row was loaded with: the stored content and the row's text
    // right after loading (a date shows in its screen form).
    QString FStoredContent;
    QString FLoadedText;
    QString FLoadedCompany, FLoadedPosition;
    bool FLoaded = false, FCompanyLoaded = false, FPositionLoaded = false;
    QFrame* FCalendarPopup = nullptr;
    QCalendarWidget* FCalendar = nullptr;
};
