// The strict delimited-text list that splits the service's replace requests and the sample traces.
// The first byte is the delimiter; the rest is the text.
#include "fuzz/fuzz_support.h"
#include "transport/ovt_string_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return -1;
    const QChar delimiter(static_cast<char16_t>(data[0]));
    const QString text = fuzz::utf8Text(data + 1, size - 1);
    TOVTStringList items(delimiter, true);
    items.setDelimitedText(text);
    fuzz::require(text.isEmpty() == items.isEmpty(), "only an empty text gives no items");
    if (!text.contains(items.quoteChar())) {
        fuzz::require(items.join(delimiter) == text, "a text without quotes splits at every delimiter");
    }
    return 0;
}
