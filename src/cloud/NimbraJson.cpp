/*
 * Turns the service's reply bodies into typed records and builds the upload JSON, status texts and
 * command line. Each reader passes its body through ParseReplyObject, then picks values with the
 * Json readers, which all end in Member and raise ENimbraReplyError on a bad value. Contact items
 * arrive as JSON text packed inside a string, so the upload and listing readers rewrite that text
 * before the items can be parsed. TListingPages alone keeps state between calls, adding up the
 * pages of one listing.
 */
#include "NimbraJson.h"

#include "AppFolders.h"
#include "LangTable.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>

using nlohmann::json;

// The text is stored as UTF-8, which is what Message() decodes, so non-Latin characters survive
// the trip through what().
ENimbraReplyError::ENimbraReplyError(const QString& AMessage) : std::runtime_error(AMessage.toStdString()) {}

namespace {

QString Name(const char* AName) {
    return QString::fromLatin1(AName);
}

// Returns a reference into AObject, not a copy, so the result must not outlive the document it was
// taken from.
const json& Member(const json& AObject, const char* AName) {
    if (!AObject.is_object())
        throw ENimbraReplyError(QStringLiteral("The reply is not a JSON object"));
    const auto it = AObject.find(AName);
    if (it == AObject.end())
        throw ENimbraReplyError(QStringLiteral("The reply has no member \"%1\"").arg(Name(AName)));
    return *it;
}

QString ToQString(const std::string& AText) {
    return QString::fromUtf8(AText.data(), qsizetype(AText.size()));
}

// Members of a listing row or an upload item that are only read when
// present (the service may leave them out).
QString OptionalText(const json& AObject, const char* AName) {
    return AObject.contains(AName) ? JsonText(AObject, AName) : QString();
}
// Absence gives 0, but a member that is present and does not convert still raises, null included.
int OptionalInt(const json& AObject, const char* AName) {
    return AObject.contains(AName) ? JsonInt(AObject, AName) : 0;
}

// The contact id comes from the caller, not from the item's own JSON. ItemID, FieldTitle,
// FieldType and Content must be present; the other members fall back to 0 or an empty text.
std::unique_ptr<TKtContactDB> ReadItem(const json& AObject, int AContactID) {
    if (!AObject.is_object())
        throw ENimbraReplyError(QStringLiteral("An item of \"ContactObj\" is not an object"));
    auto item = std::make_unique<TKtContactDB>();
    item->FContactID = AContactID;
    item->FItemID = JsonInt(AObject, "ItemID");
    item->FFieldID = OptionalInt(AObject, "FieldID");
    item->FFieldTypeID = OptionalInt(AObject, "FieldTypeID");
    item->FFieldTitle = JsonText(AObject, "FieldTitle");
    item->FFieldType = JsonText(AObject, "FieldType");
    item->FFieldTypeName = OptionalText(AObject, "FieldTypeName");
    item->FFieldName = OptionalText(AObject, "FieldName");
    item->FContent = JsonText(AObject, "Content");
    return item;
}

// Copies into a new text and goes on after each hit, so replaced text is not scanned again: "aa"
// to "a" turns "aaaa" into "aa", not "a". AFrom must not be empty, or pos would never advance.
std::string ReplaceAll(std::string AText, std::string_view AFrom, std::string_view ATo) {
    std::string out;
    out.reserve(AText.size());
    size_t pos = 0;
    for (;;) {
        const size_t hit = AText.find(AFrom, pos);
        if (hit == std::string::npos)
            break;
        out.append(AText, pos, hit - pos);
        out.append(ATo);
        pos = hit + AFrom.size();
    }
    out.append(AText, pos, std::string::npos);
    return out;
}

} // namespace

// Only counts brackets and does not validate: closers without an opener are ignored, and the
// parser judges the rest. For [{"a":"]"}] the depth goes 1, 2, the quoted bracket is skipped, and
// the result is 2. With AStopAt 32 the scan returns 33 at the 33rd open bracket.
int JsonNestingDepth(std::string_view AText, int AStopAt) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < AText.size(); ++i) {
        const char c = AText[i];
        if (inString) {
            if (c == '\\')
                ++i; // the escaped character never ends the text
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (deepest > AStopAt)
                return deepest;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

json ParseReplyObject(const std::string& AText) {
    // Values are written out and walked recursively; a reply nested deeper
    // than any the service sends is refused before it is parsed.
    if (JsonNestingDepth(AText, kMaxReplyNesting) > kMaxReplyNesting)
        throw ENimbraReplyError(
            QStringLiteral("The reply is nested deeper than %1 levels").arg(kMaxReplyNesting));
    // With exceptions switched off, a syntax error gives a discarded value instead of a json
    // exception, so callers have just ENimbraReplyError to catch.
    json doc = json::parse(AText, nullptr, false);
    if (doc.is_discarded())
        throw ENimbraReplyError(QStringLiteral("The reply is not valid JSON"));
    if (!doc.is_object())
        throw ENimbraReplyError(QStringLiteral("The reply is not a JSON object"));
    return doc;
}

json ParseReplyObject(const QByteArray& ABody) {
    return ParseReplyObject(ABody.toStdString());
}

bool JsonBool(const json& AObject, const char* AName) {
    const json& v = Member(AObject, AName);
    if (v.is_boolean())
        return v.get<bool>();
    throw ENimbraReplyError(QStringLiteral("The member \"%1\" is not a Boolean").arg(Name(AName)));
}

QString JsonText(const json& AObject, const char* AName) {
    const json& v = Member(AObject, AName);
    // Strings are taken out directly because dump() would keep their quotes and escapes. Null
    // becomes an empty text, while 42 becomes "42" and true becomes "true".
    if (v.is_string())
        return ToQString(v.get_ref<const std::string&>());
    if (v.is_null())
        return QString();
    return ToQString(v.dump());
}

int JsonInt(const json& AObject, const char* AName) {
    const json& v = Member(AObject, AName);
    // A number such as 3000000000 fails the int range check and drops through to the same error as
    // a wrong type. A text may have blanks around it, so " 42 " gives 42; a fraction such as 5.0
    // is refused.
    if (v.is_number_integer()) {
        const auto n = v.get<long long>();
        if (n >= INT_MIN && n <= INT_MAX)
            return int(n);
    } else if (v.is_string()) {
        bool ok = false;
        const int n = ToQString(v.get_ref<const std::string&>()).trimmed().toInt(&ok);
        if (ok)
            return n;
    }
    throw ENimbraReplyError(QStringLiteral("The member \"%1\" is not an integer").arg(Name(AName)));
}

int JsonStrictInt(const json& AObject, const char* AName) {
    const json& v = Member(AObject, AName);
    // Refuses the text "12", which JsonInt would accept, then leaves the range check to JsonInt.
    if (!v.is_number_integer())
        throw ENimbraReplyError(QStringLiteral("The member \"%1\" is not a number").arg(Name(AName)));
    return JsonInt(AObject, AName);
}

TDateTime JsonDateTime(const json& AObject, const char* AName) {
    bool ok = false;
    const TDateTime value = ParseDateTimeText(JsonText(AObject, AName), &ok);
    if (!ok)
        throw ENimbraReplyError(QStringLiteral("The member \"%1\" is not a date-time").arg(Name(AName)));
    return value;
}

// --- user details, status poll ---

void ReadNimbraUserInfo(const QByteArray& ABody, TKtNimbraUserInfo& AUser) {
    const json doc = ParseReplyObject(ABody);
    AUser.FID = JsonInt(doc, "LoginUserID");
    AUser.FName = JsonText(doc, "LoginUserName");
    AUser.FNickName = JsonText(doc, "LoginUserNickName");
    AUser.FEmail = JsonText(doc, "LoginUserEmail");
    AUser.FServerDateTime = JsonDateTime(doc, "ServerDateTime");
    AUser.FSysConstantKeyValue = JsonText(doc, "SysConstantKeyValue");
}

TNimbraMessageReply ReadNimbraMessage(const QByteArray& ABody) {
    const json doc = ParseReplyObject(ABody);
    TNimbraMessageReply reply;
    reply.LoginUserID = JsonStrictInt(doc, "LoginUserID");
    reply.ServerDateTime = JsonDateTime(doc, "ServerDateTime");
    return reply;
}

// --- sync up ---

QByteArray BuildContactJson(int AID, const std::vector<TUploadItem>& AItems, const QString& ATags) {
    // ordered_json writes members in the order they are set; plain json would sort them by name.
    // Starting from array() makes a contact without items give "DATA":[] rather than null.
    nlohmann::ordered_json data = nlohmann::ordered_json::array();
    for (const TUploadItem& item : AItems) {
        nlohmann::ordered_json o;
        o["ItemID"] = item.ItemID;
        o["FieldTitle"] = item.FieldTitle.toStdString();
        o["FieldType"] = item.FieldType.toStdString();
        o["Content"] = item.Content.toStdString();
        data.push_back(std::move(o));
    }
    nlohmann::ordered_json contact;
    contact["ID"] = AID;
    contact["DATA"] = std::move(data);
    contact["DELITEMS"] = "";
    contact["TAGITEMS"] = ATags.toStdString();
    // Invalid UTF-16 (a lone surrogate) must not make the upload throw.
    return QByteArray::fromStdString(contact.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string RewriteUploadItems(std::string AText) {
    AText = ReplaceAll(std::move(AText), "\\\"", "\"");
    return ReplaceAll(std::move(AText), "\\\\u", "\\u");
}

TUploadReply ReadUploadReply(const QByteArray& ABody) {
    const json doc = ParseReplyObject(ABody);
    TUploadReply reply;
    reply.Success = JsonBool(doc, "success");
    reply.Msg = JsonText(doc, "msg");
    // A refused upload needs no further members: ContactID stays 0 and Items stays empty, and the
    // reason is in Msg.
    if (!reply.Success)
        return reply;
    reply.ContactID = JsonInt(doc, "ContactID");
    const json& obj = Member(doc, "ContactObj");
    if (!obj.is_string())
        throw ENimbraReplyError(QStringLiteral("The member \"ContactObj\" is not a text"));
    // ParseReplyObject accepts nothing but an object at the top, so the item list is wrapped in
    // one: [{"ItemID":5}] becomes {"ContactObj":[{"ItemID":5}]}. The wrapper also ensures that the
    // constant lookup below finds its key.
    const std::string wrapped = "{\"ContactObj\":" + RewriteUploadItems(obj.get<std::string>()) + "}";
    const json items = ParseReplyObject(wrapped);
    const json& list = items["ContactObj"];
    if (!list.is_array())
        throw ENimbraReplyError(QStringLiteral("The member \"ContactObj\" is not a list of items"));
    for (const json& o : list)
        reply.Items.push_back(ReadItem(o, reply.ContactID));
    return reply;
}

// --- sync down ---

std::string RewriteContactListing(std::string AText) {
    // Works on the raw body, before any parsing. "ContactObj":"[{\"ItemID\":5}]","ContactTags"
    // first loses the quote before the bracket, then the one after it, and then the inner quotes
    // are unescaped, leaving "ContactObj":[{"ItemID":5}],"ContactTags". The outer quotes must go
    // first, while the inner ones are still escaped and cannot be mistaken for them. The second
    // step relies on ContactTags directly following ContactObj.
    AText = ReplaceAll(std::move(AText), "\"ContactObj\":\"", "\"ContactObj\":");
    AText = ReplaceAll(std::move(AText), "\",\"ContactTags\"", ",\"ContactTags\"");
    AText = ReplaceAll(std::move(AText), "\\\"", "\"");
    return ReplaceAll(std::move(AText), "\\\\u", "\\u");
}

TContactListing ReadContactListing(const QByteArray& ABody) {
    const json doc = ParseReplyObject(RewriteContactListing(ABody.toStdString()));
    TContactListing listing;
    listing.Total = JsonInt(doc, "total");
    const json& rows = Member(doc, "rows");
    if (!rows.is_array())
        throw ENimbraReplyError(QStringLiteral("The member \"rows\" is not a list"));
    // One unreadable row or item raises and drops the whole listing, so a caller never gets part
    // of a page as if it were all of it.
    for (const json& row : rows) {
        if (!row.is_object())
            throw ENimbraReplyError(QStringLiteral("A row of the listing is not an object"));
        auto contact = std::make_unique<TKtContact>();
        contact->FContactID = JsonInt(row, "ContactID");
        contact->FContactName = OptionalText(row, "Name");
        contact->FContactTags = OptionalText(row, "ContactTags");
        contact->FContactPhoto = OptionalText(row, "ContactPhoto");
        contact->FContactObj = std::make_unique<TKtContactDBList>();
        const json& items = Member(row, "ContactObj");
        if (!items.is_array())
            throw ENimbraReplyError(QStringLiteral("The member \"ContactObj\" is not a list of items"));
        for (const json& o : items)
            contact->FContactObj->push_back(ReadItem(o, contact->FContactID));
        listing.Rows.push_back(std::move(contact));
    }
    return listing;
}

TTagListing ReadTagListing(const QByteArray& ABody) {
    const json doc = ParseReplyObject(ABody);
    TTagListing listing;
    listing.Total = JsonInt(doc, "total");
    const json& rows = Member(doc, "rows");
    if (!rows.is_array())
        throw ENimbraReplyError(QStringLiteral("The member \"rows\" is not a list"));
    for (const json& row : rows)
        listing.Names << JsonText(row, "Name");
    return listing;
}

bool TListingPages::AddPage(int ATotal, const std::vector<int>& AContactIDs) {
    // FTotal is -1 until the first page. A total that changes between pages, say 3 and then 4,
    // clears FConsistent for good, as the listing moved while it was being read.
    if (FTotal >= 0 && ATotal != FTotal)
        FConsistent = false;
    FTotal = ATotal;
    for (int id : AContactIDs)
        FIDs.insert(id);
    FReceived += int(AContactIDs.size());
    return !AContactIDs.empty();
}

bool TListingPages::IsComplete() const {
    // With total 3, pages {1,2} and {3} are complete; {1,2} and {2} also bring 3 rows but just 2
    // distinct ids, so a contact was missed. An empty listing with total 0 is complete once its
    // page was added.
    return FConsistent && FTotal >= 0 && FReceived == FTotal && FIDs.size() == FReceived;
}

bool IsServicePhotoPath(const QString& APath) {
    // A path starting with "//" names another host when resolved as a URL, and some URL parsers
    // read a backslash as a slash, so both are refused. An empty path fails the first test.
    if (!APath.startsWith(QLatin1Char('/')) || APath.startsWith(QLatin1String("//")))
        return false;
    for (const QChar c : APath)
        if (c.unicode() <= 0x20 || c.unicode() == 0x7F || c == QLatin1Char('\\'))
            return false;
    return true;
}

QStringList TagsDroppedByService(const QStringList& ALocalTags, const QStringList& AListed,
                                 const QStringList& AEverListed) {
    // With local tags A, B, C, listed A and ever listed A, B, the result is B: C was never listed
    // and stays. Names are compared case-sensitively.
    QStringList dropped;
    for (const QString& tag : ALocalTags)
        if (!AListed.contains(tag) && AEverListed.contains(tag) && !dropped.contains(tag))
            dropped << tag;
    return dropped;
}

QStringList TagsListedRecord(const QStringList& AListed, const QStringList& AEverListed,
                             const QStringList& ALocalTagsAfter) {
    // With A listed, A, B, D ever listed and A, B still local, the record is A, B. Keeping B lets
    // a later pass still drop it; forgetting D means that a tag D the user makes anew counts as
    // local.
    QStringList record;
    for (const QString& tag : AListed)
        if (!record.contains(tag))
            record << tag;
    for (const QString& tag : AEverListed)
        if (ALocalTagsAfter.contains(tag) && !record.contains(tag))
            record << tag;
    return record;
}

// --- texts ---

QString SyncStatusText(const QString& APrefix, int ADealIndex, int ATotalCount, const QString& AMessage,
                       const QString& ATime) {
    // Just the prefix is translated here; AMessage is inserted as it comes.
    return LangTranslate(APrefix) +
           FillFormat(QStringLiteral(" (%d/%d) : %s [%s]"),
                      {QString::number(ADealIndex), QString::number(ATotalCount), AMessage, ATime});
}

QString UpgradeCommandLine(const QString& AAppPath, const QString& ALang, bool AIsSilence) {
    // The quotes keep a folder name with blanks in one argument. No separator is added, so
    // AAppPath must end with one.
    QString line = QLatin1Char('"') + AAppPath + QStringLiteral("ktUpgrade") +
                   QString::fromLatin1(kExeSuffix) + QLatin1Char('"') + QStringLiteral(" -L:") + ALang +
                   QStringLiteral(" -App:ktContacts");
    if (AIsSilence)
        line += QStringLiteral(" -Silence");
    return line;
}

QString NimbraCaption(bool AIsOnline) {
    return FillFormat(QStringLiteral("%s [%s]"),
                      {LangTranslate(QStringLiteral("Korvanta Nimbra Contacts")),
                       LangTranslate(AIsOnline ? QStringLiteral("Online") : QStringLiteral("Offline"))});
}
