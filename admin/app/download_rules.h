#pragma once

#include "platform/timestamp.h"

#include <QDate>
#include <QString>
#include <QTime>
#include <optional>

// A time box's value as the period uses it: hours and minutes only, and 00:00 counts as "no time"
// (an invalid QTime).
QTime TimeFromTimeBox(const QTime& boxValue);

bool IsTimeSet(const QTime& time);

struct DownloadPeriod
{
    platform::Timestamp start;
    platform::Timestamp end;
};

// Builds the period of a download from the date boxes and the times read from the time boxes.
// A start time without an end time makes the end time 23:59:59; that value is written back to
// endTime because the grid filter uses it too. Without any time and with equal dates the period
// runs to the following midnight. Returns nullopt when the start lies after the end.
std::optional<DownloadPeriod> BuildDownloadPeriod(const QDate& startDate, const QDate& endDate,
                                                  const QTime& startTime, QTime& endTime);

// The row count of a "<RECORDS>" announcement; nullopt when it is not a decimal number.
std::optional<int> ParseRecordCount(const QString& payload);

// "Please wait", two CRs, then the announcement of how many records are fetched.
QString FetchingRecordsText(int recordsToGet);

// The progress after a "<DATA>": a percentage while the rows stay within the announced count,
// else the count itself.
QString ReceivedRecordsText(qsizetype rowCount, int recordsToGet);
