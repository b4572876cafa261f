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
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <unordered_set>

namespace {

enum TGroupColumn { gcContacts = 0, gcPhone = 1, gcEmail = 2 };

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

TfrmFindDuplicates::TfrmFindDuplicates(TContactDBModel& AModel, TDuplicatesContext AContext, QWidget* AParent)
    : QDialog(AParent), FModel(AModel), FContext(std::move(AContext)) {
    setObjectName(QStringLiteral("frmFindDuplicates"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(720, 480);
    BuildControls();
    FixedTexts().Register(this);
    FixedTexts().SetTranslatedText(this, "windowTitle", QStringLiteral("Find Duplicates"));
    connect(&FixedTexts(), &TFixedTextTranslator::LanguageChanged, this, [this] {
        SetTexts();
        FillModel();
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
    FGroupModel = new QStandardItemModel(this);
    tvGroups->setModel(FGroupModel);
    tvGroups->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvGroups->setUniformRowHeights(true);
    layout->addWidget(tvGroups, 1);
    auto* buttons = new QDialogButtonBox(this);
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
    connect(FGroupModel, &QStandardItemModel::itemChanged, this, [this](QStandardItem* AItem) {
        if (AItem->parent() == nullptr && AItem->column() == gcContacts && AItem->row() < int(FTicked.size()))
            FTicked[size_t(AItem->row())] = AItem->checkState() == Qt::Checked;
        UpdateButtons();
    });
    SetTexts();
}

void TfrmFindDuplicates::SetTexts() {
    btnReview->setText(LangTranslate(QStringLiteral("Review and merge…")));
    btnMergeTicked->setText(LangTranslate(QStringLiteral("Merge ticked groups")));
    btnClose->setText(LangTranslate(QStringLiteral("Close")));
}

void TfrmFindDuplicates::ShowGroups(std::vector<TDuplicateGroup> AGroups, const TKtContactList& AContacts) {
    FGroups = std::move(AGroups);
    FTicked.clear();
    for (const TDuplicateGroup& group : FGroups)
        FTicked.push_back(group.PreSelected());
    std::unordered_set<int> shown;
    for (const TDuplicateGroup& group : FGroups)
        shown.insert(group.ContactIDs.begin(), group.ContactIDs.end());
    FContactLines.clear();
    for (const auto& contact : AContacts)
        if (shown.count(contact->FContactID))
            FContactLines[contact->FContactID] = {contact->FContactName, FirstOf(*contact, "Phone"),
                                                  FirstOf(*contact, "Email")};
    FillModel();
    if (!FGroups.empty())
        SetCurrentGroup(0);
}

void TfrmFindDuplicates::FillModel() {
    const QSignalBlocker quiet(FGroupModel);
    FGroupModel->clear();
    FGroupModel->setHorizontalHeaderLabels({LangTranslate(QStringLiteral("Contacts")),
                                            LangTranslate(QStringLiteral("Phone")),
                                            LangTranslate(QStringLiteral("Email"))});
    for (size_t g = 0; g < FGroups.size(); ++g) {
        const TDuplicateGroup& group = FGroups[g];
        auto* head = new QStandardItem(
            FillFormat(LangTranslate(QStringLiteral("%s: %s (%d contacts, %s)")),
                       {LangTranslate(DuplicateReasonText(group.Reason)), group.SharedValue,
                        QString::number(group.ContactIDs.size()), ConfidenceText(group.Confidence())}));
        head->setCheckable(true);
        head->setCheckState(FTicked[g] ? Qt::Checked : Qt::Unchecked);
        for (int id : group.ContactIDs) {
            const QStringList line =
                FContactLines.count(id) ? FContactLines[id] : QStringList{QString::number(id)};
            QList<QStandardItem*> row;
            for (int c = 0; c < 3; ++c)
                row.append(new QStandardItem(line.value(c)));
            head->appendRow(row);
        }
        FGroupModel->appendRow({head, new QStandardItem(), new QStandardItem()});
        tvGroups->setFirstColumnSpanned(int(g), QModelIndex(), true);
    }
    tvGroups->expandAll();
    tvGroups->header()->setSectionResizeMode(gcContacts, QHeaderView::Stretch);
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

bool TfrmFindDuplicates::IsGroupTicked(int AGroup) const {
    return AGroup >= 0 && AGroup < int(FTicked.size()) && FTicked[size_t(AGroup)];
}

void TfrmFindDuplicates::SetGroupTicked(int AGroup, bool ATicked) {
    if (QStandardItem* head = FGroupModel->item(AGroup, gcContacts))
        head->setCheckState(ATicked ? Qt::Checked : Qt::Unchecked);
}

void TfrmFindDuplicates::SetCurrentGroup(int AGroup) {
    tvGroups->setCurrentIndex(FGroupModel->index(AGroup, gcContacts));
}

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

void TfrmFindDuplicates::RemoveGroups(const std::vector<int>& AGroups) {
    std::vector<int> sorted = AGroups;
    std::sort(sorted.rbegin(), sorted.rend());
    for (int g : sorted) {
        FGroups.erase(FGroups.begin() + g);
        FTicked.erase(FTicked.begin() + g);
    }
    FillModel();
    if (!FGroups.empty())
        SetCurrentGroup(std::min(sorted.empty() ? 0 : sorted.back(), int(FGroups.size()) - 1));
}

void TfrmFindDuplicates::btnReviewClick() {
    const int g = CurrentGroup();
    if (g < 0)
        return;
    TfrmMergeContacts merge(FModel, this);
    if (!merge.Load(FGroups[size_t(g)].ContactIDs)) {
        Dialogs().ShowError(this, LangTranslate(QStringLiteral("These contacts were changed or deleted "
                                                               "meanwhile; find the duplicates again.")));
        RemoveGroups({g});
        return;
    }
    if (merge.exec() != QDialog::Accepted)
        return;
    if (FContext.Merged)
        FContext.Merged(merge.Step(), merge.MergedAway(), merge.SurvivorID());
    RemoveGroups({g});
}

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
    const int merged = FContext.MergeGroups(this, groups);
    ticked.resize(size_t(std::max(0, merged)));
    RemoveGroups(ticked);
}
