// The vCard parser alone: text in, parsed record out.
#include "TestSupport.h"
#include "VCardParser.h"

namespace {

// Decodes the literal as UTF-8 and splits it into lines before parsing, since ParseVCard takes a
// list of lines. SplitTextLines accepts CR LF, LF and a lone CR, so the tests below can use
// whichever ending is shortest.
TVCardRecord Parse(const char* AText) {
    return ParseVCard(SplitTextLines(QString::fromUtf8(AText)));
}

} // namespace

TEST(VCardParser, NoRecordAndRawLines) {
    // Without an opening line Found stays false, even though a well-formed FN line is there.
    EXPECT_FALSE(Parse("FN:Outside\r\nhello").Found);
    // The opening line is indented and in lower case, so it must be trimmed and compared without
    // regard to case. The junk before it is not kept.
    const TVCardRecord r =
        Parse("junk\r\n  begin:vcard \r\nFN:A\r\n\r\nBEGIN:VCARD\r\nFN:Agent\r\nEND:VCARD\r\n"
              "TEL:1\r\nEND:VCARD\r\nFN:After\r\n");
    ASSERT_TRUE(r.Found);
    // Empty lines skipped, nesting counted, nothing after the closing line.
    EXPECT_EQ(r.RawLines.size(), 7);
    // The seven lines are the opening line, FN:A, the three lines of the nested record, TEL:1 and
    // the outer END. Had the nested END closed the record, the list would stop at five.
    EXPECT_EQ(r.RawLines.last(), QStringLiteral("END:VCARD"));
    EXPECT_EQ(r.FormattedName, QStringLiteral("A")); // the nested record does not count
    // TEL:1 stands after the nested END, so finding it shows that properties are read again once
    // the parser is back at the outer level.
    ASSERT_EQ(r.Telephones.size(), 1u);
}

// The first two cases differ in what happens to the blanks before "def": trimming gives "abcdef",
// while removing one of two leaves "abc def". In the last case the decoded \n shows that the
// version is known before a value is decoded, although VERSION comes after NOTE.
TEST(VCardParser, FoldingDependsOnVersion) {
    // 2.1 and our own files: continuation lines trimmed and appended.
    EXPECT_EQ(Parse("BEGIN:VCARD\nNOTE:abc\n   def\nEND:VCARD").Notes, QStringList{QStringLiteral("abcdef")});
    // 3.0/4.0: one white-space character removed, the rest kept.
    EXPECT_EQ(Parse("BEGIN:VCARD\nVERSION:3.0\nNOTE:abc\n  def\nEND:VCARD").Notes,
              QStringList{QStringLiteral("abc def")});
    // The version may follow the folded property.
    EXPECT_EQ(Parse("BEGIN:VCARD\nNOTE:a\\nb\nVERSION:4.0\nEND:VCARD").Notes,
              QStringList{QStringLiteral("a\r\nb")});
}

TEST(VCardParser, BackslashEscapesOfVersionedRecords) {
    // C++ halves the backslashes, so the parser sees N:Doe\;Jr;Jane and NOTE:x\ny\\z\,\Nw. The
    // body carries the END line because the loop adds just the opening and VERSION lines.
    const char* body = "N:Doe\\;Jr;Jane\nNICKNAME:a\\,b,c\nNOTE:x\\ny\\\\z\\,\\Nw\nEND:VCARD";
    // 2.1 writers escape as 3.0 and 4.0 do: components are split at the
    // unescaped ";" before their escapes are decoded.
    for (const char* version : {"2.1", "3.0", "4.0"}) {
        SCOPED_TRACE(version);
        const TVCardRecord r =
            Parse(QByteArray(QByteArray("BEGIN:VCARD\nVERSION:") + version + "\n" + body).constData());
        // One bare semicolon splits the value into Doe\;Jr and Jane, and decoding then gives
        // "Doe;Jr". Decoding first would yield three parts, with Doe as family name and Jr as
        // given name.
        EXPECT_EQ(r.FamilyName, QStringLiteral("Doe;Jr"));
        EXPECT_EQ(r.GivenName, QStringLiteral("Jane"));
        // The same order holds for comma lists: a\,b,c has one bare comma and so gives two names.
        EXPECT_EQ(r.NickNames, (QStringList{QStringLiteral("a,b"), QStringLiteral("c")}));
        EXPECT_EQ(r.Notes, QStringList{QStringLiteral("x\r\ny\\z,\r\nw")});
    }
    const TVCardRecord v21 = Parse("BEGIN:VCARD\nVERSION:2.1\nN;CHARSET=UTF-8:Lee\\, Jr;Ann;Marie;;\n"
                                   "ADR;HOME:;;Main St 1\\; Flat 2;Town;;;\nEND:VCARD");
    EXPECT_EQ(v21.FamilyName, QStringLiteral("Lee, Jr"));
    // N holds family, given and additional names by position. The two empty parts at the end of
    // the value do no harm.
    EXPECT_EQ(v21.AdditionalNames, QStringLiteral("Marie"));
    ASSERT_EQ(v21.Addresses.size(), 1u);
    // The street is the third part of ADR, so the two empty parts before it must be kept when
    // splitting. The escaped semicolon does not start a new part, or Locality would be "Flat 2"
    // instead of "Town".
    EXPECT_EQ(v21.Addresses[0].Street, QStringLiteral("Main St 1; Flat 2"));
    EXPECT_EQ(v21.Addresses[0].Locality, QStringLiteral("Town"));
    // Our own files without VERSION were written unescaped: "\\;" in a
    // structured value is a semicolon of the text, other backslashes stay.
    const TVCardRecord own = Parse("BEGIN:VCARD\nORG:Pub\\; Ltd;Bar\nADR:;;C:\\x\\;y;z\nEND:VCARD");
    EXPECT_EQ(own.Organization, QStringLiteral("Pub; Ltd"));
    ASSERT_EQ(own.Addresses.size(), 1u);
    // The parser sees ;;C:\x\;y;z. The backslash before x stays and \; becomes a plain semicolon,
    // which gives C:\x;y as the third part and leaves z for Locality.
    EXPECT_EQ(own.Addresses[0].Street, QStringLiteral("C:\\x;y"));
    EXPECT_EQ(own.Addresses[0].Locality, QStringLiteral("z"));
}

TEST(VCardParser, QuotedPrintable) {
    // Soft line breaks, and lines without ":" that continue the value.
    const TVCardRecord r = Parse("BEGIN:VCARD\nVERSION:2.1\n"
                                 "NOTE;ENCODING=QUOTED-PRINTABLE:=E4=B8=AD=\n=E6=96=87=0D=0A\nline2\n"
                                 "FN;CHARSET=GBK;QUOTED-PRINTABLE:=D5=C5=C8=FD\n"
                                 "TITLE;QUOTED-PRINTABLE:=D5=C5\n"
                                 "ORG;CHARSET=ISO-8859-1;QUOTED-PRINTABLE:Caf=E9\n"
                                 "END:VCARD");
    // The CR LF in the result comes from the encoded =0D=0A. The physical break before "line2"
    // adds nothing, or there would be two line breaks.
    EXPECT_EQ(r.Notes, QStringList{QStringLiteral("中文\r\nline2")});
    EXPECT_EQ(r.FormattedName, QStringLiteral("张三"));
    // D5 opens a two-byte sequence in UTF-8, but C5 is no continuation byte, so the text cannot be
    // UTF-8. With no CHARSET given, GBK is the fallback.
    EXPECT_EQ(r.Title, QStringLiteral("张")); // not UTF-8: GBK
    // A stated charset decides the decoding: the single byte E9 is "é" in ISO-8859-1 but
    // incomplete as UTF-8.
    EXPECT_EQ(r.Organization, QStringLiteral("Café"));

    // Continuation lines of a phone's export start with a blank that is
    // folding, not text, also where the fold cuts an escape or follows a
    // soft line break.
    const TVCardRecord folded =
        Parse("BEGIN:VCARD\nVERSION:2.1\n"
              "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E6=AC=A7=E9=98=B3\n =E5=A8=9C=E5=A8=9C\n"
              "NOTE;ENCODING=QUOTED-PRINTABLE:=E5=8F=A5=E5=\n\t=AD=90 end=\n  =E5=8F=A5\n"
              "TITLE;ENCODING=QUOTED-PRINTABLE:a b\n c\n"
              "END:VCARD");
    EXPECT_EQ(folded.FormattedName, QStringLiteral("欧阳娜娜"));
    // The bytes E5 AD 90 of one character are spread over two lines, so the lines must be joined
    // as bytes before the charset is decoded. The third line starts with two blanks and both go;
    // the blank before "end" is inside a line and stays.
    EXPECT_EQ(folded.Notes, QStringList{QStringLiteral("句子 end句")});
    // The blank between a and b is text, the one that opens the next line is folding, hence "a bc"
    // and not "a b c".
    EXPECT_EQ(folded.Title, QStringLiteral("a bc"));
}

TEST(VCardParser, TelephoneAndEmailTypes) {
    const TVCardRecord r = Parse("BEGIN:VCARD\nVERSION:3.0\n"
                                 "TEL:1\nTEL;WORK;FAX:2\nTEL;TYPE=CELL:3\nitem1.TEL;type=home,pager:4\n"
                                 "TEL;VALUE=uri;TYPE=\"cell,voice\":tel:+49-5\nTEL;X-CUSTOM:6\n"
                                 "EMAIL:a\nEMAIL;AOL:b\nEMAIL;aol:c\nEMAIL;TYPE=x400,work:d\nEND:VCARD");
    ASSERT_EQ(r.Telephones.size(), 6u);
    // A TEL without parameters counts as voice. The default depends on there being no parameter at
    // all: the sixth number has an unknown one and ends up with no flags.
    EXPECT_EQ(r.Telephones[0].Flags, unsigned(tfVoice));
    EXPECT_EQ(r.Telephones[1].Flags, unsigned(tfWork | tfFax));
    EXPECT_EQ(r.Telephones[2].Flags, unsigned(tfCell));
    // The group prefix "item1." is dropped before the property name is matched, and a comma list
    // in lower case sets one flag for each word.
    EXPECT_EQ(r.Telephones[3].Flags, unsigned(tfHome | tfPager));
    EXPECT_EQ(r.Telephones[4].Flags, unsigned(tfCell | tfVoice));
    // The "tel:" scheme of a URI value is removed, and the quotes around the type list do not hide
    // its two words.
    EXPECT_EQ(r.Telephones[4].Number, QStringLiteral("+49-5"));
    EXPECT_EQ(r.Telephones[5].Flags, 0u);
    ASSERT_EQ(r.EMails.size(), 4u);
    EXPECT_EQ(r.EMails[0].MailType, QStringLiteral("INTERNET"));
    EXPECT_EQ(r.EMails[1].MailType, QStringLiteral("AOL"));
    EXPECT_EQ(r.EMails[2].MailType, QStringLiteral("INTERNET")); // bare words: upper case only
    // Words after TYPE= are matched in any case, unlike the bare "aol" above. The word "work" in
    // the same list does not become the mail type.
    EXPECT_EQ(r.EMails[3].MailType, QStringLiteral("X400"));
}

TEST(VCardParser, Dates) {
    // Date is compared just where Ok is true, so the rejected rows leave it empty. Year 0 stands
    // for a date without a year, which is why --0229 passes while --0230 fails. The row with hour
    // 25 shows that the time is checked even though it is then thrown away.
    struct TCase {
        const char* Text;
        bool Ok;
        TContactDate Date;
    } cases[] = {
        {"1980-07-04", true, {1980, 7, 4}},
        {"1980-07-04T10:20:30", true, {1980, 7, 4}},
        {"1980-07-04T10:20:30Z", true, {1980, 7, 4}},
        {"19800704T102030", true, {1980, 7, 4}},
        {"19800704", true, {1980, 7, 4}},
        {"--0704", true, {0, 7, 4}},  // 4.0
        {"--07-04", true, {0, 7, 4}}, // phones' 3.0 cards
        {"--0229", true, {0, 2, 29}},
        {"--0230", false, {}},
        {"--1301", false, {}},
        {"1980-02-30", false, {}},
        {"1980-07-04T25:00:00", false, {}},
        {"04.07.1980", false, {}},
        {"", false, {}},
    };
    for (const TCase& c : cases) {
        // A fresh date for each row keeps the result of an earlier row from satisfying a later
        // one.
        TContactDate d;
        EXPECT_EQ(ReadVCardDate(QString::fromLatin1(c.Text), d), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_EQ(d, c.Date) << c.Text;
        }
    }
    // ReadVCardDate reports a bad date by returning false, while parsing a whole record turns it
    // into an exception.
    EXPECT_THROW(Parse("BEGIN:VCARD\nBDAY:1980-13-01\nEND:VCARD"), EVCardError);
    EXPECT_EQ(Parse("BEGIN:VCARD\nVERSION:4.0\nBDAY:--0704\nEND:VCARD").Birthday, (TContactDate{0, 7, 4}));
    // A free-text birthday of 4.0 carries no date; no error.
    EXPECT_FALSE(Parse("BEGIN:VCARD\nVERSION:4.0\nBDAY;VALUE=text:circa 1800\nEND:VCARD").Birthday.IsValid());
}

TEST(VCardParser, AddressesAndPhotos) {
    const TVCardRecord r = Parse("BEGIN:VCARD\n"
                                 "ADR:;;Main Street 1;;;;\nADR;HOME;PREF:a;b;c;d;e;f;g\nADR;TYPE=other:;;x\n"
                                 "PHOTO;VALUE=URL:http://example.com/a.jpg\nEND:VCARD");
    ASSERT_EQ(r.Addresses.size(), 3u);
    // An ADR without parameters gets these four flags as its default.
    EXPECT_EQ(r.Addresses[0].Flags, unsigned(afIntl | afPostal | afParcel | afWork));
    EXPECT_EQ(r.Addresses[0].Street, QStringLiteral("Main Street 1"));
    // Given types replace the default set instead of adding to it.
    EXPECT_EQ(r.Addresses[1].Flags, unsigned(afHome | afPref));
    EXPECT_EQ(r.Addresses[1].Country, QStringLiteral("g"));
    // The type "other" has no flag of its own, but as a parameter it still switches the default
    // off.
    EXPECT_EQ(r.Addresses[2].Flags, 0u);
    EXPECT_TRUE(r.PhotoData.isEmpty()); // by reference

    const TVCardRecord p = Parse("BEGIN:VCARD\nPHOTO;ENCODING=BASE64;TYPE=JPEG:\n  AAAA\n\tBBBB\nEND:VCARD");
    EXPECT_TRUE(p.PhotoIsBase64);
    // Each continuation line becomes its own trimmed entry, and the empty text after the colon
    // adds none.
    EXPECT_EQ(p.PhotoData, (QStringList{QStringLiteral("AAAA"), QStringLiteral("BBBB")}));
    const TVCardRecord u = Parse("BEGIN:VCARD\nVERSION:4.0\nPHOTO:data:image/png;base64,QUJD\nEND:VCARD");
    // In a data URI the encoding is named inside the value, so the flag is set without an ENCODING
    // parameter and the data starts after the comma.
    EXPECT_TRUE(u.PhotoIsBase64);
    EXPECT_EQ(u.PhotoData, QStringList{QStringLiteral("QUJD")});
    // A picture type alone does not imply base64.
    EXPECT_FALSE(Parse("BEGIN:VCARD\nPHOTO;TYPE=JPEG:AAAA\nEND:VCARD").PhotoIsBase64);
}

TEST(VCardParser, FileRecordsAndCount) {
    const QStringList lines = SplitTextLines(QStringLiteral(
        "x\nBEGIN:VCARD\nFN:a\nBEGIN:VCARD\nFN:b\nEND:VCARD\nbetween\nBEGIN:VCARD\nFN:c\nEND:VCARD\n"
        "begin:vcard\nFN:d\nend:vcard\nBEGIN:VCARD\nFN:unclosed\n"));
    const auto records = SplitVCardFileRecords(lines);
    // The lower-case record d is not taken, since this splitter matches the markers in upper case,
    // and the unclosed last record is left out.
    ASSERT_EQ(records.size(), 2u); // a's record is dropped when b's begins
    EXPECT_EQ(records[0].at(1), QStringLiteral("FN:b"));
    EXPECT_EQ(records[1].at(1), QStringLiteral("FN:c"));
    EXPECT_EQ(CountVCardRecords(lines), 2); // 4 BEGIN, 2 END
    // ParseVCard accepts a lower-case opening line, but the count does not.
    EXPECT_EQ(CountVCardRecords(SplitTextLines(QStringLiteral("begin:vcard\nend:vcard"))), 0);
    // An empty line in the middle is kept as an entry, while the line end at the very end adds
    // none.
    EXPECT_EQ(SplitTextLines(QStringLiteral("a\r\nb\rc\n\nd\n")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QString(),
                           QStringLiteral("d")}));
}

// The forms other address books write, read from records with a VERSION.
TEST(VCardParser, CommonForms) {
    const TVCardRecord r = Parse("BEGIN:VCARD\nVERSION:3.0\nFN:A\n"
                                 "item1.TEL;type=HOME:1\nitem1.X-ABLabel:_$!<HomeFAX>!$_\n"
                                 "item2.TEL:2\nitem2.X-ABLabel:_$!<Mobile>!$_\n"
                                 "TEL;TYPE=HOME,FAX:3\nTEL;TYPE=PAGER:4\n"
                                 "ITEM3.EMAIL;type=INTERNET:w@x\nitem3.X-ABLABEL:_$!<Work>!$_\n"
                                 "item4.X-ABDATE;type=pref:2001-06-09\nitem4.X-ABLabel:_$!<Anniversary>!$_\n"
                                 "ANNIVERSARY:20100612\nx-anniversary:2011-01-02\n"
                                 "IMPP;X-SERVICE-TYPE=QQ:x-apple:123\nIMPP:xmpp:j%40x.example\nIMPP:sip:s\n"
                                 "x-qq;TYPE=WORK:456\nX-ICQ:789\nX-SKYPE-USERNAME:sk\n"
                                 "GENDER:F;woman\n"
                                 "X-ANDROID-CUSTOM:vnd.android.cursor.item/nickname;Nick;1;;;;;;;;;;;;;\n"
                                 "ORG:Main\nORG;TYPE=OTHER:Side\nEND:VCARD");
    ASSERT_EQ(r.Telephones.size(), 4u);
    // The label line shares the group prefix and comes after its number, so the flags can be
    // settled only once both lines are read: home from the type, fax from the label.
    EXPECT_EQ(r.Telephones[0].Flags, unsigned(tfHome | tfFax));
    // Without parameters this number would be voice; the label replaces that default.
    EXPECT_EQ(r.Telephones[1].Flags, unsigned(tfCell));
    EXPECT_EQ(r.Telephones[2].Flags, unsigned(tfHome | tfFax));
    EXPECT_EQ(r.Telephones[3].Flags, unsigned(tfPager));
    ASSERT_EQ(r.EMails.size(), 1u);
    // The number's group is written ITEM3 and the label's item3, so groups are paired without
    // regard to case.
    EXPECT_TRUE(r.EMails[0].Work);
    // The three sources are collected in line order and as raw text, hence "20100612" without
    // dashes.
    EXPECT_EQ(r.Anniversaries, (QStringList{QStringLiteral("2001-06-09"), QStringLiteral("20100612"),
                                            QStringLiteral("2011-01-02")}));
    // Pairs of service and account in line order. X-SERVICE-TYPE wins over the URI scheme, %40 is
    // decoded to "@", and a scheme with no service of its own falls to OtherIM.
    const std::vector<std::pair<QString, QString>> ims{
        {QStringLiteral("QQ"), QStringLiteral("123")},
        {QStringLiteral("Jabber"), QStringLiteral("j@x.example")},
        {QStringLiteral("OtherIM"), QStringLiteral("s")},
        {QStringLiteral("QQ"), QStringLiteral("456")},
        {QStringLiteral("ICO"), QStringLiteral("789")},
        {QStringLiteral("Skype"), QStringLiteral("sk")}};
    EXPECT_EQ(r.IMs, ims);
    EXPECT_EQ(r.Gender, QStringLiteral("Female"));
    EXPECT_EQ(r.NickNames, QStringList{QStringLiteral("Nick")});
    // The second ORG comes later but does not replace the first, because TYPE=OTHER sends it to
    // OtherCompanies. The writer marks other companies in the same way.
    EXPECT_EQ(r.Organization, QStringLiteral("Main"));
    EXPECT_EQ(r.OtherCompanies, QStringList{QStringLiteral("Side")});

    // Our own files without VERSION leave all this to the importer's
    // raw-line scans, as before.
    const TVCardRecord own =
        Parse("BEGIN:VCARD\nFN:A\nGENDER:F\nIMPP:xmpp:j@x\nANNIVERSARY:2010-06-12\nEND:VCARD");
    EXPECT_TRUE(own.Gender.isEmpty());
    EXPECT_TRUE(own.IMs.empty());
    EXPECT_TRUE(own.Anniversaries.isEmpty());
}
