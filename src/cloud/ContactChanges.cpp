// The person's changes of contacts, each with the upload or delete job that
// carries it to the service: the one place where a window's save, tag
// change or delete becomes rows and jobs.
#include "ContactDBModel.h"
#include "ContactStoreSQL.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

using namespace kt::store;

bool TContactDBModel::QueueContactUpload(int AContactID) {
    std::lock_guard lock(FMutex);
    if (const int serviceID = GetNimbraContactIDByContactID(AContactID); serviceID != 0)
        return AddContactToNimbraQueue(ndtUpdate, serviceID);
    return AddContactToNimbraQueue(ndtAdd, AContactID);
}

bool TContactDBModel::ReplaceContactTagsAndQueue(TKtContact& AContact, const QString& ATags,
                                                 int* AVersionID) {
    std::lock_guard lock(FMutex);
    if (AVersionID)
        *AVersionID = 0;
    if (ATags == AContact.FContactTags)
        return true;
    const TPendingVersion before = ReadPendingVersion(AContact.FContactID, KtHistoryCause::TagsChanged);
    if (!UpdateContactTags(AContact.FContactID, ATags))
        return false;
    AContact.FContactTags = ATags;
    const int version = KeepVersionIfChanged(before);
    if (AVersionID)
        *AVersionID = version;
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
    // The state before an edit is kept; a save that changed nothing drops it.
    const TPendingVersion before = ReadPendingVersion(AIsNew ? 0 : AContact.FContactID, ARequest.Cause);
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
    result.VersionID = KeepVersionIfChanged(before);
    // The upload job, whatever happened (a job is never recorded twice).
    QueueContactUpload(AContact.FContactID);
    return result;
}
