#include "transport/wire_date_time.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

using platform::Timestamp;

namespace {

// Reads the parts of a wire date-time from left to right. Blanks may stand before every part.
class WireScanner
{
public:
    explicit WireScanner(QStringView text) : m_text(text) {}

    std::optional<QDate> date()
    {
        int month = 0;
        int day = 0;
        int year = 0;
        int yearDigits = 0;
        const QChar separator = WireFormatSettings().dateSeparator;
        if (!number(month) || !literal(separator) || !number(day) || !literal(separator) ||
            !number(year, &yearDigits))
            return std::nullopt;
        // The century in UTC: local time would differ a few hours in a hundred years, and asking for it
        // takes the C library's time-zone lock, for every value of loaders reading on several threads.
        if (yearDigits <= 2)
            year += QDateTime::currentDateTimeUtc().date().year() / 100 * 100;
        const QDate result(year, month, day);
        return result.isValid() ? std::optional(result) : std::nullopt;
    }

    std::optional<QTime> time()
    {
        int hour = 0;
        int minute = 0;
        int second = 0;
        const QChar separator = WireFormatSettings().timeSeparator;
        if (!number(hour) || !literal(separator) || !number(minute))
            return std::nullopt;
        if (literal(separator) && !number(second))
            return std::nullopt;
        if (!applyAmPm(hour))
            return std::nullopt;
        const QTime result(hour, minute, second);
        return result.isValid() ? std::optional(result) : std::nullopt;
    }

    bool atEnd()
    {
        skipBlanks();
        return m_pos == m_text.size();
    }

private:
    void skipBlanks()
    {
        while (m_pos < m_text.size() && m_text[m_pos] == QLatin1Char(' '))
            ++m_pos;
    }

    bool literal(QChar expected)
    {
        skipBlanks();
        if (m_pos < m_text.size() && m_text[m_pos] == expected) {
            ++m_pos;
            return true;
        }
        return false;
    }

    bool literal(QStringView expected)
    {
        skipBlanks();
        if (!m_text.sliced(m_pos).startsWith(expected, Qt::CaseInsensitive))
            return false;
        m_pos += expected.size();
        return true;
    }

    // One to four decimal digits; a longer run of digits is no number of the format.
    bool number(int& value, int* digitCount = nullptr)
    {
        skipBlanks();
        int digits = 0;
        value = 0;
        while (m_pos < m_text.size() && isAsciiDigit(m_text[m_pos])) {
            value = value * 10 + (m_text[m_pos].unicode() - '0');
            ++m_pos;
            if (++digits > 4)
                return false;
        }
        if (digitCount)
            *digitCount = digits;
        return digits > 0;
    }

    static bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

    // A 12-hour clock when "AM" or "PM" follows: 12 AM is midnight, 12 PM noon.
    bool applyAmPm(int& hour)
    {
        const bool am = literal(QStringView(WireFormatSettings().timeAMString));
        const bool pm = !am && literal(QStringView(WireFormatSettings().timePMString));
        if (!am && !pm)
            return true;
        if (hour > 12)
            return false;
        hour = (hour % 12) + (pm ? 12 : 0);
        return true;
    }

    QStringView m_text;
    qsizetype m_pos = 0;
};

// The shape the queue server writes, "mm-dd-yyyy" or "mm-dd-yyyy hh:nn:ss", read straight from its digits
// without the general reader's passes. Empty for any other text and for a day or time that does not
// exist, which the general reader then judges.
std::optional<Timestamp> fixedShapeDateTime(QStringView text)
{
    if (text.size() != 10 && text.size() != 19)
        return std::nullopt;
    const WireFormat& format = WireFormatSettings();
    bool digitsOnly = true;
    auto digits = [&](qsizetype pos, qsizetype count) {
        int value = 0;
        for (qsizetype i = pos; i < pos + count; ++i) {
            const char16_t c = text[i].unicode();
            digitsOnly = digitsOnly && c >= u'0' && c <= u'9';
            value = value * 10 + (c - u'0');
        }
        return value;
    };
    const int month = digits(0, 2);
    const int day = digits(3, 2);
    const int year = digits(6, 4);
    if (text[2] != format.dateSeparator || text[5] != format.dateSeparator)
        return std::nullopt;
    if (text.size() == 10)
        return digitsOnly ? Timestamp::fromParts(year, month, day) : std::nullopt;
    const int hour = digits(11, 2);
    const int minute = digits(14, 2);
    const int second = digits(17, 2);
    if (!digitsOnly || text[10] != QLatin1Char(' ') || text[13] != format.timeSeparator ||
        text[16] != format.timeSeparator)
        return std::nullopt;
    return Timestamp::fromParts(year, month, day, hour, minute, second);
}

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

const WireFormat& WireFormatSettings()
{
    static const WireFormat settings{
        QLatin1Char('-'),
        QLatin1Char(':'),
        QStringLiteral("mm-dd-yyyy"),
        QStringLiteral("mm-dd-yyyy"),
        QStringLiteral("AM"),
        QStringLiteral("PM"),
        QStringLiteral("hh:nn:ss.zzz"),
        QStringLiteral("hh:nn:ss.zzz"),
    };
    return settings;
}

QString WireDateTimeToText(Timestamp value)
{
    const WireFormat& format = WireFormatSettings();
    const QDate date = value.date();
    QString text = twoDigits(date.month()) + format.dateSeparator + twoDigits(date.day()) +
                   format.dateSeparator + QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0'));
    if (value.isMidnight())
        return text;
    const QTime time = value.time();
    return text + QLatin1Char(' ') + twoDigits(time.hour()) + format.timeSeparator +
           twoDigits(time.minute()) + format.timeSeparator + twoDigits(time.second()) + QLatin1Char('.') +
           QStringLiteral("%1").arg(time.msec(), 3, 10, QLatin1Char('0'));
}

std::optional<Timestamp> WireTextToDateTime(QStringView text)
{
    if (const std::optional<Timestamp> fixed = fixedShapeDateTime(text))
        return fixed;
    WireScanner scanner(text);
    const std::optional<QDate> date = scanner.date();
    if (!date)
        return std::nullopt;
    if (scanner.atEnd())
        return Timestamp::fromDateAndTime(*date);
    const std::optional<QTime> time = scanner.time();
    if (!time || !scanner.atEnd())
        return std::nullopt;
    return Timestamp::fromDateAndTime(*date, *time);
}

std::optional<Timestamp> WireTextToDate(QStringView text)
{
    if (text.size() == 10) {
        if (const std::optional<Timestamp> fixed = fixedShapeDateTime(text))
            return fixed;
    }
    WireScanner scanner(text);
    const std::optional<QDate> date = scanner.date();
    if (!date || !scanner.atEnd())
        return std::nullopt;
    return Timestamp::fromDateAndTime(*date);
}

std::optional<Timestamp> WireTextToTime(QStringView text)
{
    WireScanner scanner(text);
    const std::optional<QTime> time = scanner.time();
    if (!time || !scanner.atEnd())
        return std::nullopt;
    return Timestamp::fromTimeOfDay(*time);
}
