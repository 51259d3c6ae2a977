#include "admin/app/admin_log.h"
#include "admin/app/user_prompts.h"
#include "admin/export/csv_export.h"
#include "admin/grid/cdr_columns.h"
#include "admin/grid/cdr_grid_snapshot.h"
#include "admin/grid/mem_table_model.h"
#include "admin/session/cdr_table.h"
#include "admin_test_support.h"
#include "cdr_test_tables.h"
#include "platform/mem_table.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLocale>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using platform::MemTable;
using platform::Timestamp;

namespace {

// One CSV line as the export writes it.
QByteArray Line(const QStringList& fields)
{
    return fields.join(QLatin1Char(';')).toLocal8Bit() + "\r\n";
}

const QStringList DefaultHeader{"",
                                "CallID",
                                "Size",
                                "CallType",
                                "StartTime",
                                "OriginationNumber",
                                "OriginationName",
                                "CalledNumber",
                                "CalledName",
                                "EndTime",
                                "State",
                                "TransferredToCallId",
                                "QueueID",
                                "Speaktime",
                                "WaitTime",
                                "DeliveredTo",
                                "MasterCallID",
                                "ProjectNumber",
                                "Memo",
                                "CalltypeID"};
// Call 102: unknown queue and extension, nothing else set.
const QStringList Call102{"", "102", "0", "", "", "",    "", "", "", "",
                          "", "",    "",  "", "", "777", "", "", "", ""};
// Call 101: every lookup known; its calling name holds a ";", so it is quoted to stay one field.
const QStringList Call101{"",
                          "101",
                          "2048",
                          "Inbound",
                          "17/12/2026 04:30:18",
                          "0301234",
                          "\"Anna; Berg\"",
                          "200",
                          "Sales desk",
                          "17/12/2026 04:31:00",
                          "Answered",
                          "",
                          "Sales",
                          "30",
                          "4",
                          "Anna Berg",
                          "101",
                          "",
                          "note",
                          "Incoming"};
// Where the calling name stands in a line.
constexpr int OriginationNameField = 6;

QStringList Without(QStringList fields, int position)
{
    fields[position] = QString();
    return fields;
}

// The fields with the one at `from` moved to the end, as a column moved to the last place.
QStringList MovedToEnd(QStringList fields, int from)
{
    fields.move(from, fields.size() - 1);
    return fields;
}

class RecordingPrompts : public UserPrompts
{
public:
    void ShowError(const QString& text) override { errors << text; }
    bool AskYesNo(const QString&) override { return false; }
    bool InputQuery(const QString&, const QStringList&, QStringList&) override { return false; }
    void ShowWarning(const QString&) override {}
    void ShowInformation(const QString&) override {}
    void Beep() override {}
    std::optional<QString> AskSaveFileName(const QString&, const QString&, const QString&,
                                           const QString&) override
    {
        return std::nullopt;
    }
    bool OpenDocument(const QString& path) override
    {
        opened << path;
        return true;
    }
    bool OpenWebPage(const QUrl&) override { return true; }
    QStringList errors;
    QStringList opened;
};

// The CDR grid as the main window builds it: the CDR table under its model, a filter and sort model,
// and a table view laid out by the grid's columns, sorted by CallID descending; call 103 is filtered out.
class CsvExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
        ASSERT_TRUE(FTemp.isValid());
        FLog.prepare(FTemp.filePath(QStringLiteral("Tapeward.log")));
        FillLookups();
        FillCDRs();
        FModel.SetTable(&FCDRs);
        FProxy.setSourceModel(&FModel);
        FProxy.setFilterKeyColumn(Field("CallID"));
        FProxy.setFilterRegularExpression(QStringLiteral("^10[12]$"));
        FView.setModel(&FProxy);
        ApplyCDRColumns(*FView.horizontalHeader(), FCDRs);
        FView.setSortingEnabled(true);
        FView.sortByColumn(Field("CallID"), Qt::DescendingOrder);
    }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    int Field(const char* name) const { return FCDRs.fieldNumber(QString::fromLatin1(name)); }

    void FillLookups()
    {
        admin_test::FillUsers(FUsers, {{"200", "Anna Berg"}});
        admin_test::FillGroups(FGroups, {{"5", "Sales"}});
    }

    void Set(int row, const char* field, const QVariant& value) { FCDRs.setValue(row, Field(field), value); }

    void FillCDRs()
    {
        DefineCDRFields(FCDRs);
        FCDRs.open();
        int row = FCDRs.append();
        Set(row, "CallID", 101);
        Set(row, "Size", 2048);
        Set(row, "CallType", "Inbound");
        Set(row, "StartTime", QVariant::fromValue(Timestamp::fromDateAndTime({2026, 12, 17}, {4, 30, 18})));
        Set(row, "EndTime", QVariant::fromValue(Timestamp::fromDateAndTime({2026, 12, 17}, {4, 31, 0})));
        Set(row, "OriginationNumber", "0301234");
        Set(row, "OriginationName", "Anna; Berg");
        Set(row, "CalledNumber", "200");
        Set(row, "CalledName", "Sales desk");
        Set(row, "State", "Answered");
        Set(row, "QueueID", 5);
        Set(row, "Speaktime", 30);
        Set(row, "WaitTime", 4);
        Set(row, "DeliveredTo", " 200 ");
        Set(row, "MasterCallID", "101");
        Set(row, "CalltypeID", "Incoming");
        Set(row, "Memo", "note");
        Set(row, "Pin", "1234");
        FCDRs.post();
        row = FCDRs.append();
        Set(row, "CallID", 103);
        FCDRs.post();
        row = FCDRs.append();
        Set(row, "CallID", 102);
        Set(row, "Size", 0);
        Set(row, "QueueID", 9);
        Set(row, "DeliveredTo", "777");
        FCDRs.post();
    }

    CDRGridSnapshot Snapshot() { return TakeCDRGridSnapshot(FView, FUsers, FGroups); }
    CDRGridSnapshot SharedSnapshot()
    {
        return TakeCDRGridSnapshot(FView, FUsers, FGroups, SnapshotRows::Shared);
    }

    // The "Export CSV" command's own way: the rows read where they are.
    void Export(UserPrompts& prompts)
    {
        CDRGridSnapshot grid = SharedSnapshot();
        ExportCSV(grid, FLog, prompts);
    }

    const bool FApplication = (admin_test::EnsureApplication(), true); // before the view
    QTemporaryDir FTemp;
    AdminLog FLog;
    MemTable FUsers{QStringLiteral("UsersData")};
    MemTable FGroups{QStringLiteral("GroupsData")};
    MemTable FCDRs{QStringLiteral("CDRData")};
    MemTableModel FModel{nullptr};
    QSortFilterProxyModel FProxy;
    QTableView FView;
};

struct LayoutCase
{
    const char* name;
    std::function<void(QHeaderView&, const MemTable&)> change;
    QByteArray expected;
};

TEST_F(CsvExportTest, WritesTheShownRowsByTheColumnList)
{
    const int calledName = 8; // position of CalledName in the lines
    const std::vector<LayoutCase> cases{
        {"default layout", [](QHeaderView&, const MemTable&) {},
         Line(DefaultHeader) + Line(Call102) + Line(Call101)},
        {"hidden column keeps its empty field",
         [](QHeaderView& header, const MemTable& table) {
             header.setSectionHidden(table.fieldNumber(u"CalledName"), true);
         },
         Line(Without(DefaultHeader, calledName)) + Line(Call102) + Line(Without(Call101, calledName))},
        {"moved column takes its new place, as the user sees it",
         [](QHeaderView& header, const MemTable& table) {
             header.moveSection(header.visualIndex(table.fieldNumber(u"Size")),
                                header.visualIndex(table.fieldNumber(u"CalltypeID")));
         },
         Line(MovedToEnd(DefaultHeader, 2)) + Line(MovedToEnd(Call102, 2)) + Line(MovedToEnd(Call101, 2))},
        {"shown Pin column stays empty",
         [](QHeaderView& header, const MemTable& table) {
             header.setSectionHidden(table.fieldNumber(u"Pin"), false);
         },
         Line(DefaultHeader) + Line(Call102) + Line(Call101)},
    };
    for (const LayoutCase& layoutCase : cases) {
        SCOPED_TRACE(layoutCase.name);
        ApplyCDRColumns(*FView.horizontalHeader(), FCDRs);
        layoutCase.change(*FView.horizontalHeader(), FCDRs);
        CDRGridSnapshot grid = Snapshot();
        EXPECT_EQ(CDRCsvBytes(grid, FLog), layoutCase.expected);
    }
}

TEST_F(CsvExportTest, AnEmptyViewGivesAnEmptyFile)
{
    FProxy.setFilterRegularExpression(QStringLiteral("^none$"));
    CDRGridSnapshot grid = Snapshot();
    EXPECT_TRUE(CDRCsvBytes(grid, FLog).isEmpty());

    FModel.SetTable(nullptr); // the grid detached from the table during a download
    grid = Snapshot();
    EXPECT_TRUE(CDRCsvBytes(grid, FLog).isEmpty());
}

TEST_F(CsvExportTest, TheSnapshotKeepsItsRowsWhenTheTableChanges)
{
    CDRGridSnapshot grid = Snapshot();
    FModel.SetTable(nullptr);
    FCDRs.close();
    FGroups.close();
    EXPECT_EQ(CDRCsvBytes(grid, FLog), Line(DefaultHeader) + Line(Call102) + Line(Call101));
}

TEST_F(CsvExportTest, TheSharedRowsKeepTheirValuesWhenTheTableChanges)
{
    CDRGridSnapshot grid = SharedSnapshot();
    EXPECT_TRUE(grid.rows.fieldCount() == 0 && grid.rows.rowCount() == 0) << "no row is copied";
    Set(0, "OriginationName", "changed meanwhile");
    FModel.SetTable(nullptr);
    FCDRs.close();
    FGroups.close();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    WriteCDRCsv(grid, FLog, buffer);
    EXPECT_EQ(bytes, Line(DefaultHeader) + Line(Call102) + Line(Call101));
}

struct FieldCase
{
    const char* value;
    QByteArray written; // the field's bytes in the line
    const char* read;   // the field as a CSV reader gives it back
};

// Values as the server may send them: each stays one field of its own line, and one that a spreadsheet
// would run as a formula is shown as text.
TEST_F(CsvExportTest, AValueStaysOneFieldAndAFormulaIsShownAsText)
{
    const std::vector<FieldCase> cases{
        {"Fenwick & Hale; Solicitors", "\"Fenwick & Hale; Solicitors\"", "Fenwick & Hale; Solicitors"},
        {"say \"hi\"", "\"say \"\"hi\"\"\"", "say \"hi\""},
        {"\"", "\"\"\"\"", "\""},
        {"first\nsecond", "\"first\nsecond\"", "first\nsecond"},
        {"first\r\nsecond", "\"first\r\nsecond\"", "first\r\nsecond"},
        {"carriage\rreturn", "\"carriage\rreturn\"", "carriage\rreturn"},
        {"plain, with a comma", "plain, with a comma", "plain, with a comma"},
        {" padded ", " padded ", " padded "},
        {"=1+2", "'=1+2", "'=1+2"},
        {"@SUM(A1:A9)", "'@SUM(A1:A9)", "'@SUM(A1:A9)"},
        {"=HYPERLINK(\"http://x.test\";\"y\")", "\"'=HYPERLINK(\"\"http://x.test\"\";\"\"y\"\")\"",
         "'=HYPERLINK(\"http://x.test\";\"y\")"},
        {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
        {"-2+3+cmd|' /C calc'!A0", "'-2+3+cmd|' /C calc'!A0", "'-2+3+cmd|' /C calc'!A0"},
        {"-A1", "'-A1", "'-A1"},
        {"\t=1", "'\t=1", "'\t=1"},
        {"+441134960100", "+441134960100", "+441134960100"},
        {"+44 (0)113 496-0100", "+44 (0)113 496-0100", "+44 (0)113 496-0100"},
        {"-12.5", "-12.5", "-12.5"},
        {"a=b", "a=b", "a=b"},
        {"'quoted", "'quoted", "'quoted"},
    };
    for (const FieldCase& fieldCase : cases) {
        SCOPED_TRACE(fieldCase.value);
        Set(0, "OriginationName", QString::fromUtf8(fieldCase.value));
        CDRGridSnapshot grid = Snapshot();
        const QByteArray csv = CDRCsvBytes(grid, FLog);
        QStringList call101 = Call101;
        call101[OriginationNameField] = QString::fromUtf8(fieldCase.written);
        EXPECT_EQ(csv, Line(DefaultHeader) + Line(Call102) + Line(call101));

        const std::vector<QStringList> records = admin_test::ReadCsvRecords(csv);
        ASSERT_EQ(records.size(), 3u) << "a header and one record per row";
        for (const QStringList& record : records)
            EXPECT_EQ(record.size(), DefaultHeader.size());
        EXPECT_EQ(records[2][OriginationNameField], QString::fromUtf8(fieldCase.read));
    }
}

TEST_F(CsvExportTest, AGroupOrUserNameThatRunsAsAFormulaIsShownAsText)
{
    MemTable users(QStringLiteral("UsersData"));
    MemTable groups(QStringLiteral("GroupsData"));
    admin_test::FillUsers(users, {{"200", "=Anna"}});
    admin_test::FillGroups(groups, {{"5", "@Sales; North"}});
    CDRGridSnapshot grid = TakeCDRGridSnapshot(FView, users, groups);
    QStringList call101 = Call101;
    call101[12] = QStringLiteral("\"'@Sales; North\"");
    call101[15] = QStringLiteral("'=Anna");
    EXPECT_EQ(CDRCsvBytes(grid, FLog), Line(DefaultHeader) + Line(Call102) + Line(call101));
}

// A device that keeps what it is given and notes the largest piece.
class PieceDevice : public QIODevice
{
public:
    PieceDevice() { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    QByteArray bytes;
    qint64 largestPiece = 0;
    int pieces = 0;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        bytes.append(data, size);
        largestPiece = std::max(largestPiece, size);
        ++pieces;
        return size;
    }
};

TEST_F(CsvExportTest, TheTextIsWrittenInBoundedPiecesAsItIsMade)
{
    const int row = Field("Memo");
    for (int i = 0; i < 3000; ++i) {
        const int added = FCDRs.append();
        FCDRs.setValue(added, Field("CallID"), 102);
        FCDRs.setValue(added, row, QString(400, QLatin1Char('m')));
        FCDRs.post();
    }
    FModel.SetTable(nullptr);
    FModel.SetTable(&FCDRs);
    CDRGridSnapshot grid = SharedSnapshot();
    ASSERT_EQ(grid.ShownRowCount(), 3002);
    PieceDevice device;
    WriteCDRCsv(grid, FLog, device);

    CDRGridSnapshot copied = Snapshot();
    EXPECT_EQ(device.bytes, CDRCsvBytes(copied, FLog)) << "the same bytes as made whole";
    EXPECT_EQ(device.bytes.count("\r\n"), 1 + 3002) << "every line once, none lost between pieces";
    EXPECT_EQ(device.bytes.count(QByteArray(400, 'm')), 3000);
    EXPECT_GT(device.pieces, 10);
    EXPECT_LE(device.largestPiece, CsvPieceBytes + 1024) << "a piece and at most one line more";
}

TEST_F(CsvExportTest, ADeviceThatTakesNothingEndsTheExportWithItsError)
{
    CDRGridSnapshot grid = SharedSnapshot();
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    EXPECT_THROW(WriteCDRCsv(grid, FLog, readOnly), std::runtime_error);
}

TEST_F(CsvExportTest, ExportWritesAPrivateFileWithAUniqueNameAndOpensIt)
{
    QTemporaryDir tempFolder;
    ASSERT_TRUE(tempFolder.isValid());
    const QByteArray oldTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tempFolder.path()));
    RecordingPrompts prompts;
    Export(prompts);
    Export(prompts);
    qputenv("TMPDIR", oldTemp);

    EXPECT_TRUE(prompts.errors.isEmpty());
    ASSERT_EQ(prompts.opened.size(), 2);
    EXPECT_NE(prompts.opened[0], prompts.opened[1]);
    EXPECT_EQ(QDir(tempFolder.path()).entryList(QDir::Files).size(), 2);
    for (const QString& path : prompts.opened) {
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(tempFolder.path()).absoluteFilePath());
        EXPECT_TRUE(path.endsWith(QLatin1String(".csv")));
        struct stat status
        {
        };
        ASSERT_EQ(stat(QFile::encodeName(path).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), Line(DefaultHeader) + Line(Call102) + Line(Call101));
    }
}

TEST_F(CsvExportTest, ATempFolderThatCannotBeWrittenShowsTheErrorAndOpensNothing)
{
    const QByteArray oldTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(FTemp.filePath(QStringLiteral("missing"))));
    RecordingPrompts prompts;
    Export(prompts);
    qputenv("TMPDIR", oldTemp);

    EXPECT_TRUE(prompts.opened.isEmpty());
    ASSERT_EQ(prompts.errors.size(), 1);
    EXPECT_FALSE(prompts.errors[0].isEmpty());
    EXPECT_FALSE(QDir(FTemp.filePath(QStringLiteral("missing"))).exists());
}

// The desktop's own opening of files where nothing can open them: the offscreen desktop opens no files,
// and on X no launcher or browser is on the search path.
class DesktopWithoutLauncher : public QtUserPrompts
{
public:
    void ShowError(const QString& text) override { errors << text; }
    void ShowInformation(const QString& text) override { informations << text; }
    QStringList errors;
    QStringList informations;
};

TEST_F(CsvExportTest, WithNoProgramForCsvFilesTheUserIsToldWhereTheFileIs)
{
    QTemporaryDir tempFolder;
    QTemporaryDir emptyPath;
    ASSERT_TRUE(tempFolder.isValid() && emptyPath.isValid());
    const QByteArray oldTemp = qgetenv("TMPDIR");
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("TMPDIR", QFile::encodeName(tempFolder.path()));
    qputenv("PATH", QFile::encodeName(emptyPath.path()));
    for (const char* variable : {"BROWSER", "DEFAULT_BROWSER", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"})
        qunsetenv(variable);
    DesktopWithoutLauncher prompts;
    Export(prompts);
    qputenv("TMPDIR", oldTemp);
    qputenv("PATH", oldPath);

    EXPECT_TRUE(prompts.errors.isEmpty());
    const QStringList files = QDir(tempFolder.path()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    ASSERT_EQ(prompts.informations.size(), 1);
    EXPECT_EQ(prompts.informations[0],
              QStringLiteral("No program is set up to open CSV files. The export was saved as\r") +
                  QDir(tempFolder.path()).filePath(files[0]));
}

} // namespace
