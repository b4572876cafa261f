#include "ContactDetailPane.h"

#include "AppFolders.h"
#include "ContactDBModel.h"
#include "LangTable.h"
#include "MobileDBModel.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>

namespace {

constexpr int kFieldNameWidth = 74;
constexpr int kFieldTypeNameWidth = 73;

bool IsUntypedTitle(const QString& ATitle) {
    static const QStringList untyped{QStringLiteral("Name"), QStringLiteral("NickName"),
                                     QStringLiteral("Sex"), QStringLiteral("Website"),
                                     QStringLiteral("Note")};
    return untyped.contains(ATitle);
}

QString ItemContent(const TKtContactDB& AItem, bool ASupportCellphoneLocation) {
    if (AItem.FFieldTitle == QLatin1String("Note")) {
        // Line breaks of any kind become one blank each, so the note reads on one line.
        static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
        return QString(AItem.FContent).replace(lineBreak, QStringLiteral(" "));
    }
    if (AItem.FFieldTitle == QLatin1String("Sex"))
        return LangTranslate(AItem.FContent);
    if (AItem.FFieldType == QLatin1String("CellPhone") && ASupportCellphoneLocation) {
        const QString location = GetPhoneNumberInfo(AItem.FContent, QStringLiteral("Area"));
        if (!location.isEmpty())
            return AItem.FContent + QLatin1Char(' ') + location;
    }
    return AItem.FContent;
}

void PrepareDetailList(QTableWidget* ATable) {
    ATable->setColumnCount(3);
    QHeaderView* header = ATable->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Fixed);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::Fixed);
    header->resizeSection(0, kFieldNameWidth);
    header->resizeSection(2, kFieldTypeNameWidth);
}

QTableWidgetItem* LabelCell(const QString& AText, Qt::Alignment AAlign) {
    auto* cell = new QTableWidgetItem(AText);
    cell->setFlags(Qt::ItemIsEnabled);
    cell->setTextAlignment(AAlign | Qt::AlignVCenter);
    return cell;
}

// Loads a picture file into the photo label; false (label unchanged) when
// the file is missing or not a picture.
bool LoadPhoto(QLabel* ALabel, const QString& AFile, const QSize& ASize = QSize()) {
    QPixmap picture;
    if (AFile.isEmpty() || !picture.load(AFile))
        return false;
    if (ASize.isValid())
        picture = picture.scaled(ASize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    ALabel->setPixmap(picture);
    return true;
}

} // namespace

std::vector<TContactDetailRow> ContactDetailRows(const TKtContact& AContact, bool ASupportCellphoneLocation) {
    std::vector<TContactDetailRow> rows;
    int previousFieldID = 0;
    if (AContact.FContactObj)
        for (const auto& item : *AContact.FContactObj) {
            TContactDetailRow row;
            if (item->FFieldID != previousFieldID)
                row.FieldName = LangTranslate(item->FFieldName);
            previousFieldID = item->FFieldID;
            if (!IsUntypedTitle(item->FFieldTitle))
                row.FieldTypeName =
                    QStringLiteral(" (") + LangTranslate(item->FFieldTypeName) + QLatin1Char(')');
            row.Content = ItemContent(*item, ASupportCellphoneLocation);
            rows.push_back(std::move(row));
        }
    if (!AContact.FContactTags.isEmpty())
        rows.push_back({LangTranslate(QStringLiteral("Tags")), AContact.FContactTags, QString()});
    return rows;
}

void ShowContactDetail(const TContactDetailControls& AControls, const TContactDBModel& AModel,
                       const TKtContact& AContact, bool ASupportCellphoneLocation) {
    if (AControls.pnlContactTags)
        AControls.pnlContactTags->hide();
    LoadPhoto(AControls.imgContactPhoto, AModel.GetContactPhoto(&AContact));
    AControls.txtContactName->setText(
        TContactDBModel::GetContactFieldValue(AContact, QStringLiteral("Name")));
    AControls.btnEditContact->setEnabled(true);
    AControls.btnModifyContactTags->setEnabled(true);

    QTableWidget* table = AControls.lstBoxContactDetail;
    PrepareDetailList(table);
    const std::vector<TContactDetailRow> rows = ContactDetailRows(AContact, ASupportCellphoneLocation);
    table->setUpdatesEnabled(false);
    table->clearContents();
    table->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r) {
        table->setItem(r, 0, LabelCell(rows[r].FieldName, Qt::AlignLeft));
        auto* content = new QLineEdit(rows[r].Content);
        content->setObjectName(QStringLiteral("Content"));
        content->setReadOnly(true);
        content->setFrame(false);
        content->setCursorPosition(0);
        content->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
        table->setCellWidget(r, 1, content);
        table->setItem(r, 2, LabelCell(rows[r].FieldTypeName, Qt::AlignRight));
    }
    table->setUpdatesEnabled(true);
}

void ClearContactDetail(const TContactDetailControls& AControls, const TContactDBModel* AModel) {
    const QString photo =
        AModel ? AModel->GetContactPhoto(nullptr) : GetImageFile(QStringLiteral("default-photo"));
    LoadPhoto(AControls.imgContactPhoto, photo, QSize(56, 56));
    AControls.txtContactName->clear();
    AControls.btnEditContact->setEnabled(false);
    AControls.btnModifyContactTags->setEnabled(false);
    PrepareDetailList(AControls.lstBoxContactDetail);
    AControls.lstBoxContactDetail->clearContents();
    AControls.lstBoxContactDetail->setRowCount(0);
    if (AControls.pnlContactTags)
        AControls.pnlContactTags->hide();
}

std::vector<TContactDetailRow> ContactDetailRowsShown(const QTableWidget* ATable) {
    std::vector<TContactDetailRow> rows;
    for (int r = 0; r < ATable->rowCount(); ++r) {
        TContactDetailRow row;
        if (const QTableWidgetItem* cell = ATable->item(r, 0))
            row.FieldName = cell->text();
        if (const auto* edit = qobject_cast<const QLineEdit*>(ATable->cellWidget(r, 1)))
            row.Content = edit->text();
        if (const QTableWidgetItem* cell = ATable->item(r, 2))
            row.FieldTypeName = cell->text();
        rows.push_back(std::move(row));
    }
    return rows;
}
