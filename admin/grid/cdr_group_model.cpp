#include "admin/grid/cdr_group_model.h"

#include "admin/grid/cdr_columns.h"
#include "admin/grid/cdr_filter_proxy_model.h"
#include "platform/mem_table.h"

#include <QLocale>

namespace {

// Separates the levels' values in a group's path; no value holds it.
constexpr QChar PathSeparator = QChar(0x1F);

} // namespace

CDRGroupModel::CDRGroupModel(QObject* parent) : QAbstractProxyModel(parent) {}

void CDRGroupModel::SetGridModel(CDRFilterProxyModel* source)
{
    beginResetModel();
    if (FSource != nullptr)
        disconnect(FSource, nullptr, this, nullptr);
    FSource = source;
    QAbstractProxyModel::setSourceModel(source);
    connect(source, &QAbstractItemModel::modelReset, this, &CDRGroupModel::Rebuild);
    connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this,
            &CDRGroupModel::SourceLayoutAboutToChange);
    connect(source, &QAbstractItemModel::layoutChanged, this, &CDRGroupModel::SourceLayoutChanged);
    connect(source, &QAbstractItemModel::rowsInserted, this, &CDRGroupModel::Rebuild);
    connect(source, &QAbstractItemModel::rowsRemoved, this, &CDRGroupModel::Rebuild);
    connect(source, &QAbstractItemModel::columnsInserted, this, &CDRGroupModel::Rebuild);
    connect(source, &QAbstractItemModel::columnsRemoved, this, &CDRGroupModel::Rebuild);
    connect(source, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to) {
                for (int sourceRow = from.row(); sourceRow <= to.row(); ++sourceRow) {
                    const QModelIndex first = mapFromSource(FSource->index(sourceRow, 0));
                    if (first.isValid())
                        emit dataChanged(first, index(first.row(), columnCount() - 1));
                }
            });
    BuildGroups();
    endResetModel();
}

QString CDRGroupModel::GroupValue(const platform::MemTable& table, int row, int field)
{
    if (table.field(field).type() != platform::MemFieldType::DateTime || table.isNull(row, field))
        return table.text(row, field);
    const platform::Timestamp value = table.timestamp(row, field);
    const QLocale locale;
    return locale.toString(value.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(QTime(value.time().hour(), 0), QLocale::ShortFormat);
}

void CDRGroupModel::Rebuild()
{
    beginResetModel();
    BuildGroups();
    endResetModel();
}

// The source's rows move (a sort, a refilter, an edited record): the selection, the current row and the open
// groups stay with their calls and groups, as they do in the plain grid, instead of being reset.
void CDRGroupModel::SourceLayoutAboutToChange()
{
    emit layoutAboutToBeChanged();
    FKeptIndexes = persistentIndexList();
    FKeptRows.clear();
    for (const QModelIndex& kept : FKeptIndexes)
        FKeptRows.push_back(IdentityOf(kept.row()));
}

void CDRGroupModel::SourceLayoutChanged()
{
    BuildGroups();
    QModelIndexList after;
    for (qsizetype i = 0; i < FKeptIndexes.size(); ++i) {
        const int row = RowOf(FKeptRows[static_cast<size_t>(i)]);
        after.push_back(row >= 0 ? index(row, FKeptIndexes[i].column()) : QModelIndex());
    }
    changePersistentIndexList(FKeptIndexes, after);
    FKeptIndexes.clear();
    FKeptRows.clear();
    emit layoutChanged();
}

CDRGroupModel::RowIdentity CDRGroupModel::IdentityOf(int row) const
{
    if (IsGroupRow(row))
        return {FGroups[static_cast<size_t>(FRows[static_cast<size_t>(row)].group)].path, -1};
    const CDRFilterProxyModel* source = FSource;
    const int sourceRow = row >= 0 && row < rowCount() ? SourceRow(row) : -1;
    return {QString(),
            source != nullptr && sourceRow >= 0 ? source->TableRow(source->index(sourceRow, 0)) : -1};
}

int CDRGroupModel::RowOf(const RowIdentity& identity) const
{
    if (!identity.groupPath.isEmpty()) {
        for (size_t row = 0; row < FRows.size(); ++row) {
            const int group = FRows[row].group;
            if (group >= 0 && FGroups[static_cast<size_t>(group)].path == identity.groupPath)
                return static_cast<int>(row);
        }
        return -1;
    }
    const CDRFilterProxyModel* source = FSource;
    if (identity.tableRow < 0 || source == nullptr || source->sourceModel() == nullptr)
        return -1;
    const QModelIndex shown =
        mapFromSource(source->mapFromSource(source->sourceModel()->index(identity.tableRow, 0)));
    return shown.isValid() ? shown.row() : -1;
}

void CDRGroupModel::BuildGroups()
{
    FGroups.clear();
    FOuterGroups.clear();
    // Read once, so that every use below is of the pointer that was checked.
    const CDRFilterProxyModel* source = FSource;
    if (source != nullptr && source->Table() != nullptr && !source->GroupFields().isEmpty()) {
        int first = 0;
        const int end = source->rowCount();
        while (first < end) {
            const int group = AddGroups(*source, 0, first, end, QString());
            FOuterGroups.push_back(group);
            first = FGroups[static_cast<size_t>(group)].endSourceRow;
        }
    }
    // Without groups every row is that of the source: no table of rows, which would cost a pass over all
    // of them at each change of the grid.
    FRows.clear();
    FRowOfSource.clear();
    FUngroupedRows = FGroups.empty() && source != nullptr ? source->rowCount() : 0;
    if (FGroups.empty() || source == nullptr)
        return;
    FRows = Flatten();
    FRowOfSource.assign(static_cast<size_t>(source->rowCount()), -1);
    for (size_t row = 0; row < FRows.size(); ++row) {
        if (FRows[row].sourceRow >= 0)
            FRowOfSource[static_cast<size_t>(FRows[row].sourceRow)] = static_cast<int>(row);
    }
}

// Adds the group of the given level that starts at source row `first` and ends before `end` at the
// latest, with its subgroups; returns its index.
int CDRGroupModel::AddGroups(const CDRFilterProxyModel& source, int level, int first, int end,
                             const QString& outerPath)
{
    const platform::MemTable& table = *source.Table();
    const QString& fieldName = source.GroupFields()[level];
    const int field = table.fieldIndex(fieldName);
    const auto valueAt = [&](int sourceRow) {
        return field < 0 ? QString() : GroupValue(table, source.TableRow(source.index(sourceRow, 0)), field);
    };
    const QString value = valueAt(first);
    int groupEnd = first + 1;
    while (groupEnd < end && valueAt(groupEnd) == value)
        ++groupEnd;

    const size_t index = FGroups.size();
    FGroups.emplace_back();
    const QString path = outerPath + PathSeparator + value;
    FGroups[index].level = level;
    FGroups[index].path = path;
    FGroups[index].fieldName = fieldName;
    FGroups[index].value = value;
    FGroups[index].firstSourceRow = first;
    FGroups[index].endSourceRow = groupEnd;
    if (level + 1 < source.GroupFields().size()) {
        for (int inner = first; inner < groupEnd;) {
            const int innerGroup = AddGroups(source, level + 1, inner, groupEnd, path);
            FGroups[index].inner.push_back(innerGroup);
            inner = FGroups[static_cast<size_t>(innerGroup)].endSourceRow;
        }
    }
    return static_cast<int>(index);
}

std::vector<CDRGroupModel::Row> CDRGroupModel::Flatten() const
{
    std::vector<Row> rows;
    for (const int group : FOuterGroups)
        AppendRows(group, rows);
    return rows;
}

void CDRGroupModel::AppendRows(int group, std::vector<Row>& rows) const
{
    rows.push_back({group, -1});
    const Group& shown = FGroups[static_cast<size_t>(group)];
    if (!FExpanded.contains(shown.path))
        return;
    if (!shown.inner.empty()) {
        for (const int inner : shown.inner)
            AppendRows(inner, rows);
        return;
    }
    for (int sourceRow = shown.firstSourceRow; sourceRow < shown.endSourceRow; ++sourceRow)
        rows.push_back({-1, sourceRow});
}

bool CDRGroupModel::IsGroupRow(int row) const
{
    return row >= 0 && row < static_cast<int>(FRows.size()) && FRows[static_cast<size_t>(row)].group >= 0;
}

bool CDRGroupModel::IsExpanded(int row) const
{
    return IsGroupRow(row) &&
           FExpanded.contains(FGroups[static_cast<size_t>(FRows[static_cast<size_t>(row)].group)].path);
}

void CDRGroupModel::SetExpanded(int row, bool expanded)
{
    if (!IsGroupRow(row) || IsExpanded(row) == expanded)
        return;
    const QString& path = FGroups[static_cast<size_t>(FRows[static_cast<size_t>(row)].group)].path;
    if (expanded)
        FExpanded.insert(path);
    else
        FExpanded.remove(path);
    Relayout();
}

// Shows the rows of the groups as now expanded, keeping the selection and the current row where they are
// still shown.
void CDRGroupModel::Relayout()
{
    emit layoutAboutToBeChanged();
    const std::vector<Row> oldRows = FRows;
    FRows = Flatten();
    std::vector<int> rowOfGroup(FGroups.size(), -1);
    std::fill(FRowOfSource.begin(), FRowOfSource.end(), -1);
    for (size_t row = 0; row < FRows.size(); ++row) {
        const Row& entry = FRows[row];
        if (entry.group >= 0)
            rowOfGroup[static_cast<size_t>(entry.group)] = static_cast<int>(row);
        else
            FRowOfSource[static_cast<size_t>(entry.sourceRow)] = static_cast<int>(row);
    }
    for (const QModelIndex& old : persistentIndexList()) {
        const Row& entry = oldRows[static_cast<size_t>(old.row())];
        const int row = entry.group >= 0 ? rowOfGroup[static_cast<size_t>(entry.group)]
                                         : FRowOfSource[static_cast<size_t>(entry.sourceRow)];
        changePersistentIndex(old, row >= 0 ? index(row, old.column()) : QModelIndex());
    }
    emit layoutChanged();
}

int CDRGroupModel::SourceRow(int row) const
{
    return FGroups.empty() ? row : FRows[static_cast<size_t>(row)].sourceRow;
}

QModelIndex CDRGroupModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex CDRGroupModel::parent(const QModelIndex&) const
{
    return {};
}

int CDRGroupModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return FGroups.empty() ? FUngroupedRows : static_cast<int>(FRows.size());
}

int CDRGroupModel::columnCount(const QModelIndex& parent) const
{
    const CDRFilterProxyModel* source = FSource;
    return parent.isValid() || source == nullptr ? 0 : source->columnCount();
}

QModelIndex CDRGroupModel::mapToSource(const QModelIndex& proxyIndex) const
{
    if (!proxyIndex.isValid() || proxyIndex.model() != this || proxyIndex.row() >= rowCount())
        return {};
    const int sourceRow = SourceRow(proxyIndex.row());
    const CDRFilterProxyModel* source = FSource;
    return sourceRow < 0 || source == nullptr ? QModelIndex() : source->index(sourceRow, proxyIndex.column());
}

QModelIndex CDRGroupModel::mapFromSource(const QModelIndex& sourceIndex) const
{
    if (!sourceIndex.isValid())
        return {};
    if (FGroups.empty())
        return index(sourceIndex.row(), sourceIndex.column());
    if (sourceIndex.row() >= static_cast<int>(FRowOfSource.size()))
        return {};
    const int row = FRowOfSource[static_cast<size_t>(sourceIndex.row())];
    return row < 0 ? QModelIndex() : index(row, sourceIndex.column());
}

// "caption: value (row count)", the value as the grid's cells show it; named when shown, so that names
// arriving later show at once.
QString CDRGroupModel::GroupText(const Group& group) const
{
    const CDRColumn* column = CDRColumnForField(group.fieldName);
    const QString value = FValueText ? FValueText(group.fieldName, group.value) : group.value;
    return QStringLiteral("%1: %2 (%3)")
        .arg(column != nullptr ? column->caption : group.fieldName, value)
        .arg(group.endSourceRow - group.firstSourceRow);
}

QVariant CDRGroupModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const int sourceRow = SourceRow(index.row());
    if (sourceRow >= 0) {
        const CDRFilterProxyModel* source = FSource;
        return role == GroupLevelRole || source == nullptr
                   ? QVariant()
                   : source->index(sourceRow, index.column()).data(role);
    }
    const Group& group = FGroups[static_cast<size_t>(FRows[static_cast<size_t>(index.row())].group)];
    switch (role) {
    case GroupLevelRole:
        return group.level;
    case GroupTextRole:
        return GroupText(group);
    case GroupExpandedRole:
        return FExpanded.contains(group.path);
    default:
        return {};
    }
}

QVariant CDRGroupModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    const CDRFilterProxyModel* source = FSource;
    if (source == nullptr || orientation != Qt::Horizontal)
        return {};
    return source->headerData(section, orientation, role);
}

Qt::ItemFlags CDRGroupModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
