#include "update_tool/tool_log.h"

#include "platform/standard_folders.h"

#include <QFileInfo>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool appendTo(const QString& fileName, const QByteArray& line)
{
    const int fd = platform::openSharedFile(fileName, O_WRONLY | O_APPEND);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, line.constData(), static_cast<size_t>(line.size())) == line.size();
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
    const QString fileName =
        m_folder + QStringLiteral("ovtUpdateTool_") + QString::number(m_clock().date().year()) + ".log";
    if (fileName != m_fileName)
        bindFile(fileName);
    const QString line = stamp(m_clock()) + QStringLiteral("\tINFO \t") + text + QStringLiteral("\r\n");
    appendTo(m_fileName, line.toLocal8Bit());
}

QString ToolLog::stamp(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz"));
}

// The name is remembered before the file is made, so a file that cannot be made is tried again only
// when the year changes.
void ToolLog::bindFile(const QString& fileName)
{
    m_fileName = fileName;
    if (QFileInfo::exists(fileName))
        return;
    const int fd = platform::openSharedFile(fileName, O_WRONLY | O_CREAT | O_EXCL);
    if (fd >= 0)
        ::close(fd);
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
