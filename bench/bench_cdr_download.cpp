// A download of 100,000 CDR rows from the sample queue server into the main window's grid, end to end
// through the transport, the message queue and the handlers, at 1,000 rows per "<DATA>". Measured
// against a floor: 3 ms per reader cycle and 5 ms per queue cycle for each message, plus the time the
// bare loader takes for the same payloads. Goal: within 1.2 times the floor (counter times_floor) and
// under 200 MiB (peak_rss_MiB).
//
// The server renders each row once and then delivers at the speed of the loopback connection: a bare
// reader downloads once before the measurement, so the figures are those of our client.
#include "admin/cdr_table.h"
#include "admin/login_form.h"
#include "admin/main_form.h"
#include "admin/password_keyring.h"
#include "admin/program_entry.h"
#include "admin/sign_in_rules.h"
#include "admin/user_prompts.h"
#include "platform/mem_table.h"
#include "platform/settings_store.h"
#include "sample_queue_server_process.h"
#include "transport/char_codes.h"
#include "transport/password_scrambler.h"
#include "transport/table_text.h"

#include <QApplication>
#include <QDateEdit>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdexcept>

namespace {

constexpr int Rows = 100000;
constexpr int RowsPerData = 1000;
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
    bool OpenDocument(const QString&) override { return true; }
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
    python.waitForFinished(120000);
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

// The bare loader: the same payloads into a CDR table with its row conversion, nothing else.
double BareLoaderSeconds(const QStringList& payloads)
{
    platform::MemTable table;
    DefineCDRFields(table);
    table.setBeforePost([](platform::MemTable& t, int row) {
        ConvertCDRRow(t, row, [](const QString& id) { return id.trimmed(); });
    });
    QElapsedTimer clock;
    clock.start();
    for (const QString& payload : payloads)
        FillMemDataFromText(table, payload, false);
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

// The server alone: the time it takes to deliver the same download to a bare reader, which the floor
// leaves out; the first time includes rendering the rows.
double ServerSeconds(int port)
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
    QByteArray received;
    while (!received.contains("<DONE>^^") && socket.waitForReadyRead(60000))
        received += socket.readAll();
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

void BM_CdrDownloadIntoTheGrid(benchmark::State& state)
{
    QTemporaryDir root;
    PointFoldersAt(root);
    // Generating 100,000 calls takes the sample server some seconds.
    SampleQueueServerProcess server(SampleServerArguments(), std::chrono::minutes(2));
    ServerSeconds(server.Port()); // the server renders every row once
    const double serverSeconds = ServerSeconds(server.Port());
    {
        platform::SettingsStore store(platform::SettingsScope::User);
        store.writeString(QStringLiteral("OVTServer"), QStringLiteral("127.0.0.1"));
        store.writeInteger(QStringLiteral("AdminRecPort"), server.Port());
        store.sync();
    }
    NoPrompts prompts;
    NoKeyring keyring;
    QTimer login;
    SignInWhenAsked(login);
    const std::unique_ptr<TZZ_Main_Form> form = StartMainForm(prompts, keyring);
    if (!WaitFor([&] { return form->isVisible(); }))
        throw std::runtime_error("no sign-in");
    form->ProcessMessage(QStringLiteral("<DONE>"));
    form->findChild<QDateEdit*>(QStringLiteral("StartDate"))->setDate(QDate(2025, 12, 1));
    form->findChild<QDateEdit*>(QStringLiteral("EndDate"))->setDate(QDate(2026, 1, 16));

    int rows = 0;
    ResetPeakRss();
    QElapsedTimer clock;
    clock.start();
    for (auto _ : state) {
        form->DownLoadButtonClick();
        WaitFor([&] { return !form->Loading(); });
        rows = form->CDRData.rowCount();
    }
    const double seconds =
        static_cast<double>(clock.nsecsElapsed()) / 1e9 / static_cast<double>(state.iterations());
    // Memory first, before the payloads and the bare loader's table of the comparison below.
    state.counters["peak_rss_MiB"] = PeakRssMiB();
    state.counters["rows"] = rows;

    const double loaderSeconds = BareLoaderSeconds(SamplePayloads());
    const int dataMessages = Rows / RowsPerData;
    const double messages = dataMessages + 2; // "<RECORDS>", every "<DATA>", "<DONE>"
    const double floorSeconds = messages * (0.003 + 0.005) + loaderSeconds;
    state.counters["loader_s"] = loaderSeconds;
    state.counters["floor_s"] = floorSeconds;
    state.counters["times_floor"] = seconds / floorSeconds;
    state.counters["server_alone_s"] = serverSeconds;
}

} // namespace

BENCHMARK(BM_CdrDownloadIntoTheGrid)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
