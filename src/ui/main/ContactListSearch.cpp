/*
 * Provides the text tests and the sort orders for a list of contacts. Searching works on prepared
 * strings: a contact's contents are joined once into a search text, and a keyword or tag is turned
 * into a key before it is compared with many contacts. The match functions compare exactly as
 * given, so the keys have to come from the matching key functions.
 */
#include "ContactListSearch.h"

#include "ContactDBModel.h"

#include <algorithm>

// Only a to z count once the text is trimmed and lowered. An empty or blank text passes, since
// there is no character to fail.
bool IsAllLetters(const QString& AText) {
    const QString text = AText.trimmed().toLower();
    return std::all_of(text.cbegin(), text.cend(),
                       [](QChar AChar) { return AChar >= QLatin1Char('a') && AChar <= QLatin1Char('z'); });
}

QString BuildContactSearchText(const TKtContact& AContact) {
    QString text;
    if (!AContact.FContactObj)
        return text;
    // Adds up the final length first, one separator per item included, so the text is built with a
    // single allocation.
    qsizetype size = 0;
    for (const auto& item : *AContact.FContactObj)
        size += item->FContent.size() + 1;
    text.reserve(size);
    for (const auto& item : *AContact.FContactObj) {
        text += item->FContent;
        text += kContentSeparator;
    }
    return text;
}

bool ContactContentMatches(const TKtContact& AContact, QStringView ASearchText, const QString& AKeyword) {
    // The separator after each item keeps a match from spanning two of them. Items "12" and "34"
    // do not match the keyword "23".
    if (!AKeyword.contains(kContentSeparator))
        return ASearchText.contains(AKeyword);
    // A keyword holding the separator itself is looked for item by item.
    if (AContact.FContactObj)
        for (const auto& item : *AContact.FContactObj)
            if (item->FContent.contains(AKeyword))
                return true;
    return false;
}

QString PinyinSearchKey(const QString& AKeyword) {
    return AKeyword.trimmed().toUpper();
}

// Compares case-sensitively and only at the beginning of either form, so AKey should be the result
// of PinyinSearchKey.
bool ContactPinyinMatches(const TKtContact& AContact, const QString& AKey) {
    return AContact.FContactNamePyFull.startsWith(AKey) || AContact.FContactNamePyFirst.startsWith(AKey);
}

QString TagFilterKey(const QString& ATag) {
    // The brackets make the search match whole tags. "[Work]" is not found in "[Workshop]", though
    // "Work" would be.
    return QLatin1Char('[') + ATag + QLatin1Char(']');
}

bool ContactTagMatches(const TKtContact& AContact, const QString& ATagKey) {
    return AContact.FContactTags.contains(ATagKey);
}

// Moves only the owning pointers; the records keep their addresses, by which
// TContactListModel::Load recognises them. Contacts with equal keys may end up in any order,
// because std::sort is not stable.
void SortContactList(TKtContactList& AContactList, TContactSortField AField, TContactSortOrder AOrder) {
    const bool asc = AOrder == TContactSortOrder::csoAsc;
    using TPtr = std::unique_ptr<TKtContact>;
    switch (AField) {
    case TContactSortField::csfName:
        if (asc)
            std::sort(AContactList.begin(), AContactList.end(), [](const TPtr& A, const TPtr& B) {
                return QStringView(A->FContactNamePyFull).compare(B->FContactNamePyFull) < 0;
            });
        else
            std::sort(AContactList.begin(), AContactList.end(), [](const TPtr& A, const TPtr& B) {
                // Descending order swaps the operands instead of negating the result, because
                // std::sort needs equal elements to compare as false both ways.
                return QStringView(B->FContactNamePyFull).compare(A->FContactNamePyFull) < 0;
            });
        break;
    case TContactSortField::csfUpdateTime:
        if (asc)
            std::sort(AContactList.begin(), AContactList.end(),
                      [](const TPtr& A, const TPtr& B) { return A->FUpdateTime < B->FUpdateTime; });
        else
            std::sort(AContactList.begin(), AContactList.end(),
                      [](const TPtr& A, const TPtr& B) { return B->FUpdateTime < A->FUpdateTime; });
        break;
    default:
        break;
    }
}

QString ContactListPhones(const TKtContact& AContact) {
    return TContactDBModel::GetContactFieldValue(AContact, QStringLiteral("Phone"));
}

QString ContactListNote(const TKtContact& AContact) {
    return TContactDBModel::GetContactFieldValue(AContact, QStringLiteral("Note"))
        .replace(QStringLiteral("\r\n"), QStringLiteral(" "));
}
