#pragma once

#include <QAbstractTableModel>

namespace platform {
class MemTable;
}

// A read-only grid model over an in-memory table, column by field, row by table order.
// Without a table (detached) it has no rows and no columns.
class MemTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // The value a sort compares: numbers as numbers, dates and times as day numbers, texts as texts; no
    // value for null.
    static constexpr int SortRole = Qt::UserRole;

    explicit MemTableModel(QObject* parent);

    const platform::MemTable* Table() const { return FTable; }
    // Attaches the model to a table, or detaches it with nullptr; the view reloads.
    void SetTable(const platform::MemTable* table);
    // Tells the view that a row's values were changed in the table.
    void RowChanged(int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const platform::MemTable* FTable = nullptr;
};
