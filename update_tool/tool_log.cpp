#include "update_tool/tool_log.h"

#include "platform/standard_folders.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// The folder is shared by every user, and the log tells what its user updated: the tool writes only into a
// file it made, which no one else may read or write, or one of its user's own that no one else may write.
// Anything else there may be another user's, who could read or rewrite the lines.
constexpr platform::SharedFileOwner fileOwner = platform::SharedFileOwner::CallerAlone;
constexpr mode_t fileMode = 0600;

bool writeLine(int fd, const QByteArray& line)
{
    return ::write(fd, line.constData(), static_cast<size_t>(line.size())) == line.size();
}

bool appendTo(const QString& fileName, const QByteArray& line)
{
    const int fd = platform::openSharedFile(fileName, O_WRONLY | O_APPEND, fileOwner);
    if (fd < 0)
        return false;
    const bool written = writeLine(fd, line);
    ::close(fd);
    return written;
}

} // namespace

ToolLog::ToolLog(Clock clock) : m_clock(std::move(clock)) {}

void ToolLog::setFolder(const QString& folder)
{
    m_folder = folder;
}

void ToolLog::write(int level, const QString& text)
{
    if (level != 0)
        return;
    const QString yearFile =
        m_folder + QStringLiteral("ovtUpdateTool_") + QString::number(m_clock().date().year()) + ".log";
    if (yearFile != m_yearFile)
        bindFile(yearFile);
    appendTo(m_fileName, line(text));
}

QByteArray ToolLog::line(const QString& text) const
{
    return (stamp(m_clock()) + QStringLiteral("\tINFO \t") + text + QStringLiteral("\r\n")).toLocal8Bit();
}

QString ToolLog::stamp(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz"));
}

// The name is remembered before the file is made, so a file that cannot be made is tried again only
// when the year changes. A file under the year's name that may not be used (a folder, a link, a pipe, or
// another's file) is passed over for the next free name, which says why first.
void ToolLog::bindFile(const QString& yearFile)
{
    m_yearFile = yearFile;
    m_fileName = yearFile;
    const platform::SharedLogFile file = platform::openSharedLog(yearFile, fileOwner, fileMode);
    if (file.fd < 0)
        return;
    m_fileName = file.path;
    if (file.created && !file.refusal.isEmpty())
        writeLine(file.fd, line(file.refusal + QStringLiteral(": logging to ") + file.path));
    ::close(file.fd);
}

ToolLog& toolLog()
{
    static ToolLog log;
    return log;
}

void WriteToolLog(int level, const QString& text)
{
    toolLog().write(level, text);
}
