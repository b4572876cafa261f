/*
 * Stores contacts with their items, tags, photos and card state, and the app passwords, in SQLite.
 * The public methods take FMutex and then use the shared connection FDB; the private helpers take
 * no lock and rely on the caller to hold it. SaveContact drives most helpers inside one
 * transaction: it finds or creates the contact, plans the item changes, checks the limits, and
 * only then writes. Contact IDs come from outside, so a query ties them to the account before
 * helpers use the bare ID.
 */
#include "NimbraPolicy.h"
#include "SqliteNimbraDb.h"
#include "SqliteNimbraStore.h"

#include <unordered_map>

namespace nimbra {

using sqlite::TStmt;
using sqlite::TTransaction;

namespace {

// The filter shared by counting and listing: ?1 account, ?2 search flag,
// ?3 search text, ?4 tag flag, ?5 tag name. The text is searched as it is
// (no pattern characters; a NUL byte is a byte like any other), ASCII
// letters in either case.
const char* const kContactFilter =
    " FROM Contacts c WHERE c.AccountID = ?1"
    " AND (?2 = 0 OR EXISTS (SELECT 1 FROM ContactItems i WHERE i.ContactID = c.ID"
    "      AND instr(lower(i.Content), lower(?3)) > 0))"
    " AND (?4 = 0 OR EXISTS (SELECT 1 FROM ContactTags ct JOIN Tags t ON t.ID = ct.TagID"
    "      WHERE ct.ContactID = c.ID AND t.Name = ?5))";

// An empty search text or tag sets its flag to 0, which switches that condition off: the text
// "ann" without a tag binds 1, "ann", 0 and "". Numbers from ?6 on are left to the caller.
void BindFilter(TStmt& AStmt, std::int64_t AAccountID, const std::string& ASearchKey,
                const std::string& ATag) {
    AStmt.Bind(1, AAccountID)
        .Bind(2, static_cast<std::int64_t>(!ASearchKey.empty()))
        .Bind(3, ASearchKey)
        .Bind(4, static_cast<std::int64_t>(!ATag.empty()))
        .Bind(5, ATag);
}

} // namespace

// Returns the names in the order WriteTags gave them. The account is not checked here, so the
// caller must already know that the contact belongs to it.
std::vector<std::string> TSqliteNimbraStore::ContactTags(std::int64_t AContactID) {
    std::vector<std::string> tags;
    TStmt st(FDB, "SELECT t.Name FROM ContactTags ct JOIN Tags t ON t.ID = ct.TagID"
                  " WHERE ct.ContactID = ?1 ORDER BY ct.Position");
    st.Bind(1, AContactID);
    while (st.Step())
        tags.push_back(st.Text(0));
    return tags;
}

// Has to run after the links in ContactTags have changed, since a tag still linked to a contact is
// kept.
void TSqliteNimbraStore::PruneTags(std::int64_t AAccountID) {
    TStmt st(FDB, "DELETE FROM Tags WHERE AccountID = ?1"
                  " AND NOT EXISTS (SELECT 1 FROM ContactTags ct WHERE ct.TagID = Tags.ID)");
    st.Bind(1, AAccountID).Run();
}

// ID 0 asks for a new contact; another ID must exist in this account, or the result is nullopt.
// APhotoVersion receives the version before this save, 0 for a new contact, and WritePhoto counts
// on from it.
std::optional<std::int64_t> TSqliteNimbraStore::TouchContact(std::int64_t AAccountID, std::int64_t AContactID,
                                                             std::int64_t ANow, std::int64_t& APhotoVersion) {
    APhotoVersion = 0;
    if (AContactID == 0) {
        TStmt ins(FDB, "INSERT INTO Contacts (AccountID, UpdateTime) VALUES (?1, ?2)");
        ins.Bind(1, AAccountID).Bind(2, ANow).Run();
        // The ID belongs to the connection's latest insert, so it must be read before another
        // insert runs.
        return sqlite3_last_insert_rowid(FDB);
    }
    TStmt st(FDB, "SELECT PhotoVersion FROM Contacts WHERE ID = ?1 AND AccountID = ?2");
    st.Bind(1, AContactID).Bind(2, AAccountID);
    if (!st.Step())
        return std::nullopt;
    APhotoVersion = st.Int(0);
    // The ID alone is enough here, because the SELECT above has proved that the contact is the
    // account's.
    TStmt upd(FDB, "UPDATE Contacts SET UpdateTime = ?2 WHERE ID = ?1");
    upd.Bind(1, AContactID).Bind(2, ANow).Run();
    return AContactID;
}

// Gives PlanItems the old item IDs and sizes. The cast matters: length() of a text counts
// characters and stops at a NUL, while that of a blob counts bytes, so "é" in UTF-8 is 2 and not
// 1.
std::vector<TStoredItem> TSqliteNimbraStore::StoredItems(std::int64_t AContactID) {
    std::vector<TStoredItem> items;
    TStmt st(FDB, "SELECT ID, length(CAST(Content AS BLOB)) FROM ContactItems WHERE ContactID = ?1");
    st.Bind(1, AContactID);
    while (st.Step())
        items.push_back({st.Int(0), st.Int(1)});
    return items;
}

// No photo counts as 0 bytes, so a first photo adds its full size to the usage.
std::int64_t TSqliteNimbraStore::StoredPhotoBytes(std::int64_t AContactID) {
    TStmt st(FDB, "SELECT length(Png) FROM Photos WHERE ContactID = ?1");
    st.Bind(1, AContactID);
    return st.Step() ? st.Int(0) : 0;
}

// APlan must have been made from this same AItems, as Update is read by the same index. Returns
// the items with the IDs of new rows filled in. With Update {true, false} and Gone {7}, the first
// item is rewritten at position 0, the second is inserted at position 1, and row 7 is deleted.
std::vector<TNimbraItem> TSqliteNimbraStore::WriteItems(std::int64_t AContactID,
                                                        const std::vector<TNimbraItem>& AItems,
                                                        const TItemPlan& APlan) {
    std::vector<TNimbraItem> stored = AItems;
    TStmt upd(FDB, "UPDATE ContactItems SET Position = ?2, FieldTitle = ?3, FieldType = ?4, Content = ?5"
                   " WHERE ID = ?1");
    TStmt ins(FDB, "INSERT INTO ContactItems (ContactID, Position, FieldTitle, FieldType, Content)"
                   " VALUES (?1, ?2, ?3, ?4, ?5)");
    for (std::size_t i = 0; i < AItems.size(); ++i) {
        const TNimbraItem& item = AItems[i];
        const auto position = static_cast<std::int64_t>(i);
        // Parameter 1 changes its meaning with the statement: the item's ID for an update, the
        // contact's ID for an insert. The update does not check the contact, so the plan may mark
        // only items that StoredItems returned for it.
        TStmt& st = APlan.Update[i] ? upd : ins;
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        st.Reset();
        st.Bind(1, APlan.Update[i] ? item.ItemID : AContactID).Bind(2, position).Bind(3, item.FieldTitle);
        st.Bind(4, item.FieldType).Bind(5, item.Content).Run();
        if (!APlan.Update[i])
            stored[i].ItemID = sqlite3_last_insert_rowid(FDB);
    }
    TStmt del(FDB, "DELETE FROM ContactItems WHERE ID = ?1");
    for (const std::int64_t id : APlan.Gone) {
        del.Reset();
        del.Bind(1, id).Run();
    }
    return stored;
}

// The contact's list replaces the old one; every named tag becomes a tag of
// the account, and tags no contact carries any more are dropped.
void TSqliteNimbraStore::WriteTags(std::int64_t AAccountID, std::int64_t AContactID,
                                   const std::vector<std::string>& ATags) {
    TStmt clear(FDB, "DELETE FROM ContactTags WHERE ContactID = ?1");
    clear.Bind(1, AContactID).Run();
    TStmt addTag(FDB, "INSERT INTO Tags (AccountID, Name) VALUES (?1, ?2) ON CONFLICT DO NOTHING");
    TStmt findTag(FDB, "SELECT ID FROM Tags WHERE AccountID = ?1 AND Name = ?2");
    TStmt link(FDB, "INSERT OR IGNORE INTO ContactTags (ContactID, TagID, Position) VALUES (?1, ?2, ?3)");
    std::int64_t position = 0;
    for (const std::string& tag : ATags) {
        addTag.Reset();
        addTag.Bind(1, AAccountID).Bind(2, tag).Run();
        // The ID is looked up and not taken from sqlite3_last_insert_rowid, which would still hold
        // an earlier row's ID when the tag existed and nothing was inserted.
        findTag.Reset();
        findTag.Bind(1, AAccountID).Bind(2, tag);
        if (!findTag.Step())
            throw TStoreError("tag vanished");
        link.Reset();
        link.Bind(1, AContactID).Bind(2, findTag.Int(0)).Bind(3, position++).Run();
    }
    // Pruning waits until the new links are in place. Done right after the clearing, it would drop
    // tags that the new list still names, and they would come back under new IDs.
    PruneTags(AAccountID);
}

// Stores or replaces the photo and raises the version by one: a first photo goes from 0 to 1, a
// replacement of version 3 becomes 4. Since HasPhoto is read as a version above 0, the two writes
// belong in one transaction.
std::int64_t TSqliteNimbraStore::WritePhoto(std::int64_t AContactID, const std::string& APng,
                                            std::int64_t APhotoVersion) {
    TStmt put(FDB, "INSERT INTO Photos (ContactID, Png) VALUES (?1, ?2)"
                   " ON CONFLICT(ContactID) DO UPDATE SET Png = excluded.Png");
    put.Bind(1, AContactID).BindBlob(2, APng).Run();
    TStmt ver(FDB, "UPDATE Contacts SET PhotoVersion = ?2 WHERE ID = ?1");
    ver.Bind(1, AContactID).Bind(2, APhotoVersion + 1).Run();
    return APhotoVersion + 1;
}

// Returns NotFound for an ID that is not the account's, or the limit that refused the save; in
// both cases AStored is left as it was. An exception on the way also leaves before Commit().
TSaveResult TSqliteNimbraStore::SaveContact(std::int64_t AAccountID, const TNimbraContactSave& AContact,
                                            std::int64_t ANow, TNimbraContact& AStored) {
    std::lock_guard lock(FMutex);
    TTransaction tx(FDB);
    // Read before TouchContact can add a row, so the limits are checked against the state before
    // this save.
    const TAccountUsage before = Usage(AAccountID);
    std::int64_t photoVersion = 0;
    const auto contactID = TouchContact(AAccountID, AContact.ContactID, ANow, photoVersion);
    if (!contactID)
        return TSaveResult::NotFound;
    const TItemPlan plan = PlanItems(StoredItems(*contactID), AContact.Items);
    // The photo's change in size, signed: 5000 bytes over a stored 8000 give -3000. The cast comes
    // first because an unsigned subtraction would wrap. Without PhotoPng the old photo stays and
    // the change is 0.
    const std::int64_t photoDelta = AContact.PhotoPng ? static_cast<std::int64_t>(AContact.PhotoPng->size()) -
                                                            StoredPhotoBytes(*contactID)
                                                      : 0;
    // A refused save leaves without Commit(): the new contact row goes too.
    const TSaveResult allowed =
        CheckAccountLimits(before, AContact.ContactID == 0, plan.DataDelta, photoDelta, AContact.Limits);
    if (allowed != TSaveResult::Saved)
        return allowed;
    // The byte totals move in the same transaction as the data they describe, so they cannot drift
    // apart when a later step fails.
    if (plan.DataDelta != 0 || photoDelta != 0) {
        TStmt st(FDB, "UPDATE AccountUsage SET DataBytes = DataBytes + ?2, PhotoBytes = PhotoBytes + ?3"
                      " WHERE AccountID = ?1");
        st.Bind(1, AAccountID).Bind(2, plan.DataDelta).Bind(3, photoDelta).Run();
    }
    AStored = TNimbraContact{};
    AStored.ContactID = *contactID;
    AStored.UpdateTime = ANow;
    AStored.Items = WriteItems(*contactID, AContact.Items, plan);
    WriteTags(AAccountID, *contactID, UniqueTags(AContact.Tags));
    if (AContact.PhotoPng)
        photoVersion = WritePhoto(*contactID, *AContact.PhotoPng, photoVersion);
    // Read back and not copied from the request, so the caller sees the list as stored, after
    // UniqueTags.
    AStored.Tags = ContactTags(*contactID);
    WriteCard(AAccountID, *contactID, AContact);
    // Without a new photo this is still the version TouchContact read, so an earlier photo remains
    // reported.
    AStored.HasPhoto = photoVersion > 0;
    AStored.PhotoVersion = photoVersion;
    tx.Commit();
    return TSaveResult::Saved;
}

std::int64_t TSqliteNimbraStore::CountContacts(std::int64_t AAccountID, const std::string& ASearchKey,
                                               const std::string& ATag) {
    std::lock_guard lock(FMutex);
    TStmt st(FDB, (std::string("SELECT COUNT(*)") + kContactFilter).c_str());
    BindFilter(st, AAccountID, ASearchKey, ATag);
    // COUNT without grouping yields one row even when nothing matches, so the result of Step needs
    // no check.
    st.Step();
    return st.Int(0);
}

// Loads a page in three queries: the contacts, their items, then their tags. The index maps a
// contact's ID to its place in the result. FMutex is held throughout, so no other method of the
// store can change the page between queries. ALimit 20 with AStart 40 gives the 41st to 60th
// match; AMaxContentBytes 0 means no size limit.
std::vector<TNimbraContact> TSqliteNimbraStore::ListContacts(std::int64_t AAccountID, std::int64_t ALimit,
                                                             std::int64_t AStart,
                                                             const std::string& ASearchKey,
                                                             const std::string& ATag,
                                                             std::size_t AMaxContentBytes) {
    std::lock_guard lock(FMutex);
    std::vector<TNimbraContact> out;
    std::unordered_map<std::int64_t, std::size_t> index;
    // The later queries pick their contacts with this subquery. Filter, order and limits must
    // match the first query, or items and tags would be fetched for other contacts.
    const std::string page =
        std::string("SELECT c.ID") + kContactFilter + " ORDER BY c.ID LIMIT ?6 OFFSET ?7";
    {
        TStmt st(FDB, (std::string("SELECT c.ID, c.PhotoVersion, c.UpdateTime") + kContactFilter +
                       " ORDER BY c.ID LIMIT ?6 OFFSET ?7")
                          .c_str());
        BindFilter(st, AAccountID, ASearchKey, ATag);
        st.Bind(6, ALimit).Bind(7, AStart);
        while (st.Step()) {
            TNimbraContact c;
            c.ContactID = st.Int(0);
            c.PhotoVersion = st.Int(1);
            c.HasPhoto = c.PhotoVersion > 0;
            c.UpdateTime = st.Int(2);
            index[c.ContactID] = out.size();
            out.push_back(std::move(c));
        }
    }
    if (out.empty())
        return out;
    {
        TStmt st(FDB, ("SELECT ID, ContactID, FieldTitle, FieldType, Content FROM ContactItems"
                       " WHERE ContactID IN (" +
                       page + ") ORDER BY ContactID, Position")
                          .c_str());
        BindFilter(st, AAccountID, ASearchKey, ATag);
        st.Bind(6, ALimit).Bind(7, AStart);
        std::size_t bytes = 0;
        while (st.Step()) {
            const auto it = index.find(st.Int(1));
            if (it == index.end())
                continue;
            // Contacts come whole, in id order: the page ends before the
            // first contact that begins beyond the budget.
            if (AMaxContentBytes > 0 && bytes >= AMaxContentBytes && it->second > 0 &&
                out[it->second].Items.empty()) {
                // With a budget of 1000, two items of 500 bytes bring the count to 564 and then
                // 1128, so the next contact that has items is cut. An empty item list marks a
                // contact just beginning, and place 0 is exempt so that a page never comes back
                // empty for size. Contacts without items that stand before the cut stay.
                out.resize(it->second);
                break;
            }
            TNimbraItem item;
            item.ItemID = st.Int(0);
            item.FieldTitle = st.Text(2);
            item.FieldType = st.Text(3);
            item.Content = st.Text(4);
            // The fixed 64 per item makes short and empty items use up the budget too.
            bytes += item.Content.size() + 64;
            out[it->second].Items.push_back(std::move(item));
        }
    }
    {
        TStmt st(FDB, ("SELECT ct.ContactID, t.Name FROM ContactTags ct JOIN Tags t ON t.ID = ct.TagID"
                       " WHERE ct.ContactID IN (" +
                       page + ") ORDER BY ct.ContactID, ct.Position")
                          .c_str());
        BindFilter(st, AAccountID, ASearchKey, ATag);
        st.Bind(6, ALimit).Bind(7, AStart);
        while (st.Step()) {
            // The index still knows contacts cut off by the size budget, so the place must also be
            // checked against the shortened list.
            const auto it = index.find(st.Int(0));
            if (it != index.end() && it->second < out.size())
                out[it->second].Tags.push_back(st.Text(1));
        }
    }
    return out;
}

// Returns how many contacts were really deleted: IDs that are unknown or belong to another account
// add 0, and an ID given twice counts once.
std::int64_t TSqliteNimbraStore::DeleteContacts(std::int64_t AAccountID,
                                                const std::vector<std::int64_t>& AContactIDs) {
    std::lock_guard lock(FMutex);
    TTransaction tx(FDB);
    std::int64_t count = 0;
    TStmt del(FDB, "DELETE FROM Contacts WHERE ID = ?1 AND AccountID = ?2");
    for (const std::int64_t id : AContactIDs) {
        del.Reset();
        del.Bind(1, id).Bind(2, AAccountID).Run();
        // sqlite3_changes counts the rows this statement deleted itself, not those removed through
        // triggers or foreign keys.
        count += sqlite3_changes(FDB);
    }
    PruneTags(AAccountID);
    tx.Commit();
    return count;
}

// The join makes the account part of the lookup. A contact of another account and one without a
// photo both give nullopt, so the caller cannot tell them apart.
std::optional<std::string> TSqliteNimbraStore::GetPhoto(std::int64_t AAccountID, std::int64_t AContactID) {
    std::lock_guard lock(FMutex);
    TStmt st(FDB, "SELECT p.Png FROM Photos p JOIN Contacts c ON c.ID = p.ContactID"
                  " WHERE p.ContactID = ?1 AND c.AccountID = ?2");
    st.Bind(1, AContactID).Bind(2, AAccountID);
    if (!st.Step())
        return std::nullopt;
    return st.Blob(0);
}

// Ordered by ID, so a tag keeps its place in the list for as long as some contact carries it.
std::vector<std::string> TSqliteNimbraStore::ListTags(std::int64_t AAccountID) {
    std::lock_guard lock(FMutex);
    std::vector<std::string> out;
    TStmt st(FDB, "SELECT Name FROM Tags WHERE AccountID = ?1 ORDER BY ID");
    st.Bind(1, AAccountID);
    while (st.Step())
        out.push_back(st.Text(0));
    return out;
}

// Each optional part left out of the request keeps its stored value. Both updates expect the
// contact's CardState row to exist already, as an UPDATE adds none.
void TSqliteNimbraStore::WriteCard(std::int64_t AAccountID, std::int64_t AContactID,
                                   const TNimbraContactSave& AContact) {
    if (AContact.CardHref) {
        const bool named = *AContact.CardHref != DefaultCardHref(AContactID);
        if (named) {
            // A deleted card may still hold the name now being given. Its row goes first, or
            // ListCards could report the same name both as deleted and as live.
            TStmt forget(FDB, "DELETE FROM CardState WHERE AccountID = ?1 AND Href = ?2 AND Deleted = 1");
            forget.Bind(1, AAccountID).Bind(2, *AContact.CardHref).Run();
        }
        TStmt st(FDB, "UPDATE CardState SET Href = ?2 WHERE ContactID = ?1");
        st.Bind(1, AContactID);
        // A parameter left unbound is NULL in SQLite, so a default name is stored as NULL.
        // CardStateRow builds it again from the contact's ID, and FindCard has a separate lookup
        // for it.
        if (named)
            st.Bind(2, *AContact.CardHref);
        st.Run();
    }
    if (AContact.CardKept) {
        TStmt st(FDB, "UPDATE CardState SET Kept = ?2 WHERE ContactID = ?1");
        st.Bind(1, AContactID).Bind(2, *AContact.CardKept).Run();
    }
}

namespace {

// The query must select ContactID, Href, Seq and Deleted as its first four columns, in that order;
// further columns may follow.
TCardState CardStateRow(TStmt& AStmt) {
    TCardState s;
    s.ContactID = AStmt.Int(0);
    s.Href = AStmt.IsNull(1) ? DefaultCardHref(s.ContactID) : AStmt.Text(1);
    s.Seq = AStmt.Int(2);
    s.Deleted = AStmt.Int(3) != 0;
    return s;
}

} // namespace

// Deleted cards count as well. MAX is NULL for an account without cards, which COALESCE turns into
// 0, the value that makes ListCards return a full list.
std::int64_t TSqliteNimbraStore::CardSyncSeq(std::int64_t AAccountID) {
    std::lock_guard lock(FMutex);
    TStmt st(FDB, "SELECT COALESCE(MAX(Seq), 0) FROM CardState WHERE AccountID = ?1");
    st.Bind(1, AAccountID);
    st.Step();
    return st.Int(0);
}

// AAfterSeq 0 asks for a full list and leaves deleted cards out; otherwise the changes after that
// number are returned, deletions included. With 3 live, 5 deleted and 8 live, 0 gives 3 and 8,
// while 4 gives 5 and 8.
std::vector<TCardState> TSqliteNimbraStore::ListCards(std::int64_t AAccountID, std::int64_t AAfterSeq) {
    std::lock_guard lock(FMutex);
    std::vector<TCardState> out;
    TStmt st(FDB, AAfterSeq == 0 ? "SELECT ContactID, Href, Seq, Deleted FROM CardState"
                                   " WHERE AccountID = ?1 AND Deleted = 0 ORDER BY Seq"
                                 : "SELECT ContactID, Href, Seq, Deleted FROM CardState"
                                   " WHERE AccountID = ?1 AND Seq > ?2 ORDER BY Seq");
    st.Bind(1, AAccountID);
    // The full-list query has no ?2, and SQLite reports an error when a parameter that does not
    // exist is bound.
    if (AAfterSeq != 0)
        st.Bind(2, AAfterSeq);
    while (st.Step())
        out.push_back(CardStateRow(st));
    return out;
}

// Looks for a stored name first, then for a default name. A name given to one contact therefore
// wins even if it reads like the default name of another.
std::optional<TCardState> TSqliteNimbraStore::FindCard(std::int64_t AAccountID, const std::string& AHref) {
    std::lock_guard lock(FMutex);
    {
        TStmt st(FDB, "SELECT ContactID, Href, Seq, Deleted FROM CardState"
                      " WHERE AccountID = ?1 AND Href = ?2 AND Deleted = 0");
        st.Bind(1, AAccountID).Bind(2, AHref);
        if (st.Step())
            return CardStateRow(st);
    }
    const std::int64_t id = DefaultCardHrefID(AHref);
    if (id == 0)
        return std::nullopt;
    // Requires Href to be NULL, so a contact that was given its own name no longer answers to the
    // default one.
    TStmt st(FDB, "SELECT ContactID, Href, Seq, Deleted FROM CardState"
                  " WHERE AccountID = ?1 AND ContactID = ?2 AND Href IS NULL AND Deleted = 0");
    st.Bind(1, AAccountID).Bind(2, id);
    if (st.Step())
        return CardStateRow(st);
    return std::nullopt;
}

// Cards come in the order of the IDs asked for, and IDs that are unknown or belong to another
// account are skipped without notice, so the result can be shorter than the request.
std::vector<TNimbraCard> TSqliteNimbraStore::GetCards(std::int64_t AAccountID,
                                                      const std::vector<std::int64_t>& AContactIDs) {
    std::lock_guard lock(FMutex);
    std::vector<TNimbraCard> out;
    // Begins with the four columns CardStateRow reads; Kept and the contact's own columns follow
    // from index 4.
    TStmt head(FDB, "SELECT s.ContactID, s.Href, s.Seq, s.Deleted, s.Kept, c.PhotoVersion, c.UpdateTime"
                    " FROM CardState s JOIN Contacts c ON c.ID = s.ContactID"
                    " WHERE s.ContactID = ?1 AND s.AccountID = ?2 AND c.AccountID = ?2");
    TStmt items(FDB, "SELECT ID, FieldTitle, FieldType, Content FROM ContactItems WHERE ContactID = ?1"
                     " ORDER BY Position");
    for (const std::int64_t id : AContactIDs) {
        head.Reset();
        head.Bind(1, id).Bind(2, AAccountID);
        if (!head.Step())
            continue;
        TNimbraCard card;
        card.State = CardStateRow(head);
        card.Kept = head.Text(4);
        card.Contact.ContactID = id;
        card.Contact.PhotoVersion = head.Int(5);
        card.Contact.HasPhoto = card.Contact.PhotoVersion > 0;
        card.Contact.UpdateTime = head.Int(6);
        items.Reset();
        items.Bind(1, id);
        while (items.Step())
            card.Contact.Items.push_back({items.Int(0), items.Text(1), items.Text(2), items.Text(3)});
        card.Contact.Tags = ContactTags(id);
        out.push_back(std::move(card));
    }
    return out;
}

// Stores the hash as given, and FindAppPassword must be passed the same form. The lock is held
// until the new ID is read, so another thread's insert cannot slip in between.
std::int64_t TSqliteNimbraStore::AddAppPassword(std::int64_t AAccountID, const std::string& AName,
                                                const std::string& AHash, std::int64_t ANow) {
    std::lock_guard lock(FMutex);
    TStmt st(FDB, "INSERT INTO AppPasswords (AccountID, Name, Hash, CreateTime) VALUES (?1, ?2, ?3, ?4)");
    st.Bind(1, AAccountID).Bind(2, AName).Bind(3, AHash).Bind(4, ANow).Run();
    return sqlite3_last_insert_rowid(FDB);
}

std::vector<TAppPassword> TSqliteNimbraStore::ListAppPasswords(std::int64_t AAccountID) {
    std::lock_guard lock(FMutex);
    std::vector<TAppPassword> out;
    TStmt st(FDB, "SELECT ID, Name, CreateTime, LastUse FROM AppPasswords WHERE AccountID = ?1 ORDER BY ID");
    st.Bind(1, AAccountID);
    while (st.Step())
        out.push_back({st.Int(0), st.Text(1), st.Int(2), st.Int(3)});
    return out;
}

// Returns false when the ID does not exist or belongs to another account.
bool TSqliteNimbraStore::DeleteAppPassword(std::int64_t AAccountID, std::int64_t AID) {
    std::lock_guard lock(FMutex);
    TStmt st(FDB, "DELETE FROM AppPasswords WHERE ID = ?1 AND AccountID = ?2");
    st.Bind(1, AID).Bind(2, AAccountID).Run();
    return sqlite3_changes(FDB) > 0;
}

// One statement both finds the password and records its use, so there is no gap between the two.
// SQLite makes all the changes in the first Step, before it hands out the RETURNING row, so a
// single Step is enough; no row means the hash is unknown.
std::optional<std::int64_t> TSqliteNimbraStore::FindAppPassword(const std::string& AHash, std::int64_t ANow) {
    std::lock_guard lock(FMutex);
    TStmt st(FDB, "UPDATE AppPasswords SET LastUse = ?2 WHERE Hash = ?1 RETURNING AccountID");
    st.Bind(1, AHash).Bind(2, ANow);
    if (!st.Step())
        return std::nullopt;
    return st.Int(0);
}

} // namespace nimbra
