#pragma once

#include "ContactData.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class TContactDBModel;

// Our CSV dialect and the column-mapping rules of the import wizard, as
// plain functions over data: the wizard form reads its widgets into these
// rows, calls the rules and shows the outcome.

// Splits one line into cells: at every "," outside quote marks (RFC 4180
// quoting; a cell without a leading quote mark is taken as it stands),
// empty pieces kept; an empty line gives no pieces.
QStringList SplitCSVLine(const QString& ALine);
// The records of a whole file: quoted cells may hold line breaks; blank
// lines are no records. The first record is the header.
std::vector<QStringList> ReadCSVRecords(const QString& AText);

// The field-type key ("CellPhone", ..., "Tags", or one of the name parts
// "GivenName" and "FamilyName") that a header of a common address book's
// export stands for; empty when it is not one of them.
QString CommonCSVHeaderFieldType(const QString& AHeader);
// The column that holds the per-row label of a numbered value column
// ("Phone 1 - Type" for "Phone 1 - Value"); -1 when there is none.
int CSVLabelColumn(const QStringList& AHeader, int AColumn);

// The parts of an address that exporters write in columns of their own.
enum class TAddressPart { Street, Extended, POBox, City, Region, PostalCode, Country, Whole };
struct TCSVAddressColumn {
    QString Group; // the address the column belongs to ("Home", "Address 1"); empty: no part
    TAddressPart Part = TAddressPart::Whole;
};
// What a header of a common exporter holds of an address: "Home Street" is
// the street of the address "Home", "Address 1 - City" the city of
// "Address 1", "Address 1 - Formatted" the whole of it.
TCSVAddressColumn CSVAddressColumn(const QString& AHeader);
// One address from its parts, each part in the order of its columns. An
// address in Chinese characters reads from the country down without
// blanks, the postal code after a blank ("中国广东省深圳市科技园1号 518000");
// any other from the street up: street lines, city, region and postal
// code, country, joined by ", ". Empty parts are left out.
QString ComposeAddress(const std::vector<std::pair<TAddressPart, QString>>& AParts);

// The choices of a mapping row: ListContactFieldTypesAll, with the other
// company and the name parts "GivenName" and "FamilyName" before "Tags"
// (joined into the name when a file has no full-name column). Each choice
// is named as the editor names its type ("Cell phone", "Home phone",
// "Other email"), an English source text to show through LangTranslate.
bool ListCSVFieldMappingChoices(TContactDBModel& AModel, TObjectList<TKtContactFieldTypeDB>& AChoices);
// Given and family name joined: family name first without a blank when
// either is written in Chinese characters, else given name, blank, family.
QString JoinNameParts(const QString& AGiven, const QString& AFamily);

// One mapping row of the wizard: a non-empty header column and the chosen
// entry of the field-type choices (0: not mapped).
struct TCSVFieldMappingRow {
    int CSVFieldID = 0;   // the column's position in the header, from 0
    QString CSVFieldName; // the header text
    int ChoiceIndex = 0;
};
using TCSVFieldMappingRows = std::vector<TCSVFieldMappingRow>;

// Rows for the non-empty pieces of a header line.
TCSVFieldMappingRows MakeCSVFieldMappingRows(const QStringList& AHeader);
// Reads the file's first line into rows; no rows for an empty file. Raises
// EExchangeError when the file cannot be read.
TCSVFieldMappingRows LoadCSVField(const QString& AFilename);

// Automatic mapping: each row gets the first choice whose key, or whose
// name (before translation), equals the header text exactly; else one
// whose name in a language of the program's table does; else the choice
// of the key a common exporter's header stands for ("First Name", "手机",
// "电子邮件"); else 0.
// AChoices is the list of ListCSVFieldMappingChoices.
void AutoMapCSVFields(TCSVFieldMappingRows& ARows, const TObjectList<TKtContactFieldTypeDB>& AChoices);
void ClearCSVFieldMapping(TCSVFieldMappingRows& ARows);

// The mapping list: one entry per row with a choice above 0, in row order.
void GetCSVFieldMapping(const TCSVFieldMappingRows& ARows, const TObjectList<TKtContactFieldTypeDB>& AChoices,
                        TObjectList<TKtCSVFieldMapping>& ACSVFieldMappingList);

// Field types that may be mapped at most once, in message order.
const QStringList& CSVOnceOnlyFieldTypes();

// True when "Name" (or a name part) is mapped and no once-only type is
// mapped twice; else
// false with the messages (translated) joined by CR LF. ATypeName gives the
// catalogue name of a type key (GetContactFieldTypeNameByType).
bool CheckCSVFieldMappingValidate(const TObjectList<TKtCSVFieldMapping>& ACSVFieldMappingList, QString& AMsg,
                                  const std::function<QString(const QString&)>& ATypeName);
bool CheckCSVFieldMappingValidate(const TObjectList<TKtCSVFieldMapping>& ACSVFieldMappingList, QString& AMsg,
                                  TContactDBModel& AModel);

// Position of the first mapping whose header text equals ACSVFieldName
// exactly; -1 when there is none.
int GetCSVFieldMappingIndexByCSVField(const TObjectList<TKtCSVFieldMapping>& ACSVFieldMappingList,
                                      const QString& ACSVFieldName);

// The Sex words of other address books: "Female" and "Male", anything else
// unchanged.
QString NormalizeCSVSex(const QString& AValue);
