#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <vector>

// The kept versions of contacts and the trash, in the account's own contact
// database (tables AB_ContactHistory and AB_HistoryPhotos, made when the
// database is opened).
//
// Before a contact changes, its state (items, tag text, photo) is kept as a
// version with the time and the cause. A deleted contact leaves the contact
// tables: its last version, marked as trashed, is all that is left of it, so
// no list, count, search, export or sync step can see it. Restoring it
// writes that version back as a live contact.
//
// A version's items are kept as JSON, [[FieldID, FieldTypeID, "Content"], ...]
// in stored order; its photo as the PNG's SHA-256 naming a row of
// AB_HistoryPhotos, so a photo kept by many versions is stored once.

// Why a version was kept: stored in English, shown through the translator.
namespace KtHistoryCause {
inline const QString Edited = QStringLiteral("edited");
inline const QString TagsChanged = QStringLiteral("tags changed");
inline const QString ChangedBySync = QStringLiteral("changed by sync");
inline const QString RemovedBySync = QStringLiteral("removed by sync");
inline const QString Deleted = QStringLiteral("deleted");
inline const QString Imported = QStringLiteral("imported");
inline const QString Restored = QStringLiteral("restored");
inline const QString BookRestored = QStringLiteral("address book restored");
inline const QString Merged = QStringLiteral("merged");
} // namespace KtHistoryCause

// How long versions are kept: every version for kHistoryKeptDays, and the
// newest kHistoryKeptVersions of each contact (and a trashed one) whatever
// their age.
inline constexpr int kHistoryKeptDays = 30;
inline constexpr int kHistoryKeptVersions = 20;

struct TContactVersionItem {
    int FieldID = 0;
    int FieldTypeID = 0;
    QString Content;
    bool operator==(const TContactVersionItem&) const = default;
};

struct TContactVersion {
    int ID = 0; // 0: the contact's current state, not a kept version
    int ContactID = 0;
    qint64 Time = 0; // seconds since 1970 (UTC)
    QString Cause;
    QString Name;
    QString Tags;
    std::vector<TContactVersionItem> Items;
    QString PhotoHash; // empty: no photo
    bool Trashed = false;
};

// A contact's state read before a change that may change nothing: kept
// as a version only when the contact differs afterwards, so an unchanged
// contact costs two reads and no write.
struct TPendingVersion {
    TContactVersion State;
    QByteArray Photo;   // the photo file's bytes, empty without one
    bool Valid = false; // the contact existed when it was read
};

// One contact in the trash.
struct TTrashEntry {
    int HistoryID = 0;
    int ContactID = 0;
    qint64 Time = 0; // when it was deleted
    QString Cause;   // KtHistoryCause::Deleted or RemovedBySync
    QString Name;
    QString Tags;
};

// What differs between two states of a contact, for the history list:
// items only in the older, only in the newer, and whether the tags or the
// photo differ.
struct TContactVersionDiff {
    std::vector<TContactVersionItem> Removed;
    std::vector<TContactVersionItem> Added;
    bool TagsChanged = false;
    bool PhotoChanged = false;
    bool Empty() const { return Removed.empty() && Added.empty() && !TagsChanged && !PhotoChanged; }
};
TContactVersionDiff CompareContactVersions(const TContactVersion& AOlder, const TContactVersion& ANewer);

class TSQLiteDatabase;
// The state of every contact of user AUserID in ADB (any contact database,
// a snapshot too) as versions with ID 0 and no photo, by contact number.
// Raises ESQLiteError when ADB cannot be read.
bool ReadContactStates(TSQLiteDatabase& ADB, int AUserID, std::vector<TContactVersion>& AStates);

// The JSON of a version's items, and back (false for text that is not a
// list of [number, number, text]).
QString ContactVersionItemsJson(const std::vector<TContactVersionItem>& AItems);
bool ParseContactVersionItems(const QString& AJson, std::vector<TContactVersionItem>& AItems);
