#pragma once

#include <QDate>
#include <QLocale>
#include <QString>

// The value of a contact's date item: a whole date, or a month and a day
// without a year (a birthday as phones keep it).
struct TContactDate {
    int Year = 0; // 0: no year
    int Month = 0;
    int Day = 0;

    bool HasYear() const { return Year != 0; }
    bool IsValid() const;
    // The whole date; invalid for a date without a year.
    QDate ToQDate() const { return HasYear() ? QDate(Year, Month, Day) : QDate(); }
    static TContactDate FromQDate(const QDate& ADate);
    friend bool operator==(const TContactDate&, const TContactDate&) = default;
};

// The stored text of a date item: "1988-5-20" for a whole date (the
// program's date form), "--05-12" for a date without a year (the form
// vCard files use for it).
QString FormatContactDate(const TContactDate& ADate);

// Reads a date as people type it and as files and the database carry it:
//   whole dates  "1988-05-20", "1988-5-20", "1988/5/20", "1988.5.20",
//                "19880520", "1988年5月20日", "1988-05-20T10:00:00Z",
//                and ALocale's short date form ("5/20/88", "20/05/1988");
//   no year      "--0512", "--05-12", "5-12", "5/12", "5月12日".
// Full-width digits and separators count as their ASCII forms; blanks
// around the text are ignored. Anything else, and days that do not exist
// (1988-2-30), answer false and leave ADate alone.
bool ParseContactDate(const QString& AText, TContactDate& ADate, const QLocale& ALocale = QLocale::c());

// How a stored date item reads on screen: a whole date as stored
// ("1988-5-20"), a date without a year as "5-12". A text that is not a
// date is shown as it is.
QString DisplayContactDate(const QString& AStored);
