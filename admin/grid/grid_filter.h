#pragma once

#include "admin/grid/packed_text_column.h"
#include "platform/mem_table.h"

#include <QDate>
#include <QString>
#include <QTime>
#include <QVariant>
#include <optional>
#include <vector>

class AdminLog;

// The CDR grid's filter: a tree of criteria lists, built from the phone user, the period's times and
// the search number, and evaluated row by row over the CDR table.

enum class FilterBoolOperator
{
    And,
    Or,
};

enum class FilterOperator
{
    Equal,
    GreaterOrEqual,
    LessOrEqual,
    Like, // "%" stands for any run of characters; everything else matches itself, case-sensitively
};

struct FilterCriterion
{
    QString fieldName;
    FilterOperator op = FilterOperator::Equal;
    QVariant value; // QString, or platform::Timestamp for date-time fields
    QString displayText;

    bool operator==(const FilterCriterion&) const = default;
};

struct FilterCriteriaList
{
    FilterBoolOperator boolOperator = FilterBoolOperator::And;
    std::vector<FilterCriterion> criteria;
    std::vector<FilterCriteriaList> lists;
    QString columnField; // the field of a column's filter list; empty for the lists the rebuild makes

    bool operator==(const FilterCriteriaList&) const = default;
};

// What the filter is built from: the main window's filter fields and the ribbon's boxes.
struct GridFilterSources
{
    QString filterName;      // aFilterName
    QString filterExtension; // aFilterExtension
    QString userText;        // the phone-user combo's text, shown for both user criteria
    QDate startDate;
    QTime startTime; // sStartTime; invalid or 00:00 means no start time
    QDate endDate;
    QTime endTime;        // aEndTime; invalid or 00:00 means no end time
    QString searchNumber; // sSearchNumber, as typed
};

struct GridFilter
{
    FilterCriteriaList root;
    bool active = false; // aFilterActive: at least one criterion; the filter is on exactly then
};

// The whole filter, rebuilt from scratch: under an AND root, the phone-user branch (OR), the time
// branch (AND) and the number branch (OR), each only when its source is set, in that order.
GridFilter BuildGridFilter(const GridFilterSources& sources);

// The fields the search number is looked for in, in the order of the number branch's criteria.
const QStringList& SearchNumberFields();

// The phone user the combo names: empty name and extension for " <none> "; the name and the matching
// row's extension when the user list has the name. A name the list no longer has clears both, so the
// filter never keeps an extension of an earlier choice.
struct PhoneUserChoice
{
    QString name;
    QString extension;
};
PhoneUserChoice ChoosePhoneUser(const QString& comboText, platform::MemTable& UsersData, AdminLog& log);

// A value of a column's filter list: the field's value and the text the grid shows for it.
struct FilterListValue
{
    QVariant value;
    QString displayText;

    bool operator==(const FilterListValue&) const = default;
};

// The distinct values of the field in the rows the filter keeps when the field's own filter list is left
// out, ordered as the grid sorts them (numbers and times by value, texts case-insensitively); no nulls.
std::vector<FilterListValue> FilterListValues(const platform::MemTable& table, const GridFilter& filter,
                                              const QString& fieldName);

// The values ticked in the field's filter list; empty when it has none, which the list shows as "(All)".
std::vector<FilterListValue> TickedFilterValues(const GridFilter& filter, const QString& fieldName);

// The filter with the field's filter list replaced by the ticked values (any one of them keeps a row);
// no ticked value removes the list. The other criteria stay as they are.
GridFilter WithFilterList(GridFilter filter, const QString& fieldName,
                          const std::vector<FilterListValue>& ticked);

// The filter bar's text: each criterion as column caption, operator and display text, the lists joined by
// "and" or "or" and bracketed when they hold more than one item. Empty for a filter without criteria.
QString GridFilterText(const FilterCriteriaList& root);

// The phone-user combo's items: " <none> " first, then the names as people sort them (by the user's
// language, ignoring case).
QStringList PhoneUserItems(QStringList names);

// The search box takes only backspace, the digits, "%" and "."; every other typed character is dropped.
bool IsSearchNumberKey(QChar typed);

// LIKE with "%" as the one wildcard, case-sensitive.
bool MatchesLike(QStringView text, QStringView pattern);

// Whether every row the later filter keeps is kept by the earlier one too, told from their criteria
// alone: both active, the same criteria, except LIKE patterns ending in "%" whose text the later one
// extends (the search text typed on). Then the later filter needs to test only the rows the earlier kept.
bool NarrowsGridFilter(const GridFilter& earlier, const GridFilter& later);

// A filter bound to one table's fields, for fast evaluation of many rows. A criterion on a field the
// table lacks matches no row. Valid while the table keeps its fields.
class GridFilterEvaluator
{
public:
    // With packed columns, the LIKE criteria on text fields scan those instead of the table's texts. With a
    // pool, the row masks come from it and go back to it.
    GridFilterEvaluator(const FilterCriteriaList& root, const platform::MemTable& table,
                        PackedTextColumns* packed = nullptr, RowMaskPool* masks = nullptr);

    bool Matches(int row) const;
    // By table row: whether the filter keeps it, told criterion by criterion over all rows at once. With
    // candidates (by table row), only those are tested and every other row counts as dropped.
    RowMask MatchingRows(const RowMask* candidates = nullptr) const;

private:
    struct BoundCriterion
    {
        int field = -1;
        platform::MemFieldType type = platform::MemFieldType::String;
        FilterOperator op = FilterOperator::Equal;
        QString text;                 // String fields and LIKE patterns
        std::vector<QString> pattern; // LIKE: the parts between the "%" signs
        std::optional<qint64> number; // whole numbers and timestamps (milliseconds)
    };
    struct BoundList
    {
        FilterBoolOperator boolOperator = FilterBoolOperator::And;
        std::vector<BoundCriterion> criteria;
        std::vector<BoundList> lists;
    };

    BoundList Bind(const FilterCriteriaList& list) const;
    BoundCriterion Bind(const FilterCriterion& criterion) const;
    bool Matches(const BoundList& list, int row) const;
    bool Matches(const BoundCriterion& criterion, int row) const;
    // The rows of the scope that the list or the criterion keeps.
    RowMask MatchingRows(const BoundList& list, const RowMask& scope) const;
    RowMask MatchingRows(const BoundCriterion& criterion, const RowMask& scope) const;
    // A LIKE with some text on a String field, searched through the field's packed column.
    bool IsPackedLike(const BoundCriterion& criterion) const;
    static bool IsContains(const BoundCriterion& criterion); // "%part%"
    // Marks the rows that hold the pattern's longest part, and the unpacked rows of the scope that match.
    void MarkPackedCandidates(const BoundCriterion& criterion, const RowMask& scope, RowMask& rows) const;
    RowMask PackedLikeRows(const BoundCriterion& criterion, const RowMask& scope) const;
    RowMask NewMask(std::uint8_t value) const;
    void Recycle(RowMask mask) const;

    const platform::MemTable& FTable;
    PackedTextColumns* FPacked;
    RowMaskPool* FMasks;
    BoundList FRoot;
};
