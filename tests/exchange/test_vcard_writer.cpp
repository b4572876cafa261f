// vCard export of stored contacts.
#include "ExchangeTestSupport.h"
#include "FullDisk.h"

#include <QFileInfo>
#include <QImage>

namespace {

QString Item(const char* ATitle, const char* AType, const QString& AContent) {
    return TContactDBModel::GetVCFItem(QLatin1String(ATitle), QLatin1String(AType), AContent);
}

QStringList FNLines(const QByteArray& AFile) {
    QStringList names;
    for (const QString& line : QString::fromUtf8(AFile).split(QStringLiteral("\r\n")))
        if (line.startsWith(QLatin1String("FN:")))
            names << line.mid(3);
    return names;
}

} // namespace

TEST(VCardWriterItems, ItemTable) {
    struct TCase {
        const char* Title;
        const char* Type;
        const char* Content;
        const char* Expected;
    } cases[] = {
        {"Name", "Name", "Ann; Lee, Jr", "FN:Ann; Lee, Jr"}, // written unchanged
        {"NickName", "NickName", "a,b", "NICKNAME:a,b"},
        {"Sex", "Sex", "MALE", "X-WAB-GENDER:2"},
        {"Sex", "Sex", "female", "X-WAB-GENDER:1"},
        {"Sex", "Sex", "Unknown", ""},
        {"Phone", "HomePhone", "1", "TEL;HOME;VOICE:1"},
        {"Phone", "CellPhone", "2", "TEL;CELL;VOICE:2"},
        {"Phone", "WorkPhone", "3", "TEL;WORK;VOICE:3"},
        {"Phone", "WorkFax", "4", "TEL;WORK;FAX:4"},
        {"Phone", "BP", "5", "TEL;BP:5"},
        {"Phone", "OtherPhone", "6", "TEL;OTHER:6"},
        {"Email", "HomeEmail", "h@x", "EMAIL;INTERNET;HOME:h@x"},
        {"Email", "WorkEmail", "w@x", "EMAIL;INTERNET;WORK:w@x"},
        {"Email", "OtherEmail", "o@x", "EMAIL;INTERNET;OTHER:o@x"},
        {"IM", "QQ", "1", "X-QQ:1"},
        {"IM", "ICO", "2", "X-ICO:2"},
        {"IM", "OtherIM", "3", "X-OTHERIM:3"},
        {"Date", "Birthday", "1980-7-4", "BDAY:1980-07-04"},
        {"Date", "Anniversary", "2001-12-31", "X-ANNIVERSARY:2001-12-31"},
        {"Job", "Company", "Acme", "ORG:Acme"},
        {"Job", "Position", "Boss", "TITLE:Boss"},
        {"Job", "OtherCompany", "x", ""},
        {"Address", "HomeAddress", "Main Street 1", "ADR;HOME:;;Main Street 1;;;;"},
        {"Address", "WorkAddress", "W 2", "ADR;WORK:;;W 2;;;;"},
        {"Address", "OtherAddress", "x", ""},
        {"Website", "Website", "http://a", "URL:http://a"},
        {"Note", "Note", "a\r\nb\rc\nd\r\n", "NOTE:a\r\nNOTE:b\r\nNOTE:c\r\nNOTE:d"},
        {"Note", "Note", "", ""},
        {"Phone", "Unknown", "1", ""},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Item(c.Title, c.Type, QString::fromUtf8(c.Content)), QString::fromUtf8(c.Expected))
            << c.Title << "/" << c.Type;
    // A date is read before its type is looked at.
    EXPECT_THROW(Item("Date", "Birthday", QStringLiteral("4.7.1980")), EExchangeError);
    EXPECT_THROW(Item("Date", "Other", QStringLiteral("1980-02-30")), EExchangeError);
}

TEST_F(TExchangeTest, ExportWritesTheRecordInFieldOrder) {
    // Items stored out of field order come out ordered by field.
    AddContact({{QStringLiteral("HomePhone"), QStringLiteral("123")},
                {QStringLiteral("Sex"), QStringLiteral("Female")},
                {QStringLiteral("Name"), QStringLiteral("Ann Lee")}},
               {QStringLiteral("a"), QStringLiteral("b")});
    const QString file = FTemp.File(QStringLiteral("out.vcf"));
    std::vector<TProgressCall> calls;
    ASSERT_TRUE(Model->ExportContactsVCF(file, TExportContactPart::ecpAll, RecordProgress(calls), 7, QString()));
    EXPECT_EQ(ReadBytes(file), QByteArray("\xEF\xBB\xBF"
                                          "BEGIN:VCARD\r\nFN:Ann Lee\r\nX-WAB-GENDER:1\r\nTEL;HOME;VOICE:123\r\n"
                                          "CATEGORIES:a,b\r\nEND:VCARD\r\n"));
    EXPECT_EQ(calls, (std::vector<TProgressCall>{{7, 0, true, {}}, {7, 1, true, {}}}));
}

TEST_F(TExchangeTest, ExportSelections) {
    const int a = AddContact({{QStringLiteral("Name"), QStringLiteral("A")}, {QStringLiteral("CellPhone"), QStringLiteral("1")}},
                             {QStringLiteral("x")});
    AddContact({{QStringLiteral("Name"), QStringLiteral("B")}}, {QStringLiteral("x'y"), QStringLiteral("xy")});
    const int c = AddContact({{QStringLiteral("Name"), QStringLiteral("C")}, {QStringLiteral("WorkFax"), QStringLiteral("3")}});
    const QString file = FTemp.File(QStringLiteral("sel.vcf"));
    auto run = [&](TExportContactPart APart, const QString& AExtra) {
        std::vector<TProgressCall> calls;
        EXPECT_TRUE(Model->ExportContactsVCF(file, APart, RecordProgress(calls), 0, AExtra));
        const QStringList names = FNLines(ReadBytes(file));
        EXPECT_EQ(calls.back().Index, names.size()); // the last report counts the records
        return names;
    };
    const QStringList ac{QStringLiteral("A"), QStringLiteral("C")};
    EXPECT_EQ(run(TExportContactPart::ecpAll, {}), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    EXPECT_EQ(run(TExportContactPart::ecpChecked, QStringLiteral("%1,%2").arg(c).arg(a)), ac);
    EXPECT_TRUE(run(TExportContactPart::ecpChecked, QStringLiteral("1) OR (1=1")).isEmpty()); // no id in it
    EXPECT_EQ(run(TExportContactPart::ecpHaveNum, {}), ac);
    EXPECT_EQ(run(TExportContactPart::ecpTag, QStringLiteral("x")), QStringList{QStringLiteral("A")});
    EXPECT_EQ(run(TExportContactPart::ecpTag, QStringLiteral("x'y")), QStringList{QStringLiteral("B")});
    // Nothing selected: the file holds the byte-order mark alone.
    EXPECT_TRUE(run(TExportContactPart::ecpChecked, QString()).isEmpty());
    EXPECT_EQ(ReadBytes(file), QByteArray("\xEF\xBB\xBF"));
    EXPECT_TRUE(run(TExportContactPart::ecpTag, QStringLiteral("none")).isEmpty());
    EXPECT_EQ(QFileInfo(file).size(), 3);
}

TEST_F(TExchangeTest, ExportEmptyLinesNotesAndPhoto) {
    const int a = AddContact({{QStringLiteral("Name"), QStringLiteral("A")},
                              {QStringLiteral("OtherCompany"), QStringLiteral("x")},
                              {QStringLiteral("Note"), QStringLiteral("l1\r\nl2\r\nl3\r\n")}});
    AddContact({{QStringLiteral("OtherAddress"), QStringLiteral("x")}, {QStringLiteral("Sex"), QStringLiteral("?")}});
    QImage photo(3, 2, QImage::Format_RGB32);
    photo.fill(Qt::red);
    ASSERT_TRUE(photo.save(Model->GenerateContactPhoto(a), "PNG"));
    const QString file = FTemp.File(QStringLiteral("e.vcf"));
    ASSERT_TRUE(Model->ExportContactsVCF(file, TExportContactPart::ecpAll, nullptr, 2, QString()));
    const QStringList lines = QString::fromUtf8(ReadBytes(file).mid(3)).split(QStringLiteral("\r\n"));
    ASSERT_GE(lines.size(), 11);
    // Empty item lines stay inside a record; a record of such items only
    // keeps one empty line after BEGIN.
    EXPECT_EQ(lines.mid(0, 6), (QStringList{QStringLiteral("BEGIN:VCARD"), QStringLiteral("FN:A"), QString(),
                                            QStringLiteral("NOTE:l1"), QStringLiteral("NOTE:l2"),
                                            QStringLiteral("NOTE:l3")}));
    ASSERT_TRUE(lines.at(6).startsWith(QLatin1String("PHOTO;ENCODING=BASE64:")));
    const QImage back = QImage::fromData(QByteArray::fromBase64(lines.at(6).mid(22).toLatin1()));
    EXPECT_EQ(back.size(), QSize(3, 2));
    EXPECT_EQ(lines.mid(7), (QStringList{QStringLiteral("END:VCARD"), QStringLiteral("BEGIN:VCARD"), QString(),
                                         QStringLiteral("END:VCARD"), QString()}));

    // One contact's text: every item line of its own, trimmed.
    TKtContact contact;
    ASSERT_TRUE(Model->GetContactData(a, contact));
    const QString text = Model->GetContactVCFText(contact);
    EXPECT_TRUE(text.startsWith(QStringLiteral("BEGIN:VCARD\r\nFN:A\r\n\r\nNOTE:l1\r\nNOTE:l2\r\nNOTE:l3\r\nPHOTO;")))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("\r\nEND:VCARD\r\n")));
}

TEST_F(TExchangeTest, ExportFailureLeavesTargetUntouched) {
    AddContact({{QStringLiteral("Name"), QStringLiteral("A")}});
    AddContact({{QStringLiteral("Name"), QStringLiteral("B")}, {QStringLiteral("Birthday"), QStringLiteral("not a date")}});
    const QString file = FTemp.File(QStringLiteral("keep.vcf"));
    WriteBytes(file, "previous");
    EXPECT_THROW(Model->ExportContactsVCF(file, TExportContactPart::ecpAll, nullptr, 2, QString()), EExchangeError);
    EXPECT_EQ(ReadBytes(file), QByteArray("previous"));
    EXPECT_THROW(Model->ExportContactsVCF(FTemp.File(QStringLiteral("no/such/dir/x.vcf")),
                                          TExportContactPart::ecpChecked, nullptr, 0, QString()),
                 EExchangeError);
}

TEST_F(TExchangeTest, ExportOntoAFullDiskKeepsTheEarlierFile) {
    TFullDisk disk;
    if (!disk.IsUsable())
        GTEST_SKIP() << "no way to run out of room: " << disk.Reason().toStdString();
    AddContact({{QStringLiteral("Name"), QStringLiteral("Ann")}});
    const QString vcf = disk.File(QStringLiteral("contacts.vcf"));
    const QString csv = disk.File(QStringLiteral("contacts.csv"));
    ASSERT_TRUE(Model->ExportContactsVCF(vcf, TExportContactPart::ecpAll, nullptr, 1, QString()));
    ASSERT_TRUE(Model->ExportContactsCSV(csv, TExportContactPart::ecpAll, nullptr, 1, QString()));
    const QByteArray vcfBefore = ReadBytes(vcf);
    const QByteArray csvBefore = ReadBytes(csv);
    AddContact({{QStringLiteral("Name"), QStringLiteral("Bob")}});
    disk.Fill();
    EXPECT_THROW(Model->ExportContactsVCF(vcf, TExportContactPart::ecpAll, nullptr, 2, QString()),
                 EExchangeError)
        << disk.Kind().toStdString();
    EXPECT_THROW(Model->ExportContactsCSV(csv, TExportContactPart::ecpAll, nullptr, 2, QString()),
                 EExchangeError)
        << disk.Kind().toStdString();
    disk.Release();
    EXPECT_EQ(ReadBytes(vcf), vcfBefore);
    EXPECT_EQ(ReadBytes(csv), csvBefore);
}
