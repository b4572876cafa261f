/*
 * Lets the user frame a square part of a picture and scales that part to the contact photo size.
 * Pictures from a file, the clipboard or a drop end in LoadPhotoImage, which fits them into the
 * view, places the frame and enables Save. Drags of the frame arrive in SetSelection as wanted
 * rectangles; selectionImgTrack clamps them, moves the frame and cuts FPart out of FPhoto.
 * FSelection is in view coordinates, so SetImgPhoto must renew the fit before the frame is
 * tracked.
 */
#include "UnitEditContactPhoto.h"

#include "DialogFolders.h"
#include "DialogService.h"
#include "FixedTextTranslator.h"
#include "LangTable.h"
#include "ui_UnitEditContactPhoto.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QGridLayout>
#include <QImageReader>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>

// The picture, drawn scaled into the rectangle of the displayed picture.
class TPhotoImage : public QWidget {
public:
    explicit TPhotoImage(QWidget* AParent) : QWidget(AParent) {}
    // Keeps only the pointer, so the picture must live as long as it may be painted. The dialog
    // passes its member FPhoto, whose content can change behind the same pointer; the update()
    // here then repaints it.
    void SetPicture(const QImage* APicture, const QRectF& ATarget) {
        FPicture = APicture;
        FTarget = ATarget;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!FPicture || FPicture->isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(FTarget, *FPicture);
    }

private:
    const QImage* FPicture = nullptr;
    QRectF FTarget;
};

// The half-transparent layer over the picture.
class TSelectionLayer : public QWidget {
public:
    explicit TSelectionLayer(QWidget* AParent) : QWidget(AParent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setOpacity(0.5);
        painter.fillRect(rect(), QColor(255, 255, 255));
    }
};

// The framed part of the picture at full opacity, with the frame's border
// and grips drawn over it.
class TPartImage : public QLabel {
public:
    // Side of a drawn grip in pixels; the area that reacts to the mouse is the wider kGripReach of
    // the frame.
    static constexpr int kGrip = 3;
    explicit TPartImage(QWidget* AParent) : QLabel(AParent) {}

protected:
    void paintEvent(QPaintEvent* AEvent) override {
        QLabel::paintEvent(AEvent);
        QPainter painter(this);
        painter.setPen(QPen(QColor(0, 120, 215), 1, Qt::DashLine));
        // A one pixel pen draws the right and bottom lines at x + width and y + height, so without
        // the shrink by one both would fall outside the widget.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 120, 215));
        // Top left corners of the far grips: in a part 100 wide, w is 97 and the right grip covers
        // 97 to 99, while the middle one starts at 48.
        const int w = width() - kGrip, h = height() - kGrip;
        for (const QPoint& p : {QPoint(0, 0), QPoint(w, 0), QPoint(0, h), QPoint(w, h), QPoint(w / 2, 0),
                                QPoint(w / 2, h), QPoint(0, h / 2), QPoint(w, h / 2)})
            painter.drawRect(QRect(p, QSize(kGrip, kGrip)));
    }
};

// The selection frame: dragged inside, resized at its edges and corners.
// Every change is handed to the dialog as the wanted rectangle; the dialog
// clamps and squares it.
class TSelectionFrame : public QWidget {
public:
    static constexpr int kGripReach = 7; // where a press takes a grip
    // Shortest side an edge drag can produce, in view pixels; it also keeps the dragged edge from
    // crossing the opposite one.
    static constexpr int kMinSide = 8;

    TSelectionFrame(QWidget* AParent, std::function<void(const QRectF&)> AMoved)
        : QWidget(AParent), FMoved(std::move(AMoved)) {
        // Without tracking, Qt sends moves only while a button is held, and the cursor could not
        // change when hovering over an edge.
        setMouseTracking(true);
    }

protected:
    void mousePressEvent(QMouseEvent* AEvent) override {
        if (AEvent->button() != Qt::LeftButton)
            return;
        // Edges, mouse position and geometry are fixed at the press, and each move is worked out
        // from them. Corrections by the dialog therefore do not add up during a drag. The position
        // is global because the frame itself moves under the mouse, which would shift local
        // coordinates.
        FEdges = EdgesAt(AEvent->position().toPoint());
        FStart = AEvent->globalPosition();
        FStartRect = QRectF(geometry());
    }
    void mouseMoveEvent(QMouseEvent* AEvent) override {
        if (!(AEvent->buttons() & Qt::LeftButton)) {
            const Qt::Edges edges = EdgesAt(AEvent->position().toPoint());
            // The order of the tests matters: no edge means moving, then come the two corners of
            // one diagonal, then every other pair of a horizontal and a vertical edge. What is
            // left has only horizontal or only vertical edges.
            setCursor(edges == Qt::Edges() ? Qt::SizeAllCursor
                      : (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge))
                          ? Qt::SizeFDiagCursor
                      : (edges & (Qt::LeftEdge | Qt::RightEdge)) && (edges & (Qt::TopEdge | Qt::BottomEdge))
                          ? Qt::SizeBDiagCursor
                      : (edges & (Qt::LeftEdge | Qt::RightEdge)) ? Qt::SizeHorCursor
                                                                 : Qt::SizeVerCursor);
            return;
        }
        const QPointF d = AEvent->globalPosition() - FStart;
        QRectF r = FStartRect;
        if (FEdges == Qt::Edges()) {
            r.translate(d);
        } else {
            // The dragged edge stops kMinSide short of the opposite one: with left 100, right 150
            // and a move of 60, the new left is min(160, 142) = 142. At a corner two of these
            // tests apply, one for each direction.
            if (FEdges & Qt::LeftEdge)
                r.setLeft(std::min(r.left() + d.x(), r.right() - kMinSide));
            if (FEdges & Qt::RightEdge)
                r.setRight(std::max(r.right() + d.x(), r.left() + kMinSide));
            if (FEdges & Qt::TopEdge)
                r.setTop(std::min(r.top() + d.y(), r.bottom() - kMinSide));
            if (FEdges & Qt::BottomEdge)
                r.setBottom(std::max(r.bottom() + d.y(), r.top() + kMinSide));
        }
        FMoved(r);
    }

private:
    // A frame 100 wide takes x from 0 to 6 as left edge and from 93 to 99 as right edge; near a
    // corner two flags are set, and in the middle none. The four tests are independent, so a frame
    // narrower than 14 pixels can report both opposite edges.
    Qt::Edges EdgesAt(const QPoint& APos) const {
        Qt::Edges edges;
        if (APos.x() < kGripReach)
            edges |= Qt::LeftEdge;
        if (APos.x() >= width() - kGripReach)
            edges |= Qt::RightEdge;
        if (APos.y() < kGripReach)
            edges |= Qt::TopEdge;
        if (APos.y() >= height() - kGripReach)
            edges |= Qt::BottomEdge;
        return edges;
    }

    std::function<void(const QRectF&)> FMoved;
    Qt::Edges FEdges;
    QPointF FStart;
    QRectF FStartRect;
};

TfrmEditContactPhoto::TfrmEditContactPhoto(QWidget* AParent)
    : QDialog(AParent), ui(std::make_unique<Ui::TfrmEditContactPhoto>()) {
    ui->setupUi(this);
    auto* grid = new QGridLayout(ui->pnlView);
    grid->setContentsMargins(0, 0, 0, 0);
    rectPhoto = new QFrame(ui->pnlView);
    rectPhoto->setObjectName(QStringLiteral("rectPhoto"));
    rectPhoto->setStyleSheet(
        QStringLiteral("#rectPhoto { border: 1px solid #b0b0b0; border-radius: 6px; background: #f4f4f4; }"));
    auto* photoLayout = new QGridLayout(rectPhoto);
    photoLayout->setContentsMargins(0, 0, 0, 0);
    imgPhoto = new TPhotoImage(rectPhoto);
    imgPhoto->setObjectName(QStringLiteral("imgPhoto"));
    photoLayout->addWidget(imgPhoto, 0, 0);
    rectSelection = new TSelectionLayer(ui->pnlView);
    rectSelection->setObjectName(QStringLiteral("rectSelection"));
    grid->addWidget(rectPhoto, 0, 0);
    // Shares the grid cell with rectPhoto, so both fill the view; the layer was created later and
    // therefore lies on top.
    grid->addWidget(rectSelection, 0, 0);
    selectionImg = new TSelectionFrame(rectSelection, [this](const QRectF& AFrame) { SetSelection(AFrame); });
    selectionImg->setObjectName(QStringLiteral("selectionImg"));
    auto* partLayout = new QGridLayout(selectionImg);
    partLayout->setContentsMargins(0, 0, 0, 0);
    imgPart = new TPartImage(selectionImg);
    imgPart->setObjectName(QStringLiteral("imgPart"));
    imgPart->setScaledContents(true);
    // The part covers the whole selection frame, so presses and moves must pass through it to
    // reach TSelectionFrame.
    imgPart->setAttribute(Qt::WA_TransparentForMouseEvents);
    partLayout->addWidget(imgPart, 0, 0);
    // Installed only once selectionImg and imgPart exist, because a resize of the layer leads to
    // FormResize, which uses both.
    rectSelection->installEventFilter(this);

    FixedTexts().Register(this);
    FixedTexts().SetTranslatedText(this, "windowTitle", QStringLiteral("Edit Contact Photo"));
    connect(ui->btnSelectFile, &QPushButton::clicked, this, &TfrmEditContactPhoto::btnSelectFileClick);
    connect(ui->btnClearPhoto, &QPushButton::clicked, this, &TfrmEditContactPhoto::btnClearPhotoClick);
    connect(ui->btnSave, &QPushButton::clicked, this, &TfrmEditContactPhoto::btnSaveClick);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* paste = new QShortcut(QKeySequence::Paste, this);
    connect(paste, &QShortcut::activated, this, &TfrmEditContactPhoto::PasteFromClipboard);
    setAcceptDrops(true);

    // FormCreate
    selectionImg->hide();
    ui->btnSave->setEnabled(false);
    resize(750, 550);
    layout()->activate(); // the view has its size before the window is shown
    SetImgPhoto();        // no picture yet: the middle of the view
    SetImgSelection();
    // The result starts as a transparent picture of the final size, so reading it without a save
    // does not yield a null image.
    FContactPhotoBitmap = QImage(kContactPhotoSize, kContactPhotoSize, QImage::Format_ARGB32);
    FContactPhotoBitmap.fill(Qt::transparent);
    ui->btnSelectFile->setFocus();
}

TfrmEditContactPhoto::~TfrmEditContactPhoto() = default;

// Measured on the layer that holds the frame, so the fit and the frame's geometry use the same
// coordinates.
QSizeF TfrmEditContactPhoto::ViewSize() const {
    return QSizeF(rectSelection->size());
}

// Packs the stored fit for the geometry functions. It is only as current as the last SetImgPhoto.
TPhotoFit TfrmEditContactPhoto::Fit() const {
    TPhotoFit fit;
    fit.photoRadio = photoRadio;
    fit.adjustPhotoWitdh = adjustPhotoWitdh;
    fit.adjustPhotoHeight = adjustPhotoHeight;
    fit.imgSelectionPoint1 = imgSelectionPoint1;
    fit.imgSelectionPoint2 = imgSelectionPoint2;
    return fit;
}

// Builds a filter such as "All Images (*.bmp *.png)" from the formats Qt can read at run time, so
// an added image plugin extends it without a change here.
QString TfrmEditContactPhoto::ImageFileFilter() {
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    return QStringLiteral("All Images (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

void TfrmEditContactPhoto::btnSelectFileClick() {
    const QString file = Dialogs().GetOpenFileName(this, QStringLiteral("Select File"),
                                                   DialogStartFolder(kPhotoFolder), ImageFileFilter());
    if (file.isEmpty())
        return;
    // Comes before loading, so the folder is also remembered when the chosen file turns out to be
    // unreadable.
    RememberDialogFolder(kPhotoFolder, file);
    LoadPhotoFile(file);
}

bool TfrmEditContactPhoto::LoadPhotoFile(const QString& AFileName) {
    QImageReader reader(AFileName);
    // Applies the orientation stored in the file, so that a photo taken with a turned camera is
    // shown upright.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) {
        Dialogs().ShowError(this, AFileName + QStringLiteral("\n") + reader.errorString());
        return false;
    }
    return LoadPhotoImage(image);
}

bool TfrmEditContactPhoto::LoadPhotoImage(const QImage& AImage) {
    if (AImage.isNull())
        return false;
    // Replaced only after the null check, so a failed load keeps the previous picture and its
    // frame.
    FPhoto = AImage.convertToFormat(QImage::Format_ARGB32);
    // The order is needed: the frame is placed from the fit that SetImgPhoto stores, and it must
    // be shown before tracking, because selectionImgTrack returns without cutting a part while the
    // frame is hidden.
    SetImgPhoto();
    SetImgSelection();
    selectionImg->show();
    selectionImgTrack();
    ui->btnSave->setEnabled(true);
    ui->btnSave->setFocus();
    return true;
}

void TfrmEditContactPhoto::PasteFromClipboard() {
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    if (!mime)
        return;
    // Picture data goes before file links. Without it the first local file is tried and the rest
    // are ignored, even when that file cannot be read.
    if (mime->hasImage()) {
        LoadPhotoImage(qvariant_cast<QImage>(mime->imageData()));
        return;
    }
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) {
            LoadPhotoFile(url.toLocalFile());
            return;
        }
}

// Accepts just what dropEvent can use, a picture or at least one local file; Qt delivers no drop
// when the enter event was not accepted.
void TfrmEditContactPhoto::dragEnterEvent(QDragEnterEvent* AEvent) {
    const QMimeData* mime = AEvent->mimeData();
    bool usable = mime->hasImage();
    for (const QUrl& url : mime->urls())
        usable = usable || url.isLocalFile();
    if (usable)
        AEvent->acceptProposedAction();
}

void TfrmEditContactPhoto::dropEvent(QDropEvent* AEvent) {
    const QMimeData* mime = AEvent->mimeData();
    if (mime->hasImage()) {
        LoadPhotoImage(qvariant_cast<QImage>(mime->imageData()));
    } else {
        for (const QUrl& url : mime->urls())
            if (url.isLocalFile()) {
                LoadPhotoFile(url.toLocalFile());
                break;
            }
    }
    AEvent->acceptProposedAction();
}

// Runs for a new picture and on every resize of the view. The corner points stored here serve
// twice: as the target rectangle of imgPhoto and, through Fit(), as the base for placing the
// frame.
void TfrmEditContactPhoto::SetImgPhoto() {
    const TPhotoFit fit = FitPhoto(FPhoto.size(), ViewSize());
    photoRadio = fit.photoRadio;
    adjustPhotoWitdh = fit.adjustPhotoWitdh;
    adjustPhotoHeight = fit.adjustPhotoHeight;
    imgSelectionPoint1 = fit.imgSelectionPoint1;
    imgSelectionPoint2 = fit.imgSelectionPoint2;
    imgPhoto->SetPicture(&FPhoto, QRectF(imgSelectionPoint1, imgSelectionPoint2));
}

// Places the frame only; FPart still shows the old part until selectionImgTrack runs.
void TfrmEditContactPhoto::SetImgSelection() {
    FSelection = InitialSelection(Fit());
    selectionImg->setGeometry(FSelection.toRect());
}

// AFrame may lie outside the picture or be oblong; the tracking call corrects it.
void TfrmEditContactPhoto::SetSelection(const QRectF& AFrame) {
    FSelection = AFrame;
    selectionImgTrack();
}

void TfrmEditContactPhoto::selectionImgTrack() {
    // Before the window is shown isVisible() is false even for a frame that was told to show.
    // isVisibleTo(this) tells that case from a frame still hidden because no picture is loaded.
    if (!selectionImg->isVisible() && !selectionImg->isVisibleTo(this))
        return;
    // The corrected rectangle is written back, so Selection() returns the frame as shown and not
    // as dragged.
    FSelection = ClampSelection(FSelection, Fit());
    selectionImg->setGeometry(FSelection.toRect());
    // The part is cut from FPhoto itself and not from the scaled view, so a small frame on a large
    // photo keeps its detail for saving.
    const QRect source = SelectionSourceRect(FSelection, Fit());
    FPart = QImage(source.size(), QImage::Format_ARGB32);
    FPart.fill(Qt::transparent);
    // An empty source rectangle makes a null image, which a QPainter cannot paint on; btnSaveClick
    // then refuses it.
    if (!FPart.isNull()) {
        QPainter painter(&FPart);
        painter.drawImage(QPoint(0, 0), FPhoto, source);
    }
    imgPart->setPixmap(QPixmap::fromImage(FPart));
}

// The fit is renewed first because the clamp depends on it. FSelection stays in view units and is
// not rescaled, so a resize can change which part of the picture is framed.
void TfrmEditContactPhoto::FormResize() {
    SetImgPhoto();
    selectionImgTrack();
}

bool TfrmEditContactPhoto::eventFilter(QObject* AWatched, QEvent* AEvent) {
    if (AWatched == rectSelection && AEvent->type() == QEvent::Resize)
        FormResize();
    // The resize is only observed; passing it on lets the layer handle it as usual.
    return QDialog::eventFilter(AWatched, AEvent);
}

void TfrmEditContactPhoto::btnSaveClick() {
    // FPart is null until a picture was tracked, and also when the frame covered no pixel of it.
    if (FPart.isNull() || FPart.width() < 1 || FPart.height() < 1) {
        Dialogs().ShowError(this, QStringLiteral("The selected part of the picture is empty!"));
        return;
    }
    QImage result(kContactPhotoSize, kContactPhotoSize, QImage::Format_ARGB32);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Stretches the part over the whole result, so the proportions hold only because the tracked
    // frame is square. A part of 300 x 300 is scaled down by four.
    painter.drawImage(QRect(0, 0, kContactPhotoSize, kContactPhotoSize), FPart);
    painter.end();
    FContactPhotoBitmap = result;
    accept();
}

void TfrmEditContactPhoto::btnClearPhotoClick() {
    // The code 3 differs from Rejected (0) and Accepted (1), so the caller can tell clearing from
    // cancelling and saving. FContactPhotoBitmap is left as it was.
    done(mrClearPhoto);
}
