#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

// The control file of the web update: an INI text that lists the files of an update, signed as a whole
// with Ed25519 by its publisher.
//
//   [Update]
//   SilentRestart=0            ; 1: restart without asking the user
//   [File1]                    ; one section per file, "File" and a number, in the order listed
//   Name=Callwarden
//   URL=Callwarden-8.1.3.4     ; absolute, or relative to the control file's own address
//   Target={OVTCLIENT}Callwarden
//   Version=8.1.3.4
//   Size=123456
//   SHA256=<64 hex digits>
//   Self=1                     ; 1: the new copy of the running program itself
//   [Signature]
//   Ed25519=<128 hex digits>   ; signs every byte before the "[Signature]" line
//
// Blank lines and lines starting with ";" are ignored; names of sections and keys ignore case.
namespace platform {

// One file of an update as the control file lists it.
struct UpdateFileEntry
{
    QString name;
    QString url;
    QString target;
    QString newVersion;
    qint64 size = 0;
    QByteArray sha256; // 32 bytes
    bool isSelf = false;
};

struct UpdateControl
{
    bool silentRestart = false;
    std::vector<UpdateFileEntry> files;
};

// The signed part of a control file when its signature is valid for the public key (32 bytes); empty when
// the signature section is missing or malformed, the key is malformed, or the signature does not match.
std::optional<QByteArray> verifiedControlText(const QByteArray& controlFile, const QByteArray& publicKey);

// The entries of a verified control text; empty with error set when a section or value is malformed.
std::optional<UpdateControl> parseControlText(const QByteArray& text, QString& error);

// The control text followed by its signature section, made with a libsodium Ed25519 secret key (64 bytes).
// Empty when the key is malformed.
QByteArray signControlText(const QByteArray& text, const QByteArray& secretKey);

// Whether the file at path holds exactly the entry's size and SHA-256.
bool fileMatchesEntry(const QString& path, const UpdateFileEntry& entry);

// The publisher's public key that the programs trust unless the "UpdatePublicKey" setting names another.
inline const QString DefaultUpdatePublicKey =
    QStringLiteral("c0ba645274411c9027e17c8ce9cc536300713f33fb74571045f7527135c9563f");

// The name under which the signed control file travels beside a downloaded program file, so that the
// updater service can check what it is asked to install.
inline const QString UpdateControlFileName = QStringLiteral("update.INF");

// A public key written as 64 hex digits; empty when the text is no such key.
std::optional<QByteArray> publicKeyFromHex(const QString& hex);

// The file name a target path ends in: what follows its last "/", "\\" or folder macro.
QString targetFileName(const QString& target);

// The SHA-256 of bytes (32 bytes).
QByteArray sha256Of(const QByteArray& bytes);

} // namespace platform
