/*
 * Lets the user add, rename and delete tags in a tree whose second column holds each row's
 * buttons. An action checks the name or asks first, then changes the model; only when that
 * succeeds does it set FIsContactTagsChanged and update the tree. Renaming and deleting also hand
 * the old name to ReplaceContactTags, so that the contacts follow. The tree is built from the
 * model by parent ID, and later changes normally touch one node.
 */
#include "UnitManageUserTags.h"

#include "ContactDBModel.h"
#include "DialogService.h"
#include "FixedTextTranslator.h"
#include "LangTable.h"
#include "UserTagsTree.h"
#include "ui_UnitManageUserTags.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QToolButton>
#include <QTreeWidgetItemIterator>

namespace {

// The key is translated with its placeholder still in it, and the value is put in afterwards. Only
// the first %s is replaced, so one inside the value stays as text; a translation without it is
// returned unchanged.
QString FillOne(const QString& AKey, const QString& AValue) {
    QString text = LangTranslate(AKey);
    if (const qsizetype at = text.indexOf(QStringLiteral("%s")); at >= 0)
        text.replace(at, 2, AValue);
    return text;
}

} // namespace

// An empty result means the name is acceptable; otherwise it is the translated message to show.
QString UserTagNameProblem(const QString& AName) {
    if (AName.isEmpty())
        return LangTranslate(QStringLiteral("Tag name can not be empty!"));
    static const QString forbidden = QStringLiteral("[]|;:,\"'");
    // The message lists all forbidden characters, not the one that was found.
    for (QChar c : AName)
        if (forbidden.contains(c))
            return FillOne(QStringLiteral("Invalid char \"%s\" in tag name!"),
                           QStringLiteral(" [ ] | ; : , \" ' "));
    return QString();
}

TfrmManageUserTags::TfrmManageUserTags(TContactDBModel& AModel, bool AIsSupportMutilLevelTags,
                                       QWidget* AParent)
    : QDialog(AParent), ui(std::make_unique<Ui::TfrmManageUserTags>()), FModel(AModel) {
    ui->setupUi(this);
    // A stretched last section would override the mode of column 1; switched off, the names take
    // the free width and the buttons just what they need.
    ui->tvUserTags->header()->setStretchLastSection(false);
    ui->tvUserTags->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    ui->tvUserTags->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    FixedTexts().Register(this);
    FixedTexts().SetTranslatedText(this, "windowTitle", QStringLiteral("Contact Tags"));
    FIsContactTagsChanged = false;
    // With flat tags the box is hidden but stays checked, so btnAddTagClick then puts every new
    // tag at the root.
    ui->chkbxAddTagAsRoot->setVisible(AIsSupportMutilLevelTags);
    ui->chkbxAddTagAsRoot->setChecked(true);
    connect(ui->btnAddTag, &QPushButton::clicked, this, &TfrmManageUserTags::btnAddTagClick);
    connect(ui->edtNewTagName, &QLineEdit::returnPressed, this, &TfrmManageUserTags::btnAddTagClick);
    connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::accept);
    RefreshUserTagsTree();
}

TfrmManageUserTags::~TfrmManageUserTags() = default;

void TfrmManageUserTags::RefreshUserTagsTree() {
    ui->tvUserTags->clear();
    // Parent 0 stands for the root, the same value btnAddTagClick uses for a root tag.
    LoadUserTagsTree(0, nullptr);
    ui->tvUserTags->expandAll();
}

void TfrmManageUserTags::LoadUserTagsTree(int AParentID, QTreeWidgetItem* AParentItem) {
    TObjectList<TKtUserTagsDB> tags;
    FModel.ListUserTags(tags, AParentID);
    for (const auto& tag : tags) {
        // A parent chain that loops back shows each tag once.
        bool shown = false;
        // Compares the tag with all nodes above it: tag 5 listed under 7 is skipped when 7 already
        // hangs below 5. Without this the recursion would not end.
        for (QTreeWidgetItem* p = AParentItem; p && !shown; p = p->parent())
            shown = TagID(p) == tag->FID;
        if (shown)
            continue;
        QTreeWidgetItem* node = AddNode(tag->FName, tag->FID, AParentItem);
        LoadUserTagsTree(tag->FID, node);
    }
}

// Finds a row's button by the object names set in AddNode, so both places must use the same ones.
// Returns null for a null node, one outside a tree or one without buttons.
QWidget* TfrmManageUserTags::NodeButton(QTreeWidgetItem* ANode, bool AEdit) {
    QWidget* holder = ANode && ANode->treeWidget() ? ANode->treeWidget()->itemWidget(ANode, 1) : nullptr;
    return holder ? holder->findChild<QWidget*>(AEdit ? QStringLiteral("EditUserTag")
                                                      : QStringLiteral("DelUserTag"))
                  : nullptr;
}

QTreeWidgetItem* TfrmManageUserTags::AddNode(const QString& AName, int AID, QTreeWidgetItem* AParentItem) {
    // Creating the node with its parent inserts it into the tree, which must happen before
    // setItemWidget can attach the buttons to it.
    auto* node = AParentItem ? new QTreeWidgetItem(AParentItem) : new QTreeWidgetItem(ui->tvUserTags);
    SetUserTagNode(node, AName, AID);
    auto* holder = new QWidget;
    holder->setProperty("ktDataTexts", true);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto button = [&](const char* AObjectName, const char* AText, void (TfrmManageUserTags::*AHandler)()) {
        auto* b = new QToolButton(holder);
        b->setObjectName(QString::fromLatin1(AObjectName));
        b->setProperty("ktDataTexts", true);
        b->setText(LangTranslate(QString::fromLatin1(AText)));
        b->setAutoRaise(true);
        // The handlers take no argument and find their row through SelectedNode(), so the
        // selection has to be set before the call.
        connect(b, &QToolButton::clicked, this, [this, node, AHandler] {
            // The node whose button was pressed becomes the selected one.
            ui->tvUserTags->setCurrentItem(node);
            (this->*AHandler)();
        });
        layout->addWidget(b);
    };
    button("EditUserTag", "Edit", &TfrmManageUserTags::DoEditUserTagClick);
    button("DelUserTag", "Delete", &TfrmManageUserTags::DoDelUserTagClick);
    // The tree owns the holder, and with it the buttons, from here on.
    ui->tvUserTags->setItemWidget(node, 1, holder);
    return node;
}

// Returns the first selected node in tree order, or null when nothing is selected.
QTreeWidgetItem* TfrmManageUserTags::SelectedNode() const {
    for (QTreeWidgetItemIterator it(ui->tvUserTags); *it; ++it)
        if ((*it)->isSelected())
            return *it;
    return nullptr;
}

bool TfrmManageUserTags::UserTagNameValidate(const QString& AName) {
    const QString problem = UserTagNameProblem(AName);
    if (problem.isEmpty())
        return true;
    Dialogs().ShowWarning(this, problem);
    return false;
}

void TfrmManageUserTags::btnAddTagClick() {
    // The name is stored as typed; trimming serves only the checks.
    const QString name = ui->edtNewTagName->text();
    if (!UserTagNameValidate(name.trimmed()))
        return;
    // A new tag has no ID yet, so 0 is passed where renaming passes the ID of the edited tag.
    if (!FModel.UserTagValidate(0, name)) {
        Dialogs().ShowWarning(this, FillOne(QStringLiteral("Tag name \"%s\" exists!"), name));
        return;
    }
    // Stays null for a root tag, which makes AddNode below put the node at the top level.
    QTreeWidgetItem* parent = nullptr;
    bool added = false;
    if (ui->chkbxAddTagAsRoot->isChecked()) {
        added = FModel.AddUserTag(name, 0);
    } else if ((parent = SelectedNode())) {
        added = FModel.AddUserTag(name, TagID(parent));
    } else {
        Dialogs().ShowWarning(this, QStringLiteral("Please select a tag item as parent tag!"));
        return;
    }
    if (!added)
        return;
    FIsContactTagsChanged = true;
    // AddUserTag reports only success, so the ID is looked up by name. Without a valid ID the node
    // could not be edited or deleted later, and the tree is reloaded instead.
    const int id = FModel.GetUserTagIDByName(name);
    if (id < 1) {
        RefreshUserTagsTree();
        return;
    }
    AddNode(name, id, parent);
    if (parent)
        parent->setExpanded(true);
}

// Judges the value typed into the prompt of DoEditUserTagClick. A refused name is explained by a
// warning here; only the case without a selected node returns false silently.
bool TfrmManageUserTags::CallBackFuncUserTagValidate(const QString& AValue) {
    QTreeWidgetItem* node = SelectedNode();
    if (!node)
        return false;
    if (!UserTagNameValidate(AValue.trimmed()))
        return false;
    if (FModel.UserTagValidate(TagID(node), AValue))
        return true;
    Dialogs().ShowWarning(this, FillOne(QStringLiteral("Tag name \"%s\" exists!"), AValue));
    return false;
}

void TfrmManageUserTags::DoEditUserTagClick() {
    QTreeWidgetItem* node = SelectedNode();
    if (!node)
        return;
    // Kept for the comparison below and for ReplaceContactTags, which looks for the tag by its old
    // name.
    const QString oldName = node->text(0);
    QString value = oldName;
    if (!Dialogs().Prompt(this, QStringLiteral("Edit Tag"), ui->lblTagName->text(), value,
                          [this](const QString& AValue) { return CallBackFuncUserTagValidate(AValue); }))
        return;
    // Confirming the unchanged name counts as no change: neither the model nor the flag is
    // touched.
    if (value == oldName)
        return;
    if (!FModel.EditUserTag(TagID(node), value))
        return;
    FIsContactTagsChanged = true;
    // Runs only after the tag itself was renamed, so a refused edit leaves the contacts as they
    // were.
    FModel.ReplaceContactTags(oldName, value);
    SetUserTagNode(node, value, TagID(node));
}

void TfrmManageUserTags::DoDelUserTagClick() {
    QTreeWidgetItem* node = SelectedNode();
    if (!node)
        return;
    // Copied now because the name is needed for the question and again for the contacts after the
    // tag has left the model.
    const QString name = node->text(0);
    if (!Dialogs().AskYesNo(this, FillOne(QStringLiteral("Delete tag \"%s\"?"), name)))
        return;
    if (!FModel.DelUserTag(TagID(node)))
        return;
    FIsContactTagsChanged = true;
    FModel.ReplaceContactTags(name, QString());
    delete node; // its sub-tags' nodes go with it
}
