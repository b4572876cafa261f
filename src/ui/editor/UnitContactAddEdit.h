#pragma once

#include "ContactData.h"
#include "ContactEditRules.h"

struct TContactSaveRequest;
struct TContactUndoStep;

#include <QDialog>
#include <QImage>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace Ui {
class TfrmContactAddEdit;
}
class QListWidgetItem;
class QTreeWidget;
class TContactDBModel;
class TContactItemRow;

enum class TContactStatus : int { csAdd = 0, csEdit = 1 };

// The editor of one contact (new or stored): one row per field of the
// user's catalogue, extra rows for fields with several values, the photo
// and the contact's tags. Created once and reused: LoadContact prepares it,
// exec() shows it; it answers Accepted when the contact was stored.
//
// Save validates the rows, turns them into the contact's items, asks the
// namesake reminder when other contacts bear the name, stores the contact,
// its tags and its photo, reloads it and records the sync job (also when
// storing failed).
class TfrmContactAddEdit : public QDialog {
    Q_OBJECT
public:
    struct TContext {
        std::function<TContactDBModel*()> Model;     // null: nothing can be stored
        std::function<QString()> CurrentUserTagName; // tag selected in the main tree ("" none)
        std::function<bool()> SupportNamesakeRemind; // read at every save
        // Takes each stored change for the session's undo (null: none kept).
        std::function<void(TContactUndoStep)> PushUndo;
    };

    explicit TfrmContactAddEdit(QWidget* AParent = nullptr);
    ~TfrmContactAddEdit() override;

    // Default: the session's model, no selected tag, the user's option.
    void SetContext(TContext AContext);

    // Prepares the dialog for AContactData (not owned; for csEdit the record
    // of the contact list, changed in place on saving).
    void LoadContact(TKtContact* AContactData, TContactStatus AContactStatus);

    void btnSaveClick();
    void btnContactPhotoClick();
    // The stored contact's kept versions (Alt+H); after a version was
    // restored the record is read again and the editor closes with Accepted.
    void btnHistoryClick();
    // The add (+) or remove (-) button of the selected row.
    void DoFieldTypeAddDelClick(QWidget* ASender);

    // The namesake check: 13 without namesake, else the reminder's result
    // (1 Auto Rename, 11 Continue, 2 Cancel, 0 closed).
    int ConfirmContactNamesake(const QString& AContactName, int AContactID, TContactStatus AContactStatus);

    // Rows for tests and the window: the row widget of an entry, the
    // values each row holds now, the first row of a field title.
    int RowCount() const;
    TContactItemRow* Row(int AIndex) const;
    int FindContactItemRow(const QString& ATitle) const;
    std::vector<TContactRowValues> RowValues() const;
    void SelectRow(int AIndex);
    QTreeWidget* UserTagsTree() const;

    TKtContact* FContactData = nullptr;
    TContactStatus FContactStatus = TContactStatus::csAdd;
    TObjectList<TKtContactFieldDB> FContactFieldDBList;
    // Stored items whose rows were removed since the rows were built.
    std::vector<int> FDelItems;
    bool FIsContactPhotoChanged = false;
    bool FIsContactPhotoClear = false;
    // The picture imgContactPhoto shows (the photo editor's 75 x 75 result
    // after a change).
    QImage FContactPhoto;

private:
    TContactDBModel* Model() const;
    void InitAddContact();
    void InitEditContact();
    void BuildContactItemRows();
    void LoadContactPhoto(const TKtContact* AContact);
    void ShowPhoto(const QImage& AImage);
    // A new row for AField at AIndex (-1: at the end); AFirst gives it the
    // label and, for multi-value fields, the add button.
    TContactItemRow* InsertContactItemRow(int AIndex, const TKtContactFieldDB& AField, bool AFirst);
    void FillRowFromItem(TContactItemRow* ARow, const TKtContactDB& AItem);
    // Shows the first row that does not pass the checks; false when all pass.
    bool ShowFirstInvalidRow(const std::vector<TContactRowValues>& AValues);
    // Asks about a namesake when the option is on; renames the request's
    // contact when the person chooses that. False: the person stopped.
    bool SettleNamesake(TContactSaveRequest& ARequest);

    // The types of each field, read once per preparation.
    const TObjectList<TKtContactFieldTypeDB>& FieldTypes(int AFieldID);

    std::unique_ptr<Ui::TfrmContactAddEdit> ui;
    TContext FContext;
    std::map<int, TObjectList<TKtContactFieldTypeDB>> FFieldTypes;
};
