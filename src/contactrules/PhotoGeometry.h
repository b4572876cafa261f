#pragma once

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>

// The geometry of the photo editor, without a window: how a picture is
// fitted into the view, how the selection frame is kept on the picture and
// square, and which picture pixels it selects.

// A picture of APicture pixels shown in a view of AView units.
struct TPhotoFit {
    float photoRadio = 1.0f;  // view units per picture pixel
    int adjustPhotoWitdh = 0; // displayed size, truncated
    int adjustPhotoHeight = 0;
    QPointF imgSelectionPoint1; // top-left corner of the displayed picture
    QPointF imgSelectionPoint2; // bottom-right corner
};

// Never enlarged: the scale is the smallest of 1, view width / picture
// width and view height / picture height; the picture is centred. An empty
// picture keeps scale 1.
TPhotoFit FitPhoto(const QSize& APicture, const QSizeF& AView);

// The frame moved back onto the displayed picture (left and top first,
// then right and bottom), then made square by its shorter side.
QRectF ClampSelection(const QRectF& AFrame, const TPhotoFit& AFit);

// The picture pixels under AFrame: each value truncated after dividing by
// the scale.
QRect SelectionSourceRect(const QRectF& AFrame, const TPhotoFit& AFit);

// The frame at the start: the largest square of the displayed picture,
// centred on it (the whole height of a landscape picture, the whole width
// of a portrait one). Before a picture is loaded it is empty, in the middle
// of the view.
QRectF InitialSelection(const TPhotoFit& AFit);

// The size of the contact photo.
constexpr int kContactPhotoSize = 75;
