#include "ContactDate.h"

#include <QRegularExpression>

namespace {

// Year-less dates are checked against a leap year, so 2-29 is a date.
constexpr int kLeapYear = 2000;

bool MonthDayValid(int AMonth, int ADay) {
    return QDate(kLeapYear, AMonth, ADay).isValid();
}

bool Accept(int AYear, int AMonth, int ADay, TContactDate& ADate) {
    const TContactDate d{AYear, AMonth, ADay};
    if (!d.IsValid())
        return false;
    ADate = d;
    return true;
}

// Two-digit years of the locale's short form fall into the hundred years
// that end twenty years from now.
int WidenYear(int AYear) {
    if (AYear >= 100)
        return AYear;
    const int last = QDate::currentDate().year() + 20;
    int year = (last / 100) * 100 + AYear;
    if (year > last)
        year -= 100;
    return year;
}

bool ParseLocaleShortForm(const QString& AText, const QLocale& ALocale, TContactDate& ADate) {
    const QString format = ALocale.dateFormat(QLocale::ShortFormat);
    QDate date = ALocale.toDate(AText, format);
    if (!date.isValid())
        return false;
    // Qt reads "yy" as 19yy; a short form with a four-digit year stays.
    if (!format.contains(QLatin1String("yyyy")))
        date = QDate(WidenYear(date.year() % 100), date.month(), date.day());
    return Accept(date.year(), date.month(), date.day(), ADate);
}

} // namespace

bool TContactDate::IsValid() const {
    if (Year == 0)
        return MonthDayValid(Month, Day);
    return Year >= 1 && Year <= 9999 && QDate(Year, Month, Day).isValid();
}

TContactDate TContactDate::FromQDate(const QDate& ADate) {
    if (!ADate.isValid())
        return {};
    return {ADate.year(), ADate.month(), ADate.day()};
}

QString FormatContactDate(const TContactDate& ADate) {
    if (!ADate.IsValid())
        return QString();
    if (!ADate.HasYear())
        return QStringLiteral("--%1-%2")
            .arg(ADate.Month, 2, 10, QLatin1Char('0'))
            .arg(ADate.Day, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1-%2-%3").arg(ADate.Year).arg(ADate.Month).arg(ADate.Day);
}

bool ParseContactDate(const QString& AText, TContactDate& ADate, const QLocale& ALocale) {
    // NFKC turns full-width digits and separators into ASCII ones.
    const QString text = AText.normalized(QString::NormalizationForm_KC).trimmed();
    if (text.isEmpty())
        return false;

    // Year first, with a separator used twice: 1988-5-20, 1988/05/20,
    // 1988.5.20; a time after a "T" or a blank is ignored.
    static const QRegularExpression ymd(QStringLiteral(
        R"(^(\d{4})([-/.])(\d{1,2})\2(\d{1,2})(?:[T ]\d{1,2}:\d{2}(?::\d{2}(?:\.\d+)?)?(?:Z|[+-]\d{2}:?\d{2})?)?$)"));
    if (const auto m = ymd.match(text); m.hasMatch())
        return Accept(m.captured(1).toInt(), m.captured(3).toInt(), m.captured(4).toInt(), ADate);
    static const QRegularExpression compact(QStringLiteral(R"(^(\d{4})(\d{2})(\d{2})$)"));
    if (const auto m = compact.match(text); m.hasMatch())
        return Accept(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), ADate);
    static const QRegularExpression chinese(
        QStringLiteral(u"^(?:(\\d{4})\\s*年\\s*)?(\\d{1,2})\\s*月\\s*(\\d{1,2})\\s*[日号]?$"));
    if (const auto m = chinese.match(text); m.hasMatch())
        return Accept(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), ADate);
    // Without a year: --0512, --05-12 (vCard), 5-12, 5/12.
    static const QRegularExpression vcardNoYear(QStringLiteral(R"(^--(\d{2})-?(\d{2})$)"));
    if (const auto m = vcardNoYear.match(text); m.hasMatch())
        return Accept(0, m.captured(1).toInt(), m.captured(2).toInt(), ADate);
    static const QRegularExpression monthDay(QStringLiteral(R"(^(\d{1,2})[-/.](\d{1,2})$)"));
    if (const auto m = monthDay.match(text); m.hasMatch())
        return Accept(0, m.captured(1).toInt(), m.captured(2).toInt(), ADate);
    return ParseLocaleShortForm(text, ALocale, ADate);
}

QString DisplayContactDate(const QString& AStored) {
    TContactDate date;
    if (!ParseContactDate(AStored, date))
        return AStored;
    if (!date.HasYear())
        return QStringLiteral("%1-%2").arg(date.Month).arg(date.Day);
    return AStored;
}
