#pragma once

#include "platform/timestamp.h"

#include <QString>
#include <QStringView>
#include <optional>

// The one format of dates and times exchanged with the queue server: "mm-dd-yyyy" and "hh:nn:ss.zzz",
// fixed, whatever the user's regional settings are. Members not listed are empty.
struct WireFormat
{
    QChar dateSeparator;
    QChar timeSeparator;
    QString shortDateFormat;
    QString longDateFormat;
    QString timeAMString;
    QString timePMString;
    QString shortTimeFormat;
    QString longTimeFormat;
};

// The wire format settings, filled once on first use and never changed.
const WireFormat& WireFormatSettings();

// "mm-dd-yyyy", then, unless the time of day is exactly midnight, a blank and "hh:nn:ss.zzz".
QString WireDateTimeToText(platform::Timestamp value);

// Month, day and year separated by "-", optionally followed by a blank and hours and minutes, optionally
// seconds, separated by ":", optionally followed by "AM" or "PM". Fractions of a second are not accepted.
// A year of one or two digits lies in the current century. Empty when the text is no valid date-time.
std::optional<platform::Timestamp> WireTextToDateTime(QStringView text);
// The date alone.
std::optional<platform::Timestamp> WireTextToDate(QStringView text);
// The time alone (hours and minutes, optionally seconds, optionally "AM" or "PM"), on day zero.
std::optional<platform::Timestamp> WireTextToTime(QStringView text);
