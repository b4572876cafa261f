// vCard import into real contact databases.
#include "ExchangeTestSupport.h"
#include "VCardParser.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Imports a file and renders the outcome: result, progress reports, the
// stored contacts and queue jobs.
QString ImportAndDump(TExchangeTest& ATest, TContactDBModel& AModel, const QString& AFile,
                      const std::function<QString()>& ADump) {
    // Filled by the callback during the import and rendered afterwards, so the order of the
    // progress reports is part of the compared text.
    std::vector<TProgressCall> calls;
    // The count is taken beforehand and handed to the import, which uses it as the total in its
    // progress reports.
    const int count = TContactDBModel::GetVCardRecordCount(AFile);
    TImportSummary summary;
    const bool ok = AModel.ImportContactsVCF(AFile, count, RecordProgress(calls), true, &summary);
    (void)ATest;
    // The dump comes in as a function so that it runs after the import. A ready string would be
    // built before this call and show the database as it was.
    return RenderImport(ok, calls, summary) + ADump();
}

// Lets the tests write records with bare LF and stores them with CR LF. The text must not contain
// CR LF already, or each one would become CR CR LF.
QString VCardFile(TTempFolder& ATemp, const char* AName, const QByteArray& AText) {
    const QString file = ATemp.File(QString::fromLatin1(AName));
    QByteArray bytes = AText;
    bytes.replace("\n", "\r\n");
    WriteBytes(file, bytes);
    return file;
}

} // namespace

// Sample files of phones and address books (2.1 quoted-printable, 3.0, 4.0,
// our own dialect), each imported into a new database and compared with the
// expected contacts beside it. KT_UPDATE_GOLDEN=1 rewrites the expectations.
TEST_F(TExchangeTest, GoldenSamples) {
    // Being set is enough, whatever the value, so KT_UPDATE_GOLDEN=0 rewrites the files as well.
    const bool update = qEnvironmentVariableIsSet("KT_UPDATE_GOLDEN");
    const QStringList samples =
        QDir(ExchangeDataDir()).entryList({QStringLiteral("*.vcf")}, QDir::Files, QDir::Name);
    // With a wrong data folder the list would be empty and the loop would pass without testing
    // anything.
    ASSERT_GE(samples.size(), 4);
    int user = 10;
    for (const QString& sample : samples) {
        SCOPED_TRACE(sample.toStdString());
        // Each sample gets a user of its own, so contacts and jobs of one sample cannot show up in
        // the dump of the next.
        TContactDBModel& model = SwitchUser(user++);
        const QString actual =
            ImportAndDump(*this, model, ExchangeDataDir() + sample, [this] { return Dump(); });
        const QString expectedFile =
            ExchangeDataDir() + QFileInfo(sample).completeBaseName() + QStringLiteral(".expected");
        // The file is written before it is read back below, so an update run agrees with any
        // output. A run without the variable is the one that tests.
        if (update)
            WriteBytes(expectedFile, actual.toUtf8());
        EXPECT_EQ(actual, QString::fromUtf8(ReadBytes(expectedFile)));
    }
}

// A record without a name is named after its company, phone number or
// e-mail address; one with none of them, or one the database refuses,
// fails alone and the import goes on.
TEST_F(TExchangeTest, RecordsFailAloneAndNoContactIsNameless) {
    // ABORT undoes the refused insert but not what earlier statements stored. That is why the
    // contact "Refused" keeps its name in the dump below although its record counts as failed.
    Model->SQLiteDB().Exec(
        QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON AB_Contacts WHEN NEW.Content = 'x' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    const QString file = VCardFile(FTemp, "fail.vcf",
                                   "BEGIN:VCARD\nFN:A\nEND:VCARD\n"
                                   "BEGIN:VCARD\nTEL:1\nEND:VCARD\n"
                                   "BEGIN:VCARD\nNOTE:nothing else\nEND:VCARD\n"
                                   "BEGIN:VCARD\nFN:Refused\nTEL;CELL:x\nEND:VCARD\n"
                                   "BEGIN:VCARD\nFN:C\nBDAY:1980-13-45\nEND:VCARD\n");
    std::vector<TProgressCall> calls;
    TImportSummary summary;
    // One failed record is enough for a false result, even though three others are stored.
    EXPECT_FALSE(Model->ImportContactsVCF(file, 5, RecordProgress(calls), true, &summary));
    // Five records give six reports, the first being 0/5 before any record is read. The bad
    // birthday in record 5 costs a note but not the record, and contact 3 gets a job although its
    // record failed.
    EXPECT_EQ(
        RenderImport(false, calls, summary) + Dump(),
        QStringLiteral("Result: false\n"
                       "Progress: 0/5 OK \n"
                       "Progress: 1/5 OK A\n"
                       "Progress: 2/5 OK 1\n"
                       "Progress: 3/5 Failed \n"
                       "Progress: 4/5 Failed Refused\n"
                       "Progress: 5/5 OK C\n"
                       "Summary: 3 stored, 2 failed\n"
                       "Note: Record 2: no name: named \"1\" after its phone number\n"
                       "Note: Record 3: no name, company, phone number or e-mail address: not imported\n"
                       "Note: Record 5: birthday '1980-13-45' is not a date\n"
                       "#1\n  Name: A\n#2\n  Name: 1\n  OtherPhone: 1\n#3\n  Name: Refused\n#4\n  Name: C\n"
                       "Job: 0 1\nJob: 0 2\nJob: 0 3\nJob: 0 4\n"));
    // A file that cannot be opened throws, in contrast to the false returned for failed records.
    EXPECT_THROW(Model->ImportContactsVCF(FTemp.File(QStringLiteral("missing.vcf")), 0, nullptr, true),
                 EExchangeError);
}

TEST_F(TExchangeTest, PhotoThatIsNoPictureFailsTheRecord) {
    const QString file = VCardFile(FTemp, "photo.vcf",
                                   "BEGIN:VCARD\nFN:A\nTEL;CELL:1\nPHOTO;ENCODING=BASE64;TYPE=JPEG:Zm9vYmFy\n"
                                   "END:VCARD\n"
                                   "BEGIN:VCARD\nFN:B\nEND:VCARD\n");
    EXPECT_FALSE(Model->ImportContactsVCF(file, 2, nullptr, true));
    // The failing photo does not take back the contact: name and phone of A stay and its job is
    // queued, and B is still imported.
    EXPECT_EQ(Dump(), QStringLiteral("#1\n  Name: A\n  CellPhone: 1\n#2\n  Name: B\nJob: 0 1\nJob: 0 2\n"));
    // No file may be left under the contact's photo path, or it would be taken for a picture.
    EXPECT_FALSE(QFileInfo::exists(Model->GenerateContactPhoto(1)));
    EXPECT_FALSE(
        TContactDBModel::Base64ToImage(QStringLiteral("!!!not base64"), FTemp.File(QStringLiteral("x.png"))));
}

TEST_F(TExchangeTest, ContentCutDuplicatesAndRepeatedImport) {
    const QByteArray longName(600, 'n');
    // The two TEL lines are the same number and type in two spellings and give one CellPhone.
    // Neither QQ line reaches the expected dump: without a VERSION these are left to the raw-line
    // scans, which take neither the lower-case name nor the one with a parameter.
    const QString file = VCardFile(FTemp, "dup.vcf",
                                   "BEGIN:VCARD\nFN:" + longName +
                                       "\nTEL;CELL:1\nTEL;TYPE=CELL:1\nx-qq:9\n"
                                       "X-QQ;TYPE=HOME:8\nEND:VCARD\n");
    ASSERT_TRUE(Model->ImportContactsVCF(file, 1, nullptr, true));
    // Importing the same file again adds a second contact with the same name instead of merging
    // into the first.
    ASSERT_TRUE(Model->ImportContactsVCF(file, 1, nullptr, true));
    // The 600 characters of the name are cut to 499 when stored.
    const QString name = QString(499, QLatin1Char('n'));
    EXPECT_EQ(Dump(), QStringLiteral("#1\n  Name: %1\n  CellPhone: 1\n#2\n  Name: %1\n  CellPhone: 1\n"
                                     "Job: 0 1\nJob: 0 2\n")
                          .arg(name));
}

TEST_F(TExchangeTest, CategoriesUseTagsAnywhereInTheTree) {
    ASSERT_TRUE(Model->AddUserTag(QStringLiteral("Parent"), 0));
    // The parent's ID is looked up by name because AddUserTag reports just success or failure.
    ASSERT_TRUE(
        Model->AddUserTag(QStringLiteral("Child"), Model->GetUserTagIDByName(QStringLiteral("Parent"))));
    const QString file =
        VCardFile(FTemp, "tags.vcf", "BEGIN:VCARD\nFN:A\nCATEGORIES:Child,New,,Child\nEND:VCARD\n");
    ASSERT_TRUE(Model->ImportContactsVCF(file, 1, nullptr, true));
    // The empty entry and the second "Child" leave no trace.
    EXPECT_EQ(Model->GetContactTagsStr(1), QStringLiteral("[Child][New]"));
    TObjectList<TKtUserTagsDB> top;
    ASSERT_TRUE(Model->ListUserTags(top, 0));
    // The two are Parent and New. Had the search covered the top level alone, a second Child would
    // have been created here as a third.
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[1]->FName, QStringLiteral("New"));
}

TEST_F(TExchangeTest, UpdateModeWritesNoItemsButQueuesChanges) {
    const int a = AddContact({{QStringLiteral("Name"), QStringLiteral("Uploaded")}});
    // A contact with this ID set is queued differently: its job below is "1 77", type 1 with this
    // ID, while the local contact gets type 0 with its own ContactID.
    ASSERT_TRUE(Model->ExeSQL(TSQLStatement{
        QStringLiteral("UPDATE AB_Contacts SET NimbraContactID = 77 WHERE ContactID = ?"), {a}}));
    const int b = AddContact({{QStringLiteral("Name"), QStringLiteral("Local")}});
    const QString file = VCardFile(FTemp, "upd.vcf",
                                   "BEGIN:VCARD\nFN:Uploaded\nTEL;CELL:1\nCATEGORIES:T\nEND:VCARD\n"
                                   "BEGIN:VCARD\nFN:Local\nTEL;CELL:2\nEND:VCARD\n"
                                   "BEGIN:VCARD\nFN:New\nTEL;CELL:3\nEND:VCARD\n");
    // With false as the last argument the phone numbers are not stored, yet the category still
    // becomes a tag. The unknown name "New" gets a job for contact 3 but no items in the dump.
    ASSERT_TRUE(Model->ImportContactsVCF(file, 3, nullptr, false));
    EXPECT_EQ(Dump(), QStringLiteral("#1\n  Name: Uploaded\n  Tags: [T]\n#2\n  Name: Local\n"
                                     "Job: 1 77\nJob: 0 %1\nJob: 0 3\n")
                          .arg(b));
}

TEST_F(TExchangeTest, ClipboardCheckAndPaste) {
    // Starts non-empty so that the checks below can tell a cleared name from an untouched one.
    QString name = QStringLiteral("x");
    // Text without any record is not an error; the empty name is how a caller learns that there
    // was nothing to take.
    EXPECT_TRUE(TContactDBModel::CheckVCard({QStringLiteral("just text")}, name));
    EXPECT_TRUE(name.isEmpty());
    // The date exception of the parser arrives here as a plain false.
    EXPECT_FALSE(TContactDBModel::CheckVCard(
        SplitTextLines(QStringLiteral("BEGIN:VCARD\nFN:A\nBDAY:1980-02-30\nEND:VCARD")), name));
    EXPECT_TRUE(name.isEmpty());
    const QStringList lines = SplitTextLines(
        QStringLiteral("BEGIN:VCARD\r\nN:Lee;Ann\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Two\r\nEND:VCARD"));
    EXPECT_TRUE(TContactDBModel::CheckVCard(lines, name));
    // Without an FN line the name is built from N, given name first and with no blank between the
    // parts.
    EXPECT_EQ(name, QStringLiteral("AnnLee"));
    int id = 0;
    ASSERT_TRUE(Model->WriteVCardToDB(lines, id, true));
    EXPECT_EQ(id, 1);
    EXPECT_EQ(Dump(), QStringLiteral("#1\n  Name: AnnLee\nJob: 0 1\n")); // the first record only
}

TEST_F(TExchangeTest, RecordCountsAndBadFiles) {
    EXPECT_EQ(TContactDBModel::GetVCardRecordCount(ExchangeDataDir() + QStringLiteral("own.vcf")), 2);
    // Counting a missing file gives 0, whereas importing one throws.
    EXPECT_EQ(TContactDBModel::GetVCardRecordCount(FTemp.File(QStringLiteral("missing.vcf"))), 0);

    // Binary garbage, a truncated record and one enormous line: no records,
    // no contacts, no crash.
    QByteArray garbage;
    // A fixed formula instead of random bytes, so a failure can be repeated. It runs through all
    // values from 0 to 250 and so includes NUL, CR and LF.
    for (int i = 0; i < 70000; ++i)
        garbage.append(char((i * 7919) % 251));
    const QString g = FTemp.File(QStringLiteral("garbage.vcf"));
    // The last record has no END line, and its FN line is over four million characters long.
    WriteBytes(g, garbage + "\r\nBEGIN:VCARD\r\nFN:Cut" + QByteArray(4 << 20, 'x'));
    EXPECT_EQ(TContactDBModel::GetVCardRecordCount(g), 0);
    // Finding no records is a success, not a failure.
    EXPECT_TRUE(Model->ImportContactsVCF(g, 0, nullptr, true));
    EXPECT_EQ(Dump(), QString());
}
