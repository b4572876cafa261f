#pragma once

#include "PhotoGeometry.h"

#include <QDialog>
#include <QImage>
#include <memory>

namespace Ui {
class TfrmEditContactPhoto;
}
class QFrame;
class QLabel;
class TPhotoImage;
class TSelectionFrame;

// The photo editor: a picture is loaded (file dialog, dropped file or
// picture, Ctrl+V), a square frame (at first the largest square in the
// middle of the picture) is moved and resized over it, and Save
// scales the framed part to 75 x 75 (FContactPhotoBitmap, result Accepted).
// "Clear Photo" answers mrClearPhoto; Cancel and closing answer Rejected.
class TfrmEditContactPhoto : public QDialog {
    Q_OBJECT
public:
    static constexpr int mrClearPhoto = 3;

    explicit TfrmEditContactPhoto(QWidget* AParent = nullptr);
    ~TfrmEditContactPhoto() override;

    void btnSelectFileClick();
    void btnClearPhotoClick();
    void btnSaveClick();
    // Keeps the frame on the picture and square, and shows the framed part.
    void selectionImgTrack();
    // Fits the picture into the view (scale, size, corners).
    void SetImgPhoto();
    // The frame back to the largest centred square of the picture.
    void SetImgSelection();

    // Loads a picture file; false (after showing the reader's error) when
    // it cannot be read, and the dialog stays as it was.
    bool LoadPhotoFile(const QString& AFileName);
    // Takes a picture (dropped or pasted).
    bool LoadPhotoImage(const QImage& AImage);
    void PasteFromClipboard();

    // The frame in view units; setting it runs selectionImgTrack as a drag
    // of the user does.
    QRectF Selection() const { return FSelection; }
    void SetSelection(const QRectF& AFrame);
    QImage PartImage() const { return FPart; }
    QSizeF ViewSize() const;
    // The "All Images" filter of the file dialog.
    static QString ImageFileFilter();

    QImage FContactPhotoBitmap; // the result, 75 x 75
    float photoRadio = 1.0f;
    int adjustPhotoWitdh = 0;
    int adjustPhotoHeight = 0;
    QPointF imgSelectionPoint1;
    QPointF imgSelectionPoint2;

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
    void dragEnterEvent(QDragEnterEvent* AEvent) override;
    void dropEvent(QDropEvent* AEvent) override;

private:
    void FormResize();
    TPhotoFit Fit() const;

    std::unique_ptr<Ui::TfrmEditContactPhoto> ui;
    QFrame* rectPhoto = nullptr;
    TPhotoImage* imgPhoto = nullptr;
    QWidget* rectSelection = nullptr;
    TSelectionFrame* selectionImg = nullptr;
    QLabel* imgPart = nullptr;
    QImage FPhoto;
    QImage FPart;
    QRectF FSelection;
};
