#include "planted_file.h"
#include "planted_pipe.h"
#include "updater_service/trace_thread.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

void PrintTo(const QString& aText, std::ostream* aStream)
{
    *aStream << '"' << aText.toStdString() << '"';
}

namespace {

// A clock the test moves by hand; each pause of the writer waits until the test lets one cycle run.
class SteppedClock : public TTraceClock
{
public:
    explicit SteppedClock(QDateTime aNow) : fNow(std::move(aNow)) {}

    QDateTime Now() const override
    {
        std::lock_guard lock(fLock);
        return fNow;
    }

    void Pause(std::chrono::milliseconds aDuration) override
    {
        std::unique_lock lock(fLock);
        EXPECT_EQ(aDuration, 600ms);
        ++fPausesBegun;
        fParked = true;
        fChanged.notify_all();
        fChanged.wait(lock, [this] { return fPermits > 0 || fReleased; });
        fParked = false;
        if (fPermits > 0)
            --fPermits;
    }

    void SetNow(QDateTime aNow)
    {
        std::lock_guard lock(fLock);
        fNow = std::move(aNow);
    }

    // Lets the writer run the given number of cycles and waits until it is back in its pause.
    bool RunCycles(int aCount)
    {
        std::unique_lock lock(fLock);
        if (!fChanged.wait_for(lock, 30s, [this] { return fParked; }))
            return false;
        const int target = fPausesBegun + aCount;
        fPermits += aCount;
        fChanged.notify_all();
        return fChanged.wait_for(lock, 30s, [&] { return fPausesBegun >= target; });
    }

    // Pauses no longer wait, so that the writer can see it is told to stop.
    void Release()
    {
        std::lock_guard lock(fLock);
        fReleased = true;
        fChanged.notify_all();
    }

private:
    mutable std::mutex fLock;
    std::condition_variable fChanged;
    QDateTime fNow;
    int fPausesBegun = 0;
    int fPermits = 0;
    bool fParked = false; // the writer waits in its pause
    bool fReleased = false;
};

const QDateTime startTime(QDate(2024, 3, 10), QTime(10, 0, 12));

class TraceThreadTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    std::unique_ptr<TTraceThread> StartWriter(const QString& aFolder)
    {
        auto writer =
            std::make_unique<TTraceThread>(aFolder, QStringLiteral("Vigilo_"), QStringLiteral("1.1"), clock);
        return writer;
    }

    void StopWriter(std::unique_ptr<TTraceThread>& aWriter)
    {
        clock->Release();
        aWriter.reset();
    }

    QString FilePath(const QString& aName) const { return folder.filePath(aName); }

    QStringList Lines(const QString& aName) const
    {
        QFile file(FilePath(aName));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QString text = QString::fromLocal8Bit(file.readAll());
        EXPECT_TRUE(text.isEmpty() || text.endsWith(QStringLiteral("\r\n")));
        QStringList lines = text.split(QStringLiteral("\r\n"));
        lines.removeLast();
        return lines;
    }

    // Sets a file's last change, in local time.
    void Touch(const QString& aName, const QDateTime& aChanged)
    {
        QFile file(FilePath(aName));
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("x\r\n");
        ASSERT_TRUE(file.flush()); // written before the time is set, not after
        ASSERT_TRUE(file.setFileTime(aChanged, QFileDevice::FileModificationTime));
    }

    QTemporaryDir folder;
    std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>(startTime);
};

} // namespace

TEST(TraceLine, IsBuiltFromTimeLevelCodeCallerAndMessage)
{
    const QDateTime time(QDate(2024, 3, 5), QTime(9, 7, 3, 7));
    struct Case
    {
        QDateTime time;
        int level;
        const char* code;
        const char* caller;
        const char* message;
        const char* expected;
    };
    const Case cases[] = {
        {time, 0, "", "", "Start", "05 09:07:03.007 INFO0  MAIN  00000000 Start"},
        {time.addMSecs(38), 1, "12", "42", "m", "05 09:07:03.045 INFO2  12000 00000042 m"},
        {time.addMSecs(443), 3, "ABCDEFG", "123456789", "m", "05 09:07:03.450 INFO3  ABCDEFG 123456789 m"},
        {time, -1, "", "", "failed", "05 09:07:03.007 ERROR  MAIN  00000000 failed"},
        {time, -2, "", "", "", "05 09:07:03.007 WARN*  MAIN  00000000 "},
        {time, -9, "", "", "x", "05 09:07:03.007 SYST*  MAIN  00000000 x"},
        {QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59, 999)), 0, "", "", "x",
         "31 23:59:59.999 INFO0  MAIN  00000000 x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TTraceThread::TraceLine(c.time, c.level, QString::fromUtf8(c.message),
                                          QString::fromUtf8(c.code), QString::fromUtf8(c.caller)),
                  QString::fromUtf8(c.expected));
    }
}

TEST_F(TraceThreadTest, NewFileBeginsWithVersionAndCleanUpThenTheLinesInOrder)
{
    auto writer = StartWriter(folder.path());
    writer->SimpleTrace(0, QStringLiteral("first"), QString(), QString());
    writer->SimpleTrace(-1, QStringLiteral("second"), QStringLiteral("12"), QStringLiteral("42"));
    ASSERT_TRUE(clock->RunCycles(1));
    EXPECT_EQ(Lines(QStringLiteral("Vigilo__20240310_1000.log")),
              QStringList({"Orvanta Version : 1.1", "Check on old tracefiles...",
                           "10 10:00:12.000 INFO0  MAIN  00000000 first",
                           "10 10:00:12.000 ERROR  12000 00000042 second"}));
    StopWriter(writer);
}

TEST_F(TraceThreadTest, LinesNeverCarryRawLineBreaks)
{
    auto writer = StartWriter(folder.path());
    writer->SimpleTrace(0, QStringLiteral("peer said\r\n10 10:00:00.000 ERROR  MAIN  00000000 forged"),
                        QString(), QString());
    writer->AddLine(QStringLiteral("raw\nline"));
    StopWriter(writer);
    EXPECT_EQ(
        Lines(QStringLiteral("Vigilo__20240310_1000.log")).mid(2),
        QStringList({"10 10:00:12.000 INFO0  MAIN  00000000 peer said#13#1010 10:00:00.000 ERROR  MAIN  "
                     "00000000 forged",
                     "raw#10line"}));
}

TEST_F(TraceThreadTest, WritesAtMost200LinesPerCycleAndTheRestAtStop)
{
    auto writer = StartWriter(folder.path());
    for (int i = 0; i < 450; ++i)
        writer->AddLine(QString::number(i));
    const QString name = QStringLiteral("Vigilo__20240310_1000.log");
    ASSERT_TRUE(clock->RunCycles(1));
    EXPECT_EQ(Lines(name).size(), 2 + 200);
    ASSERT_TRUE(clock->RunCycles(1));
    EXPECT_EQ(Lines(name).size(), 2 + 400);
    StopWriter(writer);
    const QStringList lines = Lines(name);
    ASSERT_EQ(lines.size(), 2 + 450);
    for (int i = 0; i < 450; ++i)
        ASSERT_EQ(lines[2 + i], QString::number(i));
}

TEST_F(TraceThreadTest, RestartWithinTheSameMinuteAppendsWithoutVersionOrCleanUp)
{
    auto writer = StartWriter(folder.path());
    writer->AddLine(QStringLiteral("first run"));
    StopWriter(writer);

    clock = std::make_shared<SteppedClock>(startTime.addSecs(30));
    Touch(QStringLiteral("Vigilo__20240301_0800.log"), startTime.addDays(-9));
    writer = StartWriter(folder.path());
    writer->AddLine(QStringLiteral("second run"));
    ASSERT_TRUE(clock->RunCycles(1));
    EXPECT_EQ(
        Lines(QStringLiteral("Vigilo__20240310_1000.log")),
        QStringList({"Orvanta Version : 1.1", "Check on old tracefiles...", "first run", "second run"}));
    EXPECT_TRUE(QFile::exists(FilePath(QStringLiteral("Vigilo__20240301_0800.log"))));
    StopWriter(writer);
}

TEST_F(TraceThreadTest, FullFileMakesWayForANewOneInTheNextMinute)
{
    auto writer = StartWriter(folder.path());
    writer->AddLine(QStringLiteral("before"));
    ASSERT_TRUE(clock->RunCycles(1));
    const QString firstName = QStringLiteral("Vigilo__20240310_1000.log");
    {
        QFile first(FilePath(firstName));
        ASSERT_TRUE(first.open(QIODevice::Append));
        ASSERT_TRUE(first.resize(TTraceThread::MaxFileSizeKB * 1024));
    }
    EXPECT_EQ(TTraceThread::GetFileSizeKB(FilePath(firstName)), 20480);

    writer->AddLine(QStringLiteral("after"));
    ASSERT_TRUE(clock->RunCycles(3)); // the same minute: the same full file, nothing written
    EXPECT_EQ(QFileInfo(FilePath(firstName)).size(), TTraceThread::MaxFileSizeKB * 1024);

    clock->SetNow(startTime.addSecs(60));
    ASSERT_TRUE(clock->RunCycles(1));
    EXPECT_EQ(Lines(QStringLiteral("Vigilo__20240310_1001.log")),
              QStringList({"Orvanta Version : 1.1", "Check on old tracefiles...", "after"}));
    EXPECT_EQ(QFileInfo(FilePath(firstName)).size(), TTraceThread::MaxFileSizeKB * 1024);
    StopWriter(writer);
}

TEST_F(TraceThreadTest, NewFileRemovesTraceFilesOlderThanFourDays)
{
    // Dates count as whole days: 23:59 five days back is old, 00:01 four days back is not.
    Touch(QStringLiteral("Vigilo__20240305_2359.log"), QDateTime(QDate(2024, 3, 5), QTime(23, 59)));
    Touch(QStringLiteral("Vigilo__20240306_0001.log"), QDateTime(QDate(2024, 3, 6), QTime(0, 1)));
    Touch(QStringLiteral("Vigilo__anything.log"), QDateTime(QDate(2024, 2, 1), QTime(12, 0)));
    Touch(QStringLiteral("Other__20240201_1200.log"), QDateTime(QDate(2024, 2, 1), QTime(12, 0)));
    Touch(QStringLiteral("Vigilo__20240201_1200.txt"), QDateTime(QDate(2024, 2, 1), QTime(12, 0)));
    Touch(QStringLiteral("vigilo__20240201_1200.log"), QDateTime(QDate(2024, 2, 1), QTime(12, 0)));

    auto writer = StartWriter(folder.path());
    ASSERT_TRUE(clock->RunCycles(1));
    const QStringList lines = Lines(QStringLiteral("Vigilo__20240310_1000.log"));
    EXPECT_EQ(lines,
              QStringList({"Orvanta Version : 1.1", "Check on old tracefiles...",
                           "Delete old tracefile : " + FilePath(QStringLiteral("Vigilo__20240305_2359.log")),
                           "Delete old tracefile : " + FilePath(QStringLiteral("Vigilo__anything.log"))}));
    EXPECT_EQ(
        QDir(folder.path()).entryList(QDir::Files, QDir::Name),
        QStringList({"Other__20240201_1200.log", "Vigilo__20240201_1200.txt", "Vigilo__20240306_0001.log",
                     "Vigilo__20240310_1000.log", "vigilo__20240201_1200.log"}));

    // No clean-up while the same file stays in use.
    Touch(QStringLiteral("Vigilo__20240201_0000.log"), QDateTime(QDate(2024, 2, 1), QTime(0, 0)));
    ASSERT_TRUE(clock->RunCycles(2));
    EXPECT_TRUE(QFile::exists(FilePath(QStringLiteral("Vigilo__20240201_0000.log"))));
    StopWriter(writer);
}

TEST_F(TraceThreadTest, LinkPlantedUnderTheNextFileNameIsNeverFollowed)
{
    const QString target = FilePath(QStringLiteral("target"));
    Touch(QStringLiteral("target"), startTime);
    const qint64 targetSize = QFileInfo(target).size();
    ASSERT_TRUE(QFile::link(target, FilePath(QStringLiteral("Vigilo__20240310_1000.log"))));

    auto writer = StartWriter(folder.path());
    writer->AddLine(QStringLiteral("line"));
    ASSERT_TRUE(clock->RunCycles(2));
    StopWriter(writer);
    EXPECT_EQ(QFileInfo(target).size(), targetSize);
}

// The Tracing folder is shared: a pipe planted under the next file's name neither holds the writer (nor
// the stop that waits for it) nor receives a line, whether or not the planter listens.
TEST_F(TraceThreadTest, PipePlantedUnderTheNextFileNameNeitherHoldsNorReceives)
{
    PlantedPipe pipe(FilePath(QStringLiteral("Vigilo__20240310_1000.log")));
    ASSERT_TRUE(pipe.planted());
    auto writer = StartWriter(folder.path());
    writer->AddLine(QStringLiteral("first"));
    bool cycled = false;
    EXPECT_TRUE(pipe.ReturnsWithin([&] { cycled = clock->RunCycles(2); }, 5s));
    EXPECT_TRUE(cycled);
    ASSERT_TRUE(pipe.Listen());
    pipe.Drain();
    writer->AddLine(QStringLiteral("second"));
    EXPECT_TRUE(pipe.ReturnsWithin([&] { cycled = clock->RunCycles(2); }, 5s));
    writer->AddLine(QStringLiteral("third"));
    EXPECT_TRUE(pipe.ReturnsWithin([&] { StopWriter(writer); }, 5s));
    EXPECT_EQ(pipe.Drain(), QByteArray());
}

// The service runs as root in a folder every user may add to: it writes only into a file it made or one
// of its own that no one else may write. Anything else under the start minute's name (another's file,
// one open to all, a folder) is left as it is, and the trace goes to the next free name, which says why.
TEST_F(TraceThreadTest, WhatIsNotTheServicesAloneIsPassedOverForTheNextFreeName)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the service's rule as root";
    struct Case
    {
        const char* name;
        std::function<void(const QString& path)> plant;
        const char* why;
    };
    const auto plantFile = [](uid_t owner, mode_t mode) {
        return [owner, mode](const QString& path) { PlantFile(path, owner, mode); };
    };
    const char* const notAlone = "belongs to another user, has a second name or may be written by others";
    const QList<Case> cases{
        {"a user's file open to all", plantFile(65534, 0666), notAlone},
        {"a user's own file", plantFile(65534, 0644), notAlone},
        {"root's file open to all", plantFile(0, 0666), notAlone},
        {"a folder", [](const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); }, "is a folder"},
    };
    for (const Case& c : cases) {
        QTemporaryDir caseFolder;
        const QString planted = caseFolder.filePath(QStringLiteral("Vigilo__20240310_1000.log"));
        c.plant(planted);
        clock = std::make_shared<SteppedClock>(startTime);
        auto writer = StartWriter(caseFolder.path());
        writer->AddLine(QStringLiteral("line"));
        ASSERT_TRUE(clock->RunCycles(1)) << c.name;
        StopWriter(writer);

        const QString next = caseFolder.filePath(QStringLiteral("Vigilo__20240310_1000_2.log"));
        QFile file(next);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.name;
        EXPECT_EQ(file.readAll(), QByteArray("Vigilo__20240310_1000.log ") + c.why + ": tracing to " +
                                      QFile::encodeName(next) +
                                      "\r\nOrvanta Version : 1.1\r\nCheck on old tracefiles...\r\nline\r\n")
            << c.name;
        QFile plantedFile(planted);
        if (plantedFile.open(QIODevice::ReadOnly)) {
            EXPECT_EQ(plantedFile.readAll(), "planted\r\n") << c.name;
        }
    }
}

// The writer never makes the folder, and never gives up on it: once it is there, the lines waiting go to it.
TEST_F(TraceThreadTest, MissingFolderIsNotMadeAndTheLinesWaitForIt)
{
    const QString missing = folder.filePath(QStringLiteral("missing"));
    auto writer = StartWriter(missing);
    writer->AddLine(QStringLiteral("waiting"));
    ASSERT_TRUE(clock->RunCycles(3));
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_EQ(TTraceThread::GetFileSizeKB(missing + QStringLiteral("/none.log")), 0);

    ASSERT_TRUE(QDir().mkpath(missing));
    writer->AddLine(QStringLiteral("later"));
    ASSERT_TRUE(clock->RunCycles(1));
    EXPECT_EQ(Lines(QStringLiteral("missing/Vigilo__20240310_1000.log")),
              QStringList({"Orvanta Version : 1.1", "Check on old tracefiles...", "waiting", "later"}));
    StopWriter(writer);
}

// Lines that come faster than they are written wait within a bound; beyond it they are dropped, and the
// next line written after them says how many were, also when it is the last one at stop.
TEST_F(TraceThreadTest, WaitingLinesAreBoundedAndTheDroppedOnesCounted)
{
    constexpr int kLength = 10000;
    constexpr int kLines = 300;
    const auto line = [](int aNumber) {
        return QString::number(aNumber).leftJustified(kLength, QLatin1Char('x'));
    };
    const auto droppedLine = [](int aCount) {
        return QStringLiteral(
                   "10 10:00:12.000 WARN*  MAIN  00000000 %1 trace lines dropped: more than 4096 KB "
                   "of lines were waiting to be written")
            .arg(aCount);
    };
    auto writer = StartWriter(folder.path());
    for (int i = 0; i < kLines; ++i)
        writer->AddLine(line(i));
    writer->AddLine(QStringLiteral("after the first drop"));
    ASSERT_TRUE(clock->RunCycles(1)); // room again for one cycle's lines
    for (int i = 0; i < kLines; ++i)
        writer->AddLine(line(kLines + i));
    StopWriter(writer);

    const QStringList lines = Lines(QStringLiteral("Vigilo__20240310_1000.log")).mid(2);
    // What waited at once stayed within the bound, and as much as the bound allows was kept.
    const qsizetype firstDrop = lines.indexOf(QRegularExpression(QStringLiteral(".*trace lines dropped.*")));
    ASSERT_GT(firstDrop, 0);
    EXPECT_LE(firstDrop * kLength * qsizetype(sizeof(QChar)), TTraceThread::MaxWaitingBytes);
    EXPECT_GE(firstDrop * (kLength + 100) * qsizetype(sizeof(QChar)), TTraceThread::MaxWaitingBytes);
    for (qsizetype i = 0; i < firstDrop; ++i)
        ASSERT_EQ(lines[i], line(int(i)));
    EXPECT_EQ(lines[firstDrop], droppedLine(kLines - int(firstDrop)));
    EXPECT_EQ(lines[firstDrop + 1], QStringLiteral("after the first drop"));

    // The second flood: the lines written in between made room for some of it, the rest is counted last.
    const QStringList second = lines.mid(firstDrop + 2);
    ASSERT_GE(second.size(), 2);
    for (qsizetype i = 0; i + 1 < second.size(); ++i)
        ASSERT_EQ(second[i], line(kLines + int(i)));
    EXPECT_EQ(second.last(), droppedLine(kLines - int(second.size() - 1)));
}

// No cycle and not the stop makes a file pass its cap: the lines that do not fit wait for the next file,
// which the stop begins at once under the next free name.
TEST_F(TraceThreadTest, NoLineMakesAFilePassItsCapNotEvenAtStop)
{
    constexpr qint64 kCap = TTraceThread::MaxFileSizeKB * 1024;
    const QString name = QStringLiteral("Vigilo__20240310_1000.log");
    auto writer = StartWriter(folder.path());
    ASSERT_TRUE(clock->RunCycles(1));
    {
        QFile file(FilePath(name));
        ASSERT_TRUE(file.open(QIODevice::Append));
        ASSERT_TRUE(file.resize(kCap - 1000));
    }
    const QString padding(98 - 3, QLatin1Char('x')); // each line 100 bytes with its line end
    for (int i = 0; i < 50; ++i)
        writer->AddLine(QString::number(100 + i) + padding);
    ASSERT_TRUE(clock->RunCycles(1));
    EXPECT_EQ(QFileInfo(FilePath(name)).size(), kCap);
    StopWriter(writer);
    EXPECT_EQ(QFileInfo(FilePath(name)).size(), kCap);

    const QString next = QStringLiteral("Vigilo__20240310_1000_2.log");
    const QStringList lines = Lines(next);
    ASSERT_EQ(lines.size(), 3 + 40);
    EXPECT_EQ(lines.mid(0, 3), QStringList({name + " exists already: tracing to " + FilePath(next),
                                            "Orvanta Version : 1.1", "Check on old tracefiles..."}));
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(lines[3 + i], QString::number(110 + i) + padding);
}

// Links planted under the minute's name and every numbered one after it: the writer makes a file under a
// name no one can guess, says why in it, follows no link and goes on writing.
TEST_F(TraceThreadTest, PlantedNumberedNamesLeadToANameNoOneCanGuess)
{
    const QString target = FilePath(QStringLiteral("target"));
    Touch(QStringLiteral("target"), startTime);
    ASSERT_TRUE(QFile::link(target, FilePath(QStringLiteral("Vigilo__20240310_1000.log"))));
    for (int number = 2; number <= 100; ++number)
        ASSERT_TRUE(
            QFile::link(target, FilePath(QStringLiteral("Vigilo__20240310_1000_%1.log").arg(number))));
    const QByteArray targetBefore = [&] {
        QFile file(target);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();

    auto writer = StartWriter(folder.path());
    writer->AddLine(QStringLiteral("first"));
    ASSERT_TRUE(clock->RunCycles(1));
    writer->AddLine(QStringLiteral("second"));
    ASSERT_TRUE(clock->RunCycles(1));
    StopWriter(writer);

    const QStringList made = QDir(folder.path())
                                 .entryList({QStringLiteral("Vigilo__20240310_1000_*.log")}, QDir::Files)
                                 .filter(QRegularExpression(QStringLiteral("_[0-9a-f]{16}\\.log$")));
    ASSERT_EQ(made.size(), 1);
    const QFileInfo file(FilePath(made.first()));
    EXPECT_FALSE(file.isSymLink());
    EXPECT_EQ(Lines(made.first()),
              QStringList({"Vigilo__20240310_1000.log is a link, and the names up to _100 are taken too: "
                           "tracing to " +
                               file.filePath(),
                           "Orvanta Version : 1.1", "Check on old tracefiles...", "first", "second"}));
    QFile targetFile(target);
    ASSERT_TRUE(targetFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(targetFile.readAll(), targetBefore);
}

// The service's real clock: several threads trace while the writer begins its file, all of them reading
// the local time at once, as the service's threads do.
TEST(TraceThreadSystemClock, ThreadsTraceWhileTheWriterBeginsItsFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QDate dayBefore = QDate::currentDate();
    auto writer =
        std::make_unique<TTraceThread>(folder.path(), QStringLiteral("Vigilo_"), QStringLiteral("1.1"));
    const auto fileBegun = [&] {
        return !QDir(folder.path()).entryList({"Vigilo__*.log"}, QDir::Files).isEmpty();
    };
    std::vector<std::thread> tracers;
    tracers.reserve(4);
    for (int thread = 0; thread < 4; ++thread) {
        tracers.emplace_back([&, thread] {
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            for (int line = 0; !fileBegun() && std::chrono::steady_clock::now() < deadline; ++line) {
                writer->SimpleTrace(0, QStringLiteral("thread %1 line %2").arg(thread).arg(line), QString(),
                                    QString());
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    for (std::thread& tracer : tracers)
        tracer.join();
    writer.reset();
    const QDate dayAfter = QDate::currentDate();

    const QStringList names = QDir(folder.path()).entryList({"Vigilo__*.log"}, QDir::Files);
    ASSERT_EQ(names.size(), 1);
    QFile file(folder.filePath(names.first()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines =
        QString::fromLocal8Bit(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_GT(lines.size(), 2);
    for (const QString& line : lines.mid(2)) {
        const int day = line.left(2).toInt();
        EXPECT_TRUE(day == dayBefore.day() || day == dayAfter.day()) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral(" INFO0  MAIN  00000000 thread "))) << line.toStdString();
    }
}
