// Draws the pictures of the program folder's images/ (tool buttons and the
// default contact photo) as PNG files.
#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <functional>
#include <iostream>

namespace {
// Adds the .png ending, so callers pass the bare picture name. A failed write is reported and the
// run goes on with the next picture.
void Save(const QImage& AImage, const QString& AFolder, const QString& AName) {
    if (!AImage.save(QDir(AFolder).filePath(AName + QStringLiteral(".png")), "PNG"))
        std::cerr << "ktimagegen: cannot write " << AName.toStdString() << std::endl;
}

// Draws a 32 x 32 button: a coloured tile with the white symbol painted by ADraw on top. ADraw
// receives the painter with its pen and brush already set and works in pixel coordinates from the
// top left corner.
QImage Icon(const QColor& AColor, const std::function<void(QPainter&)>& ADraw) {
    QImage img(32, 32, QImage::Format_ARGB32);
    // A new QImage has undefined pixels; without this the margin and the rounded corners would
    // show garbage.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AColor);
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
    // Set after the tile, which is drawn without an outline. The symbols inherit this round white
    // pen, 3 wide, and no brush, so closed shapes come out as outlines.
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    ADraw(p);
    return img;
}

// Head and shoulders centred on the column ACx. Qt counts arc angles in sixteenths of a degree, so
// 180 * 16 is the upper half of the ellipse. With ACx = 12 the shoulders span x 4 to 20, leaving
// room for a sign from x 22 on.
void Person(QPainter& p, qreal ACx) {
    p.drawEllipse(QPointF(ACx, 11), 4, 4);
    p.drawArc(QRectF(ACx - 8, 17, 16, 14), 0, 180 * 16);
}
} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::cerr << "usage: ktimagegen <images-folder>\n";
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    const QColor blue(0x2f, 0x6f, 0xb5), red(0xc0, 0x39, 0x2b), green(0x27, 0x8e, 0x4f),
        grey(0x5d, 0x6d, 0x7e), orange(0xd3, 0x7a, 0x16);
    Save(Icon(blue,
              [](QPainter& p) {
                  Person(p, 12);
                  p.drawLine(22, 12, 28, 12);
                  p.drawLine(25, 9, 25, 15);
              }),
         folder, QStringLiteral("AddContact"));
    Save(Icon(red,
              [](QPainter& p) {
                  Person(p, 12);
                  p.drawLine(22, 12, 28, 12);
              }),
         folder, QStringLiteral("DelContact"));
    Save(Icon(green,
              [](QPainter& p) {
                  p.drawLine(16, 6, 16, 20);
                  p.drawLine(10, 14, 16, 20);
                  p.drawLine(22, 14, 16, 20);
                  p.drawLine(8, 25, 24, 25);
              }),
         folder, QStringLiteral("ImportContact"));
    Save(Icon(orange,
              [](QPainter& p) {
                  p.drawLine(16, 20, 16, 6);
                  p.drawLine(10, 12, 16, 6);
                  p.drawLine(22, 12, 16, 6);
                  p.drawLine(8, 25, 24, 25);
              }),
         folder, QStringLiteral("ExportContact"));
    Save(Icon(blue,
              [](QPainter& p) {
                  // Starts at 60 degrees and runs 280 counterclockwise to 340. The gap of 80
                  // degrees on the right takes the arrow head drawn by the next two lines.
                  p.drawArc(QRectF(8, 8, 16, 16), 60 * 16, 280 * 16);
                  p.drawLine(22, 6, 23, 11);
                  p.drawLine(23, 11, 18, 11);
              }),
         folder, QStringLiteral("RefreshContact"));
    Save(Icon(grey,
              [](QPainter& p) {
                  p.drawLine(9, 9, 23, 9);
                  p.drawLine(9, 16, 19, 16);
                  p.drawLine(9, 23, 14, 23);
              }),
         folder, QStringLiteral("SortContact"));
    Save(Icon(green,
              [](QPainter& p) {
                  QPainterPath tag;
                  tag.moveTo(7, 9);
                  tag.lineTo(17, 9);
                  tag.lineTo(25, 16);
                  tag.lineTo(17, 23);
                  tag.lineTo(7, 23);
                  tag.closeSubpath();
                  p.drawPath(tag);
                  // The pen is as wide as the circle's diameter, so its stroke closes the middle
                  // and the hole shows as a solid dot.
                  p.drawEllipse(QPointF(12, 16), 1.5, 1.5);
              }),
         folder, QStringLiteral("UserTags"));
    Save(Icon(grey,
              [](QPainter& p) {
                  p.drawEllipse(QPointF(16, 16), 6, 6);
                  // Eight teeth, 45 degrees apart. Each is drawn straight up from the centre and
                  // turned into place.
                  for (int a = 0; a < 360; a += 45) {
                      // Without save and restore the shift and the rotation would add up from one
                      // tooth to the next.
                      p.save();
                      p.translate(16, 16);
                      p.rotate(a);
                      p.drawLine(0, -9, 0, -12);
                      p.restore();
                  }
              }),
         folder, QStringLiteral("Options"));
    Save(Icon(blue,
              [](QPainter& p) {
                  // Runs counterclockwise from the bottom (16, 16) over the right and the top to
                  // the left side. It starts where the stem below begins, so the two join into a
                  // question mark.
                  p.drawArc(QRectF(11, 6, 10, 10), -90 * 16, 270 * 16);
                  p.drawLine(16, 16, 16, 20);
                  // With the round pen a single point becomes a dot 3 pixels wide.
                  p.drawPoint(16, 25);
              }),
         folder, QStringLiteral("Help"));

    QImage photo(75, 75, QImage::Format_ARGB32);
    photo.fill(QColor(0xe5, 0xe8, 0xec));
    {
        // The inner block ends the painter before the image is saved.
        QPainter p(&photo);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xa8, 0xb2, 0xbd));
        p.drawEllipse(QPointF(37.5, 28), 14, 14);
        // Reaches from y 47 to 97 while the picture ends at 75, so only the upper part shows, as
        // shoulders. Its centre, 12 + 51 / 2 = 37.5, lies under that of the head.
        p.drawEllipse(QRectF(12, 47, 51, 50));
    }
    Save(photo, folder, QStringLiteral("default-photo"));
    return 0;
}
