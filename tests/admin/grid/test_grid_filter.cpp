#include "admin/app/admin_log.h"
#include "admin/grid/cdr_filter_proxy_model.h"
#include "admin/grid/grid_filter.h"
#include "admin/grid/mem_table_model.h"
#include "admin/grid/sort_ranks.h"
#include "admin/session/cdr_table.h"
#include "platform/mem_table.h"

#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QStringList>
#include <algorithm>
#include <gtest/gtest.h>
#include <numeric>
#include <random>
#include <tuple>

using platform::MemTable;
using platform::Timestamp;

namespace {

const QDate StartDay(2024, 12, 15);
const QDate EndDay(2024, 12, 16);

// ------------------------------------------------------------------------------- building the tree

enum class User
{
    None,
    NameAndExtension,
    NameOnly,
};

FilterCriteriaList UserBranch(bool withExtension)
{
    FilterCriteriaList branch{FilterBoolOperator::Or, {}, {}, {}};
    branch.criteria.push_back({QStringLiteral("OriginationName"), FilterOperator::Equal,
                               QStringLiteral("Anna Berg"), QStringLiteral("Anna Berg")});
    if (withExtension)
        branch.criteria.push_back({QStringLiteral("DeliveredTo"), FilterOperator::Equal,
                                   QStringLiteral("201"), QStringLiteral("Anna Berg")});
    return branch;
}

FilterCriterion StartTimeCriterion(FilterOperator op, const QDateTime& bound)
{
    return {QStringLiteral("StartTime"), op, QVariant::fromValue(Timestamp::fromDateTime(bound)), QString()};
}

// Display texts of the time bounds depend on the user's locale; they are checked on their own below.
FilterCriteriaList WithoutDisplayTexts(FilterCriteriaList list)
{
    for (FilterCriterion& criterion : list.criteria) {
        if (criterion.fieldName == u"StartTime")
            criterion.displayText.clear();
    }
    for (FilterCriteriaList& sublist : list.lists)
        sublist = WithoutDisplayTexts(sublist);
    return list;
}

using Combination = std::tuple<User, bool, bool, bool>; // user, start time, end time, search number

class BuildGridFilterTest : public ::testing::TestWithParam<Combination>
{
};

TEST_P(BuildGridFilterTest, BranchesFollowTheirSourcesInFixedOrder)
{
    const auto [user, hasStart, hasEnd, hasNumber] = GetParam();
    GridFilterSources sources;
    sources.userText = QStringLiteral("Anna Berg");
    if (user != User::None)
        sources.filterName = QStringLiteral("Anna Berg");
    if (user == User::NameAndExtension)
        sources.filterExtension = QStringLiteral("201");
    sources.startDate = StartDay;
    sources.endDate = EndDay;
    sources.startTime = hasStart ? QTime(8, 0) : QTime();
    // 00:00 is no time, like an empty box.
    sources.endTime = hasEnd ? QTime(17, 30) : QTime(0, 0);
    sources.searchNumber = hasNumber ? QStringLiteral("1%3") : QString();

    FilterCriteriaList expected{FilterBoolOperator::And, {}, {}, {}};
    if (user != User::None)
        expected.lists.push_back(UserBranch(user == User::NameAndExtension));
    if (hasStart || hasEnd) {
        FilterCriteriaList times{FilterBoolOperator::And, {}, {}, {}};
        if (hasStart)
            times.criteria.push_back(
                StartTimeCriterion(FilterOperator::GreaterOrEqual, QDateTime(StartDay, QTime(8, 0))));
        if (hasEnd)
            times.criteria.push_back(
                StartTimeCriterion(FilterOperator::LessOrEqual, QDateTime(EndDay, QTime(17, 30))));
        expected.lists.push_back(times);
    }
    if (hasNumber) {
        FilterCriteriaList number{FilterBoolOperator::Or, {}, {}, {}};
        number.criteria.push_back({QStringLiteral("OriginationNumber"), FilterOperator::Like,
                                   QStringLiteral("%1%3%"), QStringLiteral("1%3")});
        number.criteria.push_back({QStringLiteral("CalledNumber"), FilterOperator::Like,
                                   QStringLiteral("%1%3%"), QStringLiteral("1%3")});
        expected.lists.push_back(number);
    }

    const GridFilter filter = BuildGridFilter(sources);
    EXPECT_EQ(WithoutDisplayTexts(filter.root), expected);
    EXPECT_TRUE(filter.root.criteria.empty());
    EXPECT_EQ(filter.active, user != User::None || hasStart || hasEnd || hasNumber);
}

INSTANTIATE_TEST_SUITE_P(AllCombinations, BuildGridFilterTest,
                         ::testing::Combine(::testing::Values(User::None, User::NameAndExtension,
                                                              User::NameOnly),
                                            ::testing::Bool(), ::testing::Bool(), ::testing::Bool()));

TEST(GridFilterTimes, BoundsShowTheirDateTimesInTheUsersFormat)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    GridFilterSources sources;
    sources.startDate = StartDay;
    sources.endDate = EndDay;
    sources.startTime = QTime(8, 0);
    sources.endTime = QTime(23, 59, 59);
    const GridFilter filter = BuildGridFilter(sources);
    QLocale::setDefault(QLocale::system());

    ASSERT_EQ(filter.root.lists.size(), 1u);
    const std::vector<FilterCriterion>& bounds = filter.root.lists[0].criteria;
    ASSERT_EQ(bounds.size(), 2u);
    EXPECT_EQ(bounds[0].displayText, QStringLiteral("12/15/24 8:00:00 AM"));
    EXPECT_EQ(bounds[1].displayText, QStringLiteral("12/16/24 11:59:59 PM"));
}

// ---------------------------------------------------------------------------------------- LIKE

struct LikeCase
{
    const char* text;
    const char* pattern;
    bool matches;
};

class MatchesLikeTest : public ::testing::TestWithParam<LikeCase>
{
};

TEST_P(MatchesLikeTest, PercentIsTheOnlyWildcard)
{
    const LikeCase& c = GetParam();
    EXPECT_EQ(MatchesLike(QString::fromUtf8(c.text), QString::fromUtf8(c.pattern)), c.matches)
        << c.text << " LIKE " << c.pattern;
}

INSTANTIATE_TEST_SUITE_P(Cases, MatchesLikeTest,
                         ::testing::Values(LikeCase{"123", "%1%", true}, LikeCase{"123", "%12%", true},
                                           LikeCase{"123", "%23%", true}, LikeCase{"123", "%13%", false},
                                           LikeCase{"123", "%1%3%", true}, LikeCase{"123", "%3%1%", false},
                                           LikeCase{"+4914567", "%49%67%", true},
                                           LikeCase{"1.5", "%1.5%", true}, LikeCase{"125", "%1.5%", false},
                                           LikeCase{"1_5", "%1_5%", true}, LikeCase{"125", "%1_5%", false},
                                           LikeCase{"", "%1%", false}, LikeCase{"", "%%", true},
                                           LikeCase{"123", "123", true}, LikeCase{"1234", "123", false},
                                           LikeCase{"123", "1%", true}, LikeCase{"213", "1%", false},
                                           LikeCase{"123", "%3", true}, LikeCase{"132", "%3", false},
                                           LikeCase{"aa", "a%a", true}, LikeCase{"a", "a%a", false},
                                           LikeCase{"abab", "%ab%ab%", true},
                                           LikeCase{"aba", "%ab%ab%", false}, LikeCase{"ABC", "%b%", false}));

// ------------------------------------------------------------------------------ search box keys

TEST(SearchNumberKeys, OnlyBackspaceDigitsPercentAndDotAreTyped)
{
    for (QChar key : QStringLiteral("0123456789%.\b"))
        EXPECT_TRUE(IsSearchNumberKey(key)) << static_cast<int>(key.unicode());
    for (QChar key : QStringLiteral("a Z-+*_,/\r\x1b\x16"))
        EXPECT_FALSE(IsSearchNumberKey(key)) << static_cast<int>(key.unicode());
}

// ------------------------------------------------------------------------------ evaluation

struct CallRow
{
    const char* originationName;
    const char* originationNumber;
    const char* calledNumber;
    const char* deliveredTo;
    QDateTime startTime; // invalid: null
};

// A CDR table with the program's own fields and the given rows.
void FillCDRs(MemTable& table, const std::vector<CallRow>& rows)
{
    DefineCDRFields(table);
    table.open();
    for (size_t i = 0; i < rows.size(); ++i) {
        const CallRow& row = rows[i];
        const int at = table.append();
        table.setText(at, table.fieldNumber(u"CallID"), QString::number(100 + i));
        table.setText(at, table.fieldNumber(u"OriginationName"), QString::fromUtf8(row.originationName));
        table.setText(at, table.fieldNumber(u"OriginationNumber"), QString::fromUtf8(row.originationNumber));
        table.setText(at, table.fieldNumber(u"CalledNumber"), QString::fromUtf8(row.calledNumber));
        table.setText(at, table.fieldNumber(u"DeliveredTo"), QString::fromUtf8(row.deliveredTo));
        if (row.startTime.isValid())
            table.setValue(at, table.fieldNumber(u"StartTime"), row.startTime);
        table.post();
    }
}

QDateTime At(int day, int hour, int minute = 0, int second = 0)
{
    return QDateTime(QDate(2024, 12, day), QTime(hour, minute, second));
}

class GridFilterEvaluationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FillCDRs(FTable, {
                             {"Anna Berg", "0301234", "200", "300", At(15, 7, 59, 59)}, // 0
                             {"Carl Dahl", "0309999", "201", "201", At(15, 8)},         // 1
                             {"Carl Dahl", "0405555", "123", "300", At(16, 12)},        // 2
                             {"Eva Falk", "", "", "", At(16, 23, 59, 59)},              // 3
                             {"Anna Berg", "0501230", "", "201", QDateTime()},          // 4
                         });
    }

    // The table rows the filter keeps.
    std::vector<int> Kept(const GridFilterSources& sources) const
    {
        const GridFilterEvaluator evaluator(BuildGridFilter(sources).root, FTable);
        std::vector<int> kept;
        for (int row = 0; row < FTable.rowCount(); ++row) {
            if (evaluator.Matches(row))
                kept.push_back(row);
        }
        return kept;
    }

    static GridFilterSources Sources()
    {
        GridFilterSources sources;
        sources.startDate = QDate(2024, 12, 15);
        sources.endDate = QDate(2024, 12, 16);
        return sources;
    }

    MemTable FTable{QStringLiteral("CDRData")};
};

TEST_F(GridFilterEvaluationTest, PhoneUserKeepsHisCallsAndThoseDeliveredToHisExtension)
{
    GridFilterSources sources = Sources();
    sources.filterName = QStringLiteral("Anna Berg");
    sources.filterExtension = QStringLiteral("201");
    EXPECT_EQ(Kept(sources), (std::vector<int>{0, 1, 4}));

    sources.filterExtension.clear();
    EXPECT_EQ(Kept(sources), (std::vector<int>{0, 4}));
}

TEST_F(GridFilterEvaluationTest, TimeBoundsIncludeTheirEndsAndDropRowsWithoutStart)
{
    GridFilterSources sources = Sources();
    sources.startTime = QTime(8, 0);
    EXPECT_EQ(Kept(sources), (std::vector<int>{1, 2, 3}));

    sources.endTime = QTime(12, 0);
    EXPECT_EQ(Kept(sources), (std::vector<int>{1, 2}));

    sources.startTime = QTime();
    EXPECT_EQ(Kept(sources), (std::vector<int>{0, 1, 2}));
}

TEST_F(GridFilterEvaluationTest, SearchNumberLooksInBothNumbersAndNarrowsWithEachCharacter)
{
    GridFilterSources sources = Sources();
    sources.searchNumber = QStringLiteral("1");
    EXPECT_EQ(Kept(sources), (std::vector<int>{0, 1, 2, 4}));
    sources.searchNumber = QStringLiteral("12");
    EXPECT_EQ(Kept(sources), (std::vector<int>{0, 2, 4}));
    sources.searchNumber = QStringLiteral("1%3");
    EXPECT_EQ(Kept(sources), (std::vector<int>{0, 2, 4}));
    sources.searchNumber = QStringLiteral("0301");
    EXPECT_EQ(Kept(sources), (std::vector<int>{0}));
    sources.searchNumber = QStringLiteral("777");
    EXPECT_TRUE(Kept(sources).empty());
}

TEST_F(GridFilterEvaluationTest, BranchesMustAllHold)
{
    GridFilterSources sources = Sources();
    sources.filterName = QStringLiteral("Carl Dahl");
    sources.filterExtension = QStringLiteral("300");
    sources.startTime = QTime(8, 0);
    sources.searchNumber = QStringLiteral("5");
    EXPECT_EQ(Kept(sources), (std::vector<int>{2}));
}

TEST_F(GridFilterEvaluationTest, CriterionOnAFieldTheTableLacksKeepsNothing)
{
    FilterCriteriaList root{FilterBoolOperator::Or, {}, {}, {}};
    root.criteria.push_back({QStringLiteral("NoSuchField"), FilterOperator::Equal, QStringLiteral("x"), {}});
    const GridFilterEvaluator evaluator(root, FTable);
    for (int row = 0; row < FTable.rowCount(); ++row)
        EXPECT_FALSE(evaluator.Matches(row));
}

// ------------------------------------------------------------------------------ packed texts

// Texts that sit at the edges of the packed search: empty and null, case, Latin-1 and wider characters, a
// surrogate pair, texts that just fill a slot or overflow it, and a full slot whose end runs on into the
// next row's text.
const char* const TrickyNumbers[] = {
    "",
    nullptr,
    "0301234",
    "ABC",
    "abc",
    "\u00e912\u00e9",
    "\u20ac12",
    "12\U0001F600",
    "1234567890123451",
    "9876543210987651",
    "2345",
    "12345678901234567",
    "12 12",
    "\u00ac",
    "555",
    "1",
    "9991",
    "1.5",
    "0",
};

const char* const TrickyPatterns[] = {
    "%1%",
    "%0%",
    "%5%",
    "%9%",
    "%.%",
    "%a%",
    "%12%",
    "%123%",
    "%%",
    "%",
    "",
    "1%3",
    "%1%3%",
    "%\u00e9%",
    "%\u20ac%",
    "%\u00ac%",
    "%\U0001F600%",
    "%b%",
    "%B%",
    "%ABC%",
    "%12%12%",
    "%1234567890123451%",
    "%12345678901234567%",
    "%12",
    "12%",
    "0301%",
    "%34",
    "abc",
    "%2 1%",
    "%12%%",
    "%12",
};

class PackedSearchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        DefineCDRFields(FTable);
        FTable.open();
        const size_t count = std::size(TrickyNumbers);
        for (size_t i = 0; i < count; ++i) {
            const int row = FTable.append();
            FTable.setValue(row, FTable.fieldNumber(u"CallID"), static_cast<int>(99 + i));
            if (TrickyNumbers[i] != nullptr)
                FTable.setText(row, Origination(), QString::fromUtf8(TrickyNumbers[i]));
            // The called numbers are the same texts in another order, so both columns have their own rows.
            FTable.setText(row, Called(), QString::fromUtf8(TrickyNumbers[(i * 7 + 3) % count]));
            FTable.post();
        }
        // Texts with a zero character, which also fills a slot past its text.
        for (const QString& number : ZeroTexts()) {
            const int row = FTable.append();
            FTable.setValue(row, FTable.fieldNumber(u"CallID"), FTable.rowCount() + 99);
            FTable.setText(row, Origination(), number);
            FTable.setText(row, Called(), number);
            FTable.post();
        }
    }

    static QStringList ZeroTexts() { return {QStringLiteral("12") + QChar(0), QString(QChar(0))}; }

    int Origination() const { return FTable.fieldNumber(u"OriginationNumber"); }
    int Called() const { return FTable.fieldNumber(u"CalledNumber"); }

    // The rows whose text, read from the table, matches the pattern; the reference for every way in.
    RowMask Expected(int field, const QString& pattern) const
    {
        RowMask rows(static_cast<size_t>(FTable.rowCount()));
        for (int row = 0; row < FTable.rowCount(); ++row)
            rows[static_cast<size_t>(row)] = MatchesLike(FTable.text(row, field), pattern) ? 1 : 0;
        return rows;
    }

    static FilterCriteriaList Like(const QString& field, const QString& pattern)
    {
        FilterCriteriaList list{FilterBoolOperator::And, {}, {}, {}};
        list.criteria.push_back({field, FilterOperator::Like, pattern, pattern});
        return list;
    }

    MemTable FTable{QStringLiteral("CDRData")};
    PackedTextColumns FPacked;
};

TEST_F(PackedSearchTest, AgreesWithTheRowByRowMatcherOnTrickyTexts)
{
    QStringList patterns;
    for (const char* pattern : TrickyPatterns)
        patterns << QString::fromUtf8(pattern);
    for (const QString& zero : ZeroTexts())
        patterns << QLatin1Char('%') + zero + QLatin1Char('%');
    for (const QString& pattern : patterns) {
        for (const char* field : {"OriginationNumber", "CalledNumber", "CallID"}) {
            const QString fieldName = QString::fromLatin1(field);
            const GridFilterEvaluator packed(Like(fieldName, pattern), FTable, &FPacked);
            EXPECT_EQ(packed.MatchingRows(), Expected(FTable.fieldNumber(fieldName), pattern))
                << field << " LIKE " << pattern.toStdString();
        }
    }
}

TEST_F(PackedSearchTest, SearchNumberKeepsTheRowsEitherNumberMatchesAmongTheCandidates)
{
    RowMask candidates(static_cast<size_t>(FTable.rowCount()));
    for (size_t row = 0; row < candidates.size(); row += 2)
        candidates[row] = 1;
    for (const char* search : {"1", "12", "1%3", "2 1", "\u20ac", "\u00ac", "5"}) {
        GridFilterSources sources;
        sources.searchNumber = QString::fromUtf8(search);
        const GridFilter filter = BuildGridFilter(sources);
        const QString pattern = QLatin1Char('%') + sources.searchNumber + QLatin1Char('%');
        RowMask expected = Expected(Origination(), pattern);
        const RowMask called = Expected(Called(), pattern);
        for (size_t row = 0; row < expected.size(); ++row)
            expected[row] |= called[row];
        const GridFilterEvaluator packed(filter.root, FTable, &FPacked);
        EXPECT_EQ(packed.MatchingRows(), expected) << search;
        for (size_t row = 0; row < expected.size(); ++row)
            expected[row] &= candidates[row];
        EXPECT_EQ(packed.MatchingRows(&candidates), expected) << search << " among candidates";
        const GridFilterEvaluator numberBranch(filter.root.lists.front(), FTable, &FPacked);
        EXPECT_EQ(numberBranch.MatchingRows(&candidates), expected) << search << " by the OR list alone";
    }
}

TEST_F(PackedSearchTest, AChangedTableIsPackedAnew)
{
    const QString pattern = QStringLiteral("%777%");
    const GridFilterEvaluator packed(Like(QStringLiteral("OriginationNumber"), pattern), FTable, &FPacked);
    EXPECT_EQ(packed.MatchingRows(), Expected(Origination(), pattern));
    FTable.setText(3, Origination(), u"07770");
    EXPECT_EQ(packed.MatchingRows(), Expected(Origination(), pattern));
    EXPECT_EQ(packed.MatchingRows()[3], 1);
}

TEST_F(PackedSearchTest, MasksTakenAgainFromThePoolHoldNothingOfTheirLastSearch)
{
    RowMaskPool masks;
    for (const char* search : {"1", "5", "12", "%", "0301", "1", "9"}) {
        GridFilterSources sources;
        sources.searchNumber = QString::fromLatin1(search);
        const QString pattern = QLatin1Char('%') + sources.searchNumber + QLatin1Char('%');
        RowMask expected = Expected(Origination(), pattern);
        const RowMask called = Expected(Called(), pattern);
        for (size_t row = 0; row < expected.size(); ++row)
            expected[row] |= called[row];
        const GridFilterEvaluator evaluator(BuildGridFilter(sources).root, FTable, &FPacked, &masks);
        RowMask kept = evaluator.MatchingRows();
        EXPECT_EQ(kept, expected) << search;
        masks.Give(std::move(kept));
        masks.Give(RowMask(expected.size(), 1)); // one more, all set, as a kept mask of every row
    }
}

TEST_F(PackedSearchTest, PacksInSlicesAndASearchMeanwhileFinishesThePacking)
{
    const int rows = FTable.rowCount();
    for (int packed = 3; packed < rows; packed += 3) {
        FPacked.PackRows(FTable, Origination(), 3);
        EXPECT_FALSE(FPacked.Has(FTable, Origination())) << packed;
    }
    FPacked.PackRows(FTable, Origination(), 3);
    EXPECT_TRUE(FPacked.Has(FTable, Origination()));

    // The called numbers half packed: a search sees every row all the same.
    FPacked.PackRows(FTable, Called(), rows / 2);
    for (const char* pattern : {"%1%", "%12%", "%5%"}) {
        const QString text = QString::fromLatin1(pattern);
        const GridFilterEvaluator packed(Like(QStringLiteral("CalledNumber"), text), FTable, &FPacked);
        EXPECT_EQ(packed.MatchingRows(), Expected(Called(), text)) << pattern;
    }
    EXPECT_TRUE(FPacked.Has(FTable, Called()));
}

TEST_F(PackedSearchTest, KnowsWhichColumnsAreMadeForTheTableAsItIs)
{
    EXPECT_FALSE(FPacked.Has(FTable, Origination()));
    FPacked.Column(FTable, Origination());
    EXPECT_TRUE(FPacked.Has(FTable, Origination()));
    EXPECT_FALSE(FPacked.Has(FTable, Called()));
    MemTable other(QStringLiteral("CDRData"));
    EXPECT_FALSE(FPacked.Has(other, Origination()));
    FTable.setText(3, Origination(), u"07770");
    EXPECT_FALSE(FPacked.Has(FTable, Origination()));
}

// ------------------------------------------------------------------------------ phone user

class PhoneUserChoiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FUsers.addField(QStringLiteral("Extension"), platform::MemFieldType::String, 20);
        FUsers.addField(QStringLiteral("Name"), platform::MemFieldType::String, 50);
        FUsers.open();
        for (const auto& [extension, name] : {std::pair{"200", "Anna Berg"}, std::pair{"201", " Bo Lind "}}) {
            const int row = FUsers.append();
            FUsers.setText(row, 0, QString::fromLatin1(extension));
            FUsers.setText(row, 1, QString::fromLatin1(name));
            FUsers.post();
        }
    }

    AdminLog FLog;
    MemTable FUsers{QStringLiteral("UsersData")};
};

TEST_F(PhoneUserChoiceTest, NoneChoosesNobody)
{
    const PhoneUserChoice choice = ChoosePhoneUser(QStringLiteral(" <none> "), FUsers, FLog);
    EXPECT_TRUE(choice.name.isEmpty());
    EXPECT_TRUE(choice.extension.isEmpty());
}

TEST_F(PhoneUserChoiceTest, ListedNameBringsItsExtension)
{
    const PhoneUserChoice choice = ChoosePhoneUser(QStringLiteral("Bo Lind"), FUsers, FLog);
    EXPECT_EQ(choice.name, QStringLiteral("Bo Lind"));
    EXPECT_EQ(choice.extension, QStringLiteral("201"));
}

TEST_F(PhoneUserChoiceTest, NameNoLongerListedDropsTheEarlierExtensionToo)
{
    GridFilterSources sources;
    const PhoneUserChoice first = ChoosePhoneUser(QStringLiteral("Anna Berg"), FUsers, FLog);
    ASSERT_EQ(first.extension, QStringLiteral("200"));

    FUsers.close(); // the list was refilled without her
    FUsers.open();
    const PhoneUserChoice second = ChoosePhoneUser(QStringLiteral("Anna Berg"), FUsers, FLog);
    EXPECT_TRUE(second.name.isEmpty());
    EXPECT_TRUE(second.extension.isEmpty());
    sources.filterName = second.name;
    sources.filterExtension = second.extension;
    EXPECT_FALSE(BuildGridFilter(sources).active);
}

// ------------------------------------------------------------------------------ proxy model

class CDRFilterProxyModelTest : public GridFilterEvaluationTest
{
protected:
    void SetUp() override
    {
        GridFilterEvaluationTest::SetUp();
        FSource.SetTable(&FTable);
        FProxy.SetSourceTableModel(&FSource);
    }

    std::vector<int> ShownTableRows() const
    {
        std::vector<int> rows;
        for (int row = 0; row < FProxy.rowCount(); ++row)
            rows.push_back(FProxy.TableRow(FProxy.index(row, 0)));
        return rows;
    }

    MemTableModel FSource{nullptr};
    CDRFilterProxyModel FProxy{nullptr};
};

TEST_F(CDRFilterProxyModelTest, ShowsTheRowsTheFilterKeepsAndAllWhenInactive)
{
    EXPECT_EQ(FProxy.rowCount(), 5);

    GridFilterSources sources = Sources();
    sources.searchNumber = QStringLiteral("12");
    FProxy.SetGridFilter(BuildGridFilter(sources));
    EXPECT_EQ(ShownTableRows(), (std::vector<int>{0, 2, 4}));

    sources.searchNumber = QStringLiteral("123");
    FProxy.SetGridFilter(BuildGridFilter(sources));
    EXPECT_EQ(ShownTableRows(), (std::vector<int>{0, 2, 4}));
    sources.searchNumber = QStringLiteral("12345");
    FProxy.SetGridFilter(BuildGridFilter(sources));
    EXPECT_EQ(FProxy.rowCount(), 0);

    FProxy.SetGridFilter(BuildGridFilter(Sources()));
    EXPECT_EQ(FProxy.rowCount(), 5);
}

TEST(NarrowsGridFilter, OnlyASearchTextTypedOnNarrows)
{
    auto filter = [](const char* user, const char* number) {
        GridFilterSources sources;
        sources.filterName = QString::fromLatin1(user);
        sources.searchNumber = QString::fromLatin1(number);
        return BuildGridFilter(sources);
    };
    struct Case
    {
        const char* userBefore;
        const char* before;
        const char* userAfter;
        const char* after;
        bool narrows;
    };
    const Case cases[] = {
        {"", "12", "", "123", true}, {"", "1", "", "1%3", true},   {"A", "1", "A", "12", true},
        {"", "12", "", "12", true},  {"", "123", "", "12", false}, {"", "12", "", "312", false},
        {"", "12", "", "13", false}, {"A", "1", "B", "12", false}, {"", "1", "A", "12", false},
        {"", "", "", "1", false},    {"", "1", "", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NarrowsGridFilter(filter(c.userBefore, c.before), filter(c.userAfter, c.after)), c.narrows)
            << c.userBefore << "/" << c.before << " -> " << c.userAfter << "/" << c.after;
    }
}

TEST_F(CDRFilterProxyModelTest, TypingOnNarrowsYetSeesRowsChangedMeanwhile)
{
    GridFilterSources sources = Sources();
    sources.searchNumber = QStringLiteral("12");
    FProxy.SetGridFilter(BuildGridFilter(sources));
    EXPECT_EQ(ShownTableRows(), (std::vector<int>{0, 2, 4}));

    // A row the earlier text dropped now holds the longer text (changed without telling the models): it
    // must show although the earlier result had dropped it.
    FTable.setText(3, FTable.fieldNumber(u"CalledNumber"), u"5123");
    sources.searchNumber = QStringLiteral("123");
    FProxy.SetGridFilter(BuildGridFilter(sources));
    EXPECT_EQ(ShownTableRows(), (std::vector<int>{0, 2, 3, 4}));

    sources.searchNumber = QStringLiteral("1230");
    FProxy.SetGridFilter(BuildGridFilter(sources));
    EXPECT_EQ(ShownTableRows(), (std::vector<int>{4}));
    sources.searchNumber = QStringLiteral("12");
    FProxy.SetGridFilter(BuildGridFilter(sources));
    EXPECT_EQ(ShownTableRows(), (std::vector<int>{0, 2, 3, 4}));
}

TEST_F(CDRFilterProxyModelTest, OrderHoldsWhetherOrNotTheTableIsInItAlready)
{
    const int callId = FTable.fieldNumber(u"CallID");
    FProxy.SetSortKeys({{QStringLiteral("OriginationNumber"), Qt::AscendingOrder}});
    EXPECT_EQ(ShownTableRows(), (std::vector<int>{3, 0, 1, 2, 4}));

    // Attached again to a table already in the grid's order; then a change that breaks it.
    FProxy.SetSortKeys(InitialCDRSort());
    FSource.SetTable(nullptr);
    FSource.SetTable(&FTable);
    EXPECT_EQ(ShownTableRows(), (std::vector<int>{0, 1, 2, 3, 4}));
    FTable.setText(1, callId, u"99");
    FSource.RowChanged(1);
    EXPECT_EQ(ShownTableRows(), (std::vector<int>{1, 0, 2, 3, 4}));

    // A table out of the grid's order, attached anew.
    FSource.SetTable(nullptr);
    FTable.setText(1, callId, u"101");
    FTable.setText(0, callId, u"104");
    FSource.SetTable(&FTable);
    EXPECT_EQ(ShownTableRows(), (std::vector<int>{1, 2, 3, 0, 4}));
    FProxy.SetSortKeys({{QStringLiteral("CallID"), Qt::DescendingOrder}});
    EXPECT_EQ(ShownTableRows(), (std::vector<int>{0, 4, 3, 2, 1})); // equal values keep the table order
}

// ------------------------------------------------------------------------------ the grid's order

// Rows of every kind a sort meets, drawn with many repeats: nulls, texts equal but for case (also where a
// character's case folding leaves Latin-1, or lies beyond the 16-bit units), texts longer than a sort key
// holds that differ only near their end, many distinct characters, the extreme whole numbers, date-times
// that share an hour.
class GridOrderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        DefineCDRFields(FTable);
        FTable.open();
        std::mt19937 random(2024);
        const auto pick = [&](const std::vector<QVariant>& values) {
            return values[std::uniform_int_distribution<size_t>(0, values.size() - 1)(random)];
        };
        const QString longText = QStringLiteral("Fenwick & Hale; Solicitors of the Northern Circuit, Leeds ");
        const QString deseret = QString::fromUtf16(u"\U00010400");
        const auto utf16 = [](const char16_t* units) { return QString::fromUtf16(units); };
        const QStringList nameTexts{utf16(u"Anna"),
                                    utf16(u"anna"),
                                    utf16(u"ANNA"),
                                    utf16(u"\u00C5nna"),
                                    utf16(u"\u00E5nna"),
                                    utf16(u"stra\u00DFe"),
                                    utf16(u"STRASSE"),
                                    utf16(u"\u00B5"),
                                    utf16(u"\u039C"),
                                    utf16(u"\u03BC"),
                                    utf16(u"\u212A"),
                                    utf16(u"k"),
                                    utf16(u"K"),
                                    utf16(u"\u00FF"),
                                    utf16(u"\u0178"),
                                    deseret,
                                    deseret.toLower(),
                                    QChar(u'a') + deseret,
                                    QString(QChar(0xD800)),
                                    utf16(u"Zo\u00EB"),
                                    utf16(u"zoe"),
                                    utf16(u"a"),
                                    utf16(u"ab"),
                                    utf16(u"A b"),
                                    QString::fromUtf16(u"a\0b", 3),
                                    utf16(u"0301"),
                                    utf16(u"+49")};
        std::vector<QVariant> names{QVariant()};
        for (const QString& text : nameTexts)
            names.emplace_back(text);
        for (const char16_t* suffix : {u"A", u"a", u"b", u"Ab", u"", u"B"})
            names.emplace_back(longText + QString::fromUtf16(suffix));
        std::vector<QVariant> numbers{QVariant()};
        for (int i = 0; i < 40; ++i)
            numbers.emplace_back(QStringLiteral("+49301%1").arg(random() % 2000));
        std::vector<QVariant> manyCharacters{QVariant()};
        for (int i = 0; i < 60; ++i) {
            QString text;
            for (int length = 1 + static_cast<int>(random() % 20); length > 0; --length)
                text += QChar(static_cast<char16_t>(0x4E00 + random() % 400));
            manyCharacters.emplace_back(text);
        }
        const std::vector<QVariant> integers{QVariant(), INT32_MIN, INT32_MIN + 1, -1,       0, 1, 7, 255,
                                             256,        65536,     INT32_MAX - 1, INT32_MAX};
        const std::vector<QVariant> smallIntegers{QVariant(), -32768, -1, 0, 1, 32767};
        std::vector<QVariant> times{QVariant()};
        for (int i = 0; i < 30; ++i)
            times.push_back(
                QDateTime(QDate(2024, 12, 15 + static_cast<int>(random() % 2)),
                          QTime(static_cast<int>(random() % 3) + 8, static_cast<int>(random() % 60), 0,
                                static_cast<int>(random() % 2) * 500)));
        times.push_back(QDateTime(QDate(1900, 1, 1), QTime(0, 0)));
        for (int row = 0; row < 1500; ++row) {
            FTable.append();
            Set(row, u"CallID", pick(integers));
            Set(row, u"NeverDelete", pick(smallIntegers));
            Set(row, u"OriginationName", pick(names));
            Set(row, u"CalledName", pick(names));
            Set(row, u"OriginationNumber", pick(numbers));
            Set(row, u"Memo", pick(manyCharacters));
            Set(row, u"StartTime", pick(times));
            FTable.post();
        }
        FSource.SetTable(&FTable);
        FProxy.SetSourceTableModel(&FSource);
    }

    void Set(int row, QStringView field, const QVariant& value)
    {
        FTable.setValue(row, FTable.fieldNumber(field), value);
    }

    // The grid's order by its definition: each column in turn, nulls first, texts without regard to case
    // (texts of a group then exactly), date-times of a group by their hour; equal rows in table order.
    std::vector<int> ExpectedOrder(const std::vector<CDRSortKey>& keys, const QStringList& groups) const
    {
        struct Column
        {
            int field;
            bool descending;
            bool grouped;
        };
        std::vector<Column> columns;
        for (const QString& group : groups) {
            const auto sorted = std::find_if(keys.begin(), keys.end(),
                                             [&](const CDRSortKey& key) { return key.fieldName == group; });
            columns.push_back({FTable.fieldNumber(group),
                               sorted != keys.end() && sorted->order == Qt::DescendingOrder, true});
        }
        for (const CDRSortKey& key : keys)
            columns.push_back({FTable.fieldNumber(key.fieldName), key.order == Qt::DescendingOrder, false});
        const auto compare = [this](const Column& column, int left, int right) {
            const QVariant a = FTable.value(left, column.field);
            const QVariant b = FTable.value(right, column.field);
            if (!a.isValid() || !b.isValid())
                return int(!b.isValid()) - int(!a.isValid());
            if (a.metaType() == QMetaType::fromType<QString>()) {
                const int order = a.toString().compare(b.toString(), Qt::CaseInsensitive);
                return order != 0 || !column.grouped ? order : a.toString().compare(b.toString());
            }
            if (a.metaType() == QMetaType::fromType<int>())
                return a.toInt() < b.toInt() ? -1 : (a.toInt() > b.toInt() ? 1 : 0);
            const Timestamp first = a.value<Timestamp>();
            const Timestamp second = b.value<Timestamp>();
            if (column.grouped && first.date() != second.date())
                return first.date() < second.date() ? -1 : 1;
            if (column.grouped)
                return first.time().hour() - second.time().hour();
            return first.milliseconds() < second.milliseconds()
                       ? -1
                       : (first.milliseconds() > second.milliseconds() ? 1 : 0);
        };
        std::vector<int> rows(static_cast<size_t>(FTable.rowCount()));
        std::iota(rows.begin(), rows.end(), 0);
        std::stable_sort(rows.begin(), rows.end(), [&](int left, int right) {
            for (const Column& column : columns) {
                const int order = compare(column, left, right);
                if (order != 0)
                    return column.descending ? order > 0 : order < 0;
            }
            return false;
        });
        return rows;
    }

    std::vector<int> ShownTableRows() const
    {
        std::vector<int> rows;
        for (int row = 0; row < FProxy.rowCount(); ++row)
            rows.push_back(FProxy.TableRow(FProxy.index(row, 0)));
        return rows;
    }

    MemTable FTable{QStringLiteral("CDRData")};
    MemTableModel FSource{nullptr};
    CDRFilterProxyModel FProxy{nullptr};
};

TEST_F(GridOrderTest, EverySortAndGroupingOrdersAsComparingTheRowsDoes)
{
    const auto up = [](const char* field) {
        return CDRSortKey{QString::fromLatin1(field), Qt::AscendingOrder};
    };
    const auto down = [](const char* field) {
        return CDRSortKey{QString::fromLatin1(field), Qt::DescendingOrder};
    };
    struct Case
    {
        std::vector<CDRSortKey> keys;
        QStringList groups;
    };
    std::vector<Case> cases;
    for (const char* field : {"CallID", "NeverDelete", "OriginationName", "OriginationNumber", "Memo",
                              "StartTime", "CalledName"}) {
        cases.push_back({{up(field)}, {}});
        cases.push_back({{down(field)}, {}});
    }
    cases.push_back({{up("CallID")}, {"OriginationName"}});
    cases.push_back({{down("OriginationName")}, {"OriginationName"}});
    cases.push_back({{up("CallID")}, {"StartTime"}});
    cases.push_back({{down("StartTime")}, {"StartTime", "CalledName"}});
    cases.push_back({{up("CalledName"), down("NeverDelete"), up("OriginationNumber")}, {}});
    cases.push_back({{down("Memo"), up("StartTime")}, {"OriginationName"}});
    for (const Case& c : cases) {
        FProxy.SetGroupFields(c.groups);
        FProxy.SetSortKeys(c.keys);
        QString name = c.groups.join(u'+');
        for (const CDRSortKey& key : c.keys)
            name +=
                QStringLiteral(" %1 %2").arg(key.fieldName, key.order == Qt::AscendingOrder ? "up" : "down");
        EXPECT_EQ(ShownTableRows(), ExpectedOrder(c.keys, c.groups)) << name.toStdString();
    }
}

// Every character of the Basic Multilingual Plane, and beyond it every character with a case and a sample of
// the others, each alone as a text: the ranks
// of a text column order them as comparing them without regard to case does, alike exactly where that
// comparison finds them equal.
TEST(SortRanksTest, TextRanksFollowTheComparisonWithoutRegardToCaseOfEveryCharacter)
{
    MemTable table(QStringLiteral("Characters"));
    const int field = table.addField(QStringLiteral("Text"), platform::MemFieldType::String, 2);
    table.open();
    for (char32_t character = 1; character < 0x110000; ++character) {
        const bool cased =
            QChar::toCaseFolded(character) != character || QChar::toUpper(character) != character;
        if (QChar::isSurrogate(character) || (character >= 0x10000 && !cased && character % 97 != 0))
            continue;
        const int row = table.append();
        table.setText(row, field, QString::fromUcs4(&character, 1));
        table.post();
    }
    const SortColumn column{field, platform::MemFieldType::String, false, false};
    const SortRanks ranks = RankRows(table, column);
    std::vector<int> rows(static_cast<size_t>(table.rowCount()));
    std::iota(rows.begin(), rows.end(), 0);
    const auto compare = [&](int left, int right) {
        return table.stringView(left, field).compare(table.stringView(right, field), Qt::CaseInsensitive);
    };
    std::stable_sort(rows.begin(), rows.end(), [&](int left, int right) { return compare(left, right) < 0; });
    int mismatches = 0;
    for (size_t i = 1; i < rows.size() && mismatches < 5; ++i) {
        const int order = compare(rows[i - 1], rows[i]);
        const std::uint32_t before = ranks[static_cast<size_t>(rows[i - 1])];
        const std::uint32_t after = ranks[static_cast<size_t>(rows[i])];
        if (order == 0 ? before != after : before >= after) {
            ++mismatches;
            ADD_FAILURE() << "U+" << std::hex << table.text(rows[i - 1], field).toUcs4().front() << " and U+"
                          << table.text(rows[i], field).toUcs4().front();
        }
    }
}

TEST_F(CDRFilterProxyModelTest, SelectionAndMappingFollowTheirTableRowsAcrossARefilter)
{
    FProxy.SetSortKeys({{QStringLiteral("CallID"), Qt::DescendingOrder}});
    EXPECT_EQ(ShownTableRows(), (std::vector<int>{4, 3, 2, 1, 0}));
    QItemSelectionModel selection(&FProxy);
    selection.setCurrentIndex(FProxy.index(2, 1),
                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    auto selectedTableRows = [&] {
        std::vector<int> rows;
        for (const QModelIndex& index : selection.selectedRows())
            rows.push_back(FProxy.TableRow(index));
        return rows;
    };

    GridFilterSources sources = Sources();
    sources.searchNumber = QStringLiteral("12");
    FProxy.SetGridFilter(BuildGridFilter(sources));
    EXPECT_EQ(ShownTableRows(), (std::vector<int>{4, 2, 0}));
    EXPECT_EQ(FProxy.TableRow(selection.currentIndex()), 2);
    EXPECT_EQ(selection.currentIndex().column(), 1);
    EXPECT_EQ(selectedTableRows(), (std::vector<int>{2}));
    for (const auto& [tableRow, shownRow] :
         {std::pair{4, 0}, std::pair{2, 1}, std::pair{0, 2}, std::pair{3, -1}})
        EXPECT_EQ(FProxy.mapFromSource(FSource.index(tableRow, 0)).row(), shownRow) << tableRow;

    sources.searchNumber = QStringLiteral("0301");
    FProxy.SetGridFilter(BuildGridFilter(sources));
    EXPECT_FALSE(selection.currentIndex().isValid());
    EXPECT_TRUE(selectedTableRows().empty());
}

TEST_F(CDRFilterProxyModelTest, FilterStaysInForceForTheNextDownload)
{
    GridFilterSources sources = Sources();
    sources.filterName = QStringLiteral("Eva Falk");
    FProxy.SetGridFilter(BuildGridFilter(sources));
    EXPECT_EQ(FProxy.rowCount(), 1);

    // A new download: detached, refilled with a field the server added, attached again.
    FSource.SetTable(nullptr);
    FTable.close();
    FTable.addField(QStringLiteral("Extra"), platform::MemFieldType::String, 500);
    FTable.open();
    for (const char* name : {"Eva Falk", "Carl Dahl", "Eva Falk"}) {
        const int row = FTable.append();
        FTable.setText(row, FTable.fieldNumber(u"OriginationName"), QString::fromLatin1(name));
        FTable.post();
    }
    FSource.SetTable(&FTable);
    EXPECT_EQ(ShownTableRows(), (std::vector<int>{0, 2}));
}

TEST(CDRFilterProxyModelPacking, ASearchTypedWhileTheNumbersArePackedShowsWhatItShowsAfterwards)
{
    MemTable table(QStringLiteral("CDRData"));
    DefineCDRFields(table);
    table.open();
    const int origination = table.fieldNumber(u"OriginationNumber");
    const int called = table.fieldNumber(u"CalledNumber");
    constexpr int Rows = 70000; // more than one turn of the event loop packs
    for (int i = 0; i < Rows; ++i) {
        const int row = table.append();
        table.setText(row, origination, QString::number(i * 7919 % 100003));
        table.setText(row, called, QString::number(i));
        table.post();
    }
    std::vector<int> expected;
    for (int row = 0; row < Rows; ++row) {
        if (table.text(row, origination).contains(u"12") || table.text(row, called).contains(u"12"))
            expected.push_back(row);
    }
    MemTableModel source(nullptr);
    CDRFilterProxyModel proxy(nullptr);
    proxy.SetSourceTableModel(&source);
    source.SetTable(&table); // attached: the packing begins, a slice a turn
    QCoreApplication::processEvents();
    auto shownTableRows = [&] {
        std::vector<int> rows;
        for (int row = 0; row < proxy.rowCount(); ++row)
            rows.push_back(proxy.TableRow(proxy.index(row, 0)));
        return rows;
    };

    GridFilterSources sources;
    sources.searchNumber = QStringLiteral("12");
    proxy.SetGridFilter(BuildGridFilter(sources));
    EXPECT_EQ(shownTableRows(), expected);

    for (int turn = 0; turn < 10; ++turn)
        QCoreApplication::processEvents();
    proxy.SetGridFilter(GridFilter());
    proxy.SetGridFilter(BuildGridFilter(sources));
    EXPECT_EQ(shownTableRows(), expected);
}

TEST_F(CDRFilterProxyModelTest, HeadersShowTheGridCaptions)
{
    auto caption = [this](const char* field) {
        return FProxy
            .headerData(FTable.fieldNumber(QString::fromLatin1(field)), Qt::Horizontal, Qt::DisplayRole)
            .toString();
    };
    EXPECT_EQ(caption("QueueID"), QStringLiteral("Orvanta group"));
    EXPECT_EQ(caption("CallType"), QStringLiteral("Type"));
    EXPECT_EQ(caption("CalltypeID"), QStringLiteral("Calltype"));
    EXPECT_EQ(caption("NeverDelete"), QString());
    EXPECT_EQ(caption("StartTime"), QStringLiteral("StartTime"));
    // Fields the grid has no column for keep their own label.
    EXPECT_EQ(caption("DestinationNumber"), QStringLiteral("DestinationNumber"));
    const QVariant alignment =
        FProxy.headerData(FTable.fieldNumber(u"WaitTime"), Qt::Horizontal, Qt::TextAlignmentRole);
    EXPECT_TRUE(alignment.value<Qt::Alignment>().testFlag(Qt::AlignRight));
}

} // namespace
