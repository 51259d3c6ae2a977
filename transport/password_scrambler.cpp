#include "transport/password_scrambler.h"

namespace {

enum class Direction
{
    scramble,
    unscramble
};

// The key advances with the scrambled byte in both directions, which makes the two directions inverse.
QString transform(const QString& text, const ScrambleKey& key, Direction direction)
{
    quint16 runningKey = key.startKey;
    QString result;
    result.reserve(text.size());
    for (QChar character : text) {
        const auto inputByte = static_cast<quint8>(character.unicode() & 0xFF);
        const auto outputByte = static_cast<quint8>(inputByte ^ (runningKey >> 8));
        const quint8 scrambledByte = direction == Direction::scramble ? outputByte : inputByte;
        // Widened to 32 bits so that the product cannot overflow; the 16-bit result wraps as intended.
        runningKey =
            static_cast<quint16>((quint32{runningKey} + scrambledByte) * key.multiplier + key.addend);
        result += QChar(char16_t{outputByte});
    }
    return result;
}

} // namespace

QString ScrambleStr(const QString& text, const ScrambleKey& key)
{
    return transform(text, key, Direction::scramble);
}

QString UnscrambleStr(const QString& text, const ScrambleKey& key)
{
    return transform(text, key, Direction::unscramble);
}
