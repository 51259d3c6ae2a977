#include "platform/mem_table.h"

#include <QLocale>
#include <gtest/gtest.h>

using platform::MemFieldType;
using platform::MemTable;
using platform::MemTableError;
using platform::Timestamp;

namespace {

// A table shaped like the call records: a number, a size, a start, a short text.
class MemTableTest : public ::testing::Test
{
protected:
    MemTableTest()
    {
        callId = table.addField(QStringLiteral("CallID"), MemFieldType::Integer);
        flag = table.addField(QStringLiteral("NeverDelete"), MemFieldType::SmallInt);
        start = table.addField(QStringLiteral("StartTime"), MemFieldType::DateTime);
        pin = table.addField(QStringLiteral("Pin"), MemFieldType::String, 5);
        table.open();
    }

    int addRow(int id, const QString& pinText = {})
    {
        const int row = table.append();
        table.setText(row, callId, QString::number(id));
        table.setText(row, pin, pinText);
        table.post();
        return row;
    }

    // Gives the other table the fields of this one, and opens it.
    void addOurFields(MemTable& other) const
    {
        for (int field = 0; field < table.fieldCount(); ++field)
            other.addField(table.field(field).name(), table.field(field).type(), table.field(field).size());
        other.open();
    }

    QList<int> callIds() const
    {
        QList<int> ids;
        for (int row = 0; row < table.rowCount(); ++row)
            ids.append(table.isNull(row, callId) ? -1 : static_cast<int>(table.integer(row, callId)));
        return ids;
    }

    MemTable table{QStringLiteral("CDRData")};
    int callId = -1;
    int flag = -1;
    int start = -1;
    int pin = -1;
};

} // namespace

TEST_F(MemTableTest, FindsFieldsWithoutRegardToCase)
{
    EXPECT_EQ(table.fieldIndex(u"callid"), callId);
    EXPECT_EQ(table.fieldIndex(u"STARTTIME"), start);
    EXPECT_EQ(table.fieldIndex(u"Remark"), -1);
    EXPECT_THROW(table.fieldNumber(u"Remark"), MemTableError);
    EXPECT_THROW(table.addField(QStringLiteral("PIN"), MemFieldType::String, 20), MemTableError);
    EXPECT_THROW(table.addField(QString(), MemFieldType::String, 20), MemTableError);
}

TEST_F(MemTableTest, NewRowsStartNullAndCountOnlyOncePosted)
{
    const int row = table.append();
    EXPECT_EQ(row, 0);
    EXPECT_EQ(table.rowCount(), 0);
    EXPECT_TRUE(table.hasPendingRow());
    for (int field = 0; field < table.fieldCount(); ++field) {
        EXPECT_TRUE(table.isNull(row, field));
        EXPECT_FALSE(table.value(row, field).isValid());
        EXPECT_EQ(table.text(row, field), QString());
    }
    table.post();
    EXPECT_EQ(table.rowCount(), 1);
    EXPECT_EQ(table.currentRow(), 0);
    EXPECT_THROW(table.post(), MemTableError); // nothing pending any more
    EXPECT_THROW(table.isNull(1, callId), MemTableError);
}

TEST_F(MemTableTest, FieldAddedToAnOpenTableIsNullInEarlierRows)
{
    addRow(17);
    const int remark = table.addField(QStringLiteral("Remark"), MemFieldType::String, 500);
    EXPECT_TRUE(table.isNull(0, remark));
    const int row = table.append();
    table.setText(row, remark, u"late");
    table.post();
    EXPECT_EQ(table.string(1, remark), QStringLiteral("late"));
}

TEST_F(MemTableTest, TextConvertsByFieldType)
{
    struct Case
    {
        const char* field;
        QString text;
        bool converts;
        QVariant stored;
    };
    const Case cases[] = {
        {"Pin", QStringLiteral("abc"), true, QStringLiteral("abc")},
        {"Pin", QStringLiteral("abcdefgh"), true, QStringLiteral("abcde")}, // cut to the field's size
        {"Pin", QString(), true, QVariant()},
        {"CallID", QStringLiteral("2147483647"), true, 2147483647},
        {"CallID", QStringLiteral("-2147483648"), true, -2147483647 - 1},
        {"CallID", QStringLiteral("2147483648"), false, QVariant()},
        {"CallID", QStringLiteral("12a"), false, QVariant()},
        {"CallID", QStringLiteral("1.5"), false, QVariant()},
        {"NeverDelete", QStringLiteral("32767"), true, 32767},
        {"NeverDelete", QStringLiteral("32768"), false, QVariant()},
        {"NeverDelete", QStringLiteral("-32769"), false, QVariant()},
        {"StartTime", QStringLiteral("03-05-2024"), false, QVariant()}, // dates take no text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 <- %2").arg(QLatin1String(c.field), c.text).toStdString());
        const int row = table.append();
        const int field = table.fieldNumber(QString::fromLatin1(c.field));
        EXPECT_EQ(table.setText(row, field, c.text), c.converts);
        EXPECT_EQ(table.value(row, field), c.stored);
        table.cancel();
    }
}

TEST_F(MemTableTest, FailedConversionKeepsTheEarlierValue)
{
    const int row = table.append();
    ASSERT_TRUE(table.setText(row, callId, u"42"));
    EXPECT_FALSE(table.setText(row, callId, u"x"));
    EXPECT_EQ(table.integer(row, callId), 42);
    EXPECT_THROW(table.setValue(row, callId, QStringLiteral("x")), MemTableError);
    EXPECT_EQ(table.integer(row, callId), 42);
    EXPECT_TRUE(table.setText(row, callId, u""));
    EXPECT_TRUE(table.isNull(row, callId));
}

TEST_F(MemTableTest, TimestampFieldsKeepTheirPartOfTheValue)
{
    const int day = table.addField(QStringLiteral("Day"), MemFieldType::Date);
    const int clock = table.addField(QStringLiteral("Clock"), MemFieldType::Time);
    const Timestamp value = Timestamp::fromDateAndTime(QDate(2024, 3, 5), QTime(14, 7, 9, 123));
    const int row = table.append();
    table.setTimestamp(row, start, value);
    table.setTimestamp(row, day, value);
    table.setTimestamp(row, clock, value);
    EXPECT_EQ(table.timestamp(row, start), value);
    EXPECT_EQ(table.timestamp(row, day), value.datePart());
    EXPECT_EQ(table.timestamp(row, clock), Timestamp::fromTimeOfDay(QTime(14, 7, 9, 123)));
    EXPECT_EQ(table.value(row, start).value<Timestamp>(), value);
    EXPECT_THROW(table.setTimestamp(row, pin, value), MemTableError);
    EXPECT_THROW(table.integer(row, start), MemTableError);
    EXPECT_THROW(table.timestamp(row, callId), MemTableError);
    EXPECT_THROW(table.string(row, callId), MemTableError);

    table.setValue(row, start, QDateTime(QDate(2024, 3, 6), QTime(8, 0)));
    EXPECT_EQ(table.timestamp(row, start), Timestamp::fromDateAndTime(QDate(2024, 3, 6), QTime(8, 0)));
    table.setValue(row, start, QVariant());
    EXPECT_TRUE(table.isNull(row, start));
    EXPECT_THROW(table.setValue(row, start, 5), MemTableError);
}

// A reader of many rows remembers each day's date and each time of day: every value still reads as text()
// gives it, the same day at other times, the same time on other days, midnight and null among them.
TEST_F(MemTableTest, RememberedTimestampTextsReadAsTheValuesOwnTexts)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    const int day = table.addField(QStringLiteral("Day"), MemFieldType::Date);
    const int clock = table.addField(QStringLiteral("Clock"), MemFieldType::Time);
    const Timestamp values[] = {
        Timestamp::fromDateAndTime(QDate(2024, 3, 5), QTime(14, 7, 9)),
        Timestamp::fromDateAndTime(QDate(2024, 3, 5), QTime(14, 7, 10)),
        Timestamp::fromDateAndTime(QDate(2024, 3, 6), QTime(14, 7, 9)),
        Timestamp::fromDateAndTime(QDate(2024, 3, 6), QTime(0, 0)),
        Timestamp::fromDateAndTime(QDate(2024, 3, 5), QTime(0, 0, 0, 1)),
    };
    for (const Timestamp value : values) {
        const int row = addRow(1, QStringLiteral("x"));
        for (const int field : {start, day, clock})
            table.setTimestamp(row, field, value);
    }
    addRow(2);
    platform::TimestampTexts texts;
    for (int row = 0; row < table.rowCount(); ++row) {
        for (int field = 0; field < table.fieldCount(); ++field)
            EXPECT_EQ(table.text(row, field, texts), table.text(row, field)) << row << " " << field;
    }
    EXPECT_EQ(table.text(0, start, texts), QStringLiteral("05/03/2024 14:07:09"));
    EXPECT_EQ(table.text(3, start, texts), QStringLiteral("06/03/2024"));
    QLocale::setDefault(QLocale::system());
}

TEST_F(MemTableTest, BeforePostHookSeesAndChangesEachAppendedRow)
{
    QList<int> seen;
    table.setBeforePost([&](MemTable& t, int row) {
        seen.append(static_cast<int>(t.integer(row, callId)));
        t.setText(row, pin, t.string(row, pin).toUpper());
    });
    addRow(1, QStringLiteral("ab"));
    addRow(2, QStringLiteral("cd"));
    EXPECT_EQ(seen, QList<int>({1, 2}));
    EXPECT_EQ(table.string(0, pin), QStringLiteral("AB"));

    // A later change of a stored row does not run the hook again.
    table.setText(0, pin, u"xy");
    EXPECT_EQ(table.string(0, pin), QStringLiteral("xy"));
    EXPECT_EQ(seen.size(), 2);
}

TEST_F(MemTableTest, FailingHookDropsTheRowAndReportsTheFailure)
{
    table.setBeforePost([&](MemTable& t, int row) {
        if (t.integer(row, callId) == 2)
            throw std::runtime_error("refused");
    });
    addRow(1);
    EXPECT_THROW(addRow(2), std::runtime_error);
    EXPECT_FALSE(table.hasPendingRow());
    addRow(3);
    EXPECT_EQ(callIds(), QList<int>({1, 3}));
    EXPECT_EQ(table.recId(1), 3); // record numbers are not given out twice
}

TEST_F(MemTableTest, CloseDropsRowsButKeepsFieldsAndIndexes)
{
    addRow(1);
    table.addIndex(QStringLiteral("CallID"));
    table.close();
    EXPECT_FALSE(table.isOpen());
    EXPECT_EQ(table.rowCount(), 0);
    EXPECT_EQ(table.fieldCount(), 4);
    EXPECT_EQ(table.indexes(), QStringList({QStringLiteral("CallID")}));
    EXPECT_THROW(table.append(), MemTableError);
    table.open();
    table.open();
    addRow(5);
    EXPECT_EQ(table.recId(0), 1);
    EXPECT_EQ(table.findIndexed(callId, 5), 0);
}

TEST_F(MemTableTest, CurrentRowStopsPastTheLastRow)
{
    addRow(1);
    addRow(2);
    EXPECT_EQ(table.currentRow(), 1);
    table.first();
    EXPECT_FALSE(table.eof());
    table.setCurrentRow(99);
    EXPECT_EQ(table.currentRow(), 2);
    EXPECT_TRUE(table.eof());
}

TEST_F(MemTableTest, SortPutsNullsFirstAndKeepsTheOrderOfEqualValues)
{
    addRow(30, QStringLiteral("a"));
    addRow(10, QStringLiteral("b"));
    table.append();
    table.post(); // a row without a call ID
    addRow(10, QStringLiteral("c"));
    addRow(20, QStringLiteral("d"));
    table.sortBy(callId);
    EXPECT_EQ(callIds(), QList<int>({-1, 10, 10, 20, 30}));
    EXPECT_EQ(table.string(1, pin), QStringLiteral("b"));
    EXPECT_EQ(table.string(2, pin), QStringLiteral("c"));
    EXPECT_EQ(table.recId(0), 3); // the record number travels with its row
    EXPECT_EQ(table.recId(4), 1);

    table.sortBy(pin);
    EXPECT_EQ(callIds(), QList<int>({-1, 30, 10, 10, 20}));
}

TEST_F(MemTableTest, SortedByFollowsEveryChangeOfTheRows)
{
    addRow(20, QStringLiteral("a"));
    addRow(10, QStringLiteral("b"));
    EXPECT_FALSE(table.isSortedBy(callId));
    EXPECT_TRUE(table.isSortedBy(pin));
    table.sortBy(callId);
    EXPECT_TRUE(table.isSortedBy(callId));
    EXPECT_FALSE(table.isSortedBy(pin));

    table.setText(0, callId, u"30"); // a changed value
    EXPECT_FALSE(table.isSortedBy(callId));
    table.sortBy(callId);
    addRow(5); // a posted row
    EXPECT_FALSE(table.isSortedBy(callId));
    table.sortBy(callId);
    table.setNull(0, callId); // nulls come first
    EXPECT_TRUE(table.isSortedBy(callId));
    table.setNull(2, callId);
    EXPECT_FALSE(table.isSortedBy(callId));
}

TEST_F(MemTableTest, IndexFindsTheFirstRowOfAValueAndFollowsChanges)
{
    addRow(17);
    addRow(18);
    addRow(17);
    EXPECT_THROW(table.findIndexed(callId, 17), MemTableError);
    table.addIndex(QStringLiteral("callid"));
    table.addIndex(QStringLiteral("CallID"));
    EXPECT_EQ(table.indexes(), QStringList({QStringLiteral("CallID")}));
    EXPECT_THROW(table.addIndex(QStringLiteral("Remark")), MemTableError);

    EXPECT_EQ(table.findIndexed(callId, 17), 0);
    EXPECT_EQ(table.findIndexed(callId, QStringLiteral("18")), 1);
    EXPECT_EQ(table.findIndexed(callId, 99), -1);
    EXPECT_EQ(table.findIndexed(callId, QStringLiteral("x")), -1);

    table.setText(0, callId, u"19");
    EXPECT_EQ(table.findIndexed(callId, 17), 2);
    table.sortBy(callId);
    EXPECT_EQ(table.findIndexed(callId, 19), 2);
    addRow(5);
    EXPECT_EQ(table.findIndexed(callId, 5), 3);

    table.clearIndexes();
    EXPECT_TRUE(table.indexes().isEmpty());
}

TEST_F(MemTableTest, CopyTakesFieldsLabelsAndPostedRowsOnly)
{
    table.field(pin).setDisplayLabel(QStringLiteral("Pin code"));
    addRow(17, QStringLiteral("x"));
    addRow(18);
    table.append(); // pending, not part of the table yet
    table.setText(2, callId, u"19");

    MemTable mirror(QStringLiteral("MirrorDatabase"));
    mirror.addField(QStringLiteral("CallID"), MemFieldType::Integer);
    mirror.addField(QStringLiteral("Other"), MemFieldType::String, 20);
    mirror.copyFrom(table);

    EXPECT_TRUE(mirror.isOpen());
    ASSERT_EQ(mirror.fieldCount(), 4);
    EXPECT_EQ(mirror.fieldIndex(u"Other"), -1);
    EXPECT_EQ(mirror.field(pin).displayLabel(), QStringLiteral("Pin code"));
    EXPECT_EQ(mirror.field(callId).displayLabel(), QStringLiteral("CallID"));
    ASSERT_EQ(mirror.rowCount(), 2);
    EXPECT_FALSE(mirror.hasPendingRow());
    EXPECT_EQ(mirror.string(0, pin), QStringLiteral("x"));

    // The copy stands on its own.
    table.cancel();
    table.setText(0, pin, u"y");
    EXPECT_EQ(mirror.string(0, pin), QStringLiteral("x"));
    mirror.append();
    EXPECT_TRUE(mirror.isNull(2, callId)); // not the original's pending value
    mirror.post();
    EXPECT_EQ(mirror.recId(2), 4);
    EXPECT_EQ(table.rowCount(), 2);
}

TEST_F(MemTableTest, CopyAndOriginalNeverSeeEachOthersLaterChanges)
{
    addRow(17, QStringLiteral("x"));
    addRow(18, QStringLiteral("y"));
    MemTable mirror;
    mirror.copyFrom(table);
    table.close();
    table.open();
    addRow(5, QStringLiteral("z"));
    ASSERT_EQ(mirror.rowCount(), 2);
    EXPECT_EQ(mirror.string(1, pin), QStringLiteral("y"));

    MemTable second;
    second.copyFrom(mirror);
    mirror.setText(0, pin, u"zz");
    mirror.sortBy(pin);
    EXPECT_EQ(second.string(0, pin), QStringLiteral("x"));
    EXPECT_EQ(second.integer(0, callId), 17);
    EXPECT_EQ(mirror.integer(0, callId), 18);
    EXPECT_EQ(table.string(0, pin), QStringLiteral("z"));
}

TEST_F(MemTableTest, ChangedTextsKeepEveryOtherRowIntact)
{
    addRow(1, QStringLiteral("aa"));
    addRow(2, QStringLiteral("bbb"));
    addRow(3, QStringLiteral("c"));
    table.setText(1, pin, u"b");                               // shorter, in place
    table.setText(0, pin, u"aaaaa");                           // longer, moved to the end
    table.setText(2, pin, u"cccc");                            // longer, the last text grows where it is
    table.setText(0, pin, table.stringView(0, pin).sliced(1)); // a text of the table itself
    table.setText(1, pin, table.stringView(2, pin));
    EXPECT_EQ(table.string(0, pin), QStringLiteral("aaaa"));
    EXPECT_EQ(table.string(1, pin), QStringLiteral("cccc"));
    EXPECT_EQ(table.string(2, pin), QStringLiteral("cccc"));
    table.setText(2, pin, u"");
    EXPECT_TRUE(table.isNull(2, pin));
    EXPECT_EQ(table.string(1, pin), QStringLiteral("cccc"));
}

TEST_F(MemTableTest, ACancelledRowLeavesNothingForTheNextOne)
{
    addRow(1, QStringLiteral("a"));
    const int row = table.append();
    table.setText(row, callId, u"2");
    table.setText(row, pin, u"bb");
    table.setTimestamp(row, start, Timestamp::fromDateAndTime(QDate(2024, 3, 5)));
    table.cancel();
    const int next = table.append();
    EXPECT_EQ(next, row);
    for (int field = 0; field < table.fieldCount(); ++field)
        EXPECT_TRUE(table.isNull(next, field)) << field;
}

// Thousands of rows cross the blocks in which rows are added and make the table's buffers large enough
// for huge pages; every value must survive growing, a field added late, cancelling, sorting and copying.
TEST_F(MemTableTest, LargeTablesKeepEveryValue)
{
    constexpr int rows = 40000;
    const QString longText = QStringLiteral("text of sixty characters, enough for a large text buffer ..");
    const int remark = table.addField(QStringLiteral("Remark"), MemFieldType::String, 100);
    auto expectRow = [&](const MemTable& t, int row, int id) {
        ASSERT_EQ(t.integer(row, callId), id) << row;
        EXPECT_EQ(t.isNull(row, flag), id % 3 != 0) << row;
        EXPECT_EQ(t.timestamp(row, start), Timestamp::fromMilliseconds(id * qint64{1000})) << row;
        EXPECT_EQ(t.stringView(row, pin), QString::number(id % 100000)) << row;
        EXPECT_EQ(t.stringView(row, remark), longText + QString::number(id)) << row;
    };
    auto appendRow = [&](int id) {
        const int row = table.append();
        table.setText(row, callId, QString::number(id));
        if (id % 3 == 0)
            table.setText(row, flag, u"1");
        table.setTimestamp(row, start, Timestamp::fromMilliseconds(id * qint64{1000}));
        table.setText(row, pin, QString::number(id % 100000));
        table.setText(row, remark, longText + QString::number(id));
    };
    table.reserveRows(100); // far too little: appending must grow on its own
    for (int id = 0; id < rows; ++id) {
        if (id % 1000 == 999) {
            appendRow(-id); // dropped, and the row appended again
            table.cancel();
        }
        appendRow(id);
        table.post();
    }
    ASSERT_EQ(table.rowCount(), rows);
    const int late = table.addField(QStringLiteral("Late"), MemFieldType::Integer);
    for (int row = 0; row < rows; row += 997)
        expectRow(table, row, row);
    EXPECT_TRUE(table.isNull(rows - 1, late));

    MemTable copy;
    copy.copyFrom(table);
    table.sortBy(start);
    table.setText(0, pin, u"changed");
    EXPECT_EQ(copy.rowCount(), rows);
    for (int row = 1; row < rows; row += 991) {
        expectRow(copy, row, row);
        expectRow(table, row, row);
    }
    EXPECT_EQ(copy.string(0, pin), QStringLiteral("0"));
}

// Rows beyond the first page of a column: stored values survive the pages added after them, and a copy
// shares the pages until either table changes one of them.
TEST_F(MemTableTest, RowsOnLaterPagesKeepTheirValuesAndCopiesStayApart)
{
    const int rows = platform::CellColumns::pageRows + 1000;
    for (int id = 0; id < rows; ++id) {
        const int row = table.append();
        table.setText(row, callId, QString::number(id));
        if (id % 3 == 0)
            table.setText(row, flag, u"1");
        table.setText(row, pin, QString::number(id % 7));
        table.post();
    }
    MemTable copy;
    copy.copyFrom(table);
    const int last = rows - 1;
    table.setText(last, callId, u"-1");
    table.setNull(last - 1, flag);
    table.setText(0, pin, u"new");
    copy.setText(1, callId, u"-2");

    EXPECT_EQ(table.integer(last, callId), -1);
    EXPECT_EQ(copy.integer(last, callId), last);
    EXPECT_TRUE(table.isNull(last - 1, flag));
    EXPECT_EQ(copy.isNull(last - 1, flag), (last - 1) % 3 != 0);
    EXPECT_EQ(table.string(0, pin), QStringLiteral("new"));
    EXPECT_EQ(copy.string(0, pin), QStringLiteral("0"));
    EXPECT_EQ(table.integer(1, callId), 1);
    EXPECT_EQ(copy.integer(1, callId), -2);
    for (int row = 2; row < last - 1; row += 997) {
        for (const MemTable* rowsOf : {&table, &copy}) {
            ASSERT_EQ(rowsOf->integer(row, callId), row);
            EXPECT_EQ(rowsOf->isNull(row, flag), row % 3 != 0) << row;
            EXPECT_EQ(rowsOf->stringView(row, pin), QString::number(row % 7)) << row;
        }
    }
}

// Rows that hold equal texts keep theirs when one of them changes, whether shorter, longer or last.
TEST_F(MemTableTest, EqualTextsStayWhenOneRowChanges)
{
    for (int id = 0; id < 100; ++id)
        addRow(id, QStringLiteral("ab"));
    table.setText(5, pin, u"x");
    table.setText(7, pin, u"abcd");
    table.setText(99, pin, u"q");
    table.setText(98, pin, u"ab");
    table.setText(98, pin, u"abc");
    for (int row = 0; row < 100; ++row) {
        const QString expected = row == 5    ? QStringLiteral("x")
                                 : row == 7  ? QStringLiteral("abcd")
                                 : row == 99 ? QStringLiteral("q")
                                 : row == 98 ? QStringLiteral("abc")
                                             : QStringLiteral("ab");
        EXPECT_EQ(table.string(row, pin), expected) << row;
    }
}

// Rows appended in blocks: written without checks, posted together, each passing the row hook or all of
// them passing the rows hook once.
TEST_F(MemTableTest, RowsAppendedInABlockArePostedInOrder)
{
    struct Case
    {
        const char* name;
        bool rowsHook;
        int failAt; // the call ID the hook refuses; 0: none
        QList<int> expected;
    };
    const Case cases[] = {
        {"row by row", false, 0, {1, 2, 3}},
        {"row by row, the rows before a refused one stay", false, 2, {1}},
        {"all at once", true, 0, {1, 2, 3}},
        {"all at once, a refusal drops them all", true, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        table.close();
        table.open();
        QList<int> seen;
        const auto refuse = [&](MemTable& t, int row) {
            seen.append(static_cast<int>(t.integer(row, callId)));
            if (t.integer(row, callId) == c.failAt)
                throw std::runtime_error("refused");
        };
        if (c.rowsHook) {
            table.setBeforePostRows([&](MemTable& t, int firstRow, int rowCount) {
                EXPECT_EQ(firstRow, t.rowCount());
                EXPECT_EQ(rowCount, t.pendingRows());
                for (int row = firstRow; row < firstRow + rowCount; ++row)
                    refuse(t, row);
            });
        } else {
            table.setBeforePost(refuse);
        }
        ASSERT_EQ(table.appendRows(4), 4);
        for (int row = 0; row < 4; ++row)
            EXPECT_TRUE(table.putText(row, callId, QString::number(row + 1)));
        EXPECT_TRUE(table.putText(0, pin, u"abcdefg"));
        EXPECT_FALSE(table.putText(1, flag, u"70000"));
        if (c.failAt != 0) {
            EXPECT_THROW(table.postRows(3), std::runtime_error);
        } else {
            table.postRows(3); // the fourth row is dropped
        }
        EXPECT_FALSE(table.hasPendingRow());
        EXPECT_EQ(callIds(), c.expected);
        EXPECT_EQ(seen.size(), c.failAt != 0 ? 2 : 3);
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(table.string(0, pin), QStringLiteral("abcde")); // cut to the field's size
            EXPECT_TRUE(table.isNull(0, flag));
        }
        // On the last posted row, or past the rows where the refused one was.
        EXPECT_EQ(table.currentRow(), c.failAt != 0 ? table.rowCount() : table.rowCount() - 1);
    }
}

// A block never crosses a page of rows, and rows added after a close come back empty although the
// emptied table keeps its pages.
TEST_F(MemTableTest, BlocksStopAtAPageAndStartEmptyAfterAClose)
{
    constexpr int pageRows = platform::CellColumns::pageRows;
    table.reserveRows(pageRows + 10);
    while (table.rowCount() < pageRows - 3) {
        const int first = table.rowCount();
        const int rows = table.appendRows(pageRows - 3 - first);
        for (int row = first; row < first + rows; ++row) {
            table.putText(row, pin, u"full");
            table.putTimestamp(row, start, Timestamp::fromDateAndTime(QDate(2024, 3, 5)));
        }
        table.postRows(rows);
    }
    EXPECT_EQ(table.rowCount(), pageRows - 3);
    EXPECT_EQ(table.appendRows(10), 3);
    table.postRows(3);
    EXPECT_EQ(table.appendRows(10), 10);
    table.cancel();

    table.close();
    table.open();
    ASSERT_EQ(table.appendRows(100), 100);
    table.postRows(100);
    for (int row = 0; row < 100; ++row) {
        for (int field = 0; field < table.fieldCount(); ++field)
            ASSERT_TRUE(table.isNull(row, field)) << row << " " << field;
    }
}

// Another table's rows appended after rows already here, across a page of rows on either side: every
// value, null and text arrives, the other table's texts are taken over without moving those stored here,
// and the hook sees the rows in blocks.
TEST_F(MemTableTest, RowsOfAnotherTableAreAppendedWithEveryValue)
{
    constexpr int pageRows = platform::CellColumns::pageRows;
    constexpr int otherRows = pageRows + 70;
    MemTable other(QStringLiteral("CDRData"));
    addOurFields(other);
    for (int id = 0; id < otherRows; ++id) {
        const int row = other.append();
        if (id % 3 != 0)
            other.setText(row, callId, QString::number(id));
        if (id % 5 == 0)
            other.setText(row, flag, u"1");
        if (id % 7 != 0)
            other.setText(row, pin, QString::number(id % 1000));
        other.post();
    }
    for (int id = 0; id < pageRows - 37; ++id)
        addRow(-1 - id, QStringLiteral("here"));
    const int rowsBefore = table.rowCount();
    int largestBlock = 0;
    table.setBeforePostRows([&](MemTable&, int, int rows) { largestBlock = std::max(largestBlock, rows); });

    table.appendRowsOf(other, 128);

    EXPECT_EQ(other.rowCount(), 0);
    EXPECT_EQ(largestBlock, 128);
    ASSERT_EQ(table.rowCount(), rowsBefore + otherRows);
    EXPECT_EQ(table.string(rowsBefore - 1, pin), QStringLiteral("here"));
    EXPECT_EQ(table.integer(rowsBefore - 1, callId), -rowsBefore);
    for (int id = 0; id < otherRows; ++id) {
        const int row = rowsBefore + id;
        ASSERT_EQ(table.isNull(row, callId), id % 3 == 0) << id;
        if (id % 3 != 0) {
            ASSERT_EQ(table.integer(row, callId), id) << id;
        }
        ASSERT_EQ(table.isNull(row, flag), id % 5 != 0) << id;
        ASSERT_EQ(table.string(row, pin), id % 7 != 0 ? QString::number(id % 1000) : QString()) << id;
        ASSERT_EQ(table.recId(row), row + 1) << id;
    }
}

// The texts of another table may lie on a page smaller than a whole one, which grows as texts follow: a
// value set from a text on that page is read before the page moves.
TEST_F(MemTableTest, AValueSetFromATextTakenOverIsKeptWhenItsPageGrows)
{
    const int remark = table.addField(QStringLiteral("Remark"), MemFieldType::String, 100);
    MemTable other(QStringLiteral("CDRData"));
    addOurFields(other);
    const QString text = QStringLiteral("a text of fifty-eight characters, and so on until full #");
    for (int id = 10; id < 27; ++id) { // 986 characters, most of a first page of 1,024
        other.append();
        other.setText(other.rowCount(), remark, text + QString::number(id));
        other.post();
    }
    addRow(1, QStringLiteral("here"));
    table.appendRowsOf(other, 128);

    const int last = table.rowCount() - 1;
    table.setText(0, remark, table.stringView(last, remark));
    EXPECT_EQ(table.string(0, remark), text + QStringLiteral("26"));
    EXPECT_EQ(table.string(last, remark), text + QStringLiteral("26"));
    EXPECT_EQ(table.string(0, pin), QStringLiteral("here"));
}
