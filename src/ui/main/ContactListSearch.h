#pragma once

#include "ContactData.h"

#include <QString>
#include <QStringView>

// The rules of the contact list's searches, sort and tag filter as plain
// functions over contact records and prepared search texts, so they are
// used and tested without widgets.

// True when AText, trimmed and lower-cased, consists only of the 26 Latin
// letters (an empty text counts). Such a keyword searches pinyin keys,
// never item contents.
bool IsAllLetters(const QString& AText);

// The texts the content search looks through: the contents of all the
// contact's items (the tags text is not among them), each ended by
// kContentSeparator so that no match spans two items.
QString BuildContactSearchText(const TKtContact& AContact);
inline constexpr QChar kContentSeparator = QChar(0);

// Content search: AKeyword exactly as typed (untrimmed, case-sensitive,
// plain substring) occurs in one item's content. ASearchText comes from
// BuildContactSearchText of AContact.
bool ContactContentMatches(const TKtContact& AContact, QStringView ASearchText, const QString& AKeyword);

// The pinyin keyword as the search uses it: trimmed and upper-cased.
QString PinyinSearchKey(const QString& AKeyword);
// Pinyin search: AKey (from PinyinSearchKey) begins the full pinyin key or
// the initials of the contact's name.
bool ContactPinyinMatches(const TKtContact& AContact, const QString& AKey);

// "[" + ATag + "]", what the tag filter looks for in the tags text.
QString TagFilterKey(const QString& ATag);
bool ContactTagMatches(const TKtContact& AContact, const QString& ATagKey);

// Sorts in place by one comparison without a tie-break (equal keys end in
// any order): by the full pinyin key (ordinal UTF-16) or by update time;
// descending for any order but csoAsc. Another field leaves the list as is.
void SortContactList(TKtContactList& AContactList, TContactSortField AField, TContactSortOrder AOrder);

// The list entry's second and third lines: all phones joined by a blank,
// and the note with every CR LF pair turned into a blank.
QString ContactListPhones(const TKtContact& AContact);
QString ContactListNote(const TKtContact& AContact);
