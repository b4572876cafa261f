/*
 * Works out where a picture lies in the photo editor's view and which of its pixels a square frame
 * covers. FitPhoto comes first, since its TPhotoFit is what the other functions measure frames
 * against. Frames stay in view units until SelectionSourceRect turns them into picture pixels.
 */
#include "PhotoGeometry.h"

#include <algorithm>

TPhotoFit FitPhoto(const QSize& APicture, const QSizeF& AView) {
    TPhotoFit fit;
    const double cw = AView.width();
    const double ch = AView.height();
    float radio = 1.0f;
    if (APicture.width() > 0)
        radio = std::min(radio, float(cw / APicture.width()));
    if (APicture.height() > 0)
        radio = std::min(radio, float(ch / APicture.height()));
    fit.photoRadio = radio;
    fit.adjustPhotoWitdh = int(APicture.width() * radio);
    fit.adjustPhotoHeight = int(APicture.height() * radio);
    // An 800 x 400 picture in a 400 x 300 view gets scale 0.5 and size 400 x 200, so x is 0, y is
    // 50 and the corners are (0, 50) and (400, 250).
    const double x = fit.adjustPhotoWitdh < cw ? (cw - fit.adjustPhotoWitdh) / 2 : 0;
    const double y = fit.adjustPhotoHeight < ch ? (ch - fit.adjustPhotoHeight) / 2 : 0;
    fit.imgSelectionPoint1 = QPointF(x, y);
    fit.imgSelectionPoint2 = QPointF(x + fit.adjustPhotoWitdh, y + fit.adjustPhotoHeight);
    return fit;
}

QRectF ClampSelection(const QRectF& AFrame, const TPhotoFit& AFit) {
    const QPointF& p1 = AFit.imgSelectionPoint1;
    const QPointF& p2 = AFit.imgSelectionPoint2;
    double left = AFrame.left();
    double top = AFrame.top();
    double width = AFrame.width();
    double height = AFrame.height();
    if (left < p1.x())
        left = p1.x();
    if (top < p1.y())
        top = p1.y();
    if (left + width > p2.x())
        left = p2.x() - width;
    if (top + height > p2.y())
        top = p2.y() - height;
    if (height >= width)
        height = width;
    else
        width = height;
    // A frame larger than a small picture shrinks to it, so that it never
    // selects outside the picture.
    const double room = std::min(AFit.adjustPhotoWitdh, AFit.adjustPhotoHeight);
    // With a 400 x 200 picture at (0, 50), a 300 x 300 frame becomes 200 x 200 and its top is
    // clamped to 50. Without the test for room, an empty picture would shrink the frame to
    // nothing.
    if (room > 0 && width > room) {
        width = height = room;
        left = std::clamp(left, p1.x(), p2.x() - width);
        top = std::clamp(top, p1.y(), p2.y() - height);
    }
    return QRectF(left, top, width, height);
}

QRect SelectionSourceRect(const QRectF& AFrame, const TPhotoFit& AFit) {
    const double radio = AFit.photoRadio;
    // The corner goes off first because a centred picture may start inside the view; the scale
    // must not be 0.
    return QRect(int((AFrame.left() - AFit.imgSelectionPoint1.x()) / radio),
                 int((AFrame.top() - AFit.imgSelectionPoint1.y()) / radio), int(AFrame.width() / radio),
                 int(AFrame.height() / radio));
}

QRectF InitialSelection(const TPhotoFit& AFit) {
    const int side = std::min(AFit.adjustPhotoWitdh, AFit.adjustPhotoHeight);
    return QRectF(AFit.imgSelectionPoint1.x() + (AFit.adjustPhotoWitdh - side) / 2.0,
                  AFit.imgSelectionPoint1.y() + (AFit.adjustPhotoHeight - side) / 2.0, side, side);
}
