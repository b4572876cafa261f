// User tags (a tree ordered by one creation counter) and the tag texts of
// contacts, in which each tag name stands in "[" and "]".
#include "ContactDBModel.h"
#include "ContactStoreSQL.h"

#include <QSet>

using namespace kt::store;

namespace {
// Rows whose tag text may hold the tag: SQLite's LIKE, so ASCII letters
// match in any case; the exact replacement decides afterwards.
QString TagLikePattern(const QString& AName) {
    // Brackets are plain characters to LIKE, so "Work" gives "%[Work]%", which finds
    // "[Home][Work]" but not "[Workshop]".
    return QStringLiteral("%[") + AName + QStringLiteral("]%");
}
} // namespace

// Gives one level of the tree: the direct children of AParentID, in creation order. Deeper levels
// take another call with a child's ID. The result is true whenever the call returns, because a
// failing query raises instead.
bool TContactDBModel::ListUserTags(TObjectList<TKtUserTagsDB>& AList, int AParentID) {
    std::lock_guard lock(FMutex);
    MapRows(*FSQLiteDB,
            {QStringLiteral(
                 "SELECT ID, Name, [Order], ParentID FROM AB_UserTags WHERE UserID = ? AND ParentID = ? "
                 "ORDER BY [Order]"),
             {FLoginUserID, AParentID}},
            AList);
    return true;
}

// The maximum is taken over the user's tags under every parent, so a new tag sorts behind its
// siblings wherever it is put. Orders 1, 2 and 5 give 6; without tags MAX is NULL, which reads as
// 0 and gives 1.
int TContactDBModel::GenerateUserTagOrder() {
    std::lock_guard lock(FMutex);
    return QueryInt(*FSQLiteDB,
                    {QStringLiteral("SELECT MAX([Order]) FROM AB_UserTags WHERE UserID = ?"), {FLoginUserID}},
                    0) +
           1;
}

// The lock spans reading the counter and inserting the row, so two threads sharing this model
// cannot take the same order. GenerateUserTagOrder locks FMutex again, which therefore has to stay
// a recursive mutex.
bool TContactDBModel::AddUserTag(const QString& AName, int AParentID) {
    std::lock_guard lock(FMutex);
    return ExeSQL(
        {QStringLiteral("INSERT INTO AB_UserTags (Name, [Order], ParentID, UserID) VALUES (?, ?, ?, ?)"),
         {AName, GenerateUserTagOrder(), AParentID, FLoginUserID}});
}

// Renames the tag's own row only. Contacts hold tag names as text, not tag IDs, so their texts
// change through ReplaceContactTags.
bool TContactDBModel::EditUserTag(int ATagID, const QString& AName) {
    std::lock_guard lock(FMutex);
    return ExeSQL({QStringLiteral("UPDATE AB_UserTags SET Name = ? WHERE ID = ? AND UserID = ?"),
                   {AName, ATagID, FLoginUserID}});
}

bool TContactDBModel::DelUserTag(int ATagID) {
    std::lock_guard lock(FMutex);
    return ExeSQL(
        {QStringLiteral("DELETE FROM AB_UserTags WHERE ID = ? AND UserID = ?"), {ATagID, FLoginUserID}});
}

// Names are compared exactly, including case. An empty list keeps nothing, so it deletes every tag
// of the user.
bool TContactDBModel::DelUserTagsNotInList(const QStringList& ATagNames) {
    std::lock_guard lock(FMutex);
    // Compared in memory, so a list of any length works.
    const QSet<QString> keep(ATagNames.begin(), ATagNames.end());
    std::vector<int> drop;
    {
        // The rows are collected first and the query's scope ends before the deletes start, so no
        // table is changed while it is being read.
        TSQLiteQuery query(*FSQLiteDB, QStringLiteral("SELECT ID, Name FROM AB_UserTags WHERE UserID = ?"),
                           {FLoginUserID});
        while (query.Next())
            if (!keep.contains(query.Text(1)))
                drop.push_back(int(query.Int(0)));
    }
    bool result = true;
    for (const auto& chunk : SplitIDs(drop)) {
        // The user id comes first because its placeholder stands before those of the IN list.
        QVariantList params{FLoginUserID};
        params += ToParams(chunk);
        // ExeSQL stands left of &&, so the remaining chunks still run after one has failed, while
        // the result stays false.
        result = ExeSQL({QStringLiteral("DELETE FROM AB_UserTags WHERE UserID = ? AND ID IN (") +
                             SQLPlaceholders(chunk.size()) + QLatin1Char(')'),
                         params}) &&
                 result;
    }
    return result;
}

// Two rows are enough to tell a unique name from a repeated one, hence LIMIT 2. An unknown name
// and an ambiguous one both give 0.
int TContactDBModel::GetUserTagIDByName(const QString& AName) {
    std::lock_guard lock(FMutex);
    return QueryUniqueInt(*FSQLiteDB,
                          {QStringLiteral("SELECT ID FROM AB_UserTags WHERE UserID = ? AND Name = ? LIMIT 2"),
                           {FLoginUserID, AName}},
                          0);
}

// True when the name is free among all tags of the user, under whatever parent. An ATagID of 0 or
// less stands for a tag not stored yet; a stored tag is left out of the count, so keeping its own
// name passes.
bool TContactDBModel::UserTagValidate(int ATagID, const QString& AName) {
    std::lock_guard lock(FMutex);
    if (ATagID <= 0)
        return QueryInt(*FSQLiteDB,
                        {QStringLiteral("SELECT COUNT(*) FROM AB_UserTags WHERE UserID = ? AND Name = ?"),
                         {FLoginUserID, AName}},
                        0) == 0;
    return QueryInt(
               *FSQLiteDB,
               {QStringLiteral("SELECT COUNT(*) FROM AB_UserTags WHERE UserID = ? AND Name = ? AND ID <> ?"),
                {FLoginUserID, AName, ATagID}},
               0) == 0;
}

// The read picks at most one statement, which runs after the query is gone. A text equal to the
// stored one writes nothing and leaves the contact's update time alone.
bool TContactDBModel::UpdateContactTags(int AContactID, const QString& ATags) {
    std::lock_guard lock(FMutex);
    TSQLStatement statement;
    {
        TSQLiteQuery query(
            *FSQLiteDB,
            QStringLiteral("SELECT ID, Tags FROM AB_ContactTags WHERE UserID = ? AND ContactID = ? "
                           "ORDER BY ID LIMIT 1"),
            {FLoginUserID, AContactID});
        if (!query.Next()) {
            // No row and no tags already agree, so no empty row is created. An existing row, by
            // contrast, is updated to the empty text.
            if (!ATags.isEmpty())
                statement = {
                    QStringLiteral("INSERT INTO AB_ContactTags (ContactID, Tags, UserID) VALUES (?, ?, ?)"),
                    {AContactID, ATags, FLoginUserID}};
        } else if (query.Text(1) != ATags) {
            statement = {QStringLiteral("UPDATE AB_ContactTags SET Tags = ? WHERE ID = ?"),
                         {ATags, query.Int(0)}};
        }
    }
    // The SQL is still empty when neither branch found a difference.
    if (statement.SQL.isEmpty())
        return true;
    if (!ExeSQL(statement))
        return false;
    return ChangeContactUpdateTime(AContactID);
}

QString TContactDBModel::GetContactTagsStrWithSeparator(int AContactID, const QString& ASeparator) {
    std::lock_guard lock(FMutex);
    QString text = GetContactTagsStr(AContactID);
    if (text.isEmpty())
        return text;
    // The inner "][" pairs go first, then the outer brackets: with ", " as separator "[A][B]"
    // becomes "[A, B]" and then "A, B".
    text.replace(QStringLiteral("]["), ASeparator);
    return text.size() < 2 ? QString() : text.mid(1, text.size() - 2);
}

// Works in three steps: collect the rewritten texts, keep the contacts' versions, then write.
// Renaming Work to Job turns "[Work][Home]" into "[Job][Home]"; an empty new name removes the tag
// and leaves "[Home]".
bool TContactDBModel::ReplaceContactTags(const QString& AOldName, const QString& ANewName) {
    std::lock_guard lock(FMutex);
    const QString oldTag = QLatin1Char('[') + AOldName + QLatin1Char(']');
    const QString newTag = ANewName.isEmpty() ? QString() : QLatin1Char('[') + ANewName + QLatin1Char(']');
    TSQLStatements statements;
    // Contacts whose text really changes; those matched by LIKE alone are left out and get no
    // version.
    std::vector<int> changed;
    {
        TSQLiteQuery query(
            *FSQLiteDB,
            QStringLiteral("SELECT ID, Tags, ContactID FROM AB_ContactTags WHERE UserID = ? AND Tags LIKE ?"),
            {FLoginUserID, TagLikePattern(AOldName)});
        while (query.Next()) {
            const qint64 id = query.Int(0);
            QString tags = query.Text(1);
            const qsizetype at = tags.indexOf(oldTag); // exact, first occurrence only
            if (at < 0)
                continue; // selected by the looser LIKE test only: nothing to rewrite
            changed.push_back(int(query.Int(2)));
            tags.replace(at, oldTag.size(), newTag);
            // Removing a contact's last tag leaves an empty text, and the row is deleted instead
            // of being stored empty.
            if (tags.isEmpty())
                statements.push_back({QStringLiteral("DELETE FROM AB_ContactTags WHERE ID = ?"), {id}});
            else
                statements.push_back(
                    {QStringLiteral("UPDATE AB_ContactTags SET Tags = ? WHERE ID = ?"), {tags, id}});
        }
    }
    // The contacts' tag texts before the rename or removal are kept.
    try {
        // This has to run before the statements below, which overwrite the old texts. If it
        // raises, no tag text has been touched yet.
        KeepContactVersions(changed, KtHistoryCause::TagsChanged);
    } catch (const std::exception& e) {
        SetLastError(QString::fromUtf8(e.what()));
        return false;
    }
    return ExeSQL(statements);
}

// DISTINCT counts a contact once even if several of its rows match.
int TContactDBModel::GetTagContactsCount(const QString& AName) {
    std::lock_guard lock(FMutex);
    return QueryInt(
        *FSQLiteDB,
        {QStringLiteral("SELECT COUNT(DISTINCT ContactID) FROM AB_ContactTags WHERE UserID = ? AND "
                        "Tags LIKE ?"),
         {FLoginUserID, TagLikePattern(AName)}},
        0);
}
