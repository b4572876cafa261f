#pragma once

#include "VCardParser.h"

#include <QString>
#include <QStringList>
#include <vector>

// The mapping between a parsed vCard record and the items of a contact,
// without a database: the file import stores these items, the service's
// address-book door compares and stores them as well. The other way, one
// item as vCard text, is TContactDBModel::GetVCFItem.

// One item a record maps to (field title, type key, content).
struct TVCardItemText {
    QString Title;
    QString Type;
    QString Content;
    bool operator==(const TVCardItemText&) const = default;
};

// The record's name: the formatted name, else given and family name. A
// record without either (phones write number-only contacts with empty N
// and FN) is named after its company, else its first phone number, else
// its first e-mail address; ASource then tells which.
QString VCardRecordName(const TVCardRecord& AVCard, QString* ASource = nullptr);

// The items of a record named AName (the name item first, when AName is
// not empty), in the order the import stores them. Tags and the photo are
// not items: see the record's Categories and PhotoData.
// Our own files (no VERSION) are read as they always were: extension
// properties only when written exactly as our writer writes them.
std::vector<TVCardItemText> VCardRecordItems(const TVCardRecord& AVCard, const QString& AName);

// Values of the properties written exactly as the extension name of a
// (field title, type key) pair, without parameters and in that letter case.
QStringList ScanVCardExtension(const std::vector<TVCardProperty>& AProps, const QString& AVersion,
                               const QString& ATitle, const QString& AType);
// The e-mail type key of an address: the first property whose value is the
// address decides by its parameters.
QString ScanVCardEmailType(const std::vector<TVCardProperty>& AProps, const QString& AVersion,
                           const QString& ATitle, const QString& AContent);
