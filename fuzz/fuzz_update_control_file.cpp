// The update control file: its signature check and the parser of the text it signs. The input is taken
// as a downloaded control file, then signed with the
// test key and checked again, so that the parser sees every text the publisher could sign.
#include "fuzz/fuzz_support.h"
#include "platform/update_control_file.h"

#include <sodium.h>

namespace {

struct KeyPair
{
    QByteArray publicKey = QByteArray(crypto_sign_PUBLICKEYBYTES, '\0');
    QByteArray secretKey = QByteArray(crypto_sign_SECRETKEYBYTES, '\0');

    KeyPair()
    {
        fuzz::require(sodium_init() >= 0, "libsodium starts");
        const unsigned char seed[crypto_sign_SEEDBYTES] = {7};
        crypto_sign_seed_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                                 reinterpret_cast<unsigned char*>(secretKey.data()), seed);
    }
};

const KeyPair& testKey()
{
    static const KeyPair pair;
    return pair;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzz::bytesOf(data, size);
    QString error;

    if (const std::optional<QByteArray> downloaded =
            platform::verifiedControlText(input, testKey().publicKey))
        fuzz::require(input.startsWith(*downloaded), "the check gives the part of the file that was signed");

    const QByteArray signedFile = platform::signControlText(input, testKey().secretKey);
    const std::optional<QByteArray> text = platform::verifiedControlText(signedFile, testKey().publicKey);
    fuzz::require(text.has_value(), "a signed file passes the check");
    fuzz::require(text->startsWith(input), "the check gives the text that was signed");

    QByteArray tampered = signedFile;
    if (!input.isEmpty()) {
        tampered[0] = static_cast<char>(tampered[0] ^ 1);
        fuzz::require(!platform::verifiedControlText(tampered, testKey().publicKey),
                      "a changed file fails the check");
    }

    if (const std::optional<platform::UpdateControl> control = platform::parseControlText(*text, error)) {
        for (const platform::UpdateFileEntry& entry : control->files)
            fuzz::require(entry.size >= 0 && entry.sha256.size() == crypto_hash_sha256_BYTES,
                          "a listed file has a size and a digest");
    } else {
        fuzz::require(!error.isEmpty(), "a refused control text says why");
    }
    return 0;
}
