#pragma once

#include "ContactDBModel.h"
#include "TextEncodingDetect.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <stdexcept>

// The export selection: checked contacts (extra parameter: their ids joined
// by ","), all contacts, contacts with a phone number, the contacts of one
// tag (extra parameter: the tag name).
enum class TExportContactPart : int { ecpChecked = 0, ecpAll = 1, ecpHaveNum = 2, ecpTag = 3 };

// An error that ends an export or import: a date that does not read, a file
// that cannot be read or written. The message names the cause.
class EExchangeError : public std::runtime_error {
public:
    explicit EExchangeError(const QString& AMessage) : std::runtime_error(AMessage.toStdString()) {}
    QString Message() const { return QString::fromUtf8(what()); }
};

// The program's short date format ("yyyy-m-d"), in which the editor and
// the readers store dates.
QString FormatShortDate(const QDate& ADate);
// Reads "yyyy-m-d" (also with two-digit month and day, or "/" and "."
// as separator); false for anything else.
bool ReadShortDate(const QString& AText, QDate& ADate);

// A contact's name as the family and given parts of a vCard N: a name in
// Chinese characters splits after its surname (欧阳 and the other compound
// surnames whole), a name in Latin letters before its last word ("Ann
// Lee": Lee, Ann) or at its comma ("Lee, Ann"), and a single word is the
// family part alone.
// JoinNameParts puts them together again.
void SplitContactName(const QString& AName, QString& AFamily, QString& AGiven);

// The whole file; EExchangeError when it cannot be opened or read.
QByteArray ReadWholeFile(const QString& AFilename);
// Reads a text file in AEncoding (Auto: as DetectFileEncoding tells) and
// splits it into lines at CR LF, CR or LF. Raises EExchangeError when the
// file cannot be read.
QStringList ReadTextFileLines(const QString& AFilename, TFileEncoding AEncoding = TFileEncoding::Auto);

// Writes the entries as UTF-8, with or without byte-order mark, each
// followed by CR LF, replacing the file in one step only when everything
// was written. Raises EExchangeError when the file cannot be written.
void WriteUtf8File(const QString& AFilename, const QStringList& AEntries, bool AByteOrderMark);

// A text value of vCard 3.0: "\\", "\;", "\," and "\n" for a line break.
QString EscapeVCardText(const QString& AText);
// Folds a content line at 75 octets of UTF-8 (CR LF and a blank before
// each continuation), never inside a character.
QString FoldVCardLine(const QString& ALine);

// A CSV cell as RFC 4180 writes it: in quote marks, with quote marks
// doubled, when it holds a comma, a quote mark or a line break.
QString QuoteCSVCell(const QString& ACell);

// Removes white space and control characters at both ends.
QString TrimControl(const QString& AText);

// Calls the progress callback when there is one.
inline void ReportProgress(const TProcessFunc& AFunc, int ATotal, int AIndex, bool AResult,
                           const QString& AName) {
    if (AFunc)
        AFunc(ATotal, AIndex, AResult, AName);
}

// Groups the statements of an import into transactions of a few hundred
// records, so that tens of thousands of item rows do not each wait for
// their own commit. Every statement still succeeds or fails on its own and
// nothing is rolled back by us: what was stored before a failed write stays
// stored, as it would without the grouping. The database itself may abandon
// a batch (a full disk, an I/O error: the commit or a statement fails and
// everything since the last commit is gone); then every record of that
// batch is reported as failed, the photo files written for its new
// contacts are removed (their numbers will be given again), and the import
// writes nothing more.
// Records are therefore reported through the progress callback when their
// batch is committed, not before.
class TImportTransaction {
public:
    TImportTransaction(TContactDBModel& AModel, const TProcessFunc& AProcessFunc, int ATotal,
                       TImportSummary* ASummary = nullptr);
    ~TImportTransaction();
    TImportTransaction(const TImportTransaction&) = delete;
    TImportTransaction& operator=(const TImportTransaction&) = delete;
    // After each record, with the result of its writes, its name and, for
    // a contact it created, the new contact number: commits every few
    // hundred records. False once a batch has been lost.
    // ANote, when given, goes to the summary as "Record n: " + note; a
    // record of a lost batch gets a note of its own. AAction is what was
    // done with it: a skipped record counts as neither stored nor failed.
    bool RecordDone(bool AResult, const QString& AName, int ANewContactID = 0,
                    const QString& ANote = QString(), TImportAction AAction = TImportAction::Add);
    // Commits and reports what is pending; false when any batch was lost.
    bool Finish();

private:
    struct TPending {
        bool Result;
        QString Name;
        int NewContactID;
        QString Note;
        TImportAction Action;
    };
    void Begin();
    // Commits the open batch, reports its records and lets the model go.
    void End();
    void EndBatch();
    void Report(bool ABatchStored);
    TContactDBModel& FModel;
    TSQLiteDatabase& FDB;
    // The model's lock, held for one batch at a time: a sync step waiting
    // for the model runs between two batches, not after the whole import.
    std::unique_lock<std::recursive_mutex> FBatchLock;
    const TProcessFunc& FProcessFunc;
    int FTotal;
    TImportSummary* FSummary;
    bool FOpen = false;
    bool FOk = true;
    qint64 FCacheSize = 0; // the connection's page cache setting before the import
    int FRecords = 0;
    std::vector<TPending> FPending;
};

// The contact an imported record goes to: a new number in insert mode;
// else the contact of that name, or a new number when there is none
// (AIsNew tells which).
int ImportTargetContactID(TContactDBModel& AModel, const QString& AName, bool AInsert, bool& AIsNew);

// Records an imported contact for upload: a new contact gets an add job; a
// contact merged into an existing one an update job when it has a service
// identifier, else an add job.
void QueueImportedContact(TContactDBModel& AModel, int AContactID, bool AIsNew);

// Turns tag names into the stored tag text, creating the names that no tag
// of the user has yet at the top level. A name whose creation fails is left
// out.
QString MakeImportedTagText(TContactDBModel& AModel, const QStringList& ANames);
