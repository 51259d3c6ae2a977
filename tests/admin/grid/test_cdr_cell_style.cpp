/*
 * Tests the styling rules that turn one CDR cell's field name, text and row values into a
 * CDRCellStyle. It also tests the helpers around those rules: size text, subordinate-call
 * detection, small images, the fixed column table and its header layout, the selection status text
 * and the recording command state. Most cases call CDRCellStyleFor through the Style helper with a
 * fixed date and fixed lookups, so each expectation depends only on its parameters. The last two
 * tests put a MemTable behind MemTableModel and CDRFilterProxyModel, attach CDRCellDelegate to a
 * view and read pixels from a grab. They check that the delegate paints what the style rules
 * produce and how often it reads today's date.
 */
#include "admin/app/small_images.h"
#include "admin/grid/cdr_cell_delegate.h"
#include "admin/grid/cdr_cell_style.h"
#include "admin/grid/cdr_columns.h"
#include "admin/grid/cdr_filter_proxy_model.h"
#include "admin/grid/cdr_grid_view.h"
#include "admin/grid/mem_table_model.h"
#include "admin/grid/selection_status.h"
#include "admin/session/cdr_table.h"
#include "admin_test_support.h"
#include "platform/mem_table.h"

#include <QHeaderView>
#include <QTableView>
#include <gtest/gtest.h>
#include <set>
#include <stdexcept>

using platform::MemTable;
using platform::Timestamp;

namespace {

// Fixed reference date used as today by every style case, so the fourteen-day link window and the
// old start time in PlainRow give stable results.
const QDate Today(2024, 12, 15);

// Lookup stub: only extension "201" has a name and only queue "5" has a group. Any other extension
// passes through unchanged, and any other queue yields an empty group name, which the queue tests
// expect to show as dots.
CDRCellLookups Lookups()
{
    CDRCellLookups lookups;
    lookups.extensionToName = [](const QString& extension) {
        return extension == u"201" ? QStringLiteral("Bo Lind") : extension;
    };
    lookups.queueToGroupName = [](const QString& queue) {
        return queue == u"5" ? QStringLiteral("Sales") : QString();
    };
    return lookups;
}

// A call with a recording whose master is itself, started long ago.
CDRRowValues PlainRow(qint64 size = 1536)
{
    CDRRowValues row;
    // Call id 17 matches master id "17", so the row is not subordinate and keeps normal text
    // colours; the positive default size marks it as having a recording.
    row.callId = 17;
    row.masterCallId = QStringLiteral("17");
    row.size = size;
    // The start lies almost a year before Today, far outside the fourteen-day window, so queue
    // cells of this row are not links.
    row.startTime = Timestamp::fromDateAndTime(QDate(2024, 1, 1), QTime(9, 0));
    return row;
}

// Default state is unselected with no search; date, window colour and US English locale are fixed
// so colours and number formatting do not depend on the machine running the tests.
CDRCellState State(bool selected = false, const QString& searchText = {})
{
    CDRCellState state;
    state.selected = selected;
    state.searchText = searchText;
    state.today = Today;
    state.windowColour = QColor(255, 255, 255);
    state.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    return state;
}

// Builds the input from a Latin-1 field name and runs the rules with the stub lookups; the
// failing-lookup test passes its own throwing lookups directly instead.
CDRCellStyle Style(const char* field, const QString& text, const CDRRowValues& row,
                   const CDRCellState& state = State())
{
    return CDRCellStyleFor(CDRCellInput{QString::fromLatin1(field), text, row}, state, Lookups());
}

// ---------------------------------------------------------------------------------------- sizes

struct SizeCase
{
    // Raw size text as stored in the table, followed by the texts expected for US English and
    // German, each including the trailing space.
    const char* size;
    const char* english;
    const char* german;
};

class SizeTextTest : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P(SizeTextTest, KilobytesOrMegabytesWithTheUsersSeparators)
{
    const SizeCase& c = GetParam();
    const QString size = QString::fromLatin1(c.size);
    EXPECT_EQ(CDRSizeText(size, QLocale(QLocale::English, QLocale::UnitedStates)),
              QString::fromUtf8(c.english));
    EXPECT_EQ(CDRSizeText(size, QLocale(QLocale::German, QLocale::Germany)), QString::fromUtf8(c.german));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SizeTextTest,
    ::testing::Values(SizeCase{"1536", "1.5 Kb ", "1,5 Kb "}, SizeCase{"1048576", "1,024 Kb ", "1.024 Kb "},
                      SizeCase{"1048577", "1 Mb ", "1 Mb "}, SizeCase{"2097152", "2 Mb ", "2 Mb "},
                      SizeCase{"1000", "0.98 Kb ", "0,98 Kb "}, SizeCase{"5000000", "4.77 Mb ", "4,77 Mb "},
                      SizeCase{"-1", "", ""}, SizeCase{"0", "0", "0"}, SizeCase{"", "", ""}));

TEST(SizeCell, RightAlignedAndAnUnreadableSizeLeavesTheCellToTheGrid)
{
    // A readable size is drawn by the delegate itself, right-aligned, in the same format
    // CDRSizeText produces.
    const CDRCellStyle size = Style("Size", QStringLiteral("1536"), PlainRow());
    EXPECT_TRUE(size.ownDrawn);
    EXPECT_TRUE(size.alignRight);
    EXPECT_EQ(size.text, QStringLiteral("1.5 Kb "));

    // Text that is not a number makes the rules give up: the cell is not own-drawn and keeps its
    // raw text and plain background.
    const CDRCellStyle unreadable = Style("Size", QStringLiteral("12x"), PlainRow());
    EXPECT_FALSE(unreadable.ownDrawn);
    EXPECT_EQ(unreadable.text, QStringLiteral("12x"));
    EXPECT_EQ(unreadable.background, CDRColours::CellBackground);
}

// ---------------------------------------------------------------------------------------- links

struct LinkCase
{
    // Recording size and selection of the row, then the expected text, underline and background;
    // the expected text colour is derived in the test body.
    qint64 size;
    bool selected;
    const char* text;
    bool link;
    QColor background;
};

class CallIdCellTest : public ::testing::TestWithParam<LinkCase>
{
};

TEST_P(CallIdCellTest, CallsWithARecordingShowAWavLink)
{
    const LinkCase& c = GetParam();
    const CDRCellStyle style = Style("CallID", QStringLiteral("17"), PlainRow(c.size), State(c.selected));
    EXPECT_EQ(style.text, QString::fromLatin1(c.text));
    EXPECT_EQ(style.underline, c.link);
    EXPECT_EQ(style.background, c.background);
    // Link text is navy whether or not the row is selected; otherwise selection turns the text
    // white.
    EXPECT_EQ(style.textColour, c.link       ? CDRColours::Navy
                                : c.selected ? QColor(255, 255, 255)
                                             : CDRColours::Black);
    EXPECT_FALSE(style.alignRight);
}

// A positive size turns CallID "17" into the link "17.wav"; size 0 or -1 means no recording, so
// the id stays plain. A selected link gets its own background, and a selected non-link CallID cell
// is expected on a navy background.
INSTANTIATE_TEST_SUITE_P(Cases, CallIdCellTest,
                         ::testing::Values(LinkCase{1536, false, "17.wav", true, CDRColours::LinkBackground},
                                           LinkCase{1536, true, "17.wav", true,
                                                    CDRColours::SelectedLinkBackground},
                                           LinkCase{0, false, "17", false, CDRColours::CellBackground},
                                           LinkCase{-1, false, "17", false, CDRColours::CellBackground},
                                           LinkCase{0, true, "17", false, CDRColours::Navy}));

// One start time relative to Today's midnight and whether the queue cell should then be a link.
struct RecentCase
{
    qint64 millisecondsBeforeToday; // negative: after today's midnight
    bool link;
};

class QueueIdRecentTest : public ::testing::TestWithParam<RecentCase>
{
};

TEST_P(QueueIdRecentTest, GroupOfACallWithinFourteenDaysIsALink)
{
    CDRRowValues row = PlainRow();
    // The start is Today at midnight moved back by the parameter, so a negative parameter puts the
    // start after that midnight.
    row.startTime = Timestamp::fromDateAndTime(Today).addMilliseconds(-GetParam().millisecondsBeforeToday);
    // Both selection states are checked: a link keeps the link background and navy text even when
    // selected, while a non-link switches to the selected-link background.
    for (bool selected : {false, true}) {
        const CDRCellStyle style = Style("QueueID", QStringLiteral("5"), row, State(selected));
        EXPECT_EQ(style.text, QStringLiteral("Sales"));
        EXPECT_EQ(style.underline, GetParam().link);
        if (GetParam().link) {
            EXPECT_EQ(style.background, CDRColours::LinkBackground);
            EXPECT_EQ(style.textColour, CDRColours::Navy);
        } else {
            EXPECT_EQ(style.background,
                      selected ? CDRColours::SelectedLinkBackground : CDRColours::CellBackground);
        }
    }
}

// Millisecond units for the window cases; 3600000 is one hour.
constexpr qint64 Hour = 3600000;
constexpr qint64 Day = 24 * Hour;
// The window is measured from Today's midnight in both directions and is open at fourteen days. 14
// days minus one millisecond is still a link and exactly 14 days is not. The same holds for starts
// after midnight: 13 days 12 hours is a link, 14 days is not.
INSTANTIATE_TEST_SUITE_P(Cases, QueueIdRecentTest,
                         ::testing::Values(RecentCase{13 * Day + 23 * Hour, true},
                                           RecentCase{14 * Day, false}, RecentCase{14 * Day - 1, true},
                                           RecentCase{0, true}, RecentCase{-(13 * Day + 12 * Hour), true},
                                           RecentCase{-14 * Day, false}, RecentCase{400 * Day, false}));

TEST(QueueIdCell, MissingGroupShowsDotsUnlessSelected)
{
    // Queue "9" has no group and an empty queue text gets none either; both show three dots.
    EXPECT_EQ(Style("QueueID", QStringLiteral("9"), PlainRow()).text, QStringLiteral("..."));
    EXPECT_EQ(Style("QueueID", QString(), PlainRow()).text, QStringLiteral("..."));
    // When the row is selected, the missing group shows no text on the selected-link background
    // instead.
    const CDRCellStyle selected = Style("QueueID", QStringLiteral("9"), PlainRow(), State(true));
    EXPECT_EQ(selected.text, QString());
    EXPECT_EQ(selected.background, CDRColours::SelectedLinkBackground);

    // Without a start time there is no age to compare, so even a known group is not underlined.
    CDRRowValues noStart = PlainRow();
    noStart.startTime.reset();
    EXPECT_FALSE(Style("QueueID", QStringLiteral("5"), noStart).underline);
}

TEST(QueueIdCell, FailingGroupLookupLeavesTheCellToTheGrid)
{
    // Replaces the group lookup with one that throws, to check that the rules catch the exception
    // rather than let it escape into painting.
    CDRCellLookups lookups = Lookups();
    lookups.queueToGroupName = [](const QString&) -> QString { throw std::runtime_error("no such field"); };
    // Master id 16 differs from call id 17, so the fallback text colour is expected to be grey.
    CDRRowValues grey = PlainRow();
    grey.masterCallId = QStringLiteral("16");
    const CDRCellStyle style =
        CDRCellStyleFor(CDRCellInput{QStringLiteral("QueueID"), QStringLiteral("5"), grey}, State(), lookups);
    // On the failed lookup the cell falls back to grid drawing with the raw queue id and plain
    // background, yet the grey of a subordinate row is kept.
    EXPECT_FALSE(style.ownDrawn);
    EXPECT_EQ(style.text, QStringLiteral("5"));
    EXPECT_EQ(style.background, CDRColours::CellBackground);
    EXPECT_EQ(style.textColour, CDRColours::Grey);
}

// ---------------------------------------------------------------------------------- grey rows

struct MasterCase
{
    // Optional call id, master id text as stored, and whether IsSubordinateCall should report the
    // row.
    std::optional<qint64> callId;
    const char* masterCallId;
    bool grey;
};

class SubordinateCallTest : public ::testing::TestWithParam<MasterCase>
{
};

TEST_P(SubordinateCallTest, RowsOfAnotherMasterCallAreGrey)
{
    CDRRowValues row = PlainRow();
    row.callId = GetParam().callId;
    row.masterCallId = QString::fromLatin1(GetParam().masterCallId);
    EXPECT_EQ(IsSubordinateCall(row), GetParam().grey);
    for (bool selected : {false, true}) {
        // The State column has no special rule, so its text colour shows the grey marking alone.
        const CDRCellStyle state = Style("State", QStringLiteral("answered"), row, State(selected));
        const QColor plain = selected ? QColor(255, 255, 255) : CDRColours::Black;
        EXPECT_EQ(state.textColour, GetParam().grey ? CDRColours::Grey : plain);
    }
}

// Master ids are compared by numeric value: "017" matches 17, while "", "18" and "x17" do not and
// make the row grey. With no call id, only an empty master id counts as not subordinate.
INSTANTIATE_TEST_SUITE_P(Cases, SubordinateCallTest,
                         ::testing::Values(MasterCase{17, "17", false}, MasterCase{17, "18", true},
                                           MasterCase{17, "017", false}, MasterCase{17, "", true},
                                           MasterCase{17, "x17", true}, MasterCase{std::nullopt, "", false},
                                           MasterCase{std::nullopt, "17", true}));

TEST(GreyRow, OwnColoursOfLinkAndSearchHitStay)
{
    CDRRowValues row = PlainRow();
    // Master 16 against call 17 makes this a grey row.
    row.masterCallId = QStringLiteral("16");
    // The recording link stays navy, the search hit on OriginationNumber stays black, and only the
    // ordinary name cell turns grey.
    EXPECT_EQ(Style("CallID", QStringLiteral("17"), row).textColour, CDRColours::Navy);
    EXPECT_EQ(
        Style("OriginationNumber", QStringLiteral("123"), row, State(false, QStringLiteral("23"))).textColour,
        CDRColours::Black);
    EXPECT_EQ(Style("OriginationName", QStringLiteral("Anna"), row).textColour, CDRColours::Grey);
}

// -------------------------------------------------------------------------------- search hits

struct SearchCase
{
    // Field, cell text, search text, and whether the cell should get the search-hit background.
    const char* field;
    const char* text;
    const char* search;
    bool hit;
};

class SearchHighlightTest : public ::testing::TestWithParam<SearchCase>
{
};

TEST_P(SearchHighlightTest, NumbersHoldingTheLiteralSearchTextAreYellow)
{
    const SearchCase& c = GetParam();
    const CDRCellStyle style =
        Style(c.field, QString::fromLatin1(c.text), PlainRow(), State(false, QString::fromLatin1(c.search)));
    // Highlighting changes only the background; the text is expected unchanged.
    EXPECT_EQ(style.background, c.hit ? CDRColours::SearchHit : CDRColours::CellBackground);
    EXPECT_EQ(style.text, QString::fromLatin1(c.text));
}

// Only OriginationNumber and CalledNumber are highlighted, and only when the cell text holds the
// search text as a plain substring; an empty search or an empty cell never hits.
INSTANTIATE_TEST_SUITE_P(Cases, SearchHighlightTest,
                         ::testing::Values(SearchCase{"OriginationNumber", "123", "23", true},
                                           SearchCase{"CalledNumber", "123", "23", true},
                                           // The filter keeps this row, but "%" is no wildcard here.
                                           SearchCase{"OriginationNumber", "123", "1%3", false},
                                           SearchCase{"OriginationNumber", "123", "", false},
                                           SearchCase{"OriginationNumber", "", "1", false},
                                           SearchCase{"ProjectNumber", "123", "23", false},
                                           SearchCase{"OriginationName", "123", "23", false}));

TEST(SearchHighlight, SelectedHitIsYellowWithBlackText)
{
    // Search "12" occurs in "0301234". With the row selected the hit still wins, and the text
    // turns black instead of the selected white.
    const CDRCellStyle style =
        Style("CalledNumber", QStringLiteral("0301234"), PlainRow(), State(true, QStringLiteral("12")));
    EXPECT_EQ(style.background, CDRColours::SearchHit);
    EXPECT_EQ(style.textColour, CDRColours::Black);
}

// ------------------------------------------------------------------------ pictures and names

TEST(PictureCells, FlagAndPinShowTheirImagesOnly)
{
    // A flag value of "1" shows the never-delete image, "0" shows none, and neither shows text.
    EXPECT_EQ(Style("NeverDelete", QStringLiteral("1"), PlainRow()).imageIndex, NeverDeleteImage);
    EXPECT_EQ(Style("NeverDelete", QStringLiteral("0"), PlainRow()).imageIndex, -1);
    EXPECT_EQ(Style("NeverDelete", QStringLiteral("1"), PlainRow()).text, QString());
    EXPECT_EQ(Style("NeverDelete", QStringLiteral("0"), PlainRow()).text, QString());

    // The pin image needs both a non-empty pin and a recording: size 1 shows it, size 0 or an
    // empty pin does not. The pin text itself is never shown.
    EXPECT_EQ(Style("Pin", QStringLiteral("4711"), PlainRow(1)).imageIndex, PinImage);
    EXPECT_EQ(Style("Pin", QStringLiteral("4711"), PlainRow(0)).imageIndex, -1);
    EXPECT_EQ(Style("Pin", QString(), PlainRow()).imageIndex, -1);
    EXPECT_EQ(Style("Pin", QStringLiteral("4711"), PlainRow()).text, QString());
}

TEST(TextCells, NamesForExtensionsAndAlignment)
{
    // Extensions with a known name show the name; others show the extension itself.
    EXPECT_EQ(Style("DeliveredTo", QStringLiteral("201"), PlainRow()).text, QStringLiteral("Bo Lind"));
    EXPECT_EQ(Style("DeliveredTo", QStringLiteral("999"), PlainRow()).text, QStringLiteral("999"));
    // Time columns are right-aligned; a memo is plain left-aligned text with no image.
    EXPECT_TRUE(Style("WaitTime", QStringLiteral("12"), PlainRow()).alignRight);
    EXPECT_TRUE(Style("Speaktime", QStringLiteral("12"), PlainRow()).alignRight);
    const CDRCellStyle memo = Style("Memo", QStringLiteral("call back"), PlainRow());
    EXPECT_FALSE(memo.alignRight);
    EXPECT_EQ(memo.text, QStringLiteral("call back"));
    EXPECT_EQ(memo.imageIndex, -1);
}

TEST(SmallImages, EveryPictureInUseIsDrawnAndTheRestAreBlank)
{
    // Image indexes expected to contain visible pixels; every other index in the tested range must
    // be fully transparent.
    const std::set<int> used{1, 2, 3, 4, 8, 10, 29, 33, 38, 44, 49, 50, 51, 52, 55, 56, 57};
    // Returns true as soon as one pixel has non-zero alpha.
    auto painted = [](const QImage& image) {
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(image.pixel(x, y)) != 0)
                    return true;
            }
        }
        return false;
    };
    // Runs from -1 to SmallImageCount inclusive, one past each end, so out-of-range indexes must
    // also return a blank image of the standard size.
    for (int index = -1; index <= SmallImageCount; ++index) {
        const QImage& image = SmallImage(index);
        EXPECT_EQ(image.size(), QSize(SmallImageSize, SmallImageSize));
        EXPECT_EQ(painted(image), used.count(index) == 1) << index;
    }
    // Guards against two neighbouring indexes sharing one picture.
    EXPECT_NE(SmallImage(50), SmallImage(51));
}

// ------------------------------------------------------------------------------------ columns

TEST(CDRColumnsData, TwentyTwoColumnsInTheirFixedOrderEachOnAField)
{
    // Expected field of each column in display order; index 0 is the record number.
    const QStringList fields{QStringLiteral("RecId"),
                             QStringLiteral("NeverDelete"),
                             QStringLiteral("Pin"),
                             QStringLiteral("CallID"),
                             QStringLiteral("Size"),
                             QStringLiteral("CallType"),
                             QStringLiteral("StartTime"),
                             QStringLiteral("OriginationNumber"),
                             QStringLiteral("OriginationName"),
                             QStringLiteral("CalledNumber"),
                             QStringLiteral("CalledName"),
                             QStringLiteral("EndTime"),
                             QStringLiteral("State"),
                             QStringLiteral("TransferredToCallId"),
                             QStringLiteral("QueueID"),
                             QStringLiteral("Speaktime"),
                             QStringLiteral("WaitTime"),
                             QStringLiteral("DeliveredTo"),
                             QStringLiteral("MasterCallID"),
                             QStringLiteral("ProjectNumber"),
                             QStringLiteral("Memo"),
                             QStringLiteral("CalltypeID")};
    MemTable cdrs;
    // A table holding only the CDR field definitions, used to check which columns map to real
    // fields.
    DefineCDRFields(cdrs);
    ASSERT_EQ(CDRColumns().size(), 22u);
    for (int i = 0; i < fields.size(); ++i) {
        const CDRColumn& column = CDRColumns()[static_cast<size_t>(i)];
        EXPECT_EQ(column.fieldName, fields[i]);
        // Each column's name is its field name prefixed with "CDRGridView".
        EXPECT_EQ(column.name, QStringLiteral("CDRGridView") + fields[i]);
        EXPECT_EQ(CDRColumnIndex(fields[i]), i);
        // Every column but the record number shows a field of the CDR table.
        EXPECT_EQ(cdrs.fieldIndex(fields[i]) >= 0, i != 0) << fields[i].toStdString();
        EXPECT_GT(column.width, 0);
    }
    // The initial sort column must resolve to CallID, and an unknown field gives -1.
    EXPECT_EQ(CDRColumns()[CDRInitialSortColumn].fieldName, QStringLiteral("CallID"));
    EXPECT_EQ(CDRColumnIndex(u"DestinationNumber"), -1);
}

TEST(CDRColumnsLayout, HeaderShowsTheFieldsInColumnOrder)
{
    admin_test::EnsureApplication();
    MemTable cdrs(QStringLiteral("CDRData"));
    DefineCDRFields(cdrs);
    // An extra field that no column names, to check that fields unknown to the column table end up
    // hidden.
    cdrs.addField(QStringLiteral("AddedByTheServer"), platform::MemFieldType::String, 500);
    cdrs.open();
    MemTableModel source(nullptr);
    source.SetTable(&cdrs);
    CDRFilterProxyModel proxy(nullptr);
    proxy.SetSourceTableModel(&source);
    QTableView view;
    view.setModel(&proxy);
    QHeaderView& header = *view.horizontalHeader();

    // ApplyCDRColumns is expected to reorder, size and hide the header sections by the column
    // table.
    ApplyCDRColumns(header, cdrs);

    // Starts at 1 because RecId has no field: column i is expected at visual position i - 1. Pin
    // is also checked as hidden below, so both checks can pass together only if Pin's column is
    // marked not visible.
    for (size_t i = 1; i < CDRColumns().size(); ++i) {
        const CDRColumn& column = CDRColumns()[i];
        const int field = header.logicalIndex(static_cast<int>(i) - 1);
        EXPECT_EQ(cdrs.field(field).name(), column.fieldName);
        EXPECT_EQ(header.isSectionHidden(field), !column.visible) << column.fieldName.toStdString();
        if (column.visible) {
            // Widths are compared only for visible sections.
            EXPECT_EQ(header.sectionSize(field), column.width) << column.fieldName.toStdString();
        }
    }
    // The destination fields and the added field are not columns; Pin is a column but stays
    // hidden.
    for (QStringView hidden : {u"DestinationNumber", u"DestinationName", u"AddedByTheServer", u"Pin"})
        EXPECT_TRUE(header.isSectionHidden(cdrs.fieldNumber(hidden))) << hidden.toString().toStdString();
    // The flag column has a fixed size, while the memo column can be resized by the user.
    EXPECT_EQ(header.sectionResizeMode(cdrs.fieldNumber(u"NeverDelete")), QHeaderView::Fixed);
    EXPECT_EQ(header.sectionResizeMode(cdrs.fieldNumber(u"Memo")), QHeaderView::Interactive);
}

// ---------------------------------------------------------------------------- selection status

TEST(SelectionStatus, CountsShownRowsAgainstTheTable)
{
    // The counts are the shown rows and the table's total; zero of zero still gives the full
    // sentence.
    EXPECT_EQ(SelectionStatusText(20, 500), QStringLiteral("Selection 20 of 500 records"));
    EXPECT_EQ(SelectionStatusText(0, 0), QStringLiteral("Selection 0 of 0 records"));
}

struct SelectionCase
{
    // Size text and never-delete flag of the selected row, then the expected enabled and pressed
    // states.
    const char* size;
    bool flagged;
    bool enabled;
    bool pressed;
};

class RecordingCommandsTest : public ::testing::TestWithParam<SelectionCase>
{
};

TEST_P(RecordingCommandsTest, CommandsFollowTheSelectedRowsRecording)
{
    const SelectionCase& c = GetParam();
    const std::optional<RecordingCommandState> state =
        RecordingCommandsFor(SelectedRowValues{QString::fromLatin1(c.size), c.flagged});
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->enabled, c.enabled);
    EXPECT_EQ(state->neverRemovePressed, c.pressed);
}

// Commands are enabled only when the size text reads as a positive number. The never-remove button
// is pressed only when the commands are enabled and the row is flagged, so a flagged row without a
// recording shows it released.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordingCommandsTest,
    ::testing::Values(SelectionCase{"1536", true, true, true}, SelectionCase{"1536", false, true, false},
                      SelectionCase{"0", true, false, false}, SelectionCase{"-1", true, false, false},
                      SelectionCase{"", true, false, false}, SelectionCase{"abc", false, false, false}));

TEST(RecordingCommands, NoSelectionChangesNothing)
{
    // No selected row yields no state at all, leaving the commands as they are.
    EXPECT_FALSE(RecordingCommandsFor(std::nullopt).has_value());
}

TEST(RecordingCommands, ReadsSizeAndFlagFromTheTable)
{
    MemTable cdrs;
    DefineCDRFields(cdrs);
    cdrs.open();
    // The first row has size and flag set; the second is posted with both fields null.
    const int flagged = cdrs.append();
    cdrs.setText(flagged, cdrs.fieldNumber(u"Size"), QStringLiteral("2048"));
    cdrs.setText(flagged, cdrs.fieldNumber(u"NeverDelete"), QStringLiteral("1"));
    cdrs.post();
    const int empty = cdrs.append(); // null size and flag
    cdrs.post();

    const SelectedRowValues first = SelectedRowValuesAt(cdrs, flagged);
    EXPECT_EQ(first.sizeText, QStringLiteral("2048"));
    EXPECT_TRUE(first.neverDelete);
    // Null fields read as empty size text and an unset flag.
    const SelectedRowValues second = SelectedRowValuesAt(cdrs, empty);
    EXPECT_EQ(second.sizeText, QString());
    EXPECT_FALSE(second.neverDelete);
    // A row that cannot be read counts as no recording and no flag.
    EXPECT_EQ(SelectedRowValuesAt(cdrs, 99).sizeText, QString());
}

// ---------------------------------------------------------------------------------- painting

TEST(CDRCellDelegatePainting, GridPaintsTheCellsByTheRules)
{
    admin_test::EnsureApplication();
    MemTable cdrs(QStringLiteral("CDRData"));
    DefineCDRFields(cdrs);
    cdrs.open();
    // Two rows with the same call and master id that differ only in size, so row 0 has no
    // recording and row 1 has one.
    for (const char* size : {"0", "4096"}) {
        const int row = cdrs.append();
        cdrs.setText(row, cdrs.fieldNumber(u"CallID"), QStringLiteral("17"));
        cdrs.setText(row, cdrs.fieldNumber(u"MasterCallID"), QStringLiteral("17"));
        cdrs.setText(row, cdrs.fieldNumber(u"Size"), QString::fromLatin1(size));
        cdrs.setText(row, cdrs.fieldNumber(u"NeverDelete"), QStringLiteral("1"));
        cdrs.post();
    }
    MemTableModel source(nullptr);
    source.SetTable(&cdrs);
    CDRFilterProxyModel proxy(nullptr);
    proxy.SetSourceTableModel(&source);
    QTableView view;
    view.setModel(&proxy);
    CDRCellDelegate delegate(Lookups(), nullptr);
    // Fixes today so the drawn styles do not depend on the machine clock.
    delegate.SetTodayProvider([] { return Today; });
    view.setItemDelegate(&delegate);
    view.resize(900, 200);
    // Widens CallID so the sample five points left of the cell's right edge is meant to fall on
    // background rather than on the link text.
    view.setColumnWidth(cdrs.fieldNumber(u"CallID"), 120);

    const QImage picture = view.grab().toImage();
    // Cell rectangles are in viewport coordinates while the grab covers the whole view including
    // headers; this offset converts between them.
    const QPoint viewportOffset = view.viewport()->mapTo(&view, QPoint(0, 0));
    auto pixelNearRightEnd = [&](int row, QStringView field) {
        const QRect cell = view.visualRect(proxy.index(row, cdrs.fieldNumber(field)));
        return picture.pixelColor(viewportOffset + QPoint(cell.right() - 5, cell.center().y()));
    };
    // Row 0 without a recording keeps the plain background, row 1 gets the link background, and a
    // column without a rule stays plain.
    EXPECT_EQ(pixelNearRightEnd(0, u"CallID"), CDRColours::CellBackground);
    EXPECT_EQ(pixelNearRightEnd(1, u"CallID"), CDRColours::LinkBackground);
    EXPECT_EQ(pixelNearRightEnd(1, u"StartTime"), CDRColours::CellBackground);

    // The flag's picture sits in the middle of its cell.
    const QRect flag = view.visualRect(proxy.index(0, cdrs.fieldNumber(u"NeverDelete")));
    // Top left of the image when centred in the cell, found by halving the leftover width and
    // height.
    const QPoint imageTopLeft(flag.left() + (flag.width() - SmallImageSize) / 2,
                              flag.top() + (flag.height() - SmallImageSize) / 2);
    const QPoint insideLock(8, 11);
    const QColor lock = SmallImage(NeverDeleteImage).pixelColor(insideLock);
    // The sample point must be opaque in the image; otherwise a match in the grab would not prove
    // the picture was drawn.
    ASSERT_EQ(lock.alpha(), 255);
    EXPECT_EQ(picture.pixelColor(viewportOffset + imageTopLeft + insideLock), lock);
}

// The grid reads the date once per drawing of its rows, and a drawing after midnight uses the new date;
// each row is drawn by its own values.
TEST(CDRCellDelegatePainting, EachDrawingReadsTodayOnceAndSeesMidnightPass)
{
    admin_test::EnsureApplication();
    MemTable cdrs(QStringLiteral("CDRData"));
    DefineCDRFields(cdrs);
    cdrs.open();
    // Three calls in queue 5, which the stub maps to a group, so only the start date decides
    // whether the cell is a link.
    for (int i = 0; i < 3; ++i) {
        const int row = cdrs.append();
        cdrs.setText(row, cdrs.fieldNumber(u"CallID"), QString::number(i + 1));
        cdrs.setText(row, cdrs.fieldNumber(u"QueueID"), QStringLiteral("5"));
        // The last call starts 14 days and 10 hours after the first day below, 13 days and 10 hours after
        // the second; the others long before.
        const QDate start = i == 2 ? QDate(2024, 12, 29) : QDate(2024, 1, 1);
        cdrs.setTimestamp(row, cdrs.fieldNumber(u"StartTime"),
                          Timestamp::fromDateAndTime(start, QTime(10, 0)));
        cdrs.post();
    }
    MemTableModel source(nullptr);
    source.SetTable(&cdrs);
    CDRFilterProxyModel proxy(nullptr);
    proxy.SetSourceTableModel(&source);
    CDRGridViewWidget view(nullptr);
    view.SetGridModel(&proxy);
    CDRCellDelegate delegate(Lookups(), nullptr);
    QDate today(2024, 12, 15);
    int clockReads = 0;
    // Counts each call of the provider so the test can check how often one drawing reads the date.
    delegate.SetTodayProvider([&] {
        ++clockReads;
        return today;
    });
    view.setItemDelegate(&delegate);
    view.resize(900, 200);

    // Grabs only the viewport, so visualRect coordinates apply directly without an offset;
    // scrollTo first makes the cell visible.
    auto queueCellColour = [&](int row) {
        const QModelIndex queue = proxy.index(row, cdrs.fieldNumber(u"QueueID"));
        view.scrollTo(queue);
        const QImage picture = view.viewport()->grab().toImage();
        const QRect cell = view.visualRect(queue);
        return picture.pixelColor(QPoint(cell.right() - 5, cell.center().y()));
    };
    // With today set to 15 December, row 2 starts 14 days 10 hours after midnight, outside the
    // window, so its cell is plain; that one grab read the date once.
    EXPECT_EQ(queueCellColour(2), CDRColours::CellBackground);
    EXPECT_EQ(clockReads, 1);
    // Moving today to 16 December shrinks the gap to 13 days 10 hours, so the next drawing shows a
    // link.
    today = today.addDays(1);
    EXPECT_EQ(queueCellColour(2), CDRColours::LinkBackground);
    EXPECT_EQ(queueCellColour(0), CDRColours::CellBackground);
    // Two more grabs give two more reads: the date is read once per drawing, not once per cell.
    EXPECT_EQ(clockReads, 3);
}

} // namespace
