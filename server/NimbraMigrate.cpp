/*
 * Copies a whole store into another through an import sink: constants, then each account with its
 * tags followed by its contacts and photos, then the sessions. Commit is called only after the
 * counts of both stores have been compared. An empty result means success; otherwise the text
 * gives the reason, and exceptions end up there too.
 */
#include "NimbraServer.h"

#include <ostream>

namespace nimbra {

namespace {

void PrintCounts(std::ostream& ALog, const char* AWhat, const TStoreCounts& ACounts) {
    ALog << AWhat << ": " << ACounts.Accounts << " accounts, " << ACounts.Sessions << " sessions, "
         << ACounts.Constants << " constants, " << ACounts.Contacts << " contacts, " << ACounts.Items
         << " items (" << ACounts.ContentBytes << " bytes), " << ACounts.Tags << " tags, "
         << ACounts.ContactTags << " contact tags, " << ACounts.Photos << " photos (" << ACounts.PhotoBytes
         << " bytes)\n";
}

} // namespace

std::string MigrateStore(TNimbraStore& AFrom, TNimbraStore& ATo, std::ostream& ALog) {
    try {
        const TStoreCounts source = AFrom.Counts();
        PrintCounts(ALog, "source", source);
        auto sink = ATo.BeginImport();
        if (!sink)
            return "the target store cannot take a whole store";
        for (const auto& [name, value] : AFrom.ListConstants())
            sink->Constant(name, value);
        const std::int64_t kPage = 500;
        for (const TNimbraAccount& account : AFrom.ListAccounts()) {
            sink->Account(account, AFrom.ListTags(account.ID));
            std::int64_t moved = 0;
            for (;;) {
                // The number already moved is the offset of the next page: 1200 contacts come as
                // 500, 500 and 200, and the empty page at 1200 ends the loop.
                const auto contacts = AFrom.ListContacts(account.ID, kPage, moved, "", "", 0);
                if (contacts.empty())
                    break;
                std::vector<std::string> photos;
                for (const TNimbraContact& c : contacts) {
                    // Only contacts with a photo add an entry, so positions differ: if the first
                    // and third contact have one, the third's is photos[1].
                    if (!c.HasPhoto)
                        continue;
                    auto png = AFrom.GetPhoto(account.ID, c.ContactID);
                    if (!png)
                        return "the photo of contact " + std::to_string(c.ContactID) + " cannot be read";
                    photos.push_back(std::move(*png));
                }
                sink->Contacts(account.ID, contacts, photos);
                moved += static_cast<std::int64_t>(contacts.size());
            }
            ALog << "account \"" << account.Name << "\": " << moved << " contacts\n";
        }
        for (const TNimbraSession& session : AFrom.ListSessions())
            sink->Session(session);
        const TStoreCounts target = sink->CountsSoFar();
        PrintCounts(ALog, "target", target);
        // Tested before the target, so that a source in use is reported as such and not as a
        // faulty copy.
        if (!(AFrom.Counts() == source))
            return "the source changed while it was copied (stop every server on it first); nothing was "
                   "moved";
        if (!(target == source))
            return "the counts differ; nothing was moved";
        sink->Commit();
        ALog << "moved; the counts match\n";
        return std::string();
    } catch (const std::exception& e) {
        return std::string(e.what()) + "; nothing was moved";
    }
}

} // namespace nimbra
