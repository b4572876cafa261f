// vCard import: storing parsed records as contacts, the whole-file import,
// the clipboard check, the raw-line scans and the photo decoding.
#include "ContactDBModel.h"
#include "CsvFieldMapping.h"
#include "ExchangeCommon.h"
#include "ImportMerge.h"
#include "ImportPreview.h"
#include "VCardMapping.h"
#include "VCardParser.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <optional>

QStringList TContactDBModel::GetContactItemByFieldFromVCard(const QStringList& AVCardString,
                                                            const QString& AFieldTitle,
                                                            const QString& AFieldType) {
    QString version;
    const auto props = ReadVCardProperties(ExtractVCardRawLines(AVCardString), &version);
    return ScanVCardExtension(props, version, AFieldTitle, AFieldType);
}

QString TContactDBModel::GetContactFieldTypeByContentFromVCard(const QStringList& AVCardString,
                                                               const QString& AFieldTitle,
                                                               const QString& AContent) {
    QString version;
    const auto props = ReadVCardProperties(ExtractVCardRawLines(AVCardString), &version);
    return ScanVCardEmailType(props, version, AFieldTitle, AContent);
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
        : FModel(AModel), FVCard(AVCard), FContactID(AContactID), FInsert(AInsert), FMerge(AMerge) {}

    bool Write(const QString& AName) {
        for (const TVCardItemText& item : VCardRecordItems(FVCard, AName))
            Item(item.Title, item.Type, item.Content);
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
    AContactName = VCardRecordName(AVCard);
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
        AName = VCardRecordName(ParseVCard(AVCardStrings));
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
        const QString name = VCardRecordName(record, &source);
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
            preview.Name = VCardRecordName(record);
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
