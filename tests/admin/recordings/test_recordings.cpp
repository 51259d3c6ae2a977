// Recordings without the main window: the playback window's text and seek rules, the drag's placeholder
// name and its drop, the cache folder's checks, the pending actions and the never-remove message.
#include "admin/app/bool_text.h"
#include "admin/recordings/drag_name.h"
#include "admin/recordings/playback_rules.h"
#include "admin/recordings/recording_actions.h"
#include "admin/recordings/recording_cache.h"
#include "admin/recordings/recording_mime_data.h"
#include "admin/session/cdr_table.h"
#include "admin/session/selection_box_form.h"
#include "admin_test_support.h"
#include "audio_test_support.h"
#include "platform/mem_table.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

const QString Tab = QStringLiteral("\t");

QString AgentName(const QString& extension)
{
    return extension == u"201" ? QStringLiteral("Anna Becker") : QStringLiteral("Unknown");
}

const QStringList FullText{
    "File\t\t4711.wav",
    "Start\t\t17.12.26 10:30:00",
    "OriginationNumber\t+15550100",
    "OriginationName\tHartley Logistics",
    "CalledNumber\t+441134960100",
    "CalledName\tSales",
    "State\t\tAnswered",
    "",
    "Via Orvanta\t1",
    "Agent\t\t201",
    "Agentname\tAnna Becker",
    "Waittime\t\t12 sec.",
    "Speaktime\t83 sec.",
    "",
    "End\t\t17.12.26 10:31:35",
    "Size\t\t1328044 bytes",
};

struct PlaybackTextCase
{
    const char* name;
    std::function<void(PlaybackCall&)> change;
    QStringList expected;
};

QStringList Without(QStringList lines, std::initializer_list<int> indexes)
{
    for (auto index = std::rbegin(indexes); index != std::rend(indexes); ++index)
        lines.removeAt(*index);
    return lines;
}

class PlaybackTextTest : public ::testing::TestWithParam<PlaybackTextCase>
{
};

TEST_P(PlaybackTextTest, LinesFollowTheCall)
{
    PlaybackCall call = admin_test::FullPlaybackCall();
    GetParam().change(call);
    EXPECT_EQ(PlaybackText(QStringLiteral("/cache/Orvanta/Temp/4711.wav"), call, AgentName).join(u'\n'),
              GetParam().expected.join(u'\n'));
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, PlaybackTextTest,
    ::testing::Values(
        PlaybackTextCase{"full_call", [](PlaybackCall&) {}, FullText},
        PlaybackTextCase{"a_detail_not_set_leaves_out_its_line_only",
                         [](PlaybackCall& call) { call.OriginationName.reset(); }, Without(FullText, {3})},
        PlaybackTextCase{"no_queue_group_leaves_out_the_queue_lines",
                         [](PlaybackCall& call) { call.QueueID = QStringLiteral("  "); },
                         Without(FullText, {8, 9, 10})},
        PlaybackTextCase{"agent_without_phone_user_is_unknown",
                         [](PlaybackCall& call) { call.DeliveredTo = QStringLiteral("299"); },
                         [] {
                             QStringList lines = FullText;
                             lines[9] = "Agent\t\t299";
                             lines[10] = "Agentname\tUnknown";
                             return lines;
                         }()},
        PlaybackTextCase{"no_end_time_ends_after_the_empty_line",
                         [](PlaybackCall& call) { call.EndTime.reset(); }, FullText.mid(0, 14)},
        PlaybackTextCase{"no_size_leaves_out_the_size_line", [](PlaybackCall& call) { call.Size.reset(); },
                         FullText.mid(0, 15)},
        PlaybackTextCase{"wait_time_not_set_leaves_out_its_line",
                         [](PlaybackCall& call) { call.WaitTime.reset(); }, Without(FullText, {11})},
        PlaybackTextCase{"queue_that_is_no_number_ends_the_group",
                         [](PlaybackCall& call) { call.QueueID = QStringLiteral("x1"); }, FullText.mid(0, 8)},
        PlaybackTextCase{"speak_time_that_is_no_number_ends_the_group",
                         [](PlaybackCall& call) { call.Speaktime = QStringLiteral("8.5"); },
                         FullText.mid(0, 12)}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(PlaybackCallFromRow, ReadsTheRowsValuesAndLeavesNullsOut)
{
    platform::MemTable table;
    DefineCDRFields(table);
    table.open();
    const int row = table.append();
    table.setText(row, table.fieldNumber(u"CallID"), u"4711");
    table.setText(row, table.fieldNumber(u"QueueID"), u"3");
    table.setText(row, table.fieldNumber(u"DeliveredTo"), u"210");
    table.setText(row, table.fieldNumber(u"Speaktime"), u"83");
    table.setText(row, table.fieldNumber(u"State"), u"Answered");
    table.setTimestamp(row, table.fieldNumber(u"StartTime"),
                       platform::Timestamp::fromDateAndTime(QDate(2026, 12, 17), QTime(10, 30)));
    table.post();

    const PlaybackCall call = PlaybackCallFromRow(table, row);
    EXPECT_EQ(call.QueueID, u"3");
    EXPECT_EQ(call.DeliveredTo, u"210");
    EXPECT_EQ(call.Speaktime, QStringLiteral("83"));
    EXPECT_EQ(call.State, QStringLiteral("Answered"));
    EXPECT_EQ(call.StartTime, table.text(row, table.fieldNumber(u"StartTime")));
    EXPECT_FALSE(call.EndTime || call.WaitTime || call.Size || call.OriginationNumber);
    EXPECT_EQ(PlaybackText(QStringLiteral("4711.wav"), call, AgentName).last(), QString())
        << "the group ends at the missing end time";
}

struct SeekCase
{
    int x;
    int width;
    int maximum;
    int expected;
};

TEST(SeekPosition, PressPositionScalesToTheRecording)
{
    const SeekCase cases[] = {
        {0, 332, 83500, 0},    {322, 332, 83500, 83500}, {500, 332, 83500, 83500},
        {-7, 332, 83500, 0},   {161, 332, 83500, 41750}, {1, 332, 83500, 259},
        {5, 10, 83500, 83500}, {0, 10, 83500, 0},        {100, 332, 0, 0},
    };
    for (const SeekCase& c : cases)
        EXPECT_EQ(SeekPosition(c.x, c.width, c.maximum), c.expected) << c.x << " of " << c.width;
}

TEST(PositionCaption, SecondsWithTwoDecimalsInTheUsersSeparator)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    const std::tuple<qint64, QLocale, const char*> cases[] = {
        {0, english, "0.00 sec."},         {1234, english, "1.23 sec."}, {1235, english, "1.24 sec."},
        {83500, english, "83.50 sec."},    {1500, german, "1,50 sec."},  {999999, english, "1000.00 sec."},
        {1234567, german, "1234,57 sec."},
    };
    for (const auto& [milliseconds, locale, expected] : cases)
        EXPECT_EQ(PositionCaption(milliseconds, locale), QString::fromUtf8(expected)) << milliseconds;
}

struct DragNameCase
{
    const char* name;
    std::optional<DragCall> call;
    const char* callId;
    QString expected;
};

class DragNameTest : public ::testing::TestWithParam<DragNameCase>
{
};

TEST_P(DragNameTest, NameFromTheCallsFields)
{
    const QString name = DragFileName(GetParam().call, QString::fromUtf8(GetParam().callId));
    EXPECT_EQ(name, GetParam().expected);
    EXPECT_NE(name, QString::fromUtf8(GetParam().callId) + QStringLiteral(".wav"));
    EXPECT_LE(name.toUtf8().size(), 255);
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, DragNameTest,
    ::testing::Values(
        DragNameCase{"day_month_year_inbound",
                     DragCall{"17.12.2026 10:30:00", "Inbound", "+1 555 0100", "201"}, "4711",
                     "17122026 103000_Inbound_1 555 0100_201.wav"},
        DragNameCase{"every_forbidden_character_removed",
                     DragCall{"a\"b'c*d+e,f.g/h:i;j=k@l[m\\n]o|p", "-x y-", "", ""}, "1",
                     "abcdefghijklmnop_-x y-__.wav"},
        DragNameCase{"control_characters_removed",
                     DragCall{"a\tb\nc\x01"
                              "d\x7f",
                              "In", "", ""},
                     "1", "abcd_In__.wav"},
        DragNameCase{"fields_not_set", DragCall{}, "4711", "___.wav"},
        DragNameCase{"call_not_found_differs_from_the_cache_name", std::nullopt, "4711", "Call_4711.wav"},
        DragNameCase{"too_long_is_cut_at_a_whole_character", DragCall{QString(200, QChar(0xE9)), "", "", ""},
                     "1", QString(125, QChar(0xE9)) + ".wav"},
        DragNameCase{"surrogate_pairs_stay_whole",
                     DragCall{QString::fromUtf8("\xF0\x9F\x93\x9E").repeated(70), "", "", ""}, "1",
                     QString::fromUtf8("\xF0\x9F\x93\x9E").repeated(62) + ".wav"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(NeverRemove, ToggleSendsTheNewFlagBeforeTheCallId)
{
    const std::tuple<std::optional<qint64>, int, const char*> cases[] = {
        {1, 0, "<NEVERREMOVE>04711"},
        {0, 1, "<NEVERREMOVE>14711"},
        {std::nullopt, 1, "<NEVERREMOVE>14711"},
        {2, 1, "<NEVERREMOVE>14711"},
    };
    for (const auto& [current, newValue, message] : cases) {
        const NeverRemoveChange change = ToggleNeverRemove(current, QStringLiteral("4711"));
        EXPECT_EQ(change.NewValue, newValue);
        EXPECT_EQ(change.Message, QString::fromUtf8(message));
        EXPECT_EQ(change.Flag, change.Message.at(13));
    }
}

TEST(PendingRecordings, EachRecordingGetsTheActionOfItsOwnRequest)
{
    PendingRecordings pending;
    pending.Request(QStringLiteral("100"), afrExport);
    pending.Request(QStringLiteral("200"), afrPlay);
    EXPECT_EQ(pending.TakeAction(CallIdOfRecording(QStringLiteral("/c/200.wav"))), afrPlay);
    EXPECT_EQ(pending.TakeAction(CallIdOfRecording(QStringLiteral("/c/100.WAV"))), afrExport)
        << "a later command for another call does not change what is done with this one";
    EXPECT_EQ(pending.TakeAction(QStringLiteral("100")), afrNone) << "a second copy has no request";

    pending.Request(QStringLiteral("300"), afrExport);
    pending.Request(QStringLiteral("300"), afrPlay);
    EXPECT_EQ(pending.TakeAction(QStringLiteral("300")), afrPlay) << "the later request for a call counts";

    pending.Request(QStringLiteral("400"), afrDragDrop);
    EXPECT_TRUE(pending.IsPending(QStringLiteral("400")));
    pending.Cancel(QStringLiteral("400"));
    EXPECT_FALSE(pending.IsPending(QStringLiteral("400")));
    EXPECT_EQ(pending.TakeAction(QStringLiteral("400")), afrNone) << "a late answer is left alone";
}

TEST(DeviceDialog, ItemsAndDevices)
{
    EXPECT_EQ(DeviceDialogItem(pbdIntegrated), 0);
    EXPECT_EQ(DeviceDialogItem(pbdWindows), 1);
    EXPECT_EQ(DeviceDialogItem(pbdUnknown), 0);
    EXPECT_EQ(DeviceOfDialogItem(0), pbdIntegrated);
    EXPECT_EQ(DeviceOfDialogItem(1), pbdWindows);
    EXPECT_EQ(DeviceOfDialogItem(-1), std::nullopt);
    EXPECT_EQ(BoolToText(true, true), u"True");
    EXPECT_EQ(BoolToText(false, true), u"False");
    EXPECT_EQ(BoolToText(true, false), u"1");
    EXPECT_EQ(BoolToText(false, false), u"0");
}

// The device dialog answered by a step that runs once it is open.
std::optional<TPLayBackdevice> ChooseWith(TPLayBackdevice current,
                                          const std::function<void(TSelectionBoxForm&)>& answer)
{
    admin_test::EnsureApplication();
    QTimer::singleShot(0, [answer] {
        auto* dialog = qobject_cast<TSelectionBoxForm*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        answer(*dialog);
        if (dialog->isVisible())
            dialog->reject();
    });
    return ChoosePlaybackDevice(nullptr, current);
}

TEST(DeviceDialog, ConfirmsTheCheckedDeviceOnlyWithOk)
{
    int preselected = -2;
    const auto pick = [&preselected](int item) {
        return [&preselected, item](TSelectionBoxForm& dialog) {
            EXPECT_EQ(dialog.windowTitle(), u"Select audiodevice");
            EXPECT_EQ(dialog.cxRadioGroup1->title(), u"Select your audio playback device");
            const QList<QRadioButton*> items = dialog.cxRadioGroup1->findChildren<QRadioButton*>();
            ASSERT_EQ(items.size(), 2);
            EXPECT_EQ(items[0]->text(), u"Integrated Orvanta device");
            EXPECT_EQ(items[1]->text(), u"Default Windows device");
            preselected = dialog.ItemIndex();
            if (item >= 0) {
                items[item]->click();
                dialog.cxButton1->click();
            }
        };
    };
    EXPECT_EQ(ChooseWith(pbdUnknown, pick(1)), pbdWindows);
    EXPECT_EQ(preselected, 0);
    EXPECT_EQ(ChooseWith(pbdWindows, pick(0)), pbdIntegrated);
    EXPECT_EQ(preselected, 1);
    EXPECT_EQ(ChooseWith(pbdIntegrated, pick(-1)), std::nullopt) << "closed without OK";
    EXPECT_EQ(preselected, 0);
}

// ------------------------------------------------------------------------------ files in the cache

mode_t ModeOf(const QString& path)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

using admin_test::ReadFile;
using admin_test::WriteFile;

class RecordingFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(cache.Prepare());
    }

    QString InCache(const QString& name) const { return cache.Folder() + u'/' + name; }

    QTemporaryDir root;
    RecordingCache cache{root.filePath(QStringLiteral("Orvanta/Temp/"))};
};

TEST_F(RecordingFilesTest, CacheFolderIsPrivateAndNamesRecordingsByCallId)
{
    EXPECT_EQ(ModeOf(cache.Folder()), 0700u);
    EXPECT_EQ(cache.Folder(), root.filePath(QStringLiteral("Orvanta/Temp")));
    ASSERT_EQ(::chmod(QFile::encodeName(cache.Folder()).constData(), 0755), 0);
    ASSERT_TRUE(cache.Prepare());
    EXPECT_EQ(ModeOf(cache.Folder()), 0700u) << "an existing folder is made private as well";

    EXPECT_EQ(cache.PathFor(QStringLiteral("4711")), InCache(QStringLiteral("4711.wav")));
    EXPECT_EQ(cache.CachedRecording(QStringLiteral("4711")), std::nullopt);
    WriteFile(cache.PathFor(QStringLiteral("4711")), "RIFF");
    EXPECT_EQ(cache.CachedRecording(QStringLiteral("4711")), cache.PathFor(QStringLiteral("4711")));

    const QString placeholder = InCache(QStringLiteral("17122026_In_201_202.wav"));
    RecordingCache::EnsureFileExists(placeholder);
    EXPECT_EQ(ModeOf(placeholder), 0600u);
    EXPECT_EQ(ReadFile(placeholder), QByteArray());
    WriteFile(placeholder, "kept");
    RecordingCache::EnsureFileExists(placeholder);
    EXPECT_EQ(ReadFile(placeholder), "kept") << "an existing file is not emptied";

    const QString linkToFolder = root.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(cache.Folder(), linkToFolder));
    EXPECT_FALSE(RecordingCache(linkToFolder).Prepare()) << "a link is no private folder";
}

TEST_F(RecordingFilesTest, PlayWavActsOnlyOnWavFilesDirectlyInTheCache)
{
    const QString recording = InCache(QStringLiteral("4711.wav"));
    WriteFile(recording, "RIFF");
    WriteFile(InCache(QStringLiteral("4712.WAV")), "RIFF");
    WriteFile(InCache(QStringLiteral("notes.txt")), "text");
    ASSERT_TRUE(QDir(cache.Folder()).mkdir(QStringLiteral("sub")));
    WriteFile(InCache(QStringLiteral("sub/4713.wav")), "RIFF");
    ASSERT_TRUE(QDir(cache.Folder()).mkdir(QStringLiteral("folder.wav")));
    const QString outside = root.filePath(QStringLiteral("outside.wav"));
    WriteFile(outside, "secret");
    ASSERT_TRUE(QFile::link(outside, InCache(QStringLiteral("link_out.wav"))));
    ASSERT_TRUE(QFile::link(recording, InCache(QStringLiteral("link_in.wav"))));
    ASSERT_TRUE(QFile::link(root.path(), InCache(QStringLiteral("up"))));

    const std::pair<QString, std::optional<QString>> cases[] = {
        {recording, recording},
        {InCache(QStringLiteral("4712.WAV")), InCache(QStringLiteral("4712.WAV"))},
        {cache.Folder() + QStringLiteral("/../Temp/4711.wav"), recording},
        {InCache(QStringLiteral("notes.txt")), std::nullopt},
        {InCache(QStringLiteral("sub/4713.wav")), std::nullopt},
        {InCache(QStringLiteral("folder.wav")), std::nullopt},
        {InCache(QStringLiteral("link_out.wav")), std::nullopt},
        {InCache(QStringLiteral("link_in.wav")), std::nullopt},
        {InCache(QStringLiteral("up/outside.wav")), std::nullopt},
        {outside, std::nullopt},
        {InCache(QStringLiteral("missing.wav")), std::nullopt},
        {QStringLiteral("4711.wav"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& [path, accepted] : cases)
        EXPECT_EQ(cache.AcceptPlayWav(path), accepted) << path.toStdString();
}

TEST_F(RecordingFilesTest, ClosingDeletesOnlyTheCachesWavFiles)
{
    WriteFile(InCache(QStringLiteral("1.wav")), "RIFF");
    WriteFile(InCache(QStringLiteral("2.WAV")), "RIFF");
    WriteFile(InCache(QStringLiteral("keep.txt")), "text");
    ASSERT_TRUE(QDir(cache.Folder()).mkdir(QStringLiteral("sub")));
    WriteFile(InCache(QStringLiteral("sub/3.wav")), "RIFF");
    const QString outside = root.filePath(QStringLiteral("outside.wav"));
    WriteFile(outside, "RIFF");
    ASSERT_TRUE(QFile::link(outside, InCache(QStringLiteral("link.wav"))));
    WriteFile(InCache(QStringLiteral(".hidden.wav")), "RIFF");
    ASSERT_EQ(::mkfifo(QFile::encodeName(InCache(QStringLiteral("pipe.wav"))).constData(), 0600), 0);

    cache.DeleteRecordings();

    EXPECT_EQ(
        QDir(cache.Folder())
            .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
        (QStringList{".hidden.wav", "keep.txt", "pipe.wav", "sub"}));
    EXPECT_TRUE(QFile::exists(InCache(QStringLiteral("sub/3.wav"))));
    EXPECT_TRUE(QFile::exists(outside)) << "of a link only the link goes";
}

TEST_F(RecordingFilesTest, SavingMovesTheRecordingButNeverOntoAnExistingFile)
{
    const SaveRecordingDialog dialog = SaveDialogFor(InCache(QStringLiteral("4711.WAV")), root.path());
    EXPECT_EQ(dialog.InitialPath, root.filePath(QStringLiteral("4711.wav")));
    EXPECT_EQ(dialog.Title, u"Export recorded conversation");
    EXPECT_EQ(dialog.DefaultSuffix, u"wav");
    EXPECT_TRUE(dialog.Filter.contains(u"*.wav"));

    const QString recording = InCache(QStringLiteral("4711.wav"));
    WriteFile(recording, "recording");
    const QString existing = root.filePath(QStringLiteral("existing.wav"));
    WriteFile(existing, "older");

    EXPECT_EQ(MoveRecording(recording, existing), SaveOutcome::TargetExists);
    EXPECT_EQ(ReadFile(existing), "older");
    EXPECT_EQ(ReadFile(recording), "recording") << "the recording stays in the cache";
    EXPECT_TRUE(SaveOutcomeText(SaveOutcome::TargetExists, existing).contains(existing));

    const QString nowhere = root.filePath(QStringLiteral("missing/saved.wav"));
    EXPECT_EQ(MoveRecording(recording, nowhere), SaveOutcome::Failed);
    EXPECT_FALSE(SaveOutcomeText(SaveOutcome::Failed, nowhere).isEmpty());
    EXPECT_TRUE(QFile::exists(recording));

    const QString saved = root.filePath(QStringLiteral("saved.wav"));
    EXPECT_EQ(MoveRecording(recording, saved), SaveOutcome::Moved);
    EXPECT_EQ(ReadFile(saved), "recording");
    EXPECT_FALSE(QFile::exists(recording)) << "moved, not copied";
    EXPECT_TRUE(SaveOutcomeText(SaveOutcome::Moved, saved).isEmpty());
}

// ------------------------------------------------------------------------------------- the drop

class RecordingDropTest : public RecordingFilesTest
{
protected:
    static void SetUpTestSuite() { admin_test::EnsureApplication(); }

    // The main window's part of a drop: request the recording and wait for it in short passes; the
    // queue server answers after arrivalDelay (never when negative) by storing the file and handing
    // "<PLAYWAV>" to the handler.
    RecordingMimeData::FetchRecording Fetch(std::chrono::milliseconds arrivalDelay, int passes)
    {
        return [this, arrivalDelay, passes](const QString& callId) {
            ++fetches;
            pending.Request(callId, afrDragDrop);
            const QString path = cache.PathFor(callId);
            if (arrivalDelay >= 0ms)
                QTimer::singleShot(arrivalDelay, [this, path] { Arrive(path); });
            return WaitForRecording(pending, callId, passes, 20ms) ? path : QString();
        };
    }

    void Arrive(const QString& path)
    {
        WriteFile(path, "recording");
        lastAction = pending.TakeAction(CallIdOfRecording(path));
    }

    PendingRecordings pending;
    int fetches = 0;
    int beeps = 0;
    std::optional<TActionAfterDownload> lastAction;
};

TEST_F(RecordingDropTest, DropFetchesTheRecordingUnderThePlaceholdersName)
{
    const QString placeholder = InCache(QStringLiteral("17122026_In_201_202.wav"));
    RecordingCache::EnsureFileExists(placeholder);
    RecordingMimeData data(QStringLiteral("4711"), placeholder, Fetch(100ms, 51), [this] { ++beeps; });
    EXPECT_EQ(data.formats(), QStringList{"text/uri-list"});
    EXPECT_FALSE(data.Dropped());
    EXPECT_EQ(fetches, 0) << "nothing is fetched before the drop";

    EXPECT_EQ(data.urls(), QList<QUrl>{QUrl::fromLocalFile(placeholder)});
    EXPECT_EQ(data.data(QStringLiteral("text/uri-list")),
              QUrl::fromLocalFile(placeholder).toEncoded() + "\r\n");
    EXPECT_TRUE(data.Dropped());
    EXPECT_EQ(fetches, 1) << "a second request for the data fetches nothing";
    EXPECT_EQ(lastAction, afrDragDrop);
    EXPECT_EQ(ReadFile(placeholder), "recording");
    EXPECT_FALSE(QFile::exists(cache.PathFor(QStringLiteral("4711"))));
    EXPECT_EQ(beeps, 0);
}

TEST_F(RecordingDropTest, LateRecordingCancelsTheDropAndStaysInTheCache)
{
    const QString placeholder = InCache(QStringLiteral("Call_4711.wav"));
    RecordingCache::EnsureFileExists(placeholder);
    RecordingMimeData data(QStringLiteral("4711"), placeholder, Fetch(-1ms, 3), [this] { ++beeps; });

    EXPECT_TRUE(data.urls().isEmpty());
    EXPECT_TRUE(data.Dropped());
    EXPECT_FALSE(QFile::exists(placeholder)) << "no placeholder is left";
    EXPECT_FALSE(pending.IsPending(QStringLiteral("4711")));

    Arrive(cache.PathFor(QStringLiteral("4711")));
    EXPECT_EQ(lastAction, afrNone);
    EXPECT_EQ(ReadFile(cache.PathFor(QStringLiteral("4711"))), "recording");
}

TEST_F(RecordingDropTest, FailedMoveBeepsAndCancels)
{
    const QString placeholder = InCache(QStringLiteral("Call_4711.wav"));
    const auto vanishing = [this](const QString& callId) { return cache.PathFor(callId); };
    RecordingMimeData data(QStringLiteral("4711"), placeholder, vanishing, [this] { ++beeps; });
    EXPECT_TRUE(data.urls().isEmpty());
    EXPECT_EQ(beeps, 1);
}

TEST_F(RecordingDropTest, DragWithoutADropLeavesNoPlaceholder)
{
    QWidget source;
    const std::optional<DragCall> call = DragCall{"17.12.2026 10:30:00", "In", "201", "202"};
    RunRecordingDrag(&source, cache, QStringLiteral("4711"), call, Fetch(0ms, 3), [this] { ++beeps; });
    // A target in another process asks for the data after exec() has returned: the placeholder stays
    // until Qt lets the drag go.
    EXPECT_EQ(QDir(cache.Folder()).entryList(QDir::Files).size(), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(fetches, 0);
    EXPECT_TRUE(QDir(cache.Folder()).entryList(QDir::Files).isEmpty());
}

TEST_F(RecordingDropTest, TheDroppedRecordingOutlivesTheData)
{
    const QString placeholder = InCache(QStringLiteral("Call_4711.wav"));
    RecordingCache::EnsureFileExists(placeholder);
    auto data = std::make_unique<RecordingMimeData>(QStringLiteral("4711"), placeholder, Fetch(0ms, 51),
                                                    [this] { ++beeps; });
    EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile(placeholder)});
    data.reset();
    EXPECT_EQ(ReadFile(placeholder), "recording");
}

} // namespace
