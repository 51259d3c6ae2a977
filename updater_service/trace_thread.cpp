#include "updater_service/trace_thread.h"

#include "platform/standard_folders.h"
#include "transport/trace_text.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <new>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The local time of a moment. Qt's own local-time conversions call tzset() each time, which frees and
// copies glibc's time zone name while other threads tracing at the same moment read it; localtime_r
// reads the zone that was loaded once (see SystemTraceClock) and leaves it alone.
QDateTime LocalTime(std::chrono::system_clock::time_point aMoment)
{
    const time_t seconds = std::chrono::system_clock::to_time_t(aMoment);
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  aMoment - std::chrono::system_clock::from_time_t(seconds))
                                  .count();
    tm local{};
    if (!::localtime_r(&seconds, &local))
        return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    return QDateTime(QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                     QTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), int(milliseconds)),
                     Qt::OffsetFromUTC, int(local.tm_gmtoff));
}

class SystemTraceClock : public TTraceClock
{
public:
    // The time zone is loaded here, before the writer thread starts, and never again.
    SystemTraceClock() { ::tzset(); }
    QDateTime Now() const override { return LocalTime(std::chrono::system_clock::now()); }
    void Pause(std::chrono::milliseconds aDuration) override { std::this_thread::sleep_for(aDuration); }
};

QLatin1String LevelTag(int aErrorLevel)
{
    switch (aErrorLevel) {
    case 0:
        return QLatin1String(" INFO0 ");
    case 1:
        return QLatin1String(" INFO2 "); // there has never been an INFO1
    case 3:
        return QLatin1String(" INFO3 ");
    case -1:
        return QLatin1String(" ERROR ");
    case -2:
        return QLatin1String(" WARN* ");
    case -9:
        return QLatin1String(" SYST* ");
    default:
        return {};
    }
}

void AppendZeros(QString& aText, qsizetype aCount)
{
    for (; aCount > 0; --aCount)
        aText += QLatin1Char('0');
}

// The number's decimal digits, at least aWidth of them (leading zeros).
void AppendDigits(QString& aText, int aValue, int aWidth)
{
    char digits[12];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + aValue % 10);
        aValue /= 10;
    } while (aValue > 0);
    AppendZeros(aText, aWidth - count);
    while (count > 0)
        aText += QLatin1Char(digits[--count]);
}

bool WriteAll(int aFile, const QByteArray& aBytes)
{
    qsizetype written = 0;
    while (written < aBytes.size()) {
        const ssize_t result =
            ::write(aFile, aBytes.constData() + written, static_cast<size_t>(aBytes.size() - written));
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            return false;
        written += result;
    }
    return true;
}

// The trace files have always had CR LF line ends.
bool WriteLine(int aFile, const QString& aLine)
{
    return WriteAll(aFile, aLine.toLocal8Bit() + "\r\n");
}

// The entry itself, not what a link names; empty (errno set) when there is none.
std::optional<struct stat> EntryStatus(const QString& aPath)
{
    struct stat status;
    if (::lstat(QFile::encodeName(aPath).constData(), &status) != 0)
        return std::nullopt;
    return status;
}

// The writer yields to the service's other threads.
void LowerThisThreadsPriority()
{
    const auto thread = static_cast<id_t>(::gettid());
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, thread, nice + 1);
}

} // namespace

TTraceThread::TTraceThread(const QString& Tracefolder, const QString& TraceFileName,
                           const QString& VersionString, std::shared_ptr<TTraceClock> aClock)
    : FTraceDir(Tracefolder.endsWith(QLatin1Char('/')) ? Tracefolder : Tracefolder + QLatin1Char('/')),
      FTraceFileName(TraceFileName), FVersionString(VersionString),
      fClock(aClock ? std::move(aClock) : std::make_shared<SystemTraceClock>()),
      fThread([this] { Execute(); })
{}

TTraceThread::~TTraceThread()
{
    fTerminated = true;
    fThread.join();
}

void TTraceThread::SimpleTrace(int aErrorLevel, const QString& aMessage, const QString& Code,
                               const QString& aCallerID)
{
    QString line;
    try {
        line = TraceLine(fClock->Now(), aErrorLevel, aMessage, Code, aCallerID);
    } catch (const std::exception&) {
        line = aMessage;
    }
    AddLine(line);
}

void TTraceThread::AddLine(const QString& aLine)
{
    // A line never carries a raw line break, so no text can forge lines of its own.
    constexpr int attempts = 6;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        try {
            QString safeLine = TraceSafeText(aLine);
            std::lock_guard lock(fBufferLock);
            PushLine(std::move(safeLine));
            return;
        } catch (const std::bad_alloc&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

void TTraceThread::PushLine(QString aLine)
{
    // Lines that come faster than the writer writes, or while it has no file, would otherwise take all
    // the memory there is.
    if (fWaitingBytes + WaitingCost(aLine) > MaxWaitingBytes) {
        ++fDroppedLines;
        return;
    }
    if (fDroppedLines > 0) {
        QString dropped = DroppedLinesLine();
        fWaitingBytes += WaitingCost(dropped);
        FTraceBuffer.push_back(std::move(dropped));
        fDroppedLines = 0;
    }
    fWaitingBytes += WaitingCost(aLine);
    FTraceBuffer.push_back(std::move(aLine));
}

QString TTraceThread::DroppedLinesLine() const
{
    return TraceLine(fClock->Now(), -2,
                     QString::number(fDroppedLines) + QStringLiteral(" trace lines dropped: more than ") +
                         QString::number(MaxWaitingBytes / 1024) +
                         QStringLiteral(" KB of lines were waiting to be written"),
                     QString(), QString());
}

qsizetype TTraceThread::WaitingCost(const QString& aLine)
{
    // The text and what a short text costs besides: its header, the allocator's and the buffer's share.
    constexpr qsizetype lineOverhead = 64;
    return aLine.size() * qsizetype(sizeof(QChar)) + lineOverhead;
}

QString TTraceThread::TraceLine(const QDateTime& aTime, int aErrorLevel, const QString& aMessage,
                                const QString& Code, const QString& aCallerID)
{
    // Built in place: callers pay for the formatting, so it makes no temporary texts.
    const QTime time = aTime.time();
    QString line;
    line.reserve(40 + Code.size() + aCallerID.size() + aMessage.size());
    AppendDigits(line, aTime.date().day(), 2);
    line += QLatin1Char(' ');
    AppendDigits(line, time.hour(), 2);
    line += QLatin1Char(':');
    AppendDigits(line, time.minute(), 2);
    line += QLatin1Char(':');
    AppendDigits(line, time.second(), 2);
    line += QLatin1Char('.');
    AppendDigits(line, time.msec(), 3);
    line += LevelTag(aErrorLevel);
    line += QLatin1Char(' ');
    if (Code.isEmpty()) {
        line += QLatin1String("MAIN ");
    } else {
        line += Code;
        AppendZeros(line, 5 - Code.size());
    }
    line += QLatin1Char(' ');
    AppendZeros(line, 8 - aCallerID.size());
    line += aCallerID;
    line += QLatin1Char(' ');
    line += aMessage;
    return line;
}

qint64 TTraceThread::GetFileSizeKB(const QString& aFileName)
{
    const std::optional<struct stat> status = EntryStatus(aFileName);
    return status ? static_cast<qint64>(status->st_size) / 1024 : 0;
}

void TTraceThread::Execute()
{
    LowerThisThreadsPriority();
    aActiveTraceFileName.clear();
    // The writer never ends while the service runs: a cycle that fails is tried again in the next one,
    // so that a folder missing for a while or planted names cannot silence the trace for good.
    while (!fTerminated) {
        fClock->Pause(CyclePause);
        try {
            RunCycle();
        } catch (const std::exception&) {
            aActiveTraceFileName.clear();
        }
    }
    try {
        WriteLinesAtStop();
    } catch (const std::exception&) {
        // What could not be written is dropped with the buffer.
    }
}

void TTraceThread::RunCycle()
{
    if (aActiveTraceFileName.isEmpty() && !OpenActiveFile())
        return;
    if (GetFileSizeKB(aActiveTraceFileName) >= MaxFileSizeKB) {
        aActiveTraceFileName.clear(); // the next cycle begins a new file
        return;
    }
    WriteLines(MaxLinesPerCycle);
}

void TTraceThread::WriteLinesAtStop()
{
    // A full file cannot wait for the next minute now: the rest goes to a file begun for it.
    bool newFileOnly = false;
    while (HasWaitingLines()) {
        if (aActiveTraceFileName.isEmpty() && !OpenActiveFile(newFileOnly))
            return;
        newFileOnly = !WriteLines(std::numeric_limits<int>::max());
    }
}

bool TTraceThread::OpenActiveFile(bool aNewFileOnly)
{
    const QDateTime now = fClock->Now();
    const QDate date = now.date();
    QString name = FTraceDir + FTraceFileName + QLatin1Char('_');
    AppendDigits(name, date.year(), 4);
    AppendDigits(name, date.month(), 2);
    AppendDigits(name, date.day(), 2);
    name += QLatin1Char('_');
    AppendDigits(name, now.time().hour(), 2);
    AppendDigits(name, now.time().minute(), 2);
    // The trace folder is shared and the service runs as root: it writes only into a file it made or one
    // of its own that no one else may write, and passes anything else planted there for the next free name.
    // A file of its own under the name is carried on: a restart within the same minute appends to it.
    const platform::SharedLogFile file = platform::openSharedLog(
        name + QStringLiteral(".log"), platform::SharedFileOwner::CallerAlone, 0644,
        aNewFileOnly ? platform::SharedLogUse::NewFileOnly : platform::SharedLogUse::AppendOrCreate);
    if (file.fd < 0)
        return false;
    aActiveTraceFileName = file.path;
    const bool begun = !file.created || BeginFile(file.fd, file.refusal);
    if (::close(file.fd) == 0 && begun)
        return true;
    aActiveTraceFileName.clear();
    return false;
}

bool TTraceThread::BeginFile(int aFile, const QString& aRefusal)
{
    if (!aRefusal.isEmpty() &&
        !WriteLine(aFile, aRefusal + QStringLiteral(": tracing to ") + aActiveTraceFileName))
        return false;
    if (!WriteLine(aFile, QStringLiteral("Orvanta Version : ") + FVersionString))
        return false;
    CleanUpOldFiles(aFile);
    return true;
}

void TTraceThread::CleanUpOldFiles(int aFile)
{
    if (!WriteLine(aFile, QStringLiteral("Check on old tracefiles...")))
        return;
    const QDate today = fClock->Now().date();
    const QStringList names =
        QDir(FTraceDir).entryList({FTraceFileName + QStringLiteral("_*.log")},
                                  QDir::Files | QDir::System | QDir::CaseSensitive, QDir::Name);
    QStringList oldFiles;
    for (const QString& name : names) {
        const QString path = FTraceDir + name;
        const std::optional<struct stat> status = EntryStatus(path);
        if (!status) {
            if (!WriteLine(aFile, QString::fromLocal8Bit(std::strerror(errno))))
                return;
            continue;
        }
        const QDate changed =
            LocalTime(std::chrono::system_clock::from_time_t(status->st_mtim.tv_sec)).date();
        if (changed.daysTo(today) > MaxAgeDays)
            oldFiles.append(path);
    }
    for (const QString& path : oldFiles) {
        if (!WriteLine(aFile, QStringLiteral("Delete old tracefile : ") + path))
            return;
        QFile::remove(path); // a file that cannot be removed is passed over
    }
}

std::optional<QString> TTraceThread::TakeLine()
{
    std::lock_guard lock(fBufferLock);
    if (FTraceBuffer.empty()) {
        if (fDroppedLines == 0)
            return std::nullopt;
        QString dropped = DroppedLinesLine();
        fDroppedLines = 0;
        return dropped;
    }
    QString line = std::move(FTraceBuffer.front());
    FTraceBuffer.pop_front();
    fWaitingBytes -= WaitingCost(line);
    return line;
}

void TTraceThread::PutBack(QString aLine)
{
    std::lock_guard lock(fBufferLock);
    fWaitingBytes += WaitingCost(aLine);
    FTraceBuffer.push_front(std::move(aLine));
}

bool TTraceThread::HasWaitingLines()
{
    std::lock_guard lock(fBufferLock);
    return !FTraceBuffer.empty() || fDroppedLines > 0;
}

bool TTraceThread::WriteLines(int aMaxLines)
{
    // A file that cannot be opened, or is no longer the service's alone, loses the lines of this cycle, so
    // that neither the writer nor the buffer waits on it; the next cycle begins a file under a free name.
    const int file = platform::openSharedFile(aActiveTraceFileName, O_WRONLY | O_APPEND,
                                              platform::SharedFileOwner::CallerAlone);
    struct stat status
    {
    };
    const qint64 room = file >= 0 && ::fstat(file, &status) == 0 ? MaxFileSizeKB * 1024 - status.st_size : 0;
    QByteArray bytes;
    bool full = false;
    for (int written = 0; written < aMaxLines; ++written) {
        std::optional<QString> line = TakeLine();
        if (!line)
            break;
        const QByteArray lineBytes = line->toLocal8Bit() + "\r\n";
        if (file >= 0 && bytes.size() + lineBytes.size() > room) {
            PutBack(std::move(*line));
            full = true;
            break;
        }
        bytes += lineBytes;
    }
    if (file < 0) {
        aActiveTraceFileName.clear();
        return true;
    }
    WriteAll(file, bytes);
    ::close(file);
    if (full)
        aActiveTraceFileName.clear(); // the line that did not fit waits for the next file
    return !full;
}
