#include "VCardParser.h"

#include "KorvantaCommon.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

namespace {

const QLatin1String kBegin("BEGIN:VCARD");
const QLatin1String kEnd("END:VCARD");

bool IsBlank(QChar C) {
    return C == QLatin1Char(' ') || C == QLatin1Char('\t');
}

// Continuation lines of 3.0 and 4.0 lose only their first blank.
bool IsModernFolding(const QString& AVersion) {
    return AVersion.startsWith(QLatin1String("3.")) || AVersion.startsWith(QLatin1String("4."));
}

// Backslash escapes ("\,", "\;", "\\", "\n"): 3.0 and 4.0 have them, and
// many 2.1 writers use them too. Our own files without VERSION were
// written unescaped and are read as written.
bool IsEscapingVersion(const QString& AVersion) {
    return !AVersion.isEmpty();
}

// Position of the ":" that ends the name and parameters: the first one
// outside double quotes, else the first one at all; -1 when there is none.
qsizetype FindValueColon(const QString& ALine) {
    bool inQuotes = false;
    for (qsizetype i = 0; i < ALine.size(); ++i) {
        const QChar c = ALine.at(i);
        if (c == QLatin1Char('"'))
            inQuotes = !inQuotes;
        else if (c == QLatin1Char(':') && !inQuotes)
            return i;
    }
    return ALine.indexOf(QLatin1Char(':'));
}

// Splits the parameter part at ";" outside double quotes.
QStringList SplitParams(const QString& AText) {
    QStringList result;
    QString current;
    bool inQuotes = false;
    for (const QChar c : AText) {
        if (c == QLatin1Char('"'))
            inQuotes = !inQuotes;
        if (c == QLatin1Char(';') && !inQuotes) {
            result << current;
            current.clear();
        } else {
            current += c;
        }
    }
    result << current;
    return result;
}

QString Unquote(const QString& AText) {
    if (AText.size() >= 2 && AText.startsWith(QLatin1Char('"')) && AText.endsWith(QLatin1Char('"')))
        return AText.mid(1, AText.size() - 2);
    return AText;
}

// Bare words (split at ",") and the values of TYPE= parameters.
QStringList TypeWordsOf(const QStringList& AParams) {
    QStringList words;
    for (const QString& p : AParams) {
        const qsizetype eq = p.indexOf(QLatin1Char('='));
        QString list;
        if (eq < 0)
            list = p;
        else if (p.left(eq).trimmed().compare(QLatin1String("TYPE"), Qt::CaseInsensitive) == 0)
            list = Unquote(p.mid(eq + 1).trimmed());
        else
            continue;
        for (const QString& w : list.split(QLatin1Char(','), Qt::SkipEmptyParts))
            words << w.trimmed();
    }
    return words;
}

QString ParamValue(const TVCardProperty& AProperty, const QString& AName) {
    for (const QString& p : AProperty.Params) {
        const qsizetype eq = p.indexOf(QLatin1Char('='));
        if (eq > 0 && p.left(eq).trimmed().compare(AName, Qt::CaseInsensitive) == 0)
            return Unquote(p.mid(eq + 1).trimmed());
    }
    return QString();
}

// The value text before any splitting: quoted-printable decoded.
QString DecodedValue(const TVCardProperty& AProperty) {
    if (AProperty.QuotedPrintable)
        return DecodeQuotedPrintableText(AProperty.RawValue,
                                         ParamValue(AProperty, QStringLiteral("CHARSET")));
    return AProperty.RawValue;
}

// Components of a structured value (N, ADR, ORG): split at unescaped ";",
// then each component's escapes decoded; without VERSION split at ";".
QStringList Components(const TVCardProperty& AProperty, const QString& AVersion) {
    const QString text = DecodedValue(AProperty);
    if (!IsEscapingVersion(AVersion)) {
        // One escape in structured values: "\;" is a semicolon of the
        // text, not a separator. Other backslashes stay as written.
        if (!text.contains(QLatin1String("\\;")))
            return text.split(QLatin1Char(';'));
        QStringList parts;
        QString current;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c == QLatin1Char('\\') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char(';')) {
                current += QLatin1Char(';');
                ++i;
            } else if (c == QLatin1Char(';')) {
                parts << current;
                current.clear();
            } else {
                current += c;
            }
        }
        parts << current;
        return parts;
    }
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
    QStringList result;
    for (QString p : parts) {
        if (IsEscapingVersion(AVersion))
            p = UnescapeVCardText(p);
        if (!p.isEmpty())
            result << p;
    }
    return result;
}

QString Component(const QStringList& AParts, int AIndex) {
    return AIndex < AParts.size() ? AParts.at(AIndex) : QString();
}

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
    static const char* const types[] = {"AOL",     "APPLELINK", "ATTMAIL",    "CIS",     "EWORLD", "INTERNET",
                                        "IBMMAIL", "MCIMAIL",   "POWERSHARE", "PRODIGY", "TLX",    "X400"};
    for (const QString& p : AProperty.Params) {
        const qsizetype eq = p.indexOf(QLatin1Char('='));
        QStringList words;
        Qt::CaseSensitivity cs = Qt::CaseSensitive;
        if (eq < 0) {
            words = p.split(QLatin1Char(','));
        } else if (p.left(eq).trimmed().compare(QLatin1String("TYPE"), Qt::CaseInsensitive) == 0) {
            words = Unquote(p.mid(eq + 1).trimmed()).split(QLatin1Char(','));
            cs = Qt::CaseInsensitive;
        }
        for (const QString& w : words)
            for (const char* t : types)
                if (w.trimmed().compare(QLatin1String(t), cs) == 0)
                    return QLatin1String(t);
    }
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
    AValue = AValue.mid(comma + 1);
    return base64;
}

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
    QString first = AProperty.FirstValue.trimmed();
    QStringList data;
    if (StripDataUri(first)) {
        // An inline picture is embedded whatever VALUE says.
        base64 = true;
        byReference = false;
    }
    if (byReference)
        return;
    if (!first.isEmpty())
        data << first;
    data << AProperty.ExtraLines;
    ARecord.PhotoIsBase64 = base64;
    ARecord.PhotoData = data;
}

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
    if (label.startsWith(QLatin1String("_$!<")) && label.endsWith(QLatin1String(">!$_")))
        label = label.mid(4, label.size() - 8);
    const QString l = label.toLower();
    QStringList words;
    if (l.contains(QLatin1String("fax")) || label.contains(QStringLiteral("传真")))
        words << QStringLiteral("FAX");
    if (l.contains(QLatin1String("mobile")) || l.contains(QLatin1String("cell")) ||
        l.contains(QLatin1String("iphone")) || label.contains(QStringLiteral("手机")))
        words << QStringLiteral("CELL");
    if (l.contains(QLatin1String("pager")) || label.contains(QStringLiteral("寻呼")))
        words << QStringLiteral("PAGER");
    if (l.contains(QLatin1String("home")) && !l.contains(QLatin1String("homepage")))
        words << QStringLiteral("HOME");
    else if (label.contains(QStringLiteral("家")) || label.contains(QStringLiteral("住宅")))
        words << QStringLiteral("HOME");
    if (l.contains(QLatin1String("work")) || label.contains(QStringLiteral("工作")) ||
        label.contains(QStringLiteral("单位")) || label.contains(QStringLiteral("公司")))
        words << QStringLiteral("WORK");
    if (l == QLatin1String("other") || label == QStringLiteral("其他"))
        words << QStringLiteral("OTHER");
    return words;
}

// The IM extension properties of other address books and their type keys.
QString IMKeyOfExtension(const QString& AName) {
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
    value = QUrl::fromPercentEncoding(value.toUtf8());
    if (!value.isEmpty())
        R.IMs.emplace_back(IMKeyOfService(service), value);
}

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
        if (number.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
            number = number.mid(4);
        R.Telephones.push_back({number, TelFlags(P.TypeWords)});
    } else if (name == QLatin1String("EMAIL")) {
        R.EMails.push_back({VCardPropertyText(P, AVersion), MailType(P), HasWord(P.TypeWords, "HOME"),
                            HasWord(P.TypeWords, "WORK")});
    } else if (name == QLatin1String("BDAY")) {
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
    } else if (name == QLatin1String("ORG")) {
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
        R.Addresses.push_back({AdrFlags(P.TypeWords), Component(c, 0), Component(c, 1), Component(c, 2),
                               Component(c, 3), Component(c, 4), Component(c, 5), Component(c, 6)});
    } else if (name == QLatin1String("URL")) {
        const QString url = VCardPropertyText(P, AVersion);
        if (!url.isEmpty())
            R.URLs << url;
    } else if (name == QLatin1String("NOTE")) {
        R.Notes << VCardPropertyText(P, AVersion);
    } else if (name == QLatin1String("CATEGORIES")) {
        R.Categories << ListItems(P, AVersion);
    } else if (name == QLatin1String("PHOTO")) {
        ReadPhoto(P, R);
    } else if (!versioned) {
        return; // our own files: the importer scans their raw lines
    } else if (name == QLatin1String("ANNIVERSARY") || name == QLatin1String("X-ANNIVERSARY") ||
               name == QLatin1String("X-ABDATE") || name == QLatin1String("X-EVOLUTION-ANNIVERSARY") ||
               name == QLatin1String("X-MS-ANNIVERSARY")) {
        const QString text = VCardPropertyText(P, AVersion).trimmed();
        if (!text.isEmpty())
            R.Anniversaries << text;
    } else if (name == QLatin1String("GENDER") || name == QLatin1String("X-WAB-GENDER") ||
               name == QLatin1String("X-GENDER")) {
        const QString sex = Component(Components(P, AVersion), 0).trimmed().toUpper();
        if (sex == QLatin1String("M") || sex == QLatin1String("MALE") || sex == QLatin1String("2"))
            R.Gender = QStringLiteral("Male");
        else if (sex == QLatin1String("F") || sex == QLatin1String("FEMALE") || sex == QLatin1String("1"))
            R.Gender = QStringLiteral("Female");
    } else if (name == QLatin1String("IMPP")) {
        ReadIMPP(P, AVersion, R);
    } else if (name == QLatin1String("X-ANDROID-CUSTOM")) {
        const QStringList c = Components(P, AVersion);
        if (Component(c, 0) == QLatin1String("vnd.android.cursor.item/nickname") &&
            !Component(c, 1).isEmpty())
            R.NickNames << Component(c, 1);
    } else {
        const QString key = IMKeyOfExtension(name);
        const QString id = VCardPropertyText(P, AVersion).trimmed();
        if (!key.isEmpty() && !id.isEmpty())
            R.IMs.emplace_back(key, id);
    }
}

} // namespace

QStringList SplitTextLines(const QString& AText) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = AText.size();
    const QChar* d = AText.constData();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = d[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines << AText.mid(start, i - start);
            if (c == QLatin1Char('\r') && i + 1 < n && d[i + 1] == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        lines << AText.mid(start);
    return lines;
}

QStringList ExtractVCardRawLines(const QStringList& ALines) {
    QStringList raw;
    int depth = 0;
    for (const QString& line : ALines) {
        const QString t = line.trimmed();
        if (depth == 0) {
            if (t.compare(kBegin, Qt::CaseInsensitive) != 0)
                continue;
            depth = 1;
            raw << line;
            continue;
        }
        if (t.isEmpty())
            continue;
        raw << line;
        if (t.compare(kBegin, Qt::CaseInsensitive) == 0) {
            ++depth;
        } else if (t.compare(kEnd, Qt::CaseInsensitive) == 0) {
            if (--depth == 0)
                break;
        }
    }
    return raw;
}

namespace {
// Follows BEGIN:VCARD / END:VCARD nesting (ATrimmed is a trimmed line):
// true when the line was one of them, with ADepth changed.
bool StepNesting(const QString& ATrimmed, int& ADepth) {
    if (ATrimmed.compare(kBegin, Qt::CaseInsensitive) == 0) {
        ++ADepth;
        return true;
    }
    if (ATrimmed.compare(kEnd, Qt::CaseInsensitive) == 0) {
        --ADepth;
        return true;
    }
    return false;
}
} // namespace

std::vector<TVCardProperty> ReadVCardProperties(const QStringList& ARawLines, QString* AVersion) {
    // The version decides how continuation lines and escapes are read, and
    // it may stand anywhere in the record: look for it first.
    QString version;
    {
        int depth = 0;
        for (const QString& line : ARawLines) {
            if (StepNesting(line.trimmed(), depth))
                continue;
            if (depth != 1 || line.isEmpty() || IsBlank(line.at(0)))
                continue;
            const qsizetype colon = line.indexOf(QLatin1Char(':'));
            if (colon < 0)
                continue;
            QString left = line.left(colon).trimmed();
            const qsizetype dot = left.indexOf(QLatin1Char('.'));
            if (dot >= 0 && left.indexOf(QLatin1Char(';')) < 0)
                left = left.mid(dot + 1);
            if (left.compare(QLatin1String("VERSION"), Qt::CaseInsensitive) == 0) {
                version = line.mid(colon + 1).trimmed();
                break;
            }
        }
    }
    if (AVersion)
        *AVersion = version;
    const bool modernFolding = IsModernFolding(version);

    std::vector<TVCardProperty> props;
    int depth = 0;
    const qsizetype n = ARawLines.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QString& line = ARawLines.at(i);
        const QString t = line.trimmed();
        if (StepNesting(t, depth))
            continue;
        if (depth != 1 || t.isEmpty() || IsBlank(line.at(0)))
            continue; // nested records and stray continuation lines
        const qsizetype colon = FindValueColon(line);
        if (colon <= 0)
            continue;

        TVCardProperty p;
        QString left = line.left(colon);
        QStringList parts = SplitParams(left);
        QString name = parts.takeFirst().trimmed();
        const qsizetype dot = name.indexOf(QLatin1Char('.'));
        if (dot >= 0) {
            p.Group = name.left(dot);
            name = name.mid(dot + 1);
            left = left.mid(left.indexOf(QLatin1Char('.')) + 1);
        }
        if (name.isEmpty())
            continue;
        p.Name = name.toUpper();
        p.LeftPart = left;
        p.Params = parts;
        p.TypeWords = TypeWordsOf(parts);
        for (const QString& w : parts)
            if (w.contains(QLatin1String("QUOTED-PRINTABLE"), Qt::CaseInsensitive))
                p.QuotedPrintable = true;
        p.RawValue = line.mid(colon + 1);
        p.FirstValue = p.RawValue;

        if (p.QuotedPrintable) {
            // Soft line breaks ("=" at the end) and lines without ":" go on.
            while (i + 1 < n) {
                const QString& next = ARawLines.at(i + 1);
                const bool soft = p.RawValue.endsWith(QLatin1Char('='));
                if (!soft && next.contains(QLatin1Char(':')))
                    break;
                const QString nt = next.trimmed();
                if (nt.compare(kEnd, Qt::CaseInsensitive) == 0 ||
                    nt.compare(kBegin, Qt::CaseInsensitive) == 0)
                    break;
                if (soft)
                    p.RawValue.chop(1);
                // The blanks a phone puts before a continuation line are
                // folding, not text (and may sit inside a cut "=XX").
                p.RawValue += nt;
                ++i;
            }
        } else {
            while (i + 1 < n) {
                const QString& next = ARawLines.at(i + 1);
                if (next.isEmpty() || !IsBlank(next.at(0)))
                    break;
                p.ExtraLines << next.trimmed();
                p.RawValue += modernFolding ? next.mid(1) : next.trimmed();
                ++i;
            }
        }
        props.push_back(std::move(p));
    }
    return props;
}

QString VCardPropertyText(const TVCardProperty& AProperty, const QString& AVersion) {
    const QString text = DecodedValue(AProperty);
    return IsEscapingVersion(AVersion) ? UnescapeVCardText(text) : text;
}

TVCardRecord ParseVCard(const QStringList& ALines, bool ALenient) {
    TVCardRecord record;
    record.RawLines = ExtractVCardRawLines(ALines);
    if (record.RawLines.isEmpty())
        return record;
    record.Found = true;
    record.Properties = ReadVCardProperties(record.RawLines, &record.Version);
    if (!record.Version.isEmpty()) {
        // A label given to a group ("item1.X-ABLabel:_$!<HomeFAX>!$_")
        // types the other properties of that group.
        QHash<QString, QStringList> labelWords;
        for (const TVCardProperty& p : record.Properties)
            if (!p.Group.isEmpty() && p.Name == QLatin1String("X-ABLABEL"))
                labelWords[p.Group.toLower()] << LabelWords(VCardPropertyText(p, record.Version));
        if (!labelWords.isEmpty())
            for (TVCardProperty& p : record.Properties)
                if (!p.Group.isEmpty())
                    p.TypeWords << labelWords.value(p.Group.toLower());
    }
    for (const TVCardProperty& p : record.Properties)
        ReadProperty(p, record.Version, record, ALenient);
    return record;
}

std::vector<QStringList> SplitVCardFileRecords(const QStringList& ALines) {
    std::vector<QStringList> records;
    QStringList current;
    bool open = false;
    for (const QString& line : ALines) {
        if (line == kBegin) {
            current = QStringList{line};
            open = true;
        } else if (line == kEnd) {
            if (open) {
                current << line;
                records.push_back(std::move(current));
                current = QStringList();
                open = false;
            }
        } else if (open) {
            current << line;
        }
    }
    return records;
}

int CountVCardRecords(const QStringList& ALines) {
    int begins = 0, ends = 0;
    for (const QString& line : ALines) {
        if (line == kBegin)
            ++begins;
        else if (line == kEnd)
            ++ends;
    }
    return std::min(begins, ends);
}

bool ReadVCardDate(const QString& AText, TContactDate& ADate) {
    static const QRegularExpression extended(QStringLiteral(
        R"(^(\d{4})-(\d{1,2})-(\d{1,2})(?:T(\d{2}):(\d{2})(?::(\d{2})(?:[.,]\d+)?)?(?:Z|[+-]\d{2}(?::?\d{2})?)?)?$)"));
    static const QRegularExpression basic(
        QStringLiteral(R"(^(\d{4})(\d{2})(\d{2})(?:T(\d{2})(\d{2})(\d{2})?(?:Z|[+-]\d{2}(?:\d{2})?)?)?$)"));
    static const QRegularExpression yearless(QStringLiteral(R"(^--(\d{2})-?(\d{2})$)"));
    const QString text = AText.trimmed();
    if (const auto m = yearless.match(text); m.hasMatch()) {
        const TContactDate date{0, m.captured(1).toInt(), m.captured(2).toInt()};
        if (!date.IsValid())
            return false;
        ADate = date;
        return true;
    }
    QRegularExpressionMatch m = extended.match(text);
    if (!m.hasMatch())
        m = basic.match(text);
    if (!m.hasMatch())
        return false;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return false;
    if (!m.captured(4).isEmpty()) {
        const QTime time(m.captured(4).toInt(), m.captured(5).toInt(),
                         m.captured(6).isEmpty() ? 0 : m.captured(6).toInt());
        if (!time.isValid())
            return false;
    }
    ADate = TContactDate::FromQDate(date);
    return true;
}

QString DecodeQuotedPrintableText(const QString& AEncoded, const QString& ACharset) {
    const QByteArray in = AEncoded.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in.at(i);
        if (c == '=' && i + 2 < in.size() && hex(in.at(i + 1)) >= 0 && hex(in.at(i + 2)) >= 0) {
            out.append(char(hex(in.at(i + 1)) * 16 + hex(in.at(i + 2))));
            i += 2;
        } else if (c == '=' && i + 1 == in.size()) {
            // a soft break at the very end
        } else {
            out.append(c);
        }
    }
    const QString charset = ACharset.trimmed();
    if (!charset.isEmpty()) {
        if (charset.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0 ||
            charset.compare(QLatin1String("UTF8"), Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(out);
        if (charset.compare(QLatin1String("GBK"), Qt::CaseInsensitive) == 0 ||
            charset.compare(QLatin1String("GB2312"), Qt::CaseInsensitive) == 0 ||
            charset.compare(QLatin1String("GB18030"), Qt::CaseInsensitive) == 0 ||
            charset.compare(QLatin1String("CP936"), Qt::CaseInsensitive) == 0)
            return DecodeGbk(out);
        QStringDecoder decoder(charset.toLatin1().constData());
        if (decoder.isValid()) {
            const QString text = decoder.decode(out);
            if (!decoder.hasError())
                return text;
        }
    }
    return IsValidUtf8(out) ? QString::fromUtf8(out) : DecodeGbk(out);
}

QString UnescapeVCardText(const QString& AText) {
    if (!AText.contains(QLatin1Char('\\')))
        return AText;
    QString out;
    out.reserve(AText.size());
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const QChar c = AText.at(i);
        if (c != QLatin1Char('\\') || i + 1 == AText.size()) {
            out += c;
            continue;
        }
        const QChar e = AText.at(++i);
        if (e == QLatin1Char('n') || e == QLatin1Char('N'))
            out += QLatin1String("\r\n");
        else if (e == QLatin1Char(',') || e == QLatin1Char(';') || e == QLatin1Char('\\') ||
                 e == QLatin1Char(':'))
            out += e;
        else {
            out += c;
            out += e;
        }
    }
    return out;
}

QStringList SplitVCardEscaped(const QString& AText, QChar ASeparator) {
    QStringList parts;
    QString current;
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const QChar c = AText.at(i);
        if (c == QLatin1Char('\\') && i + 1 < AText.size()) {
            current += c;
            current += AText.at(++i);
        } else if (c == ASeparator) {
            parts << current;
            current.clear();
        } else {
            current += c;
        }
    }
    parts << current;
    return parts;
}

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
    const QString service = AService.trimmed().toLower();
    for (const auto& [name, key] : table)
        if (service == QLatin1String(name))
            return QLatin1String(key);
    return QStringLiteral("OtherIM");
}
