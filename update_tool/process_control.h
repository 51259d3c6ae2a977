#pragma once

#include <QString>
#include <functional>

// Finding and ending the running processes of a program, by the program's file name. A process matches
// when the file name of its program equals the file name of the given name or path, with the letters a to z
// compared without regard to case; so "OVTClient" and "/opt/Veltrane Orvanta/ovtclient" find the same
// processes, whatever folder they run from.

// The file name part of a program path: the text behind the last "/", or all of it.
QString ProgramFileName(const QString& path);
bool SameProgramFileName(const QString& a, const QString& b);

// True when at least one running process matches.
bool IsProcessRunning(const QString& exeFileName);

// Ends every matching process. Returns the result of the last termination tried (1 when it succeeded,
// 0 when it failed), or 0 when no process matched.
int KillProcesses(const QString& ExeFileName);

// A trace line: level 0 for information, -1 for errors.
using TraceFunction = std::function<void(int level, const QString& text)>;

// KillProcesses for the health watch of the updater service, telling each step to the trace.
// Returns whether the last termination tried succeeded; false when no process matched.
bool KillProcess(const QString& path, const TraceFunction& trace);
