#include "admin/app/admin_log.h"

#include "platform/standard_folders.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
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

void writeLine(int fd, int aLevel, const QString& aText)
{
    writeAll(fd, AdminLog::formatLine(QDateTime::currentDateTime(), aLevel, aText).toLocal8Bit() + "\r\n");
}

QString userName()
{
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(::geteuid());
}

} // namespace

void AdminLog::prepare(const QString& filePath, const QString& ownFolder)
{
    std::lock_guard lock(m_mutex);
    m_filePath = filePath;
    m_ownFolder = ownFolder;
    m_boundPath = filePath;
    m_ownFile = false;
    const int fd = platform::openSharedFile(filePath, O_WRONLY | O_CREAT | O_EXCL);
    if (fd < 0)
        return; // there already, or not to be made: the first line finds out whether it can be written
    // One file for every user of the computer: whoever makes it lets the others append (the umask would
    // narrow the mode given at creation).
    ::fchmod(fd, S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH);
    ::close(fd);
}

void AdminLog::WriteLog(int aLevel, const QString& aText)
{
    std::lock_guard lock(m_mutex);
    if (m_filePath.isEmpty())
        return;
    // A missing file is not created again: the log goes where the start prepared it, or to this user's own.
    int fd = openBoundFile();
    if (fd < 0 && !m_ownFile && bindOwnFile(errno))
        fd = openBoundFile();
    if (fd < 0)
        return;
    if (!levelWord(aLevel).isEmpty())
        writeLine(fd, aLevel, aText);
    ::close(fd);
}

int AdminLog::openBoundFile() const
{
    return platform::openSharedFile(m_boundPath, O_WRONLY | O_APPEND,
                                    m_ownFile ? platform::SharedFileOwner::CallerAlone
                                              : platform::SharedFileOwner::Anyone);
}

bool AdminLog::bindOwnFile(int sharedError)
{
    const QFileInfo shared(m_filePath);
    const QString user = userName();
    QStringList candidates{shared.path() + u'/' + shared.completeBaseName() + u'_' + user + u'.' +
                           shared.suffix()};
    if (!m_ownFolder.isEmpty() && QDir().mkpath(m_ownFolder))
        candidates << m_ownFolder + u'/' + shared.fileName();
    for (const QString& candidate : candidates) {
        // Another's file is never written into: it could be read or changed by them.
        const platform::SharedLogFile own =
            platform::openSharedLog(candidate, platform::SharedFileOwner::CallerAlone);
        if (own.fd < 0)
            continue;
        if (own.created)
            writeLine(own.fd, LevelSetup,
                      m_filePath + u' ' + platform::sharedFileRefusal(sharedError) + QStringLiteral(" for ") +
                          user + QStringLiteral(": this user's lines are written here"));
        ::close(own.fd);
        m_boundPath = own.path;
        m_ownFile = true;
        return true;
    }
    return false;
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
