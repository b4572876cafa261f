#pragma once

#include "ContactHistory.h"
#include "ContactUndo.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <vector>

class TContactDBModel;

// Merging contacts that are the same person into one.
//
// One contact survives: it is given the merged items, tags and photo like
// an edit (its previous state kept as a version, its upload job queued).
// The others go to the trash like a delete (their state kept, their delete
// jobs queued). So nothing of any of them is lost, and the merge is undone
// like every other change: the survivor's version is written back and the
// others come back from the trash under their own numbers.
//
// What the merged contact holds:
//   single-value fields (name, nickname, sex, web site, note): one value,
//     the person's choice; by default the survivor's, else the first other
//     contact's that has one;
//   every other item (phones, e-mails, IM ids, dates, job, addresses): each
//     distinct one once; phones compare by their normalised number, e-mails
//     case-insensitively, the rest as trimmed text;
//   tags: all tags of all of them;
//   photo: the person's choice; by default the largest.

// One contact to merge, as read from the book.
struct TMergeSource {
    TContactVersion State; // ID 0: the current state
    QByteArray Photo;      // the photo file's bytes, empty without one
    QSize PhotoSize;       // invalid without a photo
};

// One distinct item among the contacts to merge.
struct TMergeRow {
    TContactVersionItem Item;    // the first contact's form of it
    std::vector<int> ContactIDs; // the contacts that hold it
    bool SingleValue = false;    // of a field that keeps one value
    bool Kept = true;
};

bool IsSingleValueField(int AFieldID);
// The key two items of one field are the same by (see above).
QString MergeItemKey(const TContactVersionItem& AItem);

// Reads the contacts (in the order given); false when one is gone.
bool ReadMergeSources(TContactDBModel& AModel, const std::vector<int>& AContactIDs,
                      std::vector<TMergeSource>& ASources);
// The contact proposed to survive: the one with most items, then with a
// photo, then the lowest number.
int ProposeSurvivor(const std::vector<TMergeSource>& ASources);
// The contact whose photo is proposed: the largest; 0 when none has one.
int ProposePhoto(const std::vector<TMergeSource>& ASources, int ASurvivorID);
// The distinct items of all sources, by field, the survivor's first; of a
// single-value field only one row is kept, as described above.
std::vector<TMergeRow> ProposeMergeRows(const std::vector<TMergeSource>& ASources, int ASurvivorID);
// "[a][b]" texts united, each tag once, in order of first appearance.
QString UniteTagTexts(const std::vector<QString>& ATagTexts);

// What a merge writes.
struct TContactMergePlan {
    int SurvivorID = 0;
    std::vector<int> OtherIDs;
    std::vector<TContactVersionItem> Items;
    QString Name;
    QString Tags;
    int PhotoFromID = 0; // 0: no photo
};
TContactMergePlan PlanContactMerge(const std::vector<TMergeSource>& ASources,
                                   const std::vector<TMergeRow>& ARows, int ASurvivorID, int APhotoFromID);

// Carries out APlan: the survivor is saved, then the others go to the
// trash. AStep receives the undo step of what was done (also when a part
// failed). False with AError when a contact is gone (nothing is changed
// then) or a write failed.
bool MergeContacts(TContactDBModel& AModel, const TContactMergePlan& APlan,
                   const std::vector<TMergeSource>& ASources, TContactUndoStep& AStep, QString& AError);

// The same with the proposed choices: the survivor, its single values, every
// distinct item and the largest photo.
bool MergeContactsAsProposed(TContactDBModel& AModel, const std::vector<int>& AContactIDs,
                             TContactUndoStep& AStep, QString& AError);
