#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TfrmManageUserTags;
}
class QTreeWidgetItem;
class TContactDBModel;

// The problem with a tag name, as the warning that refuses it (translated
// and filled in), or an empty text when the name may be used: it must not
// be empty and must not hold any of [ ] | ; : , " '. Blanks around a name
// count only for the emptiness; callers pass the trimmed name.
QString UserTagNameProblem(const QString& AName);

// The tag manager ("Tags" button): adds tags (as root, or below the
// selected tag when multi-level tags are on), renames them through a
// prompt that refuses a name another tag bears, deletes them after a
// question. FIsContactTagsChanged tells the main window to reload.
class TfrmManageUserTags : public QDialog {
    Q_OBJECT
public:
    TfrmManageUserTags(TContactDBModel& AModel, bool AIsSupportMutilLevelTags, QWidget* AParent = nullptr);
    ~TfrmManageUserTags() override;

    void RefreshUserTagsTree();
    void btnAddTagClick();
    // The edit and delete commands act on the selected node; a node's own
    // buttons select it first.
    void DoEditUserTagClick();
    void DoDelUserTagClick();
    // The prompt's closing check for a new name of the selected node.
    bool CallBackFuncUserTagValidate(const QString& AValue);
    bool UserTagNameValidate(const QString& AName);

    bool FIsContactTagsChanged = false;
    // The edit and delete buttons of a node (column 1), for tests.
    static QWidget* NodeButton(QTreeWidgetItem* ANode, bool AEdit);

private:
    void LoadUserTagsTree(int AParentID, QTreeWidgetItem* AParentItem);
    QTreeWidgetItem* AddNode(const QString& AName, int AID, QTreeWidgetItem* AParentItem);
    QTreeWidgetItem* SelectedNode() const;

    std::unique_ptr<Ui::TfrmManageUserTags> ui;
    TContactDBModel& FModel;
};
