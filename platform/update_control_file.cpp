#include "platform/update_control_file.h"

#include <QFile>
#include <QList>
#include <algorithm>
#include <cctype>
#include <sodium.h>

namespace platform {
namespace {

const QByteArray SignatureSection = "[Signature]";
const QByteArray SignatureKey = "Ed25519=";

bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Strict hex: exactly the expected number of bytes, every character a hex digit.
std::optional<QByteArray> fromHex(const QByteArray& hex, qsizetype bytes)
{
    if (hex.size() != bytes * 2)
        return std::nullopt;
    for (const char c : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    return QByteArray::fromHex(hex);
}

// Where the signature section starts: its header at the start of a line, the last one in the file.
qsizetype signatureStart(const QByteArray& controlFile)
{
    qsizetype from = controlFile.size();
    while (from >= 0) {
        const qsizetype at = controlFile.lastIndexOf(SignatureSection, from);
        if (at <= 0 || controlFile.at(at - 1) == '\n')
            return at;
        from = at - 1;
    }
    return -1;
}

std::optional<QByteArray> signatureOf(const QByteArray& section)
{
    QList<QByteArray> lines;
    for (const QByteArray& line : section.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines.append(trimmed);
    }
    if (lines.size() != 2 || lines[0] != SignatureSection || !lines[1].startsWith(SignatureKey))
        return std::nullopt;
    return fromHex(lines[1].mid(SignatureKey.size()), crypto_sign_BYTES);
}

std::optional<bool> flagValue(const QString& value)
{
    if (value == u"0")
        return false;
    if (value == u"1")
        return true;
    return std::nullopt;
}

bool isFileSection(const QString& name)
{
    if (!name.startsWith(u"file") || name.size() == 4)
        return false;
    for (const QChar c : name.mid(4)) {
        if (!c.isDigit())
            return false;
    }
    return true;
}

// Fills one entry field from a key of a file section; false when the value is malformed.
bool setEntryValue(UpdateFileEntry& entry, const QString& key, const QString& value)
{
    if (key == u"name")
        entry.name = value;
    else if (key == u"url")
        entry.url = value;
    else if (key == u"target")
        entry.target = value;
    else if (key == u"version")
        entry.newVersion = value;
    else if (key == u"size") {
        bool ok = false;
        entry.size = value.toLongLong(&ok);
        return ok && entry.size >= 0;
    } else if (key == u"sha256") {
        const std::optional<QByteArray> digest = fromHex(value.toLatin1(), crypto_hash_sha256_BYTES);
        entry.sha256 = digest.value_or(QByteArray());
        return digest.has_value();
    } else if (key == u"self") {
        const std::optional<bool> flag = flagValue(value);
        entry.isSelf = flag.value_or(false);
        return flag.has_value();
    }
    return true;
}

bool isComplete(const UpdateFileEntry& entry)
{
    return !entry.name.isEmpty() && !entry.url.isEmpty() && !entry.target.isEmpty() &&
           !entry.newVersion.isEmpty() && !entry.sha256.isEmpty();
}

} // namespace

std::optional<QByteArray> verifiedControlText(const QByteArray& controlFile, const QByteArray& publicKey)
{
    if (!sodiumReady() || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return std::nullopt;
    const qsizetype start = signatureStart(controlFile);
    if (start < 0)
        return std::nullopt;
    const std::optional<QByteArray> signature = signatureOf(controlFile.mid(start));
    if (!signature)
        return std::nullopt;
    const QByteArray text = controlFile.left(start);
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->constData()),
                                    reinterpret_cast<const unsigned char*>(text.constData()),
                                    static_cast<unsigned long long>(text.size()),
                                    reinterpret_cast<const unsigned char*>(publicKey.constData())) != 0)
        return std::nullopt;
    return text;
}

std::optional<UpdateControl> parseControlText(const QByteArray& text, QString& error)
{
    UpdateControl control;
    QString section;
    int lineNumber = 0;
    for (const QByteArray& rawLine : text.split('\n')) {
        ++lineNumber;
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            section = line.mid(1, line.size() - 2).trimmed().toLower();
            if (isFileSection(section))
                control.files.emplace_back();
            else if (section != u"update") {
                error = QStringLiteral("Unknown section in line %1 of the control file.").arg(lineNumber);
                return std::nullopt;
            }
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0 || section.isEmpty()) {
            error = QStringLiteral("Malformed line %1 of the control file.").arg(lineNumber);
            return std::nullopt;
        }
        const QString key = line.left(equals).trimmed().toLower();
        const QString value = line.mid(equals + 1).trimmed();
        bool valid = true;
        if (section == u"update") {
            if (key == u"silentrestart") {
                const std::optional<bool> flag = flagValue(value);
                control.silentRestart = flag.value_or(false);
                valid = flag.has_value();
            }
        } else {
            valid = setEntryValue(control.files.back(), key, value);
        }
        if (!valid) {
            error = QStringLiteral("Invalid value in line %1 of the control file.").arg(lineNumber);
            return std::nullopt;
        }
    }
    for (const UpdateFileEntry& entry : control.files) {
        if (!isComplete(entry)) {
            error = QStringLiteral("A file of the control file lacks a required value.");
            return std::nullopt;
        }
    }
    return control;
}

QByteArray signControlText(const QByteArray& text, const QByteArray& secretKey)
{
    if (!sodiumReady() || secretKey.size() != crypto_sign_SECRETKEYBYTES)
        return {};
    QByteArray signedText = text;
    if (!signedText.isEmpty() && !signedText.endsWith('\n'))
        signedText.append('\n');
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(signedText.constData()),
                         static_cast<unsigned long long>(signedText.size()),
                         reinterpret_cast<const unsigned char*>(secretKey.constData()));
    const QByteArray signatureBytes(reinterpret_cast<const char*>(signature), crypto_sign_BYTES);
    return signedText + SignatureSection + '\n' + SignatureKey + signatureBytes.toHex() + '\n';
}

bool fileMatchesEntry(const QString& path, const UpdateFileEntry& entry)
{
    QFile file(path);
    if (!sodiumReady() || !file.open(QIODevice::ReadOnly) || file.size() != entry.size)
        return false;
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    qint64 total = 0;
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(1 << 16);
        if (chunk.isEmpty())
            return false;
        total += chunk.size();
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(chunk.constData()),
                                  static_cast<unsigned long long>(chunk.size()));
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    return total == entry.size &&
           QByteArray(reinterpret_cast<const char*>(digest), crypto_hash_sha256_BYTES) == entry.sha256;
}

std::optional<QByteArray> publicKeyFromHex(const QString& hex)
{
    return fromHex(hex.trimmed().toLatin1(), crypto_sign_PUBLICKEYBYTES);
}

QString targetFileName(const QString& target)
{
    const qsizetype cut =
        std::max({target.lastIndexOf(u'/'), target.lastIndexOf(u'\\'), target.lastIndexOf(u'}')});
    return target.mid(cut + 1);
}

QByteArray sha256Of(const QByteArray& bytes)
{
    sodiumReady();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.constData()),
                       static_cast<unsigned long long>(bytes.size()));
    return QByteArray(reinterpret_cast<const char*>(digest), crypto_hash_sha256_BYTES);
}

} // namespace platform
