#pragma once

#include "ContactDuplicates.h"
#include "ContactUndo.h"

#include <QDialog>
#include <functional>
#include <unordered_map>
#include <vector>

class QLabel;
class QPushButton;
#include <QAbstractItemModel>

class QTreeView;
class TContactDBModel;

// The groups as a tree for the finder's view: a row a group (checkable,
// its reason and shared value), opening to its contacts (name, first
// phone, first e-mail). Nothing is built per row: the texts are made when
// the view asks for them.
class TDuplicateGroupModel : public QAbstractItemModel {
    Q_OBJECT
public:
    struct TContactLine {
        QString Name, Phone, Email;
    };
    using QAbstractItemModel::QAbstractItemModel;
    void Reset(const std::vector<TDuplicateGroup>* AGroups, std::vector<bool>* ATicked,
               const std::unordered_map<int, TContactLine>* ALines);
    QModelIndex index(int ARow, int AColumn, const QModelIndex& AParent = {}) const override;
    QModelIndex parent(const QModelIndex& AChild) const override;
    int rowCount(const QModelIndex& AParent = {}) const override;
    int columnCount(const QModelIndex& AParent = {}) const override;
    QVariant data(const QModelIndex& AIndex, int ARole) const override;
    bool setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole) override;
    Qt::ItemFlags flags(const QModelIndex& AIndex) const override;
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override;
    // The headers and texts in the language now chosen.
    void Retranslate();

private:
    QString GroupText(const TDuplicateGroup& AGroup) const;
    const std::vector<TDuplicateGroup>* FGroups = nullptr;
    std::vector<bool>* FTicked = nullptr;
    const std::unordered_map<int, TContactLine>* FLines = nullptr;
};

// What the finder asks of the window that opened it.
struct TDuplicatesContext {
    // A group was merged in the review dialog: its undo step, the contacts
    // that went to the trash and the one that was kept.
    std::function<void(TContactUndoStep AStep, const std::vector<int>& AGone, int ASurvivor)> Merged;
    // Merges the groups with the proposed choices, in batches off the
    // interface thread; answers the groups merged (from the first on).
    // AGone receives the contacts that went to the trash.
    std::function<int(QWidget* AParent, const std::vector<std::vector<int>>& AGroups,
                      std::vector<int>& AGone)>
        MergeGroups;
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
    void ShowSummary();
    // Drops the groups (indexes into FGroups), and the contacts of AGone
    // from the groups that remain (a group left with one contact goes too).
    void RemoveGroups(const std::vector<int>& AGroups, const std::vector<int>& AGone);
    void UpdateButtons();

    TContactDBModel& FModel;
    TDuplicatesContext FContext;
    std::vector<TDuplicateGroup> FGroups;
    std::vector<bool> FTicked;
    // The line shown for each contact of a group: name, phone, e-mail.
    std::unordered_map<int, TDuplicateGroupModel::TContactLine> FContactLines;

    QLabel* lblSummary = nullptr;
    QTreeView* tvGroups = nullptr;
    TDuplicateGroupModel* FGroupModel = nullptr;
    QPushButton* btnReview = nullptr;
    QPushButton* btnMergeTicked = nullptr;
    QPushButton* btnClose = nullptr;
};
