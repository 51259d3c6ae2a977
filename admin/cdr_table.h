#pragma once

#include <QString>
#include <functional>

namespace platform {
class MemTable;
}

// The fields of the CDR table, in their order, with their types, sizes and labels.
void DefineCDRFields(platform::MemTable& table);

// The fields the copy of the CDR table starts with until its first full copy.
void DefineMirrorFields(platform::MemTable& table);

// The conversion every downloaded CDR row passes before it is stored: the call type identifier becomes
// the call type's name, and the memo arrives as char-code text and is stored as plain text with each
// CR LF pair shown as one blank. A failing step leaves the row with what was set until then.
void ConvertCDRRow(platform::MemTable& table, int row,
                   const std::function<QString(const QString&)>& callTypeToName);
