/*
 * Shows the deleted contacts as a flat table, newest first, with buttons to restore them, delete
 * them for good or empty the trash. The pane reads entries from the database in Reload but changes
 * nothing there: clicks and keys become signals, and the receiver does the work and calls Reload
 * again. The model holds the sorted entries, and a row number leads to the same entry in the view
 * and in FEntries. Model resets, selection changes and language changes all end in UpdateButtons,
 * which keeps the buttons and the count in step with the table.
 */
#include "TrashPane.h"

#include "ContactBatchRunner.h"
#include "ContactDBModel.h"
#include "FixedTextTranslator.h"
#include "LangTable.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <unordered_set>

// Sorted before the reset begins, so the view sees only the finished order. The sort is stable:
// entries deleted in the same second keep the order they were passed in.
void TTrashListModel::SetEntries(std::vector<TTrashEntry> AEntries) {
    std::stable_sort(AEntries.begin(), AEntries.end(),
                     [](const TTrashEntry& A, const TTrashEntry& B) { return A.Time > B.Time; });
    beginResetModel();
    FEntries = std::move(AEntries);
    endResetModel();
}

// Texts are translated in data() and headerData() on each read, so announcing a change is enough
// and the selection survives. Only the cause column depends on the language. With no entries the
// last row would be -1, hence the test.
void TTrashListModel::Retranslate() {
    emit headerDataChanged(Qt::Horizontal, 0, tcCount - 1);
    if (!FEntries.empty())
        emit dataChanged(index(0, tcCause), index(rowCount() - 1, tcCause));
}

int TTrashListModel::rowCount(const QModelIndex& AParent) const {
    // A valid parent is a row of this table, and rows have no children; without the 0 a tree view
    // would see the whole list again below each row.
    return AParent.isValid() ? 0 : int(FEntries.size());
}

int TTrashListModel::columnCount(const QModelIndex& AParent) const {
    return AParent.isValid() ? 0 : tcCount;
}

QVariant TTrashListModel::data(const QModelIndex& AIndex, int ARole) const {
    if (!AIndex.isValid() || AIndex.row() >= rowCount() || ARole != Qt::DisplayRole)
        return {};
    const TTrashEntry& entry = FEntries[size_t(AIndex.row())];
    switch (AIndex.column()) {
    case tcName:
        return entry.Name;
    case tcTime:
        // Stored as seconds since 1970 and shown in local time on a 24-hour clock, without leading
        // zeros in month, day or hour, as in 2024-3-5 9:07. Such text would not sort by date, so
        // SetEntries compares the numbers.
        return QDateTime::fromSecsSinceEpoch(entry.Time)
            .toLocalTime()
            .toString(QStringLiteral("yyyy-M-d h:mm"));
    case tcCause:
        return LangTranslate(entry.Cause);
    default:
        return {};
    }
}

QVariant TTrashListModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
    if (AOrientation != Qt::Horizontal || ARole != Qt::DisplayRole)
        return {};
    switch (ASection) {
    case tcName:
        return LangTranslate(QStringLiteral("Name"));
    case tcTime:
        return LangTranslate(QStringLiteral("Deleted on"));
    case tcCause:
        return LangTranslate(QStringLiteral("Cause"));
    default:
        return {};
    }
}

TTrashPane::TTrashPane(QWidget* AParent) : QWidget(AParent), FModel(new TTrashListModel(this)) {
    setObjectName(QStringLiteral("pnlTrash"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    lblTrashCount = new QLabel(this);
    lblTrashCount->setObjectName(QStringLiteral("lblTrashCount"));
    lblTrashCount->setTextFormat(Qt::PlainText);
    layout->addWidget(lblTrashCount);
    lstTrash = new QTreeView(this);
    lstTrash->setObjectName(QStringLiteral("lstTrash"));
    lstTrash->setRootIsDecorated(false);
    lstTrash->setUniformRowHeights(true);
    lstTrash->setAlternatingRowColors(true);
    lstTrash->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lstTrash->setSelectionBehavior(QAbstractItemView::SelectRows);
    lstTrash->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lstTrash->setModel(FModel);
    lstTrash->header()->setStretchLastSection(true);
    lstTrash->header()->resizeSection(TTrashListModel::tcName, 180);
    lstTrash->header()->resizeSection(TTrashListModel::tcTime, 130);
    // Keys go to the focused list, not to the pane around it, so the pane has to watch the list to
    // see them.
    lstTrash->installEventFilter(this);
    layout->addWidget(lstTrash, 1);

    auto* buttons = new QHBoxLayout;
    auto addButton = [&](const char* AName, const char* AText, void (TTrashPane::*ASignal)()) {
        auto* button = new QPushButton(this);
        button->setObjectName(QString::fromLatin1(AName));
        FixedTexts().SetTranslatedText(button, "text", QString::fromLatin1(AText));
        // The click is passed straight on as the pane's own signal, so a button and its key in
        // eventFilter reach the same receiver.
        connect(button, &QPushButton::clicked, this, ASignal);
        buttons->addWidget(button);
        return button;
    };
    btnTrashRestore = addButton("btnTrashRestore", "Restore", &TTrashPane::RestoreRequested);
    btnTrashDeleteForever =
        addButton("btnTrashDeleteForever", "Delete forever", &TTrashPane::DeleteForeverRequested);
    buttons->addStretch(1);
    btnEmptyTrash = addButton("btnEmptyTrash", "Empty trash", &TTrashPane::EmptyTrashRequested);
    layout->addLayout(buttons);

    // Must come after setModel, which creates the selection model connected here.
    connect(lstTrash->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TTrashPane::UpdateButtons);
    // A model reset clears the selection without sending selectionChanged, so it needs its own
    // connection or the buttons would stay enabled.
    connect(FModel, &QAbstractItemModel::modelReset, this, &TTrashPane::UpdateButtons);
    connect(&FixedTexts(), &TFixedTextTranslator::LanguageChanged, this, [this] {
        FModel->Retranslate();
        UpdateButtons();
    });
    UpdateButtons();
}

// The selection is remembered by history ID because the reset clears it and rows may move. An
// entry that was in row 5 is found again in row 2 after three above it are gone.
void TTrashPane::Reload(TContactDBModel& ADB) {
    std::unordered_set<int> selected;
    for (int id : SelectedHistoryIDs())
        selected.insert(id);
    std::vector<TTrashEntry> entries;
    ADB.ListTrash(entries);
    FModel->SetEntries(std::move(entries));
    QItemSelection keep;
    for (int row = 0; row < FModel->rowCount(); ++row)
        if (selected.contains(FModel->Entries()[size_t(row)].HistoryID))
            keep.select(FModel->index(row, 0), FModel->index(row, TTrashListModel::tcCount - 1));
    lstTrash->selectionModel()->select(keep, QItemSelectionModel::ClearAndSelect);
    // When nothing selected is left, as after a restore, the first row becomes current, which in
    // this selection mode also selects it. The keys then go on working without a click.
    if (keep.isEmpty() && FModel->rowCount() > 0)
        lstTrash->setCurrentIndex(FModel->index(0, 0));
    UpdateButtons();
}

void TTrashPane::Clear() {
    FModel->SetEntries({});
}

std::vector<int> TTrashPane::SelectedHistoryIDs() const {
    QModelIndexList rows = lstTrash->selectionModel()->selectedRows();
    // selectedRows() promises no order, so the rows are sorted to give the IDs as the table shows
    // them, from top to bottom.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& A, const QModelIndex& B) { return A.row() < B.row(); });
    std::vector<int> ids;
    ids.reserve(size_t(rows.size()));
    for (const QModelIndex& row : rows)
        ids.push_back(FModel->Entries()[size_t(row.row())].HistoryID);
    return ids;
}

void TTrashPane::UpdateButtons() {
    // Restore and Delete forever need a selection, while Empty trash needs only a row.
    const bool any = lstTrash->selectionModel()->hasSelection();
    btnTrashRestore->setEnabled(any);
    btnTrashDeleteForever->setEnabled(any);
    btnEmptyTrash->setEnabled(FModel->rowCount() > 0);
    lblTrashCount->setText(FillFormat(LangTranslate(QStringLiteral("%d contacts in the trash")),
                                      {FormatCount(FModel->rowCount())}));
}

bool TTrashPane::eventFilter(QObject* AWatched, QEvent* AEvent) {
    // Enter and Delete belong to the list while it has the focus: the
    // window's own Delete (delete contacts) does not fire over it.
    if (AWatched == lstTrash &&
        (AEvent->type() == QEvent::ShortcutOverride || AEvent->type() == QEvent::KeyPress)) {
        // Accepting the ShortcutOverride makes Qt deliver the key as an ordinary KeyPress instead
        // of firing a shortcut. The signal is sent only for the KeyPress, or one press would ask
        // twice.
        auto* key = static_cast<QKeyEvent*>(AEvent);
        // Enter on the number pad carries KeypadModifier, which is masked out so that it counts as
        // plain. Ctrl+Delete is not plain and goes on to the normal handling.
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        const bool restore = plain && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter);
        const bool erase = plain && key->key() == Qt::Key_Delete;
        if (restore || erase) {
            AEvent->accept();
            if (AEvent->type() == QEvent::KeyPress) {
                if (restore)
                    emit RestoreRequested();
                else
                    emit DeleteForeverRequested();
            }
            return true;
        }
    }
    return QWidget::eventFilter(AWatched, AEvent);
}
