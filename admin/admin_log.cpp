#include "admin/admin_log.h"

#include "platform/standard_folders.h"

#include <QLocale>
#include <QRegularExpression>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The locale's long time format without its time-zone name, which the log has never carried.
QString longTimeFormat(const QLocale& locale)
{
    static const QRegularExpression timeZoneField(QStringLiteral("\\s*t+"));
    return locale.timeFormat(QLocale::LongFormat).remove(timeZoneField).trimmed();
}

QString dateTimeText(const QDateTime& moment)
{
    const QLocale locale;
    const QString date = locale.toString(moment.date(), QLocale::ShortFormat);
    if (moment.time() == QTime(0, 0))
        return date;
    return date + u' ' + locale.toString(moment.time(), longTimeFormat(locale));
}

void writeAll(int fd, const QByteArray& bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t result =
            ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (result <= 0)
            return;
        written += result;
    }
}

} // namespace

void AdminLog::prepare(const QString& filePath)
{
    std::lock_guard lock(m_mutex);
    m_filePath = filePath;
    const int fd = platform::openSharedFile(filePath, O_WRONLY | O_CREAT);
    if (fd >= 0)
        ::close(fd);
}

void AdminLog::WriteLog(int aLevel, const QString& aText)
{
    std::lock_guard lock(m_mutex);
    if (m_filePath.isEmpty())
        return;
    // A missing file is not created again: the log only ever goes where the start prepared it.
    const int fd = platform::openSharedFile(m_filePath, O_WRONLY | O_APPEND);
    if (fd < 0)
        return;
    if (!levelWord(aLevel).isEmpty())
        writeAll(fd, formatLine(QDateTime::currentDateTime(), aLevel, aText).toLocal8Bit() + "\r\n");
    ::close(fd);
}

QString AdminLog::levelWord(int aLevel)
{
    switch (aLevel) {
    case LevelInfo:
        return QStringLiteral("INFO ");
    case LevelInfo2:
        return QStringLiteral("INFO2");
    case LevelInfo3:
        return QStringLiteral("INFO3");
    case LevelSetup:
        return QStringLiteral("SETUP");
    case LevelError:
        return QStringLiteral("ERROR");
    default:
        return {};
    }
}

QString AdminLog::formatLine(const QDateTime& moment, int aLevel, const QString& aText)
{
    return dateTimeText(moment) + u'\t' + levelWord(aLevel) + u'\t' + aText;
}
