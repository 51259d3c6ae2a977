// The administrator's product rules without windows: download periods, progress texts, the dispatcher's
// tag order, the database fill, the sign-in texts, the CDR row conversion and the field lookup.
#include "admin/app/admin_log.h"
#include "admin/app/download_rules.h"
#include "admin/app/light_style.h"
#include "admin/app/locate_text.h"
#include "admin/app/text_trim.h"
#include "admin/session/cdr_table.h"
#include "admin/session/database_fill.h"
#include "admin/session/message_tags.h"
#include "admin/session/sign_in_rules.h"
#include "platform/mem_table.h"
#include "transport/wire_date_time.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using platform::MemFieldType;
using platform::MemTable;

namespace {

struct PeriodCase
{
    const char* name;
    QDate startDate;
    QDate endDate;
    QTime startBox;
    QTime endBox;
    const char* start; // wire texts; nullptr when "Selection is not valid."
    const char* end;
    QTime endTimeAfter;
};

const QDate Dec14(2024, 12, 14);
const QDate Dec15(2024, 12, 15);
const QDate Dec16(2024, 12, 16);

const PeriodCase PeriodCases[] = {
    {"same day without times runs to the next midnight",
     Dec15,
     Dec15,
     {0, 0},
     {0, 0},
     "12-15-2024",
     "12-16-2024",
     {}},
    {"a start time alone ends the day at 23:59:59",
     Dec15,
     Dec15,
     {8, 0},
     {0, 0},
     "12-15-2024 08:00:00.000",
     "12-15-2024 23:59:59.000",
     {23, 59, 59}},
    {"different dates end at the start of the end date",
     Dec14,
     Dec15,
     {0, 0},
     {0, 0},
     "12-14-2024",
     "12-15-2024",
     {}},
    {"seconds in the boxes are dropped",
     Dec15,
     Dec15,
     {8, 30, 45},
     {17, 5, 9},
     "12-15-2024 08:30:00.000",
     "12-15-2024 17:05:00.000",
     {17, 5}},
    {"an end time alone keeps the start at midnight",
     Dec15,
     Dec15,
     {0, 0},
     {10, 0},
     "12-15-2024",
     "12-15-2024 10:00:00.000",
     {10, 0}},
    {"start after end", Dec16, Dec15, {0, 0}, {0, 0}, nullptr, nullptr, {}},
    {"start time after end time on one day", Dec15, Dec15, {12, 0}, {9, 0}, nullptr, nullptr, {9, 0}},
};

TEST(DownloadPeriod, FollowsThePeriodRules)
{
    for (const PeriodCase& c : PeriodCases) {
        SCOPED_TRACE(c.name);
        const QTime startTime = TimeFromTimeBox(c.startBox);
        QTime endTime = TimeFromTimeBox(c.endBox);
        const auto period = BuildDownloadPeriod(c.startDate, c.endDate, startTime, endTime);
        if (c.start == nullptr) {
            EXPECT_FALSE(period.has_value());
        } else {
            ASSERT_TRUE(period.has_value());
            EXPECT_EQ(WireDateTimeToText(period->start), QString::fromLatin1(c.start));
            EXPECT_EQ(WireDateTimeToText(period->end), QString::fromLatin1(c.end));
        }
        EXPECT_EQ(endTime, c.endTimeAfter);
    }
}

TEST(DownloadProgress, ShowsPercentWithinTheAnnouncementAndCountsBeyondIt)
{
    struct Case
    {
        qsizetype rows;
        int announced;
        const char* text;
    };
    const Case cases[] = {
        {150, 200, "Recieved 75%"}, {200, 200, "Recieved 100%"}, {201, 200, "Recieved 201 records."},
        {1, 3, "Recieved 33%"},     {2, 3, "Recieved 66%"},      {5, 0, "Recieved 5 records."},
        {0, 10, "Recieved 0%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReceivedRecordsText(c.rows, c.announced), QString::fromLatin1(c.text))
            << c.rows << "/" << c.announced;
    EXPECT_EQ(FetchingRecordsText(200),
              QStringLiteral("Please wait\r\rFetching 200 records from SQL Server...."));
    EXPECT_EQ(ParseRecordCount(QStringLiteral("200")), 200);
    EXPECT_EQ(ParseRecordCount(QStringLiteral("many")), std::nullopt);
}

TEST(MessageTags, AreRecognisedAtTheStartInCaseAndLeaveThePayloadUntrimmed)
{
    const TaggedMessage hello = SplitTaggedMessage(QStringLiteral("HELLO 8.1.3.3"));
    EXPECT_EQ(hello.tag, MessageTag::Hello);
    EXPECT_EQ(hello.payload, QStringLiteral(" 8.1.3.3"));
    EXPECT_EQ(SplitTaggedMessage(QStringLiteral("<DBCAP>100,25")).payload, QStringLiteral("100,25"));
    EXPECT_EQ(SplitTaggedMessage(QStringLiteral("<INCLQUEUES>0")).tag, MessageTag::InclQueues);
    EXPECT_EQ(SplitTaggedMessage(QStringLiteral("<CALLTYPES>x")).tag, MessageTag::CallTypes);
    EXPECT_EQ(SplitTaggedMessage(QStringLiteral("<CALLFLOW>x")).tag, MessageTag::CallFlow);
    EXPECT_EQ(SplitTaggedMessage(QStringLiteral("<MEMBERDETAILS>x")).tag, MessageTag::MemberDetails);
    EXPECT_EQ(SplitTaggedMessage(QStringLiteral("<done>")).tag, MessageTag::Unknown);
    EXPECT_EQ(SplitTaggedMessage(QStringLiteral(" <DONE>")).tag, MessageTag::Unknown);
    const TaggedMessage playWav = SplitTaggedMessage(QStringLiteral("<PLAYWAV>/tmp/a.wav"));
    EXPECT_EQ(playWav.tag, MessageTag::PlayWav);
    EXPECT_EQ(playWav.payload, QStringLiteral("/tmp/a.wav"));
    EXPECT_TRUE(IsLocalOnlyMessage(QStringLiteral("<PLAYWAV>/etc/passwd.wav")));
    EXPECT_FALSE(IsLocalOnlyMessage(QStringLiteral("<DATA><PLAYWAV>")));
    // A server must not be able to tell the program that its connection is lost.
    EXPECT_EQ(SplitTaggedMessage(QStringLiteral("<CONNECTIONLOST>")).tag, MessageTag::ConnectionLost);
    EXPECT_TRUE(IsLocalOnlyMessage(QStringLiteral("<CONNECTIONLOST>")));
}

TEST(DatabaseFill, SetsWhatTheStepsBeforeAFailureYield)
{
    struct Case
    {
        const char* payload;
        std::optional<int> capacity;
        std::optional<int> fill;
        std::optional<int> percent;
    };
    const Case cases[] = {
        {"100,25", 100, 25, 25},
        {"1000,333", 1000, 333, 33},
        {"0,0", 0, 0, std::nullopt},
        {"100,250", 100, 250, 100},
        {"abc", std::nullopt, std::nullopt, std::nullopt},
        {"100", 100, std::nullopt, std::nullopt},
        {"100 25", 100, 25, 25},
        {"\"100\", 50", 100, 50, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        const DatabaseFill fill = ParseDatabaseFill(QString::fromLatin1(c.payload));
        EXPECT_EQ(fill.capacity, c.capacity);
        EXPECT_EQ(fill.fill, c.fill);
        EXPECT_EQ(fill.percent, c.percent);
    }
    EXPECT_EQ(DatabaseFillHint(100, 25), QStringLiteral("Capacity : 100MB - Fill : 25 MB"));
}

TEST(SignIn, ComparesTheFirstFourCharactersOfTheVersions)
{
    EXPECT_TRUE(ServerVersionMatches(QStringLiteral("8.1.7.0"), QStringLiteral("8.1.3.3")));
    EXPECT_FALSE(ServerVersionMatches(QStringLiteral("8.2.0.0"), QStringLiteral("8.1.3.3")));
    EXPECT_FALSE(ServerVersionMatches(QStringLiteral("8.1"), QStringLiteral("8.1.3.3")));
    EXPECT_FALSE(ServerVersionMatches(QStringLiteral(" 8.1.3.3"), QStringLiteral("8.1.3.3")));
    EXPECT_FALSE(ServerVersionMatches(QStringLiteral("8.1.3.3"), QString()));
    EXPECT_EQ(SignInMessage(QStringLiteral("an %1 \"x"), QStringLiteral("065")),
              QStringLiteral("<ID>0,\"an %1 \"x\",\"065\""));
}

TEST(SignIn, RefusesTextsThatWouldEndTheMessage)
{
    EXPECT_TRUE(IsSafeMessageText(QStringLiteral("+4914567*")));
    EXPECT_TRUE(IsSafeMessageText(QStringLiteral("a^b^c")));
    EXPECT_FALSE(IsSafeMessageText(QStringLiteral("admin^^<GETCDR>")));
    EXPECT_FALSE(IsSafeMessageText(QStringLiteral("admin\r\n")));
    EXPECT_FALSE(IsSafeMessageText(QStringLiteral("ad\nmin")));
    EXPECT_EQ(TrimControls(QStringLiteral("\t\x01 a b \r\n")), QStringLiteral("a b"));
}

TEST(CDRRow, ConvertsCallTypeAndMemoBeforeItIsStored)
{
    MemTable table;
    DefineCDRFields(table);
    EXPECT_EQ(table.fieldCount(), 23);
    EXPECT_EQ(table.field(table.fieldNumber(u"CalltypeID")).displayLabel(), QStringLiteral("Calltype"));
    EXPECT_EQ(table.field(table.fieldNumber(u"CallType")).displayLabel(), QStringLiteral("Type"));
    table.setBeforePost(CDRRowConverter([](const QString& id) {
        return id == QStringLiteral("7") ? QStringLiteral("Inbound") : id.trimmed();
    }));
    table.open();
    const int callTypeId = table.fieldNumber(u"CalltypeID");
    const int memo = table.fieldNumber(u"Memo");
    const int row = table.append();
    table.setText(row, callTypeId, u"7");
    table.setText(row, memo, u"065066013010067");
    table.post();
    EXPECT_EQ(table.text(0, callTypeId), QStringLiteral("Inbound"));
    EXPECT_EQ(table.text(0, memo), QStringLiteral("AB C"));

    // A later change of the row is stored as it is.
    table.setText(0, table.fieldNumber(u"NeverDelete"), u"1");
    EXPECT_EQ(table.text(0, memo), QStringLiteral("AB C"));
}

// Rows posted together are converted together: each call type is named once for all of them, and a row
// whose conversion fails keeps what it had while the others are converted.
TEST(CDRRow, RowsPostedTogetherAreConvertedAsEachAlone)
{
    MemTable table;
    DefineCDRFields(table);
    QStringList asked;
    table.setBeforePostRows(CDRRowConverter([&](const QString& id) {
        asked.append(id);
        if (id == QStringLiteral("bad"))
            throw platform::MemTableError("no such call type");
        return id == QStringLiteral("7") ? QStringLiteral("Inbound") : id.trimmed();
    }));
    table.open();
    const int callTypeId = table.fieldNumber(u"CalltypeID");
    const int memo = table.fieldNumber(u"Memo");
    struct Case
    {
        const char* callTypeId;
        const char* memo;
        const char* expectedCallType;
        const char* expectedMemo;
    };
    const Case cases[] = {
        {"7", "065066013010067", "Inbound", "AB C"},
        {"7", "", "Inbound", ""},
        {"bad", "065066", "bad", "065066"}, // the failing step leaves the memo as it came
        {"", "067", "", "C"},
        {" 9 ", "068", "9", "D"},
        {"7", "x", "Inbound", "x"},
    };
    const int rows = table.appendRows(static_cast<int>(std::size(cases)));
    ASSERT_EQ(rows, static_cast<int>(std::size(cases)));
    for (int row = 0; row < rows; ++row) {
        table.putText(row, callTypeId, QString::fromLatin1(cases[row].callTypeId));
        table.putText(row, memo, QString::fromLatin1(cases[row].memo));
    }
    table.postRows(rows);
    for (int row = 0; row < rows; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(table.string(row, callTypeId), QString::fromLatin1(cases[row].expectedCallType));
        EXPECT_EQ(table.string(row, memo), QString::fromLatin1(cases[row].expectedMemo));
    }
    EXPECT_EQ(asked, QStringList({"7", "bad", " 9 "}));
}

class LocateTextTest : public ::testing::Test
{
protected:
    LocateTextTest()
    {
        Log.prepare(Folder.filePath(QStringLiteral("Tapeward.log")));
        Users.addField(QStringLiteral("Extension"), MemFieldType::String, 20);
        Users.addField(QStringLiteral("Name"), MemFieldType::String, 50);
    }

    void AddUser(const QString& extension, const QString& name)
    {
        const int row = Users.append();
        Users.setText(row, 0, extension);
        Users.setText(row, 1, name);
        Users.post();
    }

    QByteArray LogText() const
    {
        QFile file(Folder.filePath(QStringLiteral("Tapeward.log")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir Folder;
    AdminLog Log;
    MemTable Users{QStringLiteral("UsersData")};
};

TEST_F(LocateTextTest, FindsTrimmedTextRegardlessOfAsciiCaseAndStaysOnTheRow)
{
    Users.open();
    AddUser(QStringLiteral("200"), QStringLiteral("Ann"));
    AddUser(QStringLiteral("201"), QStringLiteral(" abc "));
    AddUser(QStringLiteral("202"), QStringLiteral("émile"));

    struct Case
    {
        const char* value;
        bool found;
        int row;
    };
    const Case cases[] = {{"ABC", true, 1}, {"  aBc\t", true, 1}, {"ann", true, 0}, {"Bob", false, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(LocateText(Users, QStringLiteral("Name"), QString::fromLatin1(c.value), Log), c.found);
        EXPECT_EQ(Users.currentRow(), c.row);
    }
    EXPECT_FALSE(LocateText(Users, QStringLiteral("Name"), QStringLiteral("ÉMILE"), Log));
    EXPECT_TRUE(LocateText(Users, QStringLiteral("Name"), QStringLiteral("éMILE"), Log));
    EXPECT_TRUE(LogText().isEmpty());
}

TEST_F(LocateTextTest, LogsAClosedTableOrAMissingFieldAsNotFound)
{
    EXPECT_FALSE(LocateText(Users, QStringLiteral("Name"), QStringLiteral("Ann"), Log));
    Users.open();
    EXPECT_FALSE(LocateText(Users, QStringLiteral("Nickname"), QStringLiteral("Ann"), Log));
    const QList<QByteArray> lines = LogText().split('\n');
    EXPECT_EQ(LogText().count("\tERROR\tError in Seek : "), 2);
}

TEST(LightStyle, ThePaletteResourceReadsAndApplies)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("light.palette"));
    const auto read = [&](const QByteArray& text) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        return ReadPaletteFile(path);
    };
    for (const char* broken :
         {"NoSuchRole=#000000", "Disabled:NoSuchRole=#000000", "NoSuchGroup:Text=#000000",
          "Disabled:Active:Text=#000000", "Text=#notacolour"}) {
        EXPECT_FALSE(read(QByteArray("Window=#ffffff\n") + broken + '\n').has_value()) << broken;
    }
    EXPECT_FALSE(ReadPaletteFile(folder.filePath(QStringLiteral("missing.palette"))).has_value());

    // A group's line after the line of every group sets that group alone.
    const std::optional<QPalette> palette = read("# comment\n\nText=#101010\nDisabled:Text=#a0a0a0\n");
    ASSERT_TRUE(palette.has_value());
    EXPECT_EQ(palette->color(QPalette::Active, QPalette::Text), QColor(0x10, 0x10, 0x10));
    EXPECT_EQ(palette->color(QPalette::Inactive, QPalette::Text), QColor(0x10, 0x10, 0x10));
    EXPECT_EQ(palette->color(QPalette::Disabled, QPalette::Text), QColor(0xa0, 0xa0, 0xa0));
}

} // namespace
