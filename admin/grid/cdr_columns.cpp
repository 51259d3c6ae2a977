#include "admin/grid/cdr_columns.h"

#include "platform/mem_table.h"

#include <QHeaderView>
#include <algorithm>

namespace {

constexpr int IconWidth = 24;
// Start widths for the columns that take the field's default: wide enough for their usual values as the
// grid draws them in the standard font (a call number with ".wav", a size with " Kb ", a date and time).
constexpr int NumberWidth = 80;
constexpr int CallIdWidth = 100;
constexpr int SizeWidth = 95;
constexpr int DateTimeWidth = 150;
constexpr int PhoneWidth = 125;
constexpr int TextWidth = 120;

CDRColumn Column(const char* field, const char* caption, int width)
{
    CDRColumn column;
    column.name = QStringLiteral("CDRGridView") + QLatin1String(field);
    column.fieldName = QLatin1String(field);
    column.caption = QLatin1String(caption);
    column.width = width;
    return column;
}

// A narrow column of pictures: fixed in place and width, nothing to edit, sort or search.
CDRColumn IconColumn(const char* field, const char* caption)
{
    CDRColumn column = Column(field, caption, IconWidth);
    column.captionShown = false;
    column.minWidth = IconWidth;
    column.resizable = false;
    column.movable = false;
    return column;
}

std::vector<CDRColumn> MakeColumns()
{
    std::vector<CDRColumn> columns;

    CDRColumn recId = Column("RecId", "RecId", NumberWidth);
    recId.visible = false;
    columns.push_back(recId);

    columns.push_back(IconColumn("NeverDelete", "N.D."));

    CDRColumn pin = IconColumn("Pin", "Pin");
    pin.visible = false;
    pin.sortable = false;
    pin.filterable = false;
    pin.groupable = false;
    columns.push_back(pin);

    CDRColumn callId = Column("CallID", "CallID", CallIdWidth);
    callId.filterable = false;
    callId.groupable = false;
    callId.movable = false;
    columns.push_back(callId);

    columns.push_back(Column("Size", "Size", SizeWidth));
    columns.push_back(Column("CallType", "Type", 60));
    columns.push_back(Column("StartTime", "StartTime", DateTimeWidth));
    columns.push_back(Column("OriginationNumber", "OriginationNumber", PhoneWidth));
    columns.push_back(Column("OriginationName", "OriginationName", 189));
    columns.push_back(Column("CalledNumber", "CalledNumber", 97));
    columns.push_back(Column("CalledName", "CalledName", 165));
    columns.push_back(Column("EndTime", "EndTime", DateTimeWidth));
    columns.push_back(Column("State", "State", 70));
    columns.push_back(Column("TransferredToCallId", "TransferredToCallId", NumberWidth));
    columns.push_back(Column("QueueID", "Orvanta group", 76));
    columns.push_back(Column("Speaktime", "Speaktime", NumberWidth));

    CDRColumn waitTime = Column("WaitTime", "WaitTime", NumberWidth);
    waitTime.headerRightAligned = true;
    columns.push_back(waitTime);

    columns.push_back(Column("DeliveredTo", "DeliveredTo", TextWidth));

    CDRColumn masterCallId = Column("MasterCallID", "MasterCallID", NumberWidth);
    masterCallId.customizable = false;
    columns.push_back(masterCallId);

    columns.push_back(Column("ProjectNumber", "ProjectNumber", NumberWidth));

    CDRColumn memo = Column("Memo", "Memo", 150);
    memo.sortable = false;
    memo.filterable = false;
    memo.groupable = false;
    memo.customizable = false;
    columns.push_back(memo);

    columns.push_back(Column("CalltypeID", "Calltype", 150));
    return columns;
}

} // namespace

const std::vector<CDRColumn>& CDRColumns()
{
    static const std::vector<CDRColumn> columns = MakeColumns();
    return columns;
}

int CDRColumnIndex(QStringView fieldName)
{
    const std::vector<CDRColumn>& columns = CDRColumns();
    for (size_t i = 0; i < columns.size(); ++i) {
        if (fieldName.compare(columns[i].fieldName, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

const CDRColumn* CDRColumnForField(QStringView fieldName)
{
    const int index = CDRColumnIndex(fieldName);
    return index < 0 ? nullptr : &CDRColumns()[static_cast<size_t>(index)];
}

bool IsCDRColumnMoveAllowed(const CDRColumn& column, int toPosition, int fixedCount)
{
    return column.movable && toPosition >= fixedCount;
}

std::vector<CDRSortKey> SortAfterHeaderClick(const std::vector<CDRSortKey>& keys, QStringView fieldName,
                                             bool addToSort)
{
    const CDRColumn* column = CDRColumnForField(fieldName);
    if (column == nullptr || !column->sortable)
        return keys;
    const auto flipped = [](Qt::SortOrder order) {
        return order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    };
    std::vector<CDRSortKey> sorted = keys;
    const auto found = std::find_if(sorted.begin(), sorted.end(), [&](const CDRSortKey& key) {
        return key.fieldName == column->fieldName;
    });
    if (addToSort) {
        if (found != sorted.end())
            found->order = flipped(found->order);
        else
            sorted.push_back({column->fieldName, Qt::AscendingOrder});
        return sorted;
    }
    const bool onlyThis = sorted.size() == 1 && found != sorted.end();
    return {{column->fieldName, onlyThis ? flipped(found->order) : Qt::AscendingOrder}};
}

std::vector<CDRSortKey> InitialCDRSort()
{
    return {{QStringLiteral("CallID"), Qt::AscendingOrder}};
}

void ApplyCDRColumns(QHeaderView& header, const platform::MemTable& table)
{
    for (int field = 0; field < table.fieldCount(); ++field)
        header.setSectionHidden(field, CDRColumnIndex(table.field(field).name()) < 0);
    // The picture columns are the narrowest; the header's own minimum may lie above their width.
    header.setMinimumSectionSize(IconWidth);
    int position = 0;
    for (const CDRColumn& column : CDRColumns()) {
        const int field = table.fieldIndex(column.fieldName);
        if (field < 0)
            continue; // the record number is no field of the table
        header.moveSection(header.visualIndex(field), position++);
        header.resizeSection(field, column.width);
        header.setSectionHidden(field, !column.visible);
        header.setSectionResizeMode(field, column.resizable ? QHeaderView::Interactive : QHeaderView::Fixed);
    }
}
