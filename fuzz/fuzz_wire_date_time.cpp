// The wire date-time reader: the date, time and date-time values of the queue server's table text.
// Whatever it reads, written out again and read back (without the milliseconds the reader does not
// take), gives the same value.
#include "fuzz/fuzz_support.h"
#include "transport/wire_date_time.h"

namespace {

// The written text up to its milliseconds.
QString withoutMilliseconds(const QString& written)
{
    const qsizetype dot = written.indexOf(u'.');
    return dot < 0 ? written : written.left(dot);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = fuzz::utf8Text(data, size);
    if (const auto moment = WireTextToDateTime(text))
        fuzz::require(WireTextToDateTime(withoutMilliseconds(WireDateTimeToText(*moment))) == moment,
                      "a date-time reads back as written");
    if (const auto day = WireTextToDate(text)) {
        fuzz::require(day->isMidnight(), "a date has no time of day");
        fuzz::require(WireTextToDate(WireDateTimeToText(*day)) == day, "a date reads back as written");
    }
    if (const auto clock = WireTextToTime(text)) {
        fuzz::require(clock->date() == platform::Timestamp::epochDate(), "a time lies on day zero");
        fuzz::require(WireTextToTime(withoutMilliseconds(WireDateTimeToText(*clock)).mid(11)) == clock ||
                          clock->isMidnight(),
                      "a time reads back as written");
    }
    return 0;
}
