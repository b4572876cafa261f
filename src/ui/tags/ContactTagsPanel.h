#pragma once

#include <QFrame>
#include <QPointer>
#include <functional>

class QPushButton;
class QTreeWidget;
class QWidget;
class TContactDBModel;
struct TKtContact;

// The contact tags panel of the detail pane: a small frame (pnlContactTags,
// 120 x 185, hidden at start) floating over the detail list, holding the
// tree with check boxes tvContactTags and, in the bottom strip
// lytContactTagsTools, btnSaveContactTags.
//
// The window hands it, once, how to reach the contact model and the
// contact selected in the list, and what to do after a contact's tags
// changed (refresh the list entry, the detail pane and the tag counts).
// It reacts to Modify Tags through btnModifyContactTagsClick and hides
// itself on a mouse press anywhere into the detail list (its cells' edits
// included) and on one onto the widgets given to HideOnMousePress.
class TContactTagsPanel : public QFrame {
    Q_OBJECT
public:
    static constexpr int kDesignedWidth = 120;
    static constexpr int kDesignedHeight = 185;
    static constexpr int kToolsHeight = 25;

    struct TContext {
        std::function<TContactDBModel*()> Model;      // null: no database open
        std::function<TKtContact*()> SelectedContact; // null: nothing selected
        // After a change was stored; AVersionID is the kept version of the
        // state before it (0 when none was kept).
        std::function<void(TKtContact& AContact, int AVersionID)> TagsSaved;
    };

    // Floats over ADetailList (as its child), at its top right.
    explicit TContactTagsPanel(QWidget* ADetailList);

    void SetContext(TContext AContext) { FContext = std::move(AContext); }
    // A mouse press onto any of these widgets themselves (the detail header
    // and the name; not the buttons on the header) closes the open panel
    // without saving.
    void HideOnMousePress(const QList<QWidget*>& AWidgets);

    // Modify Tags: nothing without a selected contact; otherwise toggles the
    // panel. Opening builds the tree anew with the contact's tags checked;
    // with flat tags (AIsSupportMutilLevelTags off) the panel grows or
    // shrinks to show every tag at once.
    void btnModifyContactTagsClick(bool AIsSupportMutilLevelTags);
    // Save: hides the panel and stores the checked tags of the selected
    // contact; when its tags text changed, records the sync job (update of
    // an uploaded contact, else add) and reports through TagsSaved.
    void btnSaveContactTagsClick();
    void SetContactTagsPanelHide();

    QTreeWidget* tvContactTags = nullptr;
    QWidget* lytContactTagsTools = nullptr;
    QPushButton* btnSaveContactTags = nullptr;

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
    void showEvent(QShowEvent* AEvent) override;
    void hideEvent(QHideEvent* AEvent) override;

private:
    void PlaceOverDetailList();
    bool IsHidingPress(QWidget* AReceiver) const;

    TContext FContext;
    QPointer<QWidget> FDetailList;
    QList<QPointer<QWidget>> FHideOn;
};
