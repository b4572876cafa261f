// Imports with a preview: encodings detected and chosen, records marked as
// duplicates of the book's contacts, and per-record add, skip and merge.
#include "CsvFieldMapping.h"
#include "ExchangeTestSupport.h"
#include "ImportPreview.h"
#include "TextEncodingDetect.h"

#include <cerrno>
#include <iconv.h>
#include <random>

namespace {

// AText in an encoding iconv knows by ACharset (the samples are made here,
// not taken from anywhere).
QByteArray Encode(const QString& AText, const char* ACharset) {
    iconv_t cd = iconv_open(ACharset, "UTF-8");
    EXPECT_NE(cd, iconv_t(-1)) << ACharset;
    QByteArray in = AText.toUtf8();
    QByteArray out(in.size() * 4 + 16, '\0');
    char* i = in.data();
    size_t inLeft = size_t(in.size());
    char* o = out.data();
    size_t outLeft = size_t(out.size());
    EXPECT_NE(iconv(cd, &i, &inLeft, &o, &outLeft), size_t(-1)) << ACharset << " " << errno;
    iconv_close(cd);
    out.resize(out.size() - qsizetype(outLeft));
    return out;
}

const QString kSimplified = QStringLiteral("BEGIN:VCARD\r\nFN:张三 北京市\r\nNOTE:𠮷野家\r\nEND:VCARD\r\n");
const QString kTraditional = QStringLiteral("BEGIN:VCARD\r\nFN:張三 台北市\r\nEND:VCARD\r\n");

struct TEncodingCase {
    const char* Label;
    QByteArray Bytes;
    QString Text; // what the bytes hold
    TFileEncoding Expected;
    bool Sure;
};

TEST(ImportEncoding, DetectedAndDecodedWithOrWithoutMarks) {
    const QString latin = QStringLiteral("BEGIN:VCARD\r\nFN:Ann 李\r\nEND:VCARD\r\n");
    const auto utf16 = [&](const char* ACharset, const char* AMark) -> QByteArray {
        return QByteArray(AMark) + Encode(latin, ACharset);
    };
    const std::vector<TEncodingCase> cases = {
        {"UTF-8 with mark", "\xEF\xBB\xBF" + latin.toUtf8(), latin, TFileEncoding::Utf8, true},
        {"UTF-8", latin.toUtf8(), latin, TFileEncoding::Utf8, true},
        {"UTF-16 LE with mark", utf16("UTF-16LE", "\xFF\xFE"), latin, TFileEncoding::Utf16, true},
        {"UTF-16 BE with mark", utf16("UTF-16BE", "\xFE\xFF"), latin, TFileEncoding::Utf16, true},
        {"UTF-16 LE without mark", utf16("UTF-16LE", ""), latin, TFileEncoding::Utf16, true},
        {"UTF-16 BE without mark", utf16("UTF-16BE", ""), latin, TFileEncoding::Utf16, true},
        {"GB18030 with a four-byte character", Encode(kSimplified, "GB18030"), kSimplified,
         TFileEncoding::Gb18030, true},
        {"Big5", Encode(kTraditional, "BIG5"), kTraditional, TFileEncoding::Big5, true},
        // Two symbols that both encodings have: not sure, so the old rule (GBK).
        {"too little to tell", Encode(QStringLiteral("FN:、。"), "GB18030"), QStringLiteral("FN:、。"),
         TFileEncoding::Gb18030, false},
    };
    for (const TEncodingCase& c : cases) {
        const TEncodingGuess guess = DetectFileEncoding(c.Bytes);
        EXPECT_EQ(guess.Encoding, c.Expected) << c.Label;
        EXPECT_EQ(guess.Sure, c.Sure) << c.Label;
        EXPECT_EQ(DecodeFileText(c.Bytes), c.Text) << c.Label;
        EXPECT_EQ(DecodeFileText(c.Bytes, c.Expected), c.Text) << c.Label;
    }
}

TEST(ImportEncoding, AWrongChoiceReadsVisiblyWrongText) {
    const QByteArray big5 = Encode(kTraditional, "BIG5");
    const QByteArray gb = Encode(kSimplified, "GB18030");
    for (const auto& [bytes, encoding, name] :
         {std::tuple{big5, TFileEncoding::Gb18030, QStringLiteral("張三")},
          std::tuple{gb, TFileEncoding::Big5, QStringLiteral("张三")},
          std::tuple{gb, TFileEncoding::Utf8, QStringLiteral("张三")},
          std::tuple{Encode(kSimplified, "UTF-16LE"), TFileEncoding::Gb18030, QStringLiteral("张三")}}) {
        const QString text = DecodeFileText(bytes, encoding);
        EXPECT_FALSE(text.contains(name)) << text.toStdString();
        EXPECT_NE(text, DecodeFileText(bytes)) << FileEncodingName(encoding).toStdString();
    }
}

// Any bytes decode in every encoding without reading or writing outside
// the buffers (the sanitizer builds watch), each byte giving at most two
// UTF-16 units, and the sequences that give more than one character per
// byte (Big5 with the Hong Kong additions) come out whole.
TEST(ImportEncoding, AnyBytesDecodeInEveryEncoding) {
    std::mt19937 random(30);
    for (int round = 0; round < 500; ++round) {
        QByteArray bytes(int(random() % 64), '\0');
        for (char& b : bytes)
            b = char(random() % 256);
        DetectFileEncoding(bytes);
        for (TFileEncoding encoding : {TFileEncoding::Auto, TFileEncoding::Utf8, TFileEncoding::Utf16,
                                       TFileEncoding::Gb18030, TFileEncoding::Big5})
            EXPECT_LE(DecodeFileText(bytes, encoding).size(), bytes.size() * 2 + 2);
    }
    // 0x8862: one Big5-HKSCS code, two characters (Ê with a macron).
    const QString pairs = DecodeFileText(QByteArray("\x88\x62").repeated(1000), TFileEncoding::Big5);
    EXPECT_EQ(pairs.size(), 2000);
    EXPECT_EQ(pairs.left(2), QString::fromUtf8("\xC3\x8A\xCC\x84"));
}

// ------------------------------------------------------ preview and run

class ImportChoices : public TExchangeTest {
protected:
    int Contacts() { return Model->GetAllContactsCount(); }

    // Imports AFile as AFormat with the preview records' actions.
    bool Import(const QString& AFile, const QString& AFormat, std::vector<TImportPreviewRecord> ARecords,
                TImportSummary& ASummary, const TObjectList<TKtCSVFieldMapping>& AMapping) {
        ASummary.Choices = ImportChoicesOf(ARecords);
        const int count = int(ARecords.size());
        return AFormat == QLatin1String("vcf")
                   ? Model->ImportContactsVCF(AFile, count, nullptr, true, &ASummary)
                   : Model->ImportContactsCSV(AFile, count, nullptr, true, AMapping, &ASummary);
    }

    TObjectList<TKtCSVFieldMapping> Mapping(const QString& AFile) {
        TObjectList<TKtContactFieldTypeDB> choices;
        EXPECT_TRUE(ListCSVFieldMappingChoices(*Model, choices));
        TCSVFieldMappingRows rows = LoadCSVField(AFile);
        AutoMapCSVFields(rows, choices);
        TObjectList<TKtCSVFieldMapping> list;
        GetCSVFieldMapping(rows, choices, list);
        return list;
    }
};

// A file exported from the book and imported again with "skip" for every
// marked record adds nothing, in both formats; left as the preview opens
// (add), it doubles the book as an import always did.
TEST_F(ImportChoices, ReimportOfAnExportWithSkipAddsNothing) {
    AddContact({{QStringLiteral("Name"), QStringLiteral("王芳")},
                {QStringLiteral("CellPhone"), QStringLiteral("13800138000")},
                {QStringLiteral("Note"), QStringLiteral("first\r\nsecond")}},
               {QStringLiteral("Friends")});
    AddContact({{QStringLiteral("Name"), QStringLiteral("Ann Lee")},
                {QStringLiteral("HomeEmail"), QStringLiteral("ann@example.org")}});
    AddContact({{QStringLiteral("Name"), QStringLiteral("Bo Chen")},
                {QStringLiteral("WorkPhone"), QStringLiteral("010 1234 5678")}});
    const QString before = Dump();
    for (const char* format : {"vcf", "csv"}) {
        const QString fmt = QLatin1String(format);
        const QString file = FTemp.Path() + QStringLiteral("/export.") + fmt;
        ASSERT_TRUE(fmt == QLatin1String("vcf")
                        ? Model->ExportContactsVCF(file, TExportContactPart::ecpAll, nullptr, 3, QString())
                        : Model->ExportContactsCSV(file, TExportContactPart::ecpAll, nullptr, 3, QString()));
        const auto mapping = fmt == QLatin1String("csv") ? Mapping(file) : TObjectList<TKtCSVFieldMapping>{};
        TImportPreview preview = ReadImportPreview(*Model, file, fmt, TFileEncoding::Auto, mapping);
        ASSERT_EQ(preview.Records.size(), 3u) << format;
        EXPECT_EQ(preview.MarkedCount(), 3) << format;
        EXPECT_EQ(preview.Records[0].Reason, TDuplicateReason::SameNameAndPhone) << format;
        EXPECT_EQ(preview.Records[0].MatchName, QStringLiteral("王芳")) << format;
        EXPECT_EQ(preview.Records[1].Reason, TDuplicateReason::SameNameAndEmail) << format;
        for (TImportPreviewRecord& record : preview.Records)
            record.Action = TImportAction::Skip;
        TImportSummary summary;
        ASSERT_TRUE(Import(file, fmt, preview.Records, summary, mapping)) << format;
        EXPECT_EQ(Contacts(), 3) << format;
        EXPECT_EQ(Dump(), before) << format;
        EXPECT_EQ(summary.Skipped, 3) << format;
        EXPECT_EQ(summary.Stored, 0) << format;
        EXPECT_TRUE(summary.AddedContactIDs.empty()) << format;
    }
    // Nothing chosen: every record added, as before the preview existed.
    const QString file = FTemp.Path() + QStringLiteral("/export.vcf");
    TImportPreview preview = ReadImportPreview(*Model, file, QStringLiteral("vcf"), TFileEncoding::Auto, {});
    TImportSummary summary;
    ASSERT_TRUE(Import(file, QStringLiteral("vcf"), preview.Records, summary, {}));
    EXPECT_EQ(Contacts(), 6);
    EXPECT_EQ(summary.Added, 3);
}

// Merging adds only what the contact lacks: the same number written with
// the country code and the same address in capitals are not repeated, a
// second note or company does not join the contact's own; tags are united; the
// contact's state before is kept as a version and its upload queued (an
// update job: it is on the service). A second merge of the same record
// changes nothing and queues nothing.
TEST_F(ImportChoices, MergeAddsOnlyNewItemsKeepsAVersionAndQueuesTheUpload) {
    struct TCase {
        const char* Format;
        const char* Text;
    };
    const TCase cases[] = {
        {"vcf",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Wang Fang\r\nTEL;TYPE=CELL:+86 138 0013 8000\r\n"
         "TEL;TYPE=WORK:010 1234 5678\r\nEMAIL;TYPE=HOME:WF@Example.org\r\nORG:Other Co\r\nNOTE:new note\r\n"
         "CATEGORIES:Work,Friends\r\nEND:VCARD\r\n"},
        {"csv",
         "Name,CellPhone,WorkPhone,HomeEmail,Company,Note,Tags\r\n"
         "Wang Fang,+86 138 0013 8000,010 1234 5678,WF@Example.org,Other Co,new note,Work|Friends\r\n"},
    };
    for (int k = 0; k < 2; ++k) {
        const TCase& c = cases[k];
        if (k > 0)
            SwitchUser(k + 1);
        const int id = AddContact({{QStringLiteral("Name"), QStringLiteral("Wang Fang")},
                                   {QStringLiteral("CellPhone"), QStringLiteral("13800138000")},
                                   {QStringLiteral("HomeEmail"), QStringLiteral("wf@example.org")},
                                   {QStringLiteral("Company"), QStringLiteral("Acme")},
                                   {QStringLiteral("Note"), QStringLiteral("old note")}},
                                  {QStringLiteral("Friends")});
        ASSERT_TRUE(Model->ExeSQL(TSQLStatement{
            QStringLiteral("UPDATE AB_Contacts SET NimbraContactID = 77 WHERE ContactID = ?"), {id}}));
        const QString fmt = QLatin1String(c.Format);
        const QString file = FTemp.Path() + QStringLiteral("/merge.") + fmt;
        WriteBytes(file, QByteArray(c.Text));
        const auto mapping = fmt == QLatin1String("csv") ? Mapping(file) : TObjectList<TKtCSVFieldMapping>{};
        for (int round = 0; round < 2; ++round) {
            TImportPreview preview = ReadImportPreview(*Model, file, fmt, TFileEncoding::Auto, mapping);
            ASSERT_EQ(preview.Records.size(), 1u);
            ASSERT_EQ(preview.Records[0].MatchID, id);
            preview.Records[0].Action = TImportAction::Merge;
            TImportSummary summary;
            ASSERT_TRUE(Import(file, fmt, preview.Records, summary, mapping)) << c.Format;
            EXPECT_EQ(summary.Merged, 1);
            EXPECT_TRUE(summary.AddedContactIDs.empty());
            EXPECT_EQ(Contacts(), 1);
            EXPECT_EQ(Dump(), QStringLiteral("#%1\n  Name: Wang Fang\n  CellPhone: 13800138000\n"
                                             "  WorkPhone: 010 1234 5678\n  HomeEmail: wf@example.org\n"
                                             "  Company: Acme\n  Note: old note\n  Tags: [Friends][Work]\n%2")
                                  .arg(id)
                                  .arg(round == 0 ? QStringLiteral("Job: 1 77\n") : QString()))
                << c.Format << " round " << round;
            std::vector<TContactVersion> versions;
            ASSERT_TRUE(Model->ListContactVersions(id, versions));
            ASSERT_EQ(versions.size(), 1u) << c.Format << " round " << round;
            EXPECT_EQ(versions[0].Cause, KtHistoryCause::Imported);
            Model->SQLiteDB().ExecScript(QStringLiteral("DELETE FROM AB_NimbraSyncQueue;"));
        }
    }
}

// Records of one file match each other too: the second of two records with
// one phone number merges into the contact the first became, unless that
// was skipped (then it is added). A namesake with another number is never
// marked.
TEST_F(ImportChoices, RecordsOfOneFileMatchEarlierRecords) {
    AddContact({{QStringLiteral("Name"), QStringLiteral("Li Lei")},
                {QStringLiteral("CellPhone"), QStringLiteral("13900000000")}});
    const QString file = FTemp.Path() + QStringLiteral("/twice.vcf");
    WriteBytes(file,
               "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Han Meimei\r\nTEL;TYPE=CELL:13700000001\r\nEND:VCARD\r\n"
               "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Li Lei\r\nTEL;TYPE=CELL:13700000009\r\nEND:VCARD\r\n"
               "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Meimei\r\nTEL;TYPE=CELL:0086 137 0000 0001\r\n"
               "EMAIL:mm@example.org\r\nEND:VCARD\r\n");
    TImportPreview preview = ReadImportPreview(*Model, file, QStringLiteral("vcf"), TFileEncoding::Auto, {});
    ASSERT_EQ(preview.Records.size(), 3u);
    EXPECT_FALSE(preview.Records[0].Marked());
    EXPECT_FALSE(preview.Records[1].Marked()); // the same name alone
    EXPECT_EQ(preview.Records[2].MatchID, -1);
    EXPECT_EQ(preview.Records[2].Reason, TDuplicateReason::SamePhone);
    EXPECT_EQ(preview.Records[2].MatchName, QStringLiteral("Han Meimei"));

    preview.Records[2].Action = TImportAction::Merge;
    TImportSummary summary;
    ASSERT_TRUE(Import(file, QStringLiteral("vcf"), preview.Records, summary, {}));
    EXPECT_EQ(summary.Added, 2);
    EXPECT_EQ(summary.Merged, 1);
    ASSERT_EQ(summary.AddedContactIDs.size(), 2u);
    TKtContactDBList items;
    ASSERT_TRUE(Model->GetContactObj(summary.AddedContactIDs[0], items));
    QStringList contents;
    for (const auto& item : items)
        contents << item->FContent;
    contents.sort();
    EXPECT_EQ(contents, (QStringList{QStringLiteral("13700000001"), QStringLiteral("Han Meimei"),
                                     QStringLiteral("mm@example.org")}));

    // The first skipped: the merge has nowhere to go and adds the record.
    Model->SQLiteDB().ExecScript(QStringLiteral("DELETE FROM AB_Contacts;"));
    preview.Records[0].Action = TImportAction::Skip;
    TImportSummary second;
    ASSERT_TRUE(Import(file, QStringLiteral("vcf"), preview.Records, second, {}));
    EXPECT_EQ(second.Skipped, 1);
    EXPECT_EQ(second.Added, 2);
    EXPECT_EQ(Contacts(), 2);
}

// The import reads the file in the encoding chosen: a Big5 file imported
// as detected gets its names right, imported as GB18030 it does not.
TEST_F(ImportChoices, TheImportReadsTheChosenEncoding) {
    const QString file = FTemp.Path() + QStringLiteral("/big5.vcf");
    WriteBytes(file, Encode(kTraditional, "BIG5"));
    for (const auto& [encoding, right] :
         {std::pair{TFileEncoding::Auto, true}, std::pair{TFileEncoding::Gb18030, false}}) {
        Model->SQLiteDB().ExecScript(QStringLiteral("DELETE FROM AB_Contacts;"));
        TImportSummary summary;
        summary.Encoding = encoding;
        ASSERT_TRUE(Model->ImportContactsVCF(file, 1, nullptr, true, &summary));
        ASSERT_EQ(summary.AddedContactIDs.size(), 1u);
        EXPECT_EQ(Model->GetContactNameByID(summary.AddedContactIDs[0]) == QStringLiteral("張三 台北市"),
                  right);
    }
}

} // namespace
