/*
 * Decides which contact an imported record is merged into and which parts of the record it gets.
 * The constructor passes the contact's stored items through Accepts, the same method that later
 * judges the record's items, so both fill one set of taken fields, numbers and addresses. Accepts
 * remembers what it lets through; ask it once per item, just before writing.
 */
#include "ImportMerge.h"

#include "ContactDuplicates.h"
#include "ContactMerge.h"
#include "CsvFieldMapping.h"

#include <QFile>
#include <QRegularExpression>

TImportMergeTarget::TImportMergeTarget(TContactDBModel& AModel, int AContactID)
    : FModel(AModel), FContactID(AContactID) {
    TKtContactDBList items;
    FExists = AContactID > 0 && AModel.GetContactObj(AContactID, items);
    if (!FExists)
        return;
    // Types that hold one value within a field of several types.
    for (const char* key : {"Company", "Position", "Birthday"}) {
        // These types must be known before the stored items pass through Accepts below; otherwise
        // the contact's own company would not be marked as taken and a second one would be let in.
        int field = 0, type = 0;
        if (AModel.FindUserFieldType(QLatin1String(key), field, type))
            FSingleTypes.insert(type);
    }
    for (const auto& item : items)
        Accepts(item->FFieldID, item->FFieldTypeID, item->FContent);
    FTags = AModel.GetContactTagsStr(AContactID);
    FHasPhoto = QFile::exists(AModel.GenerateContactPhoto(AContactID));
}

bool TImportMergeTarget::Accepts(int AFieldID, int AFieldTypeID, const QString& AContent) {
    if (IsSingleValueField(AFieldID)) {
        if (FSingleFieldsTaken.contains(AFieldID))
            return false;
        FSingleFieldsTaken.insert(AFieldID);
    } else if (FSingleTypes.contains(AFieldTypeID)) {
        if (FSingleTypesTaken.contains(AFieldTypeID))
            return false;
        FSingleTypesTaken.insert(AFieldTypeID);
    } else if (AFieldID == cfiPhone) {
        const QString phone = NormalisePhoneNumber(AContent);
        // A number that normalises to nothing cannot be compared, so it is accepted each time
        // rather than taken for a repeat.
        if (!phone.isEmpty() && FPhones.contains(phone))
            return false;
        FPhones.insert(phone);
    } else if (AFieldID == cfiEmail) {
        const QString email = NormaliseEmailAddress(AContent);
        if (!email.isEmpty() && FEmails.contains(email))
            return false;
        FEmails.insert(email);
    }
    // Any other item identical to one the contact has is not stored twice
    // by the item writing itself.
    return true;
}

bool TImportMergeTarget::Accepts(const QString& AFieldType, const QString& AContent) {
    int field = 0, type = 0;
    // A type the catalogue lacks is left to the writing, which fails on it.
    if (!FModel.FindUserFieldType(AFieldType, field, type))
        return true;
    return Accepts(field, type, AContent);
}

QString TImportMergeTarget::UnitedTags(const QString& ARecordTags) {
    // A reference, not a copy: tags added here stay in FTags for the next call. "[Work]" united
    // with "[Work][Golf]" gives "[Work][Golf]".
    QString& tags = FTags;
    static const QRegularExpression tag(QStringLiteral(R"(\[[^\]]*\])"));
    for (auto it = tag.globalMatch(ARecordTags); it.hasNext();) {
        // The brackets are kept in the search, so "[Work]" is not found inside "[Homework]".
        const QString one = it.next().captured(0);
        if (!tags.contains(one))
            tags += one;
    }
    return tags;
}

TImportChoice ImportChoiceOf(const TImportSummary* ASummary, size_t ARecord) {
    // Without a summary, or with fewer choices than records, the record gets a default
    // TImportChoice.
    if (!ASummary || ARecord >= ASummary->Choices.size())
        return {};
    return ASummary->Choices[ARecord];
}

int ResolveMergeTarget(const TImportChoice& AChoice, const std::vector<int>& ARecordContacts) {
    int target = AChoice.MergeInto;
    if (target < 0) {
        // Negative targets name records of the same file as -(k + 1): -3 gives record 2, the
        // third. A record not yet in the list gives 0.
        const size_t record = size_t(-(target + 1));
        target = record < ARecordContacts.size() ? ARecordContacts[record] : 0;
    }
    return std::max(target, 0);
}

QString SkippedRecordNote() {
    return QStringLiteral("skipped");
}

QString MergedRecordNote(TContactDBModel& AModel, int AContactID) {
    return QStringLiteral("merged into \"%1\"").arg(AModel.GetContactNameByID(AContactID));
}

QString MergeTargetGoneNote() {
    return QStringLiteral("the contact to merge into is gone: added");
}
