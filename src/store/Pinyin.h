#pragma once

#include <QString>

// Pinyin keys of names: full syllables ("ZHANGSAN") or one initial per
// Chinese character ("ZS"). Latin letters and digits pass through in upper
// case; everything else is dropped.
enum class TPinyinMode { Full, Initials };

QString GetPinyin(const QString& AName, TPinyinMode AMode, int AMaxLength = 255);
