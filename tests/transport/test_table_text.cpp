#include "platform/mem_table.h"
#include "transport/table_text.h"
#include "transport/wire_date_time.h"

#include <QLocale>
#include <gtest/gtest.h>

using platform::MemFieldType;
using platform::MemTable;
using platform::MemTableError;
using platform::Timestamp;

namespace {

const QString null = QStringLiteral("<null>");

Timestamp at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0)
{
    return Timestamp::fromDateAndTime(QDate(year, month, day), QTime(hour, minute, second, ms));
}

// A table like the call records, with one field of each type the loader treats apart.
class TableTextTest : public ::testing::Test
{
protected:
    TableTextTest()
    {
        table.addField(QStringLiteral("CallID"), MemFieldType::Integer);
        table.addField(QStringLiteral("Size"), MemFieldType::Integer);
        table.addField(QStringLiteral("NeverDelete"), MemFieldType::SmallInt);
        table.addField(QStringLiteral("StartTime"), MemFieldType::DateTime);
        table.addField(QStringLiteral("Day"), MemFieldType::Date);
        table.addField(QStringLiteral("At"), MemFieldType::Time);
        table.addField(QStringLiteral("State"), MemFieldType::String, 10);
    }

    // Each row as its values in the given fields; timestamps in the wire format, null as <null>.
    QList<QStringList> rows(const QStringList& fieldNames) const
    {
        QList<QStringList> result;
        for (int row = 0; row < table.rowCount(); ++row) {
            QStringList values;
            for (const QString& name : fieldNames) {
                const int field = table.fieldNumber(name);
                if (table.isNull(row, field))
                    values.append(null);
                else if (table.field(field).isTimestamp())
                    values.append(WireDateTimeToText(table.timestamp(row, field)));
                else
                    values.append(table.text(row, field));
            }
            result.append(values);
        }
        return result;
    }

    MemTable table{QStringLiteral("CDRData")};
};

struct LoadCase
{
    const char* name;
    QString payload;
    QStringList fields;
    QList<QStringList> expected;
};

} // namespace

TEST_F(TableTextTest, LoadsRowsValueByValue)
{
    const LoadCase cases[] = {
        {"trailing semicolon leaves no empty last item",
         QStringLiteral("CallID;Size<@>17;2048<@>18;"),
         {"CallID", "Size"},
         {{"17", "2048"}, {"18", null}}},
        {"empty value between semicolons is null",
         QStringLiteral("CallID;State;Size<@>17;;5"),
         {"CallID", "State", "Size"},
         {{"17", null, "5"}}},
        {"leading semicolon gives an empty first item",
         QStringLiteral("CallID;Size<@>;5"),
         {"CallID", "Size"},
         {{null, "5"}}},
        {"header names match without regard to case, in header order",
         QStringLiteral("size;CALLID<@>1;2"),
         {"CallID", "Size"},
         {{"2", "1"}}},
        {"CR, LF and CR LF end records too",
         QStringLiteral("CallID\r1\n2\r\n3<@>4"),
         {"CallID"},
         {{"1"}, {"2"}, {"3"}, {"4"}}},
        {"two separators in a row give a row of nulls",
         QStringLiteral("CallID;Size<@>1;2<@><@>3;4"),
         {"CallID", "Size"},
         {{"1", "2"}, {null, null}, {"3", "4"}}},
        {"a separator followed by CR LF gives an empty record",
         QStringLiteral("CallID<@>1<@>\r\n2"),
         {"CallID"},
         {{"1"}, {null}, {"2"}}},
        {"a separator then LF is one line end", QStringLiteral("CallID<@>\n1"), {"CallID"}, {{"1"}}},
        {"a separator at the very end adds no record", QStringLiteral("CallID<@>1<@>"), {"CallID"}, {{"1"}}},
        {"escapes stand for semicolon, CR and LF in text",
         QStringLiteral("State<@>a¤b#13#10c"),
         {"State"},
         {{"a;b\r\nc"}}},
        {"escapes are exact", QStringLiteral("State<@>#1#10x#D"), {"State"}, {{"#1\nx#D"}}},
        {"text longer than the field is cut to its size",
         QStringLiteral("State<@>0123456789abc"),
         {"State"},
         {{"0123456789"}}},
        {"whole numbers that do not convert are null, the row still loads",
         QStringLiteral("CallID;Size;NeverDelete<@>abc;2147483648;32768<@>1;-2147483648;-32768"),
         {"CallID", "Size", "NeverDelete"},
         {{null, null, null}, {"1", "-2147483648", "-32768"}}},
        {"date-times drop their milliseconds",
         QStringLiteral("StartTime<@>03-05-2024 14:07:09.123<@>03-05-2024 14:07:09<@>03-05-2024"),
         {"StartTime"},
         {{"03-05-2024 14:07:09.000"}, {"03-05-2024 14:07:09.000"}, {"03-05-2024"}}},
        {"a date-time written year first cannot be read",
         QStringLiteral("StartTime;CallID<@>2024-03-05;7"),
         {"StartTime", "CallID"},
         {{null, "7"}}},
        {"a < that starts no separator is text",
         QStringLiteral("State;CallID<@>a<b;1<@><@x;2<@>x<@;3<@><;4<@>a<"),
         {"State", "CallID"},
         {{"a<b", "1"}, {"<@x", "2"}, {"x<@", "3"}, {"<", "4"}, {"a<", null}}},
        {"a semicolon before any line end leaves no empty item",
         QStringLiteral("CallID;Size<@>1;<@>2;\r\n3;\r4;\n;5;"),
         {"CallID", "Size"},
         {{"1", null}, {"2", null}, {"3", null}, {"4", null}, {null, "5"}}},
        {"escapes are undone only in the values that hold them",
         QStringLiteral("State;CallID;Size<@>#13;1;2<@>plain;#3;4<@>a\u00A4;5;6"),
         {"State", "CallID", "Size"},
         {{"\r", "1", "2"}, {"plain", null, "4"}, {"a;", "5", "6"}}},
        {"dates and times read in the wire format",
         QStringLiteral("Day;At<@>12-24-2023;14:07:09.123<@>12-24-2023 10:00;2:30 PM"),
         {"Day", "At"},
         {{"12-24-2023", "12-30-1899 14:07:09.000"}, {null, "12-30-1899 14:30:00.000"}}},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        table.close();
        FillMemDataFromText(table, c.payload, false);
        EXPECT_TRUE(table.isOpen());
        EXPECT_EQ(rows(c.fields), c.expected);
    }
}

TEST_F(TableTextTest, MissingHeaderNameAddsATextFieldOf500Characters)
{
    FillMemDataFromText(table, QStringLiteral("CallID;Remark<@>1;%1").arg(QString(600, QLatin1Char('r'))),
                        false);
    const int remark = table.fieldIndex(u"Remark");
    ASSERT_GE(remark, 0);
    EXPECT_EQ(table.field(remark).type(), MemFieldType::String);
    EXPECT_EQ(table.field(remark).size(), 500);
    EXPECT_EQ(table.string(0, remark).size(), 500);

    // The field stays for later loads, also when they append to the open table.
    FillMemDataFromText(table, QStringLiteral("CallID;REMARK;Extra<@>2;again;more"), false);
    EXPECT_EQ(table.fieldCount(), 9);
    EXPECT_EQ(rows({"Remark", "Extra"}).last(), QStringList({"again", "more"}));
    EXPECT_EQ(rows({"Extra"}).first(), QStringList({null}));
}

TEST_F(TableTextTest, ColumnWithoutAFieldNameIsDropped)
{
    FillMemDataFromText(table, QStringLiteral("CallID;;Size<@>1;lost;2"), false);
    EXPECT_EQ(table.fieldCount(), 7);
    EXPECT_EQ(rows({"CallID", "Size"}), QList<QStringList>({{"1", "2"}}));
}

TEST_F(TableTextTest, ReplaceDropsEarlierRowsAndAppendKeepsThem)
{
    FillMemDataFromText(table, QStringLiteral("CallID<@>1<@>2"), false);
    FillMemDataFromText(table, QStringLiteral("CallID<@>3"), false);
    EXPECT_EQ(rows({"CallID"}), QList<QStringList>({{"1"}, {"2"}, {"3"}}));
    FillMemDataFromText(table, QStringLiteral("CallID<@>4"), true);
    EXPECT_EQ(rows({"CallID"}), QList<QStringList>({{"4"}}));
}

TEST_F(TableTextTest, HeaderOnlyOpensTheTableWithoutRows)
{
    FillMemDataFromText(table, QStringLiteral("CallID<@>1"), false);
    FillMemDataFromText(table, QStringLiteral("CallID;Size"), false);
    EXPECT_EQ(table.rowCount(), 1);
    FillMemDataFromText(table, QStringLiteral("CallID;Size<@>"), true);
    EXPECT_TRUE(table.isOpen());
    EXPECT_EQ(table.rowCount(), 0);
}

TEST_F(TableTextTest, EmptyPayloadLeavesTheTableAsItWas)
{
    FillMemDataFromText(table, QString(), true);
    EXPECT_FALSE(table.isOpen());
    FillMemDataFromText(table, QStringLiteral("CallID<@>1"), false);
    FillMemDataFromText(table, QString(), true);
    EXPECT_TRUE(table.isOpen());
    EXPECT_EQ(table.rowCount(), 1);
}

TEST_F(TableTextTest, EveryRowPassesTheBeforePostHookAndTheTableEndsOnItsFirstRow)
{
    QList<qint64> posted;
    table.setBeforePost(
        [&](MemTable& t, int row) { posted.append(t.integer(row, t.fieldNumber(u"CallID"))); });
    FillMemDataFromText(table, QStringLiteral("CallID<@>5<@>6<@>7"), false);
    EXPECT_EQ(posted, QList<qint64>({5, 6, 7}));
    EXPECT_EQ(table.currentRow(), 0);
}

TEST_F(TableTextTest, FailureEndsTheLoadKeepingTheRowsPostedBefore)
{
    EXPECT_THROW(FillMemDataFromText(table, QStringLiteral("CallID;Size<@>1;2<@>3;4;5<@>6;7"), false),
                 MemTableError);
    EXPECT_FALSE(table.hasPendingRow());
    EXPECT_EQ(rows({"CallID", "Size"}), QList<QStringList>({{"1", "2"}}));

    table.setBeforePost([](MemTable& t, int row) {
        if (t.integer(row, t.fieldNumber(u"CallID")) == 9)
            throw std::runtime_error("post refused");
    });
    EXPECT_THROW(FillMemDataFromText(table, QStringLiteral("CallID<@>8<@>9<@>10"), true), std::runtime_error);
    EXPECT_EQ(rows({"CallID"}), QList<QStringList>({{"8"}}));
    EXPECT_THROW(FillMemDataFromTextInPieces(table, QStringLiteral("CallID<@>8<@>9<@>10"), true, 3),
                 std::runtime_error);
    EXPECT_EQ(rows({"CallID"}), QList<QStringList>({{"8"}}));

    // Refused in the first of many pieces, while the others wait to be read.
    QString manyRows = QStringLiteral("CallID");
    for (int id = 8; id < 300; ++id)
        manyRows += QStringLiteral("<@>%1").arg(id);
    EXPECT_THROW(FillMemDataFromTextInPieces(table, manyRows, true, 40), std::runtime_error);
    EXPECT_EQ(rows({"CallID"}), QList<QStringList>({{"8"}}));
}

// Hundreds of rows of every kind of value, ended by every kind of line end, so that values, escapes and
// separators fall on every side of where the loader looks at the text in pieces and stores rows in blocks.
TEST_F(TableTextTest, RowsSplitAnywhereLoadAsEachAlone)
{
    struct Case
    {
        const char* name;
        QString state, callId, startTime; // as sent
        QStringList expected;             // State, CallID, StartTime
    };
    const QString longText = QStringLiteral("0123456789").repeated(7);
    const Case cases[] = {
        {"plain values",
         u"plain"_qs,
         u"1"_qs,
         u"03-05-2024 14:07:09.123"_qs,
         {"plain", "1", "03-05-2024 14:07:09.000"}},
        {"escapes and an empty value",
         u"a\u00A4b#13#10"_qs,
         {},
         u"03-05-2024"_qs,
         {"a;b\r\n", null, "03-05-2024"}},
        {"values that do not convert", {}, u"x1"_qs, u"2024-03-05"_qs, {null, null, null}},
        {"characters beyond Latin-1 whose low byte is a marked one",
         u"\u013B\u013C\u010A\u010D\u0123\u01A4"_qs,
         u"-7"_qs,
         u"02-30-2024 10:00:00"_qs,
         {"\u013B\u013C\u010A\u010D\u0123\u01A4", "-7", null}},
        {"a long text and a number out of range",
         longText,
         u"2147483648"_qs,
         u"03-05-2024 14:07:09.5"_qs,
         {"0123456789", null, "03-05-2024 14:07:09.000"}},
        {"a < that starts no separator, blanks before a number, a 12-hour time",
         u"x<y<@"_qs,
         u"  12"_qs,
         u"12-31-1899 11:59 PM"_qs,
         {"x<y<@", "12", "12-31-1899 23:59:00.000"}},
    };
    const QString lineEnds[] = {u"<@>"_qs, u"\r\n"_qs, u"\n"_qs, u"\r"_qs, u"<@>\n"_qs};
    constexpr int rowCount = 300;
    QString payload = QStringLiteral("State;CallID;StartTime");
    QList<QStringList> expected;
    for (int row = 0; row < rowCount; ++row) {
        const Case& c = cases[row % std::size(cases)];
        payload += lineEnds[row % std::size(lineEnds)] + c.state + u';' + c.callId + u';' + c.startTime;
        expected.append(c.expected);
    }
    FillMemDataFromText(table, payload, false);
    const QList<QStringList> loaded = rows({"State", "CallID", "StartTime"});
    ASSERT_EQ(loaded.size(), rowCount);
    for (int row = 0; row < rowCount; ++row)
        EXPECT_EQ(loaded[row], expected[row]) << cases[row % std::size(cases)].name << ", row " << row;

    // Read in pieces, cut before every kind of line end and appended after rows already there.
    for (const int pieces : {2, 7, 40, rowCount - 1}) {
        SCOPED_TRACE(pieces);
        FillMemDataFromTextInPieces(table, payload, true, pieces);
        FillMemDataFromTextInPieces(table, payload, false, pieces);
        EXPECT_EQ(rows({"State", "CallID", "StartTime"}), loaded + loaded);
    }
}

// Read in pieces, the rows come through the hook in their order, once each, and are numbered in it.
TEST_F(TableTextTest, RowsReadInPiecesArePostedInTheirOrder)
{
    constexpr int rowCount = 1000;
    QString payload = QStringLiteral("CallID");
    for (int row = 0; row < rowCount; ++row)
        payload += QStringLiteral("<@>%1").arg(row);
    QList<qint64> posted;
    table.setBeforePostRows([&](MemTable& t, int firstRow, int rows) {
        for (int row = firstRow; row < firstRow + rows; ++row)
            posted.append(t.integer(row, t.fieldNumber(u"CallID")));
    });
    for (const int pieces : {3, 64}) {
        SCOPED_TRACE(pieces);
        posted.clear();
        FillMemDataFromTextInPieces(table, payload, true, pieces);
        ASSERT_EQ(posted.size(), rowCount);
        for (int row = 0; row < rowCount; ++row) {
            EXPECT_EQ(posted[row], row);
            EXPECT_EQ(table.recId(row), row + 1);
        }
        EXPECT_EQ(table.currentRow(), 0);
    }
}

// A row with more values than names late in a long payload ends the load there, with the rows before it
// stored and passed through the hook, whichever kind it is.
TEST_F(TableTextTest, ASurplusValueFarIntoThePayloadKeepsEveryRowBeforeIt)
{
    constexpr int goodRows = 200;
    QString payload = QStringLiteral("CallID");
    for (int row = 0; row < goodRows; ++row)
        payload += QStringLiteral("<@>%1").arg(row);
    payload += QStringLiteral("<@>1;2<@>3");
    for (const auto& [rowsHook, pieces] : {std::pair{false, 1}, {true, 1}, {true, 5}, {false, 40}}) {
        SCOPED_TRACE(rowsHook ? "hook on all rows" : "hook on each row");
        SCOPED_TRACE(pieces);
        int hooked = 0;
        if (rowsHook)
            table.setBeforePostRows([&](MemTable&, int, int rowCount) { hooked += rowCount; });
        else
            table.setBeforePost([&](MemTable&, int) { ++hooked; });
        try {
            FillMemDataFromTextInPieces(table, payload, true, pieces);
            ADD_FAILURE() << "the load succeeded";
        } catch (const MemTableError& error) {
            EXPECT_STREQ(error.what(), "CDRData: row 201 has more values than the header has names");
        }
        EXPECT_EQ(table.rowCount(), goodRows);
        EXPECT_EQ(hooked, goodRows);
        EXPECT_EQ(table.integer(goodRows - 1, table.fieldNumber(u"CallID")), goodRows - 1);
        EXPECT_EQ(table.currentRow(), goodRows);
        EXPECT_FALSE(table.hasPendingRow());
    }
}

// A value too long for any table ends the load at its row, however the rows are stored.
TEST_F(TableTextTest, AValueNoTableCanHoldEndsTheLoadAtItsRow)
{
    table.addField(QStringLiteral("Unlimited"), MemFieldType::String, 0);
    const QString payload = QStringLiteral("CallID;Unlimited<@>1;a<@>2;b<@>3;%1<@>4;d")
                                .arg(QString(platform::TextPool::pageChars + 1, QLatin1Char('x')));
    for (const int pieces : {1, 3}) {
        SCOPED_TRACE(pieces);
        EXPECT_THROW(FillMemDataFromTextInPieces(table, payload, true, pieces), MemTableError);
        EXPECT_EQ(rows({"CallID", "Unlimited"}), QList<QStringList>({{"1", "a"}, {"2", "b"}}));
        EXPECT_FALSE(table.hasPendingRow());
    }
}

TEST(WireDateTime, WritesDateAndTimeButNoMidnight)
{
    struct Case
    {
        Timestamp value;
        const char* expected;
    };
    const Case cases[] = {
        {at(2024, 3, 5, 14, 7, 9, 123), "03-05-2024 14:07:09.123"},
        {at(2024, 3, 5), "03-05-2024"},
        {Timestamp(), "12-30-1899"},
        {at(2024, 12, 31, 0, 0, 0, 1), "12-31-2024 00:00:00.001"},
        {at(2024, 12, 15, 23, 59, 59), "12-15-2024 23:59:59.000"},
        {at(5, 1, 2, 8), "01-02-0005 08:00:00.000"},
        {Timestamp::fromDayNumber(45356.0 + (23 * 3600 + 59 * 60 + 59.9996) / 86400.0),
         "03-05-2024 23:59:59.999"},
    };
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); // the user's format never applies
    for (const Case& c : cases)
        EXPECT_EQ(WireDateTimeToText(c.value), QLatin1String(c.expected));
    QLocale::setDefault(QLocale::c());
}

TEST(WireDateTime, ReadsDateTimesDatesAndTimes)
{
    const int century = QDate::currentDate().year() / 100 * 100;
    struct Case
    {
        std::optional<Timestamp> (*read)(QStringView);
        const char* text;
        std::optional<Timestamp> expected;
    };
    const Case cases[] = {
        {WireTextToDateTime, "03-05-2024 14:07:09", at(2024, 3, 5, 14, 7, 9)},
        {WireTextToDateTime, "03-05-2024 14:07", at(2024, 3, 5, 14, 7)},
        {WireTextToDateTime, "03-05-2024", at(2024, 3, 5)},
        {WireTextToDateTime, " 3-5-2024  2:07:09 pm ", at(2024, 3, 5, 14, 7, 9)},
        {WireTextToDateTime, "03-05-2024 12:00 AM", at(2024, 3, 5)},
        {WireTextToDateTime, "03-05-2024 12:30 PM", at(2024, 3, 5, 12, 30)},
        {WireTextToDateTime, "12-30-1899", Timestamp()},
        {WireTextToDateTime, "03-05-24", at(century + 24, 3, 5)},
        {WireTextToDateTime, "03-05-2024 14:07:09.123", std::nullopt}, // no fractions of a second
        {WireTextToDateTime, "2024-03-05", std::nullopt},
        {WireTextToDateTime, "03/05/2024", std::nullopt},
        {WireTextToDateTime, "02-30-2024", std::nullopt},
        {WireTextToDateTime, "13-01-2024", std::nullopt},
        {WireTextToDateTime, "03-05-20245", std::nullopt},
        {WireTextToDateTime, "03-05-2024 24:00", std::nullopt},
        {WireTextToDateTime, "03-05-2024 13:00 PM", std::nullopt},
        {WireTextToDateTime, "03-05-2024 14", std::nullopt},
        {WireTextToDateTime, "03-05-2024 14:60", std::nullopt},
        {WireTextToDateTime, "03-05-2024x", std::nullopt},
        {WireTextToDateTime, "", std::nullopt},
        {WireTextToDate, "12-24-2023", at(2023, 12, 24)},
        {WireTextToDate, "12-24-2023 10:00", std::nullopt},
        {WireTextToTime, "14:07:09", Timestamp::fromTimeOfDay(QTime(14, 7, 9))},
        {WireTextToTime, "2:07 AM", Timestamp::fromTimeOfDay(QTime(2, 7))},
        {WireTextToTime, "14:07:09.123", std::nullopt},
        {WireTextToTime, "14", std::nullopt},
    };
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    for (const Case& c : cases)
        EXPECT_EQ(c.read(QString::fromUtf8(c.text)), c.expected) << c.text;
    QLocale::setDefault(QLocale::c());
}

// The shape the server writes is read by a shortcut; every text of that length must read as the general
// rules read it, valid or not.
TEST(WireDateTime, OddDateTimesOfTheServersShapeReadAsAnyOther)
{
    struct Case
    {
        const char* text;
        std::optional<Timestamp> expected;
    };
    const Case cases[] = {
        {"02-29-2024 23:59:59", at(2024, 2, 29, 23, 59, 59)},
        {"02-29-2023 10:00:00", std::nullopt},
        {"02-29-1900 10:00:00", std::nullopt},
        {"02-29-2000 00:00:00", at(2000, 2, 29)},
        {"04-31-2024 10:00:00", std::nullopt},
        {"00-10-2024 10:00:00", std::nullopt},
        {"12-00-2024 10:00:00", std::nullopt},
        {"12-32-2024 10:00:00", std::nullopt},
        {"01-01-0000 10:00:00", std::nullopt}, // there is no year 0
        {"01-01-0001 00:00:01", at(1, 1, 1, 0, 0, 1)},
        {"12-31-9999 23:59:59", at(9999, 12, 31, 23, 59, 59)},
        {"03-05-2024 24:00:00", std::nullopt},
        {"03-05-2024 23:60:00", std::nullopt},
        {"03-05-2024 23:59:60", std::nullopt},
        {"03-05-2024T14:07:09", std::nullopt},
        {"03-05-2024 14-07-09", std::nullopt},
        {"03/05/2024 14:07:09", std::nullopt},
        {"03-05-2024 14:07:9 ", at(2024, 3, 5, 14, 7, 9)}, // one digit and a blank: still the rules' shape
        {"3-5-2024  14:07:09 ", at(2024, 3, 5, 14, 7, 9)},
        {"03-05-2024 2:07 PM ", at(2024, 3, 5, 14, 7)},
        {"03-05-2024 14:07:0x", std::nullopt},
        {"03-05-2024 \u0661\u0664:07:09", std::nullopt}, // digits of another script
        {"03-05-2024", at(2024, 3, 5)},
        {"12-30-1899", Timestamp()},
        {"02-29-2023", std::nullopt},
        {"03-05-0000", std::nullopt},
        {"03-05-+024", std::nullopt},
        {"03-05- 024", at(24, 3, 5)}, // three digits are the year 24 itself
        {"3-05-2024 ", at(2024, 3, 5)},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(WireTextToDateTime(text), c.expected) << c.text;
        if (text.size() == 10 && !text.contains(QLatin1Char(' '))) {
            EXPECT_EQ(WireTextToDate(text), c.expected) << c.text;
        }
    }

    // Through the loader, where a date-time field also drops the milliseconds first.
    MemTable table;
    table.addField(QStringLiteral("StartTime"), MemFieldType::DateTime);
    table.addField(QStringLiteral("Day"), MemFieldType::Date);
    FillMemDataFromText(
        table,
        QStringLiteral("StartTime;Day<@>02-29-2023 10:00:00.500;02-29-2023<@>"
                       "02-29-2024 10:00:00.500;02-29-2024<@>01-01-0000 00:00:00.000;01-01-0000"),
        false);
    ASSERT_EQ(table.rowCount(), 3);
    EXPECT_TRUE(table.isNull(0, 0));
    EXPECT_TRUE(table.isNull(0, 1));
    EXPECT_EQ(table.timestamp(1, 0), at(2024, 2, 29, 10));
    EXPECT_EQ(table.timestamp(1, 1), at(2024, 2, 29));
    EXPECT_TRUE(table.isNull(2, 0));
    EXPECT_TRUE(table.isNull(2, 1));
}

TEST(WireDateTime, WrittenTextReadsBackWithoutItsMilliseconds)
{
    for (const Timestamp value :
         {at(2024, 3, 5, 14, 7, 9, 123), at(1999, 12, 31, 23, 59, 59, 999), at(2024, 2, 29)}) {
        const QString text = WireDateTimeToText(value);
        MemTable table;
        table.addField(QStringLiteral("StartTime"), MemFieldType::DateTime);
        FillMemDataFromText(table, QStringLiteral("StartTime<@>") + text, false);
        EXPECT_EQ(table.timestamp(0, 0), value.addMilliseconds(-value.time().msec())) << text.toStdString();
    }
}

TEST(WireDateTime, SettingsAreTheFixedWireFormat)
{
    const WireFormat& format = WireFormatSettings();
    EXPECT_EQ(format.dateSeparator, QLatin1Char('-'));
    EXPECT_EQ(format.timeSeparator, QLatin1Char(':'));
    EXPECT_EQ(format.shortDateFormat, QStringLiteral("mm-dd-yyyy"));
    EXPECT_EQ(format.longTimeFormat, QStringLiteral("hh:nn:ss.zzz"));
    EXPECT_EQ(&format, &WireFormatSettings());
}
