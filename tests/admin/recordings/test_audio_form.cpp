// The playback window playing real recordings through a PulseAudio daemon with a null sink that the test
// starts for itself; without the daemon the test fails.
#include "admin/recordings/audio_form.h"
#include "admin/recordings/playback_rules.h"
#include "admin/recordings/recording_actions.h"
#include "admin/recordings/recording_cache.h"
#include "admin_test_support.h"
#include "audio_test_support.h"
#include "transport/rich_tcp_client.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSlider>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

constexpr auto Patience = 20s;

class AudioFormTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
        daemon = new admin_test::PulseAudioDaemon;
        daemonStarted = daemon->Start(daemonFailure);
        admin_test::EnsureApplication();
    }

    static void TearDownTestSuite()
    {
        delete daemon;
        daemon = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(daemonStarted) << daemonFailure.toStdString();
        ASSERT_TRUE(cache.isValid());
    }

    void TearDown() override
    {
        delete form;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    TTab_Audio_Form* Open(int milliseconds)
    {
        const QString path = cache.filePath(QStringLiteral("4711.wav"));
        EXPECT_TRUE(admin_test::WriteToneWav(path, milliseconds));
        form = TTab_Audio_Form::Create(&owner, path);
        return form;
    }

    static bool WaitFor(const std::function<bool()>& condition)
    {
        return admin_test::WaitFor(condition, Patience);
    }

    void Mouse(QEvent::Type type, int x)
    {
        QSlider* slider = form->Slider();
        const int middle = slider->height() / 2;
        const QPointF at(x, middle);
        QMouseEvent event(type, at, slider->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(slider, &event);
    }

    static admin_test::PulseAudioDaemon* daemon;
    static bool daemonStarted;
    static QString daemonFailure;
    QTemporaryDir cache;
    QWidget owner;
    QPointer<TTab_Audio_Form> form;
};

admin_test::PulseAudioDaemon* AudioFormTest::daemon = nullptr;
bool AudioFormTest::daemonStarted = false;
QString AudioFormTest::daemonFailure;

TEST_F(AudioFormTest, OpensStoppedAtZeroWithTheRecordingsLength)
{
    Open(3500);
    EXPECT_EQ(form->windowTitle(), u"Recorded conversation");
    EXPECT_EQ(form->size(), QSize(437, 367));
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(form->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(form->PositionLabel()->text(), u"0.00 sec.");
    EXPECT_EQ(form->Slider()->value(), 0);
    EXPECT_NEAR(form->Slider()->maximum(), 3500, 50);
    EXPECT_EQ(form->Slider()->tickInterval(), 5000);
    EXPECT_EQ(form->PositionTimer()->interval(), 450);
    EXPECT_TRUE(form->PositionTimer()->isActive());

    form->SetCallText({QStringLiteral("File\t\t4711.wav"), QStringLiteral("State\t\tAnswered")});
    EXPECT_EQ(form->CallText()->toPlainText(), u"File\t\t4711.wav\nState\t\tAnswered");
    EXPECT_TRUE(form->CallText()->isReadOnly());

    admin_test::WaitFor([] { return false; }, 600ms);
    EXPECT_EQ(form->Player().playbackState(), QMediaPlayer::StoppedState) << "nothing plays before Play";
    EXPECT_EQ(form->Slider()->value(), 0);
}

// Pixels of the button's picture whose green (or red) stands well above the other two colours.
int PixelsOfColour(QToolButton* button, int channel)
{
    const QImage image = button->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            const int values[] = {colour.red(), colour.green(), colour.blue()};
            const int others = std::max(values[(channel + 1) % 3], values[(channel + 2) % 3]);
            count += values[channel] > others + 80 ? 1 : 0;
        }
    }
    return count;
}

TEST_F(AudioFormTest, PlayAndStopAreColouredPauseIsPlain)
{
    Open(1000);
    form->ShowCentred();
    constexpr int Red = 0;
    constexpr int Green = 1;
    EXPECT_GT(PixelsOfColour(form->PlayButton(), Green), 20);
    EXPECT_EQ(PixelsOfColour(form->PlayButton(), Red), 0);
    EXPECT_GT(PixelsOfColour(form->StopButton(), Red), 20);
    EXPECT_EQ(PixelsOfColour(form->StopButton(), Green), 0);
    EXPECT_EQ(PixelsOfColour(form->PauseButton(), Red), 0);
    EXPECT_EQ(PixelsOfColour(form->PauseButton(), Green), 0);
}

// The call's details read as two columns: every value starts at the same place, whatever tabs follow
// its caption.
TEST_F(AudioFormTest, TheCallsValuesStandInOneColumn)
{
    Open(1000);
    const PlaybackCall call = admin_test::FullPlaybackCall();
    const QStringList lines = PlaybackText(QStringLiteral("4711.wav"), call,
                                           [](const QString&) { return QStringLiteral("Agent"); });
    form->SetCallText(lines);
    form->ShowCentred();
    QCoreApplication::processEvents();

    QPlainTextEdit* memo = form->CallText();
    std::set<int> valueStarts;
    int valueLines = 0;
    for (QTextBlock block = memo->document()->begin(); block.isValid(); block = block.next()) {
        const QString line = block.text();
        const qsizetype tab = line.indexOf(u'\t');
        if (tab < 0)
            continue;
        qsizetype value = tab;
        while (line.at(value) == u'\t')
            ++value;
        QTextCursor cursor(block);
        cursor.setPosition(block.position() + static_cast<int>(value));
        valueStarts.insert(memo->cursorRect(cursor).left());
        ++valueLines;
    }
    EXPECT_EQ(valueLines, 14);
    EXPECT_EQ(valueStarts.size(), 1u) << "values start at " << valueStarts.size() << " places";
}

TEST_F(AudioFormTest, PlayAdvancesTheSliderAndLabelStopStops)
{
    Open(4000);
    form->PlayButton()->click();
    EXPECT_TRUE(WaitFor([this] { return form->Slider()->value() >= 900; }))
        << "position " << form->Player().position();
    EXPECT_TRUE(WaitFor([this] { return form->PositionLabel()->text() != u"0.00 sec."; }));

    form->PauseButton()->click();
    EXPECT_EQ(form->Player().playbackState(), QMediaPlayer::PausedState);
    form->PauseButton()->click();
    EXPECT_EQ(form->Player().playbackState(), QMediaPlayer::PlayingState);

    form->StopButton()->click();
    EXPECT_EQ(form->Player().playbackState(), QMediaPlayer::StoppedState);
}

TEST_F(AudioFormTest, MouseSeekMovesOnlyTheSliderUntilReleasedThenPlaysFromThere)
{
    Open(6000);
    const int width = form->Slider()->width();
    const int maximum = form->Slider()->maximum();

    Mouse(QEvent::MouseButtonPress, 0);
    EXPECT_EQ(form->Slider()->value(), 0);
    EXPECT_FALSE(form->PositionTimer()->isActive());

    Mouse(QEvent::MouseMove, (width - 10) / 2);
    const int half = SeekPosition((width - 10) / 2, width, maximum);
    EXPECT_EQ(form->Slider()->value(), half);
    EXPECT_EQ(form->PositionLabel()->text(), PositionCaption(half));
    EXPECT_EQ(form->Player().playbackState(), QMediaPlayer::StoppedState) << "the sound does not move";

    Mouse(QEvent::MouseButtonRelease, (width - 10) / 2);
    EXPECT_EQ(form->Player().playbackState(), QMediaPlayer::PlayingState);
    EXPECT_TRUE(form->PositionTimer()->isActive());
    EXPECT_TRUE(WaitFor([&] { return form->Player().position() > half + 300; }))
        << "position " << form->Player().position() << " after a seek to " << half;
    EXPECT_GE(form->Slider()->value(), half);

    Mouse(QEvent::MouseButtonPress, width - 10);
    EXPECT_EQ(form->Slider()->value(), maximum) << "the right edge less 10 pixels is the end";
    Mouse(QEvent::MouseButtonRelease, width + 40);
    EXPECT_EQ(form->Slider()->value(), maximum);
}

TEST_F(AudioFormTest, KeyboardChangeOfTheSliderPlaysFromThere)
{
    Open(6000);
    form->Slider()->setFocus();
    QKeyEvent pageUp(QEvent::KeyPress, Qt::Key_PageUp, Qt::NoModifier);
    QCoreApplication::sendEvent(form->Slider(), &pageUp);
    const int target = form->Slider()->value();
    ASSERT_GT(target, 0);
    EXPECT_EQ(form->Player().playbackState(), QMediaPlayer::PlayingState);
    EXPECT_TRUE(WaitFor([&] { return form->Player().position() > target + 300; }))
        << "position " << form->Player().position() << " after a change to " << target;
}

TEST_F(AudioFormTest, ClosingDeletesTheRecordingAndFreesTheWindow)
{
    Open(1000);
    const QString path = form->FileName();
    form->ShowCentred();
    form->PlayButton()->click();
    EXPECT_TRUE(form->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(AudioFormTest, FileThePlayerCannotOpenFailsCreation)
{
    const QString path = cache.filePath(QStringLiteral("4712.wav"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    const qsizetype windowsBefore = owner.findChildren<TTab_Audio_Form*>().size();
    EXPECT_THROW(TTab_Audio_Form::Create(&owner, path), AudioOpenError);
    EXPECT_EQ(owner.findChildren<TTab_Audio_Form*>().size(), windowsBefore) << "no window remains";
    EXPECT_TRUE(QFile::exists(path));
}

// The road of a recording: requested from the sample queue server with "<GETWAV>", received by the
// transport into the private cache folder, accepted as a "<PLAYWAV>" path, handled with the action of its
// own request and played.
TEST_F(AudioFormTest, RecordingFromTheQueueServerPlays)
{
    admin_test::SampleServer server(
        {QStringLiteral("--no-initial-download"), QStringLiteral("--calls"), QStringLiteral("40")});
    RecordingCache recordings(cache.filePath(QStringLiteral("Orvanta/Temp")));
    ASSERT_TRUE(recordings.Prepare());
    TRichTCPClient client(recordings.Folder());
    std::mutex lock;
    QStringList messages;
    QStringList files;
    client.OnArrive = [&](const QString& message) {
        std::lock_guard guard(lock);
        messages << message;
    };
    client.OnFileRecieved = [&](const QString& path, TRichTCPClient*) {
        std::lock_guard guard(lock);
        files << path;
    };
    const auto received = [&](const QString& prefix) {
        std::lock_guard guard(lock);
        return !messages.filter(QRegularExpression(u'^' + QRegularExpression::escape(prefix))).isEmpty();
    };
    ASSERT_TRUE(client.Connect(QStringLiteral("127.0.0.1"), {}, static_cast<quint16>(server.Port())));
    ASSERT_TRUE(WaitFor([&] { return received(QStringLiteral("HELLO")); }));
    client.SendString(QStringLiteral("<ID>0,\"admin\",\"027196254094026\""));
    client.SendString(QStringLiteral("<SETSTARTDATECDR>12-30-1899"));
    client.SendString(QStringLiteral("<SETENDDATECDR>12-31-2099"));
    client.SendString(QStringLiteral("<GETCDR>"));
    ASSERT_TRUE(WaitFor([&] { return received(QStringLiteral("<DONE>")); }));

    // The first call with a recording, from the downloaded table text (CallID and Size are plain numbers).
    QString callId;
    {
        std::lock_guard guard(lock);
        for (const QString& data : messages.filter(QRegularExpression(QStringLiteral("^<DATA>")))) {
            const QStringList records = data.mid(6).split(QStringLiteral("<@>"));
            const QStringList header = records.first().split(u';');
            for (const QString& record : records.mid(1)) {
                const QStringList values = record.split(u';');
                if (callId.isEmpty() && values.value(header.indexOf(u"Size")).toLongLong() > 0)
                    callId = values.value(header.indexOf(u"CallID"));
            }
        }
    }
    ASSERT_FALSE(callId.isEmpty());

    PendingRecordings pending;
    pending.Request(callId, afrPlay);
    ASSERT_EQ(recordings.CachedRecording(callId), std::nullopt);
    client.SendString(QStringLiteral("<GETWAV>") + callId);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard guard(lock);
        return !files.isEmpty();
    }));
    const QString path = files.first();
    EXPECT_EQ(path, recordings.PathFor(callId));
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "a recording is private to the user";

    const std::optional<QString> accepted = recordings.AcceptPlayWav(path);
    ASSERT_TRUE(accepted);
    ASSERT_EQ(pending.TakeAction(CallIdOfRecording(*accepted)), afrPlay);
    form = TTab_Audio_Form::Create(&owner, *accepted);
    EXPECT_GT(form->Slider()->maximum(), 0);
    form->PlayButton()->click();
    EXPECT_TRUE(WaitFor([this] { return form->Player().position() > 500; }));
    client.Disconnect();
}

} // namespace
