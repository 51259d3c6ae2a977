#include "platform/timestamp.h"

#include <gtest/gtest.h>

using platform::Timestamp;

namespace {

Timestamp at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0)
{
    return Timestamp::fromDateAndTime(QDate(year, month, day), QTime(hour, minute, second, ms));
}

} // namespace

TEST(Timestamp, DayNumbersCountFromDayZeroWithTheTimeAsFraction)
{
    struct Case
    {
        double dayNumber;
        Timestamp expected;
    };
    const Case cases[] = {
        {0.0, at(1899, 12, 30)},      {1.5, at(1899, 12, 31, 12)},
        {-1.25, at(1899, 12, 29, 6)}, // before day zero the fraction still runs forward from midnight
        {-2.0, at(1899, 12, 28)},     {45356.0, at(2024, 3, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dayNumber);
        EXPECT_EQ(Timestamp::fromDayNumber(c.dayNumber), c.expected);
        EXPECT_DOUBLE_EQ(c.expected.dayNumber(), c.dayNumber);
    }
}

TEST(Timestamp, DayNumberRoundTripKeepsEveryMillisecond)
{
    // The double cannot hold most times exactly; the conversion must still land on the same millisecond.
    const Timestamp start = at(2024, 3, 5);
    for (qint64 ms = 0; ms < Timestamp::msPerDay; ms += 997) {
        const Timestamp value = start.addMilliseconds(ms);
        ASSERT_EQ(Timestamp::fromDayNumber(value.dayNumber()), value) << ms;
    }
    const Timestamp early = at(1899, 12, 29, 23, 59, 59, 999);
    EXPECT_EQ(Timestamp::fromDayNumber(early.dayNumber()), early);
}

TEST(Timestamp, MillisecondsNeverRoundIntoTheNextSecond)
{
    const double lastSecond = (23 * 3600 + 59 * 60 + 59.9996) / 86400.0;
    const Timestamp value = Timestamp::fromDayNumber(45356.0 + lastSecond);
    EXPECT_EQ(value, at(2024, 3, 5, 23, 59, 59, 999));
    EXPECT_EQ(value.time().msec(), 999);
}

TEST(Timestamp, SplitsIntoDateAndTimeOfDay)
{
    const Timestamp value = at(1899, 12, 29, 6, 30);
    EXPECT_EQ(value.date(), QDate(1899, 12, 29));
    EXPECT_EQ(value.time(), QTime(6, 30));
    EXPECT_EQ(value.datePart(), at(1899, 12, 29));
    EXPECT_FALSE(value.isMidnight());
    EXPECT_TRUE(value.datePart().isMidnight());
    EXPECT_EQ(value.addDays(1).date(), QDate(1899, 12, 30));
    EXPECT_EQ(Timestamp::fromTimeOfDay(QTime(14, 7, 9, 123)).date(), Timestamp::epochDate());
}

TEST(Timestamp, IsAWallClockReadingWithoutZone)
{
    // 02:30 on the day clocks go forward in much of Europe exists as a reading, whatever the local zone.
    const Timestamp value = at(2024, 3, 31, 2, 30);
    EXPECT_EQ(value.time(), QTime(2, 30));
    EXPECT_EQ(Timestamp::fromDateTime(QDateTime(QDate(2024, 3, 5), QTime(14, 7), Qt::UTC)),
              at(2024, 3, 5, 14, 7));
}

TEST(Timestamp, FromPartsReckonsAsTheCalendarDoes)
{
    auto expectSameDay = [](QDate date) {
        ASSERT_EQ(Timestamp::fromParts(date.year(), date.month(), date.day(), 13, 5, 59),
                  at(date.year(), date.month(), date.day(), 13, 5, 59))
            << date.toString(Qt::ISODate).toStdString();
    };
    // Every day around the turns where the leap rules and the day count change, and a sample of all others.
    for (const int year : {1, 2, 3, 4, 5, 100, 400, 1582, 1600, 1899, 1900, 2000, 2024, 2100, 9999}) {
        for (QDate date(year, 1, 1); date.isValid() && date.year() == year; date = date.addDays(1))
            expectSameDay(date);
    }
    for (QDate date(1, 1, 1); date.isValid() && date.year() <= 9999; date = date.addDays(97))
        expectSameDay(date);
    EXPECT_EQ(Timestamp::fromParts(1899, 12, 30), Timestamp());

    struct Case
    {
        int year, month, day, hour, minute, second;
    };
    const Case impossible[] = {
        {0, 1, 1, 0, 0, 0},     {10000, 1, 1, 0, 0, 0}, {2023, 2, 29, 0, 0, 0}, {1900, 2, 29, 0, 0, 0},
        {2024, 4, 31, 0, 0, 0}, {2024, 0, 1, 0, 0, 0},  {2024, 13, 1, 0, 0, 0}, {2024, 1, 0, 0, 0, 0},
        {2024, 1, 1, 24, 0, 0}, {2024, 1, 1, 0, 60, 0}, {2024, 1, 1, 0, 0, 60}, {2024, 1, 1, -1, 0, 0},
    };
    for (const Case& c : impossible)
        EXPECT_EQ(Timestamp::fromParts(c.year, c.month, c.day, c.hour, c.minute, c.second), std::nullopt)
            << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":"
            << c.second;
    EXPECT_NE(Timestamp::fromParts(2024, 2, 29), std::nullopt);
    EXPECT_NE(Timestamp::fromParts(2000, 2, 29), std::nullopt);
}
