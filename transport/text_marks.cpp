/*
 * Marks, one bit each, the characters of UTF-16 table text that a reader must stop at. TextMarks
 * tests them one by one for any count up to 64, while each 64-character way reads exactly 64, so a
 * shorter tail must go through TextMarks. On x86-64 the SSE2 and AVX2 ways narrow characters to
 * bytes and test all six at once. AvailableTextMarks64 lists the ways the processor runs, slowest
 * first, and FastestTextMarks64 takes the last.
 */
#include "transport/text_marks.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr char16_t currencySign = 0x00A4;

bool isMarked(char16_t c)
{
    return c == u';' || c == u'<' || c == u'\r' || c == u'\n' || c == u'#' || c == currencySign;
}

quint64 textMarks64OneByOne(const char16_t* chars)
{
    return TextMarks(chars, 64);
}

#if defined(__x86_64__)
// Characters above 255 saturate to 0 or 255 when packed into bytes, which no marked one is.

// With SSE2, which every x86-64 processor has: 16 characters a step.
quint64 textMarks64WithSse2(const char16_t* chars)
{
    const __m128i semicolon = _mm_set1_epi8(';');
    const __m128i less = _mm_set1_epi8('<');
    const __m128i carriageReturn = _mm_set1_epi8('\r');
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i hash = _mm_set1_epi8('#');
    const __m128i currency = _mm_set1_epi8(static_cast<char>(currencySign));
    quint64 mask = 0;
    for (int part = 0; part < 4; ++part) {
        const auto* const at = reinterpret_cast<const __m128i*>(chars + part * 16);
        // Each load holds 8 characters; the saturating pack keeps their order, the first load's in
        // the low 8 bytes.
        const __m128i bytes = _mm_packus_epi16(_mm_loadu_si128(at), _mm_loadu_si128(at + 1));
        const __m128i ends = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, semicolon), _mm_cmpeq_epi8(bytes, less)),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, carriageReturn), _mm_cmpeq_epi8(bytes, lineFeed)));
        const __m128i escapes = _mm_or_si128(_mm_cmpeq_epi8(bytes, hash), _mm_cmpeq_epi8(bytes, currency));
        const auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(ends, escapes)));
        // Bit i of found is character part * 16 + i, so the shift keeps the first character's bit
        // lowest: character 37 lands in bit 37.
        mask |= static_cast<quint64>(found) << (part * 16);
    }
    return mask;
}

// With AVX2, where the processor has it: 32 characters a step.
[[gnu::target("avx2")]] quint64 textMarks64WithAvx2(const char16_t* chars)
{
    const __m256i semicolon = _mm256_set1_epi8(';');
    const __m256i less = _mm256_set1_epi8('<');
    const __m256i carriageReturn = _mm256_set1_epi8('\r');
    const __m256i lineFeed = _mm256_set1_epi8('\n');
    const __m256i hash = _mm256_set1_epi8('#');
    const __m256i currency = _mm256_set1_epi8(static_cast<char>(currencySign));
    quint64 mask = 0;
    for (int part = 0; part < 2; ++part) {
        const auto* const at = reinterpret_cast<const __m256i*>(chars + part * 32);
        // Packing works on each half of the vector alone; the permutation puts the characters in order.
        const __m256i bytes = _mm256_permute4x64_epi64(
            _mm256_packus_epi16(_mm256_loadu_si256(at), _mm256_loadu_si256(at + 1)), 0xD8);
        const __m256i ends = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpeq_epi8(bytes, semicolon), _mm256_cmpeq_epi8(bytes, less)),
            _mm256_or_si256(_mm256_cmpeq_epi8(bytes, carriageReturn), _mm256_cmpeq_epi8(bytes, lineFeed)));
        const __m256i escapes =
            _mm256_or_si256(_mm256_cmpeq_epi8(bytes, hash), _mm256_cmpeq_epi8(bytes, currency));
        // Cast to unsigned before widening: when character 31 of the half is marked, the int is
        // negative and would otherwise set all 32 upper bits.
        const auto found = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(ends, escapes)));
        mask |= static_cast<quint64>(found) << (part * 32);
    }
    return mask;
}
#endif

} // namespace

quint64 TextMarks(const char16_t* chars, qsizetype count)
{
    quint64 mask = 0;
    for (qsizetype i = 0; i < count; ++i)
        mask |= quint64{isMarked(chars[i])} << i;
    return mask;
}

std::vector<TextMarks64> AvailableTextMarks64()
{
    std::vector<TextMarks64> ways{textMarks64OneByOne};
#if defined(__x86_64__)
    ways.push_back(textMarks64WithSse2);
    // Checked at run time, so the AVX2 way, built for that target alone, is only listed where the
    // processor can run it.
    if (__builtin_cpu_supports("avx2"))
        ways.push_back(textMarks64WithAvx2);
#endif
    return ways;
}

TextMarks64 FastestTextMarks64()
{
    // Chosen once, on the first call; later calls return the kept pointer.
    static const TextMarks64 fastest = AvailableTextMarks64().back();
    return fastest;
}
