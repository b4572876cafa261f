#pragma once

#include "ContactHistory.h"

#include <QAbstractTableModel>
#include <QWidget>
#include <vector>

class QLabel;
class QPushButton;
class QTreeView;
class TContactDBModel;

// The entries of the trash as a table: name, deletion time ("yyyy-M-d
// h:mm", local time) and cause (translated), most recently deleted first.
class TTrashListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { tcName, tcTime, tcCause, tcCount };
    using QAbstractTableModel::QAbstractTableModel;

    void SetEntries(std::vector<TTrashEntry> AEntries);
    const std::vector<TTrashEntry>& Entries() const { return FEntries; }
    // The headers and causes in the current language.
    void Retranslate();

    int rowCount(const QModelIndex& AParent = {}) const override;
    int columnCount(const QModelIndex& AParent = {}) const override;
    QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
    QVariant headerData(int ASection, Qt::Orientation AOrientation,
                        int ARole = Qt::DisplayRole) const override;

private:
    std::vector<TTrashEntry> FEntries;
};

// The main window's page in place of the contact list while the tag tree's
// trash node is selected: the list (several entries can be selected) and
// Restore, Delete forever and Empty trash. The window does the work; the
// pane reports the person's requests. In the list Enter asks for Restore
// and Delete for Delete forever.
class TTrashPane : public QWidget {
    Q_OBJECT
public:
    explicit TTrashPane(QWidget* AParent = nullptr);

    // Reads the trash again; the selection keeps the entries still there.
    void Reload(TContactDBModel& ADB);
    void Clear();
    // The trash entries (history ids) selected, in list order.
    std::vector<int> SelectedHistoryIDs() const;
    int EntryCount() const { return FModel->rowCount(); }
    TTrashListModel* Model() const { return FModel; }
    QTreeView* View() const { return lstTrash; }

signals:
    void RestoreRequested();
    void DeleteForeverRequested();
    void EmptyTrashRequested();

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void UpdateButtons();

    TTrashListModel* FModel;
    QLabel* lblTrashCount;
    QTreeView* lstTrash;
    QPushButton* btnTrashRestore;
    QPushButton* btnTrashDeleteForever;
    QPushButton* btnEmptyTrash;
};
