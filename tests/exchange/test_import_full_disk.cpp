// Imports whose database runs out of room part of the way through.
#include "CsvFieldMapping.h"
#include "ExchangeTestSupport.h"
#include "FullDisk.h"
#include "StoreFixture.h"

#include <QFileInfo>
#include <map>

namespace {

constexpr int kRecords = 1600;

QString RecordName(int AIndex) {
    return QStringLiteral("P%1").arg(AIndex, 4, 10, QLatin1Char('0'));
}

// A 1x1 picture.
const char* const kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

QByteArray VCardFileBytes(bool AWithPhotos) {
    QByteArray out;
    const QByteArray note(400, 'n');
    for (int i = 1; i <= kRecords; ++i) {
        out += "BEGIN:VCARD\r\nFN:" + RecordName(i).toUtf8() + "\r\nNOTE:" + note + "\r\n";
        if (AWithPhotos)
            out += QByteArray("PHOTO;ENCODING=BASE64;TYPE=PNG:") + kPngBase64 + "\r\n";
        out += "END:VCARD\r\n";
    }
    return out;
}

QByteArray CsvFileBytes() {
    QByteArray out("Name,Note\r\n");
    const QByteArray note(400, 'n');
    for (int i = 1; i <= kRecords; ++i)
        out += RecordName(i).toUtf8() + "," + note + "\r\n";
    return out;
}

} // namespace

TEST_F(TExchangeTest, ImportOnAFullDiskReportsOnlyStoredRecordsAsStored) {
    TFullDisk disk(16 * 1024 * 1024);
    if (!disk.IsUsable())
        GTEST_SKIP() << "no way to run out of room: " << disk.Reason().toStdString();
    // The program folder, with the users' databases, on the small disk.
    MoveProgramFolder(disk.Folder());
    ASSERT_FALSE(HasFatalFailure());
    const QString vcf = FTemp.File(QStringLiteral("many.vcf"));
    const QString photos = FTemp.File(QStringLiteral("photos.vcf"));
    const QString csv = FTemp.File(QStringLiteral("many.csv"));
    WriteBytes(vcf, VCardFileBytes(false));
    WriteBytes(photos, VCardFileBytes(true));
    WriteBytes(csv, CsvFileBytes());
    TObjectList<TKtCSVFieldMapping> mapping;
    for (const auto& [column, field, type] : {std::tuple{"Name", 1, 1}, std::tuple{"Note", 11, 31}}) {
        auto m = std::make_unique<TKtCSVFieldMapping>();
        m->FCSVFieldName = QLatin1String(column);
        m->FMapFieldID = field;
        m->FMapFieldTypeID = type;
        m->FMapFieldType = QLatin1String(column);
        mapping.push_back(std::move(m));
    }

    struct Case {
        const char* Format;
        QString File;
        qint64 Room; // about one batch and a half of records
        bool FirstBatchFits;
    };
    const Case cases[] = {
        {"vCard", vcf, 700 * 1024, true},
        {"CSV", csv, 700 * 1024, true},
        // On the small disk every photo file takes a page: there the photos
        // of the first batch fit and its commit does not.
        {"vCard with photos", photos, disk.Kind() == QLatin1String("small tmpfs") ? 2200 * 1024 : 700 * 1024,
         false},
    };
    int user = 0;
    for (const Case& c : cases) {
        const char* format = c.Format;
        const bool isCsv = c.File == csv;
        Model = &OpenUser(++user);
        disk.Fill(c.Room);
        std::vector<TProgressCall> calls;
        const bool ok = isCsv
                            ? Model->ImportContactsCSV(c.File, kRecords, RecordProgress(calls), true, mapping)
                            : Model->ImportContactsVCF(c.File, kRecords, RecordProgress(calls), true);
        disk.Release();
        EXPECT_FALSE(ok) << format << " on a " << disk.Kind().toStdString();

        std::map<QString, int> stored;
        TSQLiteQuery q(Model->SQLiteDB(),
                       QStringLiteral("SELECT Content FROM AB_Contacts WHERE FieldID = 1"));
        while (q.Next())
            ++stored[q.Text(0)];
        ASSERT_EQ(calls.size(), size_t(kRecords + 1)) << format;
        int reportedStored = 0, reportedFailed = 0, wrong = 0;
        for (int i = 1; i <= kRecords; ++i) {
            const TProgressCall& call = calls[size_t(i)];
            EXPECT_EQ(call.Index, i) << format;
            if (call.Result) { // records after a failure are not read any further
                EXPECT_EQ(call.Name, RecordName(i)) << format;
            }
            (call.Result ? reportedStored : reportedFailed)++;
            if (call.Result != (stored.count(RecordName(i)) == 1))
                ++wrong;
        }
        if (c.FirstBatchFits) {
            EXPECT_GT(reportedStored, 0) << format << ": the first batch fits";
        }
        EXPECT_GT(reportedFailed, 0) << format << ": the disk runs full";
        EXPECT_EQ(wrong, 0) << format << ": records reported against what the database holds ("
                            << reportedStored << " reported stored, " << stored.size() << " stored)";
        EXPECT_EQ(int(stored.size()), reportedStored) << format;
        // A photo file belongs to a stored contact: the numbers of lost
        // contacts are given again, and must not come with a picture.
        int orphans = 0, pictures = 0;
        for (int id = 1; id <= kRecords; ++id) {
            if (!QFileInfo::exists(Model->GenerateContactPhoto(id)))
                continue;
            ++pictures;
            if (Model->GetContactNameByID(id).isEmpty())
                ++orphans;
        }
        EXPECT_EQ(orphans, 0) << format << ": " << pictures << " photo files";
    }
    FModel.reset(); // closed before the small disk goes away
    Model = nullptr;
}
