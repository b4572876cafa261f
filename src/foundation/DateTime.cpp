#include "DateTime.h"

#include <QRegularExpression>
#include <cmath>

namespace {
const QDate kEpoch(1899, 12, 30);
constexpr qint64 kMSecPerDay = 24LL * 60 * 60 * 1000;
} // namespace

TDateTime TDateTime::FromQDateTime(const QDateTime& ADateTime) {
    if (!ADateTime.isValid())
        return TDateTime();
    const qint64 days = kEpoch.daysTo(ADateTime.date());
    const qint64 ms = ADateTime.time().msecsSinceStartOfDay();
    // Negative day counts keep the time of day as a positive fraction in
    // magnitude, as the day-count convention does.
    const double frac = double(ms) / double(kMSecPerDay);
    return TDateTime(days >= 0 ? double(days) + frac : double(days) - frac);
}

TDateTime TDateTime::FromDate(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond,
                              int AMSec) {
    return FromQDateTime(QDateTime(QDate(AYear, AMonth, ADay), QTime(AHour, AMinute, ASecond, AMSec)));
}

TDateTime TDateTime::Now() { return FromQDateTime(QDateTime::currentDateTime()); }

QDateTime TDateTime::ToQDateTime() const {
    if (Value == 0.0)
        return QDateTime();
    const double whole = std::trunc(Value);
    const double frac = std::fabs(Value - whole);
    qint64 ms = qint64(std::llround(frac * double(kMSecPerDay)));
    qint64 days = qint64(whole);
    if (ms >= kMSecPerDay) {
        ms -= kMSecPerDay;
        days += (Value >= 0 ? 1 : -1);
    }
    return QDateTime(kEpoch.addDays(days), QTime::fromMSecsSinceStartOfDay(int(ms)));
}

QString FormatDateText(const TDateTime& ADateTime) {
    const QDate d = ADateTime.ToQDateTime().date();
    if (!d.isValid())
        return QDateTime(kEpoch, QTime(0, 0)).toString(QStringLiteral("yyyy-M-d"));
    return d.toString(QStringLiteral("yyyy-M-d"));
}

QString FormatDateTimeText(const TDateTime& ADateTime) {
    QDateTime dt = ADateTime.ToQDateTime();
    if (!dt.isValid())
        dt = QDateTime(kEpoch, QTime(0, 0));
    const QTime t = dt.time();
    if (t.hour() == 0 && t.minute() == 0 && t.second() == 0)
        return dt.date().toString(QStringLiteral("yyyy-M-d"));
    return dt.toString(QStringLiteral("yyyy-M-d H:mm:ss"));
}

TDateTime ParseDateTimeText(const QString& AText, bool* AOk) {
    static const QRegularExpression re(QStringLiteral(
        R"(^\s*(\d{1,4})[-/.](\d{1,2})[-/.](\d{1,2})(?:[ T]+(\d{1,2}):(\d{1,2})(?::(\d{1,2})(?:[.,](\d{1,3})\d*)?)?\s*([AaPp][Mm])?)?\s*$)"));
    const auto m = re.match(AText);
    auto fail = [&] {
        if (AOk)
            *AOk = false;
        return TDateTime();
    };
    if (!m.hasMatch())
        return fail();
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    int msec = 0;
    if (!m.captured(7).isEmpty())
        msec = m.captured(7).leftJustified(3, QLatin1Char('0')).toInt();
    const QString ampm = m.captured(8).toUpper();
    if (!ampm.isEmpty()) {
        if (hour < 1 || hour > 12)
            return fail();
        if (ampm == QLatin1String("PM") && hour != 12)
            hour += 12;
        else if (ampm == QLatin1String("AM") && hour == 12)
            hour = 0;
    }
    const QTime time(hour, minute, second, msec);
    if (!date.isValid() || !time.isValid())
        return fail();
    if (AOk)
        *AOk = true;
    return TDateTime::FromQDateTime(QDateTime(date, time));
}
