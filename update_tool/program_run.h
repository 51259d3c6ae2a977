#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

// What a program that ran to its end left behind.
struct ProgramResult
{
    int exitCode = 0;
    // Its standard output; also its standard error when they were asked to be merged.
    QByteArray output;
};

// Runs a program found on PATH with an argument list (never through a shell), its input empty, and waits
// for its end. Empty when it cannot be started, ends by a signal, or runs longer than aTimeout (it is then
// killed). The program is started with posix_spawn, which, unlike QProcess's clone of the whole address
// space, ThreadSanitizer follows, so the threaded updater service stays checkable.
std::optional<ProgramResult> RunProgram(const QString& aProgram, const QStringList& aArguments,
                                        std::chrono::milliseconds aTimeout, bool aMergeErrors = false);
