#pragma once

#include <QAbstractProxyModel>
#include <QPointer>
#include <QSet>
#include <functional>
#include <vector>

class CDRFilterProxyModel;
namespace platform {
class MemTable;
}

// The CDR grid's rows grouped by one or more columns: a group row for each distinct value per level,
// showing the column, the value and the number of rows, followed, when the group is expanded, by its
// subgroups or its data rows. Date-time columns group by the hour. The source is the grid's filter model,
// which keeps each group's rows together by sorting on the grouped columns first. Groups start collapsed.
class CDRGroupModel : public QAbstractProxyModel
{
    Q_OBJECT

public:
    // On every cell of a group row: its level (0 = outermost); nothing on data rows.
    static constexpr int GroupLevelRole = Qt::UserRole + 20;
    // On every cell of a group row: "caption: value (row count)".
    static constexpr int GroupTextRole = Qt::UserRole + 21;
    static constexpr int GroupExpandedRole = Qt::UserRole + 22;

    explicit CDRGroupModel(QObject* parent);

    void SetGridModel(CDRFilterProxyModel* source);
    // How a group row shows its value: the field's name and the value's own text give the text shown.
    using ValueText = std::function<QString(const QString& fieldName, const QString& value)>;
    void SetValueText(ValueText valueText) { FValueText = std::move(valueText); }
    CDRFilterProxyModel* GridModel() const { return FSource; }

    bool IsGroupRow(int row) const;
    void SetExpanded(int row, bool expanded);
    void ToggleExpanded(int row) { SetExpanded(row, !IsExpanded(row)); }
    bool IsExpanded(int row) const;
    // The group value of a row of the table for a field, as the groups show it: date-times by the hour.
    static QString GroupValue(const platform::MemTable& table, int row, int field);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Group
    {
        int level = 0;
        QString path; // the values of this group and the groups around it: its identity across rebuilds
        QString fieldName;
        QString value;
        int firstSourceRow = 0;
        int endSourceRow = 0;   // one past the last
        std::vector<int> inner; // subgroups, by index in FGroups
    };
    struct Row
    {
        int group = -1;     // a group row
        int sourceRow = -1; // a data row
    };

    // A row kept across a move of the source's rows: a group row by its group's path, a data row by its
    // table row.
    struct RowIdentity
    {
        QString groupPath;
        int tableRow = -1;
    };

    void Rebuild();
    void SourceLayoutAboutToChange();
    void SourceLayoutChanged();
    RowIdentity IdentityOf(int row) const;
    // The row that now shows the identity; -1 when none does.
    int RowOf(const RowIdentity& identity) const;
    void BuildGroups();
    int AddGroups(const CDRFilterProxyModel& source, int level, int first, int end, const QString& outerPath);
    std::vector<Row> Flatten() const;
    void AppendRows(int group, std::vector<Row>& rows) const;
    void Relayout();
    // The source row shown at a row of this model; -1 for a group row.
    int SourceRow(int row) const;
    QString GroupText(const Group& group) const;

    QPointer<CDRFilterProxyModel> FSource;
    std::vector<Group> FGroups;
    std::vector<int> FOuterGroups;
    std::vector<Row> FRows;        // empty without groups: row and source row are then the same
    int FUngroupedRows = 0;        // the source's rows when there are no groups
    std::vector<int> FRowOfSource; // -1 for rows of collapsed groups
    QSet<QString> FExpanded;       // paths of the expanded groups
    ValueText FValueText;
    // While the source's rows move: the persistent indexes and what each of them shows.
    QModelIndexList FKeptIndexes;
    std::vector<RowIdentity> FKeptRows;
};
