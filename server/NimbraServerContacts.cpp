/*
 * Answers the client's HTTP requests for contacts, tags and contact photos. RouteContacts binds
 * the paths to handlers; apart from the default picture, a handler first gets an account id from
 * RequireSession and passes it with its calls to FStore. Uploads run through a chain of readers
 * that fill one TNimbraContactSave or return a refusal text, and the store is called only when the
 * whole chain has passed. Listing and saving build their replies with the same helpers, so a
 * contact has the same ContactObj, tag text and photo path in both.
 */
#include "NimbraPhoto.h"
#include "NimbraServerParts.h"
#include "NimbraServerRouter.h"
#include "NimbraText.h"

#include <httplib.h>

#include <algorithm>
#include <array>

namespace nimbra {

namespace {

// Serves both as the route registered in RouteContacts and as the path PhotoPath hands out, so the
// two cannot drift apart.
const char* const kDefaultPhotoPath = "/Images/default-photo.png";
// ListContact's page when the request names no "limit".
constexpr std::int64_t kDefaultListLimit = 1000;

// The field catalogue the client works with: fields numbered 1 to 11, types
// numbered in the same order. Only the keys matter to the client; ids and
// display names are given for completeness.
struct TFieldTypeInfo {
    const char* Title;
    const char* Type;
    int FieldID;
    int FieldTypeID;
    const char* FieldName;
    const char* FieldTypeName;
};

// Title and Type together are the key, as a title alone is not unique: "Phone" covers the types 4
// to 9, all with field 4. Each pair must stay unique, because FindFieldType stops at the first
// match.
const TFieldTypeInfo kCatalogue[] = {
    {"Name", "Name", 1, 1, "Name", "Name"},
    {"NickName", "NickName", 2, 2, "Nickname", "Nickname"},
    {"Sex", "Sex", 3, 3, "Sex", "Sex"},
    {"Phone", "CellPhone", 4, 4, "Phone", "Cell phone"},
    {"Phone", "HomePhone", 4, 5, "Phone", "Home"},
    {"Phone", "WorkPhone", 4, 6, "Phone", "Work"},
    {"Phone", "WorkFax", 4, 7, "Phone", "Work fax"},
    {"Phone", "BP", 4, 8, "Phone", "BP"},
    {"Phone", "OtherPhone", 4, 9, "Phone", "Other"},
    {"Email", "HomeEmail", 5, 10, "Email", "Home"},
    {"Email", "WorkEmail", 5, 11, "Email", "Work"},
    {"Email", "OtherEmail", 5, 12, "Email", "Other"},
    {"IM", "QQ", 6, 13, "IM", "QQ"},
    {"IM", "MSN", 6, 14, "IM", "MSN"},
    {"IM", "Skype", 6, 15, "IM", "Skype"},
    {"IM", "GTalk", 6, 16, "IM", "GTalk"},
    {"IM", "ICO", 6, 17, "IM", "ICO"},
    {"IM", "AIM", 6, 18, "IM", "AIM"},
    {"IM", "Jabber", 6, 19, "IM", "Jabber"},
    {"IM", "Yahoo", 6, 20, "IM", "Yahoo"},
    {"IM", "OtherIM", 6, 21, "IM", "Other"},
    {"Date", "Birthday", 7, 22, "Date", "Birthday"},
    {"Date", "Anniversary", 7, 23, "Date", "Anniversary"},
    {"Job", "Company", 8, 24, "Job", "Company"},
    {"Job", "Position", 8, 25, "Job", "Position"},
    {"Job", "OtherCompany", 8, 26, "Job", "Other"},
    {"Address", "HomeAddress", 9, 27, "Address", "Home"},
    {"Address", "WorkAddress", 9, 28, "Address", "Work"},
    {"Address", "OtherAddress", 9, 29, "Address", "Other"},
    {"Website", "Website", 10, 30, "Website", "Website"},
    {"Note", "Note", 11, 31, "Note", "Note"},
};

// Scans the table in order and compares both texts exactly, including case. The result points into
// the constant table, so it stays valid and must not be freed; a pair outside the catalogue gives
// null, which callers have to handle.
const TFieldTypeInfo* FindFieldType(const std::string& ATitle, const std::string& AType) {
    for (const auto& f : kCatalogue)
        if (ATitle == f.Title && AType == f.Type)
            return &f;
    return nullptr;
}

// The contact's items as JSON text (appended to AOut).
void AppendItemsJson(std::string& AOut, const TNimbraContact& AContact) {
    AOut += '[';
    bool first = true;
    for (const TNimbraItem& item : AContact.Items) {
        const TFieldTypeInfo* f = FindFieldType(item.FieldTitle, item.FieldType);
        // The comma must be in AOut before the writer is made, because the writer puts its text
        // into the same string.
        if (!first)
            AOut += ',';
        first = false;
        TJsonObjectWriter w(AOut);
        // Uploads may carry pairs the catalogue lacks. Such an item is still listed, with 0 for
        // both ids and its own title and type standing in for the display names.
        w.Int("ItemID", item.ItemID)
            .Int("ContactID", AContact.ContactID)
            .Int("FieldID", f ? f->FieldID : 0)
            .Int("FieldTypeID", f ? f->FieldTypeID : 0)
            .Str("FieldTitle", item.FieldTitle)
            .Str("FieldType", item.FieldType)
            .Str("FieldName", f ? f->FieldName : item.FieldTitle)
            .Str("FieldTypeName", f ? f->FieldTypeName : item.FieldType)
            .Str("Content", item.Content)
            .End();
    }
    AOut += ']';
}

// ContactObj is JSON text inside a string: the client unwraps it by undoing
// the string's escapes (and, in a listing, by rewriting the reply text).
void AppendContactObj(TJsonObjectWriter& AWriter, const TNimbraContact& AContact, std::string& AScratch) {
    // AppendItemsJson only appends, so without this the previous contact's items would show up in
    // the next one. Clearing a string handed in by the caller also lets a listing reuse one buffer
    // for its rows.
    AScratch.clear();
    AppendItemsJson(AScratch, AContact);
    AppendJsonEmbeddedText(AWriter.Member("ContactObj"), AScratch);
}

// Joins the contents of the items titled "Name" in their stored order: "Anna" and "Berg" give
// "Anna Berg". Without such an item the result is empty.
std::string ContactName(const TNimbraContact& AContact) {
    std::string name;
    for (const TNimbraItem& item : AContact.Items) {
        if (item.FieldTitle != "Name")
            continue;
        // Tests the text gathered so far rather than the item's position, so an empty first item
        // does not lead to a leading space.
        if (!name.empty())
            name += ' ';
        name += item.Content;
    }
    return name;
}

std::string PhotoPath(const TNimbraContact& AContact) {
    if (!AContact.HasPhoto)
        return kDefaultPhotoPath;
    // Contact 12 with photo version 3 gives "/Contacts/Photo.ashx?id=12&v=3". ContactPhoto reads
    // only "id"; "v" just makes the address differ when the version does.
    return "/Contacts/Photo.ashx?id=" + std::to_string(AContact.ContactID) +
           "&v=" + std::to_string(AContact.PhotoVersion);
}

} // namespace

// The handlers capture this, so the server object must outlive the routes registered here.
void TNimbraServer::RouteContacts(TNimbraRouter& ARouter) {
    ARouter.Action("/Contacts/DoContact.ashx",
                   [this](const httplib::Request& req, httplib::Response& res) { DoContact(req, res); });
    ARouter.Action("/Contacts/DoContactTags.ashx",
                   [this](const httplib::Request& req, httplib::Response& res) { DoContactTags(req, res); });
    ARouter.Get("/Contacts/Photo.ashx",
                [this](const httplib::Request& req, httplib::Response& res) { ContactPhoto(req, res); });
    // The default picture is the same for everybody, so it needs no session and may be kept by
    // shared caches for 86400 seconds, one day.
    ARouter.Get(kDefaultPhotoPath, [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "public, max-age=86400");
        res.set_content(DefaultPhotoPng(), "image/png");
    });
}

void TNimbraServer::DoContact(const httplib::Request& AReq, httplib::Response& ARes) {
    const std::string act = AReq.get_param_value("act");
    // The action is checked before the session, so an unknown one gets 404 whether or not the
    // client is signed in. An action added here also needs its own branch below, as the final else
    // deletes contacts.
    if (act != "ListContact" && act != "UpdateContactDetail" && act != "DeleteContact")
        return SendResult(ARes, false, "Unknown action!", 404);
    // Account 0 means there is no session; the handler then ends without calling the store or
    // adding to the reply.
    const std::int64_t account = RequireSession(AReq, ARes);
    if (account == 0)
        return;
    if (act == "ListContact")
        ListContact(account, AReq, ARes);
    else if (act == "UpdateContactDetail")
        UpdateContactDetail(account, AReq, ARes);
    else
        DeleteContact(account, AReq, ARes);
}

void TNimbraServer::ListContact(std::int64_t AAccountID, const httplib::Request& AReq,
                                httplib::Response& ARes) {
    std::int64_t limit = kDefaultListLimit;
    std::int64_t start = 0;
    // An absent and an empty parameter are treated alike: the default stays. Text that is not a
    // number is refused rather than replaced by the default.
    if (const auto v = Param(AReq, "limit"); v && !v->empty()) {
        const auto n = ParseInt(*v);
        if (!n || *n <= 0)
            return SendResult(ARes, false, "The field \"limit\" must be a positive number!");
        // A limit that is too high is lowered, not refused: with a MaxPageSize of 2000, a request
        // for 5000 gets at most 2000 rows.
        limit = std::min(*n, FOptions.MaxPageSize);
    }
    if (const auto v = Param(AReq, "start"); v && !v->empty()) {
        const auto n = ParseInt(*v);
        if (!n || *n < 0)
            return SendResult(ARes, false, "The field \"start\" must be a number not below 0!");
        start = *n;
    }
    const std::string searchKey = AReq.get_param_value("searchKey");
    const std::string tag = AReq.get_param_value("tag");
    // A UTF-8 character takes at most 4 bytes, so more than four times the allowed characters in
    // bytes is too long for certain. With a limit of 100, a key of 401 bytes is refused without
    // counting its characters; shorter keys are counted exactly.
    if (searchKey.size() > FOptions.MaxSearchKeyChars * 4 ||
        Utf8Length(searchKey) > FOptions.MaxSearchKeyChars)
        return SendResult(ARes, false,
                          "The search key is longer than " + std::to_string(FOptions.MaxSearchKeyChars) +
                              " characters!",
                          400);
    if (tag.size() > FOptions.MaxTagChars * 4 || Utf8Length(tag) > FOptions.MaxTagChars)
        return SendResult(ARes, false, "The tag name is too long!", 400);
    // Counts the matches of the same search key and tag without regard to limit and start, so
    // "total" can be larger than the number of rows sent.
    const std::int64_t total = FStore->CountContacts(AAccountID, searchKey, tag);
    // One reply stays below MaxReplyBytes: the store stops reading early
    // (escaping makes the text longer than the contents), and rows stop
    // once the text is full. The client pages on by the rows it got.
    const auto contacts =
        FStore->ListContacts(AAccountID, limit, start, searchKey, tag, FOptions.MaxReplyBytes / 4);

    // ContactObj must be followed directly by ContactTags: the client's
    // rewrite of the listing text relies on it.
    std::string out;
    // Only a guess at the size, 1024 bytes a contact plus 256 for the frame, to save
    // reallocations; the string still grows when needed.
    out.reserve(256 + contacts.size() * 1024);
    std::string scratch;
    TJsonObjectWriter top(out);
    top.Bool("success", true).Int("total", total);
    // Member hands back the output string for raw text. The rows go straight into it through their
    // own writers, so top must not write again until the closing bracket is in place.
    top.Member("rows") += '[';
    for (std::size_t i = 0; i < contacts.size(); ++i) {
        const TNimbraContact& c = contacts[i];
        // The first row is sent whatever its size; otherwise a client that pages by the rows it
        // received would get none and never move on. The size is tested before a row is added, so
        // the last row may carry the text past the mark.
        if (i && out.size() >= FOptions.MaxReplyBytes)
            break;
        if (i)
            out += ',';
        TJsonObjectWriter row(out);
        row.Int("ContactID", c.ContactID)
            .Str("Name", ContactName(c))
            .Str("UpdateTime", FormatClientDateTime(c.UpdateTime));
        AppendContactObj(row, c, scratch);
        row.Str("ContactTags", JoinTagsForClient(c.Tags)).Str("ContactPhoto", PhotoPath(c)).End();
    }
    out += ']';
    top.End();
    SendJson(ARes, std::move(out));
}

namespace {

// Reading an upload: each step returns the refusal's text, or none.
using TRefusal = std::optional<std::string>;

// Fills AItem as it goes, so after a refusal the item may be half filled and has to be dropped, as
// ReadUploadContact does.
TRefusal ReadUploadItem(const nlohmann::json& AObj, const TNimbraServerOptions& AOptions,
                        TNimbraItem& AItem) {
    if (!AObj.is_object())
        return "Every item of \"DATA\" must be an object!";
    // A missing "ItemID" counts as 0, while one that is present but yields no integer is refused.
    const auto itemID = AObj.contains("ItemID") ? JsonInt(AObj["ItemID"]) : std::optional<std::int64_t>(0);
    if (!itemID || *itemID < 0)
        return "An item's \"ItemID\" must be a number not below 0!";
    AItem.ItemID = *itemID;
    // Pairs each required member with the field it fills, so all three get the same check. The
    // test with contains must come first, because operator[] on a constant JSON object must not be
    // used with a missing key.
    for (const auto& [member, target] :
         std::array<std::pair<const char*, std::string*>, 3>{{{"FieldTitle", &AItem.FieldTitle},
                                                              {"FieldType", &AItem.FieldType},
                                                              {"Content", &AItem.Content}}}) {
        if (!AObj.contains(member) || !AObj[member].is_string())
            return std::string("Every item needs the text member \"") + member + "\"!";
        *target = AObj[member].get<std::string>();
    }
    // The limit of 64 is in bytes, not characters. The pair need not be in the catalogue, since
    // AppendItemsJson has a fallback for unknown ones.
    if (AItem.FieldTitle.empty() || AItem.FieldType.empty() || AItem.FieldTitle.size() > 64 ||
        AItem.FieldType.size() > 64 || HasControlChars(AItem.FieldTitle) || HasControlChars(AItem.FieldType))
        return "An item has an invalid \"FieldTitle\" or \"FieldType\"!";
    if (AItem.Content.find('\0') != std::string::npos)
        return "An item's content must not hold a NUL character!";
    if (AItem.Content.size() > AOptions.MaxContentBytes)
        return "An item's content is longer than " + std::to_string(AOptions.MaxContentBytes) + " bytes!";
    return std::nullopt;
}

// Without "TAGITEMS" the tags in ASave are left untouched and the upload is still accepted. The
// number of tags is checked before the single names, whose length is counted in characters, unlike
// an item's content.
TRefusal ReadUploadTags(const nlohmann::json& ADoc, const TNimbraServerOptions& AOptions,
                        TNimbraContactSave& ASave) {
    if (!ADoc.contains("TAGITEMS"))
        return std::nullopt;
    if (!ADoc["TAGITEMS"].is_string())
        return "The contact's \"TAGITEMS\" must be a text!";
    ASave.Tags = ParseTagText(ADoc["TAGITEMS"].get<std::string>());
    if (ASave.Tags.size() > AOptions.MaxTagsPerContact)
        return "A contact can have at most " + std::to_string(AOptions.MaxTagsPerContact) + " tags!";
    for (const std::string& t : ASave.Tags)
        if (Utf8Length(t) > AOptions.MaxTagChars || HasControlChars(t))
            return "The tag name \"" + t + "\" is not valid!";
    return std::nullopt;
}

// The contact JSON of the field "p": id, items and tags.
TRefusal ReadUploadContact(const std::string& AText, const TNimbraServerOptions& AOptions,
                           TNimbraContactSave& ASave) {
    if (AText.empty())
        return "The field \"p\" (the contact) is required!";
    // Works on the raw text, so JSON nested too deeply is turned away before the parser builds a
    // document from it.
    if (JsonNestedDeeperThan(AText, AOptions.MaxJsonDepth))
        return "The contact's JSON is nested too deeply!";
    // The false turns off exceptions: broken JSON comes back as a discarded value, which the next
    // test turns into a refusal.
    const nlohmann::json doc = nlohmann::json::parse(AText, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return "The contact is not a valid JSON object!";
    const auto id = doc.contains("ID") ? JsonInt(doc["ID"]) : std::optional<std::int64_t>(0);
    if (!id || *id < 0)
        return "The contact's \"ID\" must be a number not below 0!";
    ASave.ContactID = *id;
    if (!doc.contains("DATA") || !doc["DATA"].is_array())
        return "The contact's \"DATA\" must be an array!";
    const nlohmann::json& data = doc["DATA"];
    if (data.empty())
        return "The contact has no items!";
    if (data.size() > AOptions.MaxItemsPerContact)
        return "A contact can have at most " + std::to_string(AOptions.MaxItemsPerContact) + " items!";
    // The first bad item ends the whole upload. Items already moved into ASave stay there, which
    // does no harm as the caller gives up the save on any refusal.
    for (const nlohmann::json& obj : data) {
        TNimbraItem item;
        if (TRefusal refusal = ReadUploadItem(obj, AOptions, item))
            return refusal;
        ASave.Items.push_back(std::move(item));
    }
    return ReadUploadTags(doc, AOptions, ASave);
}

// The photo of the field "p2" (Base64 PNG; empty: the photo stays),
// decoded and encoded anew.
TRefusal ReadUploadPhoto(const std::string& AText, const TNimbraServerOptions& AOptions,
                         TNimbraContactSave& ASave) {
    if (AText.empty())
        return std::nullopt;
    // A rough bound before decoding: Base64 needs 4 characters for 3 bytes, and the other terms
    // leave some room above that. For MaxPhotoBytes of 3000000 it allows 4000000 + 78947 + 16 =
    // 4078963 characters. The exact limit is tested on the decoded bytes below.
    if (AText.size() > AOptions.MaxPhotoBytes / 3 * 4 + AOptions.MaxPhotoBytes / 38 + 16)
        return "The photo is too large!";
    const auto bytes = Base64Decode(AText);
    if (!bytes)
        return "The photo is not valid Base64 text!";
    if (bytes->size() > AOptions.MaxPhotoBytes)
        return "The photo is too large!";
    std::string err;
    TPhotoLimits limits;
    limits.MaxWidth = limits.MaxHeight = AOptions.MaxPhotoSide;
    // Only the newly encoded PNG enters the save, never the uploaded bytes. When no picture
    // results, err becomes the refusal shown to the client.
    ASave.PhotoPng = ReencodePhoto(*bytes, limits, err);
    if (!ASave.PhotoPng)
        return err;
    return std::nullopt;
}

// Why the store refused a save.
std::string SaveRefusalText(TSaveResult AResult, const TNimbraServerOptions& AOptions) {
    // There is no default branch, so a compiler can warn when TSaveResult gains a value that has
    // no text here. Saved yields an empty string; UpdateContactDetail does not ask for it.
    switch (AResult) {
    case TSaveResult::NotFound:
        return "The contact does not exist!";
    case TSaveResult::TooManyContacts:
        return "An account can keep at most " + std::to_string(AOptions.MaxContactsPerAccount) + " contacts!";
    case TSaveResult::DataQuota:
        return "The account's contacts can hold at most " + std::to_string(AOptions.MaxDataBytesPerAccount) +
               " bytes!";
    case TSaveResult::PhotoQuota:
        return "The account's photos can take at most " + std::to_string(AOptions.MaxPhotoBytesPerAccount) +
               " bytes!";
    case TSaveResult::Saved:
        break;
    }
    return std::string();
}

} // namespace

void TNimbraServer::UpdateContactDetail(std::int64_t AAccountID, const httplib::Request& AReq,
                                        httplib::Response& ARes) {
    TNimbraContactSave save;
    if (TRefusal refusal = ReadUploadContact(AReq.get_param_value("p"), FOptions, save))
        return SendResult(ARes, false, *refusal);
    if (TRefusal refusal = ReadUploadPhoto(AReq.get_param_value("p2"), FOptions, save))
        return SendResult(ARes, false, *refusal);
    // The store gets its limits with the save. SaveRefusalText quotes the same three options, so a
    // change here must be made there too, or the message would name the wrong number.
    save.Limits.MaxContacts = FOptions.MaxContactsPerAccount;
    save.Limits.MaxDataBytes = FOptions.MaxDataBytesPerAccount;
    save.Limits.MaxPhotoBytes = FOptions.MaxPhotoBytesPerAccount;
    TNimbraContact stored;
    const TSaveResult result = FStore->SaveContact(AAccountID, save, Now(), stored);
    if (result != TSaveResult::Saved)
        return SendResult(ARes, false, SaveRefusalText(result, FOptions));
    // The reply is built from the contact the store filled in, not from the upload, so the client
    // learns the ContactID and the contents as the store reports them.
    TJsonObjectWriter reply;
    reply.Bool("success", true).Str("msg", "Save contact successfully!").Int("ContactID", stored.ContactID);
    std::string scratch;
    AppendContactObj(reply, stored, scratch);
    reply.Str("ContactTags", JoinTagsForClient(stored.Tags)).Str("ContactPhoto", PhotoPath(stored));
    SendJson(ARes, reply.Text());
}

void TNimbraServer::DeleteContact(std::int64_t AAccountID, const httplib::Request& AReq,
                                  httplib::Response& ARes) {
    const std::string ids = AReq.get_param_value("ids");
    std::vector<std::int64_t> list;
    std::size_t pos = 0;
    // The test is <= so that an empty part after a trailing comma is examined as well. For "3, 7"
    // the first pass takes "3" and sets pos to 2, the second takes " 7", trims it to "7" and sets
    // pos to 5, beyond the length of 4.
    while (pos <= ids.size()) {
        std::size_t end = ids.find(',', pos);
        if (end == std::string::npos)
            end = ids.size();
        std::string part = ids.substr(pos, end - pos);
        const std::size_t a = part.find_first_not_of(' ');
        const std::size_t b = part.find_last_not_of(' ');
        // A part that is empty or all spaces has no first character to keep; calling substr with
        // npos would throw, so it becomes an empty string.
        part = a == std::string::npos ? std::string() : part.substr(a, b - a + 1);
        const auto id = ParseInt(part);
        if (!id || *id <= 0)
            return SendResult(ARes, false, "The field \"ids\" must be contact ids separated by \",\"!");
        // Tested before adding, so exactly MaxDeleteIds ids are accepted; repeated ids count each
        // time. As the store is called only after the loop, a bad id late in the list means that
        // nothing is deleted.
        if (list.size() >= FOptions.MaxDeleteIds)
            return SendResult(ARes, false,
                              "At most " + std::to_string(FOptions.MaxDeleteIds) +
                                  " contacts can be deleted in one request!");
        list.push_back(*id);
        pos = end + 1;
    }
    const std::int64_t n = FStore->DeleteContacts(AAccountID, list);
    SendResult(ARes, true, "Delete " + std::to_string(n) + " contact(s) successfully!");
}

void TNimbraServer::DoContactTags(const httplib::Request& AReq, httplib::Response& ARes) {
    if (AReq.get_param_value("act") != "ListTags")
        return SendResult(ARes, false, "Unknown action!", 404);
    const std::int64_t account = RequireSession(AReq, ARes);
    if (account == 0)
        return;
    const auto tags = FStore->ListTags(account);
    std::string rows = "[";
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (i)
            rows += ',';
        // The ID is merely the tag's place in this reply, counted from 1, so it can change when
        // the list does and must not be used as a lasting key.
        rows += TJsonObjectWriter().Int("ID", static_cast<std::int64_t>(i + 1)).Str("Name", tags[i]).Text();
    }
    rows += ']';
    SendJson(ARes, TJsonObjectWriter()
                       .Bool("success", true)
                       .Int("total", static_cast<std::int64_t>(tags.size()))
                       .Raw("rows", rows)
                       .Text());
}

void TNimbraServer::ContactPhoto(const httplib::Request& AReq, httplib::Response& ARes) {
    const std::int64_t account = RequireSession(AReq, ARes);
    if (account == 0)
        return;
    const auto id = ParseInt(AReq.get_param_value("id"));
    // An id that is not a number and a photo the store does not return for this account end in the
    // same 404.
    const auto png = id ? FStore->GetPhoto(account, *id) : std::nullopt;
    if (!png)
        return SendResult(ARes, false, "The photo does not exist!", 404);
    // Contact photos belong to one account, so unlike the default picture they must not be kept by
    // any cache. The nosniff header makes browsers hold to the declared image type.
    ARes.set_header("Cache-Control", "private, no-store");
    ARes.set_header("X-Content-Type-Options", "nosniff");
    ARes.set_content(*png, "image/png");
}

} // namespace nimbra
