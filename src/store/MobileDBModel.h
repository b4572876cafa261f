#pragma once

#include <QString>

#include <memory>

class TSQLiteDatabase;

// Where a mainland-China mobile number was issued, from the optional phone
// database plugin/ktMobile_zh_CN.db: table Mobilephone maps inclusive ranges
// of seven-digit prefixes (PhoneNumA..PhoneNumB) to an Area and a carrier
// Type.
class TMobileDBModel {
public:
    // Opens the database at once, for reading only; raises ESQLiteError.
    explicit TMobileDBModel(const QString& AFileName);
    ~TMobileDBModel();
    TMobileDBModel(const TMobileDBModel&) = delete;
    TMobileDBModel& operator=(const TMobileDBModel&) = delete;

    // The number's first seven characters (all of it when shorter) are the
    // prefix; a prefix that is not all ASCII digits, or that no range holds,
    // gives an empty text. Read errors raise ESQLiteError.
    QString GetMobilephoneArea(const QString& ANumber);
    QString GetMobilephoneType(const QString& ANumber);
    QString GetMobilephoneAreaType(const QString& ANumber); // Area + " " + Type

private:
    // Area and Type of the first row whose range holds the number's prefix;
    // false when there is none.
    bool FindRange(const QString& ANumber, QString& AArea, QString& AType);

    std::unique_ptr<TSQLiteDatabase> FSQLiteDB;
};

// The caller-side entry: opens AppPath + "plugin/ktMobile_zh_CN.db" for this
// one call. AWhat "Area" gives the area, "Type" the carrier, anything else
// both. Without the file (or with a file that cannot be read) the answer is
// an empty text.
QString GetPhoneNumberInfo(const QString& ANumber, const QString& AWhat);
