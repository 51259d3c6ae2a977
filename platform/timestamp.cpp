#include "platform/timestamp.h"

#include <cmath>

namespace platform {

namespace {

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1 March of year 0 in a calendar whose years start in March, so that the leap day comes last
// and every 400 years repeat; day zero (30 December 1899) is day 693,899 of it.
qint64 daysSinceDayZero(int year, int month, int day)
{
    const int marchYear = month <= 2 ? year - 1 : year;
    const int marchMonth = month <= 2 ? month + 9 : month - 3;
    const qint64 era = marchYear / 400;
    const qint64 yearOfEra = marchYear % 400;
    const qint64 dayOfYear = (153 * marchMonth + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 693899;
}

} // namespace

Timestamp Timestamp::fromDayNumber(double dayNumber)
{
    // The whole part counts days; the fraction, taken without its sign, is the time of day.
    const double days = std::trunc(dayNumber);
    const double fraction = std::fabs(dayNumber - days);
    // Cut, not rounded, to whole milliseconds, so that a time never moves into the next second; only the
    // double's own noise (far below 10 microseconds) is rounded away first.
    const double hundredthsOfMs = std::round(fraction * msPerDay * 100.0);
    const auto msOfDay = static_cast<qint64>(hundredthsOfMs) / 100;
    return Timestamp(static_cast<qint64>(days) * msPerDay + msOfDay);
}

Timestamp Timestamp::fromDateAndTime(QDate date, QTime time)
{
    return Timestamp(epochDate().daysTo(date) * msPerDay + time.msecsSinceStartOfDay());
}

std::optional<Timestamp> Timestamp::fromParts(int year, int month, int day, int hour, int minute, int second)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        return std::nullopt;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    const qint64 ms = ((hour * 60 + minute) * 60 + second) * qint64{1000};
    return Timestamp(daysSinceDayZero(year, month, day) * msPerDay + ms);
}

double Timestamp::dayNumber() const
{
    const qint64 days = wholeDays();
    const double fraction = static_cast<double>(msOfDay()) / msPerDay;
    return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

QDate Timestamp::date() const
{
    return epochDate().addDays(wholeDays());
}

QTime Timestamp::time() const
{
    return QTime::fromMSecsSinceStartOfDay(static_cast<int>(msOfDay()));
}

} // namespace platform
