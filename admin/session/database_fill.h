#pragma once

#include <QString>
#include <optional>

// What a "<DBCAP>" payload ("capacity,fill" in MB) yields, step by step: each value is present
// only when every step before it succeeded.
struct DatabaseFill
{
    std::optional<int> capacity;
    std::optional<int> fill;
    std::optional<int> percent; // fill in percent of the capacity, 0 to 100
};

DatabaseFill ParseDatabaseFill(const QString& payload);

// "Capacity : 100MB - Fill : 25 MB"
QString DatabaseFillHint(int capacity, int fill);
