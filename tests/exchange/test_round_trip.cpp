// Round trips: our export read back by our import, and the sample files of
// other address books read, exported and read again, through vCard and CSV.
#include "CsvFieldMapping.h"
#include "ExchangeTestSupport.h"

#include <QDir>
#include <QImage>
#include <QRegularExpression>

namespace {

// Sends contacts through vCard and CSV files and compares text dumps of the databases before and
// after. ExportAndImport makes one trip from a source model into a target model, and the tests
// judge the result with Dump, which is pointed at the target by swapping the fixture's Model
// pointer. That pointer is borrowed, so it goes back to the source before the target model is
// destroyed. CSV comparisons first strip the photo lines from the expected dump. Two further tests
// look at the written bytes themselves, one against stored golden files and one through
// VCard30Offence, a small line-by-line checker.
enum class TFormat { VCard, CSV };

// Exports all contacts of ASource and imports the file into a new user;
// true when both steps succeed.
bool ExportAndImport(TContactDBModel& ASource, TContactDBModel& ATarget, TFormat AFormat,
                     const QString& AFile) {
    const int count = ASource.GetAllContactsCount();
    if (AFormat == TFormat::VCard) {
        if (!ASource.ExportContactsVCF(AFile, TExportContactPart::ecpAll, nullptr, count, QString()))
            return false;
        return ATarget.ImportContactsVCF(AFile, TContactDBModel::GetVCardRecordCount(AFile), nullptr, true);
    }
    if (!ASource.ExportContactsCSV(AFile, TExportContactPart::ecpAll, nullptr, count, QString()))
        return false;
    // CSV has no fixed meaning for its columns, so the import needs a mapping built in this order:
    // the choices the target offers, the columns of the file, the automatic match of the two, then
    // the mapping itself.
    TObjectList<TKtContactFieldTypeDB> choices;
    ListCSVFieldMappingChoices(ATarget, choices);
    TCSVFieldMappingRows rows = LoadCSVField(AFile);
    AutoMapCSVFields(rows, choices);
    // Our own header must map completely. An index of 0 or below counts as unmapped, and since
    // this is EXPECT the import still runs and the later dump comparison shows what was lost.
    for (const auto& row : rows)
        EXPECT_GT(row.ChoiceIndex, 0) << "column not mapped: " << row.CSVFieldName.toStdString();
    TObjectList<TKtCSVFieldMapping> mapping;
    GetCSVFieldMapping(rows, choices, mapping);
    return ATarget.ImportContactsCSV(AFile, TContactDBModel::GetCSVRecordCount(AFile), nullptr, true,
                                     mapping);
}

// CSV carries no photos.
QString WithoutPhotos(QString AText) {
    // The match takes in the line break, so the photo line vanishes whole and leaves no blank line
    // that would spoil an exact comparison. [^\n]* keeps the match from running on into the next
    // line.
    static const QRegularExpression photo(QStringLiteral("  Photo: [^\n]*\n"));
    return AText.remove(photo);
}

const char* FormatName(TFormat AFormat) {
    return AFormat == TFormat::VCard ? "vCard" : "CSV";
}

// A second open user database beside the fixture's.
std::unique_ptr<TContactDBModel> OpenOtherUser(int AUserID) {
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. The caller
    // owns the returned model, and the fixture's Model is left as it was.
    const QString file = GetUserContactDBFile(AUserID);
    EXPECT_TRUE(PrepareUserContactDB(file, AUserID));
    return std::make_unique<TContactDBModel>(file, AUserID);
}

} // namespace

// A contact with every kind of item, the characters other readers trip
// over and a three-line note comes back unchanged.
TEST_F(TExchangeTest, EveryItemSurvivesOurOwnRoundTrip) {
    // Semicolon, comma and backslash are special in vCard, comma and double quote in CSV. The
    // emoji lies outside the 16-bit range, so it is two QChars in memory and four bytes in UTF-8.
    const QString odd = QStringLiteral("; , \\ \" ' 中文 😀");
    std::vector<std::pair<QString, QString>> items;
    for (const char* type :
         {"Name",       "NickName",     "CellPhone",   "HomePhone",   "WorkPhone",   "WorkFax", "BP",
          "OtherPhone", "HomeEmail",    "WorkEmail",   "OtherEmail",  "QQ",          "MSN",     "Skype",
          "GTalk",      "ICO",          "AIM",         "Jabber",      "Yahoo",       "OtherIM", "Company",
          "Position",   "OtherCompany", "HomeAddress", "WorkAddress", "OtherAddress"})
        items.emplace_back(QLatin1String(type), QLatin1String(type) + QLatin1Char(' ') + odd);
    // A second CellPhone beside the one from the loop, so that a kind occurring twice in one
    // contact is covered too.
    items.emplace_back(QStringLiteral("CellPhone"), QStringLiteral("+86 139 0000 0000"));
    items.emplace_back(QStringLiteral("Sex"), QStringLiteral("Female"));
    items.emplace_back(QStringLiteral("Birthday"), QStringLiteral("1980-7-4"));
    items.emplace_back(QStringLiteral("Anniversary"), QStringLiteral("2005-10-1"));
    items.emplace_back(QStringLiteral("Website"), QStringLiteral("https://例子.cn/a?b=1,2;c='d'&e=\"f\"😀"));
    // The CR LF breaks cannot stand as they are in a vCard value and need quoting in a CSV field,
    // so both writers have to encode them and both readers have to restore them.
    items.emplace_back(QStringLiteral("Note"),
                       QStringLiteral("first; line, with \\ \"quotes\"\r\n中文 😀\r\nthird"));
    // The comma sits inside one string: a reader that split there would bring back three strings
    // instead of two.
    const int a = AddContact(items, {QStringLiteral("Friends, old"), QStringLiteral("家人 😀")});
    // Dates without a year, as phones keep birthdays.
    AddContact({{QStringLiteral("Name"), QStringLiteral("Plain")},
                {QStringLiteral("Sex"), QStringLiteral("Male")},
                {QStringLiteral("Birthday"), QStringLiteral("--05-12")},
                {QStringLiteral("Anniversary"), QStringLiteral("--02-29")}});
    QImage photo(6, 4, QImage::Format_RGB32);
    photo.fill(Qt::green);
    // The picture must be in place before the dump below is taken, because the expected text for
    // vCard includes it. The path depends on the contact's number, so the contact has to be added
    // first.
    ASSERT_TRUE(photo.save(Model->GenerateContactPhoto(a), "PNG"));
    const QString before = Dump(false);

    const struct {
        TFormat Format;
        int User;
    } cases[] = {{TFormat::VCard, 2}, {TFormat::CSV, 3}};
    TContactDBModel* source = Model;
    for (const auto& c : cases) {
        SCOPED_TRACE(FormatName(c.Format));
        auto target = OpenOtherUser(c.User);
        // This assertion comes before Model is redirected: when it fails the test returns with
        // Model still on the fixture's own database.
        ASSERT_TRUE(
            ExportAndImport(*source, *target, c.Format, FTemp.File(QStringLiteral("round%1").arg(c.User))));
        // Dump reads through Model, hence the swap. The check that follows is an EXPECT, so the
        // restoring line runs even after a mismatch and Model does not outlive target.
        Model = target.get();
        EXPECT_EQ(Dump(false), c.Format == TFormat::VCard ? before : WithoutPhotos(before));
        Model = source;
    }
}

// N carries the name split into family and given name; a reader that
// has only N (our FN taken out) joins it back to the same name.
TEST_F(TExchangeTest, NamesSplitIntoNAndJoinBack) {
    // The expected split takes one character as the family name (王), or two for compound ones such
    // as 欧阳 and 諸葛. With spaces the last word is the family name, so "Ann Marie Lee" gives Lee and
    // Ann Marie. A single word goes wholly into the family part. N has five parts, hence four
    // semicolons in each row.
    const struct {
        const char* Name;
        const char* N;
    } cases[] = {
        {"王小明", "N:王;小明;;;"},
        {"欧阳修", "N:欧阳;修;;;"},
        {"司马光", "N:司马;光;;;"},
        {"上官婉儿", "N:上官;婉儿;;;"},
        {"諸葛亮", "N:諸葛;亮;;;"},
        {"Ann Lee", "N:Lee;Ann;;;"},
        {"Ann Marie Lee", "N:Lee;Ann Marie;;;"},
        {"Madonna", "N:Madonna;;;;"},
    };
    for (const auto& c : cases)
        AddContact({{QStringLiteral("Name"), QString::fromUtf8(c.Name)}});
    const QString before = Dump(false);
    const QString file = FTemp.File(QStringLiteral("names.vcf"));
    // The 8 here and in the import below is the number of rows in cases.
    ASSERT_TRUE(Model->ExportContactsVCF(file, TExportContactPart::ecpAll, nullptr, 8, QString()));
    QStringList lines = QString::fromUtf8(ReadBytes(file)).split(QStringLiteral("\r\n"));
    QStringList nLines;
    // The prefix test passes over FN: and NOTE: lines. The collected lines are compared as a list,
    // so the export must also keep the order in which the contacts were added.
    for (const QString& line : lines)
        if (line.startsWith(QLatin1String("N:")))
            nLines << line;
    QStringList expected;
    for (const auto& c : cases)
        expected << QString::fromUtf8(c.N);
    EXPECT_EQ(nLines, expected);

    // With FN gone the reader has to rebuild the name from N: 王;小明 joins without a space in that
    // order, while Lee;Ann must turn round into "Ann Lee".
    lines.removeIf([](const QString& ALine) { return ALine.startsWith(QLatin1String("FN:")); });
    WriteBytes(file, lines.join(QStringLiteral("\r\n")).toUtf8());
    SwitchUser(2);
    ASSERT_TRUE(Model->ImportContactsVCF(file, 8, nullptr, true));
    EXPECT_EQ(Dump(false), before);
}

// The samples of other address books, once imported, survive our own
// export and import through both formats.
TEST_F(TExchangeTest, SamplesSurviveExportAndReimport) {
    const QStringList samples =
        QDir(ExchangeDataDir())
            .entryList({QStringLiteral("*.vcf"), QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
    // Guards against a wrong or empty data folder, with which the loop would check nothing and the
    // test would pass.
    ASSERT_GE(samples.size(), 8);
    // Raised before each use, so that databases and file names stay distinct: the first sample
    // gets 101 and its two targets 102 and 103, the next sample starts at 104.
    int user = 100;
    for (const QString& sample : samples) {
        SCOPED_TRACE(sample.toStdString());
        const QString file = ExchangeDataDir() + sample;
        TContactDBModel& first = SwitchUser(++user);
        if (sample.endsWith(QLatin1String(".vcf"))) {
            // The result is not what decides here; the dump taken after the import must be
            // non-empty.
            first.ImportContactsVCF(file, 0, nullptr, true);
        } else {
            // Unlike in ExportAndImport, unmapped columns are accepted, since files of other
            // address books may have columns we have no field for.
            TObjectList<TKtContactFieldTypeDB> choices;
            ListCSVFieldMappingChoices(first, choices);
            TCSVFieldMappingRows rows = LoadCSVField(file);
            AutoMapCSVFields(rows, choices);
            TObjectList<TKtCSVFieldMapping> mapping;
            GetCSVFieldMapping(rows, choices, mapping);
            first.ImportContactsCSV(file, 0, nullptr, true, mapping);
        }
        // The baseline is what our import made of the sample, not the sample itself. A field
        // dropped in this first import goes unnoticed here; a loss in the second trip does not.
        const QString imported = Dump(false);
        ASSERT_FALSE(imported.isEmpty());
        TContactDBModel* source = Model;
        for (TFormat format : {TFormat::VCard, TFormat::CSV}) {
            SCOPED_TRACE(FormatName(format));
            auto target = OpenOtherUser(++user);
            ASSERT_TRUE(
                ExportAndImport(*source, *target, format, FTemp.File(QStringLiteral("again%1").arg(user))));
            Model = target.get();
            EXPECT_EQ(Dump(false), format == TFormat::VCard ? imported : WithoutPhotos(imported));
            Model = source;
        }
    }
}

// What our writers put in a file, byte for byte, beside the tests
// (written.vcf, written.csv); the same files are import samples as well.
// KT_UPDATE_GOLDEN=1 rewrites them.
TEST_F(TExchangeTest, WrittenFilesMatchTheGoldenFiles) {
    // These texts and their order fix the golden bytes, so a change here needs new golden files.
    // The values bring in separators, quotes, a backslash, line breaks, and a note long enough to
    // fold among multi-byte characters.
    AddContact({{QStringLiteral("Name"), QStringLiteral("O'Brien, Seán")},
                {QStringLiteral("NickName"), QStringLiteral("Shay")},
                {QStringLiteral("Sex"), QStringLiteral("Male")},
                {QStringLiteral("CellPhone"), QStringLiteral("+353 87 555 0002")},
                {QStringLiteral("WorkFax"), QStringLiteral("+353 1 555 0001")},
                {QStringLiteral("BP"), QStringLiteral("9988")},
                {QStringLiteral("WorkEmail"), QStringLiteral("sean@pub.example")},
                {QStringLiteral("QQ"), QStringLiteral("88888")},
                {QStringLiteral("Birthday"), QStringLiteral("1975-3-17")},
                {QStringLiteral("Anniversary"), QStringLiteral("2001-6-9")},
                {QStringLiteral("Company"), QStringLiteral("Pub; Ltd")},
                {QStringLiteral("Position"), QStringLiteral("Owner, Manager")},
                {QStringLiteral("HomeAddress"), QStringLiteral("Ireland Dublin 12 Quay St\r\nFlat 3 D02")},
                {QStringLiteral("OtherAddress"), QStringLiteral("Ireland Cork 1 Harbour Rd T12")},
                {QStringLiteral("Website"), QStringLiteral("https://pub.example/")},
                {QStringLiteral("Note"),
                 QStringLiteral("Regular since 1999, table by the window.\r\nAsks for \"the usual\"; "
                                "pays cash.\r\nC:\\Receipts kept. A long line that is folded "
                                "in the vCard file: 中文字符不会被折断 😀.")}},
               {QStringLiteral("Regulars"), QStringLiteral("Dublin, Ireland")});
    // The 139 number is added before the 138 one, so a writer that sorted the numbers would show
    // up in the bytes.
    AddContact({{QStringLiteral("Name"), QStringLiteral("王小明")},
                {QStringLiteral("CellPhone"), QStringLiteral("139 0000 0000")},
                {QStringLiteral("CellPhone"), QStringLiteral("138 0000 0000")}},
               {QStringLiteral("同学")});
    AddContact({{QStringLiteral("Name"), QStringLiteral("欧阳修")},
                {QStringLiteral("Birthday"), QStringLiteral("--05-12")}});
    AddContact({{QStringLiteral("Name"), QStringLiteral("Ann Lee")},
                {QStringLiteral("HomeEmail"), QStringLiteral("ann@lee.example")}});
    // Being set is enough: an empty value or 0 also rewrites the files.
    const bool update = qEnvironmentVariableIsSet("KT_UPDATE_GOLDEN");
    for (const char* name : {"written.vcf", "written.csv"}) {
        SCOPED_TRACE(name);
        const QString file = FTemp.File(QLatin1String(name));
        if (QByteArray(name).endsWith(".vcf")) {
            ASSERT_TRUE(Model->ExportContactsVCF(file, TExportContactPart::ecpAll, nullptr, 4, QString()));
        } else {
            ASSERT_TRUE(Model->ExportContactsCSV(file, TExportContactPart::ecpAll, nullptr, 4, QString()));
        }
        const QString golden = ExchangeDataDir() + QLatin1String(name);
        // After a rewrite the comparison below reads the bytes just copied, so such a run says
        // nothing about whether the output was right.
        if (update)
            WriteBytes(golden, ReadBytes(file));
        EXPECT_EQ(ReadBytes(file), ReadBytes(golden));
    }
}

namespace {

// What a strict vCard 3.0 reader asks of a file (RFC 2426, RFC 2425):
// empty when the bytes conform, else the first offence.
QString VCard30Offence(const QByteArray& ABytes) {
    if (ABytes.startsWith("\xEF\xBB\xBF"))
        return QStringLiteral("byte-order mark");
    if (!ABytes.endsWith("\r\n"))
        return QStringLiteral("no CR LF at the end");
    // Dropping the last LF keeps split from yielding an empty piece at the end. "A\r\nB\r\n"
    // becomes "A\r" and "B\r", and the CR left on each piece is what the loop checks for.
    const QList<QByteArray> physical = ABytes.left(ABytes.size() - 1).split('\n');
    QStringList logical;
    for (const QByteArray& raw : physical) {
        if (!raw.endsWith('\r'))
            return QStringLiteral("bare LF");
        const QByteArray line = raw.left(raw.size() - 1);
        if (line.contains('\r'))
            return QStringLiteral("bare CR");
        // The size counts bytes without the CR LF, but with the leading space of a folded line. A
        // Chinese character such as 中 counts as three.
        if (line.size() > 75)
            return QStringLiteral("line of %1 octets").arg(line.size());
        // Decoding replaces invalid bytes, so encoding again gives something different. Each
        // physical line is decoded alone, before unfolding, which is how a character split across
        // two lines is caught.
        const QString text = QString::fromUtf8(line);
        if (text.toUtf8() != line)
            return QStringLiteral("not UTF-8 or a character cut by folding");
        if (line.isEmpty())
            return QStringLiteral("empty line");
        // Unfolding removes exactly one space, so a second one belongs to the value. A leading
        // space on the very first line has nothing to join and fails the content-line pattern
        // later.
        if (line.startsWith(' ') && !logical.isEmpty())
            logical.last() += text.mid(1);
        else
            logical << text;
    }
    // An optional group prefix, a name, parameters that must contain "=", then a colon and the
    // value. TEL;CELL:1 is refused because CELL has no "=". The value is capture 6, used below, so
    // adding or removing a bracket pair means renumbering it.
    static const QRegularExpression contentLine(QStringLiteral(
        R"(^([A-Za-z0-9-]+\.)?[A-Za-z0-9-]+(;[A-Za-z0-9-]+=("[^"]*"|[^";:,]*)(,("[^"]*"|[^";:,]*))*)*:(.*)$)"));
    bool inRecord = false, version = false, fn = false, n = false;
    for (const QString& line : logical) {
        const auto m = contentLine.match(line);
        if (!m.hasMatch())
            return QStringLiteral("not a content line with NAME=value parameters: ") + line;
        if (line == QLatin1String("BEGIN:VCARD")) {
            if (inRecord)
                return QStringLiteral("nested BEGIN");
            inRecord = true;
            // The flags belong to one record; without the reset a second record could pass on the
            // VERSION, FN and N of the first.
            version = fn = n = false;
            continue;
        }
        if (!inRecord)
            return QStringLiteral("line outside a record: ") + line;
        if (line == QLatin1String("END:VCARD")) {
            // Tested before the VERSION rule below, so a record that ends straight after BEGIN is
            // reported here.
            if (!version || !fn || !n)
                return QStringLiteral("record without VERSION:3.0, FN or N");
            inRecord = false;
            continue;
        }
        // As version is still false on the first line after BEGIN, that line has to be exactly
        // VERSION:3.0. Later lines pass because the flag is then set.
        if (!version && line != QLatin1String("VERSION:3.0"))
            return QStringLiteral("VERSION:3.0 does not follow BEGIN");
        version = true;
        // The colon is part of the prefix, so an FN or N line with parameters or a group prefix
        // does not count as present.
        fn = fn || line.startsWith(QLatin1String("FN:"));
        n = n || line.startsWith(QLatin1String("N:"));
        // Text values: a backslash only before \, ;, , or n.
        const QString value = m.captured(6);
        // URL values are addresses rather than escaped text and skip the loop. The inner ++i steps
        // onto the escaped character and the loop's own ++i past it, so two backslashes are read
        // as one pair and the second does not start a new escape. A backslash at the very end is
        // an offence.
        for (qsizetype i = 0; !line.startsWith(QLatin1String("URL:")) && i < value.size(); ++i)
            if (value.at(i) == QLatin1Char('\\') &&
                (++i == value.size() || !QStringLiteral("\\;,nN").contains(value.at(i))))
                return QStringLiteral("unknown escape: ") + line;
    }
    return inRecord ? QStringLiteral("record not closed") : QString();
}

} // namespace

// Our export and the contact text of "Copy Contact" are plain vCard 3.0:
// no byte-order mark, CR LF, folded at 75 octets between characters, every
// parameter written NAME=value, FN and N in every record, values escaped.
TEST_F(TExchangeTest, ExportIsPlainVCard30) {
    EXPECT_EQ(VCard30Offence(ReadBytes(ExchangeDataDir() + QStringLiteral("written.vcf"))), QString());
    for (const QString& sample : {QStringLiteral("apple30.vcf"), QStringLiteral("android21.vcf"),
                                  QStringLiteral("own.vcf"), QStringLiteral("google.csv")}) {
        SCOPED_TRACE(sample.toStdString());
        // The length of the file name serves as the user number: 11, 13, 7 and 10 for these four.
        // A further sample needs a different length, or it would share a user with one of them.
        TContactDBModel& model = SwitchUser(sample.size());
        if (sample.endsWith(QLatin1String(".vcf"))) {
            model.ImportContactsVCF(ExchangeDataDir() + sample, 0, nullptr, true);
        } else {
            TObjectList<TKtContactFieldTypeDB> choices;
            ListCSVFieldMappingChoices(model, choices);
            TCSVFieldMappingRows rows = LoadCSVField(ExchangeDataDir() + sample);
            AutoMapCSVFields(rows, choices);
            TObjectList<TKtCSVFieldMapping> mapping;
            GetCSVFieldMapping(rows, choices, mapping);
            model.ImportContactsCSV(ExchangeDataDir() + sample, 0, nullptr, true, mapping);
        }
        const QString file = FTemp.File(sample + QStringLiteral(".out.vcf"));
        ASSERT_TRUE(model.ExportContactsVCF(file, TExportContactPart::ecpAll, nullptr, 0, QString()));
        // An export without any bytes fails as well, because the checker requires a closing CR LF.
        EXPECT_EQ(VCard30Offence(ReadBytes(file)), QString());
        TKtContact contact;
        ASSERT_TRUE(model.GetContactData(1, contact));
        // The text for a single contact comes from a separate call, so it is checked in its own
        // right beside the exported file.
        EXPECT_EQ(VCard30Offence(model.GetContactVCFText(contact).toUtf8()), QString());
    }
    // The checker itself: what the earlier export wrote is refused.
    for (const char* earlier :
         {"\xEF\xBB\xBF"
          "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:a\r\nN:a;;;;\r\nEND:VCARD\r\n",
          "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:a\r\nN:a;;;;\r\nTEL;CELL;VOICE:1\r\nEND:VCARD\r\n",
          "BEGIN:VCARD\r\nFN:a\r\nEND:VCARD\r\n", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:a\r\nEND:VCARD\r\n",
          "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:a\r\nN:a;;;;\r\nNOTE:a\r\nNOTE:b\\x\r\nEND:VCARD\r\n"})
        EXPECT_NE(VCard30Offence(QByteArray(earlier)), QString()) << earlier;
}
