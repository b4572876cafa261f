#pragma once

#include <QString>
#include <deque>
#include <vector>

class TContactDBModel;

// The undo and redo of this session's changes of contacts.
//
// A step is a list of changes, each of which the model can turn back:
//   Added    a contact that did not exist before (undo: to the trash);
//   Removed  a contact moved to the trash (undo: restored from it);
//   Changed  a contact whose previous state is a kept version (undo: that
//            version written back, the state it replaces kept as another).
// Turning a step back yields the step that turns it forward again, so redo
// is the same operation. Every change goes through the model's own
// operations and queues the jobs that carry it to the service.
struct TContactChange {
    enum class TKind { Added, Removed, Changed } Kind = TKind::Changed;
    int ContactID = 0; // Added, Changed
    int HistoryID = 0; // Removed: the trash entry; Changed: the version
};

struct TContactUndoStep {
    // What the person did, for the menu and the status bar: one of the
    // KtUndoAction texts, with the number of contacts.
    QString Action;
    std::vector<TContactChange> Changes;
    int Count() const { return int(Changes.size()); }
    bool Empty() const { return Changes.empty(); }
};

// The actions a step can be named after; stored in English, shown through
// the translator.
namespace KtUndoAction {
inline const QString Add = QStringLiteral("Add");
inline const QString Edit = QStringLiteral("Edit");
inline const QString Tags = QStringLiteral("Tags");
inline const QString Delete = QStringLiteral("Delete");
inline const QString Paste = QStringLiteral("Paste");
inline const QString Import = QStringLiteral("Import");
inline const QString RestoreFromTrash = QStringLiteral("Restore");
inline const QString RestoreVersion = QStringLiteral("Restore this version");
inline const QString RestoreBook = QStringLiteral("Restore the address book");
inline const QString Merge = QStringLiteral("Merge");
} // namespace KtUndoAction

// Turns a step back through the model and answers the step that turns it
// forward again. AOk is false when a change could not be turned back (its
// contact is gone, or the database failed); the others still are, and the
// answer holds what was done.
TContactUndoStep RevertContactChanges(TContactDBModel& AModel, const TContactUndoStep& AStep, bool& AOk);

// The session's undo and redo lists. Not thread-safe: the window that owns
// it runs its steps (on a worker, one at a time) and pushes on its thread.
class TContactUndoStack {
public:
    static constexpr int kDepth = 100;

    // A new change of the person: kept for undo; the redo list is cleared.
    void Push(TContactUndoStep AStep);
    bool CanUndo() const { return !FUndo.empty(); }
    bool CanRedo() const { return !FRedo.empty(); }
    const TContactUndoStep* NextUndo() const { return FUndo.empty() ? nullptr : &FUndo.back(); }
    const TContactUndoStep* NextRedo() const { return FRedo.empty() ? nullptr : &FRedo.back(); }
    // Takes the step to undo (or redo) off its list; the caller reverts it
    // and hands the answer to Undone (or Redone).
    TContactUndoStep TakeUndo();
    TContactUndoStep TakeRedo();
    void Undone(TContactUndoStep ARedoStep);
    void Redone(TContactUndoStep AUndoStep);
    void Clear();

private:
    static void Trim(std::deque<TContactUndoStep>& AList);
    std::deque<TContactUndoStep> FUndo;
    std::deque<TContactUndoStep> FRedo;
};
