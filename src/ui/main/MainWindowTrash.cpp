// The main window's undo and redo, the status bar's offer after a delete,
// and the trash page.
#include "UnitContacts.h"

#include "ContactBatchRunner.h"
#include "ContactDBModel.h"
#include "ContactDetailPane.h"
#include "ContactListModel.h"
#include "ContactListView.h"
#include "DialogService.h"
#include "FixedTextTranslator.h"
#include "LangTable.h"
#include "MainWindowCommands.h"
#include "TrashPane.h"
#include "UserTagsTree.h"
#include "ui_UnitContacts.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QTextEdit>
#include <QTreeView>
#include <QTreeWidget>
#include <numeric>
#include <unordered_set>

namespace {

// Changes turned back per batch of a step's run.
constexpr int kUndoBatch = 1000;
// "Undo Delete (3 contacts)".
QString StepText(bool ARedo, const TContactUndoStep& AStep) {
    const QString action = LangTranslate(AStep.Action);
    if (AStep.Count() == 1)
        return FillFormat(LangTranslate(ARedo ? QStringLiteral("Redo %s (1 contact)")
                                              : QStringLiteral("Undo %s (1 contact)")),
                          {action});
    return FillFormat(LangTranslate(ARedo ? QStringLiteral("Redo %s (%d contacts)")
                                          : QStringLiteral("Undo %s (%d contacts)")),
                      {action, FormatCount(AStep.Count())});
}

// A text field with the focus keeps Ctrl+Z and Ctrl+Y for its own undo.
bool TextFieldHasFocus() {
    // With no focused widget the pointer is null and qobject_cast gives null for it, so the result
    // is false. A spin box is tested for itself because it takes the focus on behalf of its inner
    // line edit.
    QWidget* focus = QApplication::focusWidget();
    return qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
           qobject_cast<QPlainTextEdit*>(focus) || qobject_cast<QAbstractSpinBox*>(focus);
}

} // namespace

// Puts the two tool buttons, the shortcuts and the status bar's offer in place. Until this has run
// btnUndo is null, which UpdateUndoControls takes as a sign to do nothing.
void TfrmContacts::CreateUndoControls() {
    auto addButton = [this](const char* AName, const char* AText, QStyle::StandardPixmap AIcon) {
        auto* button = new QPushButton(this);
        button->setObjectName(QString::fromLatin1(AName));
        FixedTexts().SetTranslatedText(button, "text", QString::fromLatin1(AText));
        button->setIcon(style()->standardIcon(AIcon));
        // Buttons start disabled; UpdateUndoControls enables them once the stack has a step to
        // offer.
        button->setEnabled(false);
        return button;
    };
    btnUndo = addButton("btnUndo", "Undo", QStyle::SP_ArrowBack);
    btnRedo = addButton("btnRedo", "Redo", QStyle::SP_ArrowForward);
    // If btnSortContact is not in the layout, indexOf gives -1 and the buttons land at the front,
    // at 0 and 1. With the sort button at 4 they go to 5 and 6.
    const int at = ui->lytTools->indexOf(ui->btnSortContact) + 1;
    ui->lytTools->insertWidget(at, btnUndo);
    ui->lytTools->insertWidget(at + 1, btnRedo);
    connect(btnUndo, &QPushButton::clicked, this, &TfrmContacts::UndoLastChange);
    connect(btnRedo, &QPushButton::clicked, this, &TfrmContacts::RedoLastChange);

    // Window-wide keys; a focused text field takes them first through its
    // own shortcut override, and they never act on one.
    auto onWindow = [this](const QKeySequence& AKeys, void (TfrmContacts::*AHandler)()) {
        auto* shortcut = new QShortcut(AKeys, this);
        // The focus is tested when the key fires, not when the shortcut is made, so one shortcut
        // serves the window whatever has the focus later.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, AHandler] {
            if (!TextFieldHasFocus())
                (this->*AHandler)();
        });
    };
    onWindow(QKeySequence(Qt::CTRL | Qt::Key_Z), &TfrmContacts::UndoLastChange);
    onWindow(QKeySequence(Qt::CTRL | Qt::Key_Y), &TfrmContacts::RedoLastChange);
    onWindow(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), &TfrmContacts::RedoLastChange);

    pnlUndoOffer = new QWidget(this);
    pnlUndoOffer->setObjectName(QStringLiteral("pnlUndoOffer"));
    auto* layout = new QHBoxLayout(pnlUndoOffer);
    layout->setContentsMargins(0, 0, 0, 0);
    lblUndoOffer = new QLabel(pnlUndoOffer);
    lblUndoOffer->setObjectName(QStringLiteral("lblUndoOffer"));
    lblUndoOffer->setTextFormat(Qt::PlainText);
    btnUndoOffer = new QPushButton(pnlUndoOffer);
    btnUndoOffer->setObjectName(QStringLiteral("btnUndoOffer"));
    FixedTexts().SetTranslatedText(btnUndoOffer, "text", QStringLiteral("Undo"));
    layout->addWidget(lblUndoOffer);
    layout->addWidget(btnUndoOffer);
    ui->StatusBar1->addWidget(pnlUndoOffer);
    pnlUndoOffer->hide();
    connect(btnUndoOffer, &QPushButton::clicked, this, &TfrmContacts::btnUndoOfferClick);
    // The timer is a member, not a heap object. It is destroyed before the base QObject deletes
    // its children and takes itself off that list, so giving it a parent causes no second delete.
    tmrUndoOffer.setParent(this);
    tmrUndoOffer.setObjectName(QStringLiteral("tmrUndoOffer"));
    tmrUndoOffer.setSingleShot(true);
    tmrUndoOffer.setInterval(kUndoOfferMs);
    // Running out of time only hides the panel. The step stays on the undo stack and can still be
    // undone by button or key.
    connect(&tmrUndoOffer, &QTimer::timeout, pnlUndoOffer, &QWidget::hide);
    // The tool tips are put together in code from the action and the count, so a language change
    // has to build them again.
    connect(&FixedTexts(), &TFixedTextTranslator::LanguageChanged, this, [this] { UpdateUndoControls(); });
}

// Puts a stack where the contact list stood in the splitter, with the list and the trash as its
// two pages. The index and the sizes must be read before the swap. replaceWidget leaves the old
// list without a parent, and addWidget then gives it to the stack.
void TfrmContacts::CreateTrashPage() {
    stkContactArea = new QStackedWidget(this);
    stkContactArea->setObjectName(QStringLiteral("stkContactArea"));
    const int at = ui->spltMain->indexOf(ui->pnlContactList);
    const QList<int> sizes = ui->spltMain->sizes();
    ui->spltMain->replaceWidget(at, stkContactArea);
    stkContactArea->addWidget(ui->pnlContactList);
    pnlTrash = new TTrashPane(stkContactArea);
    stkContactArea->addWidget(pnlTrash);
    stkContactArea->setCurrentWidget(ui->pnlContactList);
    // A stretch factor is kept in the widget's own size policy, so the stack does not inherit the
    // one the list had.
    ui->spltMain->setStretchFactor(at, 1);
    ui->spltMain->setSizes(sizes);
    connect(pnlTrash, &TTrashPane::RestoreRequested, this, &TfrmContacts::btnTrashRestoreClick);
    connect(pnlTrash, &TTrashPane::DeleteForeverRequested, this, &TfrmContacts::btnTrashDeleteForeverClick);
    connect(pnlTrash, &TTrashPane::EmptyTrashRequested, this, &TfrmContacts::btnEmptyTrashClick);
}

void TfrmContacts::SetUndoButtonsLook() {
    // The pictured tool buttons' look, when the others have it.
    const bool pictured = ui->btnSortContact->property("ktToolBtnStyle").toBool();
    for (QPushButton* button : {btnUndo, btnRedo, btnFindDuplicates}) {
        // A button that has not been created yet is passed over, so the look can be set at any
        // point of the window's start.
        if (!button)
            continue;
        // The empty style sheet matters when the look is switched off: it takes away the pictured
        // style set by an earlier call.
        button->setStyleSheet(pictured ? ui->btnSortContact->styleSheet() : QString());
        button->setIconSize(QSize(16, 16));
    }
}

// Entry point for a new change. An empty step returns before the generation is raised, so an
// action that changed nothing neither adds a step nor ends a pending undo offer.
void TfrmContacts::PushUndoStep(TContactUndoStep AStep) {
    if (AStep.Empty())
        return;
    FUndoStack.Push(std::move(AStep));
    ++FUndoGeneration;
    UpdateUndoControls();
}

void TfrmContacts::UpdateUndoControls() {
    if (!btnUndo)
        return;
    // Null means there is nothing to undo or redo. The pointers lead into the stack, so they are
    // used within this call and not kept across a Push or Take.
    const TContactUndoStep* undo = FUndoStack.NextUndo();
    const TContactUndoStep* redo = FUndoStack.NextRedo();
    btnUndo->setEnabled(undo != nullptr);
    btnRedo->setEnabled(redo != nullptr);
    btnUndo->setToolTip(undo ? StepText(false, *undo) : QString());
    btnRedo->setToolTip(redo ? StepText(true, *redo) : QString());
}

void TfrmContacts::UndoLastChange() {
    RunUndoStep(false);
}

void TfrmContacts::RedoLastChange() {
    RunUndoStep(true);
}

// Takes one step off its list, turns its changes back in batches, and collects in forward what
// would reverse that. Afterwards the changes are shared out between the two lists, and the contact
// list, trash and buttons are brought up to date. Undo and redo differ only in which list they
// take from and in their texts.
void TfrmContacts::RunUndoStep(bool ARedo) {
    TContactDBModel* db = Session::ContactDB();
    // These tests must come before TakeUndo or TakeRedo, which remove the step: a return after
    // that point would lose it.
    if (!db || IsContactBatchRunning() || !(ARedo ? FUndoStack.CanRedo() : FUndoStack.CanUndo()))
        return;
    pnlUndoOffer->hide();
    const TContactUndoStep step = ARedo ? FUndoStack.TakeRedo() : FUndoStack.TakeUndo();
    // Raised for undo and redo as well as for new steps, so an offer shown before this run can no
    // longer act on a different step.
    ++FUndoGeneration;
    // The runner hands out ints, so it gets positions in step.Changes instead of contact IDs. They
    // run 0, 1, 2 and so on, which is why processed can later be read as the length of the
    // finished front part.
    std::vector<int> order(size_t(step.Count()));
    std::iota(order.begin(), order.end(), 0);

    // Filled on the worker only, read after the run.
    TContactUndoStep forward{step.Action, {}};
    // allTurned goes false at the first batch that reports a failure and stays false. processed
    // counts whole batches that were tried, including those in which a change could not be turned.
    bool allTurned = true;
    int processed = 0;
    // A step of 1000 changes fits one batch and runs without bulk mode; 1001 needs two and uses
    // it. The same flag guards EndBulkChange, so begin and end stay paired.
    const bool bulk = step.Count() > kUndoBatch;
    if (bulk)
        db->BeginBulkChange();
    const TBatchRunResult run = RunContactBatches(
        this, order,
        {ARedo ? QStringLiteral("Redoing changes: %d of %d") : QStringLiteral("Undoing changes: %d of %d"),
         kUndoBatch, 400},
        [&](const std::vector<int>& ABatch) {
            TContactUndoStep part{step.Action, {}};
            part.Changes.reserve(ABatch.size());
            for (int index : ABatch)
                part.Changes.push_back(step.Changes[size_t(index)]);
            bool ok = false;
            TContactUndoStep done = RevertContactChanges(*db, part, ok);
            forward.Changes.insert(forward.Changes.end(), done.Changes.begin(), done.Changes.end());
            allTurned = allTurned && ok;
            // The batch reports success even when ok is false. A contact that cannot be turned
            // therefore does not hold up the others, and the failure travels in allTurned instead
            // of run.Failed.
            processed += int(ABatch.size());
            return true;
        },
        [db, bulk] {
            if (bulk)
                db->EndBulkChange();
        });

    // What was turned goes to the other list; what a stop or a failure left
    // stays where it was, to be tried again.
    TContactUndoStep rest{step.Action, {step.Changes.begin() + processed, step.Changes.end()}};
    // Undoing 2500 changes and stopping after two batches gives processed = 2000: the reverse of
    // those goes to the redo list and the last 500 return to the undo list. For a redo the two
    // lists swap roles. forward is passed without a move because its changes are read again below.
    if (ARedo) {
        FUndoStack.Redone(forward);
        FUndoStack.Undone(std::move(rest));
    } else {
        FUndoStack.Undone(forward);
        FUndoStack.Redone(std::move(rest));
    }

    // Sorts the finished part by its effect on the list. A contact the step had added is now gone,
    // and a changed one needs its row refreshed. Only the first processed changes count, since the
    // rest were not touched.
    std::vector<int> gone, back, changed;
    for (int i = 0; i < processed; ++i) {
        const TContactChange& change = step.Changes[size_t(i)];
        if (change.Kind == TContactChange::TKind::Added)
            gone.push_back(change.ContactID);
        else if (change.Kind == TContactChange::TKind::Changed)
            changed.push_back(change.ContactID);
    }
    // Contacts that came back are read from forward, where they stand as Added. Undoing a delete
    // of three contacts finds no Added in step but three in forward.
    for (const TContactChange& change : forward.Changes)
        if (change.Kind == TContactChange::TKind::Added)
            back.push_back(change.ContactID);
    // A run that was stopped without a failure also takes the first way, because the three lists
    // cover just the part that was done.
    if (allTurned && !run.Failed) {
        ShowStepInList(gone, back, changed);
    } else {
        // Which contacts are stored is not known for sure: read them again.
        FContactListView->ReloadContactsKeepingPlace();
    }
    RefreshTrashAndCounts();
    UpdateUndoControls();
    if (!allTurned || run.Failed) {
        const QString text =
            LangTranslate(ARedo ? QStringLiteral("Not every change could be redone: some contacts were "
                                                 "deleted for good or could not be stored.")
                                : QStringLiteral("Not every change could be undone: some contacts were "
                                                 "deleted for good or could not be stored."));
        Dialogs().ShowError(
            this, text + (db->LastError().isEmpty() ? QString() : QStringLiteral("\n") + db->LastError()));
    }
}

void TfrmContacts::ShowStepInList(const std::vector<int>& AGone, const std::vector<int>& ABack,
                                  const std::vector<int>& AChanged) {
    // The tag counts follow in RefreshTrashAndCounts.
    if (!AGone.empty())
        FContactListView->DetachContacts(AGone);
    // Rows are removed first and refreshed next. ShowContactsAgain comes last so that the
    // selection it makes is the one that stays.
    for (int id : AChanged) {
        FContactListView->UpdateContactInListBox(id);
        FContactListView->RefreshContactDisplay(id);
    }
    ShowContactsAgain(ABack);
}

void TfrmContacts::ShowContactsAgain(const std::vector<int>& AContactIDs) {
    TContactDBModel* db = Session::ContactDB();
    if (AContactIDs.empty() || !db)
        return;
    // Put back in their sorted places at once; the first one comes back
    // selected.
    std::unordered_set<int> listed;
    // The listed IDs are gathered once, so each contact below needs one set lookup instead of a
    // walk through the whole list.
    const TContactListModel& model = *FContactListView->Model();
    for (int i = 0; i < model.EntryCount(); ++i)
        listed.insert(model.Entry(i).Contact->FContactID);
    std::vector<int> missing;
    // Guards against a contact appearing twice. With 4 and 7 listed and 7 and 9 asked for, 7 is
    // refreshed in its row and only 9 is loaded and added.
    for (int id : AContactIDs) {
        if (listed.contains(id))
            FContactListView->UpdateContactInListBox(id);
        else
            missing.push_back(id);
    }
    TKtContactList back;
    db->ListContacts(missing, back);
    FContactListView->AddContactsKeepingPlace(std::move(back));
    // The index is looked up after the insert because adding rows shifts positions. If the first
    // contact is not in the list, the selection is left alone.
    const int index = FContactListView->Model()->FindEntry(AContactIDs.front());
    if (index >= 0)
        FContactListView->SetItemIndex(index);
}

// Called after anything that may move contacts into or out of the trash, whether or not it
// succeeded in full. Each part stands alone: a tree without a trash node still gets its tag
// counts.
void TfrmContacts::RefreshTrashAndCounts() {
    TContactDBModel* db = Session::ContactDB();
    if (!db)
        return;
    if (QTreeWidgetItem* node = FindTrashNode(ui->tvUserTagsMain))
        SetTrashNodeCount(node, db->GetTrashCount());
    if (FOptions.FIsShowContactsCount)
        RefreshTagsContactCount(*db, ui->tvUserTagsMain, true);
    // A hidden trash page is not reloaded, since ShowTrashPage reads it afresh when it opens.
    if (IsTrashShown())
        pnlTrash->Reload(*db);
}

// ---------------------------------------------------------- the status bar

void TfrmContacts::ShowUndoOffer(int ACount) {
    // The offer is tied to the generation of this moment, so the delete's step must be pushed
    // before this call. Pushed afterwards, it would raise the generation and the offer would do
    // nothing.
    FUndoOfferGeneration = FUndoGeneration;
    lblUndoOffer->setText(
        FillFormat(LangTranslate(QStringLiteral("Deleted %d contacts")), {FormatCount(ACount)}));
    pnlUndoOffer->show();
    // start() on a running timer begins again, so a second delete gets the full display time.
    tmrUndoOffer.start();
}

// If the offer was shown at generation 5 and a later edit raised it to 6, the click only hides the
// panel. Without the comparison it would undo that edit instead of the delete.
void TfrmContacts::btnUndoOfferClick() {
    pnlUndoOffer->hide();
    tmrUndoOffer.stop();
    // Only the delete it was shown for: a newer step (or an undo or redo
    // since) ends the offer.
    if (FUndoOfferGeneration == FUndoGeneration)
        UndoLastChange();
}

// ----------------------------------------------------------------- the trash

bool TfrmContacts::IsTrashShown() const {
    // Before CreateTrashPage has run the stack is null and the answer is false.
    return stkContactArea && stkContactArea->currentWidget() == pnlTrash;
}

void TfrmContacts::ShowTrashPage(bool AShow) {
    // Asking for the page already in front does nothing, so the trash is not read twice and the
    // current contact is not announced again.
    if (AShow == IsTrashShown())
        return;
    if (AShow) {
        // Filled before the switch, so the page does not first appear with old or no rows.
        if (TContactDBModel* db = Session::ContactDB())
            pnlTrash->Reload(*db);
        stkContactArea->setCurrentWidget(pnlTrash);
        // While the trash is in front no contact counts as current, hence the null. On the way
        // back the list's current contact is passed again.
        lstBoxContactsChange(nullptr);
    } else {
        stkContactArea->setCurrentWidget(ui->pnlContactList);
        // Drops the rows while the page is hidden; the next showing reads them again.
        pnlTrash->Clear();
        lstBoxContactsChange(FContactListView->GetCurrentContactData());
    }
}

// Works with two kinds of ID: the selection gives history IDs of trash entries, while
// RestoreFromTrash hands back contact IDs. Only the contact IDs go into the undo step and the
// list.
void TfrmContacts::btnTrashRestoreClick() {
    TContactDBModel* db = Session::ContactDB();
    const std::vector<int> entries = pnlTrash->SelectedHistoryIDs();
    if (!db || entries.empty() || IsContactBatchRunning())
        return;
    std::vector<int> restored; // filled on the worker, read after the run
    bool missing = false;
    const TBatchRunResult run =
        RunContactBatches(this, entries, {QStringLiteral("Restoring contacts: %d of %d"), kUndoBatch, 400},
                          [&](const std::vector<int>& ABatch) {
                              std::vector<int> ids;
                              if (!db->RestoreFromTrash(ABatch, &ids))
                                  return false;
                              // A 0 marks an entry that gave no contact. From 12, 0, 15 the list
                              // keeps 12 and 15, and missing makes sure the user is told.
                              for (int id : ids)
                                  if (id != 0)
                                      restored.push_back(id);
                                  else
                                      missing = true;
                              return true;
                          });
    // The restored contacts are recorded as Added, so undoing this step takes them out of the list
    // again. If none came back the step is empty and PushUndoStep drops it.
    TContactUndoStep step{KtUndoAction::RestoreFromTrash, {}};
    for (int id : restored)
        step.Changes.push_back({TContactChange::TKind::Added, id, 0});
    PushUndoStep(std::move(step));
    ShowContactsAgain(restored);
    RefreshTrashAndCounts();
    if (run.Failed || missing)
        Dialogs().ShowError(
            this, FillFormat(LangTranslate(QStringLiteral(
                                 "%d of %d contacts were restored; the others could not be restored.")),
                             {FormatCount(int(restored.size())), FormatCount(int(entries.size()))}));
}

// No undo step is pushed here, which is why the user is asked first. Older steps may still name
// these contacts; RunUndoStep then reports that not every change could be turned.
void TfrmContacts::btnTrashDeleteForeverClick() {
    TContactDBModel* db = Session::ContactDB();
    const std::vector<int> entries = pnlTrash->SelectedHistoryIDs();
    if (!db || entries.empty() || IsContactBatchRunning())
        return;
    QString question;
    // A single entry is named in the question. selectedRows() gives indexes in column 0, and
    // data() without a role reads the displayed text.
    if (entries.size() == 1) {
        const QModelIndexList rows = pnlTrash->View()->selectionModel()->selectedRows();
        const QString name = rows.isEmpty() ? QString() : rows.first().data().toString();
        question = FillFormat(LangTranslate(QStringLiteral("Delete \"%s\" forever? It cannot be restored.")),
                              {name});
    } else {
        question =
            FillFormat(LangTranslate(QStringLiteral("Delete %d contacts forever? They cannot be restored.")),
                       {FormatCount(int(entries.size()))});
    }
    if (!Dialogs().AskYesNo(this, question))
        return;
    const TBatchRunResult run =
        RunContactBatches(this, entries, {QStringLiteral("Deleting contacts forever: %d of %d"), 5000, 400},
                          [db](const std::vector<int>& ABatch) { return db->DeleteFromTrash(ABatch); });
    // Runs after a failure too, because earlier batches may already have deleted their entries.
    RefreshTrashAndCounts();
    if (run.Failed)
        Dialogs().ShowError(
            this, LangTranslate(QStringLiteral("Some contacts could not be deleted forever.")) +
                      (db->LastError().isEmpty() ? QString() : QStringLiteral("\n") + db->LastError()));
}

void TfrmContacts::btnEmptyTrashClick() {
    TContactDBModel* db = Session::ContactDB();
    if (!db || IsContactBatchRunning())
        return;
    // An empty trash ends here without a question. The count also serves as the run's only item:
    // one item with a batch size of 1 means a single call that ignores its argument, so 250
    // contacts are still one EmptyTrash.
    const int count = db->GetTrashCount();
    if (count == 0)
        return;
    if (!Dialogs().AskYesNo(this, FillFormat(LangTranslate(QStringLiteral(
                                                 "Empty the trash? %d contacts will be deleted forever.")),
                                             {FormatCount(count)})))
        return;
    // One step on the worker: the window keeps painting meanwhile.
    const TBatchRunResult run =
        RunContactBatches(this, {count}, {QStringLiteral("Emptying the trash…"), 1, 400},
                          [db](const std::vector<int>&) { return db->EmptyTrash(); });
    // The node's count and the page are read from the database again whatever the outcome, so they
    // show what is really left.
    RefreshTrashAndCounts();
    if (run.Failed)
        Dialogs().ShowError(
            this, LangTranslate(QStringLiteral("The trash could not be emptied.")) +
                      (db->LastError().isEmpty() ? QString() : QStringLiteral("\n") + db->LastError()));
}
