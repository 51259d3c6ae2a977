#pragma once

#include <QString>

// Shell folder identifiers, with their historic values.
constexpr int CSIDL_PERSONAL = 5;
constexpr int CSIDL_LOCAL_APPDATA = 28;
constexpr int CSIDL_COMMON_APPDATA = 35;
constexpr int CSIDL_PROGRAM_FILESX86 = 42;

// The current user's temp folder, ending with "/".
QString GetTempDirectory();
// The folder that a CSIDL value names, ending with "/"; empty for a value this system does not use.
QString GetSpecialFolder(int csidl);
// The system folder that holds the product's shared ini file; no trailing "/".
QString GetSystemFolder();
// The "FileVersion" text of a program file's version block; empty when it has none or cannot be read.
QString GetFileVersionStr(const QString& fileName);
