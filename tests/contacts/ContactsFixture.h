/*
 * Builds contacts from type ids and short texts, stores them through the contact repository and
 * reads back what the SQLite database then holds. Free functions make the items and contacts and
 * take snapshots of a contact's state or of the sync queue from a given model. The fixture class
 * adds contacts through its inherited FModel and uses plain SQL on the same database to check
 * rows, age a time stamp or make writes fail.
 */
#pragma once

#include "StoreFixture.h"

#include <QFile>
#include <initializer_list>

// Type ids of the shipped catalogue (numbered in catalogue order).
enum TTypeID : int {
    // The numbers must stay in step with the ranges in FieldOf. Ids without a name here still map
    // to a field: 7 to 9, for instance, belong to field 4 like the phones.
    tName = 1,
    tNickName = 2,
    tSex = 3,
    tCellPhone = 4,
    tHomePhone = 5,
    tWorkPhone = 6,
    tHomeEmail = 10,
    tQQ = 13,
    tOtherIM = 21,
    tBirthday = 22,
    tCompany = 24,
    tHomeAddress = 27,
    tWebsite = 30,
    tNote = 31
};

// Each field owns one unbroken run of type ids, so testing the upper bounds in rising order is
// enough. For tOtherIM, 21 fails the bounds 3, 9 and 12, passes 21 and gives field 6. Ids are not
// checked: 0 comes back as 0, and anything above 30 gives 11.
inline int FieldOf(int ATypeID) {
    if (ATypeID <= 3)
        return ATypeID;
    if (ATypeID <= 9)
        return 4;
    if (ATypeID <= 12)
        return 5;
    if (ATypeID <= 21)
        return 6;
    if (ATypeID <= 23)
        return 7;
    if (ATypeID <= 26)
        return 8;
    if (ATypeID <= 29)
        return 9;
    return ATypeID == tWebsite ? 10 : 11;
}

// Identifies the field by its numeric ids only and leaves the title and type texts unset, the
// reverse of ServiceItem.
inline std::unique_ptr<TKtContactDB> Item(int ATypeID, const QString& AContent, int AItemID = 0,
                                          int AContactID = 0) {
    auto item = std::make_unique<TKtContactDB>();
    item->FFieldID = FieldOf(ATypeID);
    item->FFieldTypeID = ATypeID;
    item->FContent = AContent;
    item->FItemID = AItemID;
    item->FContactID = AContactID;
    return item;
}

// An item as the service delivers it: keys, its id and its contact's id.
inline std::unique_ptr<TKtContactDB> ServiceItem(const QString& ATitle, const QString& AType,
                                                 const QString& AContent, int AServiceItemID,
                                                 int AServiceContactID) {
    // The service's ids go into the same members that Item fills from its own id arguments, while
    // FFieldID and FFieldTypeID are not set.
    auto item = std::make_unique<TKtContactDB>();
    item->FFieldTitle = ATitle;
    item->FFieldType = AType;
    item->FContent = AContent;
    item->FItemID = AServiceItemID;
    item->FContactID = AServiceContactID;
    return item;
}

// One item of a test contact: its field type and its text.
struct TTypedContent {
    int Type;
    QString Content;
};

inline TKtContact MakeContact(std::initializer_list<TTypedContent> AItems, int AContactID = 0) {
    TKtContact contact;
    contact.FContactID = AContactID;
    // The list is created even when AItems is empty, so FContactObj is never null in a contact
    // made here.
    contact.FContactObj = std::make_unique<TKtContactDBList>();
    for (const auto& typed : AItems)
        contact.FContactObj->push_back(Item(typed.Type, typed.Content, 0, AContactID));
    return contact;
}

// The sync queue's jobs as (deal type, contact or service id), in order.
using TJobs = std::vector<std::pair<int, int>>;

inline TJobs Jobs(TContactDBModel& ADB) {
    TObjectList<TKtNimbraSyncQueue> queue;
    // An ASSERT cannot be used in a function that returns a value, so a failed listing is recorded
    // and the jobs read so far are still returned.
    EXPECT_TRUE(ADB.ListNimbraSyncQueue(queue));
    TJobs jobs;
    for (const auto& job : queue)
        jobs.emplace_back(job->FDealType, job->FDealContactID);
    return jobs;
}

// A contact's stored state, for comparing before and after.
struct TState {
    std::vector<TContactVersionItem> Items;
    QString Tags;
    QByteArray Photo;
    // Compares the items as a vector, so their order counts as well as their content.
    bool operator==(const TState&) const = default;
};

inline TState StateOf(TContactDBModel& ADB, int AContactID) {
    TState state;
    TContactVersion current;
    // A contact without a current version yields an empty state, equal to TState{}.
    if (!ADB.GetCurrentContactVersion(AContactID, current))
        return state;
    state.Items = current.Items;
    state.Tags = current.Tags;
    QFile photo(ADB.GenerateContactPhoto(AContactID));
    // A photo file that cannot be opened leaves Photo empty, just as an empty file would.
    if (photo.open(QIODevice::ReadOnly))
        state.Photo = photo.readAll();
    return state;
}

class TContactsFixture : public TStoreFixture {
protected:
    // Adds a contact through the repository and returns its id.
    int Add(std::initializer_list<TTypedContent> AItems) {
        // The id is read from the contact after AddContact, which takes it by reference;
        // MakeContact had set it to 0.
        TKtContact contact = MakeContact(AItems);
        EXPECT_TRUE(FModel->AddContact(contact));
        return contact.FContactID;
    }
    int QueryInt(const QString& ASQL, const QVariantList& AParams = {}) {
        TSQLiteQuery q(FModel->SQLiteDB(), ASQL, AParams);
        // Takes the first column of the first row; -1 means that there was no row.
        return q.Next() ? int(q.Int(0)) : -1;
    }
    QString QueryText(const QString& ASQL, const QVariantList& AParams = {}) {
        TSQLiteQuery q(FModel->SQLiteDB(), ASQL, AParams);
        return q.Next() ? q.Text(0) : QStringLiteral("<no row>");
    }
    int ItemCount(int AContactID) {
        // The table holds one row per item, so this counts a contact's items and gives 0, not -1,
        // for an unknown contact.
        return QueryInt(QStringLiteral("SELECT COUNT(*) FROM AB_Contacts WHERE ContactID = ?"), {AContactID});
    }
    // Puts an old time on the contact's name item, to see whether it moves.
    void AgeNameItem(int AContactID) {
        // FieldID 1 is the name, as FieldOf(tName) gives. The update bypasses the repository, so
        // only the time changes.
        FModel->SQLiteDB().Exec(QStringLiteral("UPDATE AB_Contacts SET UpdateTime = '2001-2-3 4:05:06' "
                                               "WHERE ContactID = ? AND FieldID = 1"),
                                {AContactID});
    }
    QString NameTime(int AContactID) {
        return QueryText(
            QStringLiteral("SELECT UpdateTime FROM AB_Contacts WHERE ContactID = ? AND FieldID = 1"),
            {AContactID});
    }
    // A real SQLite failure for writes that match AWhen (a trigger).
    void FailWrites(const QString& AEvent, const QString& ATable, const QString& AWhen) {
        // ABORT undoes the refused statement but leaves an open transaction open. The trigger is
        // named after the event alone, so one database takes one trigger per event. AWhen is
        // pasted in as SQL and may refer to NEW or OLD.
        FModel->SQLiteDB().ExecScript(QStringLiteral("CREATE TRIGGER fail_%1 BEFORE %1 ON %2 WHEN %3 BEGIN "
                                                     "SELECT RAISE(ABORT, 'refused'); END;")
                                          .arg(AEvent, ATable, AWhen));
    }
    void WriteFile(const QString& AFile, const QByteArray& ABytes) {
        QFile f(AFile);
        // A failed ASSERT leaves only this method; the calling test runs on. Existing content is
        // replaced, and the file is closed when f goes out of scope.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ABytes);
    }
};
