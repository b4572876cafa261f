/*
 * Gives each record type a table that pairs a text name with a pointer to the member holding that
 * value, so generic code can reach the fields by name. Each RecordProperties specialization builds
 * its table on the first call and returns a view of it. A member without an entry cannot be found
 * through the table, so a new field needs a line here as well as in its struct.
 */
#include "ContactData.h"
#include "SysUserData.h"

#include <array>

// Makes the name from the argument as written and the member by putting F before it:
// KT_PROP(TKtContact, ContactID) gives "ContactID" and &TKtContact::FContactID. Renaming a member
// therefore also changes the name it is found by.
#define KT_PROP(Record, Member)                                                                              \
    TProperty<Record> {                                                                                      \
#Member, &Record::F##Member                                                                          \
    }
// For a name that differs from the member's own. Here Member is written in full, with its F, as
// nothing is put before it.
#define KT_PROP_AS(Record, Name, Member)                                                                     \
    TProperty<Record> {                                                                                      \
        Name, &Record::Member                                                                                \
    }

template <> std::span<const TProperty<TKtContact>> RecordProperties<TKtContact>() {
    // The array must be static: the returned span does not own its elements and would dangle if
    // the array ended with the call. FContactObj has no entry, so the item list of a contact is
    // not reachable by name.
    static const std::array props{
        KT_PROP(TKtContact, ContactID),         KT_PROP(TKtContact, ContactName),
        KT_PROP(TKtContact, ContactNamePyFull), KT_PROP(TKtContact, ContactNamePyFirst),
        KT_PROP(TKtContact, ContactTags),       KT_PROP(TKtContact, ContactPhoto),
        KT_PROP(TKtContact, UpdateTime),
    };
    return props;
}

// Apart from UpdateTime, these names are the column aliases that GetExportContactsSQLStr selects,
// so a change on one side needs the same change on the other.
template <> std::span<const TProperty<TKtContactDB>> RecordProperties<TKtContactDB>() {
    static const std::array props{
        KT_PROP(TKtContactDB, ItemID),     KT_PROP(TKtContactDB, ContactID),
        KT_PROP(TKtContactDB, FieldID),    KT_PROP(TKtContactDB, FieldTypeID),
        KT_PROP(TKtContactDB, FieldTitle), KT_PROP(TKtContactDB, FieldType),
        KT_PROP(TKtContactDB, FieldName),  KT_PROP(TKtContactDB, FieldTypeName),
        KT_PROP(TKtContactDB, Content),    KT_PROP(TKtContactDB, UpdateTime),
    };
    return props;
}

template <> std::span<const TProperty<TKtContactFieldDB>> RecordProperties<TKtContactFieldDB>() {
    static const std::array props{
        KT_PROP(TKtContactFieldDB, ID),
        KT_PROP(TKtContactFieldDB, Title),
        KT_PROP(TKtContactFieldDB, Name),
        KT_PROP(TKtContactFieldDB, Order),
    };
    return props;
}

// FType goes by "FieldType" here, the name TKtContactFieldDB's items also use for it in
// TKtContactDB; KT_PROP would have named it "Type".
template <> std::span<const TProperty<TKtContactFieldTypeDB>> RecordProperties<TKtContactFieldTypeDB>() {
    static const std::array props{
        KT_PROP(TKtContactFieldTypeDB, ID),
        KT_PROP(TKtContactFieldTypeDB, FieldID),
        KT_PROP_AS(TKtContactFieldTypeDB, "FieldType", FType),
        KT_PROP(TKtContactFieldTypeDB, Name),
        KT_PROP(TKtContactFieldTypeDB, Order),
    };
    return props;
}

template <> std::span<const TProperty<TKtUserTagsDB>> RecordProperties<TKtUserTagsDB>() {
    static const std::array props{
        KT_PROP(TKtUserTagsDB, ID),
        KT_PROP(TKtUserTagsDB, Name),
        KT_PROP(TKtUserTagsDB, Order),
        KT_PROP(TKtUserTagsDB, ParentID),
    };
    return props;
}

// DealType is reached as a plain int holding a TNimbraDealType ordinal.
template <> std::span<const TProperty<TKtNimbraSyncQueue>> RecordProperties<TKtNimbraSyncQueue>() {
    static const std::array props{
        KT_PROP(TKtNimbraSyncQueue, ID),
        KT_PROP(TKtNimbraSyncQueue, DealType),
        KT_PROP(TKtNimbraSyncQueue, DealContactID),
    };
    return props;
}

template <> std::span<const TProperty<TKtCSVFieldMapping>> RecordProperties<TKtCSVFieldMapping>() {
    static const std::array props{
        KT_PROP(TKtCSVFieldMapping, CSVFieldID),   KT_PROP(TKtCSVFieldMapping, CSVFieldName),
        KT_PROP(TKtCSVFieldMapping, MapFieldID),   KT_PROP(TKtCSVFieldMapping, MapFieldTypeID),
        KT_PROP(TKtCSVFieldMapping, MapFieldType),
    };
    return props;
}

// The same member name FType stands for "UserType" in the user records, unlike the "FieldType" of
// the field types.
template <> std::span<const TProperty<TKtLocalUserDB>> RecordProperties<TKtLocalUserDB>() {
    static const std::array props{
        KT_PROP(TKtLocalUserDB, ID),
        KT_PROP(TKtLocalUserDB, Name),
        KT_PROP(TKtLocalUserDB, Password),
        KT_PROP_AS(TKtLocalUserDB, "UserType", FType),
        KT_PROP(TKtLocalUserDB, IsLocked),
        KT_PROP(TKtLocalUserDB, CreateTime),
        KT_PROP(TKtLocalUserDB, LastLoginTime),
        KT_PROP(TKtLocalUserDB, LoginCount),
    };
    return props;
}

// Has the entries of TKtLocalUserDB except Password, so generic code working from this table does
// not reach a password.
template <> std::span<const TProperty<TKtLoginUserInfo>> RecordProperties<TKtLoginUserInfo>() {
    static const std::array props{
        KT_PROP(TKtLoginUserInfo, ID),
        KT_PROP(TKtLoginUserInfo, Name),
        KT_PROP_AS(TKtLoginUserInfo, "UserType", FType),
        KT_PROP(TKtLoginUserInfo, IsLocked),
        KT_PROP(TKtLoginUserInfo, CreateTime),
        KT_PROP(TKtLoginUserInfo, LastLoginTime),
        KT_PROP(TKtLoginUserInfo, LoginCount),
    };
    return props;
}
