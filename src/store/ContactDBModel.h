#pragma once

#include "ContactData.h"
#include "SQLiteDB.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <vector>

// The model over one user's contact database. The UI thread and the sync
// workers share one instance: every operation holds the model's mutex for
// its whole run, so statements of two operations never interleave.
//
// Writes return false on failure (earlier statements stay applied); query
// errors raise ESQLiteError to the caller.
//
// The operations live in the files of the subsystems that own them:
//   store/ContactDBModel.cpp      life, statements, catalogue initialisation
//   store/ContactRepository.cpp   contacts, items, photos, catalogue lists
//   store/ContactTags.cpp         user tags and contact tags
//   cloud/SyncBookkeeping.cpp     sync queue and service identifiers
//   exchange/*.cpp                vCard and CSV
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

    bool ExeSQL(const TSQLStatements& AStatements);
    bool ExeSQL(const TSQLStatement& AStatement);
    bool ExeSQL(const TSQLStatement& AStatement, int& ARowsChanged);

    // Fills the field catalogue from appdata's "ktContactFields.script".
    bool InitialDBData();

    // --- Contact repository (store/ContactRepository.cpp) ---

    // --- User tags and contact tags (store/ContactTags.cpp) ---

    // --- Sync bookkeeping (cloud/SyncBookkeeping.cpp) ---

    // --- vCard and CSV (exchange/) ---

private:
    std::unique_ptr<TSQLiteDatabase> FSQLiteDB;
    int FLoginUserID = 0;
    std::recursive_mutex FMutex;
};

// Makes sure a user's contact database exists: copies the template into the
// user's folder and fills its catalogue. False when the template or script
// is missing or the copy or initialisation fails; then nothing is left
// behind that a later start would take for a good database.
bool PrepareUserContactDB(const QString& ADBFileName, int ALoginUserID);
