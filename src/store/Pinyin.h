#pragma once

#include <QString>

// Pinyin keys of names: full syllables ("ZHANGSAN") or one initial per
// Chinese character ("ZS"). Latin letters and digits pass through in upper
// case; everything else is dropped.
enum class TPinyinMode { Full, Initials };

// The longest key kept for a name (the columns of the pinyin keys).
constexpr int kPinyinMaxLength = 255;

QString GetPinyin(const QString& AName, TPinyinMode AMode, int AMaxLength = kPinyinMaxLength);
