#pragma once

#include "NimbraWorker.h"

#include <QStringList>

#include <mutex>

class TSyncWriteBatch;

// The sync-down worker: while a cloud session is open and the queue is
// empty, it fetches the service's contacts and tags and merges them into
// the local database, reporting each step to the main window.
class TSyncContactsDownThread : public TNimbraWorkerThread {
public:
    TSyncContactsDownThread(const TNimbraWorkerContext& AContext, std::mutex* APassMutex);
    ~TSyncContactsDownThread() override;

    // One pass: contact listing, tag listing, tag tree (the loop's body).
    // Nothing happens when jobs are queued.
    void RunPass();

    // Rows asked for in one listing request; a listing with more contacts
    // than that is fetched page by page.
    int FPageSize = 1000;
    // Contacts merged in one commit; their status lines and list routines
    // follow the commit, one by one.
    static constexpr size_t kContactsPerCommit = 50;

    int FTotalCount = 0;
    int FDealIndex = 0;
    QString FMessage;
    int FContactID = 0;
    int FDealType = ndtNone; // a TNimbraDealType
    const TKtContactList* FContactList = nullptr;

    // The tags the service has listed for this local user (and cloud
    // account) so far; kept in the user's data folder.
    QString ListedTagsFile() const;

protected:
    void Execute() override;

private:
    // False when the listing failed, was incomplete or was abandoned.
    bool ContactListing();
    void TagListing();
    // Merges one contact inside ABatch (which a photo download commits and
    // begins again); sets FDealType and FContactID.
    void MergeContact(TKtContact& AContact, TSyncWriteBatch& ABatch);
    void DownloadPhoto(const QString& APhotoPath, int AContactID);
    void ReportStatus();
    void RunListRoutine();
    QStringList LocalTagNames(std::vector<std::pair<int, QString>>* AIDs = nullptr);
    QStringList ReadListedTags() const;
    bool WriteListedTags(const QStringList& ANames, QString* AError) const;

    std::mutex* FPassMutex;
};
