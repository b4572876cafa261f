#pragma once

#include "DateTime.h"
#include "RecordProperties.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

// The records that pass between the database layer, the exchange code, the
// cloud client and the windows: plain data, created empty.

template <class T> using TObjectList = std::vector<std::unique_ptr<T>>;

// Catalogue ids of the contact fields (AB_ContactFields.ID, fixed by the
// field script).
enum TContactFieldID : int {
    cfiName = 1,
    cfiNickName = 2,
    cfiSex = 3,
    cfiPhone = 4,
    cfiEmail = 5,
    cfiIM = 6,
    cfiDate = 7,
    cfiJob = 8,
    cfiAddress = 9,
    cfiWebsite = 10,
    cfiNote = 11,
};

// One item of a contact: a row of AB_Contacts joined with its field and type.
struct TKtContactDB {
    int FItemID = 0;
    int FContactID = 0;
    int FFieldID = 0;
    int FFieldTypeID = 0;
    QString FFieldTitle;
    QString FFieldType;
    QString FFieldName;
    QString FFieldTypeName;
    QString FContent;
    TDateTime FUpdateTime;
};

using TKtContactDBList = TObjectList<TKtContactDB>;

// One contact with all its items; the unit of the in-memory contact list.
struct TKtContact {
    int FContactID = 0;
    QString FContactName;
    QString FContactNamePyFull;
    QString FContactNamePyFirst;
    std::unique_ptr<TKtContactDBList> FContactObj; // absent until filled
    QString FContactTags;
    QString FContactPhoto;
    TDateTime FUpdateTime;
};

using TKtContactList = TObjectList<TKtContact>;

// One field of the field catalogue (AB_ContactFields).
struct TKtContactFieldDB {
    int FID = 0;
    QString FTitle;
    QString FName;
    int FOrder = 0;
};

// One type of a field (AB_ContactFieldTypes); FType is reached as "FieldType".
struct TKtContactFieldTypeDB {
    int FID = 0;
    int FFieldID = 0;
    QString FType;
    QString FName;
    int FOrder = 0;
};

// One user tag (AB_UserTags).
struct TKtUserTagsDB {
    int FID = 0;
    QString FName;
    int FOrder = 0;
    int FParentID = 0;
};

// What a job of the sync queue does; the ordinals are stored in
// AB_NimbraSyncQueue.DealType and must not change.
enum TNimbraDealType : int {
    ndtNone = -1,  // no job (only in memory, never stored)
    ndtAdd = 0,    // a local contact to add to the cloud (DealContactID = local id)
    ndtUpdate = 1, // a cloud contact to update (DealContactID = cloud id)
    ndtDelete = 2, // a cloud contact to remove (DealContactID = cloud id)
};

// Which cloud the user is signed in to; the ordinals are stored in the
// account bindings and must not change.
enum TCloudType : int {
    ctNone = -1, // not signed in to a cloud
    ctNimbra = 0,
};

// One pending job of the sync queue (AB_NimbraSyncQueue).
struct TKtNimbraSyncQueue {
    int FID = 0;
    int FDealType = 0;
    int FDealContactID = 0;
};

// How one CSV column maps onto the catalogue.
struct TKtCSVFieldMapping {
    int FCSVFieldID = 0;
    QString FCSVFieldName;
    int FMapFieldID = 0;
    int FMapFieldTypeID = 0;
    QString FMapFieldType;
};

enum class TContactSortField : int { csfName = 0, csfUpdateTime = 1 };
enum class TContactSortOrder : int { csoAsc = 0, csoDesc = 1 };

// Checks the password prompt and the change-password dialog call before
// they close; true lets the dialog close.
using TInputPasswordCloseQueryFunc = std::function<bool(const QString& APassword)>;
using TChangePasswordCloseQueryFunc =
    std::function<bool(const QString& AOldPassword, const QString& ANewPassword, const QString& AConfirm)>;

template <> std::span<const TProperty<TKtContact>> RecordProperties<TKtContact>();
template <> std::span<const TProperty<TKtContactDB>> RecordProperties<TKtContactDB>();
template <> std::span<const TProperty<TKtContactFieldDB>> RecordProperties<TKtContactFieldDB>();
template <> std::span<const TProperty<TKtContactFieldTypeDB>> RecordProperties<TKtContactFieldTypeDB>();
template <> std::span<const TProperty<TKtUserTagsDB>> RecordProperties<TKtUserTagsDB>();
template <> std::span<const TProperty<TKtNimbraSyncQueue>> RecordProperties<TKtNimbraSyncQueue>();
template <> std::span<const TProperty<TKtCSVFieldMapping>> RecordProperties<TKtCSVFieldMapping>();
