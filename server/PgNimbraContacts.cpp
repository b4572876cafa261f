/*
 * Carries out an account's contact, tag, photo, address-book card and app-password operations as
 * PostgreSQL statements on pooled connections. A save takes two batches: the first opens the
 * transaction, locks the usage row, creates or stamps the contact and reads sizes, and the second
 * holds the writes and the COMMIT, with the limits checked in between. Lists of contacts and cards
 * open a read-only snapshot, which ReadItemsAndTags finishes on the same connection. Saves and
 * deletes change the totals in AccountUsage in the transaction that changes the data, so the two
 * stay in step.
 */
#include "PgNimbraDb.h"
#include "PgNimbraStore.h"

namespace nimbra {

namespace {

// What a save reads before it decides: the account's usage (its row locked
// first, so that saves and deletes of one account take their turns in any
// process), the contact (created or stamped; none: not the account's), its
// stored items and photo size.
struct TSaveReads {
    TAccountUsage Before;
    // Empty when the UPDATE in ReadForSave matched no row; the other fields below then keep their
    // defaults.
    std::optional<std::int64_t> ContactID;
    std::int64_t PhotoVersion = 0;
    std::vector<TStoredItem> Items;
    // Size of the stored photo before the save, 0 when there is none; the photo's usage change is
    // measured from it.
    std::int64_t PhotoBytes = 0;
};

// Sends the first batch and picks the results by position: 0 is BEGIN, 1 the usage, 2 the contact,
// 3 the items, 4 the photo size. A query added in between shifts these numbers. The transaction is
// still open on return, and the caller must end it.
TSaveReads ReadForSave(TPgConnection& AConn, std::int64_t AAccountID, const TNimbraContactSave& AContact,
                       std::int64_t ANow) {
    // A ContactID of 0 asks for a new contact; any other value must name one the account already
    // has.
    const bool isNew = AContact.ContactID == 0;
    // PhotoVersion rises only when the save brings a photo. A new contact thus starts at 1 with a
    // photo and at 0 without, which is why a version above 0 is read as having one.
    const std::int64_t photoStep = AContact.PhotoPng ? 1 : 0;
    std::vector<TPgQuery> first;
    first.push_back({"BEGIN", {}});
    // Comes ahead of the size queries: sizes read before the lock was granted could be changed by
    // the save it waited for, and the usage differences would be wrong.
    first.push_back({kLockUsage, TPgParams().Int(AAccountID)});
    if (isNew) {
        first.push_back({"INSERT INTO Contacts (AccountID, UpdateTime, PhotoVersion) VALUES ($1, $2, $3)"
                         " RETURNING ID, PhotoVersion",
                         TPgParams().Int(AAccountID).Int(ANow).Int(photoStep)});
    } else {
        // The account is part of the condition, so a contact of another account is neither stamped
        // nor returned, and the save ends as NotFound.
        first.push_back({"UPDATE Contacts SET UpdateTime = $3, PhotoVersion = PhotoVersion + $4"
                         " WHERE ID = $1 AND AccountID = $2 RETURNING ID, PhotoVersion",
                         TPgParams().Int(AContact.ContactID).Int(AAccountID).Int(ANow).Int(photoStep)});
        // Only the sizes travel here, not the contents. The join with Contacts keeps items of
        // another account's contact out, since this query runs even if the UPDATE matched nothing.
        first.push_back({"SELECT i.ID, octet_length(i.Content) FROM ContactItems i JOIN Contacts c"
                         " ON c.ID = i.ContactID WHERE i.ContactID = $1 AND c.AccountID = $2",
                         TPgParams().Int(AContact.ContactID).Int(AAccountID)});
        // An aggregate without GROUP BY gives one row even when no photo exists, and COALESCE
        // turns its NULL into 0, so row 0 can be read without a check.
        first.push_back({"SELECT COALESCE(SUM(octet_length(p.Png)), 0) FROM Photos p JOIN Contacts c"
                         " ON c.ID = p.ContactID WHERE p.ContactID = $1 AND c.AccountID = $2",
                         TPgParams().Int(AContact.ContactID).Int(AAccountID)});
    }
    const std::vector<TPgResult> read = AConn.Batch(first);
    TSaveReads out;
    // The totals are taken by column position, so the columns of kLockUsage and the fields of
    // TAccountUsage must keep the same order.
    out.Before = {read[1].Int(0, 0), read[1].Int(0, 1), read[1].Int(0, 2)};
    if (read[2].Rows() == 0)
        return out;
    out.ContactID = read[2].Int(0, 0);
    out.PhotoVersion = read[2].Int(0, 1);
    // For a new contact the batch ended at index 2; there is nothing stored to read.
    if (!isNew) {
        for (int i = 0; i < read[3].Rows(); ++i)
            out.Items.push_back({read[3].Int(i, 0), read[3].Int(i, 1)});
        out.PhotoBytes = read[4].Int(0, 0);
    }
    return out;
}

// The item writes of a save; returns the index of the INSERT among
// AWrites (its rows give the new ids by position), or npos.
std::size_t AddItemWrites(std::vector<TPgQuery>& AWrites, std::int64_t AContactID,
                          const std::vector<TNimbraItem>& AItems, const TItemPlan& APlan) {
    // Parallel arrays: the k-th entries of one group make up one row. With item ids 7, 0, 9 and
    // Update true, false, true, updIDs is {7, 9}, updPos {0, 2} and insPos {1}.
    std::vector<std::int64_t> updIDs, updPos, insPos;
    std::vector<std::string> updTitle, updType, updContent, insTitle, insType, insContent;
    for (std::size_t i = 0; i < AItems.size(); ++i) {
        const TNimbraItem& item = AItems[i];
        // APlan.Update must hold an entry for each item, in the order of AItems.
        const bool update = APlan.Update[i];
        if (update)
            updIDs.push_back(item.ItemID);
        (update ? updPos : insPos).push_back(static_cast<std::int64_t>(i));
        (update ? updTitle : insTitle).push_back(item.FieldTitle);
        (update ? updType : insType).push_back(item.FieldType);
        (update ? updContent : insContent).push_back(item.Content);
    }
    // This DELETE and the UPDATE below match by item ID alone, without contact or account. The
    // plan must therefore name only items that ReadForSave found for this contact.
    if (!APlan.Gone.empty())
        AWrites.push_back(
            {"DELETE FROM ContactItems WHERE ID = ANY($1::bigint[])", TPgParams().IntArray(APlan.Gone)});
    // unnest turns the arrays back into rows, so one statement updates however many items there
    // are. Its arrays must be equally long, as shorter ones would be filled up with NULL.
    if (!updIDs.empty())
        AWrites.push_back(
            {"UPDATE ContactItems i SET Position = u.p, FieldTitle = u.t, FieldType = u.y,"
             " Content = u.c FROM unnest($1::bigint[], $2::int[], $3::text[], $4::text[],"
             " $5::text[]) AS u(id, p, t, y, c) WHERE i.ID = u.id",
             TPgParams().IntArray(updIDs).IntArray(updPos).TextArray(updTitle).TextArray(updType).TextArray(
                 updContent)});
    if (insPos.empty())
        return std::string::npos;
    // Position is returned along with the new ID, so the caller can match each ID to its item by
    // value and need not rely on the order of the returned rows.
    AWrites.push_back({"INSERT INTO ContactItems (ContactID, Position, FieldTitle, FieldType, Content)"
                       " SELECT $1, u.p, u.t, u.y, u.c FROM unnest($2::int[], $3::text[], $4::text[],"
                       " $5::text[]) WITH ORDINALITY AS u(p, t, y, c, o) ORDER BY u.o RETURNING ID, Position",
                       TPgParams()
                           .Int(AContactID)
                           .IntArray(insPos)
                           .TextArray(insTitle)
                           .TextArray(insType)
                           .TextArray(insContent)});
    // Stays right as long as later statements are only appended; one put in front would shift the
    // result the caller looks up.
    return AWrites.size() - 1;
}

// The contact's list replaces the old one; every named tag becomes a tag of
// the account, and tags no contact carries any more are dropped.
void AddTagWrites(std::vector<TPgQuery>& AWrites, std::int64_t AAccountID, std::int64_t AContactID,
                  bool ANewContact, const std::vector<std::string>& ATags) {
    // A new contact has no links yet, so there is nothing to clear.
    if (!ANewContact)
        AWrites.push_back({"DELETE FROM ContactTags WHERE ContactID = $1", TPgParams().Int(AContactID)});
    if (!ATags.empty()) {
        // Names the account already has are passed over and keep their row and ID; ORDER BY u.o
        // gives new names their IDs in list order.
        AWrites.push_back({"INSERT INTO Tags (AccountID, Name) SELECT $1, u.n FROM unnest($2::text[])"
                           " WITH ORDINALITY AS u(n, o) ORDER BY u.o ON CONFLICT DO NOTHING",
                           TPgParams().Int(AAccountID).TextArray(ATags)});
        // Looks the tags up by name because the INSERT above yields no IDs for those that existed.
        // Ordinality counts from 1 and Position from 0, so {"x", "y"} get 0 and 1. A repeated name
        // would be linked twice, so the list must hold each name once.
        AWrites.push_back({"INSERT INTO ContactTags (ContactID, TagID, Position)"
                           " SELECT $1, t.ID, u.o - 1 FROM unnest($3::text[]) WITH ORDINALITY AS u(n, o)"
                           " JOIN Tags t ON t.AccountID = $2 AND t.Name = u.n",
                           TPgParams().Int(AContactID).Int(AAccountID).TextArray(ATags)});
    }
    // Has to follow the new links: right after the DELETE, a tag carried by this contact alone
    // looks unused. A new contact removes no link, so it can leave no tag behind.
    if (!ANewContact)
        AWrites.push_back({kPruneTags, TPgParams().Int(AAccountID)});
}

// The card's name and kept properties, when the address-book door gives
// them.
void AddCardWrites(std::vector<TPgQuery>& AWrites, std::int64_t AAccountID, std::int64_t AContactID,
                   const TNimbraContactSave& AContact) {
    // An unset CardHref or CardKept leaves the stored value alone; the two are independent of each
    // other.
    if (AContact.CardHref) {
        // The default address is stored as NULL, and CardStateRow works it out again from the
        // contact's ID. FindCard relies on this too, as it matches default addresses only where
        // Href is NULL.
        if (*AContact.CardHref == DefaultCardHref(AContactID)) {
            AWrites.push_back(
                {"UPDATE CardState SET Href = NULL WHERE ContactID = $1", TPgParams().Int(AContactID)});
        } else {
            // A deleted card may still hold the wanted address in its row. That row goes first, so
            // the address is not left on two rows of the account.
            AWrites.push_back({"DELETE FROM CardState WHERE AccountID = $1 AND Href = $2 AND Deleted",
                               TPgParams().Int(AAccountID).Text(*AContact.CardHref)});
            // Being an UPDATE, it does nothing without a CardState row, so the row must exist by
            // the time this runs, for a new contact as well.
            AWrites.push_back({"UPDATE CardState SET Href = $2 WHERE ContactID = $1",
                               TPgParams().Int(AContactID).Text(*AContact.CardHref)});
        }
    }
    if (AContact.CardKept)
        AWrites.push_back({"UPDATE CardState SET Kept = $2 WHERE ContactID = $1",
                           TPgParams().Int(AContactID).Text(*AContact.CardKept)});
}

// One attempt: the reads the decisions need in one round trip, then every
// write and the COMMIT in another.
TSaveResult SaveContactOnce(TPgConnection& AConn, bool& AEnding, std::int64_t AAccountID,
                            const TNimbraContactSave& AContact, std::int64_t ANow, TNimbraContact& AStored) {
    const bool isNew = AContact.ContactID == 0;
    const TSaveReads read = ReadForSave(AConn, AAccountID, AContact, ANow);
    // Ending the transaction also releases the lock on the usage row, for which other saves of the
    // account may be waiting.
    if (!read.ContactID) {
        AConn.Simple("ROLLBACK");
        return TSaveResult::NotFound;
    }
    const std::int64_t contactID = *read.ContactID;
    const TItemPlan plan = PlanItems(read.Items, AContact.Items);
    // Replacing a photo of 3000 bytes with one of 5000 counts as 2000. Without a new photo the
    // stored one stays, and the difference is 0.
    const std::int64_t photoDelta =
        AContact.PhotoPng ? static_cast<std::int64_t>(AContact.PhotoPng->size()) - read.PhotoBytes : 0;
    const TSaveResult allowed =
        CheckAccountLimits(read.Before, isNew, plan.DataDelta, photoDelta, AContact.Limits);
    // The contact is already inserted or stamped inside the transaction at this point; the
    // ROLLBACK takes that back together with the lock.
    if (allowed != TSaveResult::Saved) {
        AConn.Simple("ROLLBACK");
        return allowed;
    }

    std::vector<TPgQuery> writes;
    // A save that changes neither the count nor any size leaves the totals as they are and needs
    // no statement. The differences are added in SQL, to the row locked by the first batch.
    if (isNew || plan.DataDelta != 0 || photoDelta != 0)
        writes.push_back(
            {"UPDATE AccountUsage SET Contacts = Contacts + $2, DataBytes = DataBytes + $3,"
             " PhotoBytes = PhotoBytes + $4 WHERE AccountID = $1",
             TPgParams().Int(AAccountID).Int(isNew ? 1 : 0).Int(plan.DataDelta).Int(photoDelta)});
    const std::size_t insertAt = AddItemWrites(writes, contactID, AContact.Items, plan);
    // AddTagWrites needs the names without repeats, and the same list goes back to the caller in
    // AStored.
    std::vector<std::string> tags = UniqueTags(AContact.Tags);
    AddTagWrites(writes, AAccountID, contactID, isNew, tags);
    // A contact has at most one photo row, so a second photo overwrites the first. No photo in the
    // save means keep it, not remove it.
    if (AContact.PhotoPng)
        writes.push_back({"INSERT INTO Photos (ContactID, Png) VALUES ($1, $2)"
                          " ON CONFLICT (ContactID) DO UPDATE SET Png = EXCLUDED.Png",
                          TPgParams().Int(contactID).Binary(*AContact.PhotoPng)});
    AddCardWrites(writes, AAccountID, contactID, AContact);
    // Must stay the last statement: anything after it would run outside the transaction and
    // without the lock.
    writes.push_back({"COMMIT", {}});
    // Raised before the batch is sent, because once the COMMIT is on its way a lost connection no
    // longer tells whether it took effect. WritePipelined's flag is set through this reference.
    AEnding = true;
    const std::vector<TPgResult> done = AConn.Batch(writes);

    // Filled only after the batch has returned, so a refused or failed save leaves the caller's
    // AStored as it was.
    AStored = TNimbraContact{};
    AStored.ContactID = contactID;
    AStored.UpdateTime = ANow;
    AStored.Items = AContact.Items;
    if (insertAt != std::string::npos) {
        const TPgResult& r = done[insertAt];
        for (int i = 0; i < r.Rows(); ++i) {
            // Position is the item's index in AContact.Items, as AddItemWrites set it: a returned
            // row (41, 1) gives Items[1] the ID 41. Updated items keep the ID they came with.
            const auto pos = static_cast<std::size_t>(r.Int(i, 1));
            if (pos < AStored.Items.size())
                AStored.Items[pos].ItemID = r.Int(i, 0);
        }
    }
    AStored.Tags = std::move(tags);
    // PhotoVersion was read after the first batch had raised it, so it already counts the photo
    // just written.
    AStored.HasPhoto = read.PhotoVersion > 0;
    AStored.PhotoVersion = read.PhotoVersion;
    return TSaveResult::Saved;
}

} // namespace

TSaveResult TPgNimbraStore::SaveContact(std::int64_t AAccountID, const TNimbraContactSave& AContact,
                                        std::int64_t ANow, TNimbraContact& AStored) {
    return WritePipelined(*FPool, [&](TPgConnection& c, bool& ending) {
        return SaveContactOnce(c, ending, AAccountID, AContact, ANow, AStored);
    });
}

std::int64_t TPgNimbraStore::CountContacts(std::int64_t AAccountID, const std::string& ASearchKey,
                                           const std::string& ATag) {
    // A key or tag that fails Storable is answered as matching nothing, without a query.
    if (!Storable(ASearchKey) || !Storable(ATag))
        return 0;
    return Read(*FPool, [&](TPgConnection& c) {
        TPgParams params;
        // ContactFilter writes the FROM and WHERE part and adds its values to params, so the text
        // must be built before Exec reads them. ReadContactPage uses the same filter, which keeps
        // the count and the pages in agreement.
        const std::string sql = "SELECT COUNT(*)" + ContactFilter(!ASearchKey.empty(), !ATag.empty(), params,
                                                                  AAccountID, ASearchKey, ATag);
        return c.Exec(sql, params).Int(0, 0);
    });
}

namespace {

// The page's contacts without items and tags, after BEGIN. Each contact
// comes with the size of its contents as the reply budget counts it; the
// page ends before the first contact that begins beyond the budget.
std::vector<TNimbraContact> ReadContactPage(TPgConnection& AConn, std::int64_t AAccountID,
                                            std::int64_t ALimit, std::int64_t AStart,
                                            const std::string& ASearchKey, const std::string& ATag,
                                            std::size_t AMaxContentBytes) {
    TPgParams params;
    const std::string filter =
        ContactFilter(!ASearchKey.empty(), !ATag.empty(), params, AAccountID, ASearchKey, ATag);
    // The filter has used a varying number of parameters, and the two added next take the
    // following numbers. With 2 in use, LIMIT is $3 and OFFSET is $4.
    const int n = params.Count();
    params.Int(ALimit).Int(AStart);
    std::vector<TPgQuery> first;
    // Repeatable read keeps one view for all statements up to the COMMIT in ReadItemsAndTags; at
    // the read committed level each statement would see its own state. The transaction stays open
    // on return.
    first.push_back({"BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", {}});
    // Each item counts 64 bytes on top of its content, so items of 100 and 20 bytes make 248.
    // Ordering by ID keeps the pages in a fixed sequence for OFFSET.
    first.push_back({"SELECT c.ID, c.PhotoVersion, c.UpdateTime, COALESCE((SELECT SUM(octet_length(i.Content)"
                     " + 64) FROM ContactItems i WHERE i.ContactID = c.ID), 0)" +
                         filter + " ORDER BY c.ID LIMIT $" + std::to_string(n + 1) + " OFFSET $" +
                         std::to_string(n + 2),
                     std::move(params)});
    const std::vector<TPgResult> read = AConn.Batch(first);
    const TPgResult& page = read[1];
    std::vector<TNimbraContact> out;
    std::int64_t bytes = 0;
    for (int i = 0; i < page.Rows(); ++i) {
        // The first contact goes out whatever its size, so a page is not empty merely because of
        // the budget. With a budget of 1000 and sizes 600, 500 and 300, the second begins at 600
        // and is taken; the third would begin at 1100 and is left out. A budget of 0 means no
        // limit.
        if (AMaxContentBytes > 0 && i > 0 && bytes >= static_cast<std::int64_t>(AMaxContentBytes))
            break;
        TNimbraContact ct;
        ct.ContactID = page.Int(i, 0);
        ct.PhotoVersion = page.Int(i, 1);
        ct.HasPhoto = ct.PhotoVersion > 0;
        ct.UpdateTime = page.Int(i, 2);
        bytes += page.Int(i, 3);
        out.push_back(std::move(ct));
    }
    return out;
}

// Reads the items and tags of the page's contacts and ends the snapshot.
void ReadItemsAndTags(TPgConnection& AConn, std::vector<TNimbraContact>& AContacts) {
    // Leads from a ContactID to its place in AContacts, so the rows of both queries can be handed
    // out in one pass each.
    std::unordered_map<std::int64_t, std::size_t> index;
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < AContacts.size(); ++i) {
        index[AContacts[i].ContactID] = i;
        ids.push_back(AContacts[i].ContactID);
    }
    std::vector<TPgQuery> second;
    // Rows are appended as they arrive, so sorting by Position here is what puts each contact's
    // items in order; the tag query below does the same.
    second.push_back({"SELECT ID, ContactID, FieldTitle, FieldType, Content FROM ContactItems"
                      " WHERE ContactID = ANY($1::bigint[]) ORDER BY ContactID, Position",
                      TPgParams().IntArray(ids)});
    second.push_back({"SELECT ct.ContactID, t.Name FROM ContactTags ct JOIN Tags t ON t.ID = ct.TagID"
                      " WHERE ct.ContactID = ANY($1::bigint[]) ORDER BY ct.ContactID, ct.Position",
                      TPgParams().IntArray(ids)});
    // Travels with the reads and saves a round trip. The snapshot is gone afterwards, so anything
    // else that must agree with it has to be read earlier.
    second.push_back({"COMMIT", {}});
    const std::vector<TPgResult> rest = AConn.Batch(second);
    const TPgResult& items = rest[0];
    for (int i = 0; i < items.Rows(); ++i) {
        const auto it = index.find(items.Int(i, 1));
        if (it == index.end())
            continue;
        TNimbraItem item;
        item.ItemID = items.Int(i, 0);
        item.FieldTitle = items.Text(i, 2);
        item.FieldType = items.Text(i, 3);
        item.Content = items.Text(i, 4);
        AContacts[it->second].Items.push_back(std::move(item));
    }
    const TPgResult& tags = rest[1];
    for (int i = 0; i < tags.Rows(); ++i) {
        const auto it = index.find(tags.Int(i, 0));
        if (it != index.end())
            AContacts[it->second].Tags.push_back(tags.Text(i, 1));
    }
}

} // namespace

std::vector<TNimbraContact> TPgNimbraStore::ListContacts(std::int64_t AAccountID, std::int64_t ALimit,
                                                         std::int64_t AStart, const std::string& ASearchKey,
                                                         const std::string& ATag,
                                                         std::size_t AMaxContentBytes) {
    // Same answer as in CountContacts for text that fails Storable: no match, no query.
    if (!Storable(ASearchKey) || !Storable(ATag))
        return {};
    // One snapshot for the three reads, as a page must be whole; two round
    // trips: the page, then its items, its tags and the end.
    return Read(*FPool, [&](TPgConnection& c) {
        try {
            std::vector<TNimbraContact> out =
                ReadContactPage(c, AAccountID, ALimit, AStart, ASearchKey, ATag, AMaxContentBytes);
            // With no contacts there is nothing more to read, but the transaction is still open
            // and must end before the connection serves another caller.
            if (out.empty())
                c.Simple("COMMIT");
            else
                ReadItemsAndTags(c, out);
            return out;
        } catch (...) {
            // A failure in any step may leave the transaction open on a pooled connection, so it
            // is rolled back before the error goes on to the caller.
            c.TryRollback();
            throw;
        }
    });
}

std::int64_t TPgNimbraStore::DeleteContacts(std::int64_t AAccountID,
                                            const std::vector<std::int64_t>& AContactIDs) {
    if (AContactIDs.empty())
        return 0;
    return Write(*FPool, [&](TPgConnection& c, bool&) -> std::int64_t {
        // Locks the usage before measuring, as a save does, so no save can change the sizes
        // between the sum and the DELETE.
        LockUsage(c, AAccountID);
        // Measured first, as nothing is left to measure after the DELETE. Subqueries per contact
        // keep items and photos from multiplying each other as a join would. Repeated and foreign
        // IDs do not distort the count: for {5, 5, 9} with 9 in another account it is 1.
        const TPgResult sizes =
            c.Exec("SELECT COUNT(*), COALESCE(SUM((SELECT COALESCE(SUM(octet_length(i.Content)), 0)"
                   " FROM ContactItems i WHERE i.ContactID = c.ID)), 0),"
                   " COALESCE(SUM((SELECT COALESCE(SUM(octet_length(p.Png)), 0) FROM Photos p WHERE "
                   "p.ContactID = c.ID)), 0)"
                   " FROM Contacts c WHERE c.AccountID = $1 AND c.ID = ANY($2::bigint[])",
                   TPgParams().Int(AAccountID).IntArray(AContactIDs));
        const std::int64_t count = sizes.Int(0, 0);
        // None of the IDs belongs to the account, so totals and tags stay untouched.
        if (count == 0)
            return 0;
        c.Exec("DELETE FROM Contacts WHERE AccountID = $1 AND ID = ANY($2::bigint[])",
               TPgParams().Int(AAccountID).IntArray(AContactIDs));
        c.Exec("UPDATE AccountUsage SET Contacts = Contacts - $2, DataBytes = DataBytes - $3,"
               " PhotoBytes = PhotoBytes - $4 WHERE AccountID = $1",
               TPgParams().Int(AAccountID).Int(count).Int(sizes.Int(0, 1)).Int(sizes.Int(0, 2)));
        // Runs after the DELETE, when tags that only the removed contacts carried have become
        // unused.
        PruneTags(c, AAccountID);
        return count;
    });
}

std::optional<std::string> TPgNimbraStore::GetPhoto(std::int64_t AAccountID, std::int64_t AContactID) {
    return Read(*FPool, [&](TPgConnection& c) -> std::optional<std::string> {
        const TPgResult r = c.Exec("SELECT p.Png FROM Photos p JOIN Contacts c ON c.ID = p.ContactID"
                                   " WHERE p.ContactID = $1 AND c.AccountID = $2",
                                   TPgParams().Int(AContactID).Int(AAccountID), 1);
        // The same answer for a contact without a photo and for one of another account, so the
        // caller cannot tell them apart.
        if (!r.Rows())
            return std::nullopt;
        return r.Text(0, 0);
    });
}

std::vector<std::string> TPgNimbraStore::ListTags(std::int64_t AAccountID) {
    return Read(*FPool, [&](TPgConnection& c) {
        std::vector<std::string> out;
        // Sorted by ID, so a tag keeps its place when later saves name it again.
        const TPgResult r =
            c.Exec("SELECT Name FROM Tags WHERE AccountID = $1 ORDER BY ID", TPgParams().Int(AAccountID));
        for (int i = 0; i < r.Rows(); ++i)
            out.push_back(r.Text(i, 0));
        return out;
    });
}

namespace {

// Expects ContactID, Href, Seq and Deleted as the first four columns, in this order; queries may
// add more behind them, as GetCards does.
TCardState CardStateRow(const TPgResult& AResult, int ARow) {
    TCardState s;
    s.ContactID = AResult.Int(ARow, 0);
    // NULL stands for the default address, which AddCardWrites stores that way.
    s.Href = AResult.IsNull(ARow, 1) ? DefaultCardHref(s.ContactID) : AResult.Text(ARow, 1);
    s.Seq = AResult.Int(ARow, 2);
    s.Deleted = AResult.Bool(ARow, 3);
    return s;
}

} // namespace

std::int64_t TPgNimbraStore::CardSyncSeq(std::int64_t AAccountID) {
    return Read(*FPool, [&](TPgConnection& c) {
        // Deleted cards count too, so a deletion that gets a higher Seq is noticed. An account
        // without cards gives 0, the value ListCards takes as a first listing.
        return c
            .Exec("SELECT COALESCE(MAX(Seq), 0) FROM CardState WHERE AccountID = $1",
                  TPgParams().Int(AAccountID))
            .Int(0, 0);
    });
}

std::vector<TCardState> TPgNimbraStore::ListCards(std::int64_t AAccountID, std::int64_t AAfterSeq) {
    return Read(*FPool, [&](TPgConnection& c) {
        // From 0 the reader knows no cards yet, so deleted ones are left out. Later listings
        // include them, since the reader has to learn what to remove: after 5, a card deleted with
        // Seq 8 is returned with Deleted set.
        const TPgResult r = AAfterSeq == 0 ? c.Exec("SELECT ContactID, Href, Seq, Deleted FROM CardState"
                                                    " WHERE AccountID = $1 AND NOT Deleted ORDER BY Seq",
                                                    TPgParams().Int(AAccountID))
                                           : c.Exec("SELECT ContactID, Href, Seq, Deleted FROM CardState"
                                                    " WHERE AccountID = $1 AND Seq > $2 ORDER BY Seq",
                                                    TPgParams().Int(AAccountID).Int(AAfterSeq));
        std::vector<TCardState> out;
        for (int i = 0; i < r.Rows(); ++i)
            out.push_back(CardStateRow(r, i));
        return out;
    });
}

std::optional<TCardState> TPgNimbraStore::FindCard(std::int64_t AAccountID, const std::string& AHref) {
    if (!Storable(AHref))
        return std::nullopt;
    return Read(*FPool, [&](TPgConnection& c) -> std::optional<TCardState> {
        // Matches a stored address, or a default one by its contact ID where Href is NULL; a card
        // given its own address no longer answers to the default. False sorts before true, so a
        // stored address wins if both match.
        const TPgResult r = c.Exec("SELECT ContactID, Href, Seq, Deleted FROM CardState"
                                   " WHERE AccountID = $1 AND NOT Deleted AND (Href = $2"
                                   " OR (Href IS NULL AND ContactID = $3)) ORDER BY Href IS NULL LIMIT 1",
                                   TPgParams().Int(AAccountID).Text(AHref).Int(DefaultCardHrefID(AHref)));
        if (!r.Rows())
            return std::nullopt;
        return CardStateRow(r, 0);
    });
}

std::vector<TNimbraCard> TPgNimbraStore::GetCards(std::int64_t AAccountID,
                                                  const std::vector<std::int64_t>& AContactIDs) {
    if (AContactIDs.empty())
        return {};
    return Read(*FPool, [&](TPgConnection& c) {
        std::vector<TPgQuery> first;
        first.push_back({"BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", {}});
        // The join with Contacts drops cards whose contact no longer exists, and both tables are
        // tested against the account.
        first.push_back({"SELECT s.ContactID, s.Href, s.Seq, s.Deleted, s.Kept, c.PhotoVersion, c.UpdateTime"
                         " FROM CardState s JOIN Contacts c ON c.ID = s.ContactID"
                         " WHERE s.AccountID = $1 AND c.AccountID = $1 AND s.ContactID = ANY($2::bigint[])",
                         TPgParams().Int(AAccountID).IntArray(AContactIDs)});
        try {
            const std::vector<TPgResult> read = c.Batch(first);
            const TPgResult& r = read[1];
            // Cards are kept by ID while their contacts gather in a separate vector, the form
            // ReadItemsAndTags fills; the two are joined again below.
            std::unordered_map<std::int64_t, TNimbraCard> found;
            std::vector<TNimbraContact> contacts;
            for (int i = 0; i < r.Rows(); ++i) {
                TNimbraCard card;
                card.State = CardStateRow(r, i);
                card.Kept = r.Text(i, 4);
                TNimbraContact ct;
                ct.ContactID = card.State.ContactID;
                ct.PhotoVersion = r.Int(i, 5);
                ct.HasPhoto = ct.PhotoVersion > 0;
                ct.UpdateTime = r.Int(i, 6);
                contacts.push_back(ct);
                found[ct.ContactID] = std::move(card);
            }
            // Either branch ends the snapshot, as in ListContacts.
            if (contacts.empty())
                c.Simple("COMMIT");
            else
                ReadItemsAndTags(c, contacts);
            // Must wait until ReadItemsAndTags has run, or the cards would receive contacts
            // without items and tags.
            for (TNimbraContact& ct : contacts)
                found[ct.ContactID].Contact = std::move(ct);
            std::vector<TNimbraCard> out;
            // Answers in the order of the request, not of the query. Unknown IDs are left out, and
            // a repeated ID gives its card again, which is why the card is copied and not moved.
            for (const std::int64_t id : AContactIDs) {
                const auto it = found.find(id);
                if (it != found.end())
                    out.push_back(it->second);
            }
            return out;
        } catch (...) {
            c.TryRollback();
            throw;
        }
    });
}

std::int64_t TPgNimbraStore::AddAppPassword(std::int64_t AAccountID, const std::string& AName,
                                            const std::string& AHash, std::int64_t ANow) {
    // Stores the hash exactly as given; FindAppPassword compares for equality, so both must
    // receive it in the same form.
    return Write(*FPool, [&](TPgConnection& c, bool&) {
        return c
            .Exec("INSERT INTO AppPasswords (AccountID, Name, Hash, CreateTime) VALUES ($1, $2, $3, $4)"
                  " RETURNING ID",
                  TPgParams().Int(AAccountID).Text(AName).Text(AHash).Int(ANow))
            .Int(0, 0);
    });
}

std::vector<TAppPassword> TPgNimbraStore::ListAppPasswords(std::int64_t AAccountID) {
    return Read(*FPool, [&](TPgConnection& c) {
        // The hash is not among the columns, so it does not leave the database through this list.
        const TPgResult r = c.Exec("SELECT ID, Name, CreateTime, LastUse FROM AppPasswords"
                                   " WHERE AccountID = $1 ORDER BY ID",
                                   TPgParams().Int(AAccountID));
        std::vector<TAppPassword> out;
        for (int i = 0; i < r.Rows(); ++i)
            out.push_back({r.Int(i, 0), r.Text(i, 1), r.Int(i, 2), r.Int(i, 3)});
        return out;
    });
}

bool TPgNimbraStore::DeleteAppPassword(std::int64_t AAccountID, std::int64_t AID) {
    return Write(*FPool, [&](TPgConnection& c, bool&) {
        // RETURNING gives a row for each deletion, so an unknown ID or one of another account
        // shows as no rows and returns false.
        return c.Exec("DELETE FROM AppPasswords WHERE ID = $1 AND AccountID = $2 RETURNING ID",
                      TPgParams().Int(AID).Int(AAccountID))
                   .Rows() > 0;
    });
}

std::optional<std::int64_t> TPgNimbraStore::FindAppPassword(const std::string& AHash, std::int64_t ANow) {
    if (!Storable(AHash))
        return std::nullopt;
    return Write(*FPool, [&](TPgConnection& c, bool&) -> std::optional<std::int64_t> {
        // One statement finds the password and stamps its last use, so no deletion can slip in
        // between. The hash alone decides which account is returned, and each successful lookup is
        // a write.
        const TPgResult r = c.Exec("UPDATE AppPasswords SET LastUse = $2 WHERE Hash = $1 RETURNING AccountID",
                                   TPgParams().Text(AHash).Int(ANow));
        if (!r.Rows())
            return std::nullopt;
        return r.Int(0, 0);
    });
}

} // namespace nimbra
