/*
 * Turns recorded contact changes back through the model and keeps the session's two bounded lists
 * of steps. To undo, the caller takes a step with TakeUndo, passes it to RevertContactChanges and
 * gives the answer to Undone; redo runs the same way through TakeRedo and Redone. The newest step
 * sits at the back of each list.
 */
#include "ContactUndo.h"

#include "ContactDBModel.h"

TContactUndoStep RevertContactChanges(TContactDBModel& AModel, const TContactUndoStep& AStep, bool& AOk) {
    // Held until the return, so another thread taking this mutex cannot come in between the
    // restores, deletions and version writes.
    std::lock_guard lock(AModel.Mutex());
    AOk = true;
    TContactUndoStep forward;
    forward.Action = AStep.Action;
    std::vector<int> added;   // contacts to put in the trash
    std::vector<int> removed; // trash entries to restore
    for (const TContactChange& change : AStep.Changes) {
        if (change.Kind == TContactChange::TKind::Added)
            added.push_back(change.ContactID);
        else if (change.Kind == TContactChange::TKind::Removed)
            removed.push_back(change.HistoryID);
    }
    if (!removed.empty()) {
        std::vector<int> contacts;
        if (AModel.RestoreFromTrash(removed, &contacts)) {
            // A 0 marks an entry that was not restored: contacts {31, 0} put one Added change for
            // 31 into the forward step and set AOk to false.
            for (int contactID : contacts)
                if (contactID != 0)
                    forward.Changes.push_back({TContactChange::TKind::Added, contactID, 0});
                else
                    AOk = false; // emptied from the trash meanwhile
        } else {
            AOk = false;
        }
    }
    if (!added.empty()) {
        std::vector<int> trash;
        if (AModel.DeleteContacts(added, KtHistoryCause::Deleted, &trash)) {
            for (int entry : trash)
                if (entry != 0)
                    forward.Changes.push_back({TContactChange::TKind::Removed, 0, entry});
                else
                    AOk = false; // deleted meanwhile
        } else {
            AOk = false;
        }
    }
    for (const TContactChange& change : AStep.Changes) {
        if (change.Kind != TContactChange::TKind::Changed)
            continue;
        const TContactSaveResult result = AModel.RestoreContactVersion(change.HistoryID);
        // A success with VersionID 0 adds nothing to the forward step and leaves AOk as it was.
        if (!result.Ok())
            AOk = false;
        else if (result.VersionID != 0)
            forward.Changes.push_back({TContactChange::TKind::Changed, change.ContactID, result.VersionID});
    }
    return forward;
}

void TContactUndoStack::Push(TContactUndoStep AStep) {
    if (AStep.Empty())
        return;
    FUndo.push_back(std::move(AStep));
    FRedo.clear();
    Trim(FUndo);
}

TContactUndoStep TContactUndoStack::TakeUndo() {
    // The list must not be empty, since back() on an empty deque is undefined; ask CanUndo first.
    TContactUndoStep step = std::move(FUndo.back());
    FUndo.pop_back();
    return step;
}

TContactUndoStep TContactUndoStack::TakeRedo() {
    TContactUndoStep step = std::move(FRedo.back());
    FRedo.pop_back();
    return step;
}

void TContactUndoStack::Undone(TContactUndoStep ARedoStep) {
    if (ARedoStep.Empty())
        return;
    FRedo.push_back(std::move(ARedoStep));
    Trim(FRedo);
}

void TContactUndoStack::Redone(TContactUndoStep AUndoStep) {
    if (AUndoStep.Empty())
        return;
    // FRedo stays as it is, unlike in Push, so the remaining steps can still be redone.
    FUndo.push_back(std::move(AUndoStep));
    Trim(FUndo);
}

void TContactUndoStack::Clear() {
    FUndo.clear();
    FRedo.clear();
}

void TContactUndoStack::Trim(std::deque<TContactUndoStep>& AList) {
    // With 101 steps the oldest, at the front, goes and 100 stay.
    while (int(AList.size()) > kDepth)
        AList.pop_front();
}
