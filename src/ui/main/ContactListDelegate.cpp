/*
 * Draws contact entries and handles clicks on their check boxes. The static rectangle functions
 * define the layout once, and both painting and hit testing use CheckRect, so the box reacts where
 * it is drawn. The contact comes from the model as a pointer through ContactRole, while the check
 * mark is read and written through Qt::CheckStateRole. Photos pass through a cache keyed by
 * contact ID, which painting fills and the Forget methods empty.
 */
#include "ContactListDelegate.h"

#include "ContactDBModel.h"
#include "ContactListModel.h"
#include "ContactListSearch.h"
#include "Session.h"

#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>

namespace {

// The model stores the pointer as void*, so it must be taken out as void* before the cast back. An
// index without data gives null, which paint checks for.
const TKtContact* ContactOf(const QModelIndex& AIndex) {
    return static_cast<const TKtContact*>(AIndex.data(TContactListModel::ContactRole).value<void*>());
}

} // namespace

TContactListDelegate::TContactListDelegate(QObject* AParent) : QStyledItemDelegate(AParent) {
    // Pictures are inserted with the default cost of 1, so the maximum cost is a number of
    // pictures, not of bytes.
    FPhotos.setMaxCost(kPhotoCacheSize);
}

QRect TContactListDelegate::CheckRect(const QRect& ARect) {
    return {ARect.left() + 2, ARect.top(), kCheckWidth, ARect.height()};
}

// In an entry at 0, 0 that is 60 high, the photo starts at x = 2 + 21 + 2 = 25 and y = (60 - 56) /
// 2 = 2.
QRect TContactListDelegate::PhotoRect(const QRect& ARect) {
    return {ARect.left() + 2 + kCheckWidth + 2, ARect.top() + (ARect.height() - kPhotoSize) / 2, kPhotoSize,
            kPhotoSize};
}

QRect TContactListDelegate::LineRect(const QRect& ARect, int ALine) {
    const QRect photo = PhotoRect(ARect);
    // The three lines are centred as one block. In an entry 60 high they start at 3, 21 and 39.
    const int top = ARect.top() + (ARect.height() - 3 * kLineHeight) / 2 + ALine * kLineHeight;
    return {photo.right() + 1 + 8, top, kLineWidth, kLineHeight};
}

QSize TContactListDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // Must add up the same gaps as the rectangle functions, here 2 + 21 + 2 + 56 + 8 + 220 + 4 =
    // 313, or the text lines would run past the entry.
    return {2 + kCheckWidth + 2 + kPhotoSize + 8 + kLineWidth + 4, kEntryHeight};
}

void TContactListDelegate::paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
                                 const QModelIndex& AIndex) const {
    const TKtContact* contact = ContactOf(AIndex);
    if (!contact)
        return;
    QStyleOptionViewItem option(AOption);
    initStyleOption(&option, AIndex);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // Background and selection as the style draws them, without text.
    option.text.clear();
    // The box is drawn separately below, in CheckRect; with this feature left on, the style would
    // draw a second one at its own place.
    option.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    style->drawControl(QStyle::CE_ItemViewItem, &option, APainter, widget);

    const QRect rect = AOption.rect;
    QStyleOptionButton check;
    check.rect = CheckRect(rect);
    const QSize indicator(style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, widget),
                          style->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, widget));
    check.rect =
        QRect(check.rect.center() - QPoint(indicator.width() / 2, indicator.height() / 2), indicator);
    check.state =
        QStyle::State_Enabled |
        (AIndex.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &check, APainter, widget);

    const QPixmap photo = Photo(*contact);
    if (!photo.isNull()) {
        const QRect target = PhotoRect(rect);
        // The photo keeps its proportions and is centred in the square. One of 112 x 84 becomes 56
        // x 42 and is moved down by 7.
        const QSize size = photo.size().scaled(target.size(), Qt::KeepAspectRatio);
        APainter->drawPixmap(QRect(target.topLeft() + QPoint((target.width() - size.width()) / 2,
                                                             (target.height() - size.height()) / 2),
                                   size),
                             photo);
    }

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorRole textRole = selected ? QPalette::HighlightedText : QPalette::Text;
    // The view uses the same painter for other entries, so the pen and font set below must not
    // outlast this one.
    APainter->save();
    APainter->setPen(option.palette.color(textRole));
    QFont nameFont = option.font;
    nameFont.setPixelSize(kNameFontSize);
    const QString lines[3] = {contact->FContactName, ContactListPhones(*contact), ContactListNote(*contact)};
    for (int line = 0; line < 3; ++line) {
        const QFont& font = line == 0 ? nameFont : option.font;
        APainter->setFont(font);
        const QRect r = LineRect(rect, line);
        // Measured with the font the line is drawn in, since the name's font differs from that of
        // the other two.
        const QString text = QFontMetrics(font).elidedText(lines[line], Qt::ElideRight, r.width());
        APainter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
    APainter->restore();
}

// The mark changes on the release of the left button. A double click delivers two releases, so it
// toggles twice and ends where it began; the double click event itself is only swallowed.
bool TContactListDelegate::editorEvent(QEvent* AEvent, QAbstractItemModel* AModel,
                                       const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) {
    if (AEvent->type() == QEvent::MouseButtonRelease || AEvent->type() == QEvent::MouseButtonDblClick) {
        auto* mouse = static_cast<QMouseEvent*>(AEvent);
        if (mouse->button() == Qt::LeftButton &&
            CheckRect(AOption.rect).contains(mouse->position().toPoint())) {
            if (AEvent->type() == QEvent::MouseButtonRelease) {
                const bool checked = AIndex.data(Qt::CheckStateRole).toInt() == Qt::Checked;
                AModel->setData(AIndex, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
            }
            return true; // a double click on the box is no edit
        }
    }
    return QStyledItemDelegate::editorEvent(AEvent, AModel, AOption, AIndex);
}

// Drops the cached picture without asking for a repaint; the file is read again when the entry is
// next painted.
void TContactListDelegate::ForgetPhoto(int AContactID) {
    FPhotos.remove(AContactID);
}

void TContactListDelegate::ForgetPhotos() {
    FPhotos.clear();
}

QPixmap TContactListDelegate::Photo(const TKtContact& AContact) const {
    // The cache owns the picture and may evict it on a later insert, so a copy is returned and not
    // the pointer.
    if (const QPixmap* cached = FPhotos.object(AContact.FContactID))
        return *cached;
    QPixmap picture;
    if (const TContactDBModel* db = Session::ContactDB()) {
        const QString file = db->GetContactPhoto(&AContact);
        ++FPhotoReads;
        // Only the width decides. A 400 x 300 photo is reduced to 112 x 84, while one of 100 x 300
        // stays as it is.
        if (QFile::exists(file) && picture.load(file) && picture.width() > kPhotoSize * 2)
            picture =
                picture.scaled(kPhotoSize * 2, kPhotoSize * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    // A null picture is stored too, so a contact without a readable photo does not reach for the
    // disk on each paint. A photo that turns up later shows only after ForgetPhoto, ForgetPhotos
    // or an eviction. The cache takes ownership of the new pixmap.
    FPhotos.insert(AContact.FContactID, new QPixmap(picture));
    return picture;
}
