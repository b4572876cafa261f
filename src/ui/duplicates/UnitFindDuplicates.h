#pragma once

#include "ContactDuplicates.h"
#include "ContactUndo.h"

#include <QDialog>
#include <functional>
#include <unordered_map>
#include <vector>

class QLabel;
class QPushButton;
class QStandardItemModel;
class QTreeView;
class TContactDBModel;

// What the finder asks of the window that opened it.
struct TDuplicatesContext {
    // A group was merged in the review dialog: its undo step, the contacts
    // that went to the trash and the one that was kept.
    std::function<void(TContactUndoStep AStep, const std::vector<int>& AGone, int ASurvivor)> Merged;
    // Merges the groups with the proposed choices, in batches off the
    // interface thread; answers the groups merged (from the first on).
    std::function<int(QWidget* AParent, const std::vector<std::vector<int>>& AGroups)> MergeGroups;
};

// The duplicates found among the contacts: one row a group, with its
// reason, opening to its contacts (name, first phone, first e-mail). The
// surest groups are ticked; namesakes with nothing else in common are listed
// last, as "same name only", and never ticked. "Review and merge…" opens the
// merge dialog for the current group; "Merge ticked" merges the ticked
// groups with the proposed choices (each can be reviewed in the history and
// all of it undone at once).
class TfrmFindDuplicates : public QDialog {
    Q_OBJECT
public:
    TfrmFindDuplicates(TContactDBModel& AModel, TDuplicatesContext AContext, QWidget* AParent = nullptr);
    // Shows the groups found among AContacts.
    void ShowGroups(std::vector<TDuplicateGroup> AGroups, const TKtContactList& AContacts);

    const std::vector<TDuplicateGroup>& Groups() const { return FGroups; }
    bool IsGroupTicked(int AGroup) const;
    void SetGroupTicked(int AGroup, bool ATicked);
    void SetCurrentGroup(int AGroup);
    int CurrentGroup() const;
    void btnReviewClick();
    void btnMergeTickedClick();
    QTreeView* GroupView() const { return tvGroups; }

private:
    void BuildControls();
    void SetTexts();
    void FillModel();
    void RemoveGroups(const std::vector<int>& AGroups);
    void UpdateButtons();

    TContactDBModel& FModel;
    TDuplicatesContext FContext;
    std::vector<TDuplicateGroup> FGroups;
    std::vector<bool> FTicked;
    // The line shown for each contact of a group: name, phone, e-mail.
    std::unordered_map<int, QStringList> FContactLines;

    QLabel* lblSummary = nullptr;
    QTreeView* tvGroups = nullptr;
    QStandardItemModel* FGroupModel = nullptr;
    QPushButton* btnReview = nullptr;
    QPushButton* btnMergeTicked = nullptr;
    QPushButton* btnClose = nullptr;
};
