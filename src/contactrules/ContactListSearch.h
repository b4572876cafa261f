#pragma once

#include "ContactData.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <vector>

// The rules of the contact list's searches, sort and tag filter as plain
// functions over contact records and prepared search texts, so they are
// used and tested without widgets.

// True when AText, trimmed and lower-cased, consists only of the 26 Latin
// letters (an empty text counts). Such a keyword searches pinyin keys,
// never item contents.
bool IsAllLetters(const QString& AText);

// The text the content search looks through: the contents of all the
// contact's items (the tags text is not among them), each ended by
// kContentSeparator so that no match spans two items.
QString BuildContactSearchText(const TKtContact& AContact);
inline constexpr QChar kContentSeparator = QChar(0);

// Content search on the record: AKeyword exactly as typed (untrimmed,
// case-sensitive, plain substring) occurs in one item's content.
bool ContactContentMatches(const TKtContact& AContact, const QString& AKeyword);

// A column of texts laid end to end in UTF-8, one per list entry, for
// scans that walk one block of memory instead of one string per contact:
// entry i holds Text[Starts[i], Starts[i + 1]). UTF-8 keeps the block
// small, and a substring of valid UTF-8 found in valid UTF-8 always starts
// and ends on whole characters.
struct TTextColumn {
    QByteArray Text;
    std::vector<qsizetype> Starts{0};

    int Count() const { return int(Starts.size()) - 1; }
    QByteArrayView At(int AIndex) const {
        return QByteArrayView(Text).sliced(Starts[size_t(AIndex)],
                                           Starts[size_t(AIndex) + 1] - Starts[size_t(AIndex)]);
    }
    void Append(QStringView AText) { AppendUtf8(AText.toUtf8()); }
    void AppendUtf8(QByteArrayView AText);
    // Appends BuildContactSearchText(AContact) without making it first.
    void AppendContents(const TKtContact& AContact);
    // Appends BuildContactWordStarts(AContact) without making it first.
    void AppendWordStarts(const TKtContact& AContact);
    void Clear();
    // Replaces entry AIndex's text (the later entries move).
    void Replace(int AIndex, QStringView AText);
};

// Marks (1) in AMatches, sized to the column, every entry whose text holds
// AKeyword (case-sensitive plain substring); nothing for an empty keyword.
// A match never spans two entries. False (and nothing marked) when the
// keyword holds a lone surrogate, which UTF-8 cannot carry: the caller
// then looks at the records.
bool FindInTextColumn(const TTextColumn& AColumn, QStringView AKeyword, std::vector<char>& AMatches);

// The first kPinyinPrefix units of both pinyin keys of one entry, zero
// padded, so that short keywords are compared without touching the record.
inline constexpr int kPinyinPrefix = 8;
struct TPinyinPrefix {
    char16_t Full[kPinyinPrefix] = {};
    char16_t First[kPinyinPrefix] = {};
};
TPinyinPrefix MakePinyinPrefix(const TKtContact& AContact);
// ContactPinyinMatches through the prefixes (the record is read only for
// keys longer than the prefix).
bool PinyinPrefixMatches(const TPinyinPrefix& APrefix, const TKtContact& AContact, const QString& AKey);

// The pinyin keyword as the search uses it: trimmed and upper-cased.
QString PinyinSearchKey(const QString& AKeyword);
// Pinyin search: AKey (from PinyinSearchKey) begins the full pinyin key or
// the initials of the contact's name.
bool ContactPinyinMatches(const TKtContact& AContact, const QString& AKey);

// Word starts: a keyword of letters only also finds a contact when a word
// of its name, nick name, company (Job of type Company) or e-mail address
// begins with it, case-blind, or when it begins at a syllable of the name's
// full pinyin key ("ming" and "xiaoming" find 曾小明, "iao" does not).
// A word is a run of letters and digits; anything else ends it (so "@",
// ".", "_" and "-" split an e-mail address), and so do CJK characters,
// which form no words: their syllables are searched instead.
//
// The text looked through: kWordStart, then the lower-cased word or the
// rest of the pinyin key from one syllable on, for each of them (words
// that do not begin with a Latin letter are left out, no keyword can
// begin them). The keyword matches where kWordStart + keyword occurs.
inline constexpr QChar kWordStart = QChar(1);
QString BuildContactWordStarts(const TKtContact& AContact);
// The same text in UTF-8, appended to AOut.
void AppendContactWordStarts(QByteArray& AOut, const TKtContact& AContact);
// The lower-cased words of AText, as the word-start search sees them.
QStringList SearchWords(QStringView AText);
// The pattern looked for: kWordStart + the keyword trimmed and lower-cased.
QString WordStartSearchKey(const QString& AKeyword);
// The word-start rule on the record.
bool ContactWordStartMatches(const TKtContact& AContact, const QString& AKeyword);

// "[" + ATag + "]", what the tag filter looks for in the tags texts.
QString TagFilterKey(const QString& ATag);

// Sorts in place by one comparison without a tie-break (equal keys end in
// any order): by the full pinyin key (ordinal UTF-16) or by update time;
// descending for any order but csoAsc. Another field leaves the list as is.
void SortContactList(TKtContactList& AContactList, TContactSortField AField, TContactSortOrder AOrder);

// The list entry's second and third lines: all phones joined by a blank,
// and the note with every CR LF pair turned into a blank.
QString ContactListPhones(const TKtContact& AContact);
QString ContactListNote(const TKtContact& AContact);
