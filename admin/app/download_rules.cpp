#include "admin/app/download_rules.h"

QTime TimeFromTimeBox(const QTime& boxValue)
{
    if (!boxValue.isValid())
        return {};
    const QTime time(boxValue.hour(), boxValue.minute());
    return IsTimeSet(time) ? time : QTime();
}

bool IsTimeSet(const QTime& time)
{
    return time.isValid() && time != QTime(0, 0);
}

std::optional<DownloadPeriod> BuildDownloadPeriod(const QDate& startDate, const QDate& endDate,
                                                  const QTime& startTime, QTime& endTime)
{
    if (IsTimeSet(startTime) && !IsTimeSet(endTime))
        endTime = QTime(23, 59, 59);

    using platform::Timestamp;
    const QTime midnight(0, 0);
    DownloadPeriod period{Timestamp::fromDateAndTime(startDate, IsTimeSet(startTime) ? startTime : midnight),
                          Timestamp::fromDateAndTime(endDate, IsTimeSet(endTime) ? endTime : midnight)};
    if (!IsTimeSet(startTime) && !IsTimeSet(endTime) && startDate == endDate)
        period.end = period.end.addDays(1);

    if (period.start > period.end)
        return std::nullopt;
    return period;
}

std::optional<int> ParseRecordCount(const QString& payload)
{
    bool ok = false;
    const int count = payload.toInt(&ok);
    if (!ok)
        return std::nullopt;
    return count;
}

QString FetchingRecordsText(int recordsToGet)
{
    return QStringLiteral("Please wait\r\rFetching %1 records from SQL Server....").arg(recordsToGet);
}

QString ReceivedRecordsText(qsizetype rowCount, int recordsToGet)
{
    if (recordsToGet > 0 && rowCount <= recordsToGet) {
        const auto percent = static_cast<int>(static_cast<double>(rowCount) / recordsToGet * 100);
        return QStringLiteral("Recieved %1%").arg(percent);
    }
    return QStringLiteral("Recieved %1 records.").arg(rowCount);
}
