#pragma once

#include "ContactDBModel.h"

#include <QSet>
#include <QString>
#include <vector>

// An imported record merged into a contact that exists: what of the record
// the contact gets.
//
// The record's items are added, except what the contact has already: an
// identical item, the same phone number written otherwise ("+86 138 0013
// 8000" beside "13800138000"), the same e-mail address in other letter
// case, and a second value of a field that holds one (name, nick name,
// sex, company, position, birthday, web site, note: the contact's own
// stays). Tags are united; a photo is taken only by a contact without one.
class TImportMergeTarget {
public:
    TImportMergeTarget(TContactDBModel& AModel, int AContactID);
    // False when the contact no longer exists.
    bool Exists() const { return FExists; }
    int ContactID() const { return FContactID; }
    // Whether an item of the record is to be written; remembers it when so.
    bool Accepts(int AFieldID, int AFieldTypeID, const QString& AContent);
    bool Accepts(const QString& AFieldType, const QString& AContent);
    // The contact's tag text with the record's tags added (and those of
    // the record's earlier tag cells).
    QString UnitedTags(const QString& ARecordTags);
    bool HasPhoto() const { return FHasPhoto; }

private:
    TContactDBModel& FModel;
    int FContactID = 0;
    bool FExists = false;
    bool FHasPhoto = false;
    QString FTags;
    QSet<int> FSingleFieldsTaken; // fields that hold one value
    QSet<int> FSingleTypes;       // company, position, birthday
    QSet<int> FSingleTypesTaken;
    QSet<QString> FPhones; // normalised
    QSet<QString> FEmails; // normalised
};

// What to do with record ARecord (from 0) of a run.
TImportChoice ImportChoiceOf(const TImportSummary* ASummary, size_t ARecord);

// The contact a merge goes to: the chosen contact, or the contact an
// earlier record went to (ARecordContacts, by record; 0 for one that went
// nowhere). 0 when there is none: the record is then added, as it is when
// the contact is gone (TImportMergeTarget::Exists).
int ResolveMergeTarget(const TImportChoice& AChoice, const std::vector<int>& ARecordContacts);

// The note of a record an import left out or merged, for the summary.
QString SkippedRecordNote();
QString MergedRecordNote(TContactDBModel& AModel, int AContactID);
QString MergeTargetGoneNote();
