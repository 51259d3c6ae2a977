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
// CR LF pair shown as one blank. A failing step leaves the row with what was set until then; a null value
// stays null. The fields are looked up when the table is first seen and again only when its fields
// change, not once per row.
class CDRRowConverter
{
public:
    using CallTypeToName = std::function<QString(const QString&)>;

    explicit CDRRowConverter(CallTypeToName callTypeToName);

    void operator()(platform::MemTable& table, int row);

private:
    void Bind(const platform::MemTable& table);

    CallTypeToName FCallTypeToName;
    const platform::MemTable* FTable = nullptr;
    int FFieldCount = -1;
    int FCallTypeId = -1; // -1: the table has no such field
    int FMemo = -1;
};
