#include "SyncContactsDownThread.h"

#include "AppFolders.h"
#include "AtomicFile.h"
#include "ContactDBModel.h"
#include "ContactPhotoCheck.h"
#include "LangTable.h"
#include "NimbraJson.h"
#include "Session.h"
#include "SyncWriteBatch.h"
#include "UserNimbraModel.h"

#include <QFile>
#include <QSaveFile>
#include <QSet>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace {

QString Tr(const char* AText) {
    return LangTranslate(QString::fromLatin1(AText));
}
bool SessionOpen() {
    return Session::CloudType == ctNimbra;
}
QString Quoted(const QString& AText) {
    return QLatin1Char('"') + AText + QLatin1Char('"');
}

// Clears the flag however the pass ends.
struct TSyncingDownFlag {
    TSyncingDownFlag() { Session::IsSyncingDown = true; }
    ~TSyncingDownFlag() { Session::IsSyncingDown = false; }
};

} // namespace

TSyncContactsDownThread::TSyncContactsDownThread(const TNimbraWorkerContext& AContext, std::mutex* APassMutex)
    : TNimbraWorkerThread(AContext), FPassMutex(APassMutex) {}

TSyncContactsDownThread::~TSyncContactsDownThread() {
    Stop();
}

void TSyncContactsDownThread::Execute() {
    const TNimbraTimings& t = FContext.Timings;
    while (!StopRequested()) {
        if (!SessionOpen()) {
            if (!Pause(t.SyncDownIdlePause))
                return;
        } else if (!Session::IsImportingContacts && FContext.Model->GetNimbraQueueCount() == 0) {
            RunPass();
            if (!Pause(t.SyncDownInterval >= 0 ? t.SyncDownInterval : FSession.SyncDownInterval))
                return;
        } else if (!Pause(t.SyncDownBusyPause)) {
            return;
        }
    }
}

void TSyncContactsDownThread::RunPass() {
    std::unique_lock passLock(*FPassMutex);
    // Local changes reach the service before its state is pulled.
    if (FContext.Model->GetNimbraQueueCount() != 0)
        return;
    TakeSessionValues();
    TSyncingDownFlag flag;
    ContactListing();
    if (SessionOpen() && !StopRequested())
        TagListing();
    if (FContext.View)
        RunOnUi([this] { FContext.View->SyncDownTagsChanged(); });
}

void TSyncContactsDownThread::ReportStatus() {
    const QString text =
        SyncStatusText(QStringLiteral("Sync Down"), FDealIndex, FTotalCount, FMessage, NimbraStatusTime());
    if (FContext.View)
        RunOnUi([this, &text] { FContext.View->SetSyncStatus(text); });
}

void TSyncContactsDownThread::RunListRoutine() {
    if (!FContext.View)
        return;
    RunOnUi([this] {
        switch (FDealType) {
        case ndtAdd:
            FContext.View->SyncDownContactAdded(FContactID);
            break;
        case ndtUpdate:
            FContext.View->SyncDownContactUpdated(FContactID);
            break;
        case ndtDelete:
            if (FContactList)
                FContext.View->SyncDownContactsRemoved(*FContactList);
            break;
        default:
            break;
        }
    });
}

bool TSyncContactsDownThread::ContactListing() {
    TContactDBModel& db = *FContext.Model;
    TKtContactList all;
    TListingPages pages;
    FDealIndex = 0;
    FTotalCount = 0;
    for (;;) {
        const THttpReply reply = FIdHTTP.Post(Url(NimbraPath::ListContact),
                                              {{QStringLiteral("limit"), QString::number(FPageSize)},
                                               {QStringLiteral("start"), QString::number(pages.Received())},
                                               {QStringLiteral("searchKey"), QString()},
                                               {QStringLiteral("tag"), QString()}});
        TContactListing page;
        try {
            if (!reply.Ok)
                throw ENimbraReplyError(reply.Error);
            page = ReadContactListing(reply.Body);
        } catch (const ENimbraReplyError& e) {
            FMessage = e.Message(); // not shown; nothing is removed
            return false;
        }
        std::vector<int> ids;
        for (const auto& row : page.Rows)
            ids.push_back(row->FContactID);
        const bool gotRows = pages.AddPage(page.Total, ids);
        FTotalCount = page.Total;

        // A group of contacts is merged in one commit; then, once the
        // interface may read them, each gets its status line, list routine
        // and pause in turn. Nothing waits for the interface thread while
        // the batch holds the model.
        struct TMerged {
            QString Message;
            int DealType = ndtNone;
            int ContactID = 0;
        };
        for (size_t first = 0; first < page.Rows.size();) {
            const size_t last = std::min(page.Rows.size(), first + kContactsPerCommit);
            std::vector<TMerged> merged;
            bool committed = false;
            {
                TSyncWriteBatch batch(db);
                for (size_t i = first; i < last; ++i) {
                    if (i > first && (!SessionOpen() || StopRequested()))
                        break;
                    TKtContact& contact = *page.Rows[i];
                    FDealType = ndtNone;
                    FContactID = 0;
                    const QString message = Tr("Contact") + QLatin1Char(' ') + Quoted(contact.FContactName);
                    MergeContact(contact, batch);
                    merged.push_back({message, FDealType, FContactID});
                }
                committed = batch.Commit();
            }
            for (size_t k = 0; k < merged.size(); ++k) {
                all.push_back(std::move(page.Rows[first + k]));
                ++FDealIndex;
                FMessage = merged[k].Message;
                ReportStatus();
                FDealType = committed ? merged[k].DealType : ndtNone;
                FContactID = committed ? merged[k].ContactID : 0;
                RunListRoutine();
                if (!SessionOpen() || StopRequested())
                    return false; // abandoned: nothing is removed in this pass
                if (!Pause(FContext.Timings.SyncDownContactPause))
                    return false;
            }
            if (merged.size() < last - first)
                return false; // the session ended while the group was merged
            first = last;
        }
        if (!gotRows || !pages.NeedsMore())
            break;
    }
    // Local contacts go only when the service's whole list is known.
    if (!pages.IsComplete())
        return false;
    if (db.GetAllContactsCount() != int(all.size())) {
        int rows = 0;
        db.DelContactsNotOnNimbra(all, rows);
        if (rows > 0) {
            FDealIndex = FTotalCount = int(all.size());
            FMessage = Tr("Delete");
            FDealType = ndtDelete;
            FContactList = &all;
            RunListRoutine();
            FContactList = nullptr;
        }
    }
    return true;
}

void TSyncContactsDownThread::MergeContact(TKtContact& AContact, TSyncWriteBatch& ABatch) {
    TContactDBModel& db = *FContext.Model;
    const int serviceID = AContact.FContactID;
    // A local change made while this pass runs waits in the queue: the
    // service's older copy must not overwrite it. The contact keeps its
    // place in the list so it is not taken for removed.
    const int localID = db.GetContactIDByNimbraContactID(serviceID);
    if (localID != 0 && db.IsContactIDInNimbraQueue(serviceID)) {
        AContact.FContactID = localID;
        return;
    }
    // A service contact without a name (uploaded by an older client) could
    // never be matched again: the contact's service identifier is read from
    // its name item, so each pass would add one more local copy. It is left
    // on the service and not taken in; it stands for no local contact.
    if (TContactDBModel::GetContactFieldValue(AContact, QStringLiteral("Name")).isEmpty()) {
        AContact.FContactID = 0;
        return;
    }
    // The local state before the service's copy replaces it is kept; a
    // pass that changed nothing drops it again.
    const TPendingVersion before = db.ReadPendingVersion(localID, KtHistoryCause::ChangedBySync);
    int dealType = ndtNone;
    int contactID = 0;
    if (!db.SyncContact(AContact, contactID, dealType) || contactID == 0) {
        db.KeepVersionIfChanged(before);
        return; // failed, or waits to be deleted on the service
    }
    if (FSession.SyncDownWithPhoto && AContact.FContactPhoto != kDefaultNimbraPhoto &&
        IsServicePhotoPath(AContact.FContactPhoto)) {
        // The network is never waited for with the model held.
        if (!ABatch.Commit()) {
            ABatch.Begin();
            return; // the database dropped the merge; the next pass brings it again
        }
        DownloadPhoto(AContact.FContactPhoto, contactID);
        ABatch.Begin();
    }
    db.SyncContactTags(contactID, AContact.FContactTags);
    db.KeepVersionIfChanged(before);
    FDealType = dealType;
    FContactID = contactID;
}

void TSyncContactsDownThread::DownloadPhoto(const QString& APhotoPath, int AContactID) {
    if (!IsServicePhotoPath(APhotoPath))
        return;
    // Only a picture of sane size in a 200 reply replaces the photo, and it
    // replaces it whole (a temporary file renamed over it): a failed,
    // cut-off or hostile download leaves the old photo as it was.
    const THttpReply reply = FIdHTTP.Get(Url(APhotoPath), kMaxContactPhotoBytes);
    if (!reply.Ok || reply.Status != 200 || !IsAcceptableContactPhoto(reply.Body))
        return;
    QSaveFile file(FContext.Model->GenerateContactPhoto(AContactID));
    if (file.open(QIODevice::WriteOnly) && file.write(reply.Body) == reply.Body.size())
        file.commit();
}

// --- tags ---

QStringList TSyncContactsDownThread::LocalTagNames(std::vector<std::pair<int, QString>>* AIDs) {
    QStringList names;
    QSet<int> seen;
    std::vector<int> parents{0};
    while (!parents.empty()) {
        const int parent = parents.back();
        parents.pop_back();
        TObjectList<TKtUserTagsDB> tags;
        FContext.Model->ListUserTags(tags, parent);
        for (const auto& tag : tags) {
            if (seen.contains(tag->FID))
                continue;
            seen.insert(tag->FID);
            names << tag->FName;
            if (AIDs)
                AIDs->push_back({tag->FID, tag->FName});
            parents.push_back(tag->FID);
        }
    }
    return names;
}

QString TSyncContactsDownThread::ListedTagsFile() const {
    return GetUserDataPath(FContext.Model->LoginUserID()) + QStringLiteral("NimbraListedTags.json");
}

QStringList TSyncContactsDownThread::ReadListedTags() const {
    QFile file(ListedTagsFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const auto doc = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    QStringList names;
    // A record of another cloud account counts for nothing.
    if (!doc.is_object() || doc.value("AccountID", -1) != FSession.NimbraUserID || !doc.contains("Tags") ||
        !doc["Tags"].is_array())
        return names;
    for (const auto& name : doc["Tags"])
        if (name.is_string())
            names << QString::fromStdString(name.get<std::string>());
    return names;
}

bool TSyncContactsDownThread::WriteListedTags(const QStringList& ANames, QString* AError) const {
    nlohmann::ordered_json doc;
    doc["AccountID"] = FSession.NimbraUserID;
    doc["Tags"] = nlohmann::ordered_json::array();
    for (const QString& name : ANames)
        doc["Tags"].push_back(name.toStdString());
    // A record that cannot be written whole keeps the previous one.
    return WriteFileAtomically(
        ListedTagsFile(),
        QByteArray::fromStdString(doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)),
        AError);
}

void TSyncContactsDownThread::TagListing() {
    TContactDBModel& db = *FContext.Model;
    const THttpReply reply = FIdHTTP.Post(Url(NimbraPath::ListTags), {{QStringLiteral("UserID"), QString()}});
    TTagListing listing;
    try {
        if (!reply.Ok)
            throw ENimbraReplyError(reply.Error);
        listing = ReadTagListing(reply.Body);
    } catch (const ENimbraReplyError& e) {
        FMessage = e.Message();
        return;
    }
    FTotalCount = listing.Total;
    FDealIndex = 0;
    QStringList names;
    for (const QString& name : listing.Names) {
        db.SyncUserTags(name);
        names << name;
        ++FDealIndex;
        FMessage = Tr("Tag") + QLatin1Char(' ') + Quoted(name);
        ReportStatus();
        if (!SessionOpen() || StopRequested())
            return; // abandoned: nothing is removed
        if (!Pause(FContext.Timings.SyncDownTagPause))
            return;
    }
    // Drop the tags the service listed once and no longer lists; a tag the
    // user made here that the service never saw stays.
    const QStringList everListed = ReadListedTags();
    std::vector<std::pair<int, QString>> localTags;
    const QStringList localNames = LocalTagNames(&localTags);
    const QStringList dropped = TagsDroppedByService(localNames, names, everListed);
    for (const auto& [id, name] : localTags)
        if (dropped.contains(name))
            db.DelUserTag(id);
    QString error;
    if (!WriteListedTags(TagsListedRecord(names, everListed, LocalTagNames()), &error)) {
        FMessage = FillFormat(Tr("Cannot write file \"%s\": %s"), {ListedTagsFile(), error});
        ReportStatus();
    }
}
