#pragma once

#include "updater_service/trace_sink.h"

#include <QDateTime>
#include <QString>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// The trace writer's sense of time: the local clock for lines and file names, and the pause between
// two writing cycles. Tests put a clock of their own in place.
class TTraceClock
{
public:
    virtual ~TTraceClock() = default;
    virtual QDateTime Now() const = 0;
    virtual void Pause(std::chrono::milliseconds aDuration) = 0;
};

// The service's trace output. Any thread hands over lines; one writer thread alone appends them to the
// trace file every 600 ms, at most 200 at a time. Files are named <folder><prefix>_YYYYMMDD_HHNN.log
// after their creation; a new file begins at start and when the file in use reaches 20480 KB, and each
// new file first removes the trace files that are more than 4 days old. The folder is shared: only a
// file the writer made, or one of its own user that no one else may write, is written into; anything else
// under a file's name is passed over for the next free name ("_2" before ".log"), whose first line says
// why; when the numbered names are all taken, a new file under a name no one can guess. The writer goes on
// while the service runs: a file that cannot be begun is tried again in the next cycle. The lines waiting
// are bounded: beyond MaxWaitingBytes a line is dropped, and a later line says how many were. No line
// makes a file pass its cap; lines still waiting when the writer stops are written before it ends, into
// a new file when the one in use is full.
class TTraceThread : public TTraceSink
{
public:
    static constexpr std::chrono::milliseconds CyclePause{600};
    static constexpr int MaxLinesPerCycle = 200;
    static constexpr qint64 MaxFileSizeKB = 20480;
    static constexpr int MaxAgeDays = 4;
    // What the lines waiting may take in memory, each counted with what its keeping costs.
    static constexpr qsizetype MaxWaitingBytes = 4 * 1024 * 1024;

    // Starts the writer at once. A null clock is the system clock.
    TTraceThread(const QString& Tracefolder, const QString& TraceFileName, const QString& VersionString,
                 std::shared_ptr<TTraceClock> aClock = nullptr);
    // Lets the cycle under way end, writes the lines still waiting and ends the writer.
    ~TTraceThread() override;
    TTraceThread(const TTraceThread&) = delete;
    TTraceThread& operator=(const TTraceThread&) = delete;

    // Callable from any thread: formats one line at the current time and hands it over.
    void SimpleTrace(int aErrorLevel, const QString& aMessage, const QString& Code,
                     const QString& aCallerID) override;
    void AddLine(const QString& aLine);

    // One trace line: day, time with milliseconds, level tag, code, caller and message. Line breaks and
    // other control characters of the texts are written as "#" and their code.
    static QString TraceLine(const QDateTime& aTime, int aErrorLevel, const QString& aMessage,
                             const QString& Code, const QString& aCallerID);
    // The file's size in whole KB; 0 when it does not exist.
    static qint64 GetFileSizeKB(const QString& aFileName);

private:
    void Execute();
    // One cycle after the pause.
    void RunCycle();
    // Writes every line still waiting, each file within its cap.
    void WriteLinesAtStop();
    // Opens the file of the current minute, or the next free name, and begins it when it is new. With
    // aNewFileOnly a file that exists already is passed over too.
    bool OpenActiveFile(bool aNewFileOnly = false);
    // The top of a new file: why the minute's own name was passed over (when it was), the version line and
    // the clean-up of old files.
    bool BeginFile(int aFile, const QString& aRefusal);
    void CleanUpOldFiles(int aFile);
    // The next line waiting, or the line that tells how many were dropped once the others are taken.
    std::optional<QString> TakeLine();
    // Puts a line taken back in front of the others.
    void PutBack(QString aLine);
    bool HasWaitingLines();
    // Adds the line unless the waiting lines would pass their bound; the lock is held.
    void PushLine(QString aLine);
    QString DroppedLinesLine() const;
    static qsizetype WaitingCost(const QString& aLine);
    // Writes up to aMaxLines waiting lines to the active file, as many as it has room for; a failed write
    // loses the lines taken. False when the file is full: the next line waits for the next file.
    bool WriteLines(int aMaxLines);

    const QString FTraceDir;
    const QString FTraceFileName;
    const QString FVersionString;
    const std::shared_ptr<TTraceClock> fClock;
    QString aActiveTraceFileName; // the writer thread's own

    std::mutex fBufferLock;
    std::deque<QString> FTraceBuffer;
    qsizetype fWaitingBytes = 0;
    qint64 fDroppedLines = 0;

    std::atomic<bool> fTerminated{false};
    std::thread fThread;
};
