/*
 * Fills a contact database with random test data through plain SQL, bypassing the model's own
 * methods for adding contacts. Populate draws a name for each contact, then picks entries of
 * kTypes and asks RandomContent for text to match. All random choices come from the caller's
 * generator, so the same seed and arguments give the same contacts apart from their update time.
 * The unnamed namespace gives each source file that includes this its own copy.
 */
#pragma once

// Realistic contacts for the benchmarks: 6 to 10 items each (phones,
// e-mail, IM, dates, job, address, web site, note), a third with tags,
// Chinese and Latin names.
#include "ContactDBModel.h"
#include "DateTime.h"

#include <QRandomGenerator>
#include <QString>
#include <iterator>

namespace {

// Both numbers are stored with the item, but only Field decides which text RandomContent makes.
struct TTypeDef {
    int Field;
    int Type;
};
// Types an item is drawn from (besides the name): phones, e-mail, IM, dates,
// job, address, web site and note.
const TTypeDef kTypes[] = {{4, 4},  {4, 5},  {4, 6},  {5, 10}, {5, 11},  {6, 13},  {6, 14}, {7, 22},
                           {8, 24}, {8, 25}, {9, 27}, {9, 28}, {10, 30}, {11, 31}, {2, 2},  {3, 3}};

QString RandomName(QRandomGenerator& ARng) {
    static const char* surnames[] = {"张", "王", "李", "赵", "刘",   "陈",
                                     "杨", "黄", "周", "吴", "欧阳", "司马"};
    static const char* given[] = {"三", "伟", "芳", "秀英", "敏", "静", "丽",
                                  "强", "磊", "军", "洋",   "勇", "艳"};
    static const char* latin[] = {"Li Lei",       "John Smith", "Anna Lopez",
                                  "Sean O'Brien", "Bob Miller", "Eva Novak"};
    // About one name in three is Latin with a number from 0 to 99; names can repeat.
    if (ARng.bounded(3) == 0)
        return QString::fromUtf8(latin[ARng.bounded(int(std::size(latin)))]) +
               QString::number(ARng.bounded(100));
    QString name = QString::fromUtf8(surnames[ARng.bounded(int(std::size(surnames)))]);
    for (int k = 0, n = 1 + ARng.bounded(2); k < n; ++k)
        name += QString::fromUtf8(given[ARng.bounded(int(std::size(given)))]);
    return name;
}

// Fields without a case, such as 6, 8 and 10, get the plain "item N" text.
QString RandomContent(QRandomGenerator& ARng, int AField) {
    switch (AField) {
    case 4:
        return QStringLiteral("1%1").arg(ARng.bounded(100000000, 999999999));
    case 5:
        return QStringLiteral("user%1@example.org").arg(ARng.bounded(1000000));
    case 7:
        return QStringLiteral("19%1-%2-%3")
            .arg(50 + ARng.bounded(50))
            .arg(1 + ARng.bounded(12))
            .arg(1 + ARng.bounded(28));
    case 9:
        return QStringLiteral("北京市海淀区中关村大街%1号").arg(ARng.bounded(300));
    case 11:
        return QStringLiteral("Met at the conference in %1; call back about the offer.")
            .arg(2000 + ARng.bounded(24));
    default:
        return QStringLiteral("item %1").arg(ARng.bounded(1000000));
    }
}

// Appends AContacts contacts directly (one transaction, for speed of setup).
void Populate(TContactDBModel& ADB, int AFirstID, int AContacts, QRandomGenerator& ARng) {
    TSQLiteDatabase& sql = ADB.SQLiteDB();
    const QString insert =
        QStringLiteral("INSERT INTO AB_Contacts (ContactID, FieldID, FieldTypeID, Content, "
                       "UpdateTime, UserID) VALUES (?, ?, ?, ?, ?, ?)");
    const QString time = FormatDateTimeText(TDateTime::Now());
    const QString tagNames[] = {QStringLiteral("[家人]"), QStringLiteral("[Work]"), QStringLiteral("[同学]"),
                                QStringLiteral("[Friends]")};
    // Without the transaction SQLite would commit each insert on its own, which is far slower.
    // Starting at 1 with 1000 contacts writes ids 1 to 1000, so a call that continues the set
    // starts at 1001.
    sql.Exec(QStringLiteral("BEGIN"));
    for (int id = AFirstID; id < AFirstID + AContacts; ++id) {
        sql.Exec(insert, {id, 1, 1, RandomName(ARng), time, ADB.LoginUserID()});
        const int items = 5 + ARng.bounded(5); // with the name: 6 to 10
        for (int k = 0; k < items; ++k) {
            const TTypeDef& t = kTypes[ARng.bounded(int(std::size(kTypes)))];
            sql.Exec(insert, {id, t.Field, t.Type, RandomContent(ARng, t.Field), time, ADB.LoginUserID()});
        }
        if (id % 3 == 0) {
            QString tags = tagNames[ARng.bounded(4)];
            // Half of the tagged contacts get a second tag, which may equal the first.
            if (ARng.bounded(2))
                tags += tagNames[ARng.bounded(4)];
            sql.Exec(QStringLiteral("INSERT INTO AB_ContactTags (ContactID, Tags, UserID) VALUES (?, ?, ?)"),
                     {id, tags, ADB.LoginUserID()});
        }
    }
    sql.Exec(QStringLiteral("COMMIT"));
    // Moves the write-ahead log into the database file and empties it, which has to wait for the
    // commit. ANALYZE then gathers the query planner's statistics from the full tables.
    sql.Exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    sql.Exec(QStringLiteral("ANALYZE"));
}

} // namespace
