/*
 * Lists the snapshots of an address book, shows what restoring the selected one would change, and
 * restores it after a question. Comparing and restoring run on FWorker, one at a time, and their
 * results come back through FToWindow, so the worker itself touches no control. FDiffRow ties the
 * result in FDiff and FDiffError to a row of the list; the result is shown, and Restore offered,
 * only while that row is still the selected one. A restore that changed something hands its undo
 * step to FPushUndo and closes the window.
 */
#include "UnitRestoreBook.h"

#include "ContactDBModel.h"
#include "DialogService.h"
#include "FixedTextTranslator.h"
#include "LangTable.h"
#include "ui_UnitRestoreBook.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>

namespace {

// Used both as item columns and as header sections; the order must match the labels in
// SetHeaderTexts().
enum TSnapshotColumn { scTime = 0, scKind = 1, scCount = 2 };

// FillFormat() is given its arguments as strings, even for %d.
QString Count(size_t ACount) {
    return QString::number(ACount);
}

} // namespace

TfrmRestoreBook::TfrmRestoreBook(TContactDBModel& AModel, const QString& ADBFile,
                                 std::function<void(TContactUndoStep)> APushUndo, QWidget* AParent)
    : QDialog(AParent), ui(std::make_unique<Ui::TfrmRestoreBook>()), FModel(AModel), FDBFile(ADBFile),
      FPushUndo(std::move(APushUndo)), FToWindow(this) {
    ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    FixedTexts().Register(this);
    FixedTexts().SetTranslatedText(this, "windowTitle", QStringLiteral("Restore Address Book"));
    QHeaderView* header = ui->tvSnapshots->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(scTime, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(scKind, QHeaderView::Stretch);
    header->setSectionResizeMode(scCount, QHeaderView::ResizeToContents);
    ui->prgBusy->hide();
    SetHeaderTexts();
    connect(ui->tvSnapshots, &QTreeWidget::currentItemChanged, this, [this] { StartCompare(); });
    connect(ui->btnRestore, &QPushButton::clicked, this, &TfrmRestoreBook::btnRestoreClick);
    connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(&FixedTexts(), &TFixedTextTranslator::LanguageChanged, this, [this] {
        SetHeaderTexts();
        // The kind column holds translated text, so the whole list is rebuilt and the row picked
        // again by its position. LoadSnapshots() has set FDiffRow to -1 by then, so the row is
        // compared afresh instead of passing for one already shown.
        const int row = SelectedSnapshot();
        LoadSnapshots();
        if (row >= 0)
            SelectSnapshot(row);
    });
    LoadSnapshots();
    ui->tvSnapshots->setFocus();
}

TfrmRestoreBook::~TfrmRestoreBook() {
    // The worker uses this object and FModel, so it has to end first, and destroying a joinable
    // std::thread would end the program. Closing during a comparison therefore waits here until it
    // is done.
    if (FWorker.joinable())
        FWorker.join();
}

QTreeWidget* TfrmRestoreBook::SnapshotList() const {
    return ui->tvSnapshots;
}

QTreeWidget* TfrmRestoreBook::ChangeList() const {
    return ui->tvChanges;
}

void TfrmRestoreBook::SetHeaderTexts() {
    ui->tvSnapshots->setHeaderLabels({LangTranslate(QStringLiteral("Date")),
                                      LangTranslate(QStringLiteral("Kind")),
                                      LangTranslate(QStringLiteral("Contacts"))});
}

// Without an AM/PM mark, "h" counts to 23 and has no leading zero, giving times such as 14:07 and
// 9:05.
QString TfrmRestoreBook::SnapshotTime(const TSnapshotInfo& AInfo) const {
    // A daily snapshot is named by its day alone.
    return AInfo.Taken.toString(AInfo.Kind == TSnapshotInfo::TKind::Daily ? QStringLiteral("yyyy-M-d")
                                                                          : QStringLiteral("yyyy-M-d h:mm"));
}

// Row n of the list stands for FSnapshots[n], which the rest of the class relies on for indexing,
// so the list must not be sorted or filtered on its own.
void TfrmRestoreBook::LoadSnapshots() {
    FSnapshots = ListContactDBSnapshots(FDBFile);
    QTreeWidget* list = ui->tvSnapshots;
    {
        // Clearing and refilling would otherwise report a changed current item and start a
        // comparison while list and FSnapshots do not yet match.
        const QSignalBlocker quiet(list);
        list->clear();
        for (const TSnapshotInfo& info : FSnapshots) {
            auto* row = new QTreeWidgetItem(list);
            row->setText(scTime, SnapshotTime(info));
            switch (info.Kind) {
            case TSnapshotInfo::TKind::Daily:
                row->setText(scKind, LangTranslate(QStringLiteral("daily")));
                break;
            case TSnapshotInfo::TKind::BeforeRestore:
                row->setText(scKind, LangTranslate(QStringLiteral("before a restore")));
                break;
            case TSnapshotInfo::TKind::BeforeVersion:
                row->setText(scKind,
                             FillFormat(LangTranslate(QStringLiteral("before version %s")), {info.Version}));
                break;
            }
            // A negative count marks a snapshot whose contacts could not be counted; it is still
            // listed.
            row->setText(scCount, info.ContactCount < 0 ? LangTranslate(QStringLiteral("cannot be read"))
                                                        : QString::number(info.ContactCount));
            row->setTextAlignment(scCount, Qt::AlignRight | Qt::AlignVCenter);
        }
    }
    // The old result belongs to a row number of the old list, which may now mean another snapshot.
    FDiff = {};
    FDiffError.clear();
    FDiffRow = -1;
    ShowDiff();
    // Has to follow ShowDiff(), which clears the summary while no row has been compared.
    if (FSnapshots.empty())
        ui->lblSummary->setText(
            LangTranslate(QStringLiteral("There are no snapshots of this address book yet.")));
}

// Returns -1 when nothing is selected; any other result is a valid index into FSnapshots.
int TfrmRestoreBook::SelectedSnapshot() const {
    QTreeWidgetItem* current = ui->tvSnapshots->currentItem();
    const int row = current ? ui->tvSnapshots->indexOfTopLevelItem(current) : -1;
    return row >= 0 && row < int(FSnapshots.size()) ? row : -1;
}

void TfrmRestoreBook::SelectSnapshot(int ARow) {
    // Changing the current item sends currentItemChanged, so the comparison starts just as it does
    // after a click.
    ui->tvSnapshots->setCurrentItem(ui->tvSnapshots->topLevelItem(ARow));
}

// ---------------------------------------------------------------- comparing

void TfrmRestoreBook::StartCompare() {
    const int row = SelectedSnapshot();
    if (Busy() || row < 0 || row == FDiffRow)
        return; // a running comparison starts the next one when it ends
    SetBusy(true, false);
    // The file name is copied into the thread because LoadSnapshots() may replace FSnapshots while
    // it runs.
    FWorker = std::thread([this, row, file = FSnapshots[size_t(row)].File, toWindow = FToWindow] {
        TBookDiff diff;
        QString error;
        bool ok = false;
        // An exception that left the thread function would end the program, so it becomes an error
        // text for the summary.
        try {
            ok = CompareBookWithSnapshot(FModel, file, diff, error);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        toWindow.Post([this, row, ok, diff = std::move(diff), error] {
            // Posting is the worker's last step, so this wait is short. It must come before the
            // next start: assigning to a std::thread that is still joinable ends the program.
            FWorker.join();
            // Set after a failure as well, so the error is shown for this row and the same row is
            // not compared again.
            FDiffRow = row;
            FDiff = ok ? diff : TBookDiff{};
            FDiffError = ok ? QString() : error;
            SetBusy(false, false);
            ShowDiff();
            // If row 2 was being compared and the user went on to rows 3 and 5, ShowDiff() has
            // shown nothing for row 2 and row 5 is compared next; row 3 is skipped. Compared is
            // not sent for the outdated result.
            if (SelectedSnapshot() != FDiffRow)
                StartCompare(); // the selection moved on meanwhile
            else
                emit Compared();
        });
    });
}

void TfrmRestoreBook::ShowDiff() {
    QTreeWidget* changes = ui->tvChanges;
    changes->clear();
    if (FDiffRow < 0 || FDiffRow != SelectedSnapshot()) {
        ui->lblSummary->clear();
        UpdateButtons();
        return;
    }
    // Checked before Empty(), because a failed comparison leaves an empty FDiff that would
    // otherwise read as "the same".
    if (!FDiffError.isEmpty()) {
        ui->lblSummary->setText(
            FillFormat(LangTranslate(QStringLiteral("The snapshot cannot be read: %s")), {FDiffError}));
    } else if (FDiff.Empty()) {
        ui->lblSummary->setText(
            LangTranslate(QStringLiteral("The address book is the same as this snapshot.")));
    } else {
        // With 2 added, 0 removed and 3 changed contacts this names 2, 0 and 3, and below it
        // appear "Brought back (2)" and "Changed (3)" but no trash group.
        ui->lblSummary->setText(FillFormat(
            LangTranslate(QStringLiteral(
                "Restoring it brings back %d contacts, moves %d to the trash and changes %d.")),
            {Count(FDiff.Added.size()), Count(FDiff.Removed.size()), Count(FDiff.Changed.size())}));
        auto group = [changes](const char* ATitle, const std::vector<TBookChange>& AList) {
            if (AList.empty())
                return;
            auto* node = new QTreeWidgetItem(changes);
            node->setText(0, FillFormat(LangTranslate(QString::fromLatin1(ATitle)), {Count(AList.size())}));
            QList<QTreeWidgetItem*> names;
            names.reserve(qsizetype(AList.size()));
            for (const TBookChange& change : AList)
                names << new QTreeWidgetItem(QStringList{change.Name});
            // Added in one call, so the tree is told once for the group and not once for each
            // contact.
            node->addChildren(names);
            node->setExpanded(true);
        };
        group("Brought back (%d)", FDiff.Added);
        group("Moved to the trash (%d)", FDiff.Removed);
        group("Changed (%d)", FDiff.Changed);
    }
    UpdateButtons();
}

// ---------------------------------------------------------------- restoring

void TfrmRestoreBook::btnRestoreClick() {
    const int row = SelectedSnapshot();
    // The same conditions as in UpdateButtons(): the counts in the question must belong to the
    // selected snapshot.
    if (Busy() || row < 0 || row != FDiffRow || !FDiffError.isEmpty() || FDiff.Empty())
        return;
    // A copy, so the file restored is the one asked about even if the list is reloaded while the
    // question is open.
    const TSnapshotInfo info = FSnapshots[size_t(row)];
    if (!Dialogs().AskYesNo(
            this,
            FillFormat(LangTranslate(QStringLiteral(
                           "Restore the address book as it was on %s? %d contacts come back, %d go to the "
                           "trash and %d change. The address book as it is now is kept as a snapshot "
                           "first, and the restore can be undone.")),
                       {SnapshotTime(info), Count(FDiff.Added.size()), Count(FDiff.Removed.size()),
                        Count(FDiff.Changed.size())})))
        return;
    SetBusy(true, true);
    FWorker = std::thread([this, file = info.File, toWindow = FToWindow] {
        TContactUndoStep step;
        QString error;
        bool ok = false;
        try {
            ok = RestoreBookFromSnapshot(FModel, file, step, error);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        toWindow.Post([this, ok, step = std::move(step), error] {
            FWorker.join();
            // Also clears FRestoring; until then done() would ignore the accept() below.
            SetBusy(false, false);
            // Judged by the step and not by ok: a restore that failed after changing something can
            // still be undone, and the window closes after the error message.
            if (!step.Empty()) {
                FRestored = true;
                if (FPushUndo)
                    FPushUndo(step);
            }
            if (!ok)
                Dialogs().ShowError(
                    this,
                    FillFormat(LangTranslate(QStringLiteral("The address book could not be restored: %s")),
                               {error}));
            emit RestoreFinished();
            if (FRestored) {
                accept();
                return;
            }
            // Nothing was changed; a snapshot taken before it may be new.
            LoadSnapshots();
        });
    });
}

// A restore locks the list and the Close button. A comparison leaves both usable, so the selection
// may move on or the window be closed meanwhile. Ending either kind of work unlocks them, whatever
// ARestoring says.
void TfrmRestoreBook::SetBusy(bool ABusy, bool ARestoring) {
    FRestoring = ABusy && ARestoring;
    ui->prgBusy->setVisible(ABusy);
    if (ARestoring) {
        ui->lblSummary->setText(LangTranslate(QStringLiteral("Restoring the address book…")));
        ui->tvSnapshots->setEnabled(!ABusy);
        ui->btnClose->setEnabled(!ABusy);
    } else if (ABusy) {
        // The changes listed so far belong to the row compared before.
        ui->tvChanges->clear();
        ui->lblSummary->setText(LangTranslate(QStringLiteral("Comparing…")));
    }
    if (!ABusy) {
        ui->tvSnapshots->setEnabled(true);
        ui->btnClose->setEnabled(true);
    }
    UpdateButtons();
}

void TfrmRestoreBook::UpdateButtons() {
    ui->btnRestore->setEnabled(!Busy() && FDiffRow >= 0 && FDiffRow == SelectedSnapshot() &&
                               FDiffError.isEmpty() && !FDiff.Empty());
}

void TfrmRestoreBook::done(int AResult) {
    // Escape and the title bar's close button arrive here too, so disabling the Close button alone
    // would not keep the window open.
    if (FRestoring)
        return; // the window stays until the restore has ended
    QDialog::done(AResult);
}
