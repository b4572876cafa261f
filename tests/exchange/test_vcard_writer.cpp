// vCard export of stored contacts.
#include "ExchangeTestSupport.h"
#include "FullDisk.h"

#include <QFileInfo>
#include <QImage>

namespace {

// Title and type are ASCII keys, so Latin-1 is enough for them. The content may hold any character
// and is passed as a QString.
QString Item(const char* ATitle, const char* AType, const QString& AContent) {
    return TContactDBModel::GetVCFItem(QLatin1String(ATitle), QLatin1String(AType), AContent);
}

// Looks at physical lines, so a name long enough to be folded would lose its tail here; the tests
// that use it keep their names short. An empty file gives an empty list, as its single empty line
// does not start with "FN:".
QStringList FNLines(const QByteArray& AFile) {
    QStringList names;
    for (const QString& line : QString::fromUtf8(AFile).split(QStringLiteral("\r\n")))
        if (line.startsWith(QLatin1String("FN:")))
            names << line.mid(3);
    return names;
}

} // namespace

// The Name rows fix how N is derived. With a comma, the part before it is the family name;
// otherwise the last word is, so "Ann Marie Lee" becomes Lee;Ann Marie. A Chinese name splits
// after its first character, or after the second for a surname such as 欧阳, but a name of two
// characters is split in the middle. FN keeps the name as entered, apart from its escapes.
TEST(VCardWriterItems, ItemTable) {
    // An empty Expected means that the item produces no line, as for an unknown sex, an empty note
    // or an unknown phone type. The Website row has no escapes, so a URL is written as it is, and
    // CR LF, CR and LF in a note each become one \n.
    struct TCase {
        const char* Title;
        const char* Type;
        const char* Content;
        const char* Expected;
    } cases[] = {
        {"Name", "Name", "O'Brien, Seán; Jr\\",
         "FN:O'Brien\\, Seán\\; Jr\\\\\r\nN:O'Brien;Seán\\; Jr\\\\;;;"},
        {"NickName", "NickName", "a,b", "NICKNAME:a\\,b"},
        {"Sex", "Sex", "MALE", "X-WAB-GENDER:2"},
        {"Sex", "Sex", "female", "X-WAB-GENDER:1"},
        {"Sex", "Sex", "Unknown", ""},
        {"Phone", "HomePhone", "1", "TEL;TYPE=HOME,VOICE:1"},
        {"Phone", "CellPhone", "2", "TEL;TYPE=CELL,VOICE:2"},
        {"Phone", "WorkPhone", "3", "TEL;TYPE=WORK,VOICE:3"},
        {"Phone", "WorkFax", "4", "TEL;TYPE=WORK,FAX:4"},
        {"Phone", "BP", "5", "TEL;TYPE=PAGER:5"},
        {"Phone", "OtherPhone", "6", "TEL;TYPE=OTHER:6"},
        {"Email", "HomeEmail", "h@x", "EMAIL;TYPE=INTERNET,HOME:h@x"},
        {"Email", "WorkEmail", "w@x", "EMAIL;TYPE=INTERNET,WORK:w@x"},
        {"Email", "OtherEmail", "o@x", "EMAIL;TYPE=INTERNET,OTHER:o@x"},
        {"IM", "QQ", "1", "X-QQ:1"},
        {"IM", "ICO", "2", "X-ICO:2"},
        {"IM", "OtherIM", "a;b", "X-OTHERIM:a\\;b"},
        {"Date", "Birthday", "1980-7-4", "BDAY:1980-07-04"},
        {"Date", "Birthday", "--05-12", "BDAY:--05-12"},
        {"Date", "Anniversary", "--02-29", "X-ANNIVERSARY:--02-29"},
        {"Name", "Name", "Ann Lee", "FN:Ann Lee\r\nN:Lee;Ann;;;"},
        {"Name", "Name", "Ann Marie Lee", "FN:Ann Marie Lee\r\nN:Lee;Ann Marie;;;"},
        {"Name", "Name", "Madonna", "FN:Madonna\r\nN:Madonna;;;;"},
        {"Name", "Name", "王小明", "FN:王小明\r\nN:王;小明;;;"},
        {"Name", "Name", "欧阳修", "FN:欧阳修\r\nN:欧阳;修;;;"},
        {"Name", "Name", "司馬遷", "FN:司馬遷\r\nN:司馬;遷;;;"},
        {"Name", "Name", "上官", "FN:上官\r\nN:上;官;;;"}, // two characters: surname and given name
        {"Date", "Anniversary", "2001-12-31", "X-ANNIVERSARY:2001-12-31"},
        {"Job", "Company", "Pub; Ltd", "ORG:Pub\\; Ltd"},
        {"Job", "Position", "Boss, Chief", "TITLE:Boss\\, Chief"},
        {"Job", "OtherCompany", "x", "ORG;TYPE=OTHER:x"},
        {"Address", "HomeAddress", "Main Street 1; Flat 2", "ADR;TYPE=HOME:;;Main Street 1\\; Flat 2;;;;"},
        {"Address", "WorkAddress", "W 2", "ADR;TYPE=WORK:;;W 2;;;;"},
        {"Address", "OtherAddress", "x", "ADR;TYPE=OTHER:;;x;;;;"},
        {"Website", "Website", "http://a/?x=1,2;y", "URL:http://a/?x=1,2;y"},
        {"Note", "Note", "a\r\nb\rc\nd\r\n", "NOTE:a\\nb\\nc\\nd\\n"},
        {"Note", "Note", "", ""},
        {"Phone", "Unknown", "1", ""},
    };
    // Content and Expected hold characters outside ASCII and must be decoded as UTF-8. Title and
    // type are printed because a failure would otherwise not tell which row it came from.
    for (const TCase& c : cases)
        EXPECT_EQ(Item(c.Title, c.Type, QString::fromUtf8(c.Content)), QString::fromUtf8(c.Expected))
            << c.Title << "/" << c.Type;
    // A date is read before its type is looked at.
    EXPECT_THROW(Item("Date", "Birthday", QStringLiteral("4.7.1980")), EExchangeError);
    // February 30 has the right form but is no calendar day, while the date above already fails on
    // its form.
    EXPECT_THROW(Item("Date", "Other", QStringLiteral("1980-02-30")), EExchangeError);
}

// Lines longer than 75 octets are folded between characters: every
// physical line is at most 75 octets of whole UTF-8 characters, and
// unfolding gives the line back.
TEST(VCardWriterItems, FoldingKeepsCharactersWhole) {
    // One emoji is two QChars and four octets, so a fold that counts QChars could cut the pair in
    // half.
    const QString emoji = QStringLiteral("😀");
    // The prefixes shift where the limit falls. "NOTE:" and 23 characters of three octets make 74,
    // and "NOTE:x" and 17 emoji also make 74; in both the next character would go past 75. The
    // line with "é" is 7 octets before the b's, so 68 of them fill it exactly. The last line needs
    // no fold.
    const QStringList lines{
        QStringLiteral("NOTE:") + QString(200, QLatin1Char('a')),
        QStringLiteral("NOTE:") + QString(100, QChar(0x4E2D)), QStringLiteral("NOTE:x") + emoji.repeated(60),
        QStringLiteral("NOTE:é") + QString(70, QLatin1Char('b')) + emoji + QStringLiteral("中"),
        QStringLiteral("FN:short")};
    for (const QString& line : lines) {
        const QString folded = FoldVCardLine(line);
        const QStringList physical = folded.split(QStringLiteral("\r\n"));
        for (int i = 0; i < physical.size(); ++i) {
            const QByteArray bytes = physical.at(i).toUtf8();
            EXPECT_LE(bytes.size(), 75) << i;
            // Half a surrogate pair would not survive the way to UTF-8 and back, so the comparison
            // catches a cut character.
            EXPECT_EQ(QString::fromUtf8(bytes), physical.at(i)); // no cut character
            EXPECT_FALSE(physical.at(i).isEmpty());
            if (i > 0) {
                // The blank belongs to the continuation line and counts towards its 75 octets.
                EXPECT_TRUE(physical.at(i).startsWith(QLatin1Char(' ')));
            }
            if (i + 1 < physical.size()) {
                // At 71 octets a character of four would still have fitted, so 72 is the least a
                // full line can have. The last line is exempt because it just holds the rest.
                EXPECT_GE(bytes.size(), 72) << "folded early"; // a character of up to four octets did not fit
            }
        }
        // replace() changes the string it is called on, hence the copy.
        EXPECT_EQ(QString(folded).replace(QStringLiteral("\r\n "), QString()), line);
    }
}

TEST_F(TExchangeTest, ExportWritesTheRecordInFieldOrder) {
    // Items stored out of field order come out ordered by field.
    AddContact({{QStringLiteral("HomePhone"), QStringLiteral("123")},
                {QStringLiteral("Sex"), QStringLiteral("Female")},
                {QStringLiteral("Name"), QStringLiteral("Ann Lee")}},
               {QStringLiteral("a"), QStringLiteral("b,c")});
    // This contact still gets its FN and N lines, with empty values, since vCard 3.0 requires
    // both.
    AddContact({{QStringLiteral("CellPhone"), QStringLiteral("5")}}); // no name
    const QString file = FTemp.File(QStringLiteral("out.vcf"));
    std::vector<TProgressCall> calls;
    // The total of 7 is deliberately not the number of contacts, which is two, to show that it is
    // passed through to the reports unchanged.
    ASSERT_TRUE(
        Model->ExportContactsVCF(file, TExportContactPart::ecpAll, RecordProgress(calls), 7, QString()));
    // In CATEGORIES the bare comma separates the two tags and the escaped one belongs to the tag
    // "b,c".
    EXPECT_EQ(ReadBytes(file),
              QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nN:Lee;Ann;;;\r\n"
                         "X-WAB-GENDER:1\r\nTEL;TYPE=HOME,VOICE:123\r\n"
                         "CATEGORIES:a,b\\,c\r\nEND:VCARD\r\n"
                         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:\r\nN:;;;;\r\nTEL;TYPE=CELL,VOICE:5\r\n"
                         "END:VCARD\r\n"));
    // One report before the first contact and one after each, so two contacts give three.
    EXPECT_EQ(calls, (std::vector<TProgressCall>{{7, 0, true, {}}, {7, 1, true, {}}, {7, 2, true, {}}}));
}

TEST_F(TExchangeTest, ExportSelections) {
    // A has a cell phone, C a fax and B no number at all, which is what the ecpHaveNum case below
    // relies on.
    const int a = AddContact(
        {{QStringLiteral("Name"), QStringLiteral("A")}, {QStringLiteral("CellPhone"), QStringLiteral("1")}},
        {QStringLiteral("x")});
    // Both of B's tags begin with "x", so getting A alone for the tag "x" shows that whole tags
    // are compared. The quote must reach the database as part of the name.
    AddContact({{QStringLiteral("Name"), QStringLiteral("B")}},
               {QStringLiteral("x'y"), QStringLiteral("xy")});
    const int c = AddContact(
        {{QStringLiteral("Name"), QStringLiteral("C")}, {QStringLiteral("WorkFax"), QStringLiteral("3")}});
    const QString file = FTemp.File(QStringLiteral("sel.vcf"));
    auto run = [&](TExportContactPart APart, const QString& AExtra) {
        std::vector<TProgressCall> calls;
        EXPECT_TRUE(Model->ExportContactsVCF(file, APart, RecordProgress(calls), 0, AExtra));
        const QStringList names = FNLines(ReadBytes(file));
        // back() needs at least one report, so an export that selects nothing must still make its
        // first one, with index 0.
        EXPECT_EQ(calls.back().Index, names.size()); // the last report counts the records
        return names;
    };
    const QStringList ac{QStringLiteral("A"), QStringLiteral("C")};
    EXPECT_EQ(run(TExportContactPart::ecpAll, {}),
              (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    // The IDs are given as C, A and the records come out as A, C: the list selects but does not
    // set the order.
    EXPECT_EQ(run(TExportContactPart::ecpChecked, QStringLiteral("%1,%2").arg(c).arg(a)), ac);
    EXPECT_TRUE(run(TExportContactPart::ecpChecked, QStringLiteral("1) OR (1=1")).isEmpty()); // no id in it
    // A fax number counts as a number here, since C has no other.
    EXPECT_EQ(run(TExportContactPart::ecpHaveNum, {}), ac);
    EXPECT_EQ(run(TExportContactPart::ecpTag, QStringLiteral("x")), QStringList{QStringLiteral("A")});
    EXPECT_EQ(run(TExportContactPart::ecpTag, QStringLiteral("x'y")), QStringList{QStringLiteral("B")});
    // Nothing selected: an empty file.
    EXPECT_TRUE(run(TExportContactPart::ecpChecked, QString()).isEmpty());
    // The file still held B from the run before, so a size of 0 shows that an empty selection
    // replaces the old content instead of leaving it.
    EXPECT_EQ(QFileInfo(file).size(), 0);
    EXPECT_TRUE(run(TExportContactPart::ecpTag, QStringLiteral("none")).isEmpty());
    EXPECT_EQ(QFileInfo(file).size(), 0);
}

TEST_F(TExchangeTest, ExportNotesPhotoAndContactText) {
    const int a = AddContact({{QStringLiteral("Name"), QStringLiteral("A")},
                              {QStringLiteral("Sex"), QStringLiteral("?")},
                              {QStringLiteral("Note"), QStringLiteral("l1\r\nl2\r\nl3\r\n")}});
    // Width and height differ, so a picture that came back turned or cropped to a square would
    // fail the size check at the end.
    QImage photo(30, 20, QImage::Format_RGB32);
    photo.fill(Qt::red);
    // The export finds the photo by this path, so it has to be saved before the export runs.
    ASSERT_TRUE(photo.save(Model->GenerateContactPhoto(a), "PNG"));
    const QString file = FTemp.File(QStringLiteral("e.vcf"));
    ASSERT_TRUE(Model->ExportContactsVCF(file, TExportContactPart::ecpAll, nullptr, 1, QString()));
    const QString text = QString::fromUtf8(ReadBytes(file));
    // One NOTE for the whole note; no empty line for the sex that has no form.
    EXPECT_TRUE(text.startsWith(QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\nN:A;;;;\r\n"
                                               "NOTE:l1\\nl2\\nl3\\n\r\nPHOTO;ENCODING=b;TYPE=PNG:")))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("\r\nEND:VCARD\r\n")));
    // The picture data is longer than one line and therefore folded. The folds must go before
    // decoding, as the data has to be one unbroken run.
    const QString unfolded = QString(text).replace(QStringLiteral("\r\n "), QString());
    // 9 is the length of "TYPE=PNG:", so this is the first character of the data, which runs up to
    // the next CR.
    const qsizetype at = unfolded.indexOf(QStringLiteral("TYPE=PNG:")) + 9;
    const QImage back = QImage::fromData(
        QByteArray::fromBase64(unfolded.mid(at, unfolded.indexOf(QLatin1Char('\r'), at) - at).toLatin1()));
    EXPECT_EQ(back.size(), QSize(30, 20));

    // One contact's text is the same record.
    TKtContact contact;
    ASSERT_TRUE(Model->GetContactData(a, contact));
    // Compared with the whole exported file, so the BEGIN and END lines, the folding and the photo
    // must match as well.
    EXPECT_EQ(Model->GetContactVCFText(contact), text);
}

TEST_F(TExchangeTest, ExportFailureLeavesTargetUntouched) {
    AddContact({{QStringLiteral("Name"), QStringLiteral("A")}});
    // The first contact can be written and the second cannot, so the export fails midway, when
    // output for A already exists.
    AddContact({{QStringLiteral("Name"), QStringLiteral("B")},
                {QStringLiteral("Birthday"), QStringLiteral("not a date")}});
    const QString file = FTemp.File(QStringLiteral("keep.vcf"));
    WriteBytes(file, "previous");
    EXPECT_THROW(Model->ExportContactsVCF(file, TExportContactPart::ecpAll, nullptr, 2, QString()),
                 EExchangeError);
    // The old content survives only if the target is not touched until every record has been
    // produced.
    EXPECT_EQ(ReadBytes(file), QByteArray("previous"));
    // Nothing is selected here, so the throw comes from the folder that does not exist and not
    // from a record.
    EXPECT_THROW(Model->ExportContactsVCF(FTemp.File(QStringLiteral("no/such/dir/x.vcf")),
                                          TExportContactPart::ecpChecked, nullptr, 0, QString()),
                 EExchangeError);
}

TEST_F(TExchangeTest, ExportOntoAFullDiskKeepsTheEarlierFile) {
    TFullDisk disk;
    // Some machines offer no way to fill a disk; the test is then skipped with the reason and does
    // not count as failed.
    if (!disk.IsUsable())
        GTEST_SKIP() << "no way to run out of room: " << disk.Reason().toStdString();
    AddContact({{QStringLiteral("Name"), QStringLiteral("Ann")}});
    const QString vcf = disk.File(QStringLiteral("contacts.vcf"));
    const QString csv = disk.File(QStringLiteral("contacts.csv"));
    // Both files are first written while there is room, so that there is an earlier version to
    // keep.
    ASSERT_TRUE(Model->ExportContactsVCF(vcf, TExportContactPart::ecpAll, nullptr, 1, QString()));
    ASSERT_TRUE(Model->ExportContactsCSV(csv, TExportContactPart::ecpAll, nullptr, 1, QString()));
    const QByteArray vcfBefore = ReadBytes(vcf);
    const QByteArray csvBefore = ReadBytes(csv);
    // The second contact makes the new output differ from the old. Without it, a file that had
    // been overwritten would look the same as one that was kept.
    AddContact({{QStringLiteral("Name"), QStringLiteral("Bob")}});
    // Must come after the two successful exports and before the two that have to fail.
    disk.Fill();
    EXPECT_THROW(Model->ExportContactsVCF(vcf, TExportContactPart::ecpAll, nullptr, 2, QString()),
                 EExchangeError)
        << disk.Kind().toStdString();
    EXPECT_THROW(Model->ExportContactsCSV(csv, TExportContactPart::ecpAll, nullptr, 2, QString()),
                 EExchangeError)
        << disk.Kind().toStdString();
    // Both failing exports have to run while the disk is full, so it is released after the second
    // one.
    disk.Release();
    EXPECT_EQ(ReadBytes(vcf), vcfBefore);
    EXPECT_EQ(ReadBytes(csv), csvBefore);
}
