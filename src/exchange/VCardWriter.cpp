// vCard export: standard vCard 3.0 (RFC 2426) that other address books
// read with every field and that our reader reads back unchanged. The
// item table, the whole-file export of a selection and the vCard text of
// one contact.
#include "ContactDBModel.h"
#include "ContactDate.h"
#include "ExchangeCommon.h"

#include <QFile>
#include <QFileInfo>

namespace {

// The type of a picture by its first bytes, as Base64 shows them.
QString PhotoTypeParam(const QString& ABase64) {
    if (ABase64.startsWith(QLatin1String("iVBORw0KGgo")))
        return QStringLiteral(";TYPE=PNG");
    if (ABase64.startsWith(QLatin1String("/9j/")))
        return QStringLiteral(";TYPE=JPEG");
    if (ABase64.startsWith(QLatin1String("R0lGOD")))
        return QStringLiteral(";TYPE=GIF");
    return QString();
}

// The CATEGORIES and PHOTO lines that close every record.
void AppendTagsAndPhoto(TContactDBModel& AModel, int AContactID, QStringList& AEntries) {
    // The tag text is "[a][b]"; a name may hold a comma, escaped here.
    const QString tags = AModel.GetContactTagsStr(AContactID);
    QStringList names;
    if (tags.size() > 2 && tags.startsWith(QLatin1Char('[')) && tags.endsWith(QLatin1Char(']')))
        for (const QString& name : tags.mid(1, tags.size() - 2).split(QLatin1String("][")))
            if (!name.isEmpty())
                names << EscapeVCardText(name);
    if (!names.isEmpty())
        AEntries << FoldVCardLine(QStringLiteral("CATEGORIES:") + names.join(QLatin1Char(',')));
    const QString photo = AModel.GenerateContactPhoto(AContactID);
    QString base64;
    if (QFileInfo::exists(photo) && TContactDBModel::ImageToBase64(photo, base64))
        AEntries << FoldVCardLine(QStringLiteral("PHOTO;ENCODING=b") + PhotoTypeParam(base64) +
                                  QLatin1Char(':') + base64);
}

// The lines that open a record; a contact without a name still gets the
// FN and N that 3.0 requires, empty.
void AppendHead(QStringList& AEntries, bool AHasName) {
    AEntries << QStringLiteral("BEGIN:VCARD") << QStringLiteral("VERSION:3.0");
    if (!AHasName)
        AEntries << QStringLiteral("FN:") << QStringLiteral("N:;;;;");
}

} // namespace

QString EscapeVCardText(const QString& AText) {
    QString out;
    out.reserve(AText.size() + 8);
    const qsizetype n = AText.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = AText.at(i);
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case ';':
            out += QLatin1String("\\;");
            break;
        case ',':
            out += QLatin1String("\\,");
            break;
        case '\r':
            if (i + 1 < n && AText.at(i + 1) == QLatin1Char('\n'))
                ++i;
            out += QLatin1String("\\n");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString FoldVCardLine(const QString& ALine) {
    // Short lines (the most) stay as they are: at most 75 octets even when
    // every character took three.
    if (ALine.size() <= 25)
        return ALine;
    QString out;
    out.reserve(ALine.size() + ALine.size() / 24);
    int octets = 0;
    const qsizetype n = ALine.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = ALine.at(i).unicode();
        int size = 1;
        bool pair = false;
        if (c >= 0x800) {
            pair = QChar::isHighSurrogate(c) && i + 1 < n && ALine.at(i + 1).isLowSurrogate();
            size = pair ? 4 : 3;
        } else if (c >= 0x80) {
            size = 2;
        }
        if (octets + size > 75) {
            out += QLatin1String("\r\n ");
            octets = 1; // the blank that starts a continuation line
        }
        out += ALine.at(i);
        if (pair)
            out += ALine.at(++i);
        octets += size;
    }
    return out;
}

TSQLStatement TContactDBModel::GetExportContactsSQLStr(TExportContactPart AExportContactPart,
                                                       const QString& AExtraParam) {
    TSQLStatement s;
    s.SQL = QStringLiteral(
        "SELECT c.ID AS ItemID, c.ContactID AS ContactID, c.FieldID AS FieldID, c.FieldTypeID AS "
        "FieldTypeID, "
        "f.Title AS FieldTitle, t.Type AS FieldType, t.Name AS FieldTypeName, f.Name AS FieldName, "
        "c.Content AS Content "
        "FROM AB_Contacts c "
        "JOIN AB_ContactFieldTypes t ON t.FieldID = c.FieldID AND t.ID = c.FieldTypeID AND t.UserID = ? "
        "JOIN AB_ContactFields f ON f.ID = t.FieldID "
        "WHERE c.UserID = ?");
    s.Params = {FLoginUserID, FLoginUserID};
    switch (AExportContactPart) {
    case TExportContactPart::ecpChecked: {
        std::vector<int> ids;
        for (const QString& piece : AExtraParam.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            bool ok = false;
            const int id = piece.trimmed().toInt(&ok);
            if (ok)
                ids.push_back(id);
        }
        if (ids.empty()) {
            s.SQL += QStringLiteral(" AND 0");
        } else {
            s.SQL += QStringLiteral(" AND c.ContactID IN (%1)").arg(SQLPlaceholders(ids.size()));
            s.Params += ToParams(ids);
        }
        break;
    }
    case TExportContactPart::ecpAll:
        break;
    case TExportContactPart::ecpHaveNum:
        s.SQL += QStringLiteral(" AND c.ContactID IN (SELECT p.ContactID FROM AB_Contacts p WHERE p.UserID = "
                                "? AND p.FieldID = 4)");
        s.Params << FLoginUserID;
        break;
    case TExportContactPart::ecpTag:
        // The same test as the tag's contact count: the tag text holds "[name]".
        s.SQL += QStringLiteral(" AND c.ContactID IN (SELECT g.ContactID FROM AB_ContactTags g WHERE "
                                "g.UserID = ? AND g.Tags LIKE ?)");
        s.Params << FLoginUserID << QString(QStringLiteral("%[") + AExtraParam + QStringLiteral("]%"));
        break;
    }
    s.SQL += QStringLiteral(" ORDER BY c.ContactID, c.FieldID, c.FieldTypeID, c.ID");
    return s;
}

namespace {

// A date item: BDAY or X-ANNIVERSARY. The content is read first: an
// unreadable date fails whatever the type. A date without a year is written
// in the ISO 8601 form "--05-12", the extended counterpart of 4.0's
// "--0512", as the common address books write it in 3.0 cards too.
QString DateLine(const QString& AFieldType, const QString& AContent) {
    TContactDate date;
    if (!ParseContactDate(AContent, date))
        throw EExchangeError(QStringLiteral("'%1' is not a valid date").arg(AContent));
    const QString text =
        date.HasYear() ? date.ToQDate().toString(QStringLiteral("yyyy-MM-dd")) : FormatContactDate(date);
    if (AFieldType == QLatin1String("Birthday"))
        return QStringLiteral("BDAY:") + text;
    if (AFieldType == QLatin1String("Anniversary"))
        return QStringLiteral("X-ANNIVERSARY:") + text;
    return QString();
}

// The name stands whole in FN; N splits it into the family and the given
// name, as other address books sort and show it.
QString NameLines(const QString& AName) {
    QString family, given;
    SplitContactName(AName, family, given);
    return QStringLiteral("FN:") + EscapeVCardText(AName) + QStringLiteral("\r\nN:") +
           EscapeVCardText(family) + QLatin1Char(';') + EscapeVCardText(given) + QStringLiteral(";;;");
}

QString SexLine(const QString& ASex) {
    const QString sex = ASex.toLower();
    if (sex == QLatin1String("male"))
        return QStringLiteral("X-WAB-GENDER:2");
    if (sex == QLatin1String("female"))
        return QStringLiteral("X-WAB-GENDER:1");
    return QString();
}

// An address, not text: written as it stands but for line breaks.
QString WebsiteLine(const QString& AUrl) {
    QString url = AUrl;
    url.replace(QLatin1String("\r\n"), QLatin1String("\\n"))
        .replace(QLatin1Char('\r'), QLatin1String("\\n"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return QStringLiteral("URL:") + url;
}

// The items written as escaped text between a fixed prefix and suffix.
QString TextItemLine(const QString& AFieldTitle, const QString& AFieldType, const QString& AContent) {
    struct TItemForm {
        const char* Title;
        const char* Type;
        const char* Prefix;
        const char* Suffix;
    };
    static const TItemForm forms[] = {
        {"NickName", "NickName", "NICKNAME:", ""},
        {"Phone", "HomePhone", "TEL;TYPE=HOME,VOICE:", ""},
        {"Phone", "CellPhone", "TEL;TYPE=CELL,VOICE:", ""},
        {"Phone", "WorkPhone", "TEL;TYPE=WORK,VOICE:", ""},
        {"Phone", "WorkFax", "TEL;TYPE=WORK,FAX:", ""},
        {"Phone", "BP", "TEL;TYPE=PAGER:", ""},
        {"Phone", "OtherPhone", "TEL;TYPE=OTHER:", ""},
        {"Email", "HomeEmail", "EMAIL;TYPE=INTERNET,HOME:", ""},
        {"Email", "WorkEmail", "EMAIL;TYPE=INTERNET,WORK:", ""},
        {"Email", "OtherEmail", "EMAIL;TYPE=INTERNET,OTHER:", ""},
        {"IM", "QQ", "X-QQ:", ""},
        {"IM", "MSN", "X-MSN:", ""},
        {"IM", "Skype", "X-SKYPE:", ""},
        {"IM", "GTalk", "X-GTALK:", ""},
        {"IM", "ICO", "X-ICO:", ""},
        {"IM", "AIM", "X-AIM:", ""},
        {"IM", "Jabber", "X-JABBER:", ""},
        {"IM", "Yahoo", "X-YAHOO:", ""},
        {"IM", "OtherIM", "X-OTHERIM:", ""},
        {"Job", "Company", "ORG:", ""},
        {"Job", "Position", "TITLE:", ""},
        {"Job", "OtherCompany", "ORG;TYPE=OTHER:", ""},
        {"Address", "HomeAddress", "ADR;TYPE=HOME:;;", ";;;;"},
        {"Address", "WorkAddress", "ADR;TYPE=WORK:;;", ";;;;"},
        {"Address", "OtherAddress", "ADR;TYPE=OTHER:;;", ";;;;"},
        {"Note", "Note", "NOTE:", ""},
    };
    for (const TItemForm& f : forms)
        if (AFieldTitle == QLatin1String(f.Title) && AFieldType == QLatin1String(f.Type)) {
            if (AContent.isEmpty() && AFieldTitle == QLatin1String("Note"))
                return QString();
            return QLatin1String(f.Prefix) + EscapeVCardText(AContent) + QLatin1String(f.Suffix);
        }
    return QString();
}

} // namespace

QString TContactDBModel::GetVCFItem(const QString& fieldTitle, const QString& fieldType,
                                    const QString& content) {
    if (fieldTitle == QLatin1String("Date"))
        return DateLine(fieldType, content);
    if (fieldTitle == QLatin1String("Name") && fieldType == QLatin1String("Name"))
        return NameLines(content);
    if (fieldTitle == QLatin1String("Sex") && fieldType == QLatin1String("Sex"))
        return SexLine(content);
    if (fieldTitle == QLatin1String("Website") && fieldType == QLatin1String("Website"))
        return WebsiteLine(content);
    return TextItemLine(fieldTitle, fieldType, content);
}

bool TContactDBModel::ImageToBase64(const QString& AFilename, QString& ABase64Str) {
    ABase64Str = QString::fromLatin1(ReadWholeFile(AFilename).toBase64());
    return true;
}

namespace {
// Item text to record entries: each line of it folded; nothing for an
// item without vCard form.
void AppendItem(QStringList& AEntries, const QString& AText) {
    if (AText.isEmpty())
        return;
    if (!AText.contains(QLatin1Char('\n'))) {
        AEntries << FoldVCardLine(AText);
        return;
    }
    for (const QString& line : AText.split(QLatin1String("\r\n")))
        AEntries << FoldVCardLine(line);
}
} // namespace

bool TContactDBModel::ExportContactsVCF(const QString& AFilename, TExportContactPart AExportContactPart,
                                        const TProcessFunc& AProcessFunc, int AExportContactsCount,
                                        const QString& AExtraParam) {
    std::lock_guard lock(FMutex);
    ReportProgress(AProcessFunc, AExportContactsCount, 0, true, QString());
    TKtContactDBList rows;
    MapRows(*FSQLiteDB, GetExportContactsSQLStr(AExportContactPart, AExtraParam), rows);

    QStringList entries;
    int written = 0;
    size_t i = 0;
    while (i < rows.size()) {
        const int contactID = rows[i]->FContactID;
        bool hasName = false;
        for (size_t k = i; k < rows.size() && rows[k]->FContactID == contactID && !hasName; ++k)
            hasName =
                rows[k]->FFieldType == QLatin1String("Name") && rows[k]->FFieldTitle == QLatin1String("Name");
        AppendHead(entries, hasName);
        for (; i < rows.size() && rows[i]->FContactID == contactID; ++i) {
            const TKtContactDB& row = *rows[i];
            AppendItem(entries, GetVCFItem(row.FFieldTitle, row.FFieldType, row.FContent));
        }
        AppendTagsAndPhoto(*this, contactID, entries);
        entries << QStringLiteral("END:VCARD");
        ++written;
        ReportProgress(AProcessFunc, AExportContactsCount, written, true, QString());
    }
    // UTF-8 without a byte-order mark: readers that do not expect one glue
    // it onto the first BEGIN and lose that contact.
    WriteUtf8File(AFilename, entries, false);
    return true;
}

QString TContactDBModel::GetContactVCFText(const TKtContact& AContactData) {
    std::lock_guard lock(FMutex);
    QStringList entries;
    bool hasName = false;
    if (AContactData.FContactObj)
        for (const auto& item : *AContactData.FContactObj)
            hasName = hasName || (item->FFieldTitle == QLatin1String("Name") &&
                                  item->FFieldType == QLatin1String("Name"));
    AppendHead(entries, hasName);
    if (AContactData.FContactObj)
        for (const auto& item : *AContactData.FContactObj)
            AppendItem(entries, GetVCFItem(item->FFieldTitle, item->FFieldType, item->FContent));
    AppendTagsAndPhoto(*this, AContactData.FContactID, entries);
    entries << QStringLiteral("END:VCARD");
    QString text;
    for (const QString& e : entries)
        text += e + QLatin1String("\r\n");
    return text;
}
