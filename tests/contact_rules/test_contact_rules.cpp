// The editor's and the photo editor's rules without a window.
#include "ContactEditRules.h"
#include "PhotoGeometry.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

TEST(PhotoGeometry, SmallPictureIsCentredAtScaleOneAndTheFrameStaysOnIt) {
    const TPhotoFit fit = FitPhoto(QSize(200, 100), QSizeF(580, 342));
    EXPECT_FLOAT_EQ(fit.photoRadio, 1.0f);
    EXPECT_EQ(fit.adjustPhotoWitdh, 200);
    EXPECT_EQ(fit.adjustPhotoHeight, 100);
    EXPECT_EQ(fit.imgSelectionPoint1, QPointF(190, 121));
    EXPECT_EQ(fit.imgSelectionPoint2, QPointF(390, 221));
    // A 75 x 75 frame in the middle of the view is inside the picture.
    const QRectF middle(252.5, 133.5, 75, 75);
    EXPECT_EQ(ClampSelection(middle, fit), middle);
    // Dragged beyond any edge it stops at the picture.
    struct {
        QPointF To;
        QPointF Expected;
    } const drags[] = {
        {{0, 0}, {190, 121}}, {{1000, 1000}, {315, 146}}, {{100, 140}, {190, 140}}, {{300, 500}, {300, 146}}};
    for (const auto& d : drags)
        EXPECT_EQ(ClampSelection(QRectF(d.To, QSizeF(75, 75)), fit).topLeft(), d.Expected) << d.To.x();
}

TEST(PhotoGeometry, LargePictureIsShrunkAndTheFrameSelectsTwiceItsSize) {
    const TPhotoFit fit = FitPhoto(QSize(1160, 684), QSizeF(580, 342));
    EXPECT_FLOAT_EQ(fit.photoRadio, 0.5f);
    EXPECT_EQ(fit.adjustPhotoWitdh, 580);
    EXPECT_EQ(fit.adjustPhotoHeight, 342);
    EXPECT_EQ(fit.imgSelectionPoint1, QPointF(0, 0));
    EXPECT_EQ(SelectionSourceRect(QRectF(10, 20, 75, 75), fit), QRect(20, 40, 150, 150));
    // The direction that needs more shrinking decides; the other is centred.
    const TPhotoFit tall = FitPhoto(QSize(300, 1368), QSizeF(580, 342));
    EXPECT_FLOAT_EQ(tall.photoRadio, 0.25f);
    EXPECT_EQ(tall.imgSelectionPoint1, QPointF((580 - 75) / 2.0, 0));
    // No picture yet: scale 1.
    EXPECT_FLOAT_EQ(FitPhoto(QSize(), QSizeF(580, 342)).photoRadio, 1.0f);
}

TEST(PhotoGeometry, FrameIsSquaredByItsShorterSide) {
    const TPhotoFit fit = FitPhoto(QSize(1160, 684), QSizeF(580, 342));
    EXPECT_EQ(ClampSelection(QRectF(50, 50, 100, 60), fit), QRectF(50, 50, 60, 60));
    EXPECT_EQ(ClampSelection(QRectF(50, 50, 60, 100), fit), QRectF(50, 50, 60, 60));
    // A frame larger than a small picture never selects beyond it.
    const TPhotoFit small = FitPhoto(QSize(40, 30), QSizeF(580, 342));
    const QRectF frame = ClampSelection(QRectF(252.5, 133.5, 75, 75), small);
    EXPECT_EQ(frame.size(), QSizeF(30, 30));
    EXPECT_GE(frame.left(), small.imgSelectionPoint1.x());
    EXPECT_LE(frame.bottom(), small.imgSelectionPoint2.y());
}

// The frame starts as the largest square of the picture, in its middle:
// the whole height of a landscape picture, the whole width of a portrait
// one, selecting exactly the centred square of picture pixels.
TEST(PhotoGeometry, FrameStartsAsTheLargestCentredSquare) {
    const QSizeF view(580, 342);
    struct {
        QSize Picture;
        QRectF Frame; // view units
        QRect Source; // picture pixels
    } const cases[] = {
        {{1160, 684}, {119, 0, 342, 342}, {238, 0, 684, 684}},     // landscape, shrunk
        {{300, 1368}, {252.5, 133.5, 75, 75}, {0, 534, 300, 300}}, // portrait, shrunk
        {{200, 100}, {240, 121, 100, 100}, {50, 0, 100, 100}},     // landscape, scale 1
        {{90, 301}, {245, 126, 90, 90}, {0, 105, 90, 90}},         // portrait, odd margin
        {{200, 200}, {190, 71, 200, 200}, {0, 0, 200, 200}},       // already square
    };
    for (const auto& c : cases) {
        const TPhotoFit fit = FitPhoto(c.Picture, view);
        const QRectF frame = InitialSelection(fit);
        EXPECT_EQ(frame, c.Frame) << c.Picture.width() << "x" << c.Picture.height();
        // The first track leaves it where it is.
        EXPECT_EQ(ClampSelection(frame, fit), frame) << c.Picture.width();
        EXPECT_EQ(SelectionSourceRect(frame, fit), c.Source) << c.Picture.width();
    }
    // Camera sizes: square, on the picture, and centred on it within one
    // displayed unit (the display is whole units).
    for (const QSize picture : {QSize(4000, 3000), QSize(3024, 4032), QSize(1921, 1079)}) {
        const TPhotoFit fit = FitPhoto(picture, view);
        const QRect source = SelectionSourceRect(InitialSelection(fit), fit);
        const double unit = 1 / fit.photoRadio;
        const int shorter = std::min(picture.width(), picture.height());
        EXPECT_EQ(source.width(), source.height());
        EXPECT_LE(source.width(), shorter);
        EXPECT_GE(source.width(), shorter - unit - 1) << picture.width();
        EXPECT_GE(source.left(), 0);
        EXPECT_GE(source.top(), 0);
        EXPECT_NEAR(source.left() + source.width() / 2.0, picture.width() / 2.0, unit) << picture.width();
        EXPECT_NEAR(source.top() + source.height() / 2.0, picture.height() / 2.0, unit) << picture.width();
    }
    // No picture yet: an empty frame in the middle of the view.
    const QRectF none = InitialSelection(FitPhoto(QSize(0, 0), view));
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(none.topLeft(), QPointF(290, 171));
}

TEST(ContactEditRules, AutoRenameAppendsOneMarkOfCode64To90) {
    QRandomGenerator random(7);
    const QRegularExpression form(QStringLiteral("^Ann\\(([@A-Z])\\)$"));
    QSet<QChar> seen;
    for (int i = 0; i < 2000; ++i) {
        const auto match = form.match(AutoRenameContactName(QStringLiteral("Ann"), random));
        ASSERT_TRUE(match.hasMatch());
        seen.insert(match.captured(1).at(0));
    }
    EXPECT_EQ(seen.size(), 27); // "@" and A to Z, nothing else
    EXPECT_TRUE(seen.contains(QLatin1Char('@')));
}

TEST(ContactEditRules, TypeComboWithoutSelectionKeepsTheStoredType) {
    TContactRowValues row;
    row.FieldID = 4;
    row.Title = QStringLiteral("Phone");
    row.Label = QStringLiteral("Phone");
    row.Kind = TContactRowKind::rkEditComboBtn;
    row.ItemID = 12;
    row.Content = QStringLiteral("555");
    row.HasType = false;
    row.StoredType = {9, QStringLiteral("OtherPhone"), QStringLiteral("Other")};
    std::vector<int> del;
    QString name;
    const auto items = BuildContactItems({row}, 3, del, name);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->FFieldTypeID, 9);
    EXPECT_EQ(items[0]->FFieldType, QStringLiteral("OtherPhone"));
    EXPECT_EQ(items[0]->FItemID, 12);
    EXPECT_TRUE(del.empty());
}

TEST(ContactEditRules, RowKindsByTitle) {
    EXPECT_EQ(ContactRowKind(QStringLiteral("Name")), TContactRowKind::rkEdit);
    EXPECT_EQ(ContactRowKind(QStringLiteral("Website")), TContactRowKind::rkEdit);
    EXPECT_EQ(ContactRowKind(QStringLiteral("Note")), TContactRowKind::rkMemo);
    EXPECT_EQ(ContactRowKind(QStringLiteral("Sex")), TContactRowKind::rkSex);
    EXPECT_EQ(ContactRowKind(QStringLiteral("Job")), TContactRowKind::rkJob);
    EXPECT_EQ(ContactRowKind(QStringLiteral("Date")), TContactRowKind::rkDate);
    EXPECT_EQ(ContactRowKind(QStringLiteral("Address")), TContactRowKind::rkEditComboBtn);
}

} // namespace
