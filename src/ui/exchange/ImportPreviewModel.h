#pragma once

#include "ImportPreview.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>

// The records of the import wizard's preview: name, first phone, first
// e-mail, the contact a record matches (with the reason) and what the
// import does with it. The action is the one editable column; a record
// that matches nothing can be added or skipped, not merged.
class TImportPreviewModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { colName, colPhone, colEmail, colMatch, colAction, colCount };

    explicit TImportPreviewModel(QObject* AParent = nullptr);

    void SetRecords(std::vector<TImportPreviewRecord> ARecords);
    const std::vector<TImportPreviewRecord>& Records() const { return FRecords; }
    // Sets the action of every marked record.
    void SetActionOfMarked(TImportAction AAction);
    bool SetAction(int ARow, TImportAction AAction);
    int MarkedCount() const;

    // The action's text, translated ("Add", "Skip", "Merge").
    static QString ActionText(TImportAction AAction);

    int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
    int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole = Qt::EditRole) override;
    QVariant headerData(int ASection, Qt::Orientation AOrientation,
                        int ARole = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& AIndex) const override;

private:
    QString MatchText(const TImportPreviewRecord& ARecord) const;
    std::vector<TImportPreviewRecord> FRecords;
};

// The action column's editor: a combo box of the actions the record allows.
class TImportActionDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* AParent, const QStyleOptionViewItem& AOption,
                          const QModelIndex& AIndex) const override;
    void setEditorData(QWidget* AEditor, const QModelIndex& AIndex) const override;
    void setModelData(QWidget* AEditor, QAbstractItemModel* AModel, const QModelIndex& AIndex) const override;
};
