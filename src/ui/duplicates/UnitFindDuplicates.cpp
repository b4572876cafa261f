/*
 * Shows groups of suspected duplicate contacts in a tree and starts their merging, one group under
 * review or all ticked ones at once. The dialog owns the groups, their ticks and the contact
 * lines; the tree model only points to them, so each replacement of that data has to be followed
 * by FillModel, which resets the model. Ticks go through the model's setData, whose dataChanged
 * signal refreshes the buttons. After a merge, RemoveGroups takes out the finished groups and the
 * contacts that are gone, then refills the view.
 */
#include "UnitFindDuplicates.h"

#include "ContactDBModel.h"
#include "DialogService.h"
#include "FixedTextTranslator.h"
#include "LangTable.h"
#include "UnitMergeContacts.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <unordered_set>

namespace {

enum TGroupColumn { gcContacts = 0, gcPhone = 1, gcEmail = 2 };

// Returns the first item with this title whose content isn't blank, with line breaks and runs of
// spaces reduced to single spaces so it fits one row. A contact without an item list, or without
// such an item, gives an empty text.
QString FirstOf(const TKtContact& AContact, const char* ATitle) {
    if (AContact.FContactObj)
        for (const auto& item : *AContact.FContactObj)
            if (item->FFieldTitle == QLatin1String(ATitle) && !item->FContent.trimmed().isEmpty())
                return item->FContent.simplified();
    return {};
}

QString ConfidenceText(TDuplicateConfidence AConfidence) {
    switch (AConfidence) {
    case TDuplicateConfidence::High:
        return LangTranslate(QStringLiteral("very likely"));
    case TDuplicateConfidence::Medium:
        return LangTranslate(QStringLiteral("likely"));
    case TDuplicateConfidence::Low:
        break;
    }
    return LangTranslate(QStringLiteral("unsure"));
}

} // namespace

// The model keeps these pointers and owns none of the data, so all three must outlive it or be
// replaced by another Reset. ATicked must have one entry for each group, in the same order,
// because rows index both. Until the first Reset FGroups is null and the model reports no rows.
void TDuplicateGroupModel::Reset(const std::vector<TDuplicateGroup>* AGroups, std::vector<bool>* ATicked,
                                 const std::unordered_map<int, TContactLine>* ALines) {
    beginResetModel();
    FGroups = AGroups;
    FTicked = ATicked;
    FLines = ALines;
    endResetModel();
}

// Texts are translated each time the view asks, so it is enough to announce the change. Only the
// group rows need it: names, phones and e-mails are shown untranslated. The row check avoids
// building an index for row -1 when there are no groups.
void TDuplicateGroupModel::Retranslate() {
    emit headerDataChanged(Qt::Horizontal, 0, gcEmail);
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, 0));
}

// A group row's internal id is 0; a contact row's is its group's row + 1.
QModelIndex TDuplicateGroupModel::index(int ARow, int AColumn, const QModelIndex& AParent) const {
    if (!hasIndex(ARow, AColumn, AParent))
        return {};
    // The id lets parent() find the group without a lookup. The second contact of the group in row
    // 3 gets row 1 and id 4, and parent() turns 4 back into row 3. The added 1 keeps the contacts
    // of group 0 apart from group rows, which have id 0.
    return createIndex(ARow, AColumn, AParent.isValid() ? quintptr(AParent.row() + 1) : quintptr(0));
}

QModelIndex TDuplicateGroupModel::parent(const QModelIndex& AChild) const {
    if (!AChild.isValid() || AChild.internalId() == 0)
        return {};
    // Parents are given in column 0, the only column that rowCount reports children for.
    return createIndex(int(AChild.internalId() - 1), 0, quintptr(0));
}

int TDuplicateGroupModel::rowCount(const QModelIndex& AParent) const {
    if (!FGroups)
        return 0;
    if (!AParent.isValid())
        return int(FGroups->size());
    // Only column 0 of a group row has children. A contact row has a nonzero id and gets 0, which
    // ends the tree at two levels.
    if (AParent.internalId() == 0 && AParent.column() == 0)
        return int((*FGroups)[size_t(AParent.row())].ContactIDs.size());
    return 0;
}

int TDuplicateGroupModel::columnCount(const QModelIndex&) const {
    return 3;
}

// Needs a group with at least one contact, since it reads the first id. If that contact has no
// line, the shared value is shown as the finder stored it.
QString TDuplicateGroupModel::GroupText(const TDuplicateGroup& AGroup) const {
    // A name is shown as the first contact writes it, not case-folded.
    QString shared = AGroup.SharedValue;
    if (AGroup.Reason == TDuplicateReason::SameNameOnly)
        if (const auto line = FLines->find(AGroup.ContactIDs.front()); line != FLines->end())
            shared = line->second.Name;
    // The arguments fill the placeholders in order, and numbers are passed as text even for %d. A
    // translation therefore has to keep the order of reason, value, count and confidence.
    return FillFormat(LangTranslate(QStringLiteral("%s: %s (%d contacts, %s)")),
                      {LangTranslate(DuplicateReasonText(AGroup.Reason)), shared,
                       QString::number(AGroup.ContactIDs.size()), ConfidenceText(AGroup.Confidence())});
}

QVariant TDuplicateGroupModel::data(const QModelIndex& AIndex, int ARole) const {
    if (!AIndex.isValid() || !FGroups)
        return {};
    // A group row has content in column 0 only, which the view stretches over the whole row.
    // FTicked supplies the check box.
    if (AIndex.internalId() == 0) {
        if (AIndex.column() != 0)
            return {};
        if (ARole == Qt::DisplayRole)
            return GroupText((*FGroups)[size_t(AIndex.row())]);
        if (ARole == Qt::CheckStateRole)
            return (*FTicked)[size_t(AIndex.row())] ? Qt::Checked : Qt::Unchecked;
        return {};
    }
    if (ARole != Qt::DisplayRole)
        return {};
    const int id = (*FGroups)[AIndex.internalId() - 1].ContactIDs[size_t(AIndex.row())];
    const auto line = FLines->find(id);
    // A contact without a line still shows its number, so the row can be told apart; its phone and
    // e-mail stay empty.
    if (line == FLines->end())
        return AIndex.column() == gcContacts ? QVariant(QString::number(id)) : QVariant();
    switch (AIndex.column()) {
    case gcContacts:
        return line->second.Name;
    case gcPhone:
        return line->second.Phone;
    default:
        return line->second.Email;
    }
}

// Only the check box of a group row can be changed. Any value other than Qt::Checked counts as not
// ticked. The signal makes the view repaint and the dialog update its merge button.
bool TDuplicateGroupModel::setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole) {
    if (!AIndex.isValid() || AIndex.internalId() != 0 || AIndex.column() != 0 || ARole != Qt::CheckStateRole)
        return false;
    (*FTicked)[size_t(AIndex.row())] = AValue.toInt() == Qt::Checked;
    emit dataChanged(AIndex, AIndex, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags TDuplicateGroupModel::flags(const QModelIndex& AIndex) const {
    if (!AIndex.isValid())
        return Qt::NoItemFlags;
    if (AIndex.internalId() == 0 && AIndex.column() == 0)
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant TDuplicateGroupModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
    if (AOrientation != Qt::Horizontal || ARole != Qt::DisplayRole)
        return {};
    static const char* const titles[] = {"Contacts", "Phone", "Email"};
    return ASection >= 0 && ASection < 3 ? LangTranslate(QString::fromLatin1(titles[ASection])) : QVariant();
}

TfrmFindDuplicates::TfrmFindDuplicates(TContactDBModel& AModel, TDuplicatesContext AContext, QWidget* AParent)
    : QDialog(AParent), FModel(AModel), FContext(std::move(AContext)) {
    setObjectName(QStringLiteral("frmFindDuplicates"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(720, 480);
    BuildControls();
    FixedTexts().Register(this);
    FixedTexts().SetTranslatedText(this, "windowTitle", QStringLiteral("Find Duplicates"));
    // The window title was handed to the translator above; the button texts, the tree and the
    // summary are made by this dialog and have to be made again here. Ticks, selection and
    // expanded rows survive, because the model isn't reset.
    connect(&FixedTexts(), &TFixedTextTranslator::LanguageChanged, this, [this] {
        SetTexts();
        FGroupModel->Retranslate();
        ShowSummary();
    });
}

void TfrmFindDuplicates::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    lblSummary = new QLabel(this);
    lblSummary->setObjectName(QStringLiteral("lblSummary"));
    lblSummary->setWordWrap(true);
    layout->addWidget(lblSummary);
    tvGroups = new QTreeView(this);
    tvGroups->setObjectName(QStringLiteral("tvGroups"));
    // Must exist before setModel and before the connection to dataChanged below.
    FGroupModel = new TDuplicateGroupModel(this);
    tvGroups->setModel(FGroupModel);
    tvGroups->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvGroups->setUniformRowHeights(true);
    layout->addWidget(tvGroups, 1);
    auto* buttons = new QDialogButtonBox(this);
    // The buttons start without text; SetTexts fills them at the end, and again at each change of
    // language.
    btnReview = buttons->addButton(QString(), QDialogButtonBox::ActionRole);
    btnReview->setObjectName(QStringLiteral("btnReview"));
    btnMergeTicked = buttons->addButton(QString(), QDialogButtonBox::ActionRole);
    btnMergeTicked->setObjectName(QStringLiteral("btnMergeTicked"));
    btnClose = buttons->addButton(QString(), QDialogButtonBox::RejectRole);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    layout->addWidget(buttons);
    connect(btnReview, &QPushButton::clicked, this, &TfrmFindDuplicates::btnReviewClick);
    connect(btnMergeTicked, &QPushButton::clicked, this, &TfrmFindDuplicates::btnMergeTickedClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(tvGroups, &QTreeView::doubleClicked, this, [this] { btnReviewClick(); });
    // Covers ticks made with the mouse as well as those made by SetGroupTicked, since both go
    // through setData.
    connect(FGroupModel, &QAbstractItemModel::dataChanged, this, [this] { UpdateButtons(); });
    SetTexts();
}

void TfrmFindDuplicates::SetTexts() {
    btnReview->setText(LangTranslate(QStringLiteral("Review and merge…")));
    btnMergeTicked->setText(LangTranslate(QStringLiteral("Merge ticked groups")));
    btnClose->setText(LangTranslate(QStringLiteral("Close")));
}

// Replaces all shown data. The model still points to these members while they change, so nothing
// between here and FillModel may let the view ask for rows. FTicked is built in step with FGroups,
// one entry a group.
void TfrmFindDuplicates::ShowGroups(std::vector<TDuplicateGroup> AGroups, const TKtContactList& AContacts) {
    FGroups = std::move(AGroups);
    FTicked.clear();
    for (const TDuplicateGroup& group : FGroups)
        FTicked.push_back(group.PreSelected());
    // Collects the ids that occur in some group, so that lines are made only for contacts that can
    // be shown. A contact in two groups is listed once here and shares one line.
    std::unordered_set<int> shown;
    for (const TDuplicateGroup& group : FGroups)
        shown.insert(group.ContactIDs.begin(), group.ContactIDs.end());
    FContactLines.clear();
    for (const auto& contact : AContacts)
        if (shown.count(contact->FContactID))
            FContactLines.emplace(contact->FContactID, TDuplicateGroupModel::TContactLine{
                                                           contact->FContactName, FirstOf(*contact, "Phone"),
                                                           FirstOf(*contact, "Email")});
    FillModel();
    if (!FGroups.empty())
        SetCurrentGroup(0);
}

// Resets the model, which makes the view forget its expanded and spanned rows, so both are set
// again for each group. Rows the user had opened or closed by hand return to this default.
void TfrmFindDuplicates::FillModel() {
    FGroupModel->Reset(&FGroups, &FTicked, &FContactLines);
    // The groups that are probably one person open; namesakes stay closed.
    for (int g = 0; g < int(FGroups.size()); ++g) {
        tvGroups->setFirstColumnSpanned(g, QModelIndex(), true);
        if (FGroups[size_t(g)].Reason != TDuplicateReason::SameNameOnly)
            tvGroups->expand(FGroupModel->index(g, 0));
    }
    tvGroups->header()->setSectionResizeMode(gcContacts, QHeaderView::Stretch);
    ShowSummary();
}

void TfrmFindDuplicates::ShowSummary() {
    // Counts the groups linked by more than a name; the rest are the namesakes. With 5 groups, 2
    // of them SameNameOnly, the text gets 3 and 2.
    const int linked = int(std::count_if(FGroups.begin(), FGroups.end(), [](const TDuplicateGroup& AGroup) {
        return AGroup.Reason != TDuplicateReason::SameNameOnly;
    }));
    lblSummary->setText(
        FGroups.empty()
            ? LangTranslate(QStringLiteral("No duplicates were found."))
            : FillFormat(LangTranslate(QStringLiteral(
                             "%d groups of contacts that are probably the same person, and %d "
                             "groups that only share a name (never merged unless you choose to).")),
                         {QString::number(linked), QString::number(int(FGroups.size()) - linked)}));
    UpdateButtons();
}

// An index out of range answers false instead of reading past FTicked.
bool TfrmFindDuplicates::IsGroupTicked(int AGroup) const {
    return AGroup >= 0 && AGroup < int(FTicked.size()) && FTicked[size_t(AGroup)];
}

// Goes through the model rather than writing FTicked directly, so the view and the buttons follow.
// For a row out of range index() is invalid and setData refuses it.
void TfrmFindDuplicates::SetGroupTicked(int AGroup, bool ATicked) {
    FGroupModel->setData(FGroupModel->index(AGroup, gcContacts), ATicked ? Qt::Checked : Qt::Unchecked,
                         Qt::CheckStateRole);
}

void TfrmFindDuplicates::SetCurrentGroup(int AGroup) {
    tvGroups->setCurrentIndex(FGroupModel->index(AGroup, gcContacts));
}

// Climbs from a contact row to its group, so a review can start from either. Answers -1 when
// nothing is current.
int TfrmFindDuplicates::CurrentGroup() const {
    QModelIndex index = tvGroups->currentIndex();
    while (index.parent().isValid())
        index = index.parent();
    return index.isValid() ? index.row() : -1;
}

void TfrmFindDuplicates::UpdateButtons() {
    btnReview->setEnabled(!FGroups.empty());
    btnMergeTicked->setEnabled(std::find(FTicked.begin(), FTicked.end(), true) != FTicked.end());
}

// Indexes in AGroups refer to FGroups as it is on entry and must be in range. Suppose the groups
// are {1,2}, {2,3,4} and {2,5}; the first was merged and contact 2 is gone. The first is dropped,
// the second becomes {3,4} and stays, and the third is left with only 5 and goes too.
void TfrmFindDuplicates::RemoveGroups(const std::vector<int>& AGroups, const std::vector<int>& AGone) {
    std::vector<bool> drop(FGroups.size(), false);
    for (int g : AGroups)
        drop[size_t(g)] = true;
    const std::unordered_set<int> gone(AGone.begin(), AGone.end());
    std::vector<TDuplicateGroup> groups;
    std::vector<bool> ticked;
    for (size_t g = 0; g < FGroups.size(); ++g) {
        if (drop[g])
            continue;
        TDuplicateGroup& group = FGroups[g];
        std::erase_if(group.ContactIDs, [&gone](int AID) { return gone.count(AID) > 0; });
        if (group.ContactIDs.size() < 2)
            continue;
        // The tick moves along with its group, which keeps the two lists in step.
        groups.push_back(std::move(group));
        ticked.push_back(FTicked[g]);
    }
    for (int id : AGone)
        FContactLines.erase(id);
    // The smallest removed row is where the next group moves up to, so the selection stays near
    // the last work. If row 2 of three was removed, min(2, 1) selects the new last row, 1.
    const int current = AGroups.empty() ? 0 : *std::min_element(AGroups.begin(), AGroups.end());
    FGroups = std::move(groups);
    FTicked = std::move(ticked);
    FillModel();
    if (!FGroups.empty())
        SetCurrentGroup(std::min(current, int(FGroups.size()) - 1));
}

// Reviews the current group in a modal merge dialog and drops it once merged. Cancelling leaves
// the list as it was.
void TfrmFindDuplicates::btnReviewClick() {
    const int g = CurrentGroup();
    if (g < 0)
        return;
    TfrmMergeContacts merge(FModel, this);
    // The contacts are read again here, as the list may be older than the database. When that
    // fails, the group is dropped with no contact marked as gone, so other groups keep theirs.
    if (!merge.Load(FGroups[size_t(g)].ContactIDs)) {
        Dialogs().ShowError(this, LangTranslate(QStringLiteral("These contacts were changed or deleted "
                                                               "meanwhile; find the duplicates again.")));
        RemoveGroups({g}, {});
        return;
    }
    if (merge.exec() != QDialog::Accepted)
        return;
    // The merge dialog also accepts after a merge that was done only in part, so the undo step is
    // handed over in that case too.
    if (FContext.Merged)
        FContext.Merged(merge.Step(), merge.MergedAway(), merge.SurvivorID());
    RemoveGroups({g}, merge.MergedAway());
}

// The two lists run in parallel: the entry at a position in groups belongs to the row at the same
// position in ticked. This is what lets a mere count tell which rows are finished.
void TfrmFindDuplicates::btnMergeTickedClick() {
    std::vector<int> ticked;
    std::vector<std::vector<int>> groups;
    for (size_t g = 0; g < FGroups.size(); ++g)
        if (FTicked[g]) {
            ticked.push_back(int(g));
            groups.push_back(FGroups[g].ContactIDs);
        }
    if (groups.empty() || !FContext.MergeGroups)
        return;
    if (!Dialogs().AskYesNo(this,
                            FillFormat(LangTranslate(QStringLiteral(
                                           "Merge the %d ticked groups, keeping in each the contact with "
                                           "most items and every distinct item? The merge can be undone.")),
                                       {QString::number(groups.size())})))
        return;
    std::vector<int> gone;
    const int merged = FContext.MergeGroups(this, groups, gone);
    // The callback merges from the first group on and returns how many it did. With rows 0, 2 and
    // 5 ticked and an answer of 2, only rows 0 and 2 are removed and row 5 stays ticked. A
    // negative answer counts as none.
    ticked.resize(size_t(std::max(0, merged)));
    RemoveGroups(ticked, gone);
}
