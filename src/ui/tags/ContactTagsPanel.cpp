/*
 * Shows a contact's tags as a tree of check boxes floating over the detail list and stores the
 * checked ones. Opening rebuilds the tree from the model; Save hides the panel, writes the checked
 * tags to the contact and calls TagsSaved only when its tags text changed. Model and contact are
 * fetched through FContext at each click, so SetContext must come first for either button to store
 * or show anything. While the panel is shown, a filter on the whole application closes it on
 * certain presses elsewhere.
 */
#include "ContactTagsPanel.h"

#include "ContactDBModel.h"
#include "FixedTextTranslator.h"
#include "UserTagsTree.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

TContactTagsPanel::TContactTagsPanel(QWidget* ADetailList) : QFrame(ADetailList), FDetailList(ADetailList) {
    setObjectName(QStringLiteral("pnlContactTags"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    resize(kDesignedWidth, kDesignedHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    tvContactTags = new QTreeWidget(this);
    tvContactTags->setObjectName(QStringLiteral("tvContactTags"));
    tvContactTags->setHeaderHidden(true);
    tvContactTags->setColumnCount(1);
    tvContactTags->setProperty("ktDataTexts", true); // tag names are the user's, never translated
    tvContactTags->setRootIsDecorated(false);
    tvContactTags->setIndentation(12);
    layout->addWidget(tvContactTags);

    lytContactTagsTools = new QWidget(this);
    lytContactTagsTools->setObjectName(QStringLiteral("lytContactTagsTools"));
    lytContactTagsTools->setFixedHeight(kToolsHeight);
    auto* tools = new QHBoxLayout(lytContactTagsTools);
    tools->setContentsMargins(2, 1, 2, 1);
    tools->addStretch();
    btnSaveContactTags = new QPushButton(lytContactTagsTools);
    btnSaveContactTags->setObjectName(QStringLiteral("btnSaveContactTags"));
    FixedTexts().SetTranslatedText(btnSaveContactTags, "text", QStringLiteral("Save"));
    tools->addWidget(btnSaveContactTags);
    layout->addWidget(lytContactTagsTools);

    connect(btnSaveContactTags, &QPushButton::clicked, this, &TContactTagsPanel::btnSaveContactTagsClick);
    if (ADetailList)
        ADetailList->installEventFilter(this); // follows the list's size
    hide();
}

// Adds to the widgets of earlier calls. The entries are QPointers, so a widget deleted later turns
// null and matches no press.
void TContactTagsPanel::HideOnMousePress(const QList<QWidget*>& AWidgets) {
    for (QWidget* widget : AWidgets)
        if (widget)
            FHideOn.append(widget);
}

// While the panel is open it watches the presses of the whole program: the
// detail list's cells hold edits of their own that take the press first.
void TContactTagsPanel::showEvent(QShowEvent* AEvent) {
    qApp->installEventFilter(this);
    QFrame::showEvent(AEvent);
}

void TContactTagsPanel::hideEvent(QHideEvent* AEvent) {
    // Pairs with showEvent, so the program's events run through this filter only while the panel
    // is open. The filter on the detail list stays installed.
    qApp->removeEventFilter(this);
    QFrame::hideEvent(AEvent);
}

bool TContactTagsPanel::IsHidingPress(QWidget* AReceiver) const {
    // The panel is itself a child of the detail list, so its own widgets must be ruled out first;
    // otherwise ticking a tag would count as a press into the list and close the panel.
    if (!AReceiver || AReceiver == this || isAncestorOf(AReceiver))
        return false;
    for (const auto& widget : FHideOn)
        if (widget == AReceiver)
            return true;
    return FDetailList && (FDetailList == AReceiver || FDetailList->isAncestorOf(AReceiver));
}

bool TContactTagsPanel::eventFilter(QObject* AWatched, QEvent* AEvent) {
    if (AWatched == FDetailList && AEvent->type() == QEvent::Resize && isVisible())
        PlaceOverDetailList();
    // The application filter also sees objects that are no widgets, so the type is checked before
    // the cast. The press is not consumed and still reaches the widget under the mouse.
    if (AEvent->type() == QEvent::MouseButtonPress && isVisible() && AWatched->isWidgetType() &&
        IsHidingPress(static_cast<QWidget*>(AWatched)))
        SetContactTagsPanelHide();
    return QFrame::eventFilter(AWatched, AEvent);
}

void TContactTagsPanel::PlaceOverDetailList() {
    if (!FDetailList)
        return;
    // The panel is only cut, never enlarged: 185 high over a list of 150 it becomes 150. A list
    // without height leaves it alone, and the next opening sets the full height again.
    const int limit = FDetailList->height();
    if (height() > limit && limit > 0)
        resize(width(), limit);
    // Right aligned: a list 300 wide puts the panel of 120 at x = 180. In a list narrower than the
    // panel it starts at 0.
    move(std::max(0, FDetailList->width() - width()), 0);
    raise();
}

void TContactTagsPanel::SetContactTagsPanelHide() {
    hide();
}

void TContactTagsPanel::btnModifyContactTagsClick(bool AIsSupportMutilLevelTags) {
    TContactDBModel* model = FContext.Model ? FContext.Model() : nullptr;
    TKtContact* contact = FContext.SelectedContact ? FContext.SelectedContact() : nullptr;
    if (!model || !contact)
        return;
    if (isVisible()) {
        SetContactTagsPanelHide();
        return;
    }
    BuildUserTagsTree(*model, tvContactTags, true, true, false);
    CheckTreeItemsByTags(contact->FContactTags, tvContactTags);
    int height = kDesignedHeight;
    if (!AIsSupportMutilLevelTags && tvContactTags->topLevelItemCount() > 0) {
        // Every tag visible at once: one row per node, the frames and the strip.
        const int rowHeight = tvContactTags->sizeHintForRow(0);
        int nodes = 0;
        for (QTreeWidgetItemIterator it(tvContactTags); *it; ++it)
            ++nodes;
        // With rows of 18 and five tags this is 25 + 20 * 5 = 125, plus the frames of the tree and
        // the panel. PlaceOverDetailList cuts the height when the list is lower.
        height = kToolsHeight + (rowHeight + 2) * nodes + 2 * tvContactTags->frameWidth() + 2 * frameWidth();
    }
    resize(kDesignedWidth, height);
    show();
    // Comes after the resize, because the position depends on the panel's new size.
    PlaceOverDetailList();
}

void TContactTagsPanel::btnSaveContactTagsClick() {
    // Hidden before the checks, so the panel closes even without a model or contact. The tree
    // keeps its check marks while hidden and can still be read below.
    SetContactTagsPanelHide();
    TContactDBModel* model = FContext.Model ? FContext.Model() : nullptr;
    TKtContact* contact = FContext.SelectedContact ? FContext.SelectedContact() : nullptr;
    if (!model || !contact)
        return;
    // A copy, because the model changes the contact in place and the comparison below needs the
    // earlier text.
    const QString oldTags = contact->FContactTags;
    int versionID = 0;
    model->ReplaceContactTagsAndQueue(*contact, CheckedTagsText(tvContactTags), &versionID);
    if (contact->FContactTags == oldTags)
        return;
    if (FContext.TagsSaved)
        FContext.TagsSaved(*contact, versionID);
}
