#include "platform/timestamp.h"

#include <cmath>

namespace platform {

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
