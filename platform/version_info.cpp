#include "platform/version_info.h"

#include <QFile>
#include <QSysInfo>
#include <elf.h>
#include <optional>

namespace platform {

namespace {

const QByteArray versionSectionName = QByteArrayLiteral(".ovt_version");
// Far above any real block; keeps a damaged file from making us read much.
constexpr quint64 maxBlockSize = 64 * 1024;

template <typename T> std::optional<T> readStruct(QFile& file, quint64 offset)
{
    T value;
    if (!file.seek(static_cast<qint64>(offset)) ||
        file.read(reinterpret_cast<char*>(&value), sizeof value) != sizeof value)
        return std::nullopt;
    return value;
}

// Empty unless all the bytes lie inside the file.
QByteArray readBytes(QFile& file, quint64 offset, quint64 size)
{
    const auto fileSize = static_cast<quint64>(file.size());
    if (size > maxBlockSize || offset > fileSize || size > fileSize - offset ||
        !file.seek(static_cast<qint64>(offset)))
        return {};
    return file.read(static_cast<qint64>(size));
}

bool isNativeElf64(const Elf64_Ehdr& header)
{
    const unsigned char nativeData =
        QSysInfo::ByteOrder == QSysInfo::LittleEndian ? ELFDATA2LSB : ELFDATA2MSB;
    return QByteArray::fromRawData(reinterpret_cast<const char*>(header.e_ident), SELFMAG) == ELFMAG &&
           header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_ident[EI_DATA] == nativeData &&
           header.e_shentsize == sizeof(Elf64_Shdr) && header.e_shoff != 0;
}

std::optional<Elf64_Shdr> sectionHeader(QFile& file, const Elf64_Ehdr& header, quint64 index)
{
    return readStruct<Elf64_Shdr>(file, header.e_shoff + index * sizeof(Elf64_Shdr));
}

bool hasName(QFile& file, const Elf64_Shdr& names, const Elf64_Shdr& section, const QByteArray& name)
{
    if (section.sh_name >= names.sh_size)
        return false;
    // The name with its terminating zero, so a longer name that merely starts alike does not match.
    const quint64 size = qMin<quint64>(name.size() + 1, names.sh_size - section.sh_name);
    return readBytes(file, names.sh_offset + section.sh_name, size) ==
           QByteArray(name.constData(), name.size() + 1);
}

std::optional<Elf64_Shdr> findSection(QFile& file, const Elf64_Ehdr& header, const QByteArray& name)
{
    if (header.e_shstrndx >= header.e_shnum)
        return std::nullopt;
    const std::optional<Elf64_Shdr> names = sectionHeader(file, header, header.e_shstrndx);
    if (!names)
        return std::nullopt;
    for (quint64 index = 0; index < header.e_shnum; ++index) {
        const std::optional<Elf64_Shdr> section = sectionHeader(file, header, index);
        if (!section)
            return std::nullopt;
        if (hasName(file, *names, *section, name))
            return section;
    }
    return std::nullopt;
}

QMap<QString, QString> parseBlock(const QByteArray& block)
{
    QMap<QString, QString> values;
    const qsizetype end = block.indexOf('\0');
    const QByteArray text = end < 0 ? block : block.left(end);
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            values.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    return values;
}

} // namespace

QMap<QString, QString> readVersionBlock(const QString& filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return readVersionBlock(file);
}

QMap<QString, QString> readVersionBlock(QFile& file)
{
    const std::optional<Elf64_Ehdr> header = readStruct<Elf64_Ehdr>(file, 0);
    if (!header || !isNativeElf64(*header))
        return {};
    const std::optional<Elf64_Shdr> section = findSection(file, *header, versionSectionName);
    if (!section)
        return {};
    return parseBlock(readBytes(file, section->sh_offset, section->sh_size));
}

} // namespace platform
