#include "DateTime.h"

#include <QRegularExpression>
#include <cmath>
#include <limits>
#include <type_traits>

namespace {
const QDate kEpoch(1899, 12, 30);
constexpr qint64 kMSecPerDay = 24LL * 60 * 60 * 1000;
} // namespace

namespace {
// The day count of a local date and time. Works on the date and time alone:
// building a local QDateTime asks the time-zone database, which is slow.
TDateTime FromDateAndTime(const QDate& ADate, const QTime& ATime) {
    const qint64 days = kEpoch.daysTo(ADate);
    const qint64 ms = ATime.msecsSinceStartOfDay();
    // Negative day counts keep the time of day as a positive fraction in
    // magnitude, as the day-count convention does.
    const double frac = double(ms) / double(kMSecPerDay);
    return TDateTime(days >= 0 ? double(days) + frac : double(days) - frac);
}
} // namespace

TDateTime TDateTime::FromQDateTime(const QDateTime& ADateTime) {
    if (!ADateTime.isValid())
        return TDateTime();
    return FromDateAndTime(ADateTime.date(), ADateTime.time());
}

TDateTime TDateTime::FromDate(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond,
                              int AMSec) {
    return FromQDateTime(QDateTime(QDate(AYear, AMonth, ADay), QTime(AHour, AMinute, ASecond, AMSec)));
}

TDateTime TDateTime::Now() {
    // The local time's offset from UTC is asked of the time-zone database
    // once a second per thread: asking costs a look at the zone file, and an
    // import writing tens of thousands of rows asks for the time of each.
    struct TOffset {
        qint64 Second = std::numeric_limits<qint64>::min();
        qint64 OffsetMs = 0;
    };
    thread_local TOffset cached;
    const qint64 utcMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = utcMs >= 0 ? utcMs / 1000 : (utcMs - 999) / 1000;
    if (second != cached.Second) {
        cached.OffsetMs = qint64(QDateTime::fromMSecsSinceEpoch(utcMs).offsetFromUtc()) * 1000;
        cached.Second = second;
    }
    const qint64 localMs = utcMs + cached.OffsetMs;
    const qint64 dayMs = ((localMs % kMSecPerDay) + kMSecPerDay) % kMSecPerDay;
    const QDate date = QDate(1970, 1, 1).addDays((localMs - dayMs) / kMSecPerDay);
    return FromDateAndTime(date, QTime::fromMSecsSinceStartOfDay(int(dayMs)));
}

namespace {
// The date and time of a day count (0 gives the zero date itself), without
// building a local QDateTime: that asks the time-zone database every time.
void SplitDayCount(double AValue, QDate& ADate, QTime& ATime) {
    const double whole = std::trunc(AValue);
    const double frac = std::fabs(AValue - whole);
    qint64 ms = qint64(std::llround(frac * double(kMSecPerDay)));
    qint64 days = qint64(whole);
    if (ms >= kMSecPerDay) {
        ms -= kMSecPerDay;
        days += (AValue >= 0 ? 1 : -1);
    }
    ADate = kEpoch.addDays(days);
    ATime = QTime::fromMSecsSinceStartOfDay(int(ms));
}

QString DateText(const QDate& ADate) {
    return QString::number(ADate.year()) + QLatin1Char('-') + QString::number(ADate.month()) +
           QLatin1Char('-') + QString::number(ADate.day());
}
} // namespace

QDateTime TDateTime::ToQDateTime() const {
    if (Value == 0.0)
        return QDateTime();
    QDate date;
    QTime time;
    SplitDayCount(Value, date, time);
    return QDateTime(date, time);
}

QString FormatDateText(const TDateTime& ADateTime) {
    QDate date;
    QTime time;
    SplitDayCount(ADateTime.Value, date, time);
    return DateText(date);
}

QString FormatDateTimeText(const TDateTime& ADateTime) {
    QDate date;
    QTime time;
    SplitDayCount(ADateTime.Value, date, time);
    if (time.hour() == 0 && time.minute() == 0 && time.second() == 0)
        return DateText(date);
    const auto two = [](int AValue) { return QString::number(AValue).rightJustified(2, QLatin1Char('0')); };
    return DateText(date) + QLatin1Char(' ') + QString::number(time.hour()) + QLatin1Char(':') +
           two(time.minute()) + QLatin1Char(':') + two(time.second());
}

namespace {
// The form the program writes ("2012-5-7 9:03:21" or the date alone), read
// without the regular expression; false for any other form. AChar is QChar
// (a QString) or char (UTF-8 bytes straight from a database column).
template <class AChar>
bool ParseWrittenForm(const AChar* p, const AChar* const end, QDate& ADate, QTime& ATime) {
    const auto code = [](AChar c) -> unsigned {
        if constexpr (std::is_same_v<AChar, QChar>)
            return c.unicode();
        else
            return static_cast<unsigned char>(c);
    };
    auto number = [&](int AMaxDigits, int& AValue) {
        int digits = 0;
        AValue = 0;
        while (p < end && digits < AMaxDigits && code(*p) >= '0' && code(*p) <= '9') {
            AValue = AValue * 10 + int(code(*p) - '0');
            ++p;
            ++digits;
        }
        return digits > 0;
    };
    auto expect = [&](char AExpected) {
        if (p < end && code(*p) == unsigned(AExpected)) {
            ++p;
            return true;
        }
        return false;
    };
    int year, month, day, hour = 0, minute = 0, second = 0;
    if (!number(4, year) || !expect('-') || !number(2, month) || !expect('-') || !number(2, day))
        return false;
    if (p < end && (!expect(' ') || !number(2, hour) || !expect(':') || !number(2, minute) || !expect(':') ||
                    !number(2, second)))
        return false;
    if (p != end)
        return false;
    ADate = QDate(year, month, day);
    ATime = QTime(hour, minute, second);
    return true;
}
} // namespace

TDateTime ParseDateTimeUtf8(const char* AText, qsizetype ASize) {
    QDate date;
    QTime time;
    if (ParseWrittenForm(AText, AText + ASize, date, time))
        return date.isValid() && time.isValid() ? FromDateAndTime(date, time) : TDateTime();
    return ParseDateTimeText(QString::fromUtf8(AText, ASize));
}

TDateTime ParseDateTimeText(const QString& AText, bool* AOk) {
    {
        QDate date;
        QTime time;
        if (ParseWrittenForm(AText.constData(), AText.constData() + AText.size(), date, time)) {
            const bool ok = date.isValid() && time.isValid();
            if (AOk)
                *AOk = ok;
            return ok ? FromDateAndTime(date, time) : TDateTime();
        }
    }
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
    return FromDateAndTime(date, time);
}
