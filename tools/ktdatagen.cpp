// Produces the shipped data files of the program folder:
//   ktdatagen template <appdata>   the template ktContacts.db and ktContactFields.script
//   ktdatagen sysdb <file> [--random]
//       the system database ktSys.db with the account "admin"; its password
//       is read from the first line of standard input, or with --random
//       generated and printed once. An existing file is never touched.
#include "DateTime.h"
#include "KorvantaCommon.h"
#include "LocalPassword.h"
#include "SQLiteDB.h"
#include "SysDBSchema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

// MakeTemplate runs this as one script on an empty work file. The CREATE statements have no IF NOT
// EXISTS, so the script would fail on a file that already holds the tables. Order is written as
// [Order] throughout because the bare word is an SQL keyword. AB_ContactFieldTypes is unique per
// (UserID, ID), so the same type ids can repeat for each user, while a field id exists once in the
// whole database.
const char* kContactSchema = R"SQL(
CREATE TABLE AB_Contacts (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  ContactID INTEGER NOT NULL,
  FieldID INTEGER NOT NULL,
  FieldTypeID INTEGER NOT NULL,
  Content TEXT,
  UpdateTime DATETIME,
  UserID INTEGER NOT NULL,
  NimbraID INTEGER DEFAULT 0,
  NimbraContactID INTEGER DEFAULT 0
);
-- Also gives the item order (contact, field, type, item id) without sorting.
CREATE INDEX IX_AB_Contacts_User_Contact ON AB_Contacts (UserID, ContactID, FieldID, FieldTypeID);
CREATE INDEX IX_AB_Contacts_User_Field_Content ON AB_Contacts (UserID, FieldID, Content);
CREATE INDEX IX_AB_Contacts_User_NimbraContact ON AB_Contacts (UserID, NimbraContactID);
CREATE INDEX IX_AB_Contacts_User_Nimbra ON AB_Contacts (UserID, NimbraID);

CREATE TABLE AB_ContactFields (
  ID INTEGER NOT NULL UNIQUE,
  Title TEXT NOT NULL,
  Name TEXT,
  [Order] INTEGER DEFAULT 0
);

CREATE TABLE AB_ContactFieldTypes (
  ID INTEGER NOT NULL,
  FieldID INTEGER NOT NULL,
  Type TEXT NOT NULL,
  Name TEXT,
  [Order] INTEGER DEFAULT 0,
  UserID INTEGER NOT NULL
);
CREATE UNIQUE INDEX IX_AB_ContactFieldTypes_User_ID ON AB_ContactFieldTypes (UserID, ID);

CREATE TABLE AB_UserTags (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  Name TEXT NOT NULL,
  [Order] INTEGER DEFAULT 0,
  ParentID INTEGER DEFAULT 0,
  UserID INTEGER NOT NULL
);
CREATE INDEX IX_AB_UserTags_User_Name ON AB_UserTags (UserID, Name);
CREATE INDEX IX_AB_UserTags_User_Parent ON AB_UserTags (UserID, ParentID);

CREATE TABLE AB_ContactTags (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  ContactID INTEGER NOT NULL,
  Tags TEXT,
  UserID INTEGER NOT NULL
);
CREATE INDEX IX_AB_ContactTags_User_Contact ON AB_ContactTags (UserID, ContactID);

CREATE TABLE AB_NimbraSyncQueue (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  DealType INTEGER NOT NULL,
  DealContactID INTEGER NOT NULL,
  DealCount INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IX_AB_NimbraSyncQueue_Deal ON AB_NimbraSyncQueue (DealContactID, DealType);
)SQL";

// One contact field with the types offered under it. FieldsScript puts the texts between single
// quotes as they stand, so a Title, Type or Name must not contain an apostrophe.
struct TFieldDef {
    int ID;
    const char* Title;
    const char* Name;
    struct TTypeDef {
        const char* Type;
        const char* Name;
    };
    // The position here decides both the type id and the [Order] value that FieldsScript writes,
    // so moving an entry changes the generated ids.
    std::vector<TTypeDef> Types;
};

// The catalogue: fields 1 to 11, their types in list order.
const std::vector<TFieldDef> kFields = {
    {1, "Name", "Name", {{"Name", "Name"}}},
    {2, "NickName", "Nickname", {{"NickName", "Nickname"}}},
    {3, "Sex", "Sex", {{"Sex", "Sex"}}},
    {4,
     "Phone",
     "Phone",
     {{"CellPhone", "Cell phone"},
      {"HomePhone", "Home"},
      {"WorkPhone", "Work"},
      {"WorkFax", "Work fax"},
      {"BP", "BP"},
      {"OtherPhone", "Other"}}},
    {5, "Email", "Email", {{"HomeEmail", "Home"}, {"WorkEmail", "Work"}, {"OtherEmail", "Other"}}},
    {6,
     "IM",
     "IM",
     {{"QQ", "QQ"},
      {"MSN", "MSN"},
      {"Skype", "Skype"},
      {"GTalk", "GTalk"},
      {"ICO", "ICQ"},
      {"AIM", "AIM"},
      {"Jabber", "Jabber"},
      {"Yahoo", "Yahoo"},
      {"OtherIM", "Other"}}},
    {7, "Date", "Date", {{"Birthday", "Birthday"}, {"Anniversary", "Anniversary"}}},
    {8, "Job", "Job", {{"Company", "Company"}, {"Position", "Position"}, {"OtherCompany", "Other"}}},
    {9, "Address", "Address", {{"HomeAddress", "Home"}, {"WorkAddress", "Work"}, {"OtherAddress", "Other"}}},
    {10, "Website", "Website", {{"Website", "Website"}}},
    {11, "Note", "Note", {{"Note", "Note"}}},
};

// Builds the script text in memory from kFields; MakeTemplate writes it to disk. The rows of
// AB_ContactFields come first, then those of AB_ContactFieldTypes, which refer to them through
// FieldID.
QString FieldsScript() {
    QString s;
    QTextStream out(&s);
    out << "-- Field catalogue of the contact database.\n"
        << "-- Field lines run as they stand; in field type lines %"
        << "d is the local user id.\n\n";
    // The field id serves as the sort order too, so field 4 (Phone) gets [Order] 4.
    for (const TFieldDef& f : kFields)
        out << "INSERT INTO [AB_ContactFields] ([ID],[Title],[Name],[Order]) VALUES (" << f.ID << ",'"
            << f.Title << "','" << f.Name << "'," << f.ID << ");\n";
    out << "\n";
    // Runs on across all fields and never restarts, unlike order below. Name, NickName and Sex
    // take 1 to 3, the six Phone types 4 to 9, HomeEmail 10, and Note ends at 31. Adding a seventh
    // Phone type would move HomeEmail to 11 and shift every later id, while contact rows store
    // such ids in FieldTypeID.
    int typeID = 1;
    for (const TFieldDef& f : kFields) {
        // Restarts at 1 for each field: WorkPhone, the third Phone type, has type id 6 but [Order]
        // 3.
        int order = 1;
        for (const auto& t : f.Types)
            out << "INSERT INTO [AB_ContactFieldTypes] ([ID],[FieldID],[Type],[Name],[Order],[UserID]) "
                   "VALUES ("
                << typeID++ << "," << f.ID << ",'" << t.Type << "','" << t.Name << "'," << order++
                << ",%d);\n";
    }
    return s;
}

// Prints to standard error and returns exit code 1, so that callers can report and leave in one
// statement. Wrong usage gives 2 instead, from main.
int Fail(const QString& AMessage) {
    std::cerr << "ktdatagen: " << AMessage.toStdString() << std::endl;
    return 1;
}

// Replaces the database and the script on each run, unlike MakeSysDB, which leaves an existing
// file alone. The database is built under a .new name first, so a schema that fails to run leaves
// the previous ktContacts.db in place.
int MakeTemplate(const QString& AAppData) {
    QDir().mkpath(AAppData);
    const QString db = QDir(AAppData).filePath(QStringLiteral("ktContacts.db"));
    const QString script = QDir(AAppData).filePath(QStringLiteral("ktContactFields.script"));
    const QString work = db + QStringLiteral(".new");
    // A work file left by an interrupted run would already contain tables, and the CREATE
    // statements would fail on it.
    QFile::remove(work);
    try {
        // The database object lives only inside the try block, so it is destroyed before the file
        // is renamed below.
        TSQLiteDatabase sqlite(work, true);
        sqlite.ExecScript(QString::fromUtf8(kContactSchema));
    } catch (const std::exception& e) {
        return Fail(QString::fromUtf8(e.what()));
    }
    // QFile::rename does not overwrite an existing target, so the old database has to go first.
    QFile::remove(db);
    if (!QFile::rename(work, db))
        return Fail(QStringLiteral("cannot write %1").arg(db));
    QFile f(script);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return Fail(QStringLiteral("cannot write %1").arg(script));
    f.write(FieldsScript().toUtf8());
    return 0;
}

// Draws 14 characters from the operating system's random source. The alphabet leaves out I, O, l,
// 0 and 1, which are easily misread when the password is copied from the screen.
QString RandomPassword() {
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    QString p;
    for (int i = 0; i < 14; ++i)
        p += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof(alphabet) - 1))]);
    return p;
}

// The first line of standard input.
QString ReadPasswordLine() {
    // Stays empty when the input has already ended, which both callers refuse as an empty
    // password. The line break is dropped; spaces are kept as part of the password.
    std::string line;
    std::getline(std::cin, line);
    return QString::fromStdString(line);
}

int MakeSysDB(const QString& AFile, bool ARandom) {
    // Checked before a password is read or generated, so a repeated run neither waits for input
    // nor prints a password that does not apply. It counts as success, with exit code 0.
    if (QFileInfo::exists(AFile)) {
        std::cout << "ktdatagen: " << AFile.toStdString() << " exists; left unchanged" << std::endl;
        return 0;
    }
    const QString password = ARandom ? RandomPassword() : ReadPasswordLine();
    if (password.isEmpty())
        return Fail(QStringLiteral("an empty admin password is refused"));
    QDir().mkpath(QFileInfo(AFile).absolutePath());
    // Built under a work name, so that a failure in CreateSysDB leaves no half-made file under the
    // final name, which the check above would take for a finished database.
    const QString work = AFile + QStringLiteral(".new");
    QFile::remove(work);
    try {
        CreateSysDB(work, password);
    } catch (const std::exception& e) {
        QFile::remove(work);
        return Fail(QString::fromUtf8(e.what()));
    }
    if (!QFile::rename(work, AFile))
        return Fail(QStringLiteral("cannot write %1").arg(AFile));
    // Narrows the finished file to reading and writing by its owner.
    QFile(AFile).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // Printed only after the rename has succeeded, so a password on the screen belongs to a
    // database that is in place.
    if (ARandom)
        std::cout << "The account \"admin\" was created with the password: " << password.toStdString()
                  << "\n(shown only this once; change it in ktLocalUserManager)" << std::endl;
    return 0;
}

// A lost admin password: sets a new one (read from standard input, or
// random and printed once) and unlocks the account.
int ResetAdminPassword(const QString& AFile, bool ARandom) {
    // The reverse of MakeSysDB: here a missing file is the error, as there is no account to
    // change.
    if (!QFileInfo::exists(AFile))
        return Fail(QStringLiteral("%1 does not exist").arg(AFile));
    const QString password = ARandom ? RandomPassword() : ReadPasswordLine();
    if (password.isEmpty())
        return Fail(QStringLiteral("an empty admin password is refused"));
    // Only the hash goes into the database. An empty result is treated as failure, before the file
    // is opened, so the stored password stays as it was.
    const QString hash = HashLocalPassword(password);
    if (hash.isEmpty())
        return Fail(QStringLiteral("the password could not be hashed"));
    try {
        TSQLiteDatabase db(AFile);
        // Password and lock change in one statement, so neither can change without the other. The
        // values are bound in the order of the question marks: first the hash, then the account
        // name.
        const int changed =
            db.Exec({QStringLiteral("UPDATE Sys_LocalUsers SET Password = ?, IsLocked = 0 WHERE Name = ?"),
                     {hash, QStringLiteral("admin")}});
        // A count of 0 means that no row is named "admin"; SQL does not regard that as an error,
        // so it has to be tested here.
        if (changed != 1)
            return Fail(QStringLiteral("%1 has no account \"admin\"").arg(AFile));
    } catch (const std::exception& e) {
        return Fail(QString::fromUtf8(e.what()));
    }
    if (ARandom)
        std::cout << "The new password of \"admin\": " << password.toStdString() << "\n(shown only this once)"
                  << std::endl;
    else
        std::cout << "The password of \"admin\" was changed." << std::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // args[0] is the program itself, so a mode and its path make at least three entries. --random
    // is looked for in the whole list and may follow other arguments.
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args[1] == QLatin1String("template"))
        return MakeTemplate(args[2]);
    if (args.size() >= 3 && args[1] == QLatin1String("sysdb"))
        return MakeSysDB(args[2], args.contains(QStringLiteral("--random")));
    if (args.size() >= 3 && args[1] == QLatin1String("reset-admin"))
        return ResetAdminPassword(args[2], args.contains(QStringLiteral("--random")));
    std::cerr << "usage: ktdatagen template <appdata-folder>\n"
                 "       ktdatagen sysdb <ktSys.db> [--random]   (password on standard input)\n"
                 "       ktdatagen reset-admin <ktSys.db> [--random]   (new password on standard input)\n";
    return 2;
}
