#pragma once

#include <QDateTime>
#include <QString>

// A local date and time as a day count with zero at 1899-12-30 00:00, the
// fraction being the time of day. 0 means "no date" throughout the program.
struct TDateTime {
    double Value = 0.0;

    constexpr TDateTime() = default;
    constexpr explicit TDateTime(double AValue) : Value(AValue) {}

    bool IsZero() const { return Value == 0.0; }
    friend bool operator==(const TDateTime&, const TDateTime&) = default;
    friend auto operator<=>(const TDateTime&, const TDateTime&) = default;

    static TDateTime FromQDateTime(const QDateTime& ADateTime);
    static TDateTime FromDate(int AYear, int AMonth, int ADay, int AHour = 0, int AMinute = 0,
                              int ASecond = 0, int AMSec = 0);
    static TDateTime Now();
    // Invalid QDateTime for 0.
    QDateTime ToQDateTime() const;
};

// The program-wide text form of date-times: "2012-5-7 9:03:21" (24-hour,
// month, day and hour without leading zeros); the date alone at midnight.
QString FormatDateTimeText(const TDateTime& ADateTime);
// Reads the form above, also "yyyy-mm-dd", "yyyy/m/d", "yyyy-m-dTh:mm:ss",
// optional fractions of a second and an "AM"/"PM" suffix. A text that does
// not parse gives 0 and sets *AOk to false.
TDateTime ParseDateTimeText(const QString& AText, bool* AOk = nullptr);
// The same for UTF-8 bytes (a database column), without a QString for the
// form the program writes.
TDateTime ParseDateTimeUtf8(const char* AText, qsizetype ASize);
// Dates alone: "yyyy-m-d".
QString FormatDateText(const TDateTime& ADateTime);
