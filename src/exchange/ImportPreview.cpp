/*
 * Reads a file into preview records, marks those that match a contact of the book or an earlier
 * record, and turns the decisions on them into import choices. ReadImportPreview does the reading
 * and marking without storing anything itself; ImportChoicesOf runs afterwards, once the actions
 * are set. A positive MatchID is a contact, a negative one an earlier record, 0 no match.
 */
#include "ImportPreview.h"

#include "CsvFieldMapping.h"
#include "ExchangeCommon.h"
#include "VCardParser.h"

#include <unordered_map>

int TImportPreview::MarkedCount() const {
    return int(std::count_if(Records.begin(), Records.end(),
                             [](const TImportPreviewRecord& ARecord) { return ARecord.Marked(); }));
}

void MarkImportDuplicates(const TKtContactList& ABook, std::vector<TImportPreviewRecord>& ARecords) {
    const TDuplicateIndex book(ABook);
    std::unordered_map<int, QString> names;
    for (const auto& contact : ABook)
        names[contact->FContactID] = contact->FContactName;
    // Earlier records of the file, numbered -(k + 1).
    TDuplicateIndex file(std::vector<TDuplicateKeys>{});
    for (size_t k = 0; k < ARecords.size(); ++k) {
        TImportPreviewRecord& record = ARecords[k];
        record.Action = TImportAction::Add;
        record.MatchID = 0;
        record.MatchName.clear();
        // A nameless record is passed over but keeps its place, so k still equals its position in
        // the file.
        if (record.Name.isEmpty())
            continue; // not imported at all
        TDuplicateKeys keys = DuplicateKeysOf(record.Name, record.Phones, record.Emails);
        // The book is asked before the file, so a stored contact wins over an earlier record. Of
        // several matches only the first is kept.
        std::vector<int> found = book.Match(keys, &record.Reason);
        if (!found.empty()) {
            record.MatchID = found.front();
            record.MatchName = names[record.MatchID];
        } else if (found = file.Match(keys, &record.Reason); !found.empty()) {
            record.MatchID = found.front();
            record.MatchName = ARecords[size_t(-(record.MatchID + 1))].Name;
        }
        // Added only after matching, or the record would find itself. The first record gets -1,
        // not 0, which stands for no match; ResolveMergeTarget undoes this numbering.
        keys.ContactID = -int(k + 1);
        file.Add(keys);
    }
}

TImportPreview ReadImportPreview(TContactDBModel& AModel, const QString& AFilename, const QString& AFormat,
                                 TFileEncoding AEncoding, const TObjectList<TKtCSVFieldMapping>& AMapping) {
    TImportPreview preview;
    const QByteArray bytes = ReadWholeFile(AFilename);
    preview.Detected = DetectFileEncoding(bytes);
    // An encoding chosen by the caller wins, while Detected still holds what the bytes suggest.
    preview.Encoding = AEncoding == TFileEncoding::Auto ? preview.Detected.Encoding : AEncoding;
    const QString text = DecodeFileText(bytes, preview.Encoding);
    if (AFormat == QLatin1String("vcf"))
        preview.Records = ReadVCardPreviewRecords(SplitTextLines(text));
    else if (AFormat == QLatin1String("csv"))
        preview.Records = ReadCSVPreviewRecords(ReadCSVRecords(text), AMapping);
    TKtContactList book;
    AModel.ListContacts(book);
    MarkImportDuplicates(book, preview.Records);
    return preview;
}

// Gives one choice per record in the same order, since ImportChoiceOf looks them up by record
// position.
std::vector<TImportChoice> ImportChoicesOf(const std::vector<TImportPreviewRecord>& ARecords) {
    std::vector<TImportChoice> choices;
    choices.reserve(ARecords.size());
    for (const TImportPreviewRecord& record : ARecords) {
        TImportChoice choice;
        choice.Action = record.Action;
        if (record.Action == TImportAction::Merge)
            choice.MergeInto = record.MatchID;
        if (record.Action == TImportAction::Merge && record.MatchID == 0)
            choice.Action = TImportAction::Add; // nothing to merge into
        choices.push_back(choice);
    }
    return choices;
}
