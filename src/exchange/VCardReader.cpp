// vCard import: storing parsed records as contacts, the whole-file import,
// the clipboard check, the raw-line scans and the photo decoding.
#include "ContactDBModel.h"
#include "CsvFieldMapping.h"
#include "ExchangeCommon.h"
#include "VCardParser.h"

#include <QBuffer>
#include <QFile>
#include <QImage>

namespace {

// The extension property that carries a (field title, type key) pair.
QString ExtensionName(const QString& ATitle, const QString& AType) {
    if (ATitle == QLatin1String("Date") && AType == QLatin1String("Anniversary"))
        return QStringLiteral("X-ANNIVERSARY");
    if (ATitle == QLatin1String("Sex") && AType == QLatin1String("Sex"))
        return QStringLiteral("X-WAB-GENDER");
    if (ATitle == QLatin1String("IM")) {
        static const char* const keys[] = {"QQ",  "MSN",    "Skype", "GTalk",  "ICO",
                                           "AIM", "Jabber", "Yahoo", "OtherIM"};
        for (const char* k : keys)
            if (AType == QLatin1String(k))
                return QStringLiteral("X-") + AType.toUpper();
    }
    return QString();
}

// Values of the properties written exactly as the extension name, without
// parameters and in that letter case.
QStringList ScanExtension(const std::vector<TVCardProperty>& AProps, const QString& AVersion,
                          const QString& ATitle, const QString& AType) {
    QStringList values;
    const QString name = ExtensionName(ATitle, AType);
    if (name.isEmpty())
        return values;
    for (const TVCardProperty& p : AProps)
        if (p.LeftPart == name)
            values << VCardPropertyText(p, AVersion);
    return values;
}

// The e-mail type key of an address: the first property whose value is the
// address decides by its parameters.
QString ScanEmailType(const std::vector<TVCardProperty>& AProps, const QString& AVersion,
                      const QString& ATitle, const QString& AContent) {
    if (ATitle != QLatin1String("Email"))
        return QString();
    for (const TVCardProperty& p : AProps) {
        if (VCardPropertyText(p, AVersion) != AContent)
            continue;
        if (p.LeftPart.contains(QLatin1String("WORK"), Qt::CaseInsensitive))
            return QStringLiteral("WorkEmail");
        if (p.LeftPart.contains(QLatin1String("HOME"), Qt::CaseInsensitive))
            return QStringLiteral("HomeEmail");
        return QStringLiteral("OtherEmail");
    }
    return QString();
}

// The record's name: the formatted name, else given and family name. A
// record without either (phones write number-only contacts with empty N
// and FN) is named after its company, else its first phone number, else
// its first e-mail address; ASource then tells which.
QString RecordName(const TVCardRecord& AVCard, QString* ASource = nullptr) {
    QString name = AVCard.FormattedName.trimmed();
    // Our own files have always read the parts run together; other files
    // get a Chinese name family name first and a Latin one with a blank.
    if (name.isEmpty())
        name = AVCard.Version.isEmpty()
                   ? QString(AVCard.GivenName + AVCard.FamilyName).trimmed()
                   : JoinNameParts(QString(AVCard.GivenName + QLatin1Char(' ') + AVCard.AdditionalNames),
                                   AVCard.FamilyName);
    if (!name.isEmpty())
        return name;
    auto from = [&](const QString& AName, const char* ASourceText) {
        if (ASource)
            *ASource = QLatin1String(ASourceText);
        return AName;
    };
    if (!AVCard.Organization.trimmed().isEmpty())
        return from(AVCard.Organization.trimmed(), "company");
    for (const TVCardTel& tel : AVCard.Telephones)
        if (!tel.Number.trimmed().isEmpty())
            return from(tel.Number.trimmed(), "phone number");
    for (const TVCardEMail& mail : AVCard.EMails)
        if (!mail.Address.trimmed().isEmpty())
            return from(mail.Address.trimmed(), "e-mail address");
    return QString();
}

const char* TelephoneKey(unsigned AFlags) {
    // Fax first: a home fax is a fax (the catalogue has one fax type).
    return (AFlags & tfFax)     ? "WorkFax"
           : (AFlags & tfCell)  ? "CellPhone"
           : (AFlags & tfPager) ? "BP"
           : (AFlags & tfHome)  ? "HomePhone"
           : (AFlags & tfWork)  ? "WorkPhone"
                                : "OtherPhone";
}

} // namespace

QStringList TContactDBModel::GetContactItemByFieldFromVCard(const QStringList& AVCardString,
                                                            const QString& AFieldTitle,
                                                            const QString& AFieldType) {
    QString version;
    const auto props = ReadVCardProperties(ExtractVCardRawLines(AVCardString), &version);
    return ScanExtension(props, version, AFieldTitle, AFieldType);
}

QString TContactDBModel::GetContactFieldTypeByContentFromVCard(const QStringList& AVCardString,
                                                               const QString& AFieldTitle,
                                                               const QString& AContent) {
    QString version;
    const auto props = ReadVCardProperties(ExtractVCardRawLines(AVCardString), &version);
    return ScanEmailType(props, version, AFieldTitle, AContent);
}

bool TContactDBModel::Base64ToImage(const QString& ABase64Str, const QString& AFilename) {
    QByteArray encoded = ABase64Str.toLatin1();
    encoded.removeIf([](char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; });
    const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return false;
    QImage image;
    if (!image.loadFromData(decoded.decoded) || image.isNull())
        return false;
    // Re-encoded through the picture library: the input bytes are never
    // written as they came, and nothing is written when encoding fails.
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return false;
    QFile file(AFilename);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (file.write(png) != png.size() || !file.flush()) {
        file.close();
        file.remove();
        return false;
    }
    return true;
}

bool TContactDBModel::WriteVCardToDB(const TVCardRecord& AVCard, int& AContactID, QString& AContactName,
                                     bool IsInsertModel) {
    std::lock_guard lock(FMutex);
    AContactID = 0;
    AContactName = RecordName(AVCard);
    if (AContactName.isEmpty())
        return false;

    bool isNew = IsInsertModel;
    int contactID = 0;
    if (IsInsertModel) {
        contactID = GenerateContactID();
    } else {
        contactID = GetContactIDByName(AContactName);
        if (contactID == 0) {
            contactID = GenerateContactID();
            isNew = true;
        }
    }
    if (contactID == 0)
        return false;
    AContactID = contactID;

    bool result = true;
    auto write = [&](const QString& ATitle, const QString& AType, const QString& AContent) {
        if (result)
            result = UpdateContactItem(contactID, ATitle, AType, AContent, IsInsertModel);
    };
    const auto& props = AVCard.Properties;
    const QString& version = AVCard.Version;

    write(QStringLiteral("Name"), QStringLiteral("Name"), AContactName);

    const QString nick = AVCard.NickNames.join(QLatin1Char(' '));
    if (!nick.isEmpty())
        write(QStringLiteral("NickName"), QStringLiteral("NickName"), nick);

    // Our own files (no VERSION) are read as they always were: extension
    // properties only when written exactly as our writer writes them.
    const bool versioned = !version.isEmpty();
    if (versioned) {
        if (!AVCard.Gender.isEmpty())
            write(QStringLiteral("Sex"), QStringLiteral("Sex"), AVCard.Gender);
    } else {
        const QStringList sex = ScanExtension(props, version, QStringLiteral("Sex"), QStringLiteral("Sex"));
        if (sex.size() == 1) {
            if (sex.first() == QLatin1String("1"))
                write(QStringLiteral("Sex"), QStringLiteral("Sex"), QStringLiteral("Female"));
            else if (sex.first() == QLatin1String("2"))
                write(QStringLiteral("Sex"), QStringLiteral("Sex"), QStringLiteral("Male"));
        }
    }

    for (const TVCardTel& tel : AVCard.Telephones)
        write(QStringLiteral("Phone"), QLatin1String(TelephoneKey(tel.Flags)), tel.Number);

    for (const TVCardEMail& mail : AVCard.EMails) {
        QString key;
        if (versioned)
            key = mail.Work   ? QStringLiteral("WorkEmail")
                  : mail.Home ? QStringLiteral("HomeEmail")
                              : QStringLiteral("OtherEmail");
        else
            key = mail.MailType == QLatin1String("INTERNET")
                      ? ScanEmailType(props, version, QStringLiteral("Email"), mail.Address)
                      : QStringLiteral("OtherEmail");
        write(QStringLiteral("Email"), key, mail.Address);
    }

    static const char* const imKeys[] = {"QQ",  "MSN",    "Skype", "GTalk",  "ICO",
                                         "AIM", "Jabber", "Yahoo", "OtherIM"};
    for (const char* k : imKeys) {
        if (versioned) {
            for (const auto& [key, id] : AVCard.IMs)
                if (key == QLatin1String(k))
                    write(QStringLiteral("IM"), key, id);
        } else {
            for (const QString& v : ScanExtension(props, version, QStringLiteral("IM"), QLatin1String(k)))
                write(QStringLiteral("IM"), QLatin1String(k), v);
        }
    }

    // Dates are stored in the program's form: "1988-5-20", or "--05-12"
    // for a date without a year.
    if (AVCard.Birthday.IsValid())
        write(QStringLiteral("Date"), QStringLiteral("Birthday"), FormatContactDate(AVCard.Birthday));

    // An anniversary that is not a date in the birthday forms is left out.
    const QStringList anniversaries =
        versioned ? AVCard.Anniversaries
                  : ScanExtension(props, version, QStringLiteral("Date"), QStringLiteral("Anniversary"));
    for (const QString& v : anniversaries) {
        TContactDate date;
        if (ReadVCardDate(v, date))
            write(QStringLiteral("Date"), QStringLiteral("Anniversary"), FormatContactDate(date));
    }

    if (!AVCard.Organization.isEmpty())
        write(QStringLiteral("Job"), QStringLiteral("Company"), AVCard.Organization);
    const QString position = AVCard.Title.isEmpty() ? AVCard.Role : AVCard.Title;
    if (!position.isEmpty())
        write(QStringLiteral("Job"), QStringLiteral("Position"), position);
    for (const QString& company : AVCard.OtherCompanies)
        write(QStringLiteral("Job"), QStringLiteral("OtherCompany"), company);

    for (const TVCardAddress& adr : AVCard.Addresses) {
        const char* key = (adr.Flags & afHome)   ? "HomeAddress"
                          : (adr.Flags & afWork) ? "WorkAddress"
                                                 : "OtherAddress";
        const QString content =
            QStringList{adr.Country, adr.Region, adr.Locality, adr.Street, adr.PostalCode}.join(
                QLatin1Char(' '));
        write(QStringLiteral("Address"), QLatin1String(key), content.trimmed());
    }

    const QString urls = AVCard.URLs.join(QLatin1Char(';'));
    if (!urls.isEmpty())
        write(QStringLiteral("Website"), QStringLiteral("Website"), urls);

    // Our own files write one NOTE per line of the note: each line gets its
    // line break back. Elsewhere a NOTE is the whole note, and several are
    // put one under the other.
    QString note;
    if (versioned) {
        note = AVCard.Notes.join(QLatin1String("\r\n"));
    } else {
        for (const QString& n : AVCard.Notes)
            note += n + QLatin1String("\r\n");
    }
    if (!note.isEmpty())
        write(QStringLiteral("Note"), QStringLiteral("Note"), note);

    const QString tags = MakeImportedTagText(*this, AVCard.Categories);
    if (!tags.isEmpty() && result)
        result = UpdateContactTags(contactID, tags);

    if (!AVCard.PhotoData.isEmpty() && AVCard.PhotoIsBase64) {
        const QString photo = GenerateContactPhoto(contactID);
        if (QFile::exists(photo))
            QFile::remove(photo);
        if (result)
            result = Base64ToImage(AVCard.PhotoData.join(QLatin1String("\r\n")), photo);
    }

    QueueImportedContact(*this, contactID, isNew);
    return result;
}

bool TContactDBModel::WriteVCardToDB(const QStringList& AVCardStrings, int& AContactID, bool IsInsertModel) {
    const TVCardRecord record = ParseVCard(AVCardStrings);
    QString name;
    return WriteVCardToDB(record, AContactID, name, IsInsertModel);
}

bool TContactDBModel::CheckVCard(const QStringList& AVCardStrings, QString& AName) {
    AName.clear();
    try {
        AName = RecordName(ParseVCard(AVCardStrings));
        return true;
    } catch (const std::exception&) {
        // A record that does not parse is simply not a vCard; the check
        // answers only yes or no.
        AName.clear();
        return false;
    }
}

int TContactDBModel::GetVCardRecordCount(const QString& AFilename) {
    try {
        return CountVCardRecords(ReadTextFileLines(AFilename));
    } catch (const EExchangeError&) {
        return 0;
    }
}

bool TContactDBModel::ImportContactsVCF(const QString& AFilename, int AImportContactsCount,
                                        const TProcessFunc& AProcessFunc, bool IsInsertModel,
                                        TImportSummary* ASummary) {
    std::lock_guard lock(FMutex);
    ReportProgress(AProcessFunc, AImportContactsCount, 0, true, QString());
    const std::vector<QStringList> records = SplitVCardFileRecords(ReadTextFileLines(AFilename));
    // Every record stands on its own: one that cannot be stored fails
    // alone. Only a batch the database lost ends the writing.
    bool allStored = true;
    bool writing = true;
    TImportTransaction transaction(*this, AProcessFunc, AImportContactsCount, ASummary);
    for (const QStringList& lines : records) {
        if (ASummary && ASummary->StopRequested()) {
            ASummary->Cancelled = true;
            break;
        }
        bool recordResult = false;
        int contactID = 0;
        QString name;
        QStringList notes;
        try {
            const TVCardRecord record = ParseVCard(lines, true);
            notes << record.Problems;
            QString source;
            RecordName(record, &source);
            if (!writing)
                notes << QStringLiteral("not read: the import stopped writing");
            else if (RecordName(record).isEmpty())
                notes << QStringLiteral("no name, company, phone number or e-mail address: not imported");
            else
                recordResult = WriteVCardToDB(record, contactID, name, IsInsertModel);
            if (!source.isEmpty() && contactID != 0)
                notes << QStringLiteral("no name: named \"%1\" after its %2").arg(name, source);
        } catch (const EVCardError& e) {
            notes << QStringLiteral("not readable: %1").arg(e.Message());
        }
        allStored = allStored && recordResult;
        // A batch the database lost counts as a failed write: nothing more is written.
        if (!transaction.RecordDone(recordResult, name, IsInsertModel ? contactID : 0,
                                    notes.join(QLatin1String("; "))))
            writing = false;
    }
    return transaction.Finish() && allStored;
}
