// The photo editor on real picture files: loading, the frame, Save,
// Clear Photo, unreadable files, pasting.
#include "EditorUiSupport.h"

#include "Settings.h"
#include "UnitEditContactPhoto.h"

#include <QClipboard>
#include <QDir>
#include <QMimeData>
#include <QPushButton>
#include <algorithm>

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
    // No picture, no frame: an empty one in the middle of the view.
    const QSizeF view = FPhoto->ViewSize();
    EXPECT_TRUE(FPhoto->Selection().isEmpty());
    EXPECT_EQ(FPhoto->Selection().topLeft(), QPointF(view.width() / 2, view.height() / 2));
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
    // The frame starts as the largest square in the middle of the picture.
    EXPECT_EQ(FPhoto->PartImage().size(), QSize(100, 100));
    EXPECT_EQ(FPhoto->Selection(), QRectF(FPhoto->imgSelectionPoint1 + QPointF(50, 0), QSizeF(100, 100)));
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
    EXPECT_EQ(FPhoto->Selection().size(), QSizeF(300, 300));
}

// A loaded picture starts with its largest centred square selected, and
// Save without touching the frame gives that square: for a landscape
// picture the middle of its width, for a portrait one the middle of its
// height (the four coloured quadrants meet in the photo's centre).
TEST_F(PhotoEditor, FrameStartsAsTheLargestCentredSquareOfThePicture) {
    FPhoto->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(FPhoto.get()));
    for (const QSize size : {QSize(1600, 900), QSize(600, 1500)}) {
        SCOPED_TRACE(size.width());
        FPhoto->show(); // Save closed it
        ASSERT_TRUE(FPhoto->LoadPhotoFile(
            WritePicture(FTemp.Path(), U("p%1.png").arg(size.width()), size.width(), size.height())));
        const QRectF frame = FPhoto->Selection();
        const QPointF p1 = FPhoto->imgSelectionPoint1;
        const QPointF p2 = FPhoto->imgSelectionPoint2;
        EXPECT_DOUBLE_EQ(frame.width(), frame.height());
        EXPECT_DOUBLE_EQ(frame.width(), std::min(p2.x() - p1.x(), p2.y() - p1.y()));
        EXPECT_DOUBLE_EQ(frame.center().x(), (p1.x() + p2.x()) / 2);
        EXPECT_DOUBLE_EQ(frame.center().y(), (p1.y() + p2.y()) / 2);
        // The framed part is (within a displayed unit) the picture's square.
        const int shorter = std::min(size.width(), size.height());
        EXPECT_NEAR(FPhoto->PartImage().width(), shorter, 1 / FPhoto->photoRadio + 1);
        EXPECT_EQ(FPhoto->PartImage().width(), FPhoto->PartImage().height());
        FPhoto->btnSaveClick();
        const QImage photo = FPhoto->FContactPhotoBitmap;
        EXPECT_GT(At(photo, 10, 10).red(), 200);   // red top-left quadrant
        EXPECT_GT(At(photo, 64, 10).green(), 200); // green top-right
        EXPECT_GT(At(photo, 10, 64).blue(), 200);  // blue bottom-left
        EXPECT_GT(At(photo, 64, 64).red(), 200);   // yellow bottom-right
        EXPECT_GT(At(photo, 64, 64).green(), 200);
        FPhoto->setResult(0);
    }
}

// The file dialog starts in the person's Pictures folder (the home folder
// when there is none), then in the folder last used, per account.
TEST_F(PhotoEditor, FileDialogStartsInPicturesThenTheLastFolderPerAccount) {
    TTempHome home;
    ASSERT_TRUE(QDir().mkpath(GetUserDataPath(1)));
    ASSERT_TRUE(QDir().mkpath(GetUserDataPath(2)));
    SetUserSettingsFile(GetUserSettingsFile(1));
    Click(FPhoto.get(), "btnSelectFile"); // cancelled
    const QString pictures = home.MakeFolder("Pictures");
    Click(FPhoto.get(), "btnSelectFile");
    const QString elsewhere = FTemp.Path() + U("shots");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    FDialogs->PushFileName(WritePicture(elsewhere, U("a.png"), 120, 80));
    Click(FPhoto.get(), "btnSelectFile");
    ASSERT_TRUE(SaveEnabled());
    Click(FPhoto.get(), "btnSelectFile");
    // Another account starts in its own Pictures folder.
    SetUserSettingsFile(GetUserSettingsFile(2));
    Click(FPhoto.get(), "btnSelectFile");
    // A remembered folder that is gone is passed over.
    SetUserSettingsFile(GetUserSettingsFile(1));
    ASSERT_TRUE(QDir(elsewhere).removeRecursively());
    Click(FPhoto.get(), "btnSelectFile");
    SetUserSettingsFile(QString());
    EXPECT_EQ(FDialogs->Dirs(TShownKind::skOpenFile),
              (QStringList{home.Path(), pictures, pictures, elsewhere, pictures, pictures}));
    EXPECT_EQ(ReadSettingsValue(GetUserSettingsFile(1), U("ktGeneralSections"), U("LastPhotoFolder"), {}),
              elsewhere);
    EXPECT_EQ(ReadSettingsValue(GetUserSettingsFile(2), U("ktGeneralSections"), U("LastPhotoFolder"), {}),
              QString());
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
