// The person's changes of contacts, each with the upload or delete job that
// carries it to the service: the one place where a window's save, tag
// change or delete becomes rows and jobs.
#include "ContactDBModel.h"
#include "ContactStoreSQL.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sqlite3.h>

using namespace kt::store;

bool TContactDBModel::QueueContactUpload(int AContactID) {
    std::lock_guard lock(FMutex);
    if (const int serviceID = GetNimbraContactIDByContactID(AContactID); serviceID != 0)
        return AddContactToNimbraQueue(ndtUpdate, serviceID);
    return AddContactToNimbraQueue(ndtAdd, AContactID);
}

bool TContactDBModel::ReplaceContactTagsAndQueue(TKtContact& AContact, const QString& ATags) {
    std::lock_guard lock(FMutex);
    if (ATags == AContact.FContactTags)
        return true;
    if (!UpdateContactTags(AContact.FContactID, ATags))
        return false;
    AContact.FContactTags = ATags;
    QueueContactUpload(AContact.FContactID);
    return true;
}

namespace {

// Writes the photo file whole or not at all: a failed write keeps the
// previous photo.
TContactSaveResult WriteContactPhoto(const QString& APath, const QByteArray& APng) {
    using E = TContactSaveResult::TError;
    const QString folder = QFileInfo(APath).absolutePath();
    if (!QDir().mkpath(folder))
        return {E::PhotoFolder, folder};
    QSaveFile file(APath);
    if (APng.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(APng) != APng.size() ||
        !file.commit())
        return {E::PhotoFile, APath};
    return {};
}

} // namespace

TContactSaveResult TContactDBModel::SaveContact(TKtContact& AContact, bool AIsNew,
                                                TContactSaveRequest ARequest) {
    using E = TContactSaveResult::TError;
    std::lock_guard lock(FMutex);
    std::unique_ptr<TKtContactDBList> previousItems = std::move(AContact.FContactObj);
    const QString previousName = AContact.FContactName;
    AContact.FContactObj = std::move(ARequest.Items);
    AContact.FContactName = ARequest.Name;

    TContactSaveResult result;
    if (AIsNew) {
        if (!AddContact(AContact))
            result.Error = E::Database;
    } else if (GetContactNameByID(AContact.FContactID).isEmpty()) {
        result.Error = E::Vanished;
    } else if (!EditContact(AContact, ARequest.DelItemIDs)) {
        result.Error = E::Database;
    }
    if (result.Ok() && ARequest.Tags != AContact.FContactTags) {
        if (UpdateContactTags(AContact.FContactID, ARequest.Tags))
            AContact.FContactTags = ARequest.Tags;
        else
            result.Error = E::Database;
    }
    if (result.Ok() && ARequest.Photo != TContactSaveRequest::TPhoto::Keep) {
        const QString path = GenerateContactPhoto(AContact.FContactID);
        if (ARequest.Photo == TContactSaveRequest::TPhoto::Clear) {
            if (QFileInfo::exists(path))
                QFile::remove(path);
        } else {
            result = WriteContactPhoto(path, ARequest.PhotoPng);
            if (result.Ok())
                ChangeContactUpdateTime(AContact.FContactID);
        }
    }

    if (result.Ok()) {
        AContact.FContactObj.reset();
        GetContactData(AContact.FContactID, AContact);
        AContact.FUpdateTime = GetContactUpdateTime(AContact);
    } else if (!AIsNew) {
        // A write that failed half way: the record shows what is stored.
        TKtContact stored;
        if (GetContactData(AContact.FContactID, stored)) {
            AContact.FContactObj = std::move(stored.FContactObj);
            AContact.FContactName = stored.FContactName;
            AContact.FContactTags = stored.FContactTags;
        } else {
            AContact.FContactObj = std::move(previousItems);
            AContact.FContactName = previousName;
        }
    }
    // The upload job, whatever happened (a job is never recorded twice).
    QueueContactUpload(AContact.FContactID);
    return result;
}

bool TContactDBModel::DeleteContacts(const std::vector<int>& AContactIDList) {
    std::lock_guard lock(FMutex);
    sqlite3* db = FSQLiteDB->Handle();
    const bool own = sqlite3_get_autocommit(db) != 0;
    if (own && sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    auto rollback = [&] {
        if (own && sqlite3_get_autocommit(db) == 0)
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    };
    std::vector<int> serviceIDs;
    try {
        // The service ids are read while the rows still exist.
        for (const auto& chunk : SplitIDs(AContactIDList)) {
            QVariantList params{FLoginUserID};
            params += ToParams(chunk);
            const std::vector<int> found = QueryIntegers(
                *FSQLiteDB,
                {QStringLiteral("SELECT NimbraContactID FROM AB_Contacts WHERE UserID = ? AND FieldID = 1 "
                                "AND IFNULL(NimbraContactID, 0) <> 0 AND ContactID IN (") +
                     SQLPlaceholders(chunk.size()) + QLatin1Char(')'),
                 params});
            serviceIDs.insert(serviceIDs.end(), found.begin(), found.end());
        }
    } catch (const std::exception& e) {
        SetLastError(QString::fromUtf8(e.what()));
        return rollback();
    }
    if (!DelContactRows(AContactIDList))
        return rollback();
    for (int serviceID : serviceIDs)
        if (!AddContactToNimbraQueue(ndtDelete, serviceID))
            return rollback();
    if (own && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        return rollback();
    if (own)
        RemoveContactPhotos(AContactIDList);
    return true;
}
