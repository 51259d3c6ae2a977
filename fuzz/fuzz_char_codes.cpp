// Char-code text and the password scrambler: the queue server's memo fields and a saved password come
// back through CharCodesToStr, and the scrambler runs on whatever that gives. The first six bytes are
// the scrambler's start key, multiplier and addend; the rest is the text.
#include "fuzz/fuzz_support.h"
#include "transport/char_codes.h"
#include "transport/password_scrambler.h"

#include <algorithm>

namespace {

quint16 word(const uint8_t* data)
{
    return static_cast<quint16>(data[0] << 8 | data[1]);
}

bool allBelow(const QString& text, char16_t limit)
{
    return std::all_of(text.begin(), text.end(), [limit](QChar c) { return c.unicode() < limit; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6)
        return -1;
    const ScrambleKey key{word(data), word(data + 2), word(data + 4)};
    const QString text = fuzz::utf8Text(data + 6, size - 6);

    const QString decoded = CharCodesToStr(text);
    if (allBelow(text, 1000))
        fuzz::require(CharCodesToStr(StrToCharCodes(text)) == text, "char-code text reads back");

    for (const QString& plain : {text, decoded}) {
        const QString scrambled = ScrambleStr(plain, key);
        fuzz::require(scrambled.size() == plain.size() && allBelow(scrambled, 256),
                      "scrambling keeps the length and gives bytes");
        const QString unscrambled = UnscrambleStr(scrambled, key);
        fuzz::require(unscrambled.size() == plain.size(), "unscrambling keeps the length");
        if (allBelow(plain, 256))
            fuzz::require(unscrambled == plain, "unscrambling undoes scrambling");
        fuzz::require(CharCodesToStr(StrToCharCodes(scrambled)) == scrambled,
                      "a scrambled password survives its char-code text");
    }
    return 0;
}
