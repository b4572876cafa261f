// The photo editor on real picture files: loading, the frame, Save,
// Clear Photo, unreadable files, pasting.
#include "EditorUiSupport.h"

#include "UnitEditContactPhoto.h"

#include <QClipboard>
#include <QMimeData>
#include <QPushButton>

namespace {

class PhotoEditor : public TTagsUiFixture {
protected:
    void SetUp() override {
        TTagsUiFixture::SetUp();
        FDialogs = std::make_unique<TScriptedDialogService>();
        FPhoto = std::make_unique<TfrmEditContactPhoto>();
    }
    void TearDown() override {
        FPhoto.reset();
        FDialogs.reset();
        TTagsUiFixture::TearDown();
    }
    bool SaveEnabled() { return Find<QPushButton>(FPhoto.get(), "btnSave")->isEnabled(); }
    static QColor At(const QImage& AImage, int AX, int AY) { return QColor(AImage.pixel(AX, AY)); }

    std::unique_ptr<TScriptedDialogService> FDialogs;
    std::unique_ptr<TfrmEditContactPhoto> FPhoto;
};

TEST_F(PhotoEditor, StartsWithoutPictureAndClearPhotoAnswers3) {
    EXPECT_EQ(FPhoto->size(), QSize(750, 550));
    EXPECT_EQ(FPhoto->windowTitle(), U("Edit Contact Photo"));
    EXPECT_FALSE(SaveEnabled());
    EXPECT_EQ(FPhoto->FContactPhotoBitmap.size(), QSize(75, 75));
    // The frame starts 75 x 75 in the middle of the view.
    const QSizeF view = FPhoto->ViewSize();
    EXPECT_EQ(FPhoto->Selection(), QRectF((view.width() - 75) / 2, (view.height() - 75) / 2, 75, 75));
    int result = -1;
    WithDialogs([&] { result = FPhoto->exec(); },
                {[](QDialog* ADialog) { Click(ADialog, "btnClearPhoto"); }});
    EXPECT_EQ(result, TfrmEditContactPhoto::mrClearPhoto);
}

TEST_F(PhotoEditor, LargePictureIsShrunkAndTheFramedPartBecomesThePhoto) {
    FPhoto->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(FPhoto.get()));
    const QSizeF view = FPhoto->ViewSize();
    // Twice as large as the view: shown at scale 0.5.
    const QString file =
        WritePicture(FTemp.Path(), U("big.jpg"), int(view.width()) * 2, int(view.height()) * 2, "JPG");
    FDialogs->PushFileName(file);
    Click(FPhoto.get(), "btnSelectFile");
    ASSERT_TRUE(SaveEnabled());
    EXPECT_EQ(FDialogs->Count(TShownKind::skOpenFile), 1);
    EXPECT_FLOAT_EQ(FPhoto->photoRadio, 0.5f);
    EXPECT_EQ(FPhoto->imgSelectionPoint1, QPointF(0, 0));
    // A 75 x 75 frame over the top-left quadrant selects 150 x 150 red pixels.
    FPhoto->SetSelection(QRectF(10, 10, 75, 75));
    EXPECT_EQ(FPhoto->PartImage().size(), QSize(150, 150));
    // A frame of 100 x 60 becomes 60 x 60; dragged off the picture it stops at its edge.
    FPhoto->SetSelection(QRectF(-40, 20, 100, 60));
    EXPECT_EQ(FPhoto->Selection(), QRectF(0, 20, 60, 60));
    FPhoto->SetSelection(QRectF(view.width(), view.height(), 75, 75));
    EXPECT_EQ(FPhoto->Selection().bottomRight(), QPointF(view.width(), view.height()));
    // Save: the framed part (yellow quadrant) scaled to 75 x 75.
    FPhoto->btnSaveClick();
    EXPECT_EQ(FPhoto->result(), QDialog::Accepted);
    const QImage result = FPhoto->FContactPhotoBitmap;
    ASSERT_EQ(result.size(), QSize(75, 75));
    for (const QPoint p : {QPoint(2, 2), QPoint(37, 37), QPoint(72, 72)}) {
        const QColor c = At(result, p.x(), p.y());
        EXPECT_GT(c.red(), 200);
        EXPECT_GT(c.green(), 200);
        EXPECT_LT(c.blue(), 60);
    }
}

TEST_F(PhotoEditor, SmallPictureIsCentredAtScaleOne) {
    FPhoto->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(FPhoto.get()));
    ASSERT_TRUE(FPhoto->LoadPhotoFile(WritePicture(FTemp.Path(), U("small.png"), 200, 100)));
    const QSizeF view = FPhoto->ViewSize();
    EXPECT_FLOAT_EQ(FPhoto->photoRadio, 1.0f);
    EXPECT_EQ(FPhoto->imgSelectionPoint1, QPointF((view.width() - 200) / 2, (view.height() - 100) / 2));
    // The frame starts in the middle: on the picture's four quadrants.
    EXPECT_EQ(FPhoto->PartImage().size(), QSize(75, 75));
    // A larger window keeps the picture centred and the frame on it.
    FPhoto->resize(900, 700);
    QApplication::processEvents();
    const QSizeF bigger = FPhoto->ViewSize();
    ASSERT_GT(bigger.width(), view.width());
    EXPECT_EQ(FPhoto->imgSelectionPoint1, QPointF((bigger.width() - 200) / 2, (bigger.height() - 100) / 2));
    const QRectF frame = FPhoto->Selection();
    EXPECT_GE(frame.left(), FPhoto->imgSelectionPoint1.x());
    EXPECT_GE(frame.top(), FPhoto->imgSelectionPoint1.y());
    EXPECT_LE(frame.right(), FPhoto->imgSelectionPoint2.x());
    EXPECT_LE(frame.bottom(), FPhoto->imgSelectionPoint2.y());
    if (!ShotsDir().isEmpty())
        FPhoto->grab().save(ShotsDir() + U("/photo_editor_en.png"));
}

TEST_F(PhotoEditor, UnreadableFileIsReportedAndChangesNothing) {
    const QString file = FTemp.Path() + U("/not-a-picture.png");
    WriteFile(file, "this is text");
    FDialogs->PushFileName(file);
    Click(FPhoto.get(), "btnSelectFile");
    EXPECT_EQ(FDialogs->Count(TShownKind::skError), 1);
    EXPECT_TRUE(FDialogs->Texts(TShownKind::skError).value(0).startsWith(file));
    EXPECT_FALSE(SaveEnabled());
    // A cancelled file dialog changes nothing either.
    Click(FPhoto.get(), "btnSelectFile");
    EXPECT_FALSE(SaveEnabled());
    EXPECT_TRUE(FPhoto->ImageFileFilter().startsWith(U("All Images (")));
    EXPECT_TRUE(FPhoto->ImageFileFilter().contains(U("*.png")));
}

TEST_F(PhotoEditor, PictureFromTheClipboard) {
    QImage image(120, 90, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QApplication::clipboard()->setImage(image);
    FPhoto->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(FPhoto.get()));
    QApplication::setActiveWindow(FPhoto.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(FPhoto.get()));
    QTest::keyClick(FPhoto.get(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(SaveEnabled());
    FPhoto->btnSaveClick();
    EXPECT_EQ(At(FPhoto->FContactPhotoBitmap, 37, 37), QColor(Qt::blue));
}

TEST_F(PhotoEditor, DroppedFileAndDraggedFrame) {
    FPhoto->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(FPhoto.get()));
    const QString file = WritePicture(FTemp.Path(), U("dropped.png"), 400, 300);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(file)});
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(FPhoto.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(FPhoto.get(), &drop);
    ASSERT_TRUE(SaveEnabled());
    // The frame dragged by the mouse far beyond the picture stops at its corner.
    auto* frame = FPhoto->findChild<QWidget*>(U("selectionImg"));
    ASSERT_NE(frame, nullptr);
    const QPointF inside(37, 37);
    const QPointF global = frame->mapToGlobal(inside);
    QMouseEvent press(QEvent::MouseButtonPress, inside, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(frame, &press);
    QMouseEvent move(QEvent::MouseMove, inside + QPointF(2000, 2000), global + QPointF(2000, 2000),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame, &move);
    EXPECT_EQ(FPhoto->Selection().bottomRight(), FPhoto->imgSelectionPoint2);
    EXPECT_EQ(FPhoto->Selection().size(), QSizeF(75, 75));
}

TEST_F(PhotoEditor, LooksInChinese) {
    FixedTexts().SetLanguage(QStringLiteral("zh"));
    TfrmEditContactPhoto photo;
    EXPECT_EQ(photo.windowTitle(), U("编辑联系人头像"));
    EXPECT_EQ(Find<QPushButton>(&photo, "btnClearPhoto")->text(), U("清除头像"));
    photo.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&photo));
    ASSERT_TRUE(photo.LoadPhotoFile(WritePicture(FTemp.Path(), U("p.png"), 900, 500)));
    if (!ShotsDir().isEmpty())
        photo.grab().save(ShotsDir() + U("/photo_editor_zh.png"));
}

} // namespace
