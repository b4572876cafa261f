#pragma once

#include "ContactBookRestore.h"
#include "OwnerCall.h"

#include <QDialog>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace Ui {
class TfrmRestoreBook;
}
class QTreeWidget;
class TContactDBModel;

// Restoring the whole address book from one of its snapshots: the
// snapshots newest first (when, what kind, how many contacts); choosing one
// shows what restoring it would change (contacts brought back, moved to the
// trash, changed), worked out on a worker thread. "Restore" asks first,
// then restores on a worker while the window shows that it is busy (it
// cannot be closed meanwhile), hands the undo step to APushUndo (may be
// null) and closes with Accepted; Restored() tells the caller to reload
// its contacts and tags. Errors are shown, and the window stays open when
// nothing was changed.
class TfrmRestoreBook : public QDialog {
    Q_OBJECT
public:
    TfrmRestoreBook(TContactDBModel& AModel, const QString& ADBFile,
                    std::function<void(TContactUndoStep)> APushUndo, QWidget* AParent = nullptr);
    ~TfrmRestoreBook() override; // waits for a running worker

    void LoadSnapshots();
    void btnRestoreClick();

    const std::vector<TSnapshotInfo>& Snapshots() const { return FSnapshots; }
    int SelectedSnapshot() const; // row in Snapshots(), -1 none
    void SelectSnapshot(int ARow);
    // A comparison or a restore runs.
    bool Busy() const { return FWorker.joinable(); }
    // The diff shown, of the snapshot in row DiffRow() (-1: none yet).
    const TBookDiff& Diff() const { return FDiff; }
    int DiffRow() const { return FDiffRow; }
    // Something was changed by a restore (also by one that failed part way).
    bool Restored() const { return FRestored; }

    QTreeWidget* SnapshotList() const;
    QTreeWidget* ChangeList() const;

signals:
    // The comparison of the selected snapshot is shown (or its error).
    void Compared();
    // A restore ended (before the window closes after a success).
    void RestoreFinished();

protected:
    void done(int AResult) override; // refused while a restore runs

private:
    void SetHeaderTexts();
    void StartCompare();
    void ShowDiff();
    void SetBusy(bool ABusy, bool ARestoring);
    void UpdateButtons();
    QString SnapshotTime(const TSnapshotInfo& AInfo) const;

    std::unique_ptr<Ui::TfrmRestoreBook> ui;
    TContactDBModel& FModel;
    const QString FDBFile;
    std::function<void(TContactUndoStep)> FPushUndo;
    std::vector<TSnapshotInfo> FSnapshots;
    TBookDiff FDiff;
    QString FDiffError;
    int FDiffRow = -1;
    bool FRestoring = false;
    bool FRestored = false;
    std::thread FWorker;
    TOwnerCall FToWindow;
};
