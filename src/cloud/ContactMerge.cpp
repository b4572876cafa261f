/*
 * Merges several contacts into one survivor. The contacts are first read into sources; from these
 * come a proposed survivor, a proposed photo and a list of item rows, and the plan is built from
 * the rows marked as kept. These steps only compute, so a caller can change which rows are kept
 * before planning; MergeContacts then writes the survivor and trashes the others.
 * MergeContactsAsProposed runs the whole path without a choice in between. The survivor's values
 * go first in rows, tags and photo, which decides ties.
 */
#include "ContactMerge.h"

#include "ContactDBModel.h"
#include "ContactDuplicates.h"

#include <QFile>
#include <QSet>
#include <QtEndian>
#include <algorithm>

namespace {

// Null for a number that is not among the sources; MergeContacts relies on this when the plan
// names 0 as the photo's contact.
const TMergeSource* SourceOf(const std::vector<TMergeSource>& ASources, int AContactID) {
    for (const TMergeSource& source : ASources)
        if (source.State.ContactID == AContactID)
            return &source;
    return nullptr;
}

// The sources with the survivor first, the others in their order.
std::vector<const TMergeSource*> SurvivorFirst(const std::vector<TMergeSource>& ASources, int ASurvivorID) {
    // The pointers refer into ASources, which must not grow or go away while the result is used.
    std::vector<const TMergeSource*> ordered;
    if (const TMergeSource* survivor = SourceOf(ASources, ASurvivorID))
        ordered.push_back(survivor);
    for (const TMergeSource& source : ASources)
        if (source.State.ContactID != ASurvivorID)
            ordered.push_back(&source);
    return ordered;
}

// A PNG's width and height from its header; invalid for other bytes.
QSize PngSize(const QByteArray& APng) {
    static const QByteArray kSignature("\x89PNG\r\n\x1a\n", 8);
    // 24 bytes reach to the end of the height: 8 of signature, 4 of length, 4 of type, 4 of width
    // and 4 of height.
    if (APng.size() < 24 || !APng.startsWith(kSignature) || APng.mid(12, 4) != "IHDR")
        return {};
    return {int(qFromBigEndian<quint32>(APng.constData() + 16) & 0x7fffffff),
            int(qFromBigEndian<quint32>(APng.constData() + 20) & 0x7fffffff)};
}

} // namespace

bool IsSingleValueField(int AFieldID) {
    return AFieldID == cfiName || AFieldID == cfiNickName || AFieldID == cfiSex || AFieldID == cfiWebsite ||
           AFieldID == cfiNote;
}

QString MergeItemKey(const TContactVersionItem& AItem) {
    QString key;
    if (AItem.FieldID == cfiPhone)
        key = NormalisePhoneNumber(AItem.Content);
    else if (AItem.FieldID == cfiEmail)
        key = NormaliseEmailAddress(AItem.Content);
    // A short number or an odd address is compared as text.
    if (key.isEmpty())
        key = AItem.Content.simplified();
    // The field number keeps equal texts of different fields apart. For a plain text field
    // numbered 4, "Ann   Lee" and "Ann Lee" both give "4:Ann Lee", but "ann lee" stays distinct.
    return QString::number(AItem.FieldID) + QLatin1Char(':') + key;
}

// Stops at the first contact that cannot be read; ASources then holds just those before it and
// must not be used for a merge.
bool ReadMergeSources(TContactDBModel& AModel, const std::vector<int>& AContactIDs,
                      std::vector<TMergeSource>& ASources) {
    std::lock_guard lock(AModel.Mutex());
    ASources.clear();
    for (int id : AContactIDs) {
        TMergeSource source;
        if (!AModel.GetCurrentContactVersion(id, source.State))
            return false;
        if (!source.State.PhotoHash.isEmpty()) {
            QFile file(AModel.GenerateContactPhoto(id));
            // A photo file that cannot be opened leaves Photo empty, and the contact is then
            // treated as having none.
            if (file.open(QIODevice::ReadOnly))
                source.Photo = file.readAll();
            source.PhotoSize = PngSize(source.Photo);
        }
        ASources.push_back(std::move(source));
    }
    return true;
}

int ProposeSurvivor(const std::vector<TMergeSource>& ASources) {
    const TMergeSource* best = nullptr;
    auto better = [](const TMergeSource& A, const TMergeSource& B) {
        // More items win, then having a photo, then the lower number: 5 items without a photo beat
        // 4 with one.
        if (A.State.Items.size() != B.State.Items.size())
            return A.State.Items.size() > B.State.Items.size();
        if (A.Photo.isEmpty() != B.Photo.isEmpty())
            return !A.Photo.isEmpty();
        return A.State.ContactID < B.State.ContactID;
    };
    for (const TMergeSource& source : ASources)
        if (!best || better(source, *best))
            best = &source;
    return best ? best->State.ContactID : 0;
}

int ProposePhoto(const std::vector<TMergeSource>& ASources, int ASurvivorID) {
    int bestID = 0;
    qint64 bestArea = -1;
    for (const TMergeSource* source : SurvivorFirst(ASources, ASurvivorID)) {
        if (source->Photo.isEmpty())
            continue;
        // An invalid QSize is -1 by -1, so a photo that is not a PNG gets area 1 and loses to one
        // with a larger area.
        const qint64 area = qint64(source->PhotoSize.width()) * source->PhotoSize.height();
        // Strictly greater, so of equal areas the survivor's photo, seen first, stays.
        if (area > bestArea) {
            bestArea = area;
            bestID = source->State.ContactID;
        }
    }
    return bestID;
}

std::vector<TMergeRow> ProposeMergeRows(const std::vector<TMergeSource>& ASources, int ASurvivorID) {
    std::vector<TMergeRow> rows;
    for (const TMergeSource* source : SurvivorFirst(ASources, ASurvivorID))
        for (const TContactVersionItem& item : source->State.Items) {
            if (item.Content.trimmed().isEmpty())
                continue;
            const QString key = MergeItemKey(item);
            auto same = std::find_if(rows.begin(), rows.end(), [&key](const TMergeRow& ARow) {
                return MergeItemKey(ARow.Item) == key;
            });
            // The first spelling makes the row; a later contact with the same key only adds its
            // number to it.
            if (same == rows.end()) {
                TMergeRow row;
                row.Item = item;
                row.SingleValue = IsSingleValueField(item.FieldID);
                // Of a single-value field the first row, the survivor's
                // when it has one, is kept.
                row.Kept =
                    !row.SingleValue || std::none_of(rows.begin(), rows.end(), [&item](const TMergeRow& R) {
                        return R.Item.FieldID == item.FieldID && R.Kept;
                    });
                rows.push_back(std::move(row));
                // push_back may move the rows in memory, so the iterator is taken anew.
                same = rows.end() - 1;
            }
            if (std::find(same->ContactIDs.begin(), same->ContactIDs.end(), source->State.ContactID) ==
                same->ContactIDs.end())
                same->ContactIDs.push_back(source->State.ContactID);
        }
    // The sort must be stable to keep the survivor's rows first within each field.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const TMergeRow& A, const TMergeRow& B) { return A.Item.FieldID < B.Item.FieldID; });
    return rows;
}

// "[Work][Home]" and "[Home][VIP]" become "[Work][Home][VIP]": the outer brackets go, the rest is
// split at "][", and a name already present is dropped. Letter case counts.
QString UniteTagTexts(const std::vector<QString>& ATagTexts) {
    QStringList names;
    for (const QString& text : ATagTexts) {
        if (text.size() < 2 || !text.startsWith(QLatin1Char('[')) || !text.endsWith(QLatin1Char(']')))
            continue;
        for (const QString& name : text.mid(1, text.size() - 2).split(QLatin1String("][")))
            if (!name.isEmpty() && !names.contains(name))
                names.append(name);
    }
    QString united;
    for (const QString& name : names)
        united += QLatin1Char('[') + name + QLatin1Char(']');
    return united;
}

TContactMergePlan PlanContactMerge(const std::vector<TMergeSource>& ASources,
                                   const std::vector<TMergeRow>& ARows, int ASurvivorID, int APhotoFromID) {
    TContactMergePlan plan;
    plan.SurvivorID = ASurvivorID;
    plan.PhotoFromID = APhotoFromID;
    std::vector<QString> tags;
    for (const TMergeSource* source : SurvivorFirst(ASources, ASurvivorID)) {
        tags.push_back(source->State.Tags);
        if (source->State.ContactID != ASurvivorID)
            plan.OtherIDs.push_back(source->State.ContactID);
    }
    plan.Tags = UniteTagTexts(tags);
    for (const TMergeRow& row : ARows) {
        if (!row.Kept)
            continue;
        plan.Items.push_back(row.Item);
        // The first kept name that is not empty becomes the contact's name; with no kept name row
        // it stays empty.
        if (row.Item.FieldID == cfiName && plan.Name.isEmpty())
            plan.Name = row.Item.Content;
    }
    return plan;
}

bool MergeContacts(TContactDBModel& AModel, const TContactMergePlan& APlan,
                   const std::vector<TMergeSource>& ASources, TContactUndoStep& AStep, QString& AError) {
    std::lock_guard lock(AModel.Mutex());
    AStep = {KtUndoAction::Merge, {}};
    TContactVersion state;
    // The state is read anew, and the plan replaces only the items, name and tags in it.
    if (!AModel.GetCurrentContactVersion(APlan.SurvivorID, state)) {
        AError = QStringLiteral("The contact is gone.");
        return false;
    }
    state.Items = APlan.Items;
    state.Name = APlan.Name;
    state.Tags = APlan.Tags;
    const TMergeSource* photo = SourceOf(ASources, APlan.PhotoFromID);
    const QByteArray png = photo ? photo->Photo : QByteArray();
    // The survivor is written before the others are trashed, so a failed write does not cost the
    // other contacts.
    const TContactSaveResult saved = AModel.RestoreContactState(state, KtHistoryCause::Merged, &png);
    if (!saved.Ok()) {
        AError = AModel.LastError();
        return false;
    }
    if (saved.VersionID != 0)
        AStep.Changes.push_back({TContactChange::TKind::Changed, APlan.SurvivorID, saved.VersionID});
    std::vector<int> trash;
    const bool deleted = AModel.DeleteContacts(APlan.OtherIDs, KtHistoryCause::Merged, &trash);
    // trash runs parallel to OtherIDs, so the index pairs an entry with its contact. The changes
    // are collected even after a failed delete, so that undo covers the entries reported.
    for (size_t i = 0; i < trash.size(); ++i)
        if (trash[i] != 0)
            AStep.Changes.push_back({TContactChange::TKind::Removed, APlan.OtherIDs[i], trash[i]});
    if (!deleted)
        AError = AModel.LastError();
    return deleted;
}

bool MergeContactsAsProposed(TContactDBModel& AModel, const std::vector<int>& AContactIDs,
                             TContactUndoStep& AStep, QString& AError) {
    // Held from reading to writing, so the contacts cannot change between the proposal and the
    // merge; ReadMergeSources and MergeContacts lock it again.
    std::lock_guard lock(AModel.Mutex());
    AStep = {KtUndoAction::Merge, {}};
    std::vector<TMergeSource> sources;
    if (AContactIDs.size() < 2 || !ReadMergeSources(AModel, AContactIDs, sources)) {
        AError = QStringLiteral("A contact is gone.");
        return false;
    }
    const int survivor = ProposeSurvivor(sources);
    const TContactMergePlan plan = PlanContactMerge(sources, ProposeMergeRows(sources, survivor), survivor,
                                                    ProposePhoto(sources, survivor));
    return MergeContacts(AModel, plan, sources, AStep, AError);
}
