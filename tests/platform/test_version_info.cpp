#include "platform/version_info.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <elf.h>
#include <gtest/gtest.h>

using platform::readVersionBlock;

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
    return path;
}

TEST(VersionInfo, ReadsTheBlocksOfTheBuiltPrograms)
{
    const QMap<QString, QString> callwarden = readVersionBlock(CALLWARDEN_PATH);
    EXPECT_EQ(callwarden.value("FileVersion"), "8.1.3.3");
    EXPECT_EQ(callwarden.value("ProductVersion"), "8.1");
    EXPECT_EQ(callwarden.value("FileDescription"), "Orvanta Recording Administrator");

    const QMap<QString, QString> updateTool = readVersionBlock(OVTUPDATE_PATH);
    EXPECT_EQ(updateTool.value("FileVersion"), "8.1.0.6");
    EXPECT_EQ(updateTool.value("ProductVersion"), "7.0");
    EXPECT_EQ(updateTool.value("FileDescription"), "Updatetool for Orvanta for Telvora");
}

TEST(VersionInfo, ProgramWithoutBlockGivesNothing)
{
    ASSERT_TRUE(QFile::exists(PATCHWELL_PATH));
    EXPECT_TRUE(readVersionBlock(PATCHWELL_PATH).isEmpty());
}

TEST(VersionInfo, MissingOrForeignFilesGiveNothing)
{
    QTemporaryDir dir;
    EXPECT_TRUE(readVersionBlock(dir.filePath("absent")).isEmpty());
    EXPECT_TRUE(readVersionBlock(dir.path()).isEmpty());
    EXPECT_TRUE(readVersionBlock(writeFile(dir, "empty", {})).isEmpty());
    EXPECT_TRUE(readVersionBlock(writeFile(dir, "text", "FileVersion=1.2.3.4\n")).isEmpty());
}

// Damaged copies of a real program must be refused without reading outside the file.
TEST(VersionInfo, DamagedProgramFilesGiveNothing)
{
    const QByteArray program = readFile(CALLWARDEN_PATH);
    ASSERT_GT(program.size(), qsizetype(sizeof(Elf64_Ehdr)));
    Elf64_Ehdr header;
    std::memcpy(&header, program.constData(), sizeof header);

    QTemporaryDir dir;
    EXPECT_TRUE(readVersionBlock(writeFile(dir, "header_only", program.left(sizeof header))).isEmpty());
    EXPECT_TRUE(readVersionBlock(writeFile(dir, "no_section_table", program.left(header.e_shoff))).isEmpty());

    const auto patched = [&](auto change) {
        Elf64_Ehdr copy = header;
        change(copy);
        QByteArray bytes = program;
        std::memcpy(bytes.data(), &copy, sizeof copy);
        return bytes;
    };
    EXPECT_TRUE(readVersionBlock(
                    writeFile(dir, "names_index", patched([](Elf64_Ehdr& h) { h.e_shstrndx = h.e_shnum; })))
                    .isEmpty());
    EXPECT_TRUE(readVersionBlock(writeFile(dir, "table_past_end",
                                           patched([&](Elf64_Ehdr& h) { h.e_shoff = program.size() - 8; })))
                    .isEmpty());
    EXPECT_TRUE(readVersionBlock(writeFile(dir, "class32",
                                           patched([](Elf64_Ehdr& h) { h.e_ident[EI_CLASS] = ELFCLASS32; })))
                    .isEmpty());

    // The untouched copy still reads, so the cases above fail for the damage alone.
    EXPECT_EQ(readVersionBlock(writeFile(dir, "copy", program)).value("FileVersion"), "8.1.3.3");
}

} // namespace
