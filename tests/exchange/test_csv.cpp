// CSV export, the column-mapping rules and CSV import.
#include "CsvFieldMapping.h"
#include "ExchangeTestSupport.h"
#include "LangTable.h"

#include <QDir>
#include <map>

namespace {

// A column's number is its place in the list, starting at 0. Only the type key is set, not the
// numeric field and type ids, which is enough for the validation rules tested with it.
TObjectList<TKtCSVFieldMapping>
Mappings(std::initializer_list<std::pair<const char*, const char*>> AColumns) {
    TObjectList<TKtCSVFieldMapping> list;
    int i = 0;
    for (const auto& [column, type] : AColumns) {
        auto m = std::make_unique<TKtCSVFieldMapping>();
        m->FCSVFieldID = i++;
        m->FCSVFieldName = QString::fromUtf8(column);
        m->FMapFieldType = QString::fromUtf8(type);
        list.push_back(std::move(m));
    }
    return list;
}

// The mapping the wizard builds with "Auto Mapping" for a file.
TObjectList<TKtCSVFieldMapping> AutoMapping(TContactDBModel& AModel, const QString& AFile,
                                            TCSVFieldMappingRows* ARows = nullptr) {
    // The order matters: the choices come from the database, the rows from the file's header, and
    // automatic mapping must fill in ChoiceIndex before the rows are turned into a mapping list.
    TObjectList<TKtContactFieldTypeDB> choices;
    EXPECT_TRUE(ListCSVFieldMappingChoices(AModel, choices));
    TCSVFieldMappingRows rows = LoadCSVField(AFile);
    AutoMapCSVFields(rows, choices);
    TObjectList<TKtCSVFieldMapping> list;
    GetCSVFieldMapping(rows, choices, list);
    // Copied after the automatic mapping, so the caller sees the choice made for each column,
    // including those left unmapped.
    if (ARows)
        *ARows = rows;
    return list;
}

} // namespace

TEST_F(TExchangeTest, CsvExportCellsAndProgress) {
    AddContact({{QStringLiteral("Name"), QStringLiteral("X")},
                {QStringLiteral("HomePhone"), QStringLiteral("1")},
                {QStringLiteral("HomePhone"), QStringLiteral("2")},
                {QStringLiteral("Note"), QStringLiteral("a\r\nb")},
                {QStringLiteral("Note"), QStringLiteral("c\r\nd")}},
               {QStringLiteral("t1"), QStringLiteral("t2")});
    AddContact({{QStringLiteral("Name"), QStringLiteral("Ann")}});
    QStringList keys;
    ASSERT_TRUE(Model->GetContactFieldTypes(keys));
    // Two phone numbers and two notes still give one key per type, which is why the export below
    // has one column for each.
    EXPECT_EQ(keys,
              (QStringList{QStringLiteral("Name"), QStringLiteral("HomePhone"), QStringLiteral("Note")}));
    const QString file = FTemp.File(QStringLiteral("out.csv"));
    std::vector<TProgressCall> calls;
    ASSERT_TRUE(
        Model->ExportContactsCSV(file, TExportContactPart::ecpAll, RecordProgress(calls), 2, QString()));
    // The second note keeps its line break, inside a quoted cell.
    EXPECT_EQ(ReadBytes(file), QByteArray("\xEF\xBB\xBFName,HomePhone,Note,Tags\r\n"
                                          "X,1|2,\"a<br>b|c\r\nd\",t1|t2\r\n"
                                          "Ann,,,\r\n"));
    std::vector<int> indexes;
    for (const auto& c : calls)
        indexes.push_back(c.Index);
    // The index counts contacts, not calls: it repeats while a contact is being worked on, never
    // goes back, and ends at the total of 2.
    EXPECT_EQ(indexes, (std::vector<int>{0, 0, 0, 0, 0, 0, 1, 1, 2}));

    // The columns come from the whole database, the rows from the selection.
    ASSERT_TRUE(
        Model->ExportContactsCSV(file, TExportContactPart::ecpChecked, nullptr, 1, QStringLiteral("2")));
    // Id 2 is Ann. HomePhone and Note keep their columns although she has neither.
    EXPECT_EQ(ReadBytes(file), QByteArray("\xEF\xBB\xBFName,HomePhone,Note,Tags\r\nAnn,,,\r\n"));
    // Only the first contact has a phone number, so one record is expected, although its note
    // spreads it over two lines of the file.
    ASSERT_TRUE(Model->ExportContactsCSV(file, TExportContactPart::ecpHaveNum, nullptr, 0, QString()));
    EXPECT_EQ(TContactDBModel::GetCSVRecordCount(file), 1); // the line break inside quotes is no record
    ASSERT_TRUE(
        Model->ExportContactsCSV(file, TExportContactPart::ecpTag, nullptr, 0, QStringLiteral("nobody")));
    // A selection that matches nobody still succeeds, and the file then holds the UTF-8 mark
    // alone, without a header.
    EXPECT_EQ(ReadBytes(file), QByteArray("\xEF\xBB\xBF"));
}

TEST_F(TExchangeTest, CsvRoundTripWithAutomaticMapping) {
    AddContact({{QStringLiteral("Name"), QStringLiteral("张三")},
                {QStringLiteral("Sex"), QStringLiteral("Female")},
                {QStringLiteral("CellPhone"), QStringLiteral("139")},
                {QStringLiteral("CellPhone"), QStringLiteral("138")},
                {QStringLiteral("WorkEmail"), QStringLiteral("z@x.cn")},
                {QStringLiteral("QQ"), QStringLiteral("1")},
                {QStringLiteral("Birthday"), QStringLiteral("1990-1-2")},
                {QStringLiteral("OtherAddress"), QStringLiteral("Somewhere")},
                {QStringLiteral("Note"), QStringLiteral("first\r\nsecond")}},
               {QStringLiteral("Family"), QStringLiteral("Work")});
    AddContact(
        {{QStringLiteral("Name"), QStringLiteral("Li")}, {QStringLiteral("HomePhone"), QStringLiteral("1")}},
        {QStringLiteral("Work")});
    // Taken without the sync queue, since only the contacts themselves are to be compared after
    // the import.
    const QString before = Dump(false);
    const QString file = FTemp.File(QStringLiteral("round.csv"));
    ASSERT_TRUE(Model->ExportContactsCSV(file, TExportContactPart::ecpAll, nullptr, 2, QString()));

    // From here on Model is user 2's database, so the later Dump reads the imported contacts and
    // not the originals.
    TContactDBModel& target = SwitchUser(2);
    TCSVFieldMappingRows rows;
    const auto mapping = AutoMapping(target, file, &rows);
    // Every column is mapped, "Tags" and the type the choices leave out too.
    for (const auto& row : rows)
        EXPECT_GT(row.ChoiceIndex, 0) << row.CSVFieldName.toStdString();
    QString msg;
    ASSERT_TRUE(CheckCSVFieldMappingValidate(mapping, msg, target)) << msg.toStdString();
    std::vector<TProgressCall> calls;
    // The count leaves out the header line, so the total reported to the callback is 2 for the two
    // contacts.
    ASSERT_TRUE(target.ImportContactsCSV(file, TContactDBModel::GetCSVRecordCount(file),
                                         RecordProgress(calls), true, mapping));
    // The dump prints contact ids as well, so this also requires the new database to number the
    // contacts in the order of the file.
    EXPECT_EQ(Dump(false), before);
    EXPECT_EQ(calls.back(), (TProgressCall{2, 2, true, QStringLiteral("Li")}));
    TObjectList<TKtUserTagsDB> tags;
    ASSERT_TRUE(target.ListUserTags(tags, 0));
    // The file names tags three times, but "Work" belongs to both contacts and is created once.
    EXPECT_EQ(tags.size(), 2u); // missing tags created at the top level
}

TEST(CsvMapping, RowsAutomaticMappingAndValidation) {
    TObjectList<TKtContactFieldTypeDB> choices;
    // ChoiceIndex is a position in this list: 0 None, 1 Name, 2 HomePhone, 3 Note, 4 Tags. The
    // HomePhone title differs from its key, so a match below shows that headers are compared with
    // the title too.
    for (auto [id, field, key, name] : std::initializer_list<std::tuple<int, int, const char*, const char*>>{
             {0, 0, "None", ""},
             {1, 1, "Name", "Name"},
             {5, 4, "HomePhone", "HomePhone title"},
             {25, 11, "Note", "Note"},
             {0, 0, "Tags", "Tags"}}) {
        auto c = std::make_unique<TKtContactFieldTypeDB>();
        c->FID = id;
        c->FFieldID = field;
        c->FType = QString::fromLatin1(key);
        c->FName = QString::fromLatin1(name);
        choices.push_back(std::move(c));
    }
    // Six pieces with the second one empty: five rows remain, with column numbers 0, 2, 3, 4 and
    // 5. The numbers must stay those of the file, because the import uses them to find the cells.
    TCSVFieldMappingRows rows =
        MakeCSVFieldMappingRows(SplitCSVLine(QStringLiteral("Name,,HomePhone title,name,Tags,Name")));
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[1].CSVFieldID, 2); // the empty piece has no row but keeps its position
    AutoMapCSVFields(rows, choices);
    std::vector<int> chosen;
    for (const auto& r : rows)
        chosen.push_back(r.ChoiceIndex);
    // In row order: Name, HomePhone title, name, Tags, Name. Lower-case "name" finds nothing and
    // stays at 0, and both "Name" columns get the same choice, since doubles are left for the
    // validation to report.
    EXPECT_EQ(chosen, (std::vector<int>{1, 2, 0, 4, 1})); // letter case counts
    TObjectList<TKtCSVFieldMapping> list;
    GetCSVFieldMapping(rows, choices, list);
    // The row at choice 0 is dropped, so five rows give four mappings, and list[1] is the
    // HomePhone column.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[1]->FCSVFieldID, 2);
    // The field id comes from the choice's FFieldID (4) and the type id from its FID (5). They
    // differ here so that swapping them would show.
    EXPECT_EQ(list[1]->FMapFieldID, 4);
    EXPECT_EQ(list[1]->FMapFieldTypeID, 5);
    EXPECT_EQ(list[2]->FMapFieldType, QStringLiteral("Tags"));
    // Two columns carry this name and the first one's position is returned; -1 stands for no
    // match.
    EXPECT_EQ(GetCSVFieldMappingIndexByCSVField(list, QStringLiteral("Name")), 0);
    EXPECT_EQ(GetCSVFieldMappingIndexByCSVField(list, QStringLiteral("name")), -1);

    // The suffix proves that the message shows what this lookup returns and not the raw key.
    auto typeName = [](const QString& AKey) -> QString { return AKey + QStringLiteral("-name"); };
    QString msg;
    EXPECT_FALSE(CheckCSVFieldMappingValidate(list, msg, typeName));
    EXPECT_EQ(msg, QStringLiteral("Fields \"Name-name\" have been mapping more than once!"));
    ClearCSVFieldMapping(rows);
    // The list still holds four mappings from the call above, so an empty result shows that old
    // entries are replaced and not added to.
    GetCSVFieldMapping(rows, choices, list);
    EXPECT_TRUE(list.empty());

    const auto noName = Mappings({{"a", "Note"},
                                  {"b", "Note"},
                                  {"c", "NickName"},
                                  {"d", "NickName"},
                                  {"e", "HomePhone"},
                                  {"f", "HomePhone"}});
    // Both complaints arrive in one message, the missing name first and the repeated types on a
    // second line. HomePhone appears twice without being reported, because a contact may have
    // several numbers, while a second NickName or Note column is refused.
    EXPECT_FALSE(CheckCSVFieldMappingValidate(noName, msg, typeName));
    EXPECT_EQ(msg, QStringLiteral("No \"Name\" field mapping!\r\n"
                                  "Fields \"NickName-name ,Note-name\" have been mapping more than once!"));
    EXPECT_TRUE(CheckCSVFieldMappingValidate(
        Mappings({{"n", "Name"}, {"p", "HomePhone"}, {"q", "HomePhone"}}), msg, typeName));
    // msg still held the previous error, so a successful check has to clear it.
    EXPECT_TRUE(msg.isEmpty());

    // Known words are matched whatever their letter case, as "WOMAN" and "female" show, and the
    // digits 1 and 2 give Female and Male. A value that is not recognised, such as "M", passes
    // through unchanged, and so does an empty one.
    struct {
        const char* In;
        const char* Out;
    } sexes[] = {{"WOMAN", "Female"},  {"1", "Female"}, {"女", "Female"},
                 {"female", "Female"}, {"Man", "Male"}, {"2", "Male"},
                 {"男", "Male"},       {"M", "M"},      {"", ""}};
    for (const auto& s : sexes)
        EXPECT_EQ(NormalizeCSVSex(QString::fromUtf8(s.In)), QString::fromUtf8(s.Out)) << s.In;
    // An empty line has no pieces at all, while two commas alone make three empty ones.
    EXPECT_TRUE(SplitCSVLine(QString()).isEmpty());
    EXPECT_EQ(SplitCSVLine(QStringLiteral(",,")).size(), 3);
}

TEST_F(TExchangeTest, CsvImportValues) {
    const QString file = FTemp.File(QStringLiteral("in.csv"));
    // Each record tries another rule: the first has empty parts between separators and a column
    // without a mapping, the second stops after three cells and lacks a name, the third has quoted
    // cells and one cell more than the header, and the last holds only a note. The blank lines
    // between them must not count.
    WriteBytes(file, "Name,Sex,HomePhone,Note,Tags,Unmapped\n"
                     "A,WOMAN,a|b|c,x<br>y,t1||t2,zzz\n"
                     ",男,1||2\n"
                     "\"Quoted, \"\"Name\"\"\",M,,\"two\r\nlines, one cell\",,,beyond\n"
                     "\n   \n"
                     ",,,only a note\n");
    const auto mapping = AutoMapping(*Model, file);
    // Six columns give five mappings, because "Unmapped" matches no choice.
    ASSERT_EQ(mapping.size(), 5u);
    // The two blank lines are skipped, and the line break inside the quoted note does not start a
    // new record.
    EXPECT_EQ(TContactDBModel::GetCSVRecordCount(file), 4);
    std::vector<TProgressCall> calls;
    TImportSummary summary;
    // One refused record makes the whole result false although the other three are stored, so
    // callers need the summary to tell the two apart.
    EXPECT_FALSE(Model->ImportContactsCSV(file, 4, RecordProgress(calls), true, mapping, &summary));
    // Empty parts vanish: "t1||t2" gives two tags and "1||2" two numbers. The "<br>" in the first
    // note becomes a real line break, which Dump shows as "\n". The second record takes its first
    // number, "1", as its name. The refused fourth record leaves neither a contact nor a job, but
    // it still gets a progress call, so the index reaches 4/4.
    EXPECT_EQ(
        RenderImport(false, calls, summary) + Dump(),
        QStringLiteral("Result: false\n"
                       "Progress: 0/4 OK \n"
                       "Progress: 1/4 OK A\n"
                       "Progress: 2/4 OK 1\n"
                       "Progress: 3/4 OK Quoted, \"Name\"\n"
                       "Progress: 4/4 Failed \n"
                       "Summary: 3 stored, 1 failed\n"
                       "Note: Record 2: no name: named \"1\" after its phone number\n"
                       "Note: Record 4: no name, company, phone number or e-mail address: not imported\n"
                       "#1\n  Name: A\n  Sex: Female\n  HomePhone: a\n  HomePhone: b\n"
                       "  HomePhone: c\n  Note: x\\ny\n  Tags: [t1][t2]\n"
                       "#2\n  Name: 1\n  Sex: Male\n  HomePhone: 1\n  HomePhone: 2\n"
                       "#3\n  Name: Quoted, \"Name\"\n  Sex: M\n  Note: two\\nlines, one cell\n"
                       "Job: 0 1\nJob: 0 2\nJob: 0 3\n"));
    // -1 marks a file that cannot be counted, whether it is missing or empty, as opposed to 0
    // records.
    EXPECT_EQ(TContactDBModel::GetCSVRecordCount(FTemp.File(QStringLiteral("missing.csv"))), -1);
    WriteBytes(file, "");
    EXPECT_EQ(TContactDBModel::GetCSVRecordCount(file), -1);
    // That -1 may be passed straight on as the count: an empty file imports nothing and reports
    // success.
    EXPECT_TRUE(Model->ImportContactsCSV(file, -1, nullptr, true, mapping));
}

// Cells as RFC 4180 has them, and the unquoted cells of our earlier files.
TEST(CsvFormat, Records) {
    // A quote mark has meaning only at the start of a cell, and one that is never closed runs to
    // the end of the text, line breaks included. A trailing comma adds an empty cell, so "a," has
    // two cells, and a lone "," without a line end is still a record of two.
    struct TCase {
        const char* Text;
        std::vector<QStringList> Records;
    } cases[] = {
        {"a,b\r\nc,d", {{"a", "b"}, {"c", "d"}}},
        {"\"a,1\",\"say \"\"hi\"\"\",\"x\r\ny\"\n", {{"a,1", "say \"hi\"", "x\r\ny"}}},
        {"a\"b,c\"\n", {{"a\"b", "c\""}}}, // quote marks inside a cell stay
        {"\"a\"b,c\n", {{"ab", "c"}}},     // text after the closing mark joins the cell
        {"\"open\nto the end", {{"open\nto the end"}}},
        {"a,\n\n  \n\"\"\n,", {{"a", ""}, {""}, {"", ""}}}, // blank lines are no records; "" is one
        {"", {}},
    };
    for (const TCase& c : cases) {
        const auto records = ReadCSVRecords(QString::fromUtf8(c.Text));
        std::vector<QStringList> expected;
        for (const QStringList& r : c.Records) {
            QStringList row;
            for (const QString& cell : r)
                row << cell;
            expected.push_back(row);
        }
        EXPECT_EQ(records, expected) << c.Text;
    }
    // Quoting followed by reading must return each cell unchanged. The extra "end" cell shows that
    // the quoted part closes where it should: a misplaced mark would swallow or split it.
    for (const QString& cell :
         {QString(), QStringLiteral("plain"), QStringLiteral("a,b"), QStringLiteral("say \"x\""),
          QStringLiteral("l1\r\nl2"), QStringLiteral("\"")}) {
        const auto back = ReadCSVRecords(QuoteCSVCell(cell) + QStringLiteral(",end\r\n"));
        // Must stop here on a wrong count, since front() on an empty vector is undefined.
        ASSERT_EQ(back.size(), 1u) << cell.toStdString();
        EXPECT_EQ(back.front(), (QStringList{cell, QStringLiteral("end")})) << cell.toStdString();
    }
}

TEST_F(TExchangeTest, CsvRowsFailAlone) {
    // The database refuses one value, as a locked file would.
    Model->SQLiteDB().Exec(
        QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON AB_Contacts WHEN NEW.Content = 'x' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    const QString file = FTemp.File(QStringLiteral("fail.csv"));
    WriteBytes(file, "Name,HomePhone\nA,x\nB,y\n");
    const auto mapping = AutoMapping(*Model, file);
    std::vector<TProgressCall> calls;
    // The trigger refuses only the phone number "x". ABORT undoes just the failing statement, so
    // A's name, inserted separately, remains.
    EXPECT_FALSE(Model->ImportContactsCSV(file, 2, RecordProgress(calls), true, mapping));
    // A stays as a contact with a name alone and is queued like B, so a failed value neither
    // removes its record nor stops the next one.
    EXPECT_EQ(Dump(), QStringLiteral("#1\n  Name: A\n#2\n  Name: B\n  HomePhone: y\nJob: 0 1\nJob: 0 2\n"));
    // Fields are total, index, result and name. The first call, at index 0, comes before any
    // record and has no name; after it there is one call per record, and only A's reports a
    // failure.
    EXPECT_EQ(calls,
              (std::vector<TProgressCall>{
                  {2, 0, true, {}}, {2, 1, false, QStringLiteral("A")}, {2, 2, true, QStringLiteral("B")}}));
}

// CSV exports of other address books (web mail, desktop mail: quoted
// cells, line breaks inside cells, labels beside numbered columns) and our
// own files, each imported with automatic mapping into a new database and
// compared with the expected contacts beside it. KT_UPDATE_GOLDEN=1
// rewrites the expectations.
TEST_F(TExchangeTest, CsvGoldenSamples) {
    // Only the presence of the variable counts, not its value, so setting it to 0 rewrites the
    // files as well.
    const bool update = qEnvironmentVariableIsSet("KT_UPDATE_GOLDEN");
    // Sorting by name gives each sample the same user number on every run with the same files. The
    // filter does not pick up the ".csv.expected" files, because the pattern must match the whole
    // name.
    const QStringList samples =
        QDir(ExchangeDataDir()).entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
    // Without this, a wrong data directory would give an empty list and the test would pass
    // without comparing anything.
    ASSERT_GE(samples.size(), 3);
    int user = 10;
    for (const QString& sample : samples) {
        SCOPED_TRACE(sample.toStdString());
        // A new user for each sample keeps the contacts of one file out of the dump of the next.
        TContactDBModel& model = SwitchUser(user++);
        // Joined without a separator, so the data directory must end with a slash.
        const QString file = ExchangeDataDir() + sample;
        const auto mapping = AutoMapping(model, file);
        QString out;
        for (const auto& m : mapping)
            out += QStringLiteral("Map: %1 -> %2\n").arg(m->FCSVFieldName, m->FMapFieldType);
        QString msg;
        // Validity is written into the text and not asserted, so a sample whose mapping is refused
        // can still be a golden case. The import below runs either way.
        out += QStringLiteral("Valid: %1\n").arg(CheckCSVFieldMappingValidate(mapping, msg, model) ? 1 : 0);
        std::vector<TProgressCall> calls;
        TImportSummary summary;
        const bool ok = model.ImportContactsCSV(file, TContactDBModel::GetCSVRecordCount(file),
                                                RecordProgress(calls), true, mapping, &summary);
        out += RenderImport(ok, calls, summary) + Dump();
        const QString expectedFile = file + QStringLiteral(".expected");
        // Writing comes before the comparison, so an update run compares the text with what it has
        // just written.
        if (update)
            WriteBytes(expectedFile, out.toUtf8());
        EXPECT_EQ(out, QString::fromUtf8(ReadBytes(expectedFile)));
    }
}

// The mapping choices carry the editor's names of the types, shown through
// the language table in every language; a header that is such a name in
// any language maps to its type.
TEST_F(TExchangeTest, CsvMappingChoicesReadAsTheEditorNamesTypes) {
    TLangTable table;
    ASSERT_TRUE(
        table.LoadFromFile(QString::fromUtf8(KT_SOURCE_DIR) + QStringLiteral("/data/lang/ktContacts.lang")));
    // The application keeps the address of this local table, so it has to be unset again before
    // the test returns.
    SetAppLangTable(&table);
    // The list is read once and translated afterwards for each language, so FName has to be a text
    // the table can look up and not one already translated.
    TObjectList<TKtContactFieldTypeDB> choices;
    ASSERT_TRUE(ListCSVFieldMappingChoices(*Model, choices));
    std::map<QString, QString> names;
    for (const auto& c : choices)
        names[c->FType] = c->FName;
    const struct {
        const char* Key;
        const char* En;
        const char* Zh;
        const char* Tw;
    } cases[] = {
        {"HomePhone", "Home phone", "家庭电话", "住家電話"},
        {"CellPhone", "Cell phone", "手机", "手機"},
        {"BP", "Pager", "寻呼机", "呼叫器"},
        {"OtherEmail", "Other email", "其他电子邮件", "其他電子郵件"},
        {"WorkAddress", "Work address", "工作地址", "公司地址"},
        {"OtherIM", "Other IM", "其他即时通讯", "其他即時通訊"},
        {"OtherCompany", "Other company", "其他公司", "其他公司"},
        {"NickName", "Nickname", "昵称", "暱稱"},
        {"GivenName", "Given name", "名", "名"},
        {"Tags", "Tags", "群组", "群組"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Key);
        // Checked first because operator[] on a map would quietly add an empty name for a missing
        // key.
        ASSERT_EQ(names.count(QLatin1String(c.Key)), 1u);
        const QString name = names[QLatin1String(c.Key)];
        for (const auto& [lang, text] :
             {std::pair{"en", c.En}, std::pair{"zh", c.Zh}, std::pair{"tw", c.Tw}}) {
            SetCurrentLang(QLatin1String(lang));
            EXPECT_EQ(LangTranslate(name), QString::fromUtf8(text)) << lang;
        }
    }

    // The language is English while most headers below are Chinese, which shows that matching does
    // not depend on the language in use.
    SetCurrentLang(QStringLiteral("en"));
    // Some headers are not the table names checked above: "住宅电话" still gives HomePhone, whose
    // table name is "家庭电话". Labels without a home or work qualifier, "电子邮件" and "地址", go to the
    // Other types.
    TCSVFieldMappingRows rows = MakeCSVFieldMappingRows(
        {QStringLiteral("Home phone"), QStringLiteral("住家電話"), QStringLiteral("其他电子邮件"),
         QStringLiteral("电子邮件"), QStringLiteral("手机"), QStringLiteral("住宅电话"),
         QStringLiteral("公司"), QStringLiteral("职位"), QStringLiteral("地址"), QStringLiteral("备注"),
         QStringLiteral("生日")});
    AutoMapCSVFields(rows, choices);
    QStringList chosen;
    // A header without a match has index 0 and would show the type of the first choice here,
    // making the comparison below fail.
    for (const auto& row : rows)
        chosen << choices[size_t(row.ChoiceIndex)]->FType;
    EXPECT_EQ(chosen, (QStringList{"HomePhone", "HomePhone", "OtherEmail", "OtherEmail", "CellPhone",
                                   "HomePhone", "Company", "Position", "OtherAddress", "Note", "Birthday"}));
    // The table is about to go out of scope, and the language is global state that later tests in
    // the same process would otherwise inherit.
    SetAppLangTable(nullptr);
    SetCurrentLang(QString());
}
