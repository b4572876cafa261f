#pragma once

#include "ContactData.h"

#include <QCache>
#include <QPixmap>
#include <QStyledItemDelegate>

// Paints one entry of the contact list: the check box (21 wide), the photo
// (56 x 56) and three lines 18 high and 220 wide: the name (font size 14),
// the phones and the note. A contact's photo file is read only when its
// entry is painted; the pictures of the last kPhotoCacheSize painted
// contacts are kept. A click on the check box toggles the entry's mark.
class TContactListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kEntryHeight = 60;
    static constexpr int kCheckWidth = 21;
    static constexpr int kPhotoSize = 56;
    static constexpr int kLineHeight = 18;
    static constexpr int kLineWidth = 220;
    static constexpr int kNameFontSize = 14;
    static constexpr int kPhotoCacheSize = 200;

    explicit TContactListDelegate(QObject* AParent = nullptr);

    void paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
               const QModelIndex& AIndex) const override;
    QSize sizeHint(const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override;
    bool editorEvent(QEvent* AEvent, QAbstractItemModel* AModel, const QStyleOptionViewItem& AOption,
                     const QModelIndex& AIndex) override;

    // The slots of an entry painted in ARect.
    static QRect CheckRect(const QRect& ARect);
    static QRect PhotoRect(const QRect& ARect);
    static QRect LineRect(const QRect& ARect, int ALine);

    // Forgets the picture of one contact (its photo changed) or of all.
    void ForgetPhoto(int AContactID);
    void ForgetPhotos();
    // How many photo files were read so far (each read once until evicted).
    int PhotoReads() const { return FPhotoReads; }
    int CachedPhotos() const { return FPhotos.count(); }

private:
    QPixmap Photo(const TKtContact& AContact) const;

    mutable QCache<int, QPixmap> FPhotos;
    mutable int FPhotoReads = 0;
};
