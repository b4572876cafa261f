#pragma once

#include "ContactDate.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <stdexcept>
#include <vector>

// Our own vCard parser: text lines in, one parsed record out. It reads the
// forms that phones and other address books write (2.1 with
// quoted-printable, 3.0 and 4.0) as far as the importer needs them. Pure
// functions; nothing here touches a database or a file.

// Raised for a record the parser cannot accept (for example a birthday that
// is not a date). The message names the offending text.
class EVCardError : public std::runtime_error {
public:
    explicit EVCardError(const QString& AMessage) : std::runtime_error(AMessage.toStdString()) {}
    QString Message() const { return QString::fromUtf8(what()); }
};

// Type flags of a TEL property.
enum TVCardTelFlag : unsigned {
    tfHome = 1u << 0,
    tfMsg = 1u << 1,
    tfWork = 1u << 2,
    tfPref = 1u << 3,
    tfVoice = 1u << 4,
    tfFax = 1u << 5,
    tfCell = 1u << 6,
    tfVideo = 1u << 7,
    tfBBS = 1u << 8,
    tfModem = 1u << 9,
    tfCar = 1u << 10,
    tfISDN = 1u << 11,
    tfPCS = 1u << 12,
    tfPager = 1u << 13,
};

// Type flags of an ADR property.
enum TVCardAdrFlag : unsigned {
    afHome = 1u << 0,
    afDom = 1u << 1,
    afIntl = 1u << 2,
    afPostal = 1u << 3,
    afParcel = 1u << 4,
    afWork = 1u << 5,
    afPref = 1u << 6,
};

// One logical property of a record: continuation lines joined, the group
// prefix ("item1.") taken off, the value decoded (quoted-printable, and the
// backslash escapes of a versioned record for plain text values).
struct TVCardProperty {
    QString Group;
    QString Name;           // upper case
    QString LeftPart;       // name and parameters as written, without the group
    QStringList Params;     // parameters as written
    QStringList TypeWords;  // bare words and TYPE= values, split at ","
    QString RawValue;       // after the first ":", continuations joined, undecoded
    QString FirstValue;     // the value as it stands on the property's own line
    QStringList ExtraLines; // the continuation lines, trimmed (photo data)
    bool QuotedPrintable = false;
};

struct TVCardTel {
    QString Number;
    unsigned Flags = 0;
};

struct TVCardEMail {
    QString Address;
    QString MailType;                // "INTERNET", "AOL", ...
    bool Home = false, Work = false; // type words and label of a versioned record
};

struct TVCardAddress {
    unsigned Flags = 0;
    QString POBox, ExtendedAddress, Street, Locality, Region, PostalCode, Country;
};

// The parsed record: what the importer reads of one BEGIN:VCARD block.
struct TVCardRecord {
    bool Found = false;                     // false: the lines hold no record
    QString Version;                        // "" (none), "2.1", "3.0", "4.0", ...
    QStringList RawLines;                   // the block as written, empty lines skipped
    std::vector<TVCardProperty> Properties; // top-level properties in order

    QString FormattedName;
    QString FamilyName, GivenName, AdditionalNames;
    QStringList NickNames;
    std::vector<TVCardTel> Telephones;
    std::vector<TVCardEMail> EMails;
    TContactDate Birthday; // invalid when absent; Year 0 for a birthday without a year
    QString Organization, Title, Role;
    std::vector<TVCardAddress> Addresses;
    QStringList URLs;
    QStringList Notes;
    QStringList Categories;
    bool PhotoIsBase64 = false;
    QStringList PhotoData; // embedded data, one entry per written line

    // Read only from records that carry a VERSION (the forms of other
    // address books); our own files without VERSION are read by the
    // importer's raw-line scans as they always were.
    QStringList Anniversaries; // ANNIVERSARY, X-ANNIVERSARY, X-ABDATE: the dates as written
    QString Gender;            // "Male", "Female" or empty (GENDER, X-WAB-GENDER)
    std::vector<std::pair<QString, QString>> IMs; // (IM type key, id): X-QQ ..., IMPP
    QStringList OtherCompanies;                   // ORG with the type OTHER
    // What a lenient parse left out (an unreadable birthday).
    QStringList Problems;
};

// Splits text at CR LF, CR or LF. A final line break gives no extra line.
QStringList SplitTextLines(const QString& AText);

// Parses the first record in ALines (a line that, trimmed, is BEGIN:VCARD
// in any letter case starts it). Raises EVCardError, except for a
// birthday that is no date when ALenient is set: that one is left out and
// named in Problems.
TVCardRecord ParseVCard(const QStringList& ALines, bool ALenient = false);

// The raw lines of the first record (see ParseVCard); empty when none.
QStringList ExtractVCardRawLines(const QStringList& ALines);

// Reads the properties of raw record lines (nested records skipped).
std::vector<TVCardProperty> ReadVCardProperties(const QStringList& ARawLines, QString* AVersion = nullptr);

// The decoded value of a property as one text (backslash escapes applied
// when the record has a VERSION: 2.1 writers escape as 3.0 and 4.0 do).
QString VCardPropertyText(const TVCardProperty& AProperty, const QString& AVersion);

// Records of a whole file, as the file import cuts them: a line that is
// exactly "BEGIN:VCARD" starts one (dropping an unfinished one), a line
// that is exactly "END:VCARD" closes it; lines outside records are ignored
// and an unclosed record at the end is dropped.
std::vector<QStringList> SplitVCardFileRecords(const QStringList& ALines);

// Smaller of the counts of lines exactly "BEGIN:VCARD" and "END:VCARD".
int CountVCardRecords(const QStringList& ALines);

// Dates as vCards write them: YYYY-MM-DD with an optional time, YYYYMMDD
// with an optional THHMMSS, a "Z" or numeric zone after the time, and the
// year-less --MMDD and --MM-DD (a date with Year 0). False for anything
// else.
bool ReadVCardDate(const QString& AText, TContactDate& ADate);

// A parameter value without the double quotes around it, if it has them.
QString UnquoteVCardParam(const QString& AText);

// Quoted-printable bytes to text: the charset when given and known, else
// UTF-8 when valid, else GBK.
QString DecodeQuotedPrintableText(const QString& AEncoded, const QString& ACharset);

// The backslash escapes of 2.1, 3.0 and 4.0 ("\n" becomes CR LF).
QString UnescapeVCardText(const QString& AText);
// Splits at separators not escaped by a backslash (escapes kept).
QStringList SplitVCardEscaped(const QString& AText, QChar ASeparator);

// The IM type key ("QQ", "Skype", ..., "OtherIM") of an IMPP scheme or
// service name; "OtherIM" for names it does not know.
QString IMKeyOfService(const QString& AService);
