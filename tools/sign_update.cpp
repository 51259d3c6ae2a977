// Signs the control file of a web update for publishing.
//
//   ovt_sign_update keygen <secret-key-file>
//       Makes a new Ed25519 key pair: the secret key goes to a new file (hex, mode 0600 from its creation
//       on; an existing file or link is refused), the public key is printed; it belongs in the programs'
//       "UpdatePublicKey" setting or their built-in default.
//   ovt_sign_update sign <secret-key-file> <control-text> <control-file>
//       Writes the control text followed by its signature section to the control file, as a new file that
//       takes the place of whatever had its name.
#include "platform/update_control_file.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int usage()
{
    std::fputs("usage: ovt_sign_update keygen <secret-key-file>\n"
               "       ovt_sign_update sign <secret-key-file> <control-text> <control-file>\n",
               stderr);
    return 2;
}

// Writes the control file as a new file beside it, renamed over it once complete: whatever lies under its
// name (a link to somewhere else, say) is replaced, never written through, and no reader sees half a file.
bool writeNewFileOver(const QString& path, const QByteArray& content)
{
    const QFileInfo target(path);
    const QByteArray temporary =
        QFile::encodeName(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                          QLatin1Char('.') + QString::number(QRandomGenerator::system()->generate64(), 36));
    const int fd =
        ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR);
    if (fd < 0)
        return false;
    QFile file;
    const bool complete = file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) &&
                          file.write(content) == content.size() && file.flush() && ::fsync(fd) == 0 &&
                          ::fchmod(fd, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH) == 0;
    if (file.isOpen())
        file.close();
    else
        ::close(fd);
    if (complete && ::rename(temporary.constData(), QFile::encodeName(path).constData()) == 0)
        return true;
    ::unlink(temporary.constData());
    return false;
}

// Writes the secret key to a file made for it alone: no one else can have opened it before it is readable
// by its owner only, and nothing that is there already (another's file, a link) is written through.
bool writeNewSecretFile(const QString& path, const QByteArray& content)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        std::fprintf(stderr, "the secret key file cannot be made: %s\n", std::strerror(errno));
        return false;
    }
    QFile file;
    const bool complete = file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) &&
                          file.write(content) == content.size() && file.flush();
    if (!file.isOpen())
        ::close(fd);
    if (!complete)
        std::fputs("the secret key file cannot be written\n", stderr);
    return complete;
}

int keygen(const QString& secretKeyFile)
{
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publicKey, secretKey);
    const QByteArray secretHex =
        QByteArray(reinterpret_cast<const char*>(secretKey), sizeof secretKey).toHex();
    sodium_memzero(secretKey, sizeof secretKey);
    if (!writeNewSecretFile(secretKeyFile, secretHex + '\n'))
        return 1;
    std::printf("%s\n",
                QByteArray(reinterpret_cast<const char*>(publicKey), sizeof publicKey).toHex().constData());
    return 0;
}

int sign(const QString& secretKeyFile, const QString& textFile, const QString& controlFile)
{
    QFile key(secretKeyFile);
    QFile text(textFile);
    if (!key.open(QIODevice::ReadOnly) || !text.open(QIODevice::ReadOnly)) {
        std::fputs("the secret key file or the control text cannot be read\n", stderr);
        return 1;
    }
    const QByteArray signedFile =
        platform::signControlText(text.readAll(), QByteArray::fromHex(key.readAll()));
    if (signedFile.isEmpty()) {
        std::fputs("the secret key file does not hold an Ed25519 secret key\n", stderr);
        return 1;
    }
    if (!writeNewFileOver(controlFile, signedFile)) {
        std::fputs("the control file cannot be written\n", stderr);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (sodium_init() < 0)
        return 1;
    if (argc == 3 && QByteArray(argv[1]) == "keygen")
        return keygen(QFile::decodeName(argv[2]));
    if (argc == 5 && QByteArray(argv[1]) == "sign")
        return sign(QFile::decodeName(argv[2]), QFile::decodeName(argv[3]), QFile::decodeName(argv[4]));
    return usage();
}
