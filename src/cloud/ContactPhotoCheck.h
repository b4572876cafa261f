#pragma once

#include <QByteArray>

// What a photo fetched from the service must be before it replaces the
// contact's photo file: at most kMaxContactPhotoBytes, a picture that
// decodes, at most kMaxContactPhotoSide pixels a side (checked from its
// header before it is decoded).
inline constexpr qsizetype kMaxContactPhotoBytes = 2 * 1024 * 1024;
inline constexpr int kMaxContactPhotoSide = 4096;

bool IsAcceptableContactPhoto(const QByteArray& ABytes);
