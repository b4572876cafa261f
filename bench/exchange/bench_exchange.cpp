// vCard and CSV exchange of 10,000 realistic contacts.
//   bench_exchange [program folder]   (default: the build's dist folder)
// Builds, in a temporary copy of the program folder, a user database of
// 10,000 contacts (8 to 14 items each: Chinese and Latin names, phones,
// e-mail, IM, dates, job, address, a two-line note; a third with tags, one
// in ten with a 75x75 photo) and prints:
//   exchange.export_vcf_10000_ms   ExportContactsVCF of all contacts
//   exchange.export_csv_10000_ms   ExportContactsCSV of all contacts
//   exchange.count_vcf_10000_ms    GetVCardRecordCount of the exported file
//   exchange.import_vcf_10000_ms   ImportContactsVCF in insert mode into an empty database
//   exchange.import_csv_10000_ms   ImportContactsCSV (automatic mapping) into an empty database
//   ui.import_wizard_vcf_10000_ms  (bench_exchange_ui only) the import wizard's whole run on the
//                                  same file into another empty database, offscreen: choosing
//                                  the file (its count), the pages, the run, "Finish"
//   exchange.parse_vcf_per_s       contacts parsed per second from the exported vCard 3.0 file in
//                                  memory (decoding, record split and parse; nothing stored)
//   exchange.write_vcf_per_s       contacts written per second as vCard text from contacts in
//                                  memory (item lines, escaping, folding; no database, no file)
// Times are wall-clock times on the files of the temporary folder.
#include "AppFolders.h"
#include "ContactDBModel.h"
#include "CsvFieldMapping.h"
#include "ExchangeCommon.h"
#include "KorvantaCommon.h"
#include "VCardParser.h"

#include <QCoreApplication>
#ifdef KT_BENCH_WIZARD
#include "BenchImportWizard.h"

#include <QApplication>
#endif
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

constexpr int kContacts = 10000;

QString RandomName(QRandomGenerator& ARng) {
    static const char* surnames[] = {"张", "王", "李", "赵", "刘",   "陈",
                                     "杨", "黄", "周", "吴", "欧阳", "司马"};
    static const char* given[] = {"三", "伟", "芳", "秀英", "敏", "静", "丽",
                                  "强", "磊", "军", "洋",   "勇", "艳"};
    static const char* latin[] = {"Li Lei",       "John Smith", "Anna Lopez",
                                  "Sean O'Brien", "Bob Miller", "Eva Novak"};
    if (ARng.bounded(3) == 0)
        return QString::fromUtf8(latin[ARng.bounded(int(std::size(latin)))]) +
               QString::number(ARng.bounded(1000));
    QString name = QString::fromUtf8(surnames[ARng.bounded(int(std::size(surnames)))]);
    for (int k = 0, n = 1 + ARng.bounded(2); k < n; ++k)
        name += QString::fromUtf8(given[ARng.bounded(int(std::size(given)))]);
    return name + QString::number(ARng.bounded(1000));
}

bool CopyTemplate(const QString& AFrom, const QString& ATo) {
    QDir().mkpath(ATo + QStringLiteral("appdata"));
    for (const char* name : {"ktContacts.db", "ktContactFields.script"})
        if (!QFile::copy(AFrom + QStringLiteral("appdata/") + QLatin1String(name),
                         ATo + QStringLiteral("appdata/") + QLatin1String(name)))
            return false;
    return true;
}

std::unique_ptr<TContactDBModel> OpenUser(int AUserID) {
    const QString file = GetUserContactDBFile(AUserID);
    if (!PrepareUserContactDB(file, AUserID))
        return nullptr;
    return std::make_unique<TContactDBModel>(file, AUserID);
}

// Fills the database in one transaction (setting up is not measured).
void Fill(TContactDBModel& AModel) {
    QRandomGenerator rng(20240501);
    auto& db = AModel.SQLiteDB();
    auto type = [&](const char* AKey) {
        int field = 0, typeID = 0;
        AModel.FindUserFieldType(QLatin1String(AKey), field, typeID);
        return std::pair{field, typeID};
    };
    const char* const phones[] = {"CellPhone", "HomePhone", "WorkPhone", "WorkFax"};
    const QString now = FormatDateTimeText(TDateTime::Now());
    QImage photo(75, 75, QImage::Format_RGB32);
    db.Exec(QStringLiteral("BEGIN"));
    for (int c = 1; c <= kContacts; ++c) {
        auto add = [&](const char* AKey, const QString& AContent) {
            const auto [field, typeID] = type(AKey);
            db.Exec(QStringLiteral(
                        "INSERT INTO AB_Contacts (ContactID, FieldID, FieldTypeID, Content, UpdateTime, "
                        "UserID) VALUES (?, ?, ?, ?, ?, ?)"),
                    {c, field, typeID, AContent, now, AModel.LoginUserID()});
        };
        add("Name", RandomName(rng));
        add("Sex", rng.bounded(2) ? QStringLiteral("Male") : QStringLiteral("Female"));
        add("CellPhone", QStringLiteral("1%1").arg(rng.bounded(300000000, 999999999)));
        for (int k = 0, n = rng.bounded(3); k < n; ++k)
            add(phones[1 + rng.bounded(3)], QStringLiteral("010-%1").arg(rng.bounded(10000000, 99999999)));
        add(rng.bounded(2) ? "WorkEmail" : "HomeEmail",
            QStringLiteral("user%1@example.org").arg(rng.bounded(1000000)));
        if (rng.bounded(2))
            add("QQ", QString::number(rng.bounded(10000, 999999999)));
        add("Birthday", QStringLiteral("19%1-%2-%3")
                            .arg(50 + rng.bounded(50))
                            .arg(1 + rng.bounded(12))
                            .arg(1 + rng.bounded(28)));
        add("Company", QStringLiteral("公司 %1").arg(rng.bounded(5000)));
        add("Position", QStringLiteral("Engineer"));
        add("HomeAddress", QStringLiteral("北京市海淀区中关村大街%1号").arg(rng.bounded(300)));
        if (rng.bounded(2))
            add("Website", QStringLiteral("https://example.org/%1").arg(c));
        add("Note", QStringLiteral("Met at the conference in %1.\r\nCall back about the offer.")
                        .arg(2000 + rng.bounded(24)));
        if (c % 3 == 0)
            db.Exec(QStringLiteral("INSERT INTO AB_ContactTags (ContactID, Tags, UserID) VALUES (?, ?, ?)"),
                    {c, QStringLiteral("[Friends][Group %1]").arg(c % 10), AModel.LoginUserID()});
        if (c % 10 == 0) {
            photo.fill(QColor::fromRgb(rng.generate()));
            photo.save(AModel.GenerateContactPhoto(c), "PNG");
        }
    }
    db.Exec(QStringLiteral("COMMIT"));
    for (int g = 0; g < 10; ++g)
        AModel.AddUserTag(QStringLiteral("Group %1").arg(g), 0);
    AModel.AddUserTag(QStringLiteral("Friends"), 0);
}

// Wall-clock milliseconds of the work; the process's CPU milliseconds are
// printed on stderr beside them, since the machine may be shared.
template <class F> qint64 TimeMs(F&& AWork) {
    QElapsedTimer timer;
    const std::clock_t cpu = std::clock();
    timer.start();
    AWork();
    const qint64 wall = timer.elapsed();
    std::fprintf(stderr, "  (cpu %lld ms)\n", (long long)((std::clock() - cpu) * 1000 / CLOCKS_PER_SEC));
    return wall;
}

} // namespace

int main(int argc, char** argv) {
#ifdef KT_BENCH_WIZARD
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    const QString source = argc > 1 ? QString::fromLocal8Bit(argv[1]) + QLatin1Char('/')
                                    : QString::fromUtf8(KT_DIST_DIR) + QLatin1Char('/');
    QTemporaryDir temp;
    const QString folder = temp.path() + QLatin1Char('/');
    if (!CopyTemplate(source, folder)) {
        std::fprintf(stderr, "bench_exchange: no template database in %s\n", qPrintable(source));
        return 1;
    }
    SetAppPath(folder);
    try {
        auto model = OpenUser(1);
        if (!model)
            return 1;
        Fill(*model);
        const QString vcf = folder + QStringLiteral("contacts.vcf");
        const QString csv = folder + QStringLiteral("contacts.csv");
        std::printf("exchange.export_vcf_10000_ms: %lld\n", TimeMs([&] {
                        model->ExportContactsVCF(vcf, TExportContactPart::ecpAll, nullptr, kContacts,
                                                 QString());
                    }));
        std::printf("exchange.export_csv_10000_ms: %lld\n", TimeMs([&] {
                        model->ExportContactsCSV(csv, TExportContactPart::ecpAll, nullptr, kContacts,
                                                 QString());
                    }));
        int count = 0;
        std::printf("exchange.count_vcf_10000_ms: %lld\n",
                    TimeMs([&] { count = TContactDBModel::GetVCardRecordCount(vcf); }));
        if (count != kContacts)
            std::fprintf(stderr, "bench_exchange: counted %d records\n", count);

        {
            // Parse only: the file is in memory before the clock starts.
            const QByteArray bytes = ReadWholeFile(vcf);
            int parsed = 0;
            const qint64 ms =
                std::max<qint64>(1, TimeMs([&] {
                                     const auto records =
                                         SplitVCardFileRecords(SplitTextLines(DecodeTextFileBytes(bytes)));
                                     for (const QStringList& lines : records)
                                         parsed += ParseVCard(lines, true).FormattedName.isEmpty() ? 0 : 1;
                                 }));
            if (parsed != kContacts)
                std::fprintf(stderr, "bench_exchange: parsed %d named records\n", parsed);
            std::printf("exchange.parse_vcf_per_s: %lld\n", (long long)(parsed * 1000LL / ms));
        }
        {
            // Write only: the contacts are in memory before the clock starts.
            std::vector<TKtContact> contacts(kContacts);
            for (int c = 1; c <= kContacts; ++c)
                model->GetContactData(c, contacts[size_t(c - 1)]);
            qsizetype size = 0;
            const qint64 ms =
                std::max<qint64>(1, TimeMs([&] {
                                     for (const TKtContact& contact : contacts) {
                                         QString text = QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\n");
                                         for (const auto& item : *contact.FContactObj) {
                                             const QString line = TContactDBModel::GetVCFItem(
                                                 item->FFieldTitle, item->FFieldType, item->FContent);
                                             if (!line.isEmpty())
                                                 for (const QString& part : line.split(QLatin1String("\r\n")))
                                                     text += FoldVCardLine(part) + QLatin1String("\r\n");
                                         }
                                         text += QLatin1String("END:VCARD\r\n");
                                         size += text.toUtf8().size();
                                     }
                                 }));
            std::fprintf(stderr, "  (%lld bytes of vCard text)\n", (long long)size);
            std::printf("exchange.write_vcf_per_s: %lld\n", (long long)(kContacts * 1000LL / ms));
        }

#ifndef KT_BENCH_WIZARD
        auto vcfTarget = OpenUser(2);
        bool ok = false;
        std::printf("exchange.import_vcf_10000_ms: %lld\n",
                    TimeMs([&] { ok = vcfTarget->ImportContactsVCF(vcf, count, nullptr, true); }));
        if (!ok || vcfTarget->GetAllContactsCount() != kContacts)
            std::fprintf(stderr, "bench_exchange: vCard import stored %d contacts\n",
                         vcfTarget->GetAllContactsCount());
#else
        // The plain import and the wizard's run take turns, twice, each into
        // an empty database; the better time of each is printed, so that a
        // busy moment of a shared machine does not decide the comparison.
        bool ok = false;
        qint64 plainMs = -1, wizardMs = -1;
        for (int round = 0; round < 2; ++round) {
            auto plainTarget = OpenUser(10 + round);
            const qint64 plain =
                TimeMs([&] { ok = plainTarget->ImportContactsVCF(vcf, count, nullptr, true); });
            if (!ok || plainTarget->GetAllContactsCount() != kContacts)
                std::fprintf(stderr, "bench_exchange: vCard import stored %d contacts\n",
                             plainTarget->GetAllContactsCount());
            auto wizardTarget = OpenUser(20 + round);
            int stored = 0;
            const qint64 wizard = TimeMs([&] { stored = RunImportWizard(*wizardTarget, vcf); });
            if (stored != kContacts)
                std::fprintf(stderr, "bench_exchange_ui: the wizard stored %d contacts\n", stored);
            std::fprintf(stderr, "  round %d: plain %lld ms, wizard %lld ms\n", round, (long long)plain,
                         (long long)wizard);
            plainMs = plainMs < 0 ? plain : std::min(plainMs, plain);
            wizardMs = wizardMs < 0 ? wizard : std::min(wizardMs, wizard);
        }
        std::printf("exchange.import_vcf_10000_ms: %lld\n", (long long)plainMs);
        std::printf("ui.import_wizard_vcf_10000_ms: %lld\n", (long long)wizardMs);
#endif

        auto csvTarget = OpenUser(3);
        TObjectList<TKtContactFieldTypeDB> choices;
        ListCSVFieldMappingChoices(*csvTarget, choices);
        TCSVFieldMappingRows rows = LoadCSVField(csv);
        AutoMapCSVFields(rows, choices);
        TObjectList<TKtCSVFieldMapping> mapping;
        GetCSVFieldMapping(rows, choices, mapping);
        std::printf("exchange.import_csv_10000_ms: %lld\n", TimeMs([&] {
                        ok = csvTarget->ImportContactsCSV(csv, TContactDBModel::GetCSVRecordCount(csv),
                                                          nullptr, true, mapping);
                    }));
        if (!ok || csvTarget->GetAllContactsCount() != kContacts)
            std::fprintf(stderr, "bench_exchange: CSV import stored %d contacts\n",
                         csvTarget->GetAllContactsCount());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_exchange: %s\n", e.what());
        return 1;
    }
    return 0;
}
