#pragma once

#include "ContactData.h"
#include "NimbraUserData.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The pure side of the cloud client: reading and writing the service's
// JSON, the rewrites of its listing texts, the status texts, and the small
// decisions of the sync workers. Nothing here touches the network or the
// database.

// A reply that cannot be read: not JSON, not an object, a member missing or
// not convertible. The message describes what was wrong.
class ENimbraReplyError : public std::runtime_error {
public:
    explicit ENimbraReplyError(const QString& AMessage);
    QString Message() const { return QString::fromUtf8(what()); }
};

// The deepest nesting of arrays and objects a reply may have; the service's
// replies stay below 8 (a listing's rows hold items in nested arrays).
constexpr int kMaxReplyNesting = 32;
// The nesting depth of arrays and objects in a JSON text (brackets inside
// strings do not count); the scan ends as soon as it passes AStopAt.
int JsonNestingDepth(std::string_view AText, int AStopAt);

// Reply bodies are taken as UTF-8 text. Raises ENimbraReplyError, also for
// a text nested deeper than kMaxReplyNesting.
nlohmann::json ParseReplyObject(const QByteArray& ABody);
nlohmann::json ParseReplyObject(const std::string& AText);

// Member readers; each raises ENimbraReplyError when the member is absent
// or does not convert.
bool JsonBool(const nlohmann::json& AObject, const char* AName);
// The text form of a member: a string as is, another value as JSON text.
QString JsonText(const nlohmann::json& AObject, const char* AName);
// An integer from a JSON number or from a text of decimal digits.
int JsonInt(const nlohmann::json& AObject, const char* AName);
// The same, but only a JSON integer number serves.
int JsonStrictInt(const nlohmann::json& AObject, const char* AName);
TDateTime JsonDateTime(const nlohmann::json& AObject, const char* AName);

// --- user details (GetUserInfo) ---

// Copies the six members into AUser in order; the members copied before a
// failure stay. Raises ENimbraReplyError.
void ReadNimbraUserInfo(const QByteArray& ABody, TKtNimbraUserInfo& AUser);

// --- status poll (GetMessage) ---

struct TNimbraMessageReply {
    int LoginUserID = 0;
    TDateTime ServerDateTime;
};
// Raises ENimbraReplyError.
TNimbraMessageReply ReadNimbraMessage(const QByteArray& ABody);

// --- sync up ---

// The contact JSON of an upload ("p"): ID, DATA (ItemID, FieldTitle,
// FieldType, Content each), DELITEMS, TAGITEMS, in that order, compact.
// AItemNimbraIDs holds the service id of each item (same order), 0 for none.
struct TUploadItem {
    int ItemID = 0; // the item's service identifier
    QString FieldTitle;
    QString FieldType;
    QString Content;
};
QByteArray BuildContactJson(int AID, const std::vector<TUploadItem>& AItems, const QString& ATags);

// An upload reply: success, msg, and when successful ContactID and the
// items as the service stored them.
struct TUploadReply {
    bool Success = false;
    QString Msg;
    int ContactID = 0;
    TKtContactDBList Items;
};
// Raises ENimbraReplyError (a failed exchange in the caller's terms).
TUploadReply ReadUploadReply(const QByteArray& ABody);

// --- sync down ---

// The four literal rewrites that turn the listing's embedded ContactObj
// texts into nested arrays.
std::string RewriteContactListing(std::string AText);
// The two rewrites of an upload reply's ContactObj text.
std::string RewriteUploadItems(std::string AText);

struct TContactListing {
    int Total = 0;
    TKtContactList Rows;
};
// Rewrites and reads a ListContact reply. Raises ENimbraReplyError.
TContactListing ReadContactListing(const QByteArray& ABody);

// The ListTags reply: the names in order. Raises ENimbraReplyError.
struct TTagListing {
    int Total = 0;
    QStringList Names;
};
TTagListing ReadTagListing(const QByteArray& ABody);

// Pages of a contact listing are complete when every page reported the
// same total and the rows received are that many distinct contacts.
class TListingPages {
public:
    // Adds one page; false when it adds no row (the listing ends here).
    bool AddPage(int ATotal, const std::vector<int>& AContactIDs);
    int Received() const { return FReceived; }
    bool NeedsMore() const { return FConsistent && FReceived < FTotal; }
    bool IsComplete() const;

private:
    int FTotal = -1;
    int FReceived = 0;
    bool FConsistent = true;
    QSet<int> FIDs;
};

// A photo path of the service is only followed when it is a path on the
// service's own host: it begins with one "/" and holds no blanks or
// control characters.
bool IsServicePhotoPath(const QString& APath);
inline const QString kDefaultNimbraPhoto = QStringLiteral("/Images/default-photo.png");

// The tag listing: which local tags to drop. A local tag is dropped only
// when the service listed it in an earlier pass (AEverListed) and no longer
// lists it; a tag the user made locally that the service never saw stays.
QStringList TagsDroppedByService(const QStringList& ALocalTags, const QStringList& AListed,
                                 const QStringList& AEverListed);
// The record to keep after a tag listing: the tags listed now, plus those
// listed before that still exist locally.
QStringList TagsListedRecord(const QStringList& AListed, const QStringList& AEverListed,
                             const QStringList& ALocalTagsAfter);

// --- texts ---

// "<prefix> (<index>/<total>) : <message> [<time>]" with the translated
// prefix ("Sync Up", "Sync Down").
QString SyncStatusText(const QString& APrefix, int ADealIndex, int ATotalCount, const QString& AMessage,
                       const QString& ATime);

// The command line that starts the upgrade program.
QString UpgradeCommandLine(const QString& AAppPath, const QString& ALang, bool AIsSilence);
// The main window caption: "<title> [Online]" or "<title> [Offline]".
QString NimbraCaption(bool AIsOnline);
