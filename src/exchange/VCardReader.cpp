// vCard import: storing parsed records as contacts, the whole-file import,
// the clipboard check, the raw-line scans and the photo decoding.
#include "ContactDBModel.h"
#include "CsvFieldMapping.h"
#include "ExchangeCommon.h"
#include "ImportMerge.h"
#include "ImportPreview.h"
#include "VCardParser.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <optional>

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
    // Zlib's fastest level: a photo of 75 by 75 pixels gains little from
    // more, and an import of thousands of photos waits for each.
    constexpr int kFastPngQuality = 80;
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG", kFastPngQuality))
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

namespace {

const char* const kIMKeys[] = {"QQ", "MSN", "Skype", "GTalk", "ICO", "AIM", "Jabber", "Yahoo", "OtherIM"};

// Stores the items of one parsed record as one contact. After the first
// failed write nothing more is written.
// Our own files (no VERSION) are read as they always were: extension
// properties only when written exactly as our writer writes them.
// With AMerge the record goes into a contact that exists: only what the
// contact lacks is written.
class TVCardItemWriter {
public:
    TVCardItemWriter(TContactDBModel& AModel, const TVCardRecord& AVCard, int AContactID, bool AInsert,
                     TImportMergeTarget* AMerge = nullptr)
        : FModel(AModel), FVCard(AVCard), FContactID(AContactID), FInsert(AInsert),
          FVersioned(!AVCard.Version.isEmpty()), FMerge(AMerge) {}

    bool Write(const QString& AName) {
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
        WriteTagsAndPhoto();
        return FResult;
    }

private:
    void Item(const QString& ATitle, const QString& AType, const QString& AContent) {
        if (FMerge && !FMerge->Accepts(AType, AContent))
            return;
        if (FResult)
            FResult = FModel.UpdateContactItem(FContactID, ATitle, AType, AContent, FInsert);
    }

    QStringList Extension(const QString& ATitle, const QString& AType) const {
        return ScanExtension(FVCard.Properties, FVCard.Version, ATitle, AType);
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
                          ? ScanEmailType(FVCard.Properties, FVCard.Version, QStringLiteral("Email"),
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

    void WriteTagsAndPhoto() {
        QString tags = MakeImportedTagText(FModel, FVCard.Categories);
        if (FMerge && !tags.isEmpty())
            tags = FMerge->UnitedTags(tags);
        if (!tags.isEmpty() && FResult)
            FResult = FModel.UpdateContactTags(FContactID, tags);
        if (FVCard.PhotoData.isEmpty() || !FVCard.PhotoIsBase64 || (FMerge && FMerge->HasPhoto()))
            return;
        const QString photo = FModel.GenerateContactPhoto(FContactID);
        if (QFile::exists(photo))
            QFile::remove(photo);
        if (FResult)
            FResult = TContactDBModel::Base64ToImage(FVCard.PhotoData.join(QLatin1String("\r\n")), photo);
    }

    TContactDBModel& FModel;
    const TVCardRecord& FVCard;
    const int FContactID;
    const bool FInsert;
    const bool FVersioned;
    TImportMergeTarget* FMerge;
    bool FResult = true;
};

// Adds a record's items to a contact that exists, keeping the contact's
// state before as a version and queueing its upload when it changed.
bool MergeVCardRecord(TContactDBModel& AModel, const TVCardRecord& ARecord, const QString& AName,
                      TImportMergeTarget& ATarget) {
    const TPendingVersion before = AModel.ReadPendingVersion(ATarget.ContactID(), KtHistoryCause::Imported);
    const bool result = TVCardItemWriter(AModel, ARecord, ATarget.ContactID(), true, &ATarget).Write(AName);
    if (AModel.KeepVersionIfChanged(before) != 0)
        QueueImportedContact(AModel, ATarget.ContactID(), false);
    return result;
}

} // namespace

bool TContactDBModel::WriteVCardToDB(const TVCardRecord& AVCard, int& AContactID, QString& AContactName,
                                     bool IsInsertModel) {
    std::lock_guard lock(FMutex);
    AContactID = 0;
    AContactName = RecordName(AVCard);
    if (AContactName.isEmpty())
        return false;
    bool isNew = false;
    const int contactID = ImportTargetContactID(*this, AContactName, IsInsertModel, isNew);
    if (contactID == 0)
        return false;
    AContactID = contactID;
    // An existing contact's state before the import adds to it is kept.
    const TPendingVersion before = ReadPendingVersion(isNew ? 0 : contactID, KtHistoryCause::Imported);
    std::optional<TNewContactItems> newItems;
    if (isNew)
        newItems.emplace(*this, contactID);
    const bool result = TVCardItemWriter(*this, AVCard, contactID, IsInsertModel).Write(AContactName);
    newItems.reset();
    KeepVersionIfChanged(before);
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

namespace {

// One record of a file import, as the run's choice for it says. AContactID
// gets the contact it went to (0: none), AAction what was done.
bool StoreVCardFileRecord(TContactDBModel& AModel, const QStringList& ALines, const TImportChoice& AChoice,
                          const std::vector<int>& ARecordContacts, bool AInsert, bool AWriting,
                          int& AContactID, QString& AName, TImportAction& AAction, QStringList& ANotes) {
    AAction = TImportAction::Add;
    try {
        const TVCardRecord record = ParseVCard(ALines, true);
        ANotes << record.Problems;
        QString source;
        const QString name = RecordName(record, &source);
        if (!AWriting) {
            ANotes << QStringLiteral("not read: the import stopped writing");
            return false;
        }
        if (name.isEmpty()) {
            ANotes << QStringLiteral("no name, company, phone number or e-mail address: not imported");
            return false;
        }
        if (AChoice.Action == TImportAction::Skip) {
            AName = name;
            AAction = TImportAction::Skip;
            ANotes << SkippedRecordNote();
            return true;
        }
        const int into =
            AChoice.Action == TImportAction::Merge ? ResolveMergeTarget(AChoice, ARecordContacts) : 0;
        TImportMergeTarget target(AModel, into);
        if (AChoice.Action == TImportAction::Merge && !target.Exists())
            ANotes << MergeTargetGoneNote();
        bool result = false;
        if (target.Exists()) {
            AAction = TImportAction::Merge;
            AName = name;
            AContactID = target.ContactID();
            result = MergeVCardRecord(AModel, record, name, target);
            ANotes << MergedRecordNote(AModel, AContactID);
        } else {
            result = AModel.WriteVCardToDB(record, AContactID, AName, AInsert);
        }
        if (!source.isEmpty() && AContactID != 0)
            ANotes << QStringLiteral("no name: named \"%1\" after its %2").arg(name, source);
        return result;
    } catch (const EVCardError& e) {
        ANotes << QStringLiteral("not readable: %1").arg(e.Message());
        return false;
    }
}

} // namespace

bool TContactDBModel::ImportContactsVCF(const QString& AFilename, int AImportContactsCount,
                                        const TProcessFunc& AProcessFunc, bool IsInsertModel,
                                        TImportSummary* ASummary) {
    // The model is locked one batch at a time (TImportTransaction).
    ReportProgress(AProcessFunc, AImportContactsCount, 0, true, QString());
    const std::vector<QStringList> records = SplitVCardFileRecords(
        ReadTextFileLines(AFilename, ASummary ? ASummary->Encoding : TFileEncoding::Auto));
    // Every record stands on its own: one that cannot be stored fails
    // alone. Only a batch the database lost ends the writing.
    bool allStored = true;
    bool writing = true;
    std::vector<int> recordContacts; // by record: the contact it went to
    TImportTransaction transaction(*this, AProcessFunc, AImportContactsCount, ASummary);
    for (size_t r = 0; r < records.size(); ++r) {
        if (ASummary && ASummary->StopRequested()) {
            ASummary->Cancelled = true;
            break;
        }
        int contactID = 0;
        QString name;
        QStringList notes;
        TImportAction action = TImportAction::Add;
        const bool recordResult =
            StoreVCardFileRecord(*this, records[r], ImportChoiceOf(ASummary, r), recordContacts,
                                 IsInsertModel, writing, contactID, name, action, notes);
        recordContacts.push_back(contactID);
        allStored = allStored && recordResult;
        const int newContactID = IsInsertModel && action == TImportAction::Add ? contactID : 0;
        // A batch the database lost counts as a failed write: nothing more is written.
        if (!transaction.RecordDone(recordResult, name, newContactID, notes.join(QLatin1String("; ")),
                                    action))
            writing = false;
    }
    return transaction.Finish() && allStored;
}

std::vector<TImportPreviewRecord> ReadVCardPreviewRecords(const QStringList& ALines) {
    std::vector<TImportPreviewRecord> previews;
    for (const QStringList& lines : SplitVCardFileRecords(ALines)) {
        TImportPreviewRecord preview;
        try {
            const TVCardRecord record = ParseVCard(lines, true);
            preview.Name = RecordName(record);
            for (const TVCardTel& tel : record.Telephones)
                preview.Phones << tel.Number;
            for (const TVCardEMail& mail : record.EMails)
                preview.Emails << mail.Address;
        } catch (const EVCardError&) {
            // Shown without a name: the import leaves it out.
        }
        previews.push_back(std::move(preview));
    }
    return previews;
}
