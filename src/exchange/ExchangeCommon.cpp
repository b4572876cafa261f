/*
 * Helpers shared by contact import and export: short dates, name parts, whole-file reading and
 * writing, CSV quoting, tag text, and the batching of import writes. A TImportTransaction opens
 * its first batch when it is made. The importer then calls RecordDone after each record and Finish
 * at the end. Results wait in FPending until the outcome of their batch is known, and only then
 * reach the summary and the progress callback. The model's mutex is held from Begin to End, so the
 * whole run belongs on one thread.
 */
#include "ExchangeCommon.h"

#include <chrono>
#include <thread>

#include "AtomicFile.h"
#include "KorvantaCommon.h"
#include "Pinyin.h"
#include "VCardParser.h"

#include <QFile>
#include <QRegularExpression>

#include <sqlite3.h>

QString FormatShortDate(const QDate& ADate) {
    return ADate.toString(QStringLiteral("yyyy-M-d"));
}

bool ReadShortDate(const QString& AText, QDate& ADate) {
    // The \2 demands the same separator twice: "2024-1-5" and "2024/01/05" match, "2024-1/5" does
    // not.
    static const QRegularExpression re(QStringLiteral(R"(^\s*(\d{1,4})([-/.])(\d{1,2})\2(\d{1,2})\s*$)"));
    const auto m = re.match(AText);
    if (!m.hasMatch())
        return false;
    // The pattern lets through days that do not exist, such as 2023-2-30; QDate finds them
    // invalid, and ADate then keeps its earlier value.
    const QDate d(m.captured(1).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
    if (!d.isValid())
        return false;
    ADate = d;
    return true;
}

void SplitContactName(const QString& AName, QString& AFamily, QString& AGiven) {
    const QString name = AName.simplified();
    AFamily.clear();
    AGiven.clear();
    // The surname test comes first, so a name with a known Chinese surname is never split at a
    // comma or blank.
    const int surname = ChineseSurnameLength(name);
    if (surname > 0) {
        AFamily = name.left(surname);
        AGiven = name.mid(surname).trimmed();
        return;
    }
    // "Lee, Ann": written family name first.
    const qsizetype comma = name.indexOf(QLatin1Char(','));
    if (comma > 0) {
        AFamily = name.left(comma).trimmed();
        AGiven = name.mid(comma + 1).trimmed();
        return;
    }
    // "Ann Mary Lee" has its last blank at 8: family "Lee", given "Ann Mary". Without a blank the
    // index is -1, so mid(0) takes the whole name as the family part.
    const qsizetype blank = name.lastIndexOf(QLatin1Char(' '));
    AFamily = name.mid(blank + 1);
    if (blank > 0)
        AGiven = name.left(blank);
}

QByteArray ReadWholeFile(const QString& AFilename) {
    QFile file(AFilename);
    if (!file.open(QIODevice::ReadOnly))
        throw EExchangeError(
            QStringLiteral("Cannot open file \"%1\": %2").arg(AFilename, file.errorString()));
    const QByteArray bytes = file.readAll();
    // readAll has no failure result of its own; without this check a broken read would pass for a
    // short or empty file.
    if (file.error() != QFileDevice::NoError)
        throw EExchangeError(
            QStringLiteral("Cannot read file \"%1\": %2").arg(AFilename, file.errorString()));
    return bytes;
}

QStringList ReadTextFileLines(const QString& AFilename, TFileEncoding AEncoding) {
    return SplitTextLines(DecodeFileText(ReadWholeFile(AFilename), AEncoding));
}

void WriteUtf8File(const QString& AFilename, const QStringList& AEntries, bool AByteOrderMark) {
    QString text;
    qsizetype size = 0;
    for (const QString& e : AEntries)
        size += e.size() + 2;
    text.reserve(size);
    for (const QString& e : AEntries) {
        text += e;
        text += QLatin1String("\r\n");
    }
    // An empty entry list still produces a file: just the three bytes of the mark, or no bytes
    // without it.
    QByteArray bytes = AByteOrderMark ? QByteArray("\xEF\xBB\xBF") : QByteArray();
    bytes += text.toUtf8();
    // An earlier file of that name is replaced only by a complete new one.
    QString error;
    if (!WriteFileAtomically(AFilename, bytes, &error))
        throw EExchangeError(QStringLiteral("Cannot write file \"%1\": %2").arg(AFilename, error));
}

QString QuoteCSVCell(const QString& ACell) {
    for (const QChar c : ACell) {
        if (c == QLatin1Char(',') || c == QLatin1Char('"') || c == QLatin1Char('\r') ||
            c == QLatin1Char('\n')) {
            QString quoted = ACell;
            // Doubling comes before the outer marks are added, or those would be doubled too: a
            // "b", c becomes "a ""b"", c".
            quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
            return QLatin1Char('"') + quoted + QLatin1Char('"');
        }
    }
    return ACell;
}

// Cuts at both ends while the code unit is at most 0x20, so a no-break space (0xA0) stays. Text
// made only of such characters ends with b equal to e and gives an empty string.
QString TrimControl(const QString& AText) {
    qsizetype b = 0, e = AText.size();
    while (b < e && AText.at(b).unicode() <= 0x20)
        ++b;
    while (e > b && AText.at(e - 1).unicode() <= 0x20)
        --e;
    return AText.mid(b, e - b);
}

int ImportTargetContactID(TContactDBModel& AModel, const QString& AName, bool AInsert, bool& AIsNew) {
    AIsNew = AInsert;
    // Insert mode does not look the name up, so two records of one name become two contacts.
    if (AInsert)
        return AModel.GenerateContactID();
    const int contactID = AModel.GetContactIDByName(AName);
    if (contactID != 0)
        return contactID;
    AIsNew = true;
    return AModel.GenerateContactID();
}

void QueueImportedContact(TContactDBModel& AModel, int AContactID, bool AIsNew) {
    if (AContactID == 0)
        return;
    if (AIsNew)
        AModel.AddContactToNimbraQueue(ndtAdd, AContactID);
    else
        AModel.QueueContactUpload(AContactID);
}

QString MakeImportedTagText(TContactDBModel& AModel, const QStringList& ANames) {
    QString text;
    QStringList seen;
    for (const QString& name : ANames) {
        if (seen.contains(name))
            continue; // one tag is carried once
        seen << name;
        // Only a name that UserTagValidate accepts is created; for one it turns down, the test
        // stops there and the name goes straight into the text. "Work", "Golf", "Work" gives
        // "[Work][Golf]".
        if (AModel.UserTagValidate(0, name) && !AModel.AddUserTag(name, 0))
            continue;
        text += QLatin1Char('[') + name + QLatin1Char(']');
    }
    return text;
}

namespace {
constexpr int kRecordsPerTransaction = 500;
}

TImportTransaction::TImportTransaction(TContactDBModel& AModel, const TProcessFunc& AProcessFunc, int ATotal,
                                       TImportSummary* ASummary)
    : FModel(AModel), FDB(AModel.SQLiteDB()), FBatchLock(AModel.Mutex(), std::defer_lock),
      FProcessFunc(AProcessFunc), FTotal(ATotal), FSummary(ASummary) {
    // Every item goes into the table and its four indexes at scattered
    // places: with the default cache of 2 MB most pages would be read again
    // for each batch. The larger cache is given back when the import ends.
    try {
        std::lock_guard lock(FModel.Mutex());
        TSQLiteQuery query(FDB, QStringLiteral("PRAGMA cache_size"));
        FCacheSize = query.Next() ? query.Int(0) : 0;
        // A negative cache_size counts KiB, so this asks for 64 MiB. FCacheSize of 0 means there
        // is no setting to restore, which is also what the handler below leaves behind.
        if (FCacheSize != 0)
            FDB.Exec(QStringLiteral("PRAGMA cache_size = -65536"));
    } catch (const std::exception& e) {
        qWarning("Enlarging the page cache for an import failed: %s", e.what());
        FCacheSize = 0;
    }
    Begin();
}

TImportTransaction::~TImportTransaction() {
    // Left by an error of the import: what was written is kept, as without
    // the grouping, and the records done so far are reported.
    try {
        // After Finish this second End finds no open batch, nothing pending and no lock held, so
        // it changes nothing.
        End();
        if (FCacheSize != 0) {
            std::lock_guard lock(FModel.Mutex());
            FDB.Exec(QStringLiteral("PRAGMA cache_size = %1").arg(FCacheSize));
        }
    } catch (const std::exception& e) {
        FModel.SetLastError(QString::fromUtf8(e.what()));
    } catch (...) {
        FModel.SetLastError(QStringLiteral("unknown error"));
    }
}

void TImportTransaction::Begin() {
    // The lock comes before the look at the transaction state, so that no other holder of the
    // model's mutex can begin or end a transaction between the test and BEGIN.
    FBatchLock.lock();
    // Inside a transaction of the caller the statements simply join it.
    if (!sqlite3_get_autocommit(FDB.Handle()))
        return;
    try {
        FDB.Exec(QStringLiteral("BEGIN"));
        FOpen = true;
    } catch (const std::exception& e) {
        qWarning("Grouping the import into transactions failed: %s", e.what());
        FOpen = false; // statements then commit one by one
    }
}

void TImportTransaction::End() {
    EndBatch();
    // Unlocking a unique_lock that owns nothing throws, and End may run twice: from Finish and
    // again from the destructor.
    if (FBatchLock.owns_lock())
        FBatchLock.unlock();
}

void TImportTransaction::EndBatch() {
    if (!FOpen) {
        Report(true); // each statement committed on its own
        return;
    }
    // Cleared before anything can fail, so that a later End does not try to commit this batch
    // again.
    FOpen = false;
    // SQLite is back in autocommit mode although BEGIN succeeded: the transaction is gone, and a
    // COMMIT would only fail.
    if (sqlite3_get_autocommit(FDB.Handle())) {
        FOk = false; // the database rolled the batch back after an error
        Report(false);
        return;
    }
    bool stored = true;
    try {
        FDB.Exec(QStringLiteral("COMMIT"));
    } catch (const std::exception& e) {
        FModel.SetLastError(QString::fromUtf8(e.what()));
        stored = false;
    }
    if (!stored) {
        FOk = false;
        // A failed COMMIT can leave the transaction open, for instance when the database is busy.
        // Left so, the next Begin would take it for one of the caller's and join it.
        if (!sqlite3_get_autocommit(FDB.Handle())) {
            try {
                FDB.Exec(QStringLiteral("ROLLBACK"));
            } catch (const std::exception& e) {
                qWarning("Rolling back an import batch failed: %s", e.what());
            }
        }
    }
    Report(stored);
}

void TImportTransaction::Report(bool ABatchStored) {
    std::vector<TPending> pending;
    // FPending is emptied before the callbacks run, so if one throws, the destructor's End does
    // not report the same records twice.
    pending.swap(FPending);
    for (const TPending& p : pending) {
        if (!ABatchStored && p.NewContactID != 0)
            QFile::remove(FModel.GenerateContactPhoto(p.NewContactID));
        const bool stored = p.Result && ABatchStored;
        ++FRecords;
        // Result is not asked here: a new contact is listed once its batch is stored, even when
        // one of its writes failed.
        if (FSummary && ABatchStored && p.NewContactID != 0)
            FSummary->AddedContactIDs.push_back(p.NewContactID);
        if (FSummary) {
            // One added, one merged and one skipped record in a stored batch count as Stored 2,
            // Added 1, Merged 1, Skipped 1. In a lost batch all three count as Failed.
            if (p.Action == TImportAction::Skip && ABatchStored)
                ++FSummary->Skipped;
            else
                ++(stored ? FSummary->Stored : FSummary->Failed);
            if (stored && p.Action != TImportAction::Skip)
                ++(p.Action == TImportAction::Merge ? FSummary->Merged : FSummary->Added);
            if (!p.Note.isEmpty())
                FSummary->Notes << QStringLiteral("Record %1: %2").arg(FRecords).arg(p.Note);
            if (p.Result && !ABatchStored)
                FSummary->Notes
                    << QStringLiteral("Record %1: lost with its batch by the database").arg(FRecords);
        }
        ReportProgress(FProcessFunc, FTotal, FRecords, stored, p.Name);
    }
}

bool TImportTransaction::RecordDone(bool AResult, const QString& AName, int ANewContactID,
                                    const QString& ANote, TImportAction AAction) {
    FPending.push_back({AResult, AName, ANewContactID, ANote, AAction});
    // Autocommit during an open batch means the database has dropped it; the batch then ends at
    // once instead of filling up to 500 records.
    const bool lost = FOpen && sqlite3_get_autocommit(FDB.Handle());
    // With no transaction of our own each record is reported immediately. Otherwise 1200 records
    // make batches of 500, 500 and 200, the last one committed by Finish.
    if (lost || !FOpen || FPending.size() >= size_t(kRecordsPerTransaction)) {
        End();
        // A step waiting for the model takes it now: a moment's pause of the
        // import's worker (never the window's thread), 1 ms a batch of 500.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Begin();
    }
    // FOk never returns to true, and a new batch is open even after a loss, so the caller has to
    // stop on false.
    return FOk;
}

// The destructor would commit the last batch too, but only this call can tell the caller whether
// it was stored.
bool TImportTransaction::Finish() {
    End();
    return FOk;
}
