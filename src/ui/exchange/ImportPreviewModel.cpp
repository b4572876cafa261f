/*
 * Presents the import records as a table in which only the action cell of a named record can be
 * edited. An edit runs from the delegate's combo box through setData to SetAction, which decides
 * what the record may be given and tells the views. The combo box exchanges the enum's integer
 * value with the model, so the translated words serve for display only. SetActionOfMarked writes
 * to the records directly and reports the whole column at once.
 */
#include "ImportPreviewModel.h"

#include "LangTable.h"

#include <QBrush>
#include <QColor>
#include <QComboBox>

TImportPreviewModel::TImportPreviewModel(QObject* AParent) : QAbstractTableModel(AParent) {}

void TImportPreviewModel::SetRecords(std::vector<TImportPreviewRecord> ARecords) {
    beginResetModel();
    FRecords = std::move(ARecords);
    endResetModel();
}

// True means the record has AAction now, so setting the action it already has succeeds without a
// signal. A nameless record is refused here, and so is Merge for a record without a match.
bool TImportPreviewModel::SetAction(int ARow, TImportAction AAction) {
    if (ARow < 0 || ARow >= int(FRecords.size()))
        return false;
    TImportPreviewRecord& record = FRecords[size_t(ARow)];
    if (record.Name.isEmpty() || (AAction == TImportAction::Merge && !record.Marked()))
        return false;
    if (record.Action != AAction) {
        record.Action = AAction;
        const QModelIndex cell = index(ARow, colAction);
        emit dataChanged(cell, cell);
    }
    return true;
}

void TImportPreviewModel::SetActionOfMarked(TImportAction AAction) {
    for (size_t r = 0; r < FRecords.size(); ++r)
        if (FRecords[r].Marked())
            FRecords[r].Action = AAction;
    // One signal spans the column from the first row to the last, unmarked rows included. An empty
    // table has no cell to name in it, hence the test.
    if (!FRecords.empty())
        emit dataChanged(index(0, colAction), index(int(FRecords.size()) - 1, colAction));
}

int TImportPreviewModel::MarkedCount() const {
    return int(std::count_if(FRecords.begin(), FRecords.end(),
                             [](const TImportPreviewRecord& ARecord) { return ARecord.Marked(); }));
}

QString TImportPreviewModel::ActionText(TImportAction AAction) {
    switch (AAction) {
    case TImportAction::Skip:
        return LangTranslate(QStringLiteral("Skip"));
    case TImportAction::Merge:
        return LangTranslate(QStringLiteral("Merge"));
    case TImportAction::Add:
        break;
    }
    return LangTranslate(QStringLiteral("Add"));
}

int TImportPreviewModel::rowCount(const QModelIndex& AParent) const {
    return AParent.isValid() ? 0 : int(FRecords.size());
}

int TImportPreviewModel::columnCount(const QModelIndex& AParent) const {
    return AParent.isValid() ? 0 : colCount;
}

QString TImportPreviewModel::MatchText(const TImportPreviewRecord& ARecord) const {
    if (!ARecord.Marked())
        return {};
    QString name = ARecord.MatchName;
    // A negative MatchID is shown as a match within the file: for Ann the untranslated text ends
    // in "Ann (in this file)".
    if (ARecord.MatchID < 0)
        name = LangTranslate(QStringLiteral("%s (in this file)")).replace(QStringLiteral("%s"), name);
    return LangTranslate(DuplicateReasonText(ARecord.Reason)) + QStringLiteral(": ") + name;
}

QVariant TImportPreviewModel::data(const QModelIndex& AIndex, int ARole) const {
    if (!AIndex.isValid() || AIndex.row() >= int(FRecords.size()))
        return {};
    const TImportPreviewRecord& record = FRecords[size_t(AIndex.row())];
    // Answered before the column is looked at, so the whole row of a marked record is tinted.
    if (ARole == Qt::BackgroundRole && record.Marked())
        return QBrush(QColor(255, 243, 205));
    // The plain number is for the delegate, which looks it up among the combo box's item data.
    if (ARole == Qt::EditRole && AIndex.column() == colAction)
        return int(record.Action);
    if (ARole != Qt::DisplayRole && ARole != Qt::ToolTipRole)
        return {};
    switch (AIndex.column()) {
    case colName:
        return record.Name;
    case colPhone:
        return record.FirstPhone();
    case colEmail:
        return record.FirstEmail();
    case colMatch:
        return MatchText(record);
    case colAction:
        return record.Name.isEmpty() ? QString() : ActionText(record.Action);
    default:
        return {};
    }
}

bool TImportPreviewModel::setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole) {
    if (ARole != Qt::EditRole || AIndex.column() != colAction)
        return false;
    const int action = AValue.toInt();
    // Relies on Add being the lowest and Merge the highest value of the enum; other numbers are
    // refused before the cast.
    if (action < int(TImportAction::Add) || action > int(TImportAction::Merge))
        return false;
    return SetAction(AIndex.row(), TImportAction(action));
}

QVariant TImportPreviewModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
    if (ARole != Qt::DisplayRole || AOrientation != Qt::Horizontal)
        return QAbstractTableModel::headerData(ASection, AOrientation, ARole);
    // In the order of TColumn: a new column needs its title at the same position.
    static const char* const titles[] = {"Name", "Phone", "Email", "Matches", "Action"};
    return ASection >= 0 && ASection < colCount ? LangTranslate(QString::fromLatin1(titles[ASection]))
                                                : QVariant();
}

Qt::ItemFlags TImportPreviewModel::flags(const QModelIndex& AIndex) const {
    Qt::ItemFlags result = QAbstractTableModel::flags(AIndex);
    // Agrees with SetAction, which refuses a nameless record, so no editor opens where a choice
    // could not be stored.
    if (AIndex.isValid() && AIndex.column() == colAction && AIndex.row() < int(FRecords.size()) &&
        !FRecords[size_t(AIndex.row())].Name.isEmpty())
        result |= Qt::ItemIsEditable;
    return result;
}

QWidget* TImportActionDelegate::createEditor(QWidget* AParent, const QStyleOptionViewItem&,
                                             const QModelIndex& AIndex) const {
    auto* combo = new QComboBox(AParent);
    combo->setProperty("ktDataTexts", true);
    // An index from another model, such as a proxy, makes the cast null, and Merge is then not
    // offered.
    const auto* model = qobject_cast<const TImportPreviewModel*>(AIndex.model());
    const bool marked = model && model->Records()[size_t(AIndex.row())].Marked();
    for (TImportAction action : {TImportAction::Add, TImportAction::Skip, TImportAction::Merge})
        if (action != TImportAction::Merge || marked)
            combo->addItem(TImportPreviewModel::ActionText(action), int(action));
    return combo;
}

void TImportActionDelegate::setEditorData(QWidget* AEditor, const QModelIndex& AIndex) const {
    auto* combo = qobject_cast<QComboBox*>(AEditor);
    // findData gives -1 for a value the box doesn't hold, such as Merge on an unmarked record; the
    // first entry, Add, is selected then.
    if (combo)
        combo->setCurrentIndex(std::max(0, combo->findData(AIndex.data(Qt::EditRole))));
}

void TImportActionDelegate::setModelData(QWidget* AEditor, QAbstractItemModel* AModel,
                                         const QModelIndex& AIndex) const {
    if (auto* combo = qobject_cast<QComboBox*>(AEditor))
        AModel->setData(AIndex, combo->currentData(), Qt::EditRole);
}
