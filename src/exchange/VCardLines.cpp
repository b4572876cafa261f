// The text level of vCards: lines, records, property lines with their
// continuations, and the value encodings (quoted-printable, backslash
// escapes). What the properties mean is read in VCardParser.cpp.
#include "VCardParser.h"

#include "KorvantaCommon.h"

#include <QStringDecoder>

#include <algorithm>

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
QStringList SplitParams(QStringView AText) {
    QStringList result;
    qsizetype start = 0;
    bool inQuotes = false;
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const QChar c = AText[i];
        if (c == QLatin1Char('"'))
            inQuotes = !inQuotes;
        else if (c == QLatin1Char(';') && !inQuotes) {
            result << AText.sliced(start, i - start).toString();
            start = i + 1;
        }
    }
    result << AText.sliced(start).toString();
    return result;
}

// Bare words (split at ",") and the values of TYPE= parameters.
QStringList TypeWordsOf(const QStringList& AParams) {
    QStringList words;
    for (const QString& p : AParams) {
        const qsizetype eq = p.indexOf(QLatin1Char('='));
        QStringView list;
        if (eq < 0) {
            list = p;
        } else if (QStringView(p).first(eq).trimmed().compare(QLatin1String("TYPE"), Qt::CaseInsensitive) ==
                   0) {
            list = QStringView(p).sliced(eq + 1).trimmed();
            if (list.size() >= 2 && list.startsWith(QLatin1Char('"')) && list.endsWith(QLatin1Char('"')))
                list = list.sliced(1, list.size() - 2);
        } else {
            continue;
        }
        for (const QStringView w : list.tokenize(QLatin1Char(','), Qt::SkipEmptyParts))
            words << w.trimmed().toString();
    }
    return words;
}

// The property name in upper case; the names every record has are shared
// texts rather than new ones.
QString PropertyNameOf(QStringView AName) {
    static const QString known[] = {
        QStringLiteral("FN"),        QStringLiteral("N"),     QStringLiteral("TEL"),
        QStringLiteral("EMAIL"),     QStringLiteral("ADR"),   QStringLiteral("ORG"),
        QStringLiteral("TITLE"),     QStringLiteral("NOTE"),  QStringLiteral("BDAY"),
        QStringLiteral("URL"),       QStringLiteral("PHOTO"), QStringLiteral("VERSION"),
        QStringLiteral("ROLE"),      QStringLiteral("X-QQ"),  QStringLiteral("NICKNAME"),
        QStringLiteral("CATEGORIES")};
    // Names are mostly written in upper case already: compared as they are
    // first, then without regard to ASCII letter case.
    for (const QString& k : known)
        if (AName == k)
            return k;
    const bool ascii = std::all_of(AName.begin(), AName.end(), [](QChar C) { return C.unicode() < 0x80; });
    if (ascii)
        for (const QString& k : known)
            if (AName.compare(k, Qt::CaseInsensitive) == 0)
                return k;
    return AName.toString().toUpper();
}

// Follows BEGIN:VCARD / END:VCARD nesting (ATrimmed is a trimmed line):
// true when the line was one of them, with ADepth changed.
bool StepNesting(QStringView ATrimmed, int& ADepth) {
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

// Strips one pair of double quotes around a parameter value.
QString UnquoteVCardParam(const QString& AText) {
    if (AText.size() >= 2 && AText.startsWith(QLatin1Char('"')) && AText.endsWith(QLatin1Char('"')))
        return AText.mid(1, AText.size() - 2);
    return AText;
}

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
        const QStringView t = QStringView(line).trimmed();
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

// The version decides how continuation lines and escapes are read, and it
// may stand anywhere in the record: it is looked for first.
QString FindVCardVersion(const QStringList& ARawLines) {
    int depth = 0;
    for (const QString& line : ARawLines) {
        if (StepNesting(QStringView(line).trimmed(), depth))
            continue;
        if (depth != 1 || line.isEmpty() || IsBlank(line.at(0)))
            continue;
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        QStringView left = QStringView(line).first(colon).trimmed();
        const qsizetype dot = left.indexOf(QLatin1Char('.'));
        if (dot >= 0 && left.indexOf(QLatin1Char(';')) < 0)
            left = left.sliced(dot + 1);
        if (left.compare(QLatin1String("VERSION"), Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return QString();
}

// The group, name and parameters of a property line whose value starts
// after AColon, and the value on that line; false for a line without a
// name.
bool ReadPropertyLine(const QString& ALine, qsizetype AColon, TVCardProperty& AProperty) {
    QStringView left = QStringView(ALine).first(AColon);
    // Most lines have no parameters: nothing to split then.
    QStringList params;
    QStringView name = left;
    if (left.contains(QLatin1Char(';'))) {
        params = SplitParams(left);
        name = left.first(params.first().size());
        params.removeFirst();
    }
    name = name.trimmed();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0) {
        AProperty.Group = name.first(dot).toString();
        name = name.sliced(dot + 1);
        left = left.sliced(left.indexOf(QLatin1Char('.')) + 1);
    }
    if (name.isEmpty())
        return false;
    AProperty.Name = PropertyNameOf(name);
    AProperty.LeftPart = left.toString();
    if (!params.isEmpty()) {
        AProperty.TypeWords = TypeWordsOf(params);
        for (const QString& w : params)
            if (w.contains(QLatin1String("QUOTED-PRINTABLE"), Qt::CaseInsensitive))
                AProperty.QuotedPrintable = true;
        AProperty.Params = std::move(params);
    }
    AProperty.RawValue = ALine.mid(AColon + 1);
    AProperty.FirstValue = AProperty.RawValue;
    return true;
}

// A quoted-printable value goes on after a soft line break ("=" at the
// end) and over lines without ":". AIndex is left at the last line taken.
void JoinQuotedPrintableLines(const QStringList& ARawLines, qsizetype& AIndex, TVCardProperty& AProperty) {
    while (AIndex + 1 < ARawLines.size()) {
        const QString& next = ARawLines.at(AIndex + 1);
        const bool soft = AProperty.RawValue.endsWith(QLatin1Char('='));
        if (!soft && next.contains(QLatin1Char(':')))
            break;
        const QString nt = next.trimmed();
        if (nt.compare(kEnd, Qt::CaseInsensitive) == 0 || nt.compare(kBegin, Qt::CaseInsensitive) == 0)
            break;
        if (soft)
            AProperty.RawValue.chop(1);
        // The blanks a phone puts before a continuation line are folding,
        // not text (and may sit inside a cut "=XX").
        AProperty.RawValue += nt;
        ++AIndex;
    }
}

// Lines that start with a blank continue the value. AIndex is left at the
// last line taken.
void JoinFoldedLines(const QStringList& ARawLines, qsizetype& AIndex, bool AModernFolding,
                     TVCardProperty& AProperty) {
    while (AIndex + 1 < ARawLines.size()) {
        const QString& next = ARawLines.at(AIndex + 1);
        if (next.isEmpty() || !IsBlank(next.at(0)))
            break;
        AProperty.ExtraLines << next.trimmed();
        AProperty.RawValue += AModernFolding ? next.mid(1) : next.trimmed();
        ++AIndex;
    }
}

} // namespace

std::vector<TVCardProperty> ReadVCardProperties(const QStringList& ARawLines, QString* AVersion) {
    const QString version = FindVCardVersion(ARawLines);
    if (AVersion)
        *AVersion = version;
    const bool modernFolding = IsModernFolding(version);

    std::vector<TVCardProperty> props;
    int depth = 0;
    props.reserve(size_t(ARawLines.size()));
    for (qsizetype i = 0; i < ARawLines.size(); ++i) {
        const QString& line = ARawLines.at(i);
        const QStringView t = QStringView(line).trimmed();
        if (StepNesting(t, depth))
            continue;
        if (depth != 1 || t.isEmpty() || IsBlank(line.at(0)))
            continue; // nested records and stray continuation lines
        const qsizetype colon = FindValueColon(line);
        if (colon <= 0)
            continue;
        TVCardProperty p;
        if (!ReadPropertyLine(line, colon, p))
            continue;
        if (p.QuotedPrintable)
            JoinQuotedPrintableLines(ARawLines, i, p);
        else
            JoinFoldedLines(ARawLines, i, modernFolding, p);
        props.push_back(std::move(p));
    }
    return props;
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
    if (!AText.contains(QLatin1Char('\\')))
        return AText.split(ASeparator);
    QStringList parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const QChar c = AText.at(i);
        if (c == QLatin1Char('\\') && i + 1 < AText.size()) {
            ++i; // the escaped character stays with its backslash
        } else if (c == ASeparator) {
            parts << AText.sliced(start, i - start);
            start = i + 1;
        }
    }
    parts << AText.sliced(start);
    return parts;
}
