#pragma once

#include "ContactDBModel.h"
#include "ContactDuplicates.h"
#include "TextEncodingDetect.h"

#include <QString>
#include <QStringList>
#include <vector>

struct TKtCSVFieldMapping;

// What the import wizard shows of a file before it is imported: its records
// as the import will read them, those that match a contact of the book (or
// an earlier record of the same file) by the duplicate rules, and what the
// person chose to do with each.

struct TImportPreviewRecord {
    QString Name; // empty: the import leaves the record out
    QStringList Phones;
    QStringList Emails;
    // The contact it matches: a contact's id, or -(k + 1) for record k of
    // the same file; 0 for none.
    int MatchID = 0;
    TDuplicateReason Reason = TDuplicateReason::SameNameOnly;
    QString MatchName;
    TImportAction Action = TImportAction::Add;

    bool Marked() const { return MatchID != 0; }
    QString FirstPhone() const { return Phones.value(0); }
    QString FirstEmail() const { return Emails.value(0); }
};

struct TImportPreview {
    TEncodingGuess Detected;                      // what the bytes look like
    TFileEncoding Encoding = TFileEncoding::Auto; // what they were read in
    std::vector<TImportPreviewRecord> Records;    // in file order
    int MarkedCount() const;
};

// The records of a vCard file's lines and of a CSV file's records (the
// header first) under a column mapping, in the order the import stores
// them.
std::vector<TImportPreviewRecord> ReadVCardPreviewRecords(const QStringList& ALines);
std::vector<TImportPreviewRecord> ReadCSVPreviewRecords(const std::vector<QStringList>& ARecords,
                                                        const TObjectList<TKtCSVFieldMapping>& AMapping);

// Marks the records that match a contact of ABook, else an earlier record
// of the file; every action becomes "add", as an import without a preview
// does.
void MarkImportDuplicates(const TKtContactList& ABook, std::vector<TImportPreviewRecord>& ARecords);

// Reads AFilename ("vcf" or "csv" as AFormat; the mapping for CSV) in
// AEncoding and marks its records against the model's contacts. Raises
// EExchangeError when the file cannot be read.
TImportPreview ReadImportPreview(TContactDBModel& AModel, const QString& AFilename, const QString& AFormat,
                                 TFileEncoding AEncoding, const TObjectList<TKtCSVFieldMapping>& AMapping);

// The run's choices (TImportSummary::Choices) from the records' actions.
std::vector<TImportChoice> ImportChoicesOf(const std::vector<TImportPreviewRecord>& ARecords);
