// The meaning of vCard properties: each property of a record read into
// the parsed record (names, numbers, addresses, dates, photos, the forms of
// other address books). The text level is in VCardLines.cpp.
#include "VCardParser.h"

#include "KorvantaCommon.h"

#include <QHash>
#include <QRegularExpression>
#include <QUrl>

namespace {

// Backslash escapes ("\,", "\;", "\\", "\n"): 3.0 and 4.0 have them, and
// many 2.1 writers use them too. Our own files without VERSION were
// written unescaped and are read as written.
bool IsEscapingVersion(const QString& AVersion) {
    // A VERSION line with an empty value counts as no version, since FindVCardVersion returns an
    // empty string either way.
    return !AVersion.isEmpty();
}

// Value of the first "name=value" parameter with this name in any letter case, without its double
// quotes: CHARSET="UTF-8" gives UTF-8. Bare words have no "=" and are passed over; the result is
// empty when nothing matches.
QString ParamValue(const TVCardProperty& AProperty, const QString& AName) {
    for (const QString& p : AProperty.Params) {
        const qsizetype eq = p.indexOf(QLatin1Char('='));
        if (eq > 0 && p.left(eq).trimmed().compare(AName, Qt::CaseInsensitive) == 0)
            return UnquoteVCardParam(p.mid(eq + 1).trimmed());
    }
    return QString();
}

// The value text before any splitting: quoted-printable decoded.
QString DecodedValue(const TVCardProperty& AProperty) {
    // An absent CHARSET arrives as an empty string, and the decoder then takes the bytes as UTF-8
    // if they are valid as such, else as GBK.
    if (AProperty.QuotedPrintable)
        return DecodeQuotedPrintableText(AProperty.RawValue,
                                         ParamValue(AProperty, QStringLiteral("CHARSET")));
    return AProperty.RawValue;
}

// Components of a structured value (N, ADR, ORG): split at unescaped ";",
// then each component's escapes decoded; without VERSION split at ";".
QStringList Components(const TVCardProperty& AProperty, const QString& AVersion) {
    // Decoding comes before splitting, so a semicolon written as "=3B" separates components just
    // like a plain one.
    const QString text = DecodedValue(AProperty);
    if (!IsEscapingVersion(AVersion)) {
        // One escape in structured values: "\;" is a semicolon of the
        // text, not a separator. Other backslashes stay as written.
        if (!text.contains(QLatin1String("\\;")))
            return text.split(QLatin1Char(';'));
        // Same result as split(), except that "\;" joins: "a\;b;c" gives "a;b" and "c".
        QStringList parts;
        QString current;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c == QLatin1Char('\\') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char(';')) {
                current += QLatin1Char(';');
                // Steps over the semicolon just taken; otherwise the next pass would see it as a
                // separator.
                ++i;
            } else if (c == QLatin1Char(';')) {
                parts << current;
                current.clear();
            } else {
                current += c;
            }
        }
        // The last component has no separator after it. It is added even when empty, so "a;" gives
        // two parts, as split() would.
        parts << current;
        return parts;
    }
    // Split first, unescape after: the other way round, "\;" would already be a bare ";" and cut
    // the text in two.
    QStringList parts = SplitVCardEscaped(text, QLatin1Char(';'));
    for (QString& p : parts)
        p = UnescapeVCardText(p);
    return parts;
}

// A list value (NICKNAME, CATEGORIES): split at ",", empty pieces dropped.
QStringList ListItems(const TVCardProperty& AProperty, const QString& AVersion) {
    const QString text = DecodedValue(AProperty);
    QStringList parts = IsEscapingVersion(AVersion) ? SplitVCardEscaped(text, QLatin1Char(','))
                                                    : text.split(QLatin1Char(','));
    // Pieces are not trimmed: "a, b" gives "a" and " b", and a piece of one blank is kept.
    QStringList result;
    for (QString p : parts) {
        if (IsEscapingVersion(AVersion))
            p = UnescapeVCardText(p);
        if (!p.isEmpty())
            result << p;
    }
    return result;
}

// Writers may leave out trailing components, so an index past the end reads as empty. AIndex must
// not be negative.
QString Component(const QStringList& AParts, int AIndex) {
    return AIndex < AParts.size() ? AParts.at(AIndex) : QString();
}

// Combines the flags of the words it knows, so HOME and FAX together give tfHome | tfFax. No words
// at all means a voice number, while words that are all unknown give 0; TelephoneKey in
// VCardMapping.cpp then falls through to "OtherPhone".
unsigned TelFlags(const QStringList& AWords) {
    static const std::pair<const char*, unsigned> table[] = {
        {"HOME", tfHome}, {"MSG", tfMsg},   {"WORK", tfWork},   {"PREF", tfPref},  {"VOICE", tfVoice},
        {"FAX", tfFax},   {"CELL", tfCell}, {"VIDEO", tfVideo}, {"BBS", tfBBS},    {"MODEM", tfModem},
        {"CAR", tfCar},   {"ISDN", tfISDN}, {"PCS", tfPCS},     {"PAGER", tfPager}};
    if (AWords.isEmpty())
        return tfVoice;
    unsigned flags = 0;
    for (const QString& w : AWords)
        for (const auto& [name, flag] : table)
            if (w.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                flags |= flag;
    return flags;
}

// As TelFlags, for addresses. The default for an address without type words contains afWork, so it
// is stored as a WorkAddress; one with unknown words alone gets 0 and becomes an OtherAddress.
unsigned AdrFlags(const QStringList& AWords) {
    static const std::pair<const char*, unsigned> table[] = {
        {"HOME", afHome},     {"DOM", afDom},   {"INTL", afIntl}, {"POSTAL", afPostal},
        {"PARCEL", afParcel}, {"WORK", afWork}, {"PREF", afPref}};
    if (AWords.isEmpty())
        return afIntl | afPostal | afParcel | afWork;
    unsigned flags = 0;
    for (const QString& w : AWords)
        for (const auto& [name, flag] : table)
            if (w.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                flags |= flag;
    return flags;
}

// The first parameter word naming a mail system: bare words in upper case
// as 2.1 writes them, TYPE= values in any letter case.
QString MailType(const TVCardProperty& AProperty) {
    // For a record without VERSION the result matters to the mapping: "INTERNET" lets
    // ScanVCardEmailType choose the type key, and another system makes the address an OtherEmail.
    static const char* const types[] = {"AOL",     "APPLELINK", "ATTMAIL",    "CIS",     "EWORLD", "INTERNET",
                                        "IBMMAIL", "MCIMAIL",   "POWERSHARE", "PRODIGY", "TLX",    "X400"};
    for (const QString& p : AProperty.Params) {
        const qsizetype eq = p.indexOf(QLatin1Char('='));
        QStringList words;
        Qt::CaseSensitivity cs = Qt::CaseSensitive;
        if (eq < 0) {
            words = p.split(QLatin1Char(','));
        } else if (p.left(eq).trimmed().compare(QLatin1String("TYPE"), Qt::CaseInsensitive) == 0) {
            words = UnquoteVCardParam(p.mid(eq + 1).trimmed()).split(QLatin1Char(','));
            cs = Qt::CaseInsensitive;
        }
        // Parameters such as CHARSET=... leave the word list empty and so add nothing here.
        for (const QString& w : words)
            for (const char* t : types)
                if (w.trimmed().compare(QLatin1String(t), cs) == 0)
                    return QLatin1String(t);
    }
    // Also the answer for a bare word in lower case: "EMAIL;aol" is INTERNET, while
    // "EMAIL;TYPE=aol" is AOL.
    return QStringLiteral("INTERNET");
}

// "data:image/jpeg;base64,...." of 4.0 photos: the part after the comma.
bool StripDataUri(QString& AValue) {
    if (!AValue.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
        return false;
    const qsizetype comma = AValue.indexOf(QLatin1Char(','));
    if (comma < 0)
        return false;
    const bool base64 = AValue.left(comma).endsWith(QLatin1String(";base64"), Qt::CaseInsensitive);
    // The header is cut off even when the result is false: "data:image/png,abc" leaves "abc" and
    // returns false, so the caller must not take false to mean that AValue is unchanged.
    AValue = AValue.mid(comma + 1);
    return base64;
}

// Keeps the picture as the list of its text pieces, one per line of the file, and does not decode
// it. It reads FirstValue and ExtraLines rather than the joined RawValue. A later embedded PHOTO
// replaces an earlier one.
void ReadPhoto(const TVCardProperty& AProperty, TVCardRecord& ARecord) {
    bool base64 = false;
    bool byReference = false;
    for (const QString& p : AProperty.Params) {
        const QString w = p.trimmed();
        if (w.compare(QLatin1String("ENCODING=BASE64"), Qt::CaseInsensitive) == 0 ||
            w.compare(QLatin1String("BASE64"), Qt::CaseInsensitive) == 0 ||
            w.compare(QLatin1String("ENCODING=B"), Qt::CaseInsensitive) == 0 ||
            w.compare(QLatin1String("B"), Qt::CaseInsensitive) == 0)
            base64 = true;
        if (w.compare(QLatin1String("VALUE=URI"), Qt::CaseInsensitive) == 0 ||
            w.compare(QLatin1String("VALUE=URL"), Qt::CaseInsensitive) == 0 ||
            w.compare(QLatin1String("URI"), Qt::CaseInsensitive) == 0 ||
            w.compare(QLatin1String("URL"), Qt::CaseInsensitive) == 0)
            byReference = true;
    }
    // The "data:" header is looked for on the property's own line; continuation lines hold nothing
    // but picture data.
    QString first = AProperty.FirstValue.trimmed();
    QStringList data;
    if (StripDataUri(first)) {
        // An inline picture is embedded whatever VALUE says.
        base64 = true;
        byReference = false;
    }
    // Leaves before the record is touched, so a photo given as a link does not erase an embedded
    // one read earlier.
    if (byReference)
        return;
    // The data often starts on the line after "PHOTO;...:"; the empty first value is then not
    // added as a piece.
    if (!first.isEmpty())
        data << first;
    data << AProperty.ExtraLines;
    ARecord.PhotoIsBase64 = base64;
    ARecord.PhotoData = data;
}

// For an entry of a labelled group, AWords holds the words of the label too, as ParseVCard adds
// them before the properties are read.
bool HasWord(const QStringList& AWords, const char* AWord) {
    for (const QString& w : AWords)
        if (w.compare(QLatin1String(AWord), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Type words that a label of another address book stands for: Apple's
// "_$!<HomeFAX>!$_" and the like, or a label typed by the user.
QStringList LabelWords(const QString& ALabel) {
    QString label = ALabel.trimmed();
    // The two marks are four characters each and cannot overlap, so the length passed to mid() is
    // never negative.
    if (label.startsWith(QLatin1String("_$!<")) && label.endsWith(QLatin1String(">!$_")))
        label = label.mid(4, label.size() - 8);
    const QString l = label.toLower();
    // The tests are independent and one label can give several words: "HomeFAX" gives FAX and
    // HOME, and a number with both flags is stored as WorkFax because TelephoneKey tests fax
    // first.
    QStringList words;
    if (l.contains(QLatin1String("fax")) || label.contains(QStringLiteral("传真")))
        words << QStringLiteral("FAX");
    if (l.contains(QLatin1String("mobile")) || l.contains(QLatin1String("cell")) ||
        l.contains(QLatin1String("iphone")) || label.contains(QStringLiteral("手机")))
        words << QStringLiteral("CELL");
    if (l.contains(QLatin1String("pager")) || label.contains(QStringLiteral("寻呼")))
        words << QStringLiteral("PAGER");
    // "homepage" is excluded because it contains "home" but labels a web address, not a place.
    if (l.contains(QLatin1String("home")) && !l.contains(QLatin1String("homepage")))
        words << QStringLiteral("HOME");
    else if (label.contains(QStringLiteral("家")) || label.contains(QStringLiteral("住宅")))
        words << QStringLiteral("HOME");
    if (l.contains(QLatin1String("work")) || label.contains(QStringLiteral("工作")) ||
        label.contains(QStringLiteral("单位")) || label.contains(QStringLiteral("公司")))
        words << QStringLiteral("WORK");
    // Has to be the whole label, not a part of it. ReadProperty uses the word to send an ORG to
    // OtherCompanies; the telephone and address tables do not know it.
    if (l == QLatin1String("other") || label == QStringLiteral("其他"))
        words << QStringLiteral("OTHER");
    return words;
}

// The IM extension properties of other address books and their type keys.
QString IMKeyOfExtension(const QString& AName) {
    // Names are compared as they are because PropertyNameOf has already put them in upper case.
    // The keys must be spelled as in kIMKeys of VCardMapping.cpp, since WriteIMs stores an id by
    // walking that list and would leave out one with another key.
    static const std::pair<const char*, const char*> table[] = {
        {"X-QQ", "QQ"},       {"X-MSN", "MSN"},           {"X-SKYPE", "Skype"}, {"X-SKYPE-USERNAME", "Skype"},
        {"X-GTALK", "GTalk"}, {"X-GOOGLE-TALK", "GTalk"}, {"X-ICQ", "ICO"},     {"X-ICO", "ICO"},
        {"X-AIM", "AIM"},     {"X-JABBER", "Jabber"},     {"X-YAHOO", "Yahoo"}, {"X-OTHERIM", "OtherIM"}};
    for (const auto& [name, key] : table)
        if (AName == QLatin1String(name))
            return QLatin1String(key);
    return QString();
}

// IMPP: "scheme:id", or Apple's "x-apple:id" with the service named in
// X-SERVICE-TYPE.
void ReadIMPP(const TVCardProperty& P, const QString& AVersion, TVCardRecord& R) {
    // Two examples: "xmpp:a%40b" gives Jabber with "a@b", and "x-apple:123" with X-SERVICE-TYPE=QQ
    // gives QQ with "123". An explicit service type wins over the scheme.
    QString value = VCardPropertyText(P, AVersion).trimmed();
    QString service = ParamValue(P, QStringLiteral("X-SERVICE-TYPE"));
    const qsizetype colon = value.indexOf(QLatin1Char(':'));
    if (colon > 0) {
        const QString scheme = value.left(colon);
        value = value.mid(colon + 1);
        if (service.isEmpty() && scheme.compare(QLatin1String("x-apple"), Qt::CaseInsensitive) != 0)
            service = scheme;
    }
    while (value.startsWith(QLatin1Char('/')))
        value.remove(0, 1);
    // Percent codes are decoded after the scheme is cut off, so an encoded ":" inside the id is
    // not mistaken for the end of the scheme.
    value = QUrl::fromPercentEncoding(value.toUtf8());
    if (!value.isEmpty())
        R.IMs.emplace_back(IMKeyOfService(service), value);
}

// Sets the birthday, the last readable BDAY winning. An unreadable date is noted in Problems when
// ALenient is set; otherwise EVCardError is thrown and passes out of ParseVCard, so the caller
// gets no record. An empty value is neither a date nor a problem.
void ReadBirthday(const TVCardProperty& P, const QString& AVersion, TVCardRecord& R, bool ALenient) {
    const QString text = VCardPropertyText(P, AVersion).trimmed();
    if (text.isEmpty() ||
        ParamValue(P, QStringLiteral("VALUE")).compare(QLatin1String("text"), Qt::CaseInsensitive) == 0)
        return; // a free-text birthday of 4.0 is no date
    TContactDate date;
    if (ReadVCardDate(text, date))
        R.Birthday = date;
    else if (ALenient)
        R.Problems << QStringLiteral("birthday '%1' is not a date").arg(text.left(64));
    else
        throw EVCardError(QStringLiteral("'%1' is not a valid date").arg(text.left(64)));
}

// Takes the first component, so "F;some text" is Female. The digits follow the coding WriteSex
// uses for records without VERSION: 1 is female, 2 is male. Another value leaves Gender as it was.
void ReadGender(const TVCardProperty& P, const QString& AVersion, TVCardRecord& R) {
    const QString sex = Component(Components(P, AVersion), 0).trimmed().toUpper();
    if (sex == QLatin1String("M") || sex == QLatin1String("MALE") || sex == QLatin1String("2"))
        R.Gender = QStringLiteral("Male");
    else if (sex == QLatin1String("F") || sex == QLatin1String("FEMALE") || sex == QLatin1String("1"))
        R.Gender = QStringLiteral("Female");
}

// The properties of other address books that only a record with a VERSION
// is read for: anniversaries, gender, IM ids, Android's nickname.
void ReadVersionedExtension(const TVCardProperty& P, const QString& AVersion, TVCardRecord& R) {
    const QString& name = P.Name;
    if (name == QLatin1String("ANNIVERSARY") || name == QLatin1String("X-ANNIVERSARY") ||
        name == QLatin1String("X-ABDATE") || name == QLatin1String("X-EVOLUTION-ANNIVERSARY") ||
        name == QLatin1String("X-MS-ANNIVERSARY")) {
        // Kept as text here. WriteDates in VCardMapping.cpp reads it with ReadVCardDate later and
        // leaves out what is no date, so a bad anniversary never raises an error.
        const QString text = VCardPropertyText(P, AVersion).trimmed();
        if (!text.isEmpty())
            R.Anniversaries << text;
    } else if (name == QLatin1String("GENDER") || name == QLatin1String("X-WAB-GENDER") ||
               name == QLatin1String("X-GENDER")) {
        ReadGender(P, AVersion, R);
    } else if (name == QLatin1String("IMPP")) {
        ReadIMPP(P, AVersion, R);
    } else if (name == QLatin1String("X-ANDROID-CUSTOM")) {
        // The first component names the kind of entry and the second holds the nickname:
        // "vnd.android.cursor.item/nickname;Bob;1" adds Bob.
        const QStringList c = Components(P, AVersion);
        if (Component(c, 0) == QLatin1String("vnd.android.cursor.item/nickname") &&
            !Component(c, 1).isEmpty())
            R.NickNames << Component(c, 1);
    } else {
        // Every versioned property not handled elsewhere ends up here, X-ABLABEL included; an
        // empty key means that it is no IM id and it is ignored.
        const QString key = IMKeyOfExtension(name);
        const QString id = VCardPropertyText(P, AVersion).trimmed();
        if (!key.isEmpty() && !id.isEmpty())
            R.IMs.emplace_back(key, id);
    }
}

// Adds one property to the record. Repeats are treated by kind: the first non-empty FN stays, a
// later N, TITLE or ROLE replaces the earlier one, and numbers, addresses, notes and lists collect
// in file order.
void ReadProperty(const TVCardProperty& P, const QString& AVersion, TVCardRecord& R, bool ALenient) {
    const QString& name = P.Name;
    const bool versioned = !AVersion.isEmpty();
    if (name == QLatin1String("FN")) {
        if (R.FormattedName.isEmpty())
            R.FormattedName = VCardPropertyText(P, AVersion);
    } else if (name == QLatin1String("N")) {
        const QStringList parts = Components(P, AVersion);
        R.FamilyName = Component(parts, 0);
        R.GivenName = Component(parts, 1);
        R.AdditionalNames = Component(parts, 2);
    } else if (name == QLatin1String("NICKNAME")) {
        R.NickNames << ListItems(P, AVersion);
    } else if (name == QLatin1String("TEL")) {
        QString number = VCardPropertyText(P, AVersion);
        // The "tel:" form of 4.0 loses just its prefix; anything after the number, such as
        // ";ext=12", stays in the text.
        if (number.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
            number = number.mid(4);
        R.Telephones.push_back({number, TelFlags(P.TypeWords)});
    } else if (name == QLatin1String("EMAIL")) {
        // Home and work come from TypeWords, which include label words, but MailType reads Params,
        // which labels do not change.
        R.EMails.push_back({VCardPropertyText(P, AVersion), MailType(P), HasWord(P.TypeWords, "HOME"),
                            HasWord(P.TypeWords, "WORK")});
    } else if (name == QLatin1String("BDAY")) {
        ReadBirthday(P, AVersion, R, ALenient);
    } else if (name == QLatin1String("ORG")) {
        // The company is the first component; departments after it are not read. Without VERSION
        // the word OTHER has no effect and the last ORG becomes the Organization.
        const QString company = Component(Components(P, AVersion), 0);
        if (versioned && HasWord(P.TypeWords, "OTHER")) {
            if (!company.isEmpty())
                R.OtherCompanies << company;
        } else {
            R.Organization = company;
        }
    } else if (name == QLatin1String("TITLE")) {
        R.Title = VCardPropertyText(P, AVersion);
    } else if (name == QLatin1String("ROLE")) {
        R.Role = VCardPropertyText(P, AVersion);
    } else if (name == QLatin1String("ADR")) {
        const QStringList c = Components(P, AVersion);
        // The values go in by position, so this line depends on the order of the fields in
        // TVCardAddress. A short ADR fills the rest with empty strings.
        R.Addresses.push_back({AdrFlags(P.TypeWords), Component(c, 0), Component(c, 1), Component(c, 2),
                               Component(c, 3), Component(c, 4), Component(c, 5), Component(c, 6)});
    } else if (name == QLatin1String("URL")) {
        const QString url = VCardPropertyText(P, AVersion);
        if (!url.isEmpty())
            R.URLs << url;
    } else if (name == QLatin1String("NOTE")) {
        // Empty notes are kept on purpose: in a record without VERSION each NOTE is one line of
        // the note, and an empty one is a blank line in it.
        R.Notes << VCardPropertyText(P, AVersion);
    } else if (name == QLatin1String("CATEGORIES")) {
        R.Categories << ListItems(P, AVersion);
    } else if (name == QLatin1String("PHOTO")) {
        ReadPhoto(P, R);
    } else if (versioned) {
        ReadVersionedExtension(P, AVersion, R);
    }
    // Other properties of our own files: the importer scans their raw lines.
}

} // namespace

// The property's whole text: quoted-printable decoded first, then the escapes if the record has a
// VERSION. ScanVCardEmailType finds an address again by comparing this result with the stored one,
// so both sides have to be decoded here.
QString VCardPropertyText(const TVCardProperty& AProperty, const QString& AVersion) {
    const QString text = DecodedValue(AProperty);
    return IsEscapingVersion(AVersion) ? UnescapeVCardText(text) : text;
}

// Reads the first record in ALines; what follows its END is ignored, so a file of several records
// must be split beforehand. Without a BEGIN line the record comes back empty with Found unset. A
// missing END is tolerated: the lines up to the end are used.
TVCardRecord ParseVCard(const QStringList& ALines, bool ALenient) {
    TVCardRecord record;
    record.RawLines = ExtractVCardRawLines(ALines);
    if (record.RawLines.isEmpty())
        return record;
    record.Found = true;
    record.Properties = ReadVCardProperties(record.RawLines, &record.Version);
    // Labels need a pass of their own before any property is read, because a label may stand after
    // the number it describes and ReadProperty turns TypeWords into flags at once.
    if (!record.Version.isEmpty()) {
        // A label given to a group ("item1.X-ABLabel:_$!<HomeFAX>!$_")
        // types the other properties of that group.
        QHash<QString, QStringList> labelWords;
        // Group names are compared in lower case, so "ITEM1" and "item1" are one group.
        for (const TVCardProperty& p : record.Properties)
            if (!p.Group.isEmpty() && p.Name == QLatin1String("X-ABLABEL"))
                labelWords[p.Group.toLower()] << LabelWords(VCardPropertyText(p, record.Version));
        // Label words are added to those of the parameters and do not replace them; a group
        // without a label gets an empty list.
        if (!labelWords.isEmpty())
            for (TVCardProperty& p : record.Properties)
                if (!p.Group.isEmpty())
                    p.TypeWords << labelWords.value(p.Group.toLower());
    }
    // ReadProperty is handed the record whose Properties this loop walks and whose Version it
    // refers to, so it must change neither.
    for (const TVCardProperty& p : record.Properties)
        ReadProperty(p, record.Version, record, ALenient);
    return record;
}

namespace {

// "yyyy-m-d" with ASCII digits, the month and day of one or two digits.
bool ReadPlainDate(QStringView AText, int& AYear, int& AMonth, int& ADay) {
    int parts[3] = {0, 0, 0};
    int digits[3] = {0, 0, 0};
    int part = 0;
    for (const QChar c : AText) {
        // The part < 2 test below keeps the index within the three-element arrays; a third "-"
        // fails.
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            parts[part] = parts[part] * 10 + (c.unicode() - '0');
            ++digits[part];
        } else if (c == QLatin1Char('-') && part < 2) {
            ++part;
        } else {
            return false;
        }
    }
    // Checks the form alone: "88-5-20" fails on its year, while "1988-13-40" passes and is left
    // for the caller's QDate to reject. The output arguments are set on success only.
    if (part != 2 || digits[0] != 4 || digits[1] < 1 || digits[1] > 2 || digits[2] < 1 || digits[2] > 2)
        return false;
    AYear = parts[0];
    AMonth = parts[1];
    ADay = parts[2];
    return true;
}

} // namespace

// Accepts plain, yearless, extended and basic ISO forms, trimmed of outer blanks. ADate is written
// only when the result is true, so a caller keeps its old value on failure.
bool ReadVCardDate(const QString& AText, TContactDate& ADate) {
    static const QRegularExpression extended(QStringLiteral(
        R"(^(\d{4})-(\d{1,2})-(\d{1,2})(?:T(\d{2}):(\d{2})(?::(\d{2})(?:[.,]\d+)?)?(?:Z|[+-]\d{2}(?::?\d{2})?)?)?$)"));
    static const QRegularExpression basic(
        QStringLiteral(R"(^(\d{4})(\d{2})(\d{2})(?:T(\d{2})(\d{2})(\d{2})?(?:Z|[+-]\d{2}(?:\d{2})?)?)?$)"));
    static const QRegularExpression yearless(QStringLiteral(R"(^--(\d{2})-?(\d{2})$)"));
    const QString text = AText.trimmed();
    // The common form first, without the expressions: "1988-05-20".
    if (int year = 0, month = 0, day = 0; ReadPlainDate(text, year, month, day)) {
        // Text in this form is decided here: "2023-2-30" is no calendar day and fails without
        // trying the other forms.
        const QDate date(year, month, day);
        if (!date.isValid())
            return false;
        ADate = TContactDate::FromQDate(date);
        return true;
    }
    if (const auto m = yearless.match(text); m.hasMatch()) {
        // Year 0 stands for no year. "--0512" and "--05-12" both give month 5, day 12.
        const TContactDate date{0, m.captured(1).toInt(), m.captured(2).toInt()};
        if (!date.IsValid())
            return false;
        ADate = date;
        return true;
    }
    // Both expressions number their groups alike (1 to 3 the date, 4 to 6 the time), so the code
    // below serves either match. Keep that when changing one of them.
    QRegularExpressionMatch m = extended.match(text);
    if (!m.hasMatch())
        m = basic.match(text);
    if (!m.hasMatch())
        return false;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return false;
    // The time is checked and then dropped, and no offset is applied: "1988-05-20T23:30:00Z" stays
    // 20 May in any time zone, while an hour of 25 makes the whole value invalid.
    if (!m.captured(4).isEmpty()) {
        const QTime time(m.captured(4).toInt(), m.captured(5).toInt(),
                         m.captured(6).isEmpty() ? 0 : m.captured(6).toInt());
        if (!time.isValid())
            return false;
    }
    ADate = TContactDate::FromQDate(date);
    return true;
}

// Maps a service name or URI scheme to a type key. Unlike IMKeyOfExtension it has an answer for an
// unknown or empty name, "OtherIM", so an IMPP id is kept even when its service is not recognised.
QString IMKeyOfService(const QString& AService) {
    static const std::pair<const char*, const char*> table[] = {{"qq", "QQ"},
                                                                {"msn", "MSN"},
                                                                {"msnim", "MSN"},
                                                                {"windows live", "MSN"},
                                                                {"skype", "Skype"},
                                                                {"callto", "Skype"},
                                                                {"gtalk", "GTalk"},
                                                                {"googletalk", "GTalk"},
                                                                {"google talk", "GTalk"},
                                                                {"icq", "ICO"},
                                                                {"aim", "AIM"},
                                                                {"xmpp", "Jabber"},
                                                                {"jabber", "Jabber"},
                                                                {"yahoo", "Yahoo"},
                                                                {"ymsgr", "Yahoo"}};
    // Lowered once here, so new names in the table must be written in lower case to match.
    const QString service = AService.trimmed().toLower();
    for (const auto& [name, key] : table)
        if (service == QLatin1String(name))
            return QLatin1String(key);
    return QStringLiteral("OtherIM");
}
