#pragma once

#include <QString>
#include <vector>

// Pinyin keys of names: full syllables ("ZHANGSAN") or one initial per
// Chinese character ("ZS"). Latin letters and digits pass through in upper
// case; everything else is dropped.
enum class TPinyinMode { Full, Initials };

// The longest key kept for a name (the columns of the pinyin keys).
constexpr int kPinyinMaxLength = 255;

QString GetPinyin(const QString& AName, TPinyinMode AMode, int AMaxLength = kPinyinMaxLength);

// The length of the surname a name in Chinese characters starts with: 2 for
// a compound surname (欧阳修, 司马光) when a given name follows it, else 1;
// 0 when the name does not start with a Chinese character.
int ChineseSurnameLength(QStringView AName);

// The full key of AName (as GetPinyin in full mode) and, in AStarts, the
// offset in it where each syllable begins: the reading of a Chinese
// character (a compound surname gives two), a Greek letter, the number of
// a numbered symbol, or a run of Latin letters and digits, which any
// character without a key, or a syllable, ends.
QString GetPinyinSyllables(const QString& AName, std::vector<int>& AStarts,
                           int AMaxLength = kPinyinMaxLength);
