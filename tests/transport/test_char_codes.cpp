#include "transport/char_codes.h"
#include "transport/password_scrambler.h"

#include <gtest/gtest.h>

namespace {

QString allByteValues()
{
    QString text;
    for (char16_t value = 0; value < 256; ++value) {
        text += QChar(value);
    }
    return text;
}

struct CodesCase
{
    QString text;
    QString charCodes;
};

void PrintTo(const CodesCase& codesCase, std::ostream* out)
{
    *out << '"' << codesCase.charCodes.toStdString() << '"';
}

class StrToCharCodesTest : public testing::TestWithParam<CodesCase>
{
};

TEST_P(StrToCharCodesTest, WritesThreeDigitsPerCodeUnit)
{
    EXPECT_EQ(StrToCharCodes(GetParam().text), GetParam().charCodes);
}

INSTANTIATE_TEST_SUITE_P(Table, StrToCharCodesTest,
                         testing::Values(CodesCase{"", ""}, CodesCase{"A", "065"}, CodesCase{"\n", "010"},
                                         CodesCase{QString(QChar(200)), "200"},
                                         CodesCase{QString(QChar(7)) + "c", "007099"},
                                         // Above 999 the group grows: such text does not read back.
                                         CodesCase{QString(QChar(0x20AC)), "8364"}));

class CharCodesToStrTest : public testing::TestWithParam<CodesCase>
{
};

TEST_P(CharCodesToStrTest, ReadsGroupsUntilOneIsNotANumber)
{
    EXPECT_EQ(CharCodesToStr(GetParam().charCodes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Table, CharCodesToStrTest,
                         testing::Values(CodesCase{"", ""}, CodesCase{"ABC", "065066067"},
                                         CodesCase{QString("A") + QChar(6), "06506"},
                                         CodesCase{QString(QChar(0)), "000"},
                                         CodesCase{QString(QChar(255)), "255"},
                                         // Text that is not char-code text comes back unchanged ...
                                         CodesCase{"hello", "hello"},
                                         // ... and from the first group that is not a number on.
                                         CodesCase{"abc", "065abc"}, CodesCase{"0x1", "0650x1"},
                                         CodesCase{"+65", "+65"}, CodesCase{" 65", " 65"}));

TEST(CharCodesTest, EveryByteValueReadsBack)
{
    const QString text = allByteValues();
    const QString charCodes = StrToCharCodes(text);
    EXPECT_EQ(charCodes.size(), 3 * text.size());
    EXPECT_EQ(CharCodesToStr(charCodes), text);
}

QString codeUnits(std::initializer_list<char16_t> values)
{
    QString text;
    for (char16_t value : values) {
        text += QChar(value);
    }
    return text;
}

TEST(PasswordScramblerTest, MatchesVectorsWorkedOutByHand)
{
    // Default key 31415 = 0x7AB7: 'A' 0x41 ^ 0x7A = 0x3B (59); key (31415 + 59) * 52845 + 22719 mod 65536
    // = 28105 = 0x6DC9; 'B' 0x42 ^ 0x6D = 0x2F (47).
    EXPECT_EQ(ScrambleStr("AB"), codeUnits({59, 47}));
    EXPECT_EQ(StrToCharCodes(ScrambleStr("AB")), "059047");

    // Key 0x1234, multiplier 3, addend 5: 'a' 0x61 ^ 0x12 = 0x73 ('s'); key (0x1234 + 0x73) * 3 + 5
    // = 0x37FA; 'b' 0x62 ^ 0x37 = 0x55 ('U').
    const ScrambleKey small{0x1234, 3, 5};
    EXPECT_EQ(ScrambleStr("ab", small), "sU");
    EXPECT_EQ(UnscrambleStr("sU", small), "ab");
}

class ScramblerRoundTripTest : public testing::TestWithParam<ScrambleKey>
{
};

TEST_P(ScramblerRoundTripTest, EveryByteValueComesBack)
{
    const QString text = allByteValues();
    const QString scrambled = ScrambleStr(text, GetParam());
    ASSERT_EQ(scrambled.size(), text.size());
    for (QChar character : scrambled) {
        EXPECT_LT(character.unicode(), 256);
    }
    EXPECT_EQ(UnscrambleStr(scrambled, GetParam()), text);
    // The sign-in form: scrambled, then written as char-code text.
    EXPECT_EQ(UnscrambleStr(CharCodesToStr(StrToCharCodes(scrambled)), GetParam()), text);
}

INSTANTIATE_TEST_SUITE_P(Keys, ScramblerRoundTripTest,
                         testing::Values(ScrambleKey{}, ScrambleKey{0, 1, 0},
                                         ScrambleKey{0xFFFF, 0xFFFF, 0xFFFF}, ScrambleKey{0x1234, 3, 5}));

TEST(PasswordScramblerTest, KeepsLengthAndDropsHighBytes)
{
    EXPECT_EQ(ScrambleStr(""), "");
    EXPECT_EQ(UnscrambleStr(""), "");
    const QString euro(QChar(0x20AC));
    EXPECT_EQ(ScrambleStr(euro).size(), 1);
    EXPECT_EQ(UnscrambleStr(ScrambleStr(euro)), QString(QChar(0xAC)));
}

TEST(PasswordScramblerTest, DifferentStartKeyDoesNotUnscramble)
{
    const QString scrambled = ScrambleStr("secret");
    EXPECT_NE(UnscrambleStr(scrambled, ScrambleKey{31416}), "secret");
}

} // namespace
