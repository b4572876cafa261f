#include "ExchangeCommon.h"

#include "KorvantaCommon.h"
#include "VCardParser.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <sqlite3.h>

QString FormatShortDate(const QDate& ADate) { return ADate.toString(QStringLiteral("yyyy-M-d")); }

bool ReadShortDate(const QString& AText, QDate& ADate) {
    static const QRegularExpression re(QStringLiteral(R"(^\s*(\d{1,4})([-/.])(\d{1,2})\2(\d{1,2})\s*$)"));
    const auto m = re.match(AText);
    if (!m.hasMatch())
        return false;
    const QDate d(m.captured(1).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
    if (!d.isValid())
        return false;
    ADate = d;
    return true;
}

QByteArray ReadWholeFile(const QString& AFilename) {
    QFile file(AFilename);
    if (!file.open(QIODevice::ReadOnly))
        throw EExchangeError(QStringLiteral("Cannot open file \"%1\": %2").arg(AFilename, file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw EExchangeError(QStringLiteral("Cannot read file \"%1\": %2").arg(AFilename, file.errorString()));
    return bytes;
}

QStringList ReadTextFileLines(const QString& AFilename) {
    return SplitTextLines(DecodeTextFileBytes(ReadWholeFile(AFilename)));
}

void WriteUtf8BomFile(const QString& AFilename, const QStringList& AEntries) {
    QString text;
    qsizetype size = 0;
    for (const QString& e : AEntries)
        size += e.size() + 2;
    text.reserve(size);
    for (const QString& e : AEntries) {
        text += e;
        text += QLatin1String("\r\n");
    }
    QSaveFile file(AFilename);
    if (!file.open(QIODevice::WriteOnly))
        throw EExchangeError(QStringLiteral("Cannot create file \"%1\": %2").arg(AFilename, file.errorString()));
    QByteArray bytes("\xEF\xBB\xBF");
    bytes += text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw EExchangeError(QStringLiteral("Cannot write file \"%1\": %2").arg(AFilename, file.errorString()));
}

QString TrimControl(const QString& AText) {
    qsizetype b = 0, e = AText.size();
    while (b < e && AText.at(b).unicode() <= 0x20)
        ++b;
    while (e > b && AText.at(e - 1).unicode() <= 0x20)
        --e;
    return AText.mid(b, e - b);
}

void QueueImportedContact(TContactDBModel& AModel, int AContactID, bool AIsNew) {
    if (AContactID == 0)
        return;
    if (!AIsNew) {
        const int nimbraContactID = AModel.GetNimbraContactIDByContactID(AContactID);
        if (nimbraContactID != 0) {
            AModel.AddContactToNimbraQueue(1, nimbraContactID);
            return;
        }
    }
    AModel.AddContactToNimbraQueue(0, AContactID);
}

QString MakeImportedTagText(TContactDBModel& AModel, const QStringList& ANames) {
    QString text;
    QStringList seen;
    for (const QString& name : ANames) {
        if (seen.contains(name))
            continue; // one tag is carried once
        seen << name;
        if (AModel.UserTagValidate(0, name) && !AModel.AddUserTag(name, 0))
            continue;
        text += QLatin1Char('[') + name + QLatin1Char(']');
    }
    return text;
}

namespace {
constexpr int kRecordsPerTransaction = 500;
}

TImportTransaction::TImportTransaction(TContactDBModel& AModel) : FDB(AModel.SQLiteDB()) { Begin(); }

TImportTransaction::~TImportTransaction() { Commit(); }

void TImportTransaction::Begin() {
    // Inside a transaction of the caller the statements simply join it.
    if (!sqlite3_get_autocommit(FDB.Handle()))
        return;
    try {
        FDB.Exec(QStringLiteral("BEGIN"));
        FOpen = true;
    } catch (const std::exception&) {
        FOpen = false; // statements then commit one by one
    }
}

void TImportTransaction::Commit() {
    if (!FOpen)
        return;
    FOpen = false;
    if (sqlite3_get_autocommit(FDB.Handle())) {
        FOk = false; // the database rolled the batch back after an error
        return;
    }
    try {
        FDB.Exec(QStringLiteral("COMMIT"));
    } catch (const std::exception&) {
        FOk = false;
        try {
            FDB.Exec(QStringLiteral("ROLLBACK"));
        } catch (const std::exception&) {
        }
    }
}

void TImportTransaction::RecordDone() {
    if (++FRecords % kRecordsPerTransaction == 0) {
        Commit();
        Begin();
    }
}

bool TImportTransaction::Finish() {
    Commit();
    return FOk;
}
