/*
 * Reads and writes single options in a small XML file, and converts their texts to booleans,
 * integers and milliseconds. A read loads the document, finds the root and its section, scans the
 * elements for the key and undoes the escaping. A write makes the same walk, changes or appends
 * one element, then saves the whole document again. Nothing is cached between calls; the only
 * shared state is the path of the user's file, which sits behind a mutex. Failures to load,
 * convert or save raise ESettingsError, while a missing file, root or section gives the default on
 * reading.
 */
#include "Settings.h"

#include "AtomicFile.h"

#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QXmlStreamWriter>
#include <cmath>
#include <limits>

namespace {
const QString kRootName = QStringLiteral("ktContactsSettings");
const QString kSectionName = QStringLiteral("ktGeneralSections");
// Parsed by WriteSettingsValue when the file does not exist yet, so a new file takes the same path
// through the code as an old one.
const QString kNewFile = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                        "<ktContactsSettings>\n"
                                        "<ktGeneralSections>\n"
                                        "</ktGeneralSections>\n"
                                        "</ktContactsSettings>\n");

const QString kNameAttr = QStringLiteral("name");
const QString kValueAttr = QStringLiteral("value");
const QString kEscapedAttr = QStringLiteral("escaped");

// Guards gUserSettingsFile, which is reached only through UserSettingsFile and
// SetUserSettingsFile.
QMutex gUserFileMutex;
QString gUserSettingsFile;

// AKey serves only the error message. An existing but empty file is not well-formed XML, so it
// raises here and is not treated as a new one.
QDomDocument LoadDocument(const QString& AFile, const QString& AKey) {
    QFile file(AFile);
    if (!file.open(QIODevice::ReadOnly))
        throw ESettingsError(AFile, AKey, file.errorString());
    QDomDocument doc;
    QString error;
    int line = 0, column = 0;
    // The parser's text is filled in last, after both numbers, so a "%" sequence inside it cannot
    // be taken for a marker.
    if (!doc.setContent(&file, &error, &line, &column))
        throw ESettingsError(
            AFile, AKey,
            QStringLiteral("not well-formed XML (line %1, column %2: %3)").arg(line).arg(column).arg(error));
    return doc;
}

// XML 1.0 cannot hold control characters other than tab, LF and CR, nor
// U+FFFE, U+FFFF or an unpaired surrogate, not even as character
// references. A value holding any of them is stored escaped ("\\" for the
// backslash, "\uXXXX" for each such code unit) in an element marked
// escaped="1"; every other value is stored as it is, so files without the
// mark read exactly as before.
bool IsXmlCharAt(const QString& AText, qsizetype AIndex) {
    const char16_t c = AText.at(AIndex).unicode();
    if (c < 0x20)
        return c == u'\t' || c == u'\n' || c == u'\r';
    if (c == 0xFFFE || c == 0xFFFF)
        return false;
    // Each half of a pair is checked from its own side: D83D followed by DE00 passes at both
    // indexes, while D83D alone, or a second DE00 after the pair, fails.
    if (QChar::isHighSurrogate(c))
        return AIndex + 1 < AText.size() && AText.at(AIndex + 1).isLowSurrogate();
    if (QChar::isLowSurrogate(c))
        return AIndex > 0 && AText.at(AIndex - 1).isHighSurrogate();
    return true;
}

// A backslash alone does not count: such a value is stored plain and without the mark, so it is
// not unescaped on reading either.
bool NeedsEscape(const QString& AValue) {
    for (qsizetype i = 0; i < AValue.size(); ++i)
        if (!IsXmlCharAt(AValue, i))
            return true;
    return false;
}

QString EscapeValue(const QString& AValue) {
    QString out;
    out.reserve(AValue.size() + 16);
    for (qsizetype i = 0; i < AValue.size(); ++i) {
        const QChar c = AValue.at(i);
        // Four hex digits padded with zeros, because UnescapeValue takes exactly four after the
        // "u".
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (!IsXmlCharAt(AValue, i))
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// The inverse of EscapeValue, in one pass from left to right. It must run only on marked elements,
// since plain text may hold the same sequences by chance.
QString UnescapeValue(const QString& AText) {
    QString out;
    out.reserve(AText.size());
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const QChar c = AText.at(i);
        if (c == QLatin1Char('\\') && i + 1 < AText.size()) {
            if (AText.at(i + 1) == QLatin1Char('\\')) {
                out += c;
                ++i;
                continue;
            }
            bool ok = false;
            const ushort code = AText.mid(i + 2, 4).toUShort(&ok, 16);
            if (AText.at(i + 1) == QLatin1Char('u') && i + 5 < AText.size() && ok) {
                out += QChar(code);
                // Five here and one from the loop pass over all six characters of the escape.
                i += 5;
                continue;
            }
        }
        out += c; // not an escape of ours: kept as it is
    }
    return out;
}

QString StoredValue(const QDomElement& AElement) {
    const QString text = AElement.attribute(kValueAttr);
    return AElement.attribute(kEscapedAttr) == QLatin1String("1") ? UnescapeValue(text) : text;
}

// QDomElement is a handle to a shared node, so the change lands in the caller's document.
void SetStoredValue(QDomElement& AElement, const QString& AValue) {
    if (NeedsEscape(AValue)) {
        AElement.setAttribute(kValueAttr, EscapeValue(AValue));
        AElement.setAttribute(kEscapedAttr, QStringLiteral("1"));
    } else {
        AElement.setAttribute(kValueAttr, AValue);
        AElement.removeAttribute(kEscapedAttr);
    }
}

// The root among the document's top-level nodes, then the section below it.
QDomElement FindChildElement(const QDomNode& AParent, const QString& AName) {
    // Only direct children are searched, and the first match wins. Comments, text and the XML
    // declaration are passed over because they are not elements.
    for (QDomNode n = AParent.firstChild(); !n.isNull(); n = n.nextSibling())
        if (n.isElement() && n.nodeName() == AName)
            return n.toElement();
    // A null element means "not found"; callers test it with isNull().
    return QDomElement();
}

// Writes a node and its children; "name" and "value" lead the attributes so
// that a saved setting reads <section name="Key" value="Value"/>.
void WriteNode(QXmlStreamWriter& AOut, const QDomNode& ANode) {
    switch (ANode.nodeType()) {
    case QDomNode::ElementNode: {
        const QDomElement e = ANode.toElement();
        AOut.writeStartElement(e.tagName());
        const QDomNamedNodeMap attrs = e.attributes();
        // The attribute map has no dependable order, so these two are written by name first and
        // left out of the loop below.
        for (const QString& first : {QStringLiteral("name"), QStringLiteral("value")})
            if (e.hasAttribute(first))
                AOut.writeAttribute(first, e.attribute(first));
        for (int i = 0; i < attrs.count(); ++i) {
            const QDomAttr a = attrs.item(i).toAttr();
            if (a.name() != QLatin1String("name") && a.name() != QLatin1String("value"))
                AOut.writeAttribute(a.name(), a.value());
        }
        for (QDomNode n = e.firstChild(); !n.isNull(); n = n.nextSibling())
            WriteNode(AOut, n);
        AOut.writeEndElement();
        break;
    }
    case QDomNode::TextNode:
        // Text of white space only is the indentation of the file as it was loaded. The writer
        // indents by itself, so keeping the old one would mix two layouts.
        if (!ANode.nodeValue().trimmed().isEmpty())
            AOut.writeCharacters(ANode.nodeValue());
        break;
    case QDomNode::CDATASectionNode:
        AOut.writeCDATA(ANode.nodeValue());
        break;
    // Comments are written back, so notes made by hand in the file survive a save.
    case QDomNode::CommentNode:
        AOut.writeComment(ANode.nodeValue());
        break;
    default:
        break; // the declaration is written by the writer itself
    }
}

// Builds the complete file in memory first, so the file on disk is not touched while the document
// is being turned into text.
void SaveDocument(const QDomDocument& ADoc, const QString& AFile, const QString& AKey) {
    QByteArray bytes;
    {
        QXmlStreamWriter out(&bytes);
        out.setAutoFormatting(true);
        out.setAutoFormattingIndent(2);
        out.writeStartDocument();
        for (QDomNode n = ADoc.firstChild(); !n.isNull(); n = n.nextSibling())
            WriteNode(out, n);
        out.writeEndDocument();
    }
    // Written beside the file and renamed over it only when every byte is
    // stored: a full disk keeps the old file and raises.
    QString error;
    if (!WriteFileAtomically(AFile, bytes, &error))
        throw ESettingsError(AFile, AKey, QStringLiteral("cannot save the file: %1").arg(error));
}
} // namespace

// Both values go into one arg() call, which fills all markers at once, so a path holding "%2" is
// not replaced by the reason. The text is kept as UTF-8, which Message() decodes again.
ESettingsError::ESettingsError(const QString& AFile, const QString& AKey, const QString& AReason)
    : std::runtime_error(
          (AKey.isEmpty() ? QStringLiteral("Settings file \"%1\": %2").arg(AFile, AReason)
                          : QStringLiteral("Settings file \"%1\", key \"%2\": %3").arg(AFile, AKey, AReason))
              .toStdString()),
      FileName(AFile), Key(AKey) {}

QString ReadSettingsValue(const QString& AFile, const QString& /*ASection*/, const QString& AKey,
                          const QString& ADefault) {
    QString result = ADefault;
    // A missing file is a normal state and gives the default; a file that exists but cannot be
    // opened or parsed raises.
    if (AFile.isEmpty() || !QFileInfo::exists(AFile))
        return result;
    const QDomDocument doc = LoadDocument(AFile, AKey);
    const QDomElement root = FindChildElement(doc, kRootName);
    if (root.isNull())
        return result;
    const QDomElement section = FindChildElement(root, kSectionName);
    if (section.isNull())
        return result;
    for (QDomNode n = section.firstChild(); !n.isNull(); n = n.nextSibling()) {
        if (!n.isElement())
            continue;
        const QDomElement e = n.toElement();
        // attribute() gives an empty text for a missing attribute, so without the hasAttribute
        // test an empty AKey would match elements that have no name. The loop goes on after a
        // match because a later one replaces it.
        if (e.hasAttribute(kNameAttr) && e.attribute(kNameAttr) == AKey && e.hasAttribute(kValueAttr))
            result = StoredValue(e);
    }
    return result;
}

bool WriteSettingsValue(const QString& AFile, const QString& /*ASection*/, const QString& AKey,
                        const QString& AValue) {
    if (AKey.isEmpty())
        throw ESettingsError(AFile, QString(), QStringLiteral("the key is empty"));
    QDomDocument doc;
    // An existing file that does not parse raises here, before anything is changed, so it is never
    // overwritten with a fresh document.
    if (QFileInfo::exists(AFile)) {
        doc = LoadDocument(AFile, AKey);
    } else if (!doc.setContent(kNewFile)) {
        throw ESettingsError(AFile, AKey, QStringLiteral("cannot create the settings document"));
    }
    QDomElement root = FindChildElement(doc, kRootName);
    if (root.isNull())
        return true; // a foreign file: never changed
    QDomElement section = FindChildElement(root, kSectionName);
    // The new section becomes part of the document at once, and the search below then finds it
    // empty and appends the element.
    if (section.isNull())
        section = root.appendChild(doc.createElement(kSectionName)).toElement();
    bool updated = false;
    for (QDomNode n = section.firstChild(); !n.isNull() && !updated; n = n.nextSibling()) {
        if (!n.isElement())
            continue;
        QDomElement e = n.toElement();
        if (e.attribute(kNameAttr) == AKey && e.hasAttribute(kNameAttr) && e.hasAttribute(kValueAttr)) {
            SetStoredValue(e, AValue);
            updated = true;
        }
    }
    if (!updated) {
        QDomElement e = doc.createElement(QStringLiteral("section"));
        e.setAttribute(kNameAttr, AKey);
        SetStoredValue(e, AValue);
        section.appendChild(e);
    }
    SaveDocument(doc, AFile, AKey);
    return true;
}

// The copy is made while the lock is held, so the caller's string is independent of a later
// SetUserSettingsFile.
QString UserSettingsFile() {
    QMutexLocker lock(&gUserFileMutex);
    return gUserSettingsFile;
}

void SetUserSettingsFile(const QString& AFile) {
    QMutexLocker lock(&gUserFileMutex);
    gUserSettingsFile = AFile;
}

QString ReadGeneralOption(const QString& ASection, const QString& AKey, const QString& ADefault) {
    return ReadSettingsValue(UserSettingsFile(), ASection, AKey, ADefault);
}

bool WriteGeneralOption(const QString& ASection, const QString& AKey, const QString& AValue) {
    // The path is taken once, so the test and the write use the same file even when another thread
    // changes it in between.
    const QString file = UserSettingsFile();
    if (file.isEmpty())
        return false;
    return WriteSettingsValue(file, ASection, AKey, AValue);
}

QString BoolToSettingText(bool AValue) {
    return AValue ? QStringLiteral("-1") : QStringLiteral("0");
}

// Any finite number counts: "-1" and "2" are true, "0" and "0.0" are false. An empty text is
// neither a word nor a number and raises.
bool SettingTextToBool(const QString& AText, const QString& AFile, const QString& AKey) {
    const QString t = AText.trimmed();
    if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        throw ESettingsError(AFile, AKey, QStringLiteral("\"%1\" is not a valid Boolean value").arg(AText));
    return v != 0.0;
}

// Surrounding blanks are allowed, but "5.0" and numbers beyond the range of int raise.
int SettingTextToInt(const QString& AText, const QString& AFile, const QString& AKey) {
    bool ok = false;
    const int v = AText.trimmed().toInt(&ok);
    if (!ok)
        throw ESettingsError(AFile, AKey, QStringLiteral("\"%1\" is not a valid integer value").arg(AText));
    return v;
}

int SettingIntervalToMs(const QString& AText, const QString& AFile, const QString& AKey) {
    static const QRegularExpression re(QStringLiteral("^\\s*[+-]?(\\d+(\\.\\d*)?|\\.\\d+)\\s*$"));
    bool ok = false;
    const double minutes = AText.trimmed().toDouble(&ok);
    // The small addend keeps a product that lands just below a whole number from losing a
    // millisecond. "0.5" gives 30000.0000001, cut to 30000.
    const double ms = std::trunc(minutes * 60000.0 + 1e-7);
    // The size is checked before the cast, because converting a double that does not fit into int
    // is undefined. The limit is about 35791 minutes.
    if (!ok || !re.match(AText).hasMatch() || std::fabs(ms) > double(std::numeric_limits<int>::max()))
        throw ESettingsError(AFile, AKey,
                             QStringLiteral("\"%1\" is not a valid number of minutes").arg(AText));
    return int(ms);
}

// Fifteen digits hide the binary rounding error, so 0.3 is written as "0.3" and not as a long row
// of nines.
QString MinutesToSettingText(double AMinutes) {
    return QString::number(AMinutes, 'g', 15);
}

// The default is a stored text as well and takes the same conversion, so a default that does not
// convert raises like a bad value in the file.
bool ReadBoolSetting(const QString& AFile, const QString& AKey, const QString& ADefault) {
    return SettingTextToBool(ReadSettingsValue(AFile, kSectionName, AKey, ADefault), AFile, AKey);
}

int ReadIntSetting(const QString& AFile, const QString& AKey, const QString& ADefault) {
    return SettingTextToInt(ReadSettingsValue(AFile, kSectionName, AKey, ADefault), AFile, AKey);
}

int ReadIntervalSettingMs(const QString& AFile, const QString& AKey, const QString& ADefault) {
    return SettingIntervalToMs(ReadSettingsValue(AFile, kSectionName, AKey, ADefault), AFile, AKey);
}
