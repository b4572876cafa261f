/*
 * Judges picture bytes in rising order of cost: the byte count, then the dimensions in the header,
 * then a full decode.
 */
#include "ContactPhotoCheck.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

bool IsAcceptableContactPhoto(const QByteArray& ABytes) {
    if (ABytes.isEmpty() || ABytes.size() > kMaxContactPhotoBytes)
        return false;
    QBuffer buffer;
    buffer.setData(ABytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    QImageReader reader(&buffer);
    const QSize size = reader.size(); // from the header, nothing decoded yet
    if (!size.isValid() || size.isEmpty() || size.width() > kMaxContactPhotoSide ||
        size.height() > kMaxContactPhotoSide)
        return false;
    QImage image;
    // A valid header can precede damaged data, so the decoded picture must match it.
    return reader.read(&image) && !image.isNull() && image.size() == size;
}
