#pragma once

#include <QFile>
#include <QMap>
#include <QString>

namespace platform {

// Reads the version block embedded in a program file at build time (ELF section ".ovt_version" of
// "Key=Value" lines, keys "FileVersion", "ProductVersion", "FileDescription").
// Empty when the file is missing, is not a 64-bit ELF file of this machine's byte order, or has no block.
QMap<QString, QString> readVersionBlock(const QString& filePath);
// The same of a file open for reading.
QMap<QString, QString> readVersionBlock(QFile& file);

} // namespace platform
