#pragma once

#include <QString>
#include <functional>
#include <vector>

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

    // One row: the table's before-post hook.
    void operator()(platform::MemTable& table, int row);
    // The rows from firstRow on, as the hook on rows posted together: each call type identifier is named
    // once for all of them.
    void operator()(platform::MemTable& table, int firstRow, int rowCount);

private:
    // A call type's name as asked for during one call on many rows.
    struct KnownName
    {
        QString FId;
        QString FName;
    };
    static constexpr size_t KnownNameSlots = 64;

    void Bind(const platform::MemTable& table);
    template <typename NameOf> void ConvertRow(platform::MemTable& table, int row, NameOf&& nameOf);
    const QString& KnownNameOf(QStringView callTypeId);

    CallTypeToName FCallTypeToName;
    const platform::MemTable* FTable = nullptr;
    int FFieldCount = -1;
    int FCallTypeId = -1; // -1: the table has no such field
    int FMemo = -1;
    std::vector<KnownName> FKnownNames; // KnownNameSlots, by a hash of the identifier
};
