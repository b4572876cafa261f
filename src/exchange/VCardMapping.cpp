// The mapping of a parsed vCard record to contact items (see VCardMapping.h).
#include "VCardMapping.h"

#include "CsvFieldMapping.h"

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

const char* TelephoneKey(unsigned AFlags) {
    // Fax first: a home fax is a fax (the catalogue has one fax type).
    return (AFlags & tfFax)     ? "WorkFax"
           : (AFlags & tfCell)  ? "CellPhone"
           : (AFlags & tfPager) ? "BP"
           : (AFlags & tfHome)  ? "HomePhone"
           : (AFlags & tfWork)  ? "WorkPhone"
                                : "OtherPhone";
}

const char* const kIMKeys[] = {"QQ", "MSN", "Skype", "GTalk", "ICO", "AIM", "Jabber", "Yahoo", "OtherIM"};

// Collects the items of one record in the order the import stores them.
class TVCardItemReader {
public:
    explicit TVCardItemReader(const TVCardRecord& AVCard)
        : FVCard(AVCard), FVersioned(!AVCard.Version.isEmpty()) {}

    std::vector<TVCardItemText> Items(const QString& AName) {
        if (!AName.isEmpty())
            Item(QStringLiteral("Name"), QStringLiteral("Name"), AName);
        const QString nick = FVCard.NickNames.join(QLatin1Char(' '));
        if (!nick.isEmpty())
            Item(QStringLiteral("NickName"), QStringLiteral("NickName"), nick);
        WriteSex();
        WritePhonesAndEmails();
        WriteIMs();
        WriteDates();
        WriteJob();
        WriteAddresses();
        const QString urls = FVCard.URLs.join(QLatin1Char(';'));
        if (!urls.isEmpty())
            Item(QStringLiteral("Website"), QStringLiteral("Website"), urls);
        WriteNote();
        return std::move(FItems);
    }

private:
    void Item(const QString& ATitle, const QString& AType, const QString& AContent) {
        FItems.push_back({ATitle, AType, AContent});
    }

    QStringList Extension(const QString& ATitle, const QString& AType) const {
        return ScanVCardExtension(FVCard.Properties, FVCard.Version, ATitle, AType);
    }

    void WriteSex() {
        if (FVersioned) {
            if (!FVCard.Gender.isEmpty())
                Item(QStringLiteral("Sex"), QStringLiteral("Sex"), FVCard.Gender);
            return;
        }
        const QStringList sex = Extension(QStringLiteral("Sex"), QStringLiteral("Sex"));
        if (sex.size() != 1)
            return;
        if (sex.first() == QLatin1String("1"))
            Item(QStringLiteral("Sex"), QStringLiteral("Sex"), QStringLiteral("Female"));
        else if (sex.first() == QLatin1String("2"))
            Item(QStringLiteral("Sex"), QStringLiteral("Sex"), QStringLiteral("Male"));
    }

    void WritePhonesAndEmails() {
        for (const TVCardTel& tel : FVCard.Telephones)
            Item(QStringLiteral("Phone"), QLatin1String(TelephoneKey(tel.Flags)), tel.Number);
        for (const TVCardEMail& mail : FVCard.EMails) {
            QString key;
            if (FVersioned)
                key = mail.Work   ? QStringLiteral("WorkEmail")
                      : mail.Home ? QStringLiteral("HomeEmail")
                                  : QStringLiteral("OtherEmail");
            else
                key = mail.MailType == QLatin1String("INTERNET")
                          ? ScanVCardEmailType(FVCard.Properties, FVCard.Version, QStringLiteral("Email"),
                                               mail.Address)
                          : QStringLiteral("OtherEmail");
            Item(QStringLiteral("Email"), key, mail.Address);
        }
    }

    // In the order of the catalogue's IM types.
    void WriteIMs() {
        for (const char* k : kIMKeys) {
            if (FVersioned) {
                for (const auto& [key, id] : FVCard.IMs)
                    if (key == QLatin1String(k))
                        Item(QStringLiteral("IM"), key, id);
            } else {
                for (const QString& v : Extension(QStringLiteral("IM"), QLatin1String(k)))
                    Item(QStringLiteral("IM"), QLatin1String(k), v);
            }
        }
    }

    // Dates are stored in the program's form: "1988-5-20", or "--05-12"
    // for a date without a year. An anniversary that is not a date in the
    // birthday forms is left out.
    void WriteDates() {
        if (FVCard.Birthday.IsValid())
            Item(QStringLiteral("Date"), QStringLiteral("Birthday"), FormatContactDate(FVCard.Birthday));
        const QStringList anniversaries =
            FVersioned ? FVCard.Anniversaries
                       : Extension(QStringLiteral("Date"), QStringLiteral("Anniversary"));
        for (const QString& v : anniversaries) {
            TContactDate date;
            if (ReadVCardDate(v, date))
                Item(QStringLiteral("Date"), QStringLiteral("Anniversary"), FormatContactDate(date));
        }
    }

    void WriteJob() {
        if (!FVCard.Organization.isEmpty())
            Item(QStringLiteral("Job"), QStringLiteral("Company"), FVCard.Organization);
        const QString position = FVCard.Title.isEmpty() ? FVCard.Role : FVCard.Title;
        if (!position.isEmpty())
            Item(QStringLiteral("Job"), QStringLiteral("Position"), position);
        for (const QString& company : FVCard.OtherCompanies)
            Item(QStringLiteral("Job"), QStringLiteral("OtherCompany"), company);
    }

    void WriteAddresses() {
        for (const TVCardAddress& adr : FVCard.Addresses) {
            const char* key = (adr.Flags & afHome)   ? "HomeAddress"
                              : (adr.Flags & afWork) ? "WorkAddress"
                                                     : "OtherAddress";
            const QString content =
                QStringList{adr.Country, adr.Region, adr.Locality, adr.Street, adr.PostalCode}.join(
                    QLatin1Char(' '));
            Item(QStringLiteral("Address"), QLatin1String(key), content.trimmed());
        }
    }

    // Our own files write one NOTE per line of the note: each line gets its
    // line break back. Elsewhere a NOTE is the whole note, and several are
    // put one under the other.
    void WriteNote() {
        QString note;
        if (FVersioned) {
            note = FVCard.Notes.join(QLatin1String("\r\n"));
        } else {
            for (const QString& n : FVCard.Notes)
                note += n + QLatin1String("\r\n");
        }
        if (!note.isEmpty())
            Item(QStringLiteral("Note"), QStringLiteral("Note"), note);
    }

    const TVCardRecord& FVCard;
    const bool FVersioned;
    std::vector<TVCardItemText> FItems;
};

} // namespace

// Values of the properties written exactly as the extension name, without
// parameters and in that letter case.
QStringList ScanVCardExtension(const std::vector<TVCardProperty>& AProps, const QString& AVersion,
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
QString ScanVCardEmailType(const std::vector<TVCardProperty>& AProps, const QString& AVersion,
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
QString VCardRecordName(const TVCardRecord& AVCard, QString* ASource) {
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

std::vector<TVCardItemText> VCardRecordItems(const TVCardRecord& AVCard, const QString& AName) {
    return TVCardItemReader(AVCard).Items(AName);
}
