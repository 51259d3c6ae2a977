// The main window's recordings against the sample queue server: fetching into the cache and reusing it,
// the action each request asked for, refusals, saving, the never-delete flag, the playback device, the
// integrated player, the grid's clicks and the wait of a drop.
#include "admin/grid/cdr_grid_view.h"
#include "admin/recordings/audio_form.h"
#include "admin/session/selection_box_form.h"
#include "admin_test_support.h"
#include "audio_test_support.h"
#include "platform/settings_store.h"

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QWindow>

using namespace admin_test;
using namespace std::chrono_literals;

namespace {

// The server's "now" fixes a full day of calls for the download after the sign-in.
const QStringList FixedDay{QStringLiteral("--now"), QStringLiteral("2026-01-15T18:00:00")};

class Recordings : public AdminSessionTest
{
protected:
    // Signs in with a playback device stored (0 integrated, 1 the desktop's player, none: not chosen).
    void SignInWith(std::optional<int> device, const QStringList& serverArguments = {})
    {
        if (device) {
            platform::SettingsStore store(platform::SettingsScope::User);
            store.writeInteger(QStringLiteral("PlayBackDevice"), *device);
            store.sync();
        }
        SignIn(FixedDay + serverArguments);
    }

    CDRGridViewWidget* Grid() const
    {
        return Form->findChild<CDRGridViewWidget*>(QStringLiteral("CDRGridView"));
    }

    int Field(const char* name) const { return Form->CDRData.fieldNumber(QString::fromLatin1(name)); }

    // Rows of calls with a recording, in table order.
    std::vector<int> RecordedRows() const
    {
        std::vector<int> rows;
        for (int row = 0; row < Form->CDRData.rowCount(); ++row) {
            if (Form->CDRData.integer(row, Field("Size")) > 0)
                rows.push_back(row);
        }
        return rows;
    }

    QString CallId(int row) const { return Form->CDRData.text(row, Field("CallID")); }

    // Selects a row of the grid and returns its call ID.
    QString Select(int row) const
    {
        Grid()->selectRow(row);
        return CallId(row);
    }

    QString Cached(const QString& callId) const
    {
        return QFileInfo(User.CacheFolder() + u'/' + callId + QStringLiteral(".wav")).absoluteFilePath();
    }

    static QString Canonical(const QString& path) { return QFileInfo(path).canonicalFilePath(); }

    int GetWavCount(const QString& callId) const
    {
        return static_cast<int>(MessagesStartingWith(QStringLiteral("<GETWAV>") + callId).size());
    }

    // The centre of a cell of the grid, scrolled into view.
    QPoint CellCentre(int row, const char* field) const
    {
        const QModelIndex index = Grid()->model()->index(row, Field(field));
        Grid()->scrollTo(index);
        return Grid()->visualRect(index).center();
    }

    // A mouse event on the grid, as the user makes it.
    void Mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) const
    {
        QWidget* viewport = Grid()->viewport();
        QMouseEvent event(type, at, viewport->mapToGlobal(at), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &event);
    }
};

TEST_F(Recordings, PlayFetchesOnceThenTheCachedCopySendsNothing)
{
    SignInWith(1);
    const std::vector<int> rows = RecordedRows();
    ASSERT_FALSE(rows.empty());
    const QString callId = Select(rows.front());

    Command("PlayRecordedMessageButton")->trigger();
    ASSERT_TRUE(WaitFor([&] { return Prompts.OpenedDocuments.size() == 1; }));
    EXPECT_EQ(MessagesStartingWith(QStringLiteral("<GETWAV>")),
              QStringList{QStringLiteral("<GETWAV>") + callId});
    EXPECT_EQ(Canonical(Prompts.OpenedDocuments.front()), Canonical(Cached(callId)));
    EXPECT_TRUE(QFile::exists(Cached(callId))) << "the desktop's player leaves the recording in the cache";

    Command("PlayRecordedMessageButton")->trigger();
    ASSERT_TRUE(WaitFor([&] { return Prompts.OpenedDocuments.size() == 2; }));
    EXPECT_EQ(GetWavCount(callId), 1);

    // No command acts while a download runs, nor without a selected row.
    Form->SetLoading(true);
    Form->PlayRecordedMessageButtonClick();
    Form->SetLoading(false);
    Grid()->clearSelection();
    Form->PlayRecordedMessageButtonClick();
    Form->ExportWAVButtonClick();
    WaitFor([] { return false; }, 300ms);
    EXPECT_EQ(Prompts.OpenedDocuments.size(), 2);
    EXPECT_TRUE(Prompts.SaveDialogs.empty());
}

TEST_F(Recordings, TheDesktopsPlayerMissingIsSaid)
{
    SignInWith(1);
    Prompts.DesktopOpens = false;
    const std::vector<int> rows = RecordedRows();
    ASSERT_FALSE(rows.empty());
    const QString callId = Select(rows.front());
    Command("PlayRecordedMessageButton")->trigger();
    ASSERT_TRUE(WaitFor([&] { return !Prompts.Informations.isEmpty(); }));
    ASSERT_EQ(Prompts.OpenedDocuments.size(), 1);
    EXPECT_EQ(
        Prompts.Informations,
        QStringList{"No program is set up to open WAV files. Until the program closes, the recording is "
                    "kept as\r" +
                    Prompts.OpenedDocuments.front()});
    EXPECT_EQ(Canonical(Prompts.OpenedDocuments.front()), Canonical(Cached(callId)));
    EXPECT_TRUE(QFile::exists(Cached(callId)));
}

TEST_F(Recordings, EachRecordingIsHandledAsItsOwnRequestAsked)
{
    SignInWith(1, {QStringLiteral("--wav-delay"), QStringLiteral("0.3")});
    const std::vector<int> rows = RecordedRows();
    ASSERT_GE(rows.size(), 2u);
    const QString target = QDir(User.Root()).filePath(QStringLiteral("saved.wav"));
    Prompts.SaveAnswers = {target};

    // Save one call, and play another before the first recording has come.
    const QString saved = Select(rows.at(0));
    Command("ExportWAVButton")->trigger();
    const QString played = Select(rows.at(1));
    Command("PlayRecordedMessageButton")->trigger();

    ASSERT_TRUE(
        WaitFor([&] { return Prompts.OpenedDocuments.size() == 1 && Prompts.SaveDialogs.size() == 1; }));
    EXPECT_EQ(Canonical(Prompts.OpenedDocuments.front()), Canonical(Cached(played)));
    const QString documents = QDir::homePath() + QStringLiteral("/Documents");
    EXPECT_EQ(
        Prompts.SaveDialogs.front(),
        (QStringList{QStringLiteral("Export recorded conversation"), QStringLiteral("Audio file (*.wav)"),
                     QStringLiteral("wav"), QDir(documents).filePath(saved + QStringLiteral(".wav"))}));
    EXPECT_TRUE(QFile::exists(target));
    EXPECT_FALSE(QFile::exists(Cached(saved))) << "the save moves the recording";
    EXPECT_TRUE(Prompts.Errors.isEmpty());

    // Saving onto an existing file replaces nothing, says so and leaves the recording in the cache.
    const qint64 savedSize = QFileInfo(target).size();
    Prompts.SaveAnswers = {target};
    Select(rows.at(0));
    Form->findChild<QAction*>(QStringLiteral("ExportMenu"))->trigger();
    ASSERT_TRUE(WaitFor([&] { return Prompts.SaveDialogs.size() == 2; }));
    EXPECT_EQ(GetWavCount(saved), 2);
    EXPECT_EQ(
        Prompts.Errors,
        QStringList{QStringLiteral("The file %1 already exists. The recording was not saved.").arg(target)});
    EXPECT_EQ(QFileInfo(target).size(), savedSize);
    EXPECT_TRUE(QFile::exists(Cached(saved)));

    // A cancelled save leaves it there too, and the next request takes the cached copy.
    Command("ExportWAVButton")->trigger();
    ASSERT_TRUE(WaitFor([&] { return Prompts.SaveDialogs.size() == 3; }));
    EXPECT_TRUE(QFile::exists(Cached(saved)));
    EXPECT_EQ(GetWavCount(saved), 2);
    EXPECT_EQ(Prompts.Errors.size(), 1);
}

TEST_F(Recordings, RefusalsAndForeignPlayWavPaths)
{
    // The sample server numbers its calls from 1; the first two recorded calls are refused.
    SignIn(FixedDay);
    const std::vector<int> rows = RecordedRows();
    ASSERT_GE(rows.size(), 3u);
    const QString refused = CallId(rows.at(0));
    const QString lost = CallId(rows.at(1));
    Form->close();
    Form.reset();
    Server.reset();
    Prompts = ScriptedPrompts();
    SignInWith(1, {QStringLiteral("--no-access"), refused, QStringLiteral("--lost-recordings"), lost});

    Select(rows.at(1));
    Command("PlayRecordedMessageButton")->trigger();
    Select(rows.at(0));
    Command("PlayRecordedMessageButton")->trigger();
    ASSERT_TRUE(WaitFor([&] { return !Prompts.Errors.isEmpty(); }));
    // "<FILENOTFOUND>" came first, while the screen cursor was the default: no box for it.
    EXPECT_EQ(Prompts.Errors,
              QStringList{QStringLiteral("You have insufficient privileges for this recording")});
    EXPECT_EQ(Prompts.Beeps, 1);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // The lost call's request still waits: only a ".wav" file directly inside the cache answers it.
    QTemporaryDir elsewhere;
    for (const QString& path : {elsewhere.filePath(lost + QStringLiteral(".wav")),
                                User.CacheFolder() + u'/' + lost + QStringLiteral(".txt")}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        Form->ProcessMessage(QStringLiteral("<PLAYWAV>") + path);
    }
    EXPECT_TRUE(Prompts.OpenedDocuments.isEmpty());
    QFile cached(Cached(lost));
    ASSERT_TRUE(cached.open(QIODevice::WriteOnly));
    Form->ProcessMessage(QStringLiteral("<PLAYWAV>") + Cached(lost));
    EXPECT_EQ(Prompts.OpenedDocuments.size(), 1);
}

TEST_F(Recordings, NeverRemoveTogglesTheFlagAndTellsTheServer)
{
    SignInWith(1);
    const std::vector<int> rows = RecordedRows();
    ASSERT_FALSE(rows.empty());
    const int row = rows.front();
    const QString callId = Select(row);
    Form->CDRData.setNull(row, Field("NeverDelete"));

    Command("NeverRemoveButton")->trigger();
    ASSERT_TRUE(Server->WaitForMessage(QStringLiteral("<NEVERREMOVE>")));
    EXPECT_EQ(Form->CDRData.integer(row, Field("NeverDelete")), 1);
    EXPECT_TRUE(Command("NeverRemoveButton")->isChecked());
    EXPECT_EQ(Grid()->model()->index(row, Field("NeverDelete")).data().toString(), QStringLiteral("1"));

    Form->findChild<QAction*>(QStringLiteral("NeverRemove1"))->trigger();
    ASSERT_TRUE(Server->WaitForMessage(QStringLiteral("<NEVERREMOVE>"), 2));
    EXPECT_EQ(Form->CDRData.integer(row, Field("NeverDelete")), 0);
    EXPECT_FALSE(Command("NeverRemoveButton")->isChecked());
    EXPECT_EQ(
        MessagesStartingWith(QStringLiteral("<NEVERREMOVE>")),
        (QStringList{QStringLiteral("<NEVERREMOVE>1") + callId, QStringLiteral("<NEVERREMOVE>0") + callId}));

    // Without a selected row: the error box, and nothing is sent.
    Grid()->clearSelection();
    Command("NeverRemoveButton")->trigger();
    EXPECT_EQ(Prompts.Errors, QStringList{QStringLiteral("Error setting flag NeverRemove")});
    Command("NeverRemoveButton")->trigger();
    EXPECT_FALSE(Server->WaitForMessage(QStringLiteral("<NEVERREMOVE>"), 3, 500ms));
}

// Answers the device dialog whenever it is open, one answer a time: the item to check and press OK with,
// or nothing to close it without OK.
class DeviceDialogDriver
{
public:
    explicit DeviceDialogDriver(std::deque<std::optional<int>> answers) : FAnswers(std::move(answers))
    {
        QObject::connect(&FTimer, &QTimer::timeout, [this] { AnswerWhenOpen(); });
        FTimer.start(20);
    }

    int TimesShown() const { return FShown; }

private:
    void AnswerWhenOpen()
    {
        auto* dialog = qobject_cast<TSelectionBoxForm*>(QApplication::activeModalWidget());
        if (dialog == nullptr || FAnswers.empty())
            return;
        ++FShown;
        const std::optional<int> item = FAnswers.front();
        FAnswers.pop_front();
        if (!item) {
            dialog->close();
            return;
        }
        dialog->cxRadioGroup1->findChildren<QRadioButton*>().at(*item)->click();
        dialog->cxButton1->click();
    }

    std::deque<std::optional<int>> FAnswers;
    int FShown = 0;
    QTimer FTimer;
};

TEST_F(Recordings, AnUnchosenDeviceIsAskedForUntilConfirmedAndThenStored)
{
    SignInWith(std::nullopt);
    const std::vector<int> rows = RecordedRows();
    ASSERT_FALSE(rows.empty());
    Select(rows.front());
    ASSERT_EQ(Form->PlayBackDevice(), pbdUnknown);

    DeviceDialogDriver driver({std::nullopt, 1});
    Command("PlayRecordedMessageButton")->trigger();
    ASSERT_TRUE(WaitFor([&] { return Prompts.OpenedDocuments.size() == 1; }));
    EXPECT_EQ(driver.TimesShown(), 2) << "closed without OK, the dialog comes again";
    EXPECT_EQ(Form->PlayBackDevice(), pbdWindows);

    DeviceDialogDriver change({0});
    Command("SetPlayDeviceButton")->trigger();
    EXPECT_EQ(change.TimesShown(), 1);
    EXPECT_EQ(Form->PlayBackDevice(), pbdIntegrated);
    ASSERT_TRUE(Form->close());
    EXPECT_TRUE(SettingsText().contains(QStringLiteral("PlayBackDevice=0")));
}

TEST_F(Recordings, AClickOnARecordingsCallIdPlaysItAndClickableCellsShowTheHand)
{
    SignInWith(1);
    const std::vector<int> rows = RecordedRows();
    ASSERT_FALSE(rows.empty());
    QWidget* viewport = Grid()->viewport();
    for (const auto& [field, hand] :
         {std::pair{"QueueID", true}, std::pair{"CallID", true}, std::pair{"Size", false}}) {
        Mouse(QEvent::MouseMove, CellCentre(rows.front(), field), Qt::NoButton, Qt::NoButton);
        EXPECT_EQ(viewport->cursor().shape(), hand ? Qt::PointingHandCursor : Qt::ArrowCursor) << field;
    }

    const QPoint callId = CellCentre(rows.front(), "CallID");
    Mouse(QEvent::MouseButtonPress, callId, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, callId, Qt::LeftButton, Qt::NoButton);
    ASSERT_TRUE(WaitFor([&] { return Prompts.OpenedDocuments.size() == 1; }));
    EXPECT_EQ(Canonical(Prompts.OpenedDocuments.front()), Canonical(Cached(CallId(rows.front()))));

    // A click elsewhere in the row plays nothing.
    const QPoint size = CellCentre(rows.front(), "Size");
    Mouse(QEvent::MouseButtonPress, size, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, size, Qt::LeftButton, Qt::NoButton);
    WaitFor([] { return false; }, 300ms);
    EXPECT_EQ(Prompts.OpenedDocuments.size(), 1);
}

// The right button, clicked as the window system delivers it: released on a recording's CallID it plays, on
// the group it asks for the call's trace, as the left button does, and there opens no menu; released
// elsewhere it opens the grid's menu, which its press does not.
TEST_F(Recordings, ARightButtonReleasePlaysOrTracesOnALinkAndOpensTheMenuElsewhere)
{
    SignInWith(1);
    const std::vector<int> rows = RecordedRows();
    ASSERT_FALSE(rows.empty());
    CDRGridViewWidget* grid = Grid();
    QWindow* window = Form->windowHandle();
    auto* menu = Form->findChild<QMenu*>(QStringLiteral("PopupMenu"));
    ASSERT_NE(menu, nullptr);
    const auto cell = [&](const char* field) {
        const QModelIndex index = grid->model()->index(rows.front(), Field(field));
        grid->scrollTo(index);
        return window->mapFromGlobal(grid->viewport()->mapToGlobal(grid->visualRect(index).center()));
    };
    const QString callId = CallId(rows.front());

    QTest::mousePress(window, Qt::RightButton, Qt::NoModifier, cell("Size"));
    EXPECT_FALSE(menu->isVisible()) << "pressed";
    QTest::mouseRelease(window, Qt::RightButton, Qt::NoModifier, cell("Size"));
    EXPECT_TRUE(menu->isVisible()) << "released";
    menu->close();
    EXPECT_EQ(GetWavCount(callId), 0);

    QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier, cell("CallID"));
    ASSERT_TRUE(WaitFor([&] { return Prompts.OpenedDocuments.size() == 1; }));
    EXPECT_EQ(Canonical(Prompts.OpenedDocuments.front()), Canonical(Cached(callId)));
    EXPECT_FALSE(menu->isVisible()) << "on the CallID";

    QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier, cell("QueueID"));
    EXPECT_TRUE(Server->WaitForMessage(QStringLiteral("<ANALYZE>") + callId));
    EXPECT_FALSE(menu->isVisible()) << "on the group";
}

TEST_F(Recordings, ADropWaitsBoundedlyAndALateRecordingStaysInTheCache)
{
    SignInWith(1, {QStringLiteral("--wav-delay"), QStringLiteral("7")});
    const std::vector<int> rows = RecordedRows();
    ASSERT_FALSE(rows.empty());
    const QString callId = CallId(rows.front());

    QElapsedTimer waited;
    waited.start();
    EXPECT_TRUE(Form->FetchDroppedRecording(callId).isEmpty());
    EXPECT_GE(waited.elapsed(), 5000);
    EXPECT_EQ(GetWavCount(callId), 1);

    // The late recording passes the queue without any action and stays under its call ID.
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(Cached(callId)); }));
    WaitFor([] { return false; }, 300ms);
    EXPECT_TRUE(QFile::exists(Cached(callId)));
    EXPECT_TRUE(Prompts.OpenedDocuments.isEmpty());
    EXPECT_TRUE(Prompts.SaveDialogs.empty());

    // A second drop of the same call takes the cached copy at once.
    waited.restart();
    EXPECT_EQ(Canonical(Form->FetchDroppedRecording(callId)), Canonical(Cached(callId)));
    EXPECT_LT(waited.elapsed(), 4000);
    EXPECT_EQ(GetWavCount(callId), 1);
}

// A target in another process asks for the dragged recording only after the drag has ended for the
// window; a recording the server then does not have is reported, as when it is played.
TEST_F(Recordings, ADroppedRecordingTheServerLacksIsReported)
{
    SignInWith(1, {QStringLiteral("--lost-recordings"), QStringLiteral("all")});
    const std::vector<int> rows = RecordedRows();
    ASSERT_FALSE(rows.empty());
    const QString callId = CallId(rows.front());
    const QPoint press = CellCentre(rows.front(), "CallID");
    Mouse(QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, press + QPoint(5, 0), Qt::NoButton, Qt::LeftButton);

    // The drag has ended for the window. Its data is kept, as the desktop's platform keeps it until the
    // target is done with it.
    auto* drag = Grid()->findChild<QDrag*>();
    ASSERT_NE(drag, nullptr);
    QCoreApplication::removePostedEvents(drag, QEvent::DeferredDelete);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(GetWavCount(callId), 0) << "nothing is fetched before the drop";

    EXPECT_TRUE(drag->mimeData()->urls().isEmpty());
    EXPECT_EQ(GetWavCount(callId), 1);
    EXPECT_EQ(Prompts.Errors, QStringList{QStringLiteral("Recording not found")});
    EXPECT_EQ(Prompts.Beeps, 1);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    delete drag;
    EXPECT_TRUE(QDir(User.CacheFolder()).entryList(QDir::Files).isEmpty()) << "no placeholder is left";
}

// The integrated player, through a PulseAudio daemon with a null sink.
class IntegratedPlayback : public Recordings
{
protected:
    static void SetUpTestSuite()
    {
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
        daemon = new PulseAudioDaemon;
        daemonStarted = daemon->Start(daemonFailure);
    }

    static void TearDownTestSuite()
    {
        delete daemon;
        daemon = nullptr;
    }

    void SetUp() override { ASSERT_TRUE(daemonStarted) << daemonFailure.toStdString(); }

    static PulseAudioDaemon* daemon;
    static bool daemonStarted;
    static QString daemonFailure;
};

PulseAudioDaemon* IntegratedPlayback::daemon = nullptr;
bool IntegratedPlayback::daemonStarted = false;
QString IntegratedPlayback::daemonFailure;

TEST_F(IntegratedPlayback, PlaysInAWindowDescribingTheCallAndWarnsWhenThePlayerCannotOpen)
{
    SignInWith(0);
    const std::vector<int> rows = RecordedRows();
    ASSERT_GE(rows.size(), 2u);
    const QString callId = Select(rows.front());

    Command("PlayRecordedMessageButton")->trigger();
    ASSERT_TRUE(WaitFor([&] { return Form->findChild<TTab_Audio_Form*>() != nullptr; }));
    auto* player = Form->findChild<TTab_Audio_Form*>();
    EXPECT_TRUE(player->isVisible());
    EXPECT_TRUE(player->CallText()->toPlainText().startsWith(QStringLiteral("File\t\t") + callId +
                                                             QStringLiteral(".wav\n")));
    EXPECT_GT(player->Slider()->maximum(), 0);
    ASSERT_TRUE(player->close());
    EXPECT_FALSE(QFile::exists(Cached(callId))) << "the window's recording goes with it";

    // A cached file the player cannot open: the warning, and no window.
    const QString broken = Select(rows.at(1));
    QFile file(Cached(broken));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    Command("PlayRecordedMessageButton")->trigger();
    ASSERT_TRUE(WaitFor([&] { return !Prompts.Warnings.isEmpty(); }));
    EXPECT_TRUE(Prompts.Warnings.front().startsWith(QStringLiteral("Can not play audiofile. ")));
    EXPECT_EQ(GetWavCount(broken), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(Form->findChild<TTab_Audio_Form*>(), nullptr);
}

} // namespace
