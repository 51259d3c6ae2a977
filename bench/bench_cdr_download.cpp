// A download of CDR rows (100,000, or OVT_BENCH_ROWS) from the sample queue server into the main window's
// grid, end to end through the transport, the message queue and the handlers, at 1,000 rows per "<DATA>"
// (or OVT_BENCH_ROWS_PER_DATA), and then keystrokes in the main window's search box over the downloaded
// rows.
//
// Every repetition downloads once and, right beside it, times its yardsticks: the server delivering the
// same download to a bare reader that keeps nothing (counter times_server), and the floor of our client:
// the download cannot end before the server has sent it all, nor before the server's first answer plus
// the handlers' own time, which is at least the bare loader's time for the same payloads with the
// program's row conversion (counter times_floor). The longest stretch
// in which the window handles no event, from the click to the grid showing the rows, is the freeze
// (longest_freeze_ms); the peak memory is that of the first download (peak_rss_MiB). Then, a person's
// reaction time after the rows show and before the yardsticks run, the keystrokes: key presses into the
// search box typing "1" (every row tested), then "12" and "123" (each narrowing the one before), each timed
// until the window is idle again with the grid painted, five times from an empty box: the medians of the
// first character (keystroke_first_ms) and of the slower of the two typed on (keystroke_typed_on_ms), and the
// first character of all (keystroke_after_download_ms).
//
// Then "Export CSV" on the downloaded rows through the window's command: how long the window is held, the
// memory the export adds, and the export against writing its bytes with plain fwrite.
//
// The server renders each row once and then delivers at the speed of the loopback connection: a bare
// reader downloads once before the measurement, so the figures are those of our client.
#include "admin/app/admin_log.h"
#include "admin/app/name_lookups.h"
#include "admin/app/password_keyring.h"
#include "admin/app/user_prompts.h"
#include "admin/program_entry.h"
#include "admin/session/cdr_table.h"
#include "admin/session/login_form.h"
#include "admin/session/main_form.h"
#include "admin/session/sign_in_rules.h"
#include "platform/mem_table.h"
#include "platform/settings_store.h"
#include "sample_queue_server_process.h"
#include "transport/char_codes.h"
#include "transport/password_scrambler.h"
#include "transport/table_text.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QDateEdit>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <malloc.h>
#include <stdexcept>
#include <vector>

namespace {

int RowsFromEnvironment()
{
    bool ok = false;
    const int rows = qEnvironmentVariableIntValue("OVT_BENCH_ROWS", &ok);
    return ok && rows > 0 ? rows : 100000;
}

const int Rows = RowsFromEnvironment();

// The rows the server puts in each "<DATA>": 1,000, or OVT_BENCH_ROWS_PER_DATA (the sample server's own
// default is 100).
int RowsPerDataFromEnvironment()
{
    bool ok = false;
    const int rows = qEnvironmentVariableIntValue("OVT_BENCH_ROWS_PER_DATA", &ok);
    return ok && rows > 0 ? rows : 1000;
}

const int RowsPerData = RowsPerDataFromEnvironment();
constexpr int Days = 28;
const char* const Now = "2026-01-15T18:00:00";

const QString SampleTools = QStringLiteral(OVT_SOURCE_DIR "/tools");

class NoPrompts : public UserPrompts
{
public:
    void ShowError(const QString&) override {}
    void ShowWarning(const QString&) override {}
    void ShowInformation(const QString&) override {}
    bool AskYesNo(const QString&) override { return false; }
    bool InputQuery(const QString&, const QStringList&, QStringList&) override { return false; }
    void Beep() override {}
    std::optional<QString> AskSaveFileName(const QString&, const QString&, const QString&,
                                           const QString&) override
    {
        return std::nullopt;
    }
    bool OpenDocument(const QString& path) override
    {
        opened = path;
        return true;
    }
    bool OpenWebPage(const QUrl&) override { return true; }
    QString opened; // the last document the program had opened
};

class NoKeyring : public PasswordKeyring
{
public:
    std::optional<QString> readPassword() override { return std::nullopt; }
    bool writePassword(const QString&) override { return false; }
    void deletePassword() override {}
};

double PeakRssMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

void PointFoldersAt(const QTemporaryDir& root)
{
    for (const char* folder : {"home", "config", "data", "runtime", "common", "system", "programs"})
        QDir(root.path()).mkpath(QString::fromLatin1(folder));
    QFile::setPermissions(root.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", root.filePath(QStringLiteral("home")).toUtf8());
    qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", root.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", root.filePath(QStringLiteral("runtime")).toUtf8());
    qputenv("ORVANTA_COMMON_DATA_DIR", root.filePath(QStringLiteral("common")).toUtf8());
    qputenv("ORVANTA_SYSTEM_DIR", root.filePath(QStringLiteral("system")).toUtf8());
    qputenv("ORVANTA_PROGRAM_FILES_DIR", root.filePath(QStringLiteral("programs")).toUtf8());
}

// The "<DATA>" payloads the server sends for the whole sample, one per line, made by the sample data
// module itself.
QStringList SamplePayloads()
{
    const QString script =
        QStringLiteral(
            "import datetime, sys; sys.path.insert(0, %1); import sample_data as s\n"
            "d = s.SampleData(1, %2, %3, datetime.datetime.fromisoformat('%4'))\n"
            "for i in range(0, len(d.rows), %5): print(s.table_text(s.CDR_FIELDS, d.rows[i:i + %5]))\n")
            .arg(QStringLiteral("'%1'").arg(SampleTools))
            .arg(Rows)
            .arg(Days)
            .arg(QString::fromLatin1(Now))
            .arg(RowsPerData);
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script});
    python.waitForFinished(20 * 60 * 1000);
    return QString::fromUtf8(python.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

QStringList SampleServerArguments()
{
    return {QStringLiteral("--calls"),
            QString::number(Rows),
            QStringLiteral("--days"),
            QString::number(Days),
            QStringLiteral("--now"),
            QString::fromLatin1(Now),
            QStringLiteral("--rows-per-data"),
            QString::number(RowsPerData),
            QStringLiteral("--no-initial-download")};
}

// The peak memory of this process from here on, not of what ran before: the memory an earlier
// repetition freed goes back to the system first.
void ResetPeakRss()
{
    malloc_trim(0);
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

bool WaitFor(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(std::chrono::minutes(5));
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return condition();
}

void SignInWhenAsked(QTimer& timer)
{
    QObject::connect(&timer, &QTimer::timeout, [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* login = qobject_cast<TLoginForm*>(widget);
            if (login == nullptr || !login->isVisible())
                continue;
            login->findChild<QLineEdit*>(QStringLiteral("UserName"))->setText(QStringLiteral("admin"));
            login->findChild<QLineEdit*>(QStringLiteral("Password"))->setText(QStringLiteral("admin"));
            login->findChild<QPushButton*>(QStringLiteral("OKBtn"))->click();
        }
    });
    timer.start(20);
}

// The bare loader: the same payloads into a CDR table with the program's row conversion, the call types
// looked up as the main window does, nothing else.
double BareLoaderSeconds(const QStringList& payloads)
{
    AdminLog log;
    platform::MemTable callTypes(QStringLiteral("CallTypes"));
    FillMemDataFromText(callTypes, u"CallTypeID;CallType<@>1;Inbound<@>2;Outbound<@>3;Internal", true);
    CallTypeNames names;
    platform::MemTable table(QStringLiteral("CDRData"));
    DefineCDRFields(table);
    table.setBeforePostRows(
        CDRRowConverter([&](const QString& id) { return names.Name(callTypes, id, log); }));
    QElapsedTimer clock;
    clock.start();
    for (const QString& payload : payloads)
        FillMemDataFromText(table, payload, false);
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

// The longest time between two turns of the event loop while it runs: a timer due every millisecond
// notes how late each turn comes.
class FreezeMeter
{
public:
    FreezeMeter()
    {
        FTimer.setTimerType(Qt::PreciseTimer);
        FTimer.setInterval(1);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            FLongest = std::max(FLongest, FSinceTurn.nsecsElapsed());
            FSinceTurn.restart();
        });
    }
    void Start()
    {
        FLongest = 0;
        FSinceTurn.start();
        FTimer.start();
    }
    double StopMs()
    {
        FTimer.stop();
        FLongest = std::max(FLongest, FSinceTurn.nsecsElapsed());
        return static_cast<double>(FLongest) / 1e6;
    }

private:
    QTimer FTimer;
    QElapsedTimer FSinceTurn;
    qint64 FLongest = 0;
};

// Lets the window finish what it has queued (delayed layouts, repaints).
void SettleEvents()
{
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Whether a text occurs in a stream read piece by piece, holding only the bytes a text cut in two needs.
class StreamMarker
{
public:
    explicit StreamMarker(QByteArray text) : FText(std::move(text)) {}

    bool SeenIn(const QByteArray& piece)
    {
        const bool seen = (FTail + piece.left(FText.size() - 1)).contains(FText) || piece.contains(FText);
        FTail = (FTail + piece.right(FText.size() - 1)).right(FText.size() - 1);
        return seen;
    }

private:
    const QByteArray FText;
    QByteArray FTail;
};

// The server alone: a download read on a raw socket that keeps nothing.
struct ServerTimes
{
    double firstAnswer = 0; // from "<GETCDR>" to the arrival of "<RECORDS>"
    double total = 0;       // from "<GETCDR>" to the end of "<DONE>"
};

ServerTimes ServerAlone(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    socket.waitForConnected(10000);
    auto send = [&](const QString& message) { socket.write(message.toUtf8() + "^^\r\n"); };
    send(SignInMessage(QStringLiteral("admin"), StrToCharCodes(ScrambleStr(QStringLiteral("admin")))));
    send(QStringLiteral("<SETSTARTDATECDR>12-01-2025"));
    send(QStringLiteral("<SETENDDATECDR>01-16-2026"));
    QElapsedTimer clock;
    clock.start();
    send(QStringLiteral("<GETCDR>"));
    StreamMarker records("<RECORDS>");
    StreamMarker done("<DONE>^^");
    ServerTimes times;
    bool answered = false;
    bool finished = false;
    while (!finished && socket.waitForReadyRead(60000)) {
        const QByteArray piece = socket.readAll();
        if (!answered && records.SeenIn(piece)) {
            answered = true;
            times.firstAnswer = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        }
        finished = done.SeenIn(piece);
    }
    times.total = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    return times;
}

// The sample server with its rows, and the signed-in main window: made once for all repetitions.
struct Session
{
    Session()
    {
        PointFoldersAt(root);
        ServerAlone(server.Port()); // the server renders every row once
        platform::SettingsStore store(platform::SettingsScope::User);
        store.writeString(QStringLiteral("OVTServer"), QStringLiteral("127.0.0.1"));
        store.writeInteger(QStringLiteral("AdminRecPort"), server.Port());
        store.sync();
        SignInWhenAsked(login);
        form = StartMainForm(prompts, keyring);
        if (!WaitFor([&] { return form->isVisible(); }))
            throw std::runtime_error("no sign-in");
        form->ProcessMessage(QStringLiteral("<DONE>"));
        form->findChild<QDateEdit*>(QStringLiteral("StartDate"))->setDate(QDate(2025, 12, 1));
        form->findChild<QDateEdit*>(QStringLiteral("EndDate"))->setDate(QDate(2026, 1, 16));
    }

    QTemporaryDir root;
    // Generating the calls takes the sample server some seconds per 100,000.
    SampleQueueServerProcess server{SampleServerArguments(), std::chrono::minutes(20)};
    NoPrompts prompts;
    NoKeyring keyring;
    QTimer login;
    std::unique_ptr<TZZ_Main_Form> form;
    bool memoryMeasured = false;

    // Made after the first download's peak memory is taken: the payloads are the benchmark's own, which
    // the program never holds all at once.
    const QStringList& Payloads()
    {
        if (payloads.isEmpty())
            payloads = SamplePayloads();
        return payloads;
    }

private:
    QStringList payloads;
};

// Ends before the application object, which the window needs until it is gone.
std::unique_ptr<Session> TheSessionHolder;

Session& TheSession()
{
    if (!TheSessionHolder)
        TheSessionHolder = std::make_unique<Session>();
    return *TheSessionHolder;
}

// Counts the paints of the widget it watches.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return QObject::eventFilter(watched, event);
    }
};

// The main window's search box and its grid, where a person types and looks.
struct SearchBox
{
    explicit SearchBox(TZZ_Main_Form& form)
        : edit(form.findChild<QLineEdit*>(QStringLiteral("SearchPhoneEdit"))),
          grid(form.findChild<QAbstractScrollArea*>(QStringLiteral("CDRGridView"))->viewport())
    {}

    QLineEdit* edit;
    PaintCounter grid;
};

// Types the digit into the search box as the keyboard does, a key pressed and released; the time until the
// window is idle again, the grid painted.
double KeystrokeMs(SearchBox& box, char digit)
{
    const int key = Qt::Key_0 + (digit - '0');
    const QString text(QChar::fromLatin1(digit));
    const int paintsBefore = box.grid.paints;
    QElapsedTimer clock;
    clock.start();
    QCoreApplication::postEvent(box.edit, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
    QCoreApplication::postEvent(box.edit, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
    SettleEvents();
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (box.grid.paints == paintsBefore)
        throw std::runtime_error("a keystroke left the grid unpainted");
    return ms;
}

void ClearSearch(SearchBox& box)
{
    box.edit->clear();
    SettleEvents();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A keystroke takes a few milliseconds, so one of each kind tells too little: the search is typed several
// times from an empty box, the first of them a moment after the rows show.
struct KeystrokeTimes
{
    double afterDownload = 0;    // "1", the first character typed after the download
    std::vector<double> first;   // "1" into the empty box
    std::vector<double> typedOn; // the slower of "12" and "123", each narrowing the one before
};

// A person types the first character a moment after the rows show, not in the same turn of the event loop:
// meanwhile the window goes on with what it does in the background.
void ReactionTime()
{
    const QDeadlineTimer reacted(std::chrono::milliseconds(300));
    while (!reacted.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

KeystrokeTimes TypeSearches(TZZ_Main_Form& form)
{
    constexpr int Rounds = 5;
    SearchBox box(form);
    KeystrokeTimes times;
    ReactionTime();
    for (int round = 0; round < Rounds; ++round) {
        ClearSearch(box);
        times.first.push_back(KeystrokeMs(box, '1'));
        const double second = KeystrokeMs(box, '2');
        const double third = KeystrokeMs(box, '3');
        times.typedOn.push_back(std::max(second, third));
        if (box.edit->text() != QStringLiteral("123"))
            throw std::runtime_error("the search box did not take the keystrokes");
    }
    ClearSearch(box);
    times.afterDownload = times.first.front();
    return times;
}

void BM_CdrDownloadIntoTheGrid(benchmark::State& state)
{
    Session& session = TheSession();
    TZZ_Main_Form& form = *session.form;
    FreezeMeter freeze;
    double download = 0;
    double server = 0;
    double floor = 0;
    double longestFreeze = 0;
    KeystrokeTimes keystrokes;
    for (auto _ : state) {
        if (!session.memoryMeasured)
            ResetPeakRss();
        freeze.Start();
        QElapsedTimer clock;
        clock.start();
        form.DownLoadButtonClick();
        WaitFor([&] { return !form.Loading(); });
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        SettleEvents(); // the grid lays out and paints the rows
        longestFreeze = std::max(longestFreeze, freeze.StopMs());
        state.SetIterationTime(seconds);
        download += seconds;
        if (!session.memoryMeasured) {
            // Memory first, before the keystrokes and the yardsticks below use any.
            state.counters["peak_rss_MiB"] = PeakRssMiB();
            session.memoryMeasured = true;
        }
        state.counters["rows"] = form.CDRData.rowCount();
        // A person searches the rows as they show, not after the yardsticks have run.
        keystrokes = TypeSearches(form);
        const ServerTimes alone = ServerAlone(session.server.Port());
        server += alone.total;
        floor += std::max(alone.total, alone.firstAnswer + BareLoaderSeconds(session.Payloads()));
    }
    state.counters["times_server"] = download / server;
    state.counters["times_floor"] = download / floor;
    state.counters["floor_s"] = floor / static_cast<double>(state.iterations());
    state.counters["longest_freeze_ms"] = longestFreeze;

    state.counters["keystroke_after_download_ms"] = keystrokes.afterDownload;
    state.counters["keystroke_first_ms"] = Median(keystrokes.first);
    state.counters["keystroke_typed_on_ms"] = Median(keystrokes.typedOn);
}

double CurrentRssMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// The floor of an export: the same bytes written to a new file in the same folder with plain fwrite.
double FwriteSeconds(const QByteArray& bytes, const QString& path)
{
    QElapsedTimer clock;
    clock.start();
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (file == nullptr)
        throw std::runtime_error("the floor's file cannot be made");
    const bool written = std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), file) ==
                         static_cast<size_t>(bytes.size());
    if (std::fclose(file) != 0 || !written)
        throw std::runtime_error("the floor's file cannot be written");
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

// "Export CSV" on the downloaded rows through the main window's command: the time the window is held
// (export_s, the command's whole run, and longest_freeze_ms, its longest stretch without an event), the
// memory the export adds at its peak over what the process held before (added_MiB), and the export against
// its floor, the same bytes written with plain fwrite (times_fwrite).
void BM_ExportCsvFromTheWindow(benchmark::State& state)
{
    Session& session = TheSession();
    TZZ_Main_Form& form = *session.form;
    if (form.CDRData.rowCount() == 0) {
        form.DownLoadButtonClick();
        WaitFor([&] { return !form.Loading(); });
        SettleEvents();
    }
    const QString tempFolder = session.root.filePath(QStringLiteral("tmp"));
    QDir().mkpath(tempFolder);
    qputenv("TMPDIR", QFile::encodeName(tempFolder));
    auto* command = form.findChild<QAction*>(QStringLiteral("ExportCSVButton"));
    FreezeMeter freeze;
    double exported = 0;
    double floor = 0;
    double addedMiB = 0;
    double longestFreeze = 0;
    for (auto _ : state) {
        ResetPeakRss();
        const double before = CurrentRssMiB();
        session.prompts.opened.clear();
        freeze.Start();
        QElapsedTimer clock;
        clock.start();
        command->trigger();
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        longestFreeze = std::max(longestFreeze, freeze.StopMs());
        addedMiB = std::max(addedMiB, PeakRssMiB() - before);
        state.SetIterationTime(seconds);
        exported += seconds;
        QFile csv(session.prompts.opened);
        if (session.prompts.opened.isEmpty() || !csv.open(QIODevice::ReadOnly))
            throw std::runtime_error("the export opened no file");
        const QByteArray bytes = csv.readAll();
        csv.remove();
        state.counters["csv_MiB"] = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
        const QString floorPath = QDir(tempFolder).filePath(QStringLiteral("floor.csv"));
        floor += FwriteSeconds(bytes, floorPath);
        QFile::remove(floorPath);
    }
    state.counters["rows"] = form.CDRData.rowCount();
    state.counters["export_s"] = exported / static_cast<double>(state.iterations());
    state.counters["times_fwrite"] = exported / floor;
    state.counters["longest_freeze_ms"] = longestFreeze;
    state.counters["added_MiB"] = addedMiB;
}

} // namespace

BENCHMARK(BM_CdrDownloadIntoTheGrid)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_ExportCsvFromTheWindow)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    TheSessionHolder.reset();
    benchmark::Shutdown();
    return 0;
}
