#include "MobileDBModel.h"

#include "AppFolders.h"
#include "SQLiteDB.h"

#include <QFileInfo>

namespace {

constexpr int kPrefixLength = 7;

// The rows whose range holds the prefix; the first one found is the answer.
// A range that holds the prefix starts at most its width below it, so the
// scan over the range starts is bounded by the widest range of the file, and
// it runs downwards from the prefix: in a file of disjoint ranges the first
// row read is the answer. The shipped file has indexes on the range start
// and on the width; a file without them gives the same answers, only slower.
const QString kFindRangeSQL =
    QStringLiteral("SELECT Area, Type FROM Mobilephone"
                   " WHERE PhoneNumA <= ? AND PhoneNumB >= ?"
                   " AND PhoneNumA >= ? - (SELECT IFNULL(MAX(PhoneNumB - PhoneNumA), 0) FROM Mobilephone)"
                   " ORDER BY PhoneNumA DESC LIMIT 1");

// The seven-character prefix as a number; false unless it is all ASCII digits.
bool PrefixOf(const QString& ANumber, qint64& APrefix) {
    const QStringView prefix = QStringView(ANumber).left(kPrefixLength);
    if (prefix.isEmpty())
        return false;
    qint64 value = 0;
    for (QChar c : prefix) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        value = value * 10 + (c.unicode() - '0');
    }
    APrefix = value;
    return true;
}

} // namespace

TMobileDBModel::TMobileDBModel(const QString& AFileName)
    : FSQLiteDB(std::make_unique<TSQLiteDatabase>(AFileName, TSQLiteDatabase::TReadOnly{})) {}

TMobileDBModel::~TMobileDBModel() = default;

bool TMobileDBModel::FindRange(const QString& ANumber, QString& AArea, QString& AType) {
    qint64 prefix = 0;
    if (!PrefixOf(ANumber, prefix))
        return false;
    TSQLiteQuery query(*FSQLiteDB, kFindRangeSQL, {prefix, prefix, prefix});
    if (!query.Next())
        return false;
    AArea = query.Text(0);
    AType = query.Text(1);
    return true;
}

QString TMobileDBModel::GetMobilephoneArea(const QString& ANumber) {
    QString area, type;
    return FindRange(ANumber, area, type) ? area : QString();
}

QString TMobileDBModel::GetMobilephoneType(const QString& ANumber) {
    QString area, type;
    return FindRange(ANumber, area, type) ? type : QString();
}

QString TMobileDBModel::GetMobilephoneAreaType(const QString& ANumber) {
    QString area, type;
    return FindRange(ANumber, area, type) ? area + QLatin1Char(' ') + type : QString();
}

QString GetPhoneNumberInfo(const QString& ANumber, const QString& AWhat) {
    const QString file = GetPhoneNumberDBFile();
    if (!QFileInfo(file).isFile())
        return {};
    try {
        TMobileDBModel model(file);
        if (AWhat == QLatin1String("Area"))
            return model.GetMobilephoneArea(ANumber);
        if (AWhat == QLatin1String("Type"))
            return model.GetMobilephoneType(ANumber);
        return model.GetMobilephoneAreaType(ANumber);
    } catch (const ESQLiteError&) {
        // A damaged or foreign file switches the feature off like a missing one.
        return {};
    }
}
