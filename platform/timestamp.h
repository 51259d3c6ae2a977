#pragma once

#include <QDate>
#include <QDateTime>
#include <QMetaType>
#include <QTime>
#include <compare>
#include <optional>

namespace platform {

// A date and a time of day as the programs have always counted them: whole milliseconds since midnight at
// the start of 30 December 1899 (day zero), a plain wall-clock value without a time zone, so that no
// daylight-saving gap or local setting can move it. Dates only are whole days; times only lie on day zero.
class Timestamp
{
public:
    static constexpr qint64 msPerDay = 86400000;

    constexpr Timestamp() = default;

    static constexpr Timestamp fromMilliseconds(qint64 milliseconds) { return Timestamp(milliseconds); }
    // The old day number: whole days since day zero, the fraction is the time of day (for days before day
    // zero the fraction still counts forward from midnight, so -1.25 is 29 December 1899, 06:00).
    // Cut to whole milliseconds: 23:59:59.9996 stays in its second and its day.
    static Timestamp fromDayNumber(double dayNumber);
    static Timestamp fromDateAndTime(QDate date, QTime time = QTime(0, 0));
    static Timestamp fromTimeOfDay(QTime time) { return fromDateAndTime(epochDate(), time); }
    // The day of the (proleptic Gregorian) calendar, years 1 to 9999, at the wall-clock time; empty when
    // there is no such day or time. Reckoned directly, for readers of many values.
    static std::optional<Timestamp> fromParts(int year, int month, int day, int hour = 0, int minute = 0,
                                              int second = 0);
    // The wall-clock reading of the given date-time (its date and time as they read, zone ignored).
    static Timestamp fromDateTime(const QDateTime& dateTime)
    {
        return fromDateAndTime(dateTime.date(), dateTime.time());
    }
    static Timestamp currentLocal() { return fromDateTime(QDateTime::currentDateTime()); }

    constexpr qint64 milliseconds() const { return m_milliseconds; }
    double dayNumber() const;

    QDate date() const;
    QTime time() const;
    // The same reading as a local date-time (for display and comparison with the clock).
    QDateTime toLocalDateTime() const { return QDateTime(date(), time()); }

    constexpr Timestamp datePart() const { return Timestamp(wholeDays() * msPerDay); }
    constexpr qint64 msOfDay() const { return m_milliseconds - wholeDays() * msPerDay; }
    constexpr bool isMidnight() const { return msOfDay() == 0; }

    Timestamp addMilliseconds(qint64 milliseconds) const { return Timestamp(m_milliseconds + milliseconds); }
    Timestamp addDays(qint64 days) const { return Timestamp(m_milliseconds + days * msPerDay); }

    constexpr auto operator<=>(const Timestamp&) const = default;

    static QDate epochDate() { return QDate(1899, 12, 30); }

private:
    constexpr explicit Timestamp(qint64 milliseconds) : m_milliseconds(milliseconds) {}
    // Days since day zero, rounded toward minus infinity, so the time of day is never negative.
    constexpr qint64 wholeDays() const
    {
        return m_milliseconds >= 0 ? m_milliseconds / msPerDay
                                   : -((-m_milliseconds + msPerDay - 1) / msPerDay);
    }

    qint64 m_milliseconds = 0;
};

} // namespace platform

Q_DECLARE_METATYPE(platform::Timestamp)
