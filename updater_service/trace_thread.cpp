#include "updater_service/trace_thread.h"

#include "platform/standard_folders.h"
#include "updater_service/trace_text.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class SystemTraceClock : public TTraceClock
{
public:
    QDateTime Now() const override { return QDateTime::currentDateTime(); }
    void Pause(std::chrono::milliseconds aDuration) override { std::this_thread::sleep_for(aDuration); }
};

QString LevelTag(int aErrorLevel)
{
    switch (aErrorLevel) {
    case 0:
        return QStringLiteral(" INFO0 ");
    case 1:
        return QStringLiteral(" INFO2 "); // there has never been an INFO1
    case 3:
        return QStringLiteral(" INFO3 ");
    case -1:
        return QStringLiteral(" ERROR ");
    case -2:
        return QStringLiteral(" WARN* ");
    case -9:
        return QStringLiteral(" SYST* ");
    default:
        return {};
    }
}

QString TwoDigits(int aValue)
{
    return QStringLiteral("%1").arg(aValue, 2, 10, QLatin1Char('0'));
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

bool Exists(const QString& aPath)
{
    struct stat status
    {
    };
    return ::lstat(QFile::encodeName(aPath).constData(), &status) == 0;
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
            const QString safeLine = TraceSafeText(aLine);
            std::lock_guard lock(fBufferLock);
            FTraceBuffer.push_back(safeLine);
            return;
        } catch (const std::bad_alloc&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

QString TTraceThread::TraceLine(const QDateTime& aTime, int aErrorLevel, const QString& aMessage,
                                const QString& Code, const QString& aCallerID)
{
    const QString code = Code.isEmpty() ? QStringLiteral("MAIN ") : Code.leftJustified(5, QLatin1Char('0'));
    return TwoDigits(aTime.date().day()) + QLatin1Char(' ') +
           aTime.time().toString(QStringLiteral("hh:mm:ss.zzz")) + LevelTag(aErrorLevel) + QLatin1Char(' ') +
           code + QLatin1Char(' ') + aCallerID.rightJustified(8, QLatin1Char('0')) + QLatin1Char(' ') +
           aMessage;
}

qint64 TTraceThread::GetFileSizeKB(const QString& aFileName)
{
    struct stat status
    {
    };
    if (::lstat(QFile::encodeName(aFileName).constData(), &status) != 0)
        return 0;
    return static_cast<qint64>(status.st_size) / 1024;
}

void TTraceThread::Execute()
{
    try {
        LowerThisThreadsPriority();
        aActiveTraceFileName.clear();
        while (!fTerminated) {
            fClock->Pause(CyclePause);
            if (!RunCycle())
                return;
        }
        // Stopping: what is still waiting goes to the file in use, whatever its size.
        if (aActiveTraceFileName.isEmpty() && !OpenActiveFile())
            return;
        WriteLines(std::numeric_limits<int>::max());
    } catch (const std::exception&) {
        // The writer ends without a word, as it does on any failure of its own.
    }
}

bool TTraceThread::RunCycle()
{
    if (aActiveTraceFileName.isEmpty() && !OpenActiveFile())
        return false;
    if (GetFileSizeKB(aActiveTraceFileName) >= MaxFileSizeKB) {
        aActiveTraceFileName.clear(); // the next cycle begins a new file
        return true;
    }
    WriteLines(MaxLinesPerCycle);
    return true;
}

bool TTraceThread::OpenActiveFile()
{
    const QDateTime now = fClock->Now();
    const QDate date = now.date();
    aActiveTraceFileName = FTraceDir + FTraceFileName + QLatin1Char('_') +
                           QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0')) +
                           TwoDigits(date.month()) + TwoDigits(date.day()) + QLatin1Char('_') +
                           TwoDigits(now.time().hour()) + TwoDigits(now.time().minute()) +
                           QStringLiteral(".log");
    // A file of that name is carried on: a restart within the same minute appends to it.
    return Exists(aActiveTraceFileName) || BeginFile();
}

bool TTraceThread::BeginFile()
{
    // The trace folder is shared: a link planted there is never followed (openSharedFile).
    int file = platform::openSharedFile(aActiveTraceFileName, O_WRONLY | O_CREAT | O_EXCL);
    if (file < 0)
        return false;
    const bool versionWritten = WriteLine(file, QStringLiteral("Orvanta Version : ") + FVersionString);
    if (::close(file) != 0 || !versionWritten)
        return false;
    file = platform::openSharedFile(aActiveTraceFileName, O_WRONLY | O_APPEND);
    if (file < 0)
        return false;
    CleanUpOldFiles(file);
    return ::close(file) == 0;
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
        struct stat status
        {
        };
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
            if (!WriteLine(aFile, QString::fromLocal8Bit(std::strerror(errno))))
                return;
            continue;
        }
        const QDate changed = QDateTime::fromSecsSinceEpoch(status.st_mtim.tv_sec).date();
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
    if (FTraceBuffer.empty())
        return std::nullopt;
    QString line = std::move(FTraceBuffer.front());
    FTraceBuffer.pop_front();
    return line;
}

void TTraceThread::WriteLines(int aMaxLines)
{
    const int file = platform::openSharedFile(aActiveTraceFileName, O_WRONLY | O_APPEND);
    if (file < 0)
        return; // the lines wait for the next cycle
    QByteArray bytes;
    for (int written = 0; written < aMaxLines; ++written) {
        const std::optional<QString> line = TakeLine();
        if (!line)
            break;
        bytes += line->toLocal8Bit() + "\r\n";
    }
    WriteAll(file, bytes);
    ::close(file);
}
