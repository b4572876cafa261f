#pragma once

#include "ContactData.h"
#include "ContactHistory.h"
#include "SQLiteDB.h"
#include "TextEncodingDetect.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The model over one user's contact database. The UI thread and the sync
// workers share one instance: every operation holds the model's mutex for
// its whole run, so statements of two operations never interleave. The
// imports are the exception: they hold it one batch (one transaction) at a
// time, so a sync step waits for a batch, not for the whole file.
//
// Writes return false on failure (earlier statements stay applied); query
// errors raise ESQLiteError to the caller.
//
// The operations live in the files of the subsystems that own them:
//   store/ContactDBModel.cpp      life, statements, catalogue initialisation
//   store/ContactRepository.cpp   contacts, items, photos, catalogue lists
//   store/ContactTags.cpp         user tags and contact tags
//   cloud/SyncBookkeeping.cpp     sync queue and service identifiers
//   cloud/ContactChanges.cpp      the person's changes with their upload jobs
//   exchange/*.cpp                vCard and CSV
// Exchange types (exchange/ExchangeCommon.h, exchange/VCardParser.h).
enum class TExportContactPart : int;
struct TVCardRecord;
// Progress of an export or import: records announced, records done, result
// and name of the last record.
using TProcessFunc =
    std::function<void(int TotalCount, int Index, bool AImportResult, const QString& AContactName)>;
// What an import does with one record of the file: store it as a new
// contact (the insert mode), leave it out, or add its items to a contact
// that exists (one the person has, or the contact an earlier record of the
// same file went to).
enum class TImportAction { Add, Skip, Merge };
struct TImportChoice {
    TImportAction Action = TImportAction::Add;
    // With Merge: the contact's id, or -(k + 1) for the contact that record
    // k (from 0) of the same file went to. A merge whose contact is gone
    // (or whose record was skipped) adds the record instead.
    int MergeInto = 0;
};
// What an import did, for the wizard's log and its closing line: records
// stored and failed, and one line for each record that was stored with
// a change (a name taken from its company, a date left out) or failed for
// a reason of its own ("Record 3: ...").
struct TImportSummary {
    // Asked of the run before it starts: the file's text encoding (Auto:
    // as detected) and, per record in file order, what to do with it;
    // records beyond the list are added.
    TFileEncoding Encoding = TFileEncoding::Auto;
    std::vector<TImportChoice> Choices;
    // Stored counts the records added and merged.
    int Stored = 0;
    int Failed = 0;
    int Added = 0;
    int Merged = 0;
    int Skipped = 0;
    QStringList Notes;
    // The contacts the run created (stored whole or in part), so that the
    // run can be undone exactly.
    std::vector<int> AddedContactIDs;
    // Set from another thread to end the run after the current record: what
    // was written so far is committed and kept; Cancelled tells it stopped.
    const std::atomic<bool>* CancelRequest = nullptr;
    bool Cancelled = false;
    bool StopRequested() const { return CancelRequest && CancelRequest->load(); }
};

// What SaveContact stores: the contact's new items and name, the items of
// removed rows, its tag text and what happens to its photo.
struct TContactSaveRequest {
    std::unique_ptr<TKtContactDBList> Items;
    QString Name;
    std::vector<int> DelItemIDs;
    QString Tags;
    enum class TPhoto { Keep, Replace, Clear } Photo = TPhoto::Keep;
    QByteArray PhotoPng; // the new photo's PNG bytes, with Replace
    // Why the contact changes, for the version of its previous state.
    QString Cause = KtHistoryCause::Edited;
};
// How SaveContact ended. Path names the photo folder or file that failed.
struct TContactSaveResult {
    enum class TError { None, Vanished, Database, PhotoFolder, PhotoFile } Error = TError::None;
    QString Path;
    // The kept version of the state before the save; 0 for a new contact
    // and for a save that changed nothing.
    int VersionID = 0;
    bool Ok() const { return Error == TError::None; }
};

// Writes that answer false keep the database's message (LastError()). The
// constructor raises ESQLiteError when the database cannot be opened; the
// exports and imports raise EExchangeError when their file fails.
class TContactDBModel {
public:
    TContactDBModel(const QString& ADBFileName, int ALoginUserID);
    ~TContactDBModel();
    TContactDBModel(const TContactDBModel&) = delete;
    TContactDBModel& operator=(const TContactDBModel&) = delete;

    int LoginUserID() const { return FLoginUserID; }
    TSQLiteDatabase& SQLiteDB() { return *FSQLiteDB; }
    // Held by every operation; recursive because operations call each other.
    std::recursive_mutex& Mutex() { return FMutex; }

    // The cause of the last operation that answered false; kept until the
    // next failure.
    QString LastError() const;
    void SetLastError(const QString& AError);

    bool ExeSQL(const TSQLStatements& AStatements);
    bool ExeSQL(const TSQLStatement& AStatement);
    bool ExeSQL(const TSQLStatement& AStatement, int& ARowsChanged);

    // Fills the field catalogue from appdata's "ktContactFields.script".
    bool InitialDBData();

    // --- Contact repository (store/ContactRepository.cpp) ---
    // Every contact of the user, ascending by contact id, with items, tags,
    // name, pinyin keys and update time (no photo).
    bool ListContacts(TKtContactList& AContactList);
    // The same for the listed contacts only (those that exist), by id.
    bool ListContacts(const std::vector<int>& AContactIDs, TKtContactList& AContactList);
    // A list read in two parts, so that a window can show the first part
    // while the rest is read: ListFirstContacts lists the ACount contacts of
    // the lowest ids and tells in ARest which ids the rest has (none when
    // those were all); ListContactsInRange then lists them, from any thread.
    struct TContactIDRange {
        int After = 0; // ids above this one
        int Last = 0;  // up to this one; 0: an empty range
        bool IsEmpty() const { return Last <= After; }
    };
    bool ListFirstContacts(int ACount, TKtContactList& AContactList, TContactIDRange& ARest);
    bool ListContactsInRange(const TContactIDRange& ARange, TKtContactList& AContactList);
    // The items of one contact in stored order; false when none was read or
    // reading failed.
    bool GetContactObj(int AContactID, TKtContactDBList& AContactObj);
    // One contact completely, photo (Base64) included; true when it has items.
    bool GetContactData(int AContactID, TKtContact& AContact);
    // Stores a new contact under GenerateContactID (set in FContactID).
    bool AddContact(TKtContact& AContact);
    // Inserts new items (FItemID 0), rewrites changed ones, deletes the items
    // of ADelItemIDList and renews the update time when something changed.
    bool EditContact(TKtContact& AContact, const std::vector<int>& ADelItemIDList);
    // Deletes the contacts' items and tags, the add jobs of contacts that no
    // longer exist, and their photo files.
    bool DelContacts(const std::vector<int>& AContactIDList);
    int GenerateContactID();
    bool IsContactItemContentChanged(const TKtContactDB& AItem);
    bool ChangeContactUpdateTime(int AContactID);
    static QString GetContactFieldValue(const TKtContact& AContact, const QString& AFieldTitle);
    static TDateTime GetContactUpdateTime(const TKtContact& AContact);
    // "<user folder><user>_<contact>_75.png"; the file need not exist.
    QString GenerateContactPhoto(int AContactID) const;
    // The contact's photo file when it exists, else the default picture.
    QString GetContactPhoto(const TKtContact* AContact) const;
    // Plain-text copy of a contact: one "Field: content (Type)" line an item.
    QString GetContactText(const TKtContact& AContact) const;
    int GetAllContactsCount();
    // The number of name items, read from an index alone: a quick count of
    // the contacts for start-up to show before it reads them.
    int GetNameItemsCount();
    int GetHaveNumContactsCount();

    // Item writing of the imports and of sync down. Contents of 500 or more
    // characters (UTF-16 units) are cut to 499, or to 498 where the 499th
    // unit would split a character in two. Outside insert mode nothing is
    // written.
    bool UpdateContactItem(int AContactID, int AFieldID, int AFieldTypeID, const QString& AContent,
                           bool IsInsertModel);
    bool UpdateContactItem(int AContactID, const QString& AFieldTitle, const QString& AFieldType,
                           const QString& AContent, bool IsInsertModel);
    // Inserts one item unless the contact has an identical one (true then).
    // The key forms find field and type by the type key alone.
    bool InsertContactItem(int AContactID, int AFieldID, int AFieldTypeID, const QString& AContent);
    bool InsertContactItem(int AContactID, int AFieldID, int AFieldTypeID, const QString& AContent,
                           int ANimbraID, int ANimbraContactID);
    bool InsertContactItem(int AContactID, const QString& AFieldTitle, const QString& AFieldType,
                           const QString& AContent);
    bool InsertContactItem(int AContactID, const QString& AFieldTitle, const QString& AFieldType,
                           const QString& AContent, int ANimbraID, int ANimbraContactID);
    int GetContactItemID(int AContactID, int AFieldID, int AFieldTypeID, const QString& AContent);
    QString GetContactTagsStr(int AContactID);

    // Look-ups by exact name.
    int GetContactIDByName(const QString& AName);
    QString GetContactNameByID(int AContactID);
    bool CheckContactNamesakeAddStatus(const QString& AName, std::vector<int>& AContactIDList);
    bool CheckContactNamesakeEditStatus(const QString& AName, int AContactID,
                                        std::vector<int>& AContactIDList);

    // Catalogue lists.
    bool ListContactFields(TObjectList<TKtContactFieldDB>& AList);
    bool ListContactFieldTypes(TObjectList<TKtContactFieldTypeDB>& AList, int AFieldID);
    // "None", every type but "OtherCompany" with column titles, then "Tags".
    bool ListContactFieldTypesAll(TObjectList<TKtContactFieldTypeDB>& AList);
    QString GetGridColumnTitle(int AFieldID, const QString& ATypeName, const QString& ATypeKey);
    QString GetContactFieldTypeNameByType(const QString& AType);
    int GetContactFieldTypeIDByType(const QString& AType);
    // The user's field type with key AFieldType and its field; false unless
    // exactly one type has the key.
    bool FindUserFieldType(const QString& AFieldType, int& AFieldID, int& AFieldTypeID);
    // While one lives, the items written to AContactID, a number just given
    // by GenerateContactID that holds no item yet, are told apart from each
    // other in memory instead of by a query per item: an import writing a
    // new contact item by item asks the database only to insert.
    class TNewContactItems {
    public:
        TNewContactItems(TContactDBModel& AModel, int AContactID);
        ~TNewContactItems();
        TNewContactItems(const TNewContactItems&) = delete;
        TNewContactItems& operator=(const TNewContactItems&) = delete;

    private:
        TContactDBModel& FModel;
    };

    // --- User tags and contact tags (store/ContactTags.cpp) ---
    // Tag texts hold each tag name in "[" and "]", one after another.
    bool ListUserTags(TObjectList<TKtUserTagsDB>& AList, int AParentID);
    bool AddUserTag(const QString& AName, int AParentID);
    bool EditUserTag(int ATagID, const QString& AName);
    bool DelUserTag(int ATagID);
    bool DelUserTagsNotInList(const QStringList& ATagNames);
    int GetUserTagIDByName(const QString& AName);
    int GenerateUserTagOrder();
    // True when AName is free for tag ATagID (0 or less: a new tag).
    bool UserTagValidate(int ATagID, const QString& AName);
    bool UpdateContactTags(int AContactID, const QString& ATags);
    QString GetContactTagsStrWithSeparator(int AContactID, const QString& ASeparator);
    // Renames (or with an empty new name removes) a tag in every tag text.
    bool ReplaceContactTags(const QString& AOldName, const QString& ANewName);
    int GetTagContactsCount(const QString& AName);

    // --- Kept versions and the trash (store/ContactHistory.cpp) ---
    // Makes the history tables when the database has none; run on opening.
    bool EnsureHistoryTables();
    // Keeps the current state of each listed contact as a version with
    // cause ACause (marked as trashed with ATrashed) and answers the version
    // ids in the order of the list, 0 for a contact that does not exist.
    // Raises ESQLiteError when the rows cannot be written.
    std::vector<int> KeepContactVersions(const std::vector<int>& AContactIDs, const QString& ACause,
                                         bool ATrashed = false);
    // One contact; 0 when it does not exist or the version cannot be kept.
    int KeepContactVersion(int AContactID, const QString& ACause);
    // Reads the contact's state before a change (ACause its cause), and
    // afterwards keeps it as a version when the contact changed; answers
    // the version's id, 0 when nothing changed or it could not be kept.
    TPendingVersion ReadPendingVersion(int AContactID, const QString& ACause);
    int KeepVersionIfChanged(const TPendingVersion& APending);
    bool GetContactVersion(int AVersionID, TContactVersion& AVersion);
    // The contact's current state as a version with ID 0; false when the
    // contact does not exist.
    bool GetCurrentContactVersion(int AContactID, TContactVersion& AVersion);
    // The contact's kept versions, newest first.
    bool ListContactVersions(int AContactID, std::vector<TContactVersion>& AVersions);
    // Stores AVersion as given (its ID is ignored; the time is now) and
    // answers its id, 0 on failure.
    int AddContactVersion(const TContactVersion& AVersion);
    // The photo of the contact's newest kept version that has one.
    QString NewestHistoryPhotoHash(int AContactID);
    // The PNG bytes of a kept photo; empty when none has that hash.
    QByteArray GetHistoryPhoto(const QString& AHash);
    // The trash, most recently deleted first.
    bool ListTrash(std::vector<TTrashEntry>& AEntries);
    int GetTrashCount();
    // Erases trashed contacts for good, with all their kept versions.
    bool DeleteFromTrash(const std::vector<int>& AHistoryIDs);
    bool EmptyTrash();
    // Removes the versions kept longer than kHistoryKeptDays before ANow,
    // except the newest kHistoryKeptVersions of each contact and the trash,
    // then the photos no version names. Answers the versions removed, -1
    // on failure.
    int PurgeContactHistory(qint64 ANow);
    // The time versions are stamped with (seconds since 1970, UTC); tests
    // set their own clock.
    qint64 HistoryNow() const;
    void SetHistoryClock(std::function<qint64()> AClock);

    // --- Sync bookkeeping (cloud/SyncBookkeeping.cpp) ---
    // Queue jobs: DealType is a TNimbraDealType, ndtAdd with the local
    // contact id, ndtUpdate and ndtDelete with the contact's service id. A job is never recorded twice; the
    // result may be ignored (a lost job waits for the next change).
    bool AddContactToNimbraQueue(int DealType, int AContactID);
    void AddContactListToNimbraQueue(int DealType, const std::vector<int>& AList);
    // Around a change of many contacts in batches: a page cache of 128 MB
    // while it runs, SQLite's default of 2 MB again after it. Pairs nest:
    // the outermost End restores the default.
    void BeginBulkChange();
    void EndBulkChange();
    int GetNimbraQueueCount();
    bool IsContactIDInNimbraQueue(int AContactID);
    bool ListNimbraSyncQueue(TObjectList<TKtNimbraSyncQueue>& ANimbraSyncQueue);
    bool DelNimbraSyncQueueItem(int AItemID);
    bool DelNimbraSyncQueueItems(const std::vector<int>& AItemIDList);
    bool ModifyNimbraQueueItemDealType(int AItemID, int DealType);
    bool IncNimbraSyncQueueItemDealCount(int AItemID);
    int GetNimbraSyncQueueItemDealCount(int AItemID);
    // Service identifiers; 0 unless exactly one row matches.
    int GetContactItemIDByNimbraID(int ANimbraID);
    int GetNimbraIDByContactItemID(int AItemID);
    int GetContactIDByNimbraContactID(int ANimbraContactID);
    int GetNimbraContactIDByContactID(int AContactID);
    bool WriteNimbraInfoToDB(int AContactID, const TKtContactDB& AContactObjItem);
    // Merging of service contacts (ContactID and item ids are the service's).
    bool SyncContact(TKtContact& AContactData, int& AContactID, int& ADealType);
    bool AddContactEx(TKtContact& AContactData, int& NewContactID);
    bool EditContactEx(TKtContact& AContactData);
    bool SyncContactTags(int AContactID, const QString& AContactTags);
    bool SyncUserTags(const QString& AUserTagName);
    // Deletes the contacts that were on the service once and that it no
    // longer lists; never a contact with a pending add job.
    bool DelContactsNotOnNimbra(const TKtContactList& AContactList, int& RowsAffected);

    // --- The person's changes with their upload jobs (cloud/ContactChanges.cpp) ---
    // Queues the upload of a changed contact: an update job when the service
    // knows the contact, else an add job.
    bool QueueContactUpload(int AContactID);
    // Stores a new contact (AIsNew) or the edit of a stored one: items, tags
    // and photo, then queues its upload job, whatever happened (a job is
    // never recorded twice). After a save the record holds what is stored;
    // a failed edit leaves it as stored too; a failed add keeps the new
    // items. An edit of a contact that is gone stores nothing (Vanished).
    TContactSaveResult SaveContact(TKtContact& AContact, bool AIsNew, TContactSaveRequest ARequest);
    // Gives the contact the tag text ATags and queues its upload; true
    // without a write when the text is unchanged. The record follows the
    // stored text.
    // AVersionID receives the kept version of the previous state (0 when
    // nothing changed).
    bool ReplaceContactTagsAndQueue(TKtContact& AContact, const QString& ATags, int* AVersionID = nullptr);
    // Moves the contacts to the trash in one transaction: their service ids
    // are read, their state kept as trashed versions with cause ACause, the
    // contacts deleted (DelContacts) and one delete job queued per contact
    // the service knows. ATrashIDs receives the trash entries in the order
    // of the list (0 for an id that named no contact). False leaves the
    // database as it was (photo files are removed only after the commit).
    bool DeleteContacts(const std::vector<int>& AContactIDList,
                        const QString& ACause = KtHistoryCause::Deleted,
                        std::vector<int>* ATrashIDs = nullptr);
    // Brings trashed contacts back as live ones, each under its old number
    // when that is free: items, tags (user tags that are gone are made
    // again) and photo, then queues their add jobs. ARestored receives the
    // contact ids in the order of the list, 0 for an entry not in the
    // trash. False leaves the database as it was.
    bool RestoreFromTrash(const std::vector<int>& AHistoryIDs, std::vector<int>* ARestored = nullptr);
    // Writes a kept version back over its live contact like an edit (items,
    // tags, photo; the replaced state kept with cause ACause) and queues its
    // upload. Vanished when the contact is not live.
    TContactSaveResult RestoreContactVersion(int AVersionID,
                                             const QString& ACause = KtHistoryCause::Restored);
    // The same for a state given whole (its ID is not read): the contact
    // AState.ContactID gets its items, tags and photo; with APhotoPng, those
    // bytes (empty: no photo) instead of the photo AState names.
    TContactSaveResult RestoreContactState(const TContactVersion& AState, const QString& ACause,
                                           const QByteArray* APhotoPng = nullptr);

    // --- vCard and CSV (exchange/) ---
    // vCard writer (exchange/VCardWriter.cpp)
    TSQLStatement GetExportContactsSQLStr(TExportContactPart AExportContactPart, const QString& AExtraParam);
    bool ExportContactsVCF(const QString& AFilename, TExportContactPart AExportContactPart,
                           const TProcessFunc& AProcessFunc, int AExportContactsCount,
                           const QString& AExtraParam);
    QString GetContactVCFText(const TKtContact& AContactData);
    static QString GetVCFItem(const QString& fieldTitle, const QString& fieldType, const QString& content);
    static bool ImageToBase64(const QString& AFilename, QString& ABase64Str);
    // vCard reader (exchange/VCardReader.cpp)
    bool ImportContactsVCF(const QString& AFilename, int AImportContactsCount,
                           const TProcessFunc& AProcessFunc, bool IsInsertModel,
                           TImportSummary* ASummary = nullptr);
    bool WriteVCardToDB(const TVCardRecord& AVCard, int& AContactID, QString& AContactName,
                        bool IsInsertModel);
    bool WriteVCardToDB(const QStringList& AVCardStrings, int& AContactID, bool IsInsertModel);
    static bool CheckVCard(const QStringList& AVCardStrings, QString& AName);
    static QStringList GetContactItemByFieldFromVCard(const QStringList& AVCardString,
                                                      const QString& AFieldTitle, const QString& AFieldType);
    static QString GetContactFieldTypeByContentFromVCard(const QStringList& AVCardString,
                                                         const QString& AFieldTitle, const QString& AContent);
    static bool Base64ToImage(const QString& ABase64Str, const QString& AFilename);
    static int GetVCardRecordCount(const QString& AFilename);
    // CSV writer and reader (exchange/CsvWriter.cpp, exchange/CsvReader.cpp)
    bool GetContactFieldTypes(QStringList& AFieldTypeList);
    bool ExportContactsCSV(const QString& AFilename, TExportContactPart AExportContactPart,
                           const TProcessFunc& AProcessFunc, int AExportContactsCount,
                           const QString& AExtraParam);
    bool ImportContactsCSV(const QString& AFilename, int AImportContactsCount,
                           const TProcessFunc& AProcessFunc, bool IsInsertModel,
                           const TObjectList<TKtCSVFieldMapping>& ACSVFieldMappingList,
                           TImportSummary* ASummary = nullptr);
    static int GetCSVRecordCount(const QString& AFilename);

private:
    bool ReadContactList(TKtContactList& AContactList, const std::vector<int>* AContactIDs,
                         const TContactIDRange* ARange = nullptr);
    // The contact's state with its photo file's bytes.
    bool ReadCurrentState(int AContactID, TContactVersion& AVersion, QByteArray& APhoto);
    // DelContacts without the photo files (for a caller that removes them
    // after its own commit).
    bool DelContactRows(const std::vector<int>& AContactIDList);
    // Removes the contacts' photo files; one that cannot be removed stays.
    void RemoveContactPhotos(const std::vector<int>& AContactIDList);

    std::unique_ptr<TSQLiteDatabase> FSQLiteDB;
    int FLoginUserID = 0;
    std::recursive_mutex FMutex;
    std::function<qint64()> FHistoryClock;
    int FBulkDepth = 0; // BeginBulkChange calls without their End
    // The catalogue's types by key, as FindUserFieldType answers them (a
    // type id of 0: no type or more than one). The catalogue is written
    // only when the database is made, so the answers hold while it is open.
    struct TFieldTypeIDs {
        int FieldID = 0, FieldTypeID = 0;
    };
    QHash<QString, TFieldTypeIDs> FFieldTypeIDs;
    // The contact of the living TNewContactItems (0: none) and the items
    // written to it ("field/type/content").
    int FNewContactID = 0;
    QSet<QString> FNewContactItems;
    mutable std::mutex FErrorMutex;
    QString FLastError;
};

// Makes sure a user's contact database exists: copies the template into the
// user's folder and fills its catalogue. False when the template or script
// is missing or the copy or initialisation fails; then nothing is left
// behind that a later start would take for a good database.
bool PrepareUserContactDB(const QString& ADBFileName, int ALoginUserID);
