/*
 * Runs the contact store against real SQLite files: how a new user's database is created and
 * filled, how query rows become records, and what a list of statements leaves behind when part of
 * it fails. Most tests get a model from OpenUser, write through ExeSQL and read back over the same
 * connection with MapRows or TSQLiteQuery. The fixture's FModel holds the open model, so a test
 * that needs the file closed resets it first. Tests that replace the field script or move the
 * program folder do so before the database is created, because its first rows come from that
 * script.
 */
#include "FullDisk.h"
#include "StoreFixture.h"

#include <QFileInfo>
#include <QTextStream>

#include <sqlite3.h>

namespace {
// The defaults are neither zero nor empty, so a field that mapping leaves alone can be told from
// one that was overwritten with a blank value.
struct TRenamed {
    int FAlpha = 7;
    QString FBeta = QStringLiteral("unset");
};
} // namespace

// Ties the column names Alpha and Beta to the two fields for MapRows. The specialization has to
// stand ahead of the first MapRows call on TRenamed, since C++ does not allow one to be declared
// after the template has already been instantiated for that type.
template <> std::span<const TProperty<TRenamed>> RecordProperties<TRenamed>() {
    // Static because the returned span only points at the array and does not own it; a plain local
    // would leave the span dangling.
    static const std::array props{TProperty<TRenamed>{"Alpha", &TRenamed::FAlpha},
                                  TProperty<TRenamed>{"Beta", &TRenamed::FBeta}};
    return props;
}

using DatabaseTest = TStoreFixture;

TEST_F(DatabaseTest, CatalogueIsFilledForTheUser) {
    TContactDBModel& db = OpenUser(3);
    TObjectList<TKtContactFieldTypeDB> types;
    // Columns are matched by name, so Type needs the alias FieldType to land in FType. The filter
    // on user 3 also shows that the catalogue rows were written with the id given to OpenUser.
    MapRows(db.SQLiteDB(),
            {QStringLiteral("SELECT ID, FieldID, Type AS FieldType, Name, [Order] FROM AB_ContactFieldTypes "
                            "WHERE UserID = ? ORDER BY ID"),
             {3}},
            types);
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front()->FID, 1);
    EXPECT_EQ(types.front()->FType, QStringLiteral("Name"));
    QStringList phones;
    for (const auto& t : types)
        if (t->FFieldID == 4)
            phones << t->FType;
    EXPECT_EQ(phones, (QStringList{QStringLiteral("CellPhone"), QStringLiteral("HomePhone"),
                                   QStringLiteral("WorkPhone"), QStringLiteral("WorkFax"),
                                   QStringLiteral("BP"), QStringLiteral("OtherPhone")}));
    TObjectList<TKtContactFieldDB> fields;
    MapRows(db.SQLiteDB(),
            {QStringLiteral("SELECT ID, Title, Name, [Order] FROM AB_ContactFields ORDER BY ID"), {}},
            fields);
    // Asserted rather than expected, because the checks below index up to element 10 and would run
    // past the end of a shorter list.
    ASSERT_EQ(fields.size(), 11u);
    EXPECT_EQ(fields[0]->FTitle, QStringLiteral("Name"));
    EXPECT_EQ(fields[2]->FTitle, QStringLiteral("Sex"));
    EXPECT_EQ(fields[3]->FTitle, QStringLiteral("Phone"));
    EXPECT_EQ(fields[10]->FTitle, QStringLiteral("Note"));
}

TEST_F(DatabaseTest, RowMappingByNameWithDatesAndNulls) {
    TContactDBModel& db = OpenUser();
    ASSERT_TRUE(
        db.ExeSQL({QStringLiteral("INSERT INTO AB_Contacts (ContactID, FieldID, FieldTypeID, Content, "
                                  "UpdateTime, UserID) VALUES (?, 1, 1, ?, ?, 1)"),
                   {5, QStringLiteral("张三"), QStringLiteral("2012-5-7 9:03:21")}}));
    // The second row holds the two awkward values: a NULL text, which must map to an empty string,
    // and an unreadable date, which must map to the zero date instead of raising an error.
    ASSERT_TRUE(
        db.ExeSQL({QStringLiteral("INSERT INTO AB_Contacts (ContactID, FieldID, FieldTypeID, Content, "
                                  "UpdateTime, UserID) VALUES (6, 1, 1, NULL, 'not a date', 1)"),
                   {}}));
    TKtContactDBList items;
    MapRows(
        db.SQLiteDB(),
        {QStringLiteral("SELECT ID AS itemid, ContactID, Content, UpdateTime FROM AB_Contacts ORDER BY ID"),
         {}},
        items);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_GT(items[0]->FItemID, 0);
    EXPECT_EQ(items[0]->FContactID, 5);
    EXPECT_EQ(items[0]->FContent, QStringLiteral("张三"));
    // The stored text has a month, day and hour without leading zeros, so the date parser has to
    // accept 2012-5-7 9:03:21 as it stands.
    EXPECT_EQ(items[0]->FUpdateTime, TDateTime::FromDate(2012, 5, 7, 9, 3, 21));
    EXPECT_TRUE(items[1]->FContent.isEmpty());
    EXPECT_TRUE(items[1]->FUpdateTime.IsZero());

    // Columns named differently from the properties leave the defaults.
    TObjectList<TRenamed> renamed;
    // Gamma matches neither property, yet each row still yields a record: two rows give two
    // objects with Alpha 7 and Beta "unset".
    MapRows(db.SQLiteDB(), {QStringLiteral("SELECT ContactID AS Gamma FROM AB_Contacts"), {}}, renamed);
    ASSERT_EQ(renamed.size(), 2u);
    EXPECT_EQ(renamed[0]->FAlpha, 7);
    EXPECT_EQ(renamed[0]->FBeta, QStringLiteral("unset"));

    // Query errors reach the caller.
    EXPECT_THROW(MapRows(db.SQLiteDB(), {QStringLiteral("SELECT * FROM NoSuchTable"), {}}, renamed),
                 ESQLiteError);
}

TEST_F(DatabaseTest, ExeSQLListKeepsWhatSucceeded) {
    TContactDBModel& db = OpenUser();
    const QString insert =
        QStringLiteral("INSERT INTO AB_UserTags (Name, [Order], ParentID, UserID) VALUES (?, ?, 0, 1)");
    // The failure in the middle makes the whole call return false, but it neither stops the list
    // nor undoes its neighbours, so a and c are both stored.
    const bool ok = db.ExeSQL(TSQLStatements{{insert, {QStringLiteral("a"), 1}},
                                             {QStringLiteral("INSERT INTO NoSuchTable VALUES (1)"), {}},
                                             {insert, {QStringLiteral("c"), 3}}});
    EXPECT_FALSE(ok);
    TObjectList<TKtUserTagsDB> tags;
    MapRows(db.SQLiteDB(), {QStringLiteral("SELECT Name FROM AB_UserTags ORDER BY [Order]"), {}}, tags);
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[1]->FName, QStringLiteral("c"));
    // Starts at -1 so that the 1 checked below can only have come from the call.
    int changed = -1;
    EXPECT_TRUE(db.ExeSQL({QStringLiteral("DELETE FROM AB_UserTags WHERE Name = ?"), {QStringLiteral("c")}},
                          changed));
    EXPECT_EQ(changed, 1);
    EXPECT_FALSE(
        db.ExeSQL({QStringLiteral("DELETE FROM AB_UserTags WHERE Name = ?"), {}}, changed)); // missing value
    // Caller text is bound, never spliced: a quote in a value is just text.
    EXPECT_TRUE(db.ExeSQL({insert, {QStringLiteral("x'); DROP TABLE AB_UserTags; --"), 9}}));
    MapRows(db.SQLiteDB(), {QStringLiteral("SELECT Name FROM AB_UserTags"), {}}, tags);
    // Row a is left and the quoted text was added, which makes two. The list already held two
    // records before this query, so MapRows must replace its contents; appending would give four.
    EXPECT_EQ(tags.size(), 2u);
}

TEST_F(DatabaseTest, ExeSQLListUndoesOnlyTheFailedStatement) {
    TContactDBModel& db = OpenUser();
    TSQLiteDatabase& sql = db.SQLiteDB();
    const QString insert =
        QStringLiteral("INSERT INTO AB_UserTags (Name, [Order], ParentID, UserID) VALUES (?, ?, 0, 1)");
    // The middle statement fails in several ways; whichever it is, the
    // statements before and after it stay and nothing of it remains.
    struct Case {
        const char* Name;
        TSQLStatement Failing;
        bool FullDatabase;
    };
    // Each case breaks a different assumption. OR ROLLBACK ends the surrounding transaction and
    // would take the earlier row a with it; OR FAIL keeps the rows the statement wrote before the
    // conflict, so 'half' would survive unless it is undone separately.
    const Case cases[] = {
        {"no such table", {QStringLiteral("INSERT INTO NoSuchTable VALUES (1)"), {}}, false},
        {"conflict that rolls back the transaction",
         {QStringLiteral("INSERT OR ROLLBACK INTO AB_UserTags (ID, Name, [Order], ParentID, UserID) "
                         "VALUES (1000, 'dup', 9, 0, 1)"),
          {}},
         false},
        {"conflict after a first row of the statement",
         {QStringLiteral("INSERT OR FAIL INTO AB_UserTags (ID, Name, [Order], ParentID, UserID) "
                         "VALUES (1001, 'half', 8, 0, 1), (1000, 'dup', 9, 0, 1)"),
          {}},
         false},
        {"database full", {insert, {QString(300000, QLatin1Char('x')), 7}}, true},
    };
    for (const Case& c : cases) {
        // Every case starts from the single row 1000, which the two conflict cases collide with.
        sql.Exec(QStringLiteral("DELETE FROM AB_UserTags"));
        sql.Exec(QStringLiteral(
            "INSERT INTO AB_UserTags (ID, Name, [Order], ParentID, UserID) VALUES (1000, 'z', 0, 0, 1)"));
        if (c.FullDatabase) {
            // Not one more page: the large value cannot be stored, the small ones fit.
            TSQLiteQuery pages(sql, QStringLiteral("PRAGMA page_count"));
            ASSERT_TRUE(pages.Next());
            // Capping the file at its present page count makes the 300000-character value fail for
            // lack of space. The page_count query lives only in this block, so it is gone before
            // the list runs.
            sql.Exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages.Int(0)));
        }
        const bool ok = db.ExeSQL(TSQLStatements{
            {insert, {QStringLiteral("a"), 1}}, c.Failing, {insert, {QStringLiteral("c"), 3}}});
        // Lifted before the checks, since the cap belongs to this connection and would otherwise
        // stay in force for later work on it.
        if (c.FullDatabase)
            sql.Exec(QStringLiteral("PRAGMA max_page_count = 1073741823"));
        EXPECT_FALSE(ok) << c.Name;
        QStringList names;
        TSQLiteQuery q(sql, QStringLiteral("SELECT Name FROM AB_UserTags ORDER BY Name"));
        while (q.Next())
            names << q.Text(0);
        // Sorted by name, so a leftover 'half', 'dup' or long x value would show up between c and
        // z, and a lost a or c would leave a gap.
        EXPECT_EQ(names, (QStringList{QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("z")}))
            << c.Name;
        // SQLite returns 0 here while a transaction is open, so a nonzero result shows that the
        // list closed its own, even after OR ROLLBACK had ended it early.
        EXPECT_NE(sqlite3_get_autocommit(sql.Handle()), 0) << c.Name << ": no transaction left open";
    }
}

TEST_F(DatabaseTest, ExeSQLListOnAFullDiskKeepsWhatFitsAlone) {
    TFullDisk disk(4 * 1024 * 1024);
    if (!disk.IsUsable())
        GTEST_SKIP() << "no way to run out of room: " << disk.Reason().toStdString();
    MoveProgramFolder(disk.Folder());
    // A fatal assertion inside a helper returns only from that helper, so the test has to stop
    // itself before it opens a database in a folder that was not set up.
    ASSERT_FALSE(HasFatalFailure());
    TContactDBModel& db = OpenUser();
    const QString insert =
        QStringLiteral("INSERT INTO AB_UserTags (Name, [Order], ParentID, UserID) VALUES (?, ?, 0, 1)");
    // Every statement succeeds in the open transaction; the single commit
    // then finds no room for the large value.
    disk.Fill(64 * 1024);
    const bool ok = db.ExeSQL(TSQLStatements{{insert, {QStringLiteral("a"), 1}},
                                             {insert, {QString(300000, QLatin1Char('x')), 2}},
                                             {insert, {QStringLiteral("c"), 3}}});
    disk.Release();
    EXPECT_FALSE(ok) << disk.Kind().toStdString();
    QStringList names;
    {
        TSQLiteQuery q(db.SQLiteDB(), QStringLiteral("SELECT Name FROM AB_UserTags ORDER BY [Order]"));
        while (q.Next())
            names << q.Text(0);
    } // the statement goes back to its connection before the connection closes
    EXPECT_EQ(names, (QStringList{QStringLiteral("a"), QStringLiteral("c")})) << disk.Kind().toStdString();
    // FModel belongs to the fixture and outlives the local disk object, so without this reset the
    // database would still be open when the disk is destroyed. The db reference must not be used
    // after this.
    FModel.reset(); // closed before the small disk goes away
}

TEST_F(DatabaseTest, InitialDBDataRunsOnlyInsertLines) {
    QFile script(GetContactFieldsScriptFile());
    ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The last two literals join into one script line, with no line break before VALUES; splitting
    // them would leave a line that does not begin with INSERT. The %d is where the user id goes,
    // checked as 9 below.
    script.write("-- comment\n\n"
                 "CREATE TABLE Stray (ID INTEGER);\n"
                 "INSERT INTO [AB_ContactFields] ([ID],[Title],[Name],[Order]) VALUES (1,'Name','Name',1);\n"
                 "INSERT INTO [AB_ContactFieldTypes] ([ID],[FieldID],[Type],[Name],[Order],[UserID]) "
                 "VALUES (1,1,'Name','Name',1,%d);\n");
    script.close();
    TContactDBModel& db = OpenUser(9);
    TSQLiteQuery stray(db.SQLiteDB(),
                       QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'Stray'"));
    ASSERT_TRUE(stray.Next());
    EXPECT_EQ(stray.Int(0), 0);
    TSQLiteQuery types(db.SQLiteDB(), QStringLiteral("SELECT UserID FROM AB_ContactFieldTypes"));
    ASSERT_TRUE(types.Next());
    EXPECT_EQ(types.Int(0), 9);
    EXPECT_FALSE(types.Next());
}

TEST_F(DatabaseTest, InitialDBDataStopsAtTheFirstFailure) {
    QFile script(GetContactFieldsScriptFile());
    ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The second line has a bare percent sign ahead of its %d and is the one that fails; the lines
    // around it are valid, so only the stopping point decides how many fields are stored.
    script.write("INSERT INTO [AB_ContactFields] ([ID],[Title]) VALUES (1,'Name');\n"
                 "INSERT INTO [AB_ContactFieldTypes] ([ID],[FieldID],[Type],[Name],[Order],[UserID]) "
                 "VALUES (1,1,'Name','50%',1,%d);\n"
                 "INSERT INTO [AB_ContactFields] ([ID],[Title]) VALUES (2,'NickName');\n");
    script.close();
    const QString file = GetUserContactDBFile(1);
    // The file is put in place by hand because the model's constructor raises an error on an
    // absent file, and because PrepareUserContactDB would remove a database whose initialisation
    // failed, leaving nothing to inspect.
    QDir().mkpath(GetUserDataPath(1));
    QFile::copy(GetContactDBTemplateFile(), file);
    TContactDBModel db(file, 1);
    EXPECT_FALSE(db.InitialDBData());
    TSQLiteQuery q(db.SQLiteDB(), QStringLiteral("SELECT COUNT(*) FROM AB_ContactFields"));
    ASSERT_TRUE(q.Next());
    // One row means that the first line was kept and the third never ran; carrying on would give
    // 2, and undoing everything would give 0.
    EXPECT_EQ(q.Int(0), 1);
}

TEST_F(DatabaseTest, PrepareUserContactDB) {
    // An existing database is never re-initialised.
    TContactDBModel& db = OpenUser(12);
    // The emptied table serves as a marker: running the script again would refill it, so the count
    // of 0 below proves that the existing file was left alone.
    ASSERT_TRUE(db.ExeSQL({QStringLiteral("DELETE FROM AB_ContactFields"), {}}));
    FModel.reset();
    EXPECT_TRUE(PrepareUserContactDB(GetUserContactDBFile(12), 12));
    {
        TContactDBModel again(GetUserContactDBFile(12), 12);
        TSQLiteQuery q(again.SQLiteDB(), QStringLiteral("SELECT COUNT(*) FROM AB_ContactFields"));
        ASSERT_TRUE(q.Next());
        EXPECT_EQ(q.Int(0), 0);
    }
    // A user folder without a database gets one.
    ASSERT_TRUE(QDir().mkpath(GetUserDataPath(13)));
    EXPECT_TRUE(PrepareUserContactDB(GetUserContactDBFile(13), 13));
    EXPECT_TRUE(QFileInfo::exists(GetUserContactDBFile(13)));

    // Without the template: existing users still open, new users are refused
    // and leave nothing behind.
    ASSERT_TRUE(QFile::remove(GetContactDBTemplateFile()));
    EXPECT_TRUE(PrepareUserContactDB(GetUserContactDBFile(12), 12));
    EXPECT_FALSE(PrepareUserContactDB(GetUserContactDBFile(14), 14));
    // Checking the folder covers the database as well, since the file would lie inside it.
    EXPECT_FALSE(QFileInfo::exists(GetUserDataPath(14)));
}

TEST_F(DatabaseTest, FailedInitialisationLeavesNoDatabase) {
    QFile script(GetContactFieldsScriptFile());
    ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write("INSERT INTO [AB_ContactFields] ([NoSuchColumn]) VALUES (1);\n");
    script.close();
    EXPECT_FALSE(PrepareUserContactDB(GetUserContactDBFile(4), 4));
    EXPECT_FALSE(QFileInfo::exists(GetUserContactDBFile(4)));
    // User 4 had no folder before the call, so a failed first setup has to remove the folder it
    // made along with the half-filled file.
    EXPECT_FALSE(QFileInfo::exists(GetUserDataPath(4)));
}

TEST_F(DatabaseTest, NotADatabaseRaisesOnOpen) {
    const QString file = FTemp.File(QStringLiteral("garbage.db"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
    f.close();
    // SQLite's own open call does not read the file header, so garbage is normally noticed only at
    // the first access; the constructor must therefore touch the file for the error to surface
    // here.
    EXPECT_THROW(TContactDBModel(file, 1), ESQLiteError);
    EXPECT_THROW(TContactDBModel(FTemp.File(QStringLiteral("absent.db")), 1), ESQLiteError);
}
