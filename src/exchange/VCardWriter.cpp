// vCard export: the item table of our own vCard dialect, the whole-file
// export of a selection and the vCard text of one contact.
#include "ContactDBModel.h"
#include "ExchangeCommon.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

QString Line(const char* AFormat, const QString& AContent) { return QLatin1String(AFormat) + AContent; }

// The CATEGORIES and PHOTO lines that close every record.
void AppendTagsAndPhoto(TContactDBModel& AModel, int AContactID, QStringList& AEntries) {
    const QString tags = AModel.GetContactTagsStrWithSeparator(AContactID, QStringLiteral(","));
    if (!tags.isEmpty())
        AEntries << QStringLiteral("CATEGORIES:") + tags;
    const QString photo = AModel.GenerateContactPhoto(AContactID);
    QString base64;
    if (QFileInfo::exists(photo) && TContactDBModel::ImageToBase64(photo, base64))
        AEntries << QStringLiteral("PHOTO;ENCODING=BASE64:") + base64;
}

} // namespace

TSQLStatement TContactDBModel::GetExportContactsSQLStr(TExportContactPart AExportContactPart,
                                                       const QString& AExtraParam) {
    TSQLStatement s;
    s.SQL = QStringLiteral(
        "SELECT c.ID AS ItemID, c.ContactID AS ContactID, c.FieldID AS FieldID, c.FieldTypeID AS FieldTypeID, "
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
        s.SQL += QStringLiteral(
            " AND c.ContactID IN (SELECT p.ContactID FROM AB_Contacts p WHERE p.UserID = ? AND p.FieldID = 4)");
        s.Params << FLoginUserID;
        break;
    case TExportContactPart::ecpTag:
        // The same test as the tag's contact count: the tag text holds "[name]".
        s.SQL += QStringLiteral(
            " AND c.ContactID IN (SELECT g.ContactID FROM AB_ContactTags g WHERE g.UserID = ? AND g.Tags LIKE ?)");
        s.Params << FLoginUserID << QString(QStringLiteral("%[") + AExtraParam + QStringLiteral("]%"));
        break;
    }
    s.SQL += QStringLiteral(" ORDER BY c.ContactID, c.FieldID, c.FieldTypeID, c.ID");
    return s;
}

QString TContactDBModel::GetVCFItem(const QString& fieldTitle, const QString& fieldType, const QString& content) {
    if (fieldTitle == QLatin1String("Date")) {
        // The content is read first: an unreadable date fails whatever the type.
        QDate date;
        if (!ReadShortDate(content, date))
            throw EExchangeError(QStringLiteral("'%1' is not a valid date").arg(content));
        const QString text = date.toString(QStringLiteral("yyyy-MM-dd"));
        if (fieldType == QLatin1String("Birthday"))
            return Line("BDAY:", text);
        if (fieldType == QLatin1String("Anniversary"))
            return Line("X-ANNIVERSARY:", text);
        return QString();
    }
    if (fieldTitle == QLatin1String("Name") && fieldType == QLatin1String("Name"))
        return Line("FN:", content);
    if (fieldTitle == QLatin1String("NickName") && fieldType == QLatin1String("NickName"))
        return Line("NICKNAME:", content);
    if (fieldTitle == QLatin1String("Sex") && fieldType == QLatin1String("Sex")) {
        const QString sex = content.toLower();
        if (sex == QLatin1String("male"))
            return QStringLiteral("X-WAB-GENDER:2");
        if (sex == QLatin1String("female"))
            return QStringLiteral("X-WAB-GENDER:1");
        return QString();
    }
    struct TItemForm {
        const char* Title;
        const char* Type;
        const char* Prefix;
        const char* Suffix;
    };
    static const TItemForm forms[] = {
        {"Phone", "HomePhone", "TEL;HOME;VOICE:", ""},
        {"Phone", "CellPhone", "TEL;CELL;VOICE:", ""},
        {"Phone", "WorkPhone", "TEL;WORK;VOICE:", ""},
        {"Phone", "WorkFax", "TEL;WORK;FAX:", ""},
        {"Phone", "BP", "TEL;BP:", ""},
        {"Phone", "OtherPhone", "TEL;OTHER:", ""},
        {"Email", "HomeEmail", "EMAIL;INTERNET;HOME:", ""},
        {"Email", "WorkEmail", "EMAIL;INTERNET;WORK:", ""},
        {"Email", "OtherEmail", "EMAIL;INTERNET;OTHER:", ""},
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
        {"Address", "HomeAddress", "ADR;HOME:;;", ";;;;"},
        {"Address", "WorkAddress", "ADR;WORK:;;", ";;;;"},
        {"Website", "Website", "URL:", ""},
    };
    for (const TItemForm& f : forms)
        if (fieldTitle == QLatin1String(f.Title) && fieldType == QLatin1String(f.Type))
            return QLatin1String(f.Prefix) + content + QLatin1String(f.Suffix);
    if (fieldTitle == QLatin1String("Note") && fieldType == QLatin1String("Note")) {
        if (content.isEmpty())
            return QString();
        QStringList lines;
        static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
        QStringList pieces = content.split(lineEnd);
        if (pieces.size() > 1 && pieces.last().isEmpty())
            pieces.removeLast(); // a final line break makes no line of its own
        for (const QString& piece : pieces)
            lines << QStringLiteral("NOTE:") + piece;
        return lines.join(QLatin1String("\r\n"));
    }
    return QString();
}

bool TContactDBModel::ImageToBase64(const QString& AFilename, QString& ABase64Str) {
    ABase64Str = QString::fromLatin1(ReadWholeFile(AFilename).toBase64());
    return true;
}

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
        QString block;
        for (; i < rows.size() && rows[i]->FContactID == contactID; ++i) {
            const TKtContactDB& row = *rows[i];
            block += GetVCFItem(row.FFieldTitle, row.FFieldType, row.FContent);
            block += QLatin1String("\r\n");
        }
        entries << QStringLiteral("BEGIN:VCARD") << TrimControl(block);
        AppendTagsAndPhoto(*this, contactID, entries);
        entries << QStringLiteral("END:VCARD");
        ++written;
        ReportProgress(AProcessFunc, AExportContactsCount, written, true, QString());
    }
    WriteUtf8BomFile(AFilename, entries);
    return true;
}

QString TContactDBModel::GetContactVCFText(const TKtContact& AContactData) {
    std::lock_guard lock(FMutex);
    QStringList entries{QStringLiteral("BEGIN:VCARD")};
    if (AContactData.FContactObj)
        for (const auto& item : *AContactData.FContactObj)
            entries << TrimControl(GetVCFItem(item->FFieldTitle, item->FFieldType, item->FContent));
    AppendTagsAndPhoto(*this, AContactData.FContactID, entries);
    entries << QStringLiteral("END:VCARD");
    QString text;
    for (const QString& e : entries)
        text += e + QLatin1String("\r\n");
    return text;
}
