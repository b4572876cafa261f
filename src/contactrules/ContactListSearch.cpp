/*
 * Searches and sorts the contact list. A keyword can match as part of a content, as the beginning
 * of a name's pinyin key, or at the start of a word or syllable. Besides functions that read one
 * record there are prepared forms: TTextColumn joins the UTF-8 texts of many contacts into one
 * block for FindInTextColumn, and TPinyinPrefix holds the first units of the pinyin keys. Column
 * entries are known only by position, so they must be appended in the order of the caller's list.
 * Keywords pass through the matching key function first, so that their case fits the prepared
 * text.
 */
#include "ContactListSearch.h"

#include "ContactDBModel.h"
#include "Pinyin.h"

#include <QStringEncoder>
#include <algorithm>
#include <cstring>

bool IsAllLetters(const QString& AText) {
    const QString text = AText.trimmed().toLower();
    // An empty or blank text answers true, since all_of finds nothing to object to. Digits and
    // inner spaces answer false.
    return std::all_of(text.cbegin(), text.cend(),
                       [](QChar AChar) { return AChar >= QLatin1Char('a') && AChar <= QLatin1Char('z'); });
}

QString BuildContactSearchText(const TKtContact& AContact) {
    QString text;
    if (!AContact.FContactObj)
        return text;
    // The exact length is summed first so that the text is allocated once. The separator after
    // each content keeps a keyword from matching across two of them.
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

// Case-sensitive, and each content is looked at alone, so a keyword cannot match across two items.
bool ContactContentMatches(const TKtContact& AContact, const QString& AKeyword) {
    if (AContact.FContactObj)
        for (const auto& item : *AContact.FContactObj)
            if (item->FContent.contains(AKeyword))
                return true;
    return false;
}

void TTextColumn::AppendUtf8(QByteArrayView AText) {
    Text += AText;
    Starts.push_back(Text.size());
}

void TTextColumn::AppendContents(const TKtContact& AContact) {
    if (AContact.FContactObj) {
        // Each content is encoded on its own: no pair is made across two.
        static QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
        // One unit more per item pays for its closing zero byte. requiredSpace gives an upper
        // bound for that many units, so the writes below stay inside the buffer. For "ab" and "é"
        // that is 5 units, of which 6 bytes get used: 2 + 1 and 2 + 1.
        qsizetype units = 0;
        for (const auto& item : *AContact.FContactObj)
            units += item->FContent.size() + 1;
        const qsizetype start = Text.size();
        Text.resize(start + encoder.requiredSpace(units));
        char* out = Text.data() + start;
        for (const auto& item : *AContact.FContactObj) {
            out = encoder.appendToBuffer(out, item->FContent);
            *out++ = '\0';
        }
        // Cuts off the unused part of the estimate; the entry's end is taken from this size.
        Text.resize(out - Text.constData());
    }
    // Pushed even for a contact without items. It then has an empty entry, and the entries after
    // it keep their positions.
    Starts.push_back(Text.size());
}

void TTextColumn::AppendWordStarts(const TKtContact& AContact) {
    AppendContactWordStarts(Text, AContact);
    Starts.push_back(Text.size());
}

void TTextColumn::Clear() {
    Text.clear();
    // The single 0 is the start of the first entry. Each append adds the end of its entry, so
    // Starts is always one longer than the number of entries.
    Starts.assign(1, 0);
}

// Swaps the text of one entry in place. AText is taken as it is, so separators or word marks must
// already be in it.
void TTextColumn::Replace(int AIndex, QStringView AText) {
    const QByteArray text = AText.toUtf8();
    const qsizetype start = Starts[size_t(AIndex)];
    const qsizetype oldLength = Starts[size_t(AIndex) + 1] - start;
    Text.replace(start, oldLength, text);
    // All later boundaries move by the change in length. With Starts {0, 4, 9}, giving entry 0 a
    // text of 6 bytes shifts by 2 and leaves {0, 6, 11}. The shift is negative for a shorter text.
    const qsizetype shift = text.size() - oldLength;
    for (size_t i = size_t(AIndex) + 1; i < Starts.size(); ++i)
        Starts[i] += shift;
}

// Flags each entry that holds the keyword. False means the column cannot answer for this keyword;
// the flags are then all zero and say nothing about the contacts.
bool FindInTextColumn(const TTextColumn& AColumn, QStringView AKeyword, std::vector<char>& AMatches) {
    AMatches.assign(size_t(AColumn.Count()), 0);
    for (qsizetype i = 0; i < AKeyword.size(); ++i) {
        const QChar c = AKeyword[i];
        // A proper pair is one character and is stepped over whole. A keyword with U+FFFD is
        // refused as well, because it would also hit contents whose lone surrogates were replaced
        // by it.
        if (c.isHighSurrogate() && i + 1 < AKeyword.size() && AKeyword[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate() || c == QChar::ReplacementCharacter)
            return false; // lone surrogates of contents became U+FFFD
    }
    // Must come before the search: an empty needle is found at every position, even at the very
    // end of the text, where no later boundary exists for upper_bound to return.
    if (AKeyword.isEmpty())
        return true;
    const QByteArray needle = AKeyword.toUtf8();
    const char* hay = AColumn.Text.constData();
    const size_t hayBytes = size_t(AColumn.Text.size());
    size_t from = 0;
    while (from + size_t(needle.size()) <= hayBytes) {
        const void* hit = memmem(hay + from, hayBytes - from, needle.constData(), size_t(needle.size()));
        if (!hit)
            break;
        const qsizetype offset = static_cast<const char*>(hit) - hay;
        // The first boundary beyond the hit closes the entry that holds it. With Starts {0, 4, 4,
        // 9} a hit at 4 gives the boundary 9 and entry 2; the empty entry 1 is passed over.
        const auto next = std::upper_bound(AColumn.Starts.begin(), AColumn.Starts.end(), offset);
        const size_t entry = size_t(next - AColumn.Starts.begin()) - 1;
        // The hit counts only if it ends inside the entry. With a boundary at 4, two bytes found
        // at 3 would end at 5 and belong to no single contact; the search then goes on one byte
        // further, as a real hit may overlap this one.
        if (offset + needle.size() <= *next) {
            AMatches[entry] = 1;
            from = size_t(*next); // the entry's other hits do not matter
        } else {
            from = size_t(offset) + 1; // runs into the next entry
        }
    }
    return true;
}

// Copies at most kPinyinPrefix units of each key, so a longer key is cut and PinyinPrefixMatches
// has to turn to the record for longer keywords.
TPinyinPrefix MakePinyinPrefix(const TKtContact& AContact) {
    TPinyinPrefix prefix;
    std::memcpy(prefix.Full, AContact.FContactNamePyFull.utf16(),
                sizeof(char16_t) *
                    size_t(std::min<qsizetype>(kPinyinPrefix, AContact.FContactNamePyFull.size())));
    std::memcpy(prefix.First, AContact.FContactNamePyFirst.utf16(),
                sizeof(char16_t) *
                    size_t(std::min<qsizetype>(kPinyinPrefix, AContact.FContactNamePyFirst.size())));
    return prefix;
}

bool PinyinPrefixMatches(const TPinyinPrefix& APrefix, const TKtContact& AContact, const QString& AKey) {
    // Longer keys, and keys holding the padding unit, go to the record.
    if (AKey.size() > kPinyinPrefix || AKey.contains(QChar(0)))
        return ContactPinyinMatches(AContact, AKey);
    // Comparing just the key's bytes makes this a prefix test with the same answer as startsWith.
    // An empty key compares zero bytes and matches, as it does there.
    const size_t bytes = sizeof(char16_t) * size_t(AKey.size());
    return std::memcmp(APrefix.Full, AKey.utf16(), bytes) == 0 ||
           std::memcmp(APrefix.First, AKey.utf16(), bytes) == 0;
}

// The pinyin comparisons are case-sensitive, so " wang " has to become "WANG" here before it is
// compared.
QString PinyinSearchKey(const QString& AKeyword) {
    return AKeyword.trimmed().toUpper();
}

bool ContactPinyinMatches(const TKtContact& AContact, const QString& AKey) {
    return AContact.FContactNamePyFull.startsWith(AKey) || AContact.FContactNamePyFirst.startsWith(AKey);
}

namespace {

bool IsAsciiLetter(char16_t AChar) {
    return (AChar >= u'a' && AChar <= u'z') || (AChar >= u'A' && AChar <= u'Z');
}

// Letters and digits make words; CJK characters make none.
bool IsWordChar(QChar AChar) {
    // Works on single UTF-16 units. Half of a surrogate pair is not a letter or number, so
    // characters outside the basic plane separate words.
    const char16_t c = AChar.unicode();
    if (c < 0x80)
        return IsAsciiLetter(c) || (c >= u'0' && c <= u'9');
    if (!AChar.isLetterOrNumber())
        return false;
    switch (AChar.script()) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Hangul:
    case QChar::Script_Bopomofo:
        return false;
    default:
        return true;
    }
}

// Calls AWord(word) for each word of AText; AOnlyLatin leaves out the
// words that do not begin with a Latin letter.
template <class TFunc> void ForEachWord(QStringView AText, bool AOnlyLatin, TFunc AWord) {
    const qsizetype n = AText.size();
    for (qsizetype i = 0; i < n;) {
        if (!IsWordChar(AText[i])) {
            ++i;
            continue;
        }
        qsizetype end = i + 1;
        while (end < n && IsWordChar(AText[end]))
            ++end;
        // Only the first unit decides, and only A to Z count: of "Li-Wei 3rd" the words "Li" and
        // "Wei" are passed on, while "3rd" or a word beginning with "É" is left out.
        if (!AOnlyLatin || IsAsciiLetter(AText[i].unicode()))
            AWord(AText.sliced(i, end - i));
        i = end;
    }
}

// Appends AText lower-cased in UTF-8.
void AppendLowerUtf8(QByteArray& AOut, QStringView AText) {
    // Plain ASCII is one byte per unit in UTF-8, so it can be lowered straight into the buffer
    // without temporary strings. Other text may change its length and takes the general way.
    const bool ascii = std::all_of(AText.begin(), AText.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii) {
        AOut += AText.toString().toLower().toUtf8();
        return;
    }
    const qsizetype at = AOut.size();
    AOut.resize(at + AText.size());
    char* out = AOut.data() + at;
    for (QChar c : AText) {
        const char16_t u = c.unicode();
        *out++ = char(u >= u'A' && u <= u'Z' ? u + (u'a' - u'A') : u);
    }
}

// Name, NickName, Email and Job of type Company; the titles are told
// apart by length first, as most items are none of them.
bool IsWordStartField(const TKtContactDB& AItem) {
    const QString& title = AItem.FFieldTitle;
    switch (title.size()) {
    case 3:
        return title == QLatin1String("Job") && AItem.FFieldType == QLatin1String("Company");
    case 4:
        return title == QLatin1String("Name");
    case 5:
        return title == QLatin1String("Email");
    case 8:
        return title == QLatin1String("NickName");
    default:
        return false;
    }
}

} // namespace

// Splits by the same word rules and lowering as the word-start text, but keeps words that begin
// with a digit or a non-ASCII letter and adds no marks.
QStringList SearchWords(QStringView AText) {
    QStringList words;
    ForEachWord(AText, false, [&words](QStringView AWord) {
        QByteArray word;
        AppendLowerUtf8(word, AWord);
        words << QString::fromUtf8(word);
    });
    return words;
}

// Writes a mark before each word, so that a key beginning with the mark matches only at word
// starts. The mark goes out as a single byte and therefore has to be an ASCII character to agree
// with WordStartSearchKey in UTF-8.
void AppendContactWordStarts(QByteArray& AOut, const TKtContact& AContact) {
    const char mark = char(kWordStart.unicode());
    if (AContact.FContactObj)
        for (const auto& item : *AContact.FContactObj)
            if (IsWordStartField(*item))
                ForEachWord(item->FContent, true, [&](QStringView AWord) {
                    AOut += mark;
                    AppendLowerUtf8(AOut, AWord);
                });
    // The syllables of a name in Latin letters only are its words, and the
    // whole key is searched from its start anyway.
    const QString& name = AContact.FContactName;
    if (std::any_of(name.begin(), name.end(), [](QChar c) { return c.unicode() >= 0x80; })) {
        thread_local std::vector<int> starts;
        const QString key = GetPinyinSyllables(name, starts);
        // Each syllable start writes the whole rest of the key, not just the syllable. For a key
        // WANGXIAOMING with starts 0, 4 and 8 this gives "wangxiaoming", "xiaoming" and "ming", so
        // "xiaom" is found although it runs over two syllables.
        for (int start : starts)
            if (IsAsciiLetter(key[start].unicode())) {
                AOut += mark;
                AppendLowerUtf8(AOut, QStringView(key).sliced(start));
            }
    }
}

QString BuildContactWordStarts(const TKtContact& AContact) {
    QByteArray text;
    AppendContactWordStarts(text, AContact);
    return QString::fromUtf8(text);
}

// Lower-cases as AppendLowerUtf8 does, since the search is case-sensitive; " Wan " becomes the
// mark followed by "wan".
QString WordStartSearchKey(const QString& AKeyword) {
    return kWordStart + AKeyword.trimmed().toLower();
}

bool ContactWordStartMatches(const TKtContact& AContact, const QString& AKeyword) {
    const QString key = WordStartSearchKey(AKeyword);
    // A mark inside the keyword would let it run over two words.
    if (key.size() < 2 || key.indexOf(kWordStart, 1) >= 0)
        return false;
    return BuildContactWordStarts(AContact).contains(key);
}

// The brackets make both ends of the tag part of the key: "[work]" is not found inside
// "[homework]".
QString TagFilterKey(const QString& ATag) {
    return QLatin1Char('[') + ATag + QLatin1Char(']');
}

// Every element of the list must hold a record, as all are dereferenced for their keys. Records
// with equal keys come out in no particular order, because std::sort is not stable.
void SortContactList(TKtContactList& AContactList, TContactSortField AField, TContactSortOrder AOrder) {
    const bool asc = AOrder == TContactSortOrder::csoAsc;
    // The keys are copied next to each other first: the comparisons then
    // read one block of memory instead of two records each. A name key is
    // compared on its first units and only on a tie on the whole key
    // (pinyin keys hold no zero unit, the padding, and a tie falls back
    // to the record anyway).
    struct TNameKey {
        char16_t Prefix[kPinyinPrefix];
        TKtContact* Contact;
    };
    struct TTimeKey {
        double Value;
        TKtContact* Contact;
    };
    std::vector<TKtContact*> order;
    order.reserve(AContactList.size());
    switch (AField) {
    case TContactSortField::csfName: {
        std::vector<TNameKey> keys(AContactList.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            const TPinyinPrefix prefix = MakePinyinPrefix(*AContactList[i]);
            std::memcpy(keys[i].Prefix, prefix.Full, sizeof prefix.Full);
            keys[i].Contact = AContactList[i].get();
        }
        // Both steps compare by UTF-16 unit, so the prefix and the whole key cannot disagree.
        // Descending order swaps the arguments instead of negating the result, which would call
        // equal keys smaller than each other and break std::sort.
        auto less = [](const TNameKey& A, const TNameKey& B) {
            for (int k = 0; k < kPinyinPrefix; ++k)
                if (A.Prefix[k] != B.Prefix[k])
                    return A.Prefix[k] < B.Prefix[k];
            return QStringView(A.Contact->FContactNamePyFull).compare(B.Contact->FContactNamePyFull) < 0;
        };
        if (asc)
            std::sort(keys.begin(), keys.end(), less);
        else
            std::sort(keys.begin(), keys.end(),
                      [&less](const TNameKey& A, const TNameKey& B) { return less(B, A); });
        for (const TNameKey& key : keys)
            order.push_back(key.Contact);
        break;
    }
    case TContactSortField::csfUpdateTime: {
        std::vector<TTimeKey> keys(AContactList.size());
        for (size_t i = 0; i < keys.size(); ++i)
            keys[i] = {AContactList[i]->FUpdateTime.Value, AContactList[i].get()};
        if (asc)
            std::sort(keys.begin(), keys.end(),
                      [](const TTimeKey& A, const TTimeKey& B) { return A.Value < B.Value; });
        else
            std::sort(keys.begin(), keys.end(),
                      [](const TTimeKey& A, const TTimeKey& B) { return B.Value < A.Value; });
        for (const TTimeKey& key : keys)
            order.push_back(key.Contact);
        break;
    }
    default:
        // Leaves before ownership is given up. With an empty order the loops below would release
        // the records and put none back.
        return;
    }
    // The records change places; none is freed.
    for (auto& contact : AContactList)
        (void)contact.release();
    for (size_t i = 0; i < order.size(); ++i)
        AContactList[i].reset(order[i]);
}

QString ContactListPhones(const TKtContact& AContact) {
    return TContactDBModel::GetContactFieldValue(AContact, QStringLiteral("Phone"));
}

// Puts a note on one line for the list: "a\r\nb" becomes "a b". Only the pair is replaced; a lone
// "\n" stays.
QString ContactListNote(const TKtContact& AContact) {
    return TContactDBModel::GetContactFieldValue(AContact, QStringLiteral("Note"))
        .replace(QStringLiteral("\r\n"), QStringLiteral(" "));
}
