/*
 * Fills an empty PostgreSQL store inside a single transaction, so an import arrives whole or not
 * at all. The sink holds one pooled connection from construction to destruction, and all its
 * methods write through it. An account has to be passed in before its contacts, because their tags
 * are matched by name against the rows stored with the account. Commit comes last: it derives the
 * usage totals and id sequences from the rows written, then ends the transaction.
 */
#include "PgNimbraDb.h"
#include "PgNimbraStore.h"

namespace nimbra {

// The import: one connection, one transaction, ids kept.
class TPgNimbraStore::TImportSink final : public TNimbraImportSink {
public:
    explicit TImportSink(TPgPool& APool) : FPool(APool), FConn(APool.Take()) {
        FConn->Simple("BEGIN");
        // Nobody signs up while the store is filled.
        FConn->Simple("LOCK TABLE Accounts IN EXCLUSIVE MODE");
        // Counted once the lock is held, so no account can slip in between this check and the
        // inserts.
        if (FConn->Exec("SELECT COUNT(*) FROM Accounts").Int(0, 0) != 0) {
            // A constructor that throws never gets its destructor run, so this path rolls back and
            // returns the connection itself; otherwise the pool would go on counting it as open.
            FConn->TryRollback();
            FPool.Give(std::move(FConn));
            throw TStoreError(
                "the target database already holds accounts; move a store only into an empty one");
        }
    }
    ~TImportSink() override {
        if (FConn) {
            // A sink dropped before Commit succeeded, for example after an exception in a method
            // above, leaves none of its rows behind.
            if (!FDone)
                FConn->TryRollback();
            FPool.Give(std::move(FConn));
        }
    }

    // The key is the name in lower case, so "Abc" and "ABC" share one row and the later call wins.
    // The upsert also replaces a constant the target already holds, as only Accounts is checked
    // for being empty.
    void Constant(const std::string& AName, const std::string& AValue) override {
        FConn->Exec("INSERT INTO Constants (NameKey, Name, Value) VALUES ($1, $2, $3)"
                    " ON CONFLICT (NameKey) DO UPDATE SET Name = EXCLUDED.Name, Value = EXCLUDED.Value",
                    TPgParams().Text(AsciiLower(AName)).Text(AName).Text(AValue));
    }
    void Account(const TNimbraAccount& AAccount, const std::vector<std::string>& ATags) override {
        FConn->Exec("INSERT INTO Accounts (ID, Name, NameKey, PasswordHash, NickName, Email)"
                    " VALUES ($1, $2, $3, $4, $5, $6)",
                    TPgParams()
                        .Int(AAccount.ID)
                        .Text(AAccount.Name)
                        .Text(AsciiLower(AAccount.Name))
                        .Text(AAccount.PasswordHash)
                        .Text(AAccount.NickName)
                        .Text(AAccount.Email));
        // Commit only updates usage rows, so each account needs its row from here.
        FConn->Exec("INSERT INTO AccountUsage (AccountID) VALUES ($1)", TPgParams().Int(AAccount.ID));
        // Tags get new ids, unlike accounts and contacts; the ordinality keeps those ids in the
        // order of the list.
        if (!ATags.empty())
            FConn->Exec(
                "INSERT INTO Tags (AccountID, Name) SELECT $1, u.n FROM unnest($2::text[]) WITH ORDINALITY"
                " AS u(n, o) ORDER BY u.o",
                TPgParams().Int(AAccount.ID).TextArray(ATags));
    }
    void Session(const TNimbraSession& ASession) override {
        FConn->Exec(
            "INSERT INTO Sessions (TokenHash, AccountID, CreateTime, LastUse) VALUES ($1, $2, $3, $4)",
            TPgParams()
                .Text(ASession.TokenHash)
                .Int(ASession.AccountID)
                .Int(ASession.CreateTime)
                .Int(ASession.LastUse));
    }
    void Contacts(std::int64_t AAccountID, const std::vector<TNimbraContact>& AContacts,
                  const std::vector<std::string>& APhotos) override {
        // Parallel arrays, one per column, let one statement insert many rows. Arrays of one
        // statement must stay equally long, as unnest pads shorter ones with NULL. Contact 7 with
        // two items and contact 9 with one give itemContacts {7,7,9} and itemPos {0,1,0}.
        std::vector<std::int64_t> ids, versions, times, itemIDs, itemContacts, itemPos, tagContacts, tagPos;
        std::vector<std::string> titles, types, contents, tagNames;
        for (const TNimbraContact& ct : AContacts) {
            ids.push_back(ct.ContactID);
            versions.push_back(ct.PhotoVersion);
            times.push_back(ct.UpdateTime);
            for (std::size_t i = 0; i < ct.Items.size(); ++i) {
                itemIDs.push_back(ct.Items[i].ItemID);
                itemContacts.push_back(ct.ContactID);
                itemPos.push_back(static_cast<std::int64_t>(i));
                titles.push_back(ct.Items[i].FieldTitle);
                types.push_back(ct.Items[i].FieldType);
                contents.push_back(ct.Items[i].Content);
            }
            for (std::size_t i = 0; i < ct.Tags.size(); ++i) {
                tagContacts.push_back(ct.ContactID);
                tagPos.push_back(static_cast<std::int64_t>(i));
                tagNames.push_back(ct.Tags[i]);
            }
        }
        if (ids.empty())
            return;
        FConn->Exec(
            "INSERT INTO Contacts (ID, AccountID, PhotoVersion, UpdateTime)"
            " SELECT u.id, $1, u.v, u.t FROM unnest($2::bigint[], $3::bigint[], $4::bigint[]) AS u(id, v, t)",
            TPgParams().Int(AAccountID).IntArray(ids).IntArray(versions).IntArray(times));
        if (!itemIDs.empty())
            FConn->Exec("INSERT INTO ContactItems (ID, ContactID, Position, FieldTitle, FieldType, Content)"
                        " SELECT * FROM unnest($1::bigint[], $2::bigint[], $3::int[], $4::text[], "
                        "$5::text[], $6::text[])",
                        TPgParams()
                            .IntArray(itemIDs)
                            .IntArray(itemContacts)
                            .IntArray(itemPos)
                            .TextArray(titles)
                            .TextArray(types)
                            .TextArray(contents));
        if (!tagNames.empty()) {
            const TPgResult r = FConn->Exec(
                "INSERT INTO ContactTags (ContactID, TagID, Position)"
                " SELECT u.c, t.ID, u.p FROM unnest($2::bigint[], $3::int[], $4::text[]) AS u(c, p, n)"
                " JOIN Tags t ON t.AccountID = $1 AND t.Name = u.n",
                TPgParams().Int(AAccountID).IntArray(tagContacts).IntArray(tagPos).TextArray(tagNames));
            // The join silently drops names the account lacks: three names with one unknown insert
            // two rows, and 2 != 3 raises the error.
            if (r.Changed() != static_cast<std::int64_t>(tagNames.size()))
                throw TStoreError("a contact names a tag its account does not have");
        }
        // APhotos has entries only for contacts with HasPhoto, in contact order. For contacts
        // with, without and with a photo, the first takes entry 0 and the third entry 1.
        std::size_t photo = 0;
        for (const TNimbraContact& ct : AContacts) {
            if (!ct.HasPhoto)
                continue;
            if (photo >= APhotos.size())
                throw TStoreError("a contact's photo is missing");
            FConn->Exec("INSERT INTO Photos (ContactID, Png) VALUES ($1, $2)",
                        TPgParams().Int(ct.ContactID).Binary(APhotos[photo++]));
        }
    }
    // Runs on the import's own connection, so it includes rows not yet committed.
    TStoreCounts CountsSoFar() override { return CountAll(*FConn); }
    void Commit() override {
        // What each account stores, and the id sequences past every id taken.
        FConn->Simple(R"(
UPDATE AccountUsage u SET
  Contacts = (SELECT COUNT(*) FROM Contacts c WHERE c.AccountID = u.AccountID),
  DataBytes = (SELECT COALESCE(SUM(octet_length(i.Content)), 0) FROM ContactItems i
               JOIN Contacts c ON c.ID = i.ContactID WHERE c.AccountID = u.AccountID),
  PhotoBytes = (SELECT COALESCE(SUM(octet_length(p.Png)), 0) FROM Photos p
                JOIN Contacts c ON c.ID = p.ContactID WHERE c.AccountID = u.AccountID);
SELECT setval(pg_get_serial_sequence('accounts', 'id'), COALESCE((SELECT MAX(ID) FROM Accounts), 0) + 1, false);
SELECT setval(pg_get_serial_sequence('contacts', 'id'), COALESCE((SELECT MAX(ID) FROM Contacts), 0) + 1, false);
SELECT setval(pg_get_serial_sequence('contactitems', 'id'), COALESCE((SELECT MAX(ID) FROM ContactItems), 0) + 1, false);
SELECT setval(pg_get_serial_sequence('tags', 'id'), COALESCE((SELECT MAX(ID) FROM Tags), 0) + 1, false);
)");
        FConn->Simple("COMMIT");
        // Reached only when COMMIT raised no error; until then the destructor still attempts a
        // rollback.
        FDone = true;
    }

private:
    TPgPool& FPool;
    std::unique_ptr<TPgConnection> FConn;
    bool FDone = false;
};

// Throws when the target already has accounts. The sink keeps a reference to the pool, so it must
// be destroyed before the pool is.
std::unique_ptr<TNimbraImportSink> TPgNimbraStore::BeginImport() {
    return std::make_unique<TImportSink>(*FPool);
}

} // namespace nimbra
