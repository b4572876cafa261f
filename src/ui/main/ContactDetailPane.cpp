/*
 * Fills the detail pane from one contact and empties it again. ContactDetailRows turns the
 * contact's items into text triples without touching a widget. ShowContactDetail sizes the columns
 * from those triples and builds one table row for each, with label cells in columns 0 and 2 and a
 * line edit in column 1. ContactDetailRowsShown goes the other way and reads the triples back from
 * the table. Nothing about the shown contact is kept here; its content lives in the widgets, and
 * each show or clear sets the column widths afresh.
 */
#include "ContactDetailPane.h"

#include "AppFolders.h"
#include "ContactDBModel.h"
#include "ContactDate.h"
#include "LangTable.h"
#include "MobileDBModel.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTableWidget>

#include <algorithm>

namespace {

// Least widths in pixels of columns 0 and 2; PrepareDetailList only ever goes above them.
constexpr int kFieldNameWidth = 74;
constexpr int kFieldTypeNameWidth = 73;

// The match is exact and case-sensitive, on the field's title and not on its translated name, so
// the language in use does not change which rows carry a type.
bool IsUntypedTitle(const QString& ATitle) {
    static const QStringList untyped{QStringLiteral("Name"), QStringLiteral("NickName"),
                                     QStringLiteral("Sex"), QStringLiteral("Website"),
                                     QStringLiteral("Note")};
    return untyped.contains(ATitle);
}

// The first matching case wins. The first three go by the field title, the phone case by the field
// type, and whatever matches none of them is shown as stored.
QString ItemContent(const TKtContactDB& AItem, bool ASupportCellphoneLocation) {
    if (AItem.FFieldTitle == QLatin1String("Note")) {
        // Line breaks of any kind become one blank each, so the note reads on one line.
        static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
        // Works on a copy because replace changes the string in place and the item is const. The
        // pattern tries the pair before the single characters; otherwise "a\r\nb" would get two
        // blanks instead of one.
        return QString(AItem.FContent).replace(lineBreak, QStringLiteral(" "));
    }
    if (AItem.FFieldTitle == QLatin1String("Sex"))
        return LangTranslate(AItem.FContent);
    if (AItem.FFieldTitle == QLatin1String("Date"))
        return DisplayContactDate(AItem.FContent); // a date without a year as month and day
    if (AItem.FFieldType == QLatin1String("CellPhone") && ASupportCellphoneLocation) {
        const QString location = GetPhoneNumberInfo(AItem.FContent, QStringLiteral("Area"));
        // A number without a known area falls through to the plain content, so no trailing blank
        // is left behind it.
        if (!location.isEmpty())
            return AItem.FContent + QLatin1Char(' ') + location;
    }
    return AItem.FContent;
}

// The room a label cell needs for AText: the text and the cell's margins.
int LabelCellWidth(const QTableWidget* ATable, const QString& AText) {
    // Item views put the focus frame margin plus one pixel on each side of a cell's text. With a
    // metric of 2 and a text 40 wide the result is 40 + 2 * 3 + 2 = 48.
    const int margin = ATable->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, ATable) + 1;
    return ATable->fontMetrics().horizontalAdvance(AText) + 2 * margin + 2;
}

// The name and type columns keep their designed widths and grow when a
// text of the shown contact needs more ("(Company)" in a larger font).
void PrepareDetailList(QTableWidget* ATable, const std::vector<TContactDetailRow>& ARows = {}) {
    // The columns must exist before their header sections can be given a resize mode or a size.
    ATable->setColumnCount(3);
    QHeaderView* header = ATable->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Fixed);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::Fixed);
    // Starting from the designed widths rather than the current ones lets the columns shrink back
    // after a contact with long labels. Without rows the result is exactly 74 and 73.
    int nameWidth = kFieldNameWidth, typeWidth = kFieldTypeNameWidth;
    for (const TContactDetailRow& row : ARows) {
        nameWidth = std::max(nameWidth, LabelCellWidth(ATable, row.FieldName));
        typeWidth = std::max(typeWidth, LabelCellWidth(ATable, row.FieldTypeName));
    }
    header->resizeSection(0, nameWidth);
    header->resizeSection(2, typeWidth);
}

// The cell is enabled but neither selectable nor editable. The caller has to pass it to setItem,
// which makes the table its owner.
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
    // A default QSize is invalid and leaves the picture at its own size. A valid one is filled
    // exactly, so a 100 x 50 picture asked for at 56 x 56 is stretched.
    if (ASize.isValid())
        picture = picture.scaled(ASize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    ALabel->setPixmap(picture);
    return true;
}

} // namespace

std::vector<TContactDetailRow> ContactDetailRows(const TKtContact& AContact, bool ASupportCellphoneLocation) {
    std::vector<TContactDetailRow> rows;
    // Only the directly preceding item is compared. Field IDs 3, 3, 5 give name, blank, name,
    // while 3, 5, 3 gives three names. The start value means that a first item gets its name when
    // its ID is not 0.
    int previousFieldID = 0;
    // A contact without an item list yields no item rows but may still get the Tags row.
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
    const std::vector<TContactDetailRow> rows = ContactDetailRows(AContact, ASupportCellphoneLocation);
    // Has to come before the content room is computed, because that subtracts the widths set here
    // from the viewport's width.
    PrepareDetailList(table, rows);
    // What the content column shows of a longer text: the whole text is its
    // tool tip (the edit also scrolls and copies).
    const int contentRoom = table->viewport()->width() - table->columnWidth(0) - table->columnWidth(2);
    // Holds back repainting until all rows are in place; it must be switched on again below or the
    // table would stay frozen.
    table->setUpdatesEnabled(false);
    table->clearContents();
    table->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r) {
        table->setItem(r, 0, LabelCell(rows[r].FieldName, Qt::AlignLeft));
        auto* content = new QLineEdit(rows[r].Content);
        content->setObjectName(QStringLiteral("Content"));
        content->setReadOnly(true);
        content->setFrame(false);
        // A new line edit has its cursor at the end and would show the tail of a long text;
        // position 0 brings its beginning into view.
        content->setCursorPosition(0);
        content->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
        // With a viewport 400 wide and the least column widths the room is 400 - 74 - 73 = 253, so
        // a text wider than 245 gets the tool tip.
        if (content->fontMetrics().horizontalAdvance(rows[r].Content) > contentRoom - 8)
            content->setToolTip(rows[r].Content);
        // The table takes ownership of the edit and deletes it when the cell's widget is replaced
        // or the table goes away.
        table->setCellWidget(r, 1, content);
        table->setItem(r, 2, LabelCell(rows[r].FieldTypeName, Qt::AlignRight));
    }
    table->setUpdatesEnabled(true);
}

void ClearContactDetail(const TContactDetailControls& AControls, const TContactDBModel* AModel) {
    // With a model, the null contact makes the request for a photo that belongs to nobody; without
    // one the path comes from GetImageFile.
    const QString photo =
        AModel ? AModel->GetContactPhoto(nullptr) : GetImageFile(QStringLiteral("default-photo"));
    LoadPhoto(AControls.imgContactPhoto, photo, QSize(56, 56));
    AControls.txtContactName->clear();
    AControls.btnEditContact->setEnabled(false);
    AControls.btnModifyContactTags->setEnabled(false);
    // No rows are passed, so columns widened for the previous contact return to their designed
    // widths.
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
        // Column 1 holds a widget and not an item, so its text must come from the edit. A missing
        // cell or a widget of another class leaves its text empty, but the row is still returned,
        // which keeps result index and table row equal.
        if (const auto* edit = qobject_cast<const QLineEdit*>(ATable->cellWidget(r, 1)))
            row.Content = edit->text();
        if (const QTableWidgetItem* cell = ATable->item(r, 2))
            row.FieldTypeName = cell->text();
        rows.push_back(std::move(row));
    }
    return rows;
}
