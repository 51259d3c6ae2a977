#include "update_tool/process_control.h"

#include "platform/proc_scan.h"

namespace {

// Only a to z are folded, as the program names of the product are compared everywhere.
QString asciiUpper(QString text)
{
    for (QChar& c : text) {
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - (u'a' - u'A'));
    }
    return text;
}

// Ends every matching process of a fresh snapshot; reports each one to onKilled.
int killMatching(const QString& path,
                 const std::function<void(const QString& fileName, bool ended)>& onKilled)
{
    int result = 0;
    for (const platform::ProcessEntry& entry : platform::processSnapshot()) {
        if (!SameProgramFileName(entry.programPath, path))
            continue;
        const bool ended = platform::terminateProcess(entry.pid);
        result = ended ? 1 : 0;
        onKilled(ProgramFileName(entry.programPath), ended);
    }
    return result;
}

} // namespace

QString ProgramFileName(const QString& path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

bool SameProgramFileName(const QString& a, const QString& b)
{
    return asciiUpper(ProgramFileName(a)) == asciiUpper(ProgramFileName(b));
}

bool IsProcessRunning(const QString& exeFileName)
{
    for (const platform::ProcessEntry& entry : platform::processSnapshot()) {
        if (SameProgramFileName(entry.programPath, exeFileName))
            return true;
    }
    return false;
}

int KillProcesses(const QString& ExeFileName)
{
    if (!IsProcessRunning(ExeFileName))
        return 0;
    return killMatching(ExeFileName, [](const QString&, bool) {});
}

bool KillProcess(const QString& path, const TraceFunction& trace)
{
    trace(0, QStringLiteral("Kill process ") + path);
    if (!IsProcessRunning(path)) {
        trace(0, QStringLiteral("Process does not exsist"));
        return false;
    }
    trace(0, QStringLiteral("Process ") + path + QStringLiteral(" is running"));
    const int result = killMatching(path, [&trace](const QString& fileName, bool ended) {
        trace(0, QStringLiteral("  [Killing ") + fileName + QStringLiteral("]"));
        trace(0, ended ? QStringLiteral("  Result=OK [1]") : QStringLiteral("  Result=Fail [0]"));
    });
    trace(0, QStringLiteral("LoopExit"));
    return result != 0;
}
