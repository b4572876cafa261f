#pragma once

#include "ContactMerge.h"

#include <QDialog>
#include <QHash>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class TContactDBModel;

// Reviewing and merging contacts that are the same person.
//
// The contacts stand side by side: one row for each distinct item of any
// of them, a column for each contact marking the ones that hold it, and a
// tick for what the merged contact keeps. Of a field that keeps one value
// (name, nickname, sex, web site, note) one row is ticked at a time; every
// other item is ticked, and repeats were joined already. The person picks
// the contact that is kept (the others go to the trash) and the photo.
// Tags are united. "Merge" carries it out; Step() then holds the undo step
// and the dialog closes with Accepted. Errors are shown; a merge that
// changed nothing leaves the dialog open.
class TfrmMergeContacts : public QDialog {
    Q_OBJECT
public:
    // False from Load when a contact cannot be read.
    TfrmMergeContacts(TContactDBModel& AModel, QWidget* AParent = nullptr);
    bool Load(const std::vector<int>& AContactIDs);

    const std::vector<TMergeSource>& Sources() const { return FSources; }
    const std::vector<TMergeRow>& Rows() const { return FRows; }
    int SurvivorID() const { return FSurvivorID; }
    void SetSurvivor(int AContactID);
    int PhotoFromID() const;
    void SetPhotoFrom(int AContactID);
    // Ticks or clears row ARow, as a click on its box does.
    void SetRowKept(int ARow, bool AKept);
    TContactMergePlan Plan() const;
    void btnMergeClick();
    const TContactUndoStep& Step() const { return FStep; }
    // The ids of the contacts merged away (valid after Accepted).
    const std::vector<int>& MergedAway() const { return FMergedAway; }
    QTableWidget* ItemTable() const { return tblItems; }

private:
    void BuildControls();
    void SetTexts();
    void FillSurvivors();
    void FillPhotos();
    void FillTable();
    void ShowTags();
    void ItemChanged(QTableWidgetItem* AItem);
    QString ContactCaption(const TMergeSource& ASource) const;
    QString ItemLabel(const TContactVersionItem& AItem) const;
    void ReadCatalogue();

    TContactDBModel& FModel;
    std::vector<TMergeSource> FSources;
    std::vector<TMergeRow> FRows;
    int FSurvivorID = 0;
    TContactUndoStep FStep;
    std::vector<int> FMergedAway;
    QHash<int, QString> FFieldNames; // by field id, untranslated
    QHash<int, QString> FTypeNames;  // by field type id, untranslated
    bool FFilling = false;

    QLabel* lblIntro = nullptr;
    QLabel* lblSurvivor = nullptr;
    QComboBox* cboSurvivor = nullptr;
    QLabel* lblPhoto = nullptr;
    QComboBox* cboPhoto = nullptr;
    QTableWidget* tblItems = nullptr;
    QLabel* lblTags = nullptr;
    QPushButton* btnMerge = nullptr;
    QPushButton* btnCancel = nullptr;
};
