#include "admin/grid/grid_filter.h"

#include "admin/app/download_rules.h"
#include "admin/app/locate_text.h"
#include "admin/app/text_trim.h"
#include "admin/grid/cdr_columns.h"

#include <QCollator>
#include <QLocale>
#include <QSet>
#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>

using platform::MemFieldType;
using platform::MemTable;
using platform::Timestamp;

namespace {

// A date-time as the user reads it: short date and long time, the time left out at midnight.
QString DateTimeDisplayText(const Timestamp& value)
{
    const QLocale locale;
    const QString dateText = locale.toString(value.date(), QLocale::ShortFormat);
    if (value.isMidnight())
        return dateText;
    // The long time format names a time zone, which a wall-clock time has not.
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    timeFormat.remove(QLatin1Char('t'));
    return dateText + QLatin1Char(' ') + locale.toString(value.time(), timeFormat.trimmed());
}

FilterCriterion Criterion(const QString& fieldName, FilterOperator op, const QVariant& value,
                          const QString& displayText)
{
    return FilterCriterion{fieldName, op, value, displayText};
}

FilterCriterion TimeBound(FilterOperator op, const QDate& date, const QTime& time)
{
    const Timestamp bound = Timestamp::fromDateAndTime(date, time);
    return Criterion(QStringLiteral("StartTime"), op, QVariant::fromValue(bound), DateTimeDisplayText(bound));
}

// The pattern's parts between its "%" signs; a single part when it has none.
std::vector<QString> LikeParts(QStringView pattern)
{
    std::vector<QString> parts;
    for (QStringView part : pattern.split(u'%'))
        parts.push_back(part.toString());
    return parts;
}

// The first part must start the text and the last must end it; the parts between are found left to
// right, each after the one before, which is all a "%"-only pattern needs. Plain character searches:
// the texts are short phone numbers, searched once per row at every typed character.
bool MatchesLikeParts(QStringView text, const std::vector<QString>& parts)
{
    const std::u16string_view whole(text.utf16(), static_cast<size_t>(text.size()));
    auto view = [](const QString& part) {
        return std::u16string_view(QStringView(part).utf16(), static_cast<size_t>(part.size()));
    };
    if (parts.size() == 1)
        return whole == view(parts.front());
    const std::u16string_view head = view(parts.front());
    const std::u16string_view tail = view(parts.back());
    if (whole.size() < head.size() + tail.size() || !whole.starts_with(head) || !whole.ends_with(tail))
        return false;
    const std::u16string_view middle = whole.substr(head.size(), whole.size() - head.size() - tail.size());
    size_t from = 0;
    for (size_t i = 1; i + 1 < parts.size(); ++i) {
        const std::u16string_view part = view(parts[i]);
        const size_t at = middle.find(part, from);
        if (at == std::u16string_view::npos)
            return false;
        from = at + part.size();
    }
    return true;
}

bool IsWholeNumber(MemFieldType type)
{
    return type == MemFieldType::SmallInt || type == MemFieldType::Integer;
}

// The criterion's value in the field's own terms: milliseconds for timestamps, the number for whole
// numbers; nothing when it does not convert, so the criterion matches no row.
std::optional<qint64> NumberFor(const platform::MemField& field, const QVariant& value)
{
    if (field.isTimestamp()) {
        if (value.metaType() == QMetaType::fromType<Timestamp>())
            return value.value<Timestamp>().milliseconds();
        const QDateTime dateTime = value.toDateTime();
        if (!dateTime.isValid())
            return std::nullopt;
        return Timestamp::fromDateTime(dateTime).milliseconds();
    }
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

template <typename T> bool Compare(FilterOperator op, const T& left, const T& right)
{
    switch (op) {
    case FilterOperator::Equal:
        return left == right;
    case FilterOperator::GreaterOrEqual:
        return left >= right;
    case FilterOperator::LessOrEqual:
        return left <= right;
    case FilterOperator::Like:
        break;
    }
    return false;
}

// A LIKE pattern that keeps no row the earlier one drops: the earlier one ends in "%" and the later one
// is the same text with more before its own last "%".
bool ExtendsLikePattern(const QVariant& earlier, const QVariant& later)
{
    const QString before = earlier.toString();
    const QString after = later.toString();
    return before.endsWith(QLatin1Char('%')) && after.endsWith(QLatin1Char('%')) &&
           after.chopped(1).startsWith(before.chopped(1));
}

bool NarrowsCriterion(const FilterCriterion& earlier, const FilterCriterion& later)
{
    if (earlier.fieldName != later.fieldName || earlier.op != later.op)
        return false;
    if (earlier.op == FilterOperator::Like)
        return ExtendsLikePattern(earlier.value, later.value);
    return earlier.value == later.value;
}

// AND and OR keep fewer rows when any of their parts does, so narrowing part by part narrows the whole.
bool NarrowsList(const FilterCriteriaList& earlier, const FilterCriteriaList& later)
{
    if (earlier.boolOperator != later.boolOperator || earlier.columnField != later.columnField ||
        earlier.criteria.size() != later.criteria.size() || earlier.lists.size() != later.lists.size())
        return false;
    for (size_t i = 0; i < earlier.criteria.size(); ++i) {
        if (!NarrowsCriterion(earlier.criteria[i], later.criteria[i]))
            return false;
    }
    for (size_t i = 0; i < earlier.lists.size(); ++i) {
        if (!NarrowsList(earlier.lists[i], later.lists[i]))
            return false;
    }
    return true;
}

bool IsFilterListOf(const FilterCriteriaList& list, const QString& fieldName)
{
    return !list.columnField.isEmpty() && list.columnField == fieldName;
}

// A whole-number or time field's value as one number: its order and its identity.
qint64 OrderedNumber(const MemTable& table, int row, int field)
{
    const MemFieldType type = table.field(field).type();
    const bool wholeNumber = type == MemFieldType::SmallInt || type == MemFieldType::Integer;
    return wholeNumber ? table.integer(row, field) : table.timestamp(row, field).milliseconds();
}

// Adds the key; true when it was not there yet.
template <typename Key> bool SeenFirst(QSet<Key>& seen, const Key& key)
{
    const qsizetype before = seen.size();
    seen.insert(key);
    return seen.size() > before;
}

// Orders table rows by one field's values: numbers and times by value, texts case-insensitively.
bool FieldValueLess(const MemTable& table, int field, int left, int right)
{
    switch (table.field(field).type()) {
    case MemFieldType::String:
        return table.stringView(left, field).compare(table.stringView(right, field), Qt::CaseInsensitive) < 0;
    case MemFieldType::SmallInt:
    case MemFieldType::Integer:
        return table.integer(left, field) < table.integer(right, field);
    case MemFieldType::Date:
    case MemFieldType::Time:
    case MemFieldType::DateTime:
        return table.timestamp(left, field).milliseconds() < table.timestamp(right, field).milliseconds();
    }
    return false;
}

QString OperatorText(FilterOperator op)
{
    switch (op) {
    case FilterOperator::Equal:
        return QStringLiteral("=");
    case FilterOperator::GreaterOrEqual:
        return QStringLiteral(">=");
    case FilterOperator::LessOrEqual:
        return QStringLiteral("<=");
    case FilterOperator::Like:
        return QStringLiteral("like");
    }
    return {};
}

QString CriterionText(const FilterCriterion& criterion)
{
    const CDRColumn* column = CDRColumnForField(criterion.fieldName);
    const QString caption = column != nullptr ? column->caption : criterion.fieldName;
    return caption + QLatin1Char(' ') + OperatorText(criterion.op) + QLatin1Char(' ') + criterion.displayText;
}

} // namespace

GridFilter BuildGridFilter(const GridFilterSources& sources)
{
    GridFilter filter;
    filter.root.boolOperator = FilterBoolOperator::And;

    if (!sources.filterExtension.isEmpty() || !sources.filterName.isEmpty()) {
        FilterCriteriaList user{FilterBoolOperator::Or, {}, {}, {}};
        user.criteria.push_back(Criterion(QStringLiteral("OriginationName"), FilterOperator::Equal,
                                          sources.filterName, sources.userText));
        if (!sources.filterExtension.isEmpty())
            user.criteria.push_back(Criterion(QStringLiteral("DeliveredTo"), FilterOperator::Equal,
                                              sources.filterExtension, sources.userText));
        filter.root.lists.push_back(std::move(user));
    }

    const bool hasStart = IsTimeSet(sources.startTime);
    const bool hasEnd = IsTimeSet(sources.endTime);
    if (hasStart || hasEnd) {
        FilterCriteriaList times{FilterBoolOperator::And, {}, {}, {}};
        if (hasStart)
            times.criteria.push_back(
                TimeBound(FilterOperator::GreaterOrEqual, sources.startDate, sources.startTime));
        if (hasEnd)
            times.criteria.push_back(
                TimeBound(FilterOperator::LessOrEqual, sources.endDate, sources.endTime));
        filter.root.lists.push_back(std::move(times));
    }

    if (!sources.searchNumber.isEmpty()) {
        const QString pattern = QLatin1Char('%') + sources.searchNumber + QLatin1Char('%');
        FilterCriteriaList number{FilterBoolOperator::Or, {}, {}, {}};
        for (const QString& field : SearchNumberFields())
            number.criteria.push_back(Criterion(field, FilterOperator::Like, pattern, sources.searchNumber));
        filter.root.lists.push_back(std::move(number));
    }

    filter.active = !filter.root.lists.empty();
    return filter;
}

const QStringList& SearchNumberFields()
{
    static const QStringList fields{QStringLiteral("OriginationNumber"), QStringLiteral("CalledNumber")};
    return fields;
}

PhoneUserChoice ChoosePhoneUser(const QString& comboText, MemTable& UsersData, AdminLog& log)
{
    if (TrimControls(comboText) == QStringLiteral("<none>"))
        return {};
    if (!LocateText(UsersData, QStringLiteral("Name"), comboText, log))
        return {};
    const QString extension = UsersData.text(UsersData.currentRow(), UsersData.fieldNumber(u"Extension"));
    return PhoneUserChoice{comboText, extension};
}

std::vector<FilterListValue> FilterListValues(const MemTable& table, const GridFilter& filter,
                                              const QString& fieldName)
{
    const int field = table.fieldIndex(fieldName);
    if (field < 0)
        return {};
    FilterCriteriaList others = filter.root;
    std::erase_if(others.lists,
                  [&](const FilterCriteriaList& list) { return IsFilterListOf(list, fieldName); });
    const GridFilterEvaluator evaluator(others, table);
    const bool filtered = filter.active;
    // One row per distinct value, told apart by the value itself: a text only for each distinct one.
    const bool isString = table.field(field).type() == MemFieldType::String;
    std::vector<int> firstRows;
    QSet<QString> seenTexts;
    QSet<qint64> seenNumbers;
    for (int row = 0; row < table.rowCount(); ++row) {
        if (table.isNull(row, field) || (filtered && !evaluator.Matches(row)))
            continue;
        const bool added = isString ? SeenFirst(seenTexts, table.string(row, field))
                                    : SeenFirst(seenNumbers, OrderedNumber(table, row, field));
        if (added)
            firstRows.push_back(row);
    }
    std::sort(firstRows.begin(), firstRows.end(),
              [&](int left, int right) { return FieldValueLess(table, field, left, right); });
    std::vector<FilterListValue> values;
    values.reserve(firstRows.size());
    for (const int row : firstRows)
        values.push_back({table.value(row, field), table.text(row, field)});
    return values;
}

std::vector<FilterListValue> TickedFilterValues(const GridFilter& filter, const QString& fieldName)
{
    std::vector<FilterListValue> ticked;
    for (const FilterCriteriaList& list : filter.root.lists) {
        if (!IsFilterListOf(list, fieldName))
            continue;
        for (const FilterCriterion& criterion : list.criteria)
            ticked.push_back({criterion.value, criterion.displayText});
    }
    return ticked;
}

GridFilter WithFilterList(GridFilter filter, const QString& fieldName,
                          const std::vector<FilterListValue>& ticked)
{
    std::vector<FilterCriteriaList>& lists = filter.root.lists;
    const auto place = std::find_if(lists.begin(), lists.end(), [&](const FilterCriteriaList& list) {
        return IsFilterListOf(list, fieldName);
    });
    FilterCriteriaList list{FilterBoolOperator::Or, {}, {}, fieldName};
    for (const FilterListValue& value : ticked)
        list.criteria.push_back(Criterion(fieldName, FilterOperator::Equal, value.value, value.displayText));
    if (place == lists.end() && !ticked.empty())
        lists.push_back(std::move(list));
    else if (place != lists.end() && ticked.empty())
        lists.erase(place);
    else if (place != lists.end())
        *place = std::move(list);
    filter.active = !lists.empty() || !filter.root.criteria.empty();
    return filter;
}

QString GridFilterText(const FilterCriteriaList& root)
{
    QStringList parts;
    for (const FilterCriterion& criterion : root.criteria)
        parts << CriterionText(criterion);
    for (const FilterCriteriaList& list : root.lists) {
        const QString text = GridFilterText(list);
        if (text.isEmpty())
            continue;
        const bool several = list.criteria.size() + list.lists.size() > 1;
        parts << (several ? QLatin1Char('(') + text + QLatin1Char(')') : text);
    }
    const QString joint =
        root.boolOperator == FilterBoolOperator::Or ? QStringLiteral(" or ") : QStringLiteral(" and ");
    return parts.join(joint);
}

QStringList PhoneUserItems(QStringList names)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    std::stable_sort(names.begin(), names.end(), [&](const QString& left, const QString& right) {
        return collator.compare(left, right) < 0;
    });
    names.prepend(QStringLiteral(" <none> "));
    return names;
}

bool IsSearchNumberKey(QChar typed)
{
    return typed == u'\b' || (typed >= u'0' && typed <= u'9') || typed == u'%' || typed == u'.';
}

bool MatchesLike(QStringView text, QStringView pattern)
{
    return MatchesLikeParts(text, LikeParts(pattern));
}

bool NarrowsGridFilter(const GridFilter& earlier, const GridFilter& later)
{
    return earlier.active && later.active && NarrowsList(earlier.root, later.root);
}

// ------------------------------------------------------------------------------------------ evaluator

GridFilterEvaluator::GridFilterEvaluator(const FilterCriteriaList& root, const MemTable& table,
                                         PackedTextColumns* packed, RowMaskPool* masks)
    : FTable(table), FPacked(packed), FMasks(masks), FRoot(Bind(root))
{}

RowMask GridFilterEvaluator::NewMask(std::uint8_t value) const
{
    const auto rows = static_cast<size_t>(FTable.rowCount());
    return FMasks != nullptr ? FMasks->Take(rows, value) : RowMask(rows, value);
}

void GridFilterEvaluator::Recycle(RowMask mask) const
{
    if (FMasks != nullptr)
        FMasks->Give(std::move(mask));
}

GridFilterEvaluator::BoundList GridFilterEvaluator::Bind(const FilterCriteriaList& list) const
{
    BoundList bound;
    bound.boolOperator = list.boolOperator;
    for (const FilterCriterion& criterion : list.criteria)
        bound.criteria.push_back(Bind(criterion));
    for (const FilterCriteriaList& sublist : list.lists)
        bound.lists.push_back(Bind(sublist));
    return bound;
}

GridFilterEvaluator::BoundCriterion GridFilterEvaluator::Bind(const FilterCriterion& criterion) const
{
    BoundCriterion bound;
    bound.field = FTable.fieldIndex(criterion.fieldName);
    bound.op = criterion.op;
    if (bound.field < 0)
        return bound;
    const platform::MemField& field = FTable.field(bound.field);
    bound.type = field.type();
    if (criterion.op == FilterOperator::Like)
        bound.pattern = LikeParts(criterion.value.toString());
    else if (field.type() == MemFieldType::String)
        bound.text = criterion.value.toString();
    else
        bound.number = NumberFor(field, criterion.value);
    return bound;
}

bool GridFilterEvaluator::Matches(int row) const
{
    return Matches(FRoot, row);
}

RowMask GridFilterEvaluator::MatchingRows(const RowMask* candidates) const
{
    RowMask scope = NewMask(candidates != nullptr ? 0 : 1);
    if (candidates != nullptr)
        std::copy_n(candidates->begin(), std::min(candidates->size(), scope.size()), scope.begin());
    RowMask kept = MatchingRows(FRoot, scope);
    Recycle(std::move(scope));
    return kept;
}

RowMask GridFilterEvaluator::MatchingRows(const BoundList& list, const RowMask& scope) const
{
    // An empty AND list keeps every row, an empty OR list none.
    const bool any = list.boolOperator == FilterBoolOperator::Or;
    RowMask kept = NewMask(0);
    if (!any)
        std::copy(scope.begin(), scope.end(), kept.begin());
    // Under AND, each part tests only the rows the parts before it kept.
    const auto combine = [&](RowMask part) {
        if (any)
            std::transform(kept.begin(), kept.end(), part.begin(), kept.begin(), std::bit_or<>());
        else
            std::transform(kept.begin(), kept.end(), part.begin(), kept.begin(), std::bit_and<>());
        Recycle(std::move(part));
    };
    for (const BoundCriterion& criterion : list.criteria) {
        // Under OR, a "%part%" search marks its rows straight away, without a result of its own.
        if (any && IsPackedLike(criterion) && IsContains(criterion))
            MarkPackedCandidates(criterion, scope, kept);
        else
            combine(MatchingRows(criterion, any ? scope : kept));
    }
    for (const BoundList& sublist : list.lists)
        combine(MatchingRows(sublist, any ? scope : kept));
    if (any) // the rows marked from the packed columns may lie outside the scope
        std::transform(kept.begin(), kept.end(), scope.begin(), kept.begin(), std::bit_and<>());
    return kept;
}

RowMask GridFilterEvaluator::MatchingRows(const BoundCriterion& criterion, const RowMask& scope) const
{
    if (IsPackedLike(criterion))
        return PackedLikeRows(criterion, scope);
    RowMask kept = NewMask(0);
    for (size_t row = 0; row < scope.size(); ++row) {
        if (scope[row] != 0)
            kept[row] = Matches(criterion, static_cast<int>(row)) ? 1 : 0;
    }
    return kept;
}

bool GridFilterEvaluator::IsPackedLike(const BoundCriterion& criterion) const
{
    // A pattern of "%" signs alone has no text to look for.
    return FPacked != nullptr && criterion.field >= 0 && criterion.type == MemFieldType::String &&
           criterion.op == FilterOperator::Like &&
           std::any_of(criterion.pattern.begin(), criterion.pattern.end(),
                       [](const QString& part) { return !part.isEmpty(); });
}

bool GridFilterEvaluator::IsContains(const BoundCriterion& criterion)
{
    return criterion.pattern.size() == 3 && criterion.pattern.front().isEmpty() &&
           criterion.pattern.back().isEmpty();
}

void GridFilterEvaluator::MarkPackedCandidates(const BoundCriterion& criterion, const RowMask& scope,
                                               RowMask& rows) const
{
    // Every part of the pattern stands in a matching text, so the rows holding its longest part are the
    // only ones that may match. For "%part%" they are exactly those.
    const QString& longest = *std::max_element(
        criterion.pattern.begin(), criterion.pattern.end(),
        [](const QString& left, const QString& right) { return left.size() < right.size(); });
    const PackedTextColumn& column = FPacked->Column(FTable, criterion.field);
    column.MarkRowsContaining(longest, rows);
    for (const int row : column.UnpackedRows()) {
        if (scope[static_cast<size_t>(row)] != 0 && Matches(criterion, row))
            rows[static_cast<size_t>(row)] = 1;
    }
}

RowMask GridFilterEvaluator::PackedLikeRows(const BoundCriterion& criterion, const RowMask& scope) const
{
    RowMask kept = NewMask(0);
    MarkPackedCandidates(criterion, scope, kept);
    std::transform(kept.begin(), kept.end(), scope.begin(), kept.begin(), std::bit_and<>());
    for (size_t row = 0; row < kept.size() && !IsContains(criterion); ++row) {
        if (kept[row] != 0)
            kept[row] = Matches(criterion, static_cast<int>(row)) ? 1 : 0;
    }
    return kept;
}

bool GridFilterEvaluator::Matches(const BoundList& list, int row) const
{
    const bool any = list.boolOperator == FilterBoolOperator::Or;
    for (const BoundCriterion& criterion : list.criteria) {
        if (Matches(criterion, row) == any)
            return any;
    }
    for (const BoundList& sublist : list.lists) {
        if (Matches(sublist, row) == any)
            return any;
    }
    // An empty AND list keeps every row, an empty OR list none.
    return !any;
}

bool GridFilterEvaluator::Matches(const BoundCriterion& criterion, int row) const
{
    if (criterion.field < 0)
        return false;
    if (criterion.type == MemFieldType::String) {
        // A null text reads as the empty text, as the table stores it.
        const QStringView text = FTable.stringView(row, criterion.field);
        if (criterion.op == FilterOperator::Like)
            return MatchesLikeParts(text, criterion.pattern);
        return Compare(criterion.op, text, QStringView(criterion.text));
    }
    if (FTable.isNull(row, criterion.field))
        return false;
    if (criterion.op == FilterOperator::Like)
        return MatchesLikeParts(FTable.text(row, criterion.field), criterion.pattern);
    if (!criterion.number)
        return false;
    const qint64 value = IsWholeNumber(criterion.type)
                             ? FTable.integer(row, criterion.field)
                             : FTable.timestamp(row, criterion.field).milliseconds();
    return Compare(criterion.op, value, *criterion.number);
}
