#include "transport/text_marks.h"

#include <array>
#include <gtest/gtest.h>

namespace {

// The characters a reader of table text must look at.
bool marked(char16_t c)
{
    return c == u';' || c == u'<' || c == u'\r' || c == u'\n' || c == u'#' || c == 0x00A4;
}

// The marked characters, and others that share a byte with one of them or stand at the edges of what a
// byte holds.
constexpr std::array<char16_t, 16> probes = {u';',   u'<',   u'\r',  u'\n',  u'#',   0x00A4, u'a',   u'>',
                                             0x013B, 0x3B00, 0x3C3C, 0x010A, 0x01A4, 0x00FF, 0xFFFF, 0x0000};

using Window = std::array<char16_t, 64>;

quint64 expectedMarks(const Window& chars)
{
    quint64 mask = 0;
    for (size_t i = 0; i < chars.size(); ++i)
        mask |= quint64{marked(chars[i])} << i;
    return mask;
}

// Every way this processor has finds the same characters as the plain definition: each probe alone at
// every place of a window, and windows holding all probes in turn.
TEST(TextMarks, EveryWayFindsTheMarkedCharactersInPlace)
{
    const std::vector<TextMarks64> ways = AvailableTextMarks64();
#if defined(__x86_64__)
    EXPECT_GE(ways.size(), 2U); // at least the vector way every x86-64 processor has
#endif
    EXPECT_EQ(FastestTextMarks64(), ways.back());
    for (size_t way = 0; way < ways.size(); ++way) {
        SCOPED_TRACE(way);
        for (char16_t probe : probes) {
            for (size_t place = 0; place < 64; ++place) {
                Window chars;
                chars.fill(u'x');
                chars[place] = probe;
                ASSERT_EQ(ways[way](chars.data()), expectedMarks(chars)) << int(probe) << " at " << place;
            }
        }
        for (size_t shift = 0; shift < probes.size(); ++shift) {
            Window chars;
            for (size_t i = 0; i < chars.size(); ++i)
                chars[i] = probes[(i + shift) % probes.size()];
            ASSERT_EQ(ways[way](chars.data()), expectedMarks(chars)) << "shift " << shift;
        }
    }
}

// Fewer than 64 characters are looked at one by one, and nothing after them.
TEST(TextMarks, LooksAtTheGivenCharactersOnly)
{
    const Window chars = {u'a', u';', u'b', u'#', u'<'};
    EXPECT_EQ(TextMarks(chars.data(), 4), 0b1010U);
    EXPECT_EQ(TextMarks(chars.data(), 0), 0U);
}

} // namespace
