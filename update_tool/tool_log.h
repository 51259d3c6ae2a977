#pragma once

#include <QDateTime>
#include <QString>
#include <functional>

// The update tool's log: one file per calendar year, "ovtUpdateTool_<year>.log" in the log folder, which
// the runs of every user of the computer share. Information lines only; failures drop the line silently.
// The file is made readable and writable by its user alone. A file under the year's name that may not be
// used (a folder, a link, a pipe, any file but the user's own that no one else may write) is passed over
// for the next free name, whose first line says why; when every numbered name is taken too, for a new file
// under a name no one can guess.
class ToolLog
{
public:
    using Clock = std::function<QDateTime()>;

    explicit ToolLog(Clock clock = &QDateTime::currentDateTime);

    // The folder the files go to, ending in "/". The log never creates it.
    void setFolder(const QString& folder);

    // Appends "<stamp>\tINFO \t<text>" with CR LF for level 0; any other level writes nothing.
    void write(int level, const QString& text);

    // "2024-03-05 09:07:02:045".
    static QString stamp(const QDateTime& time);

private:
    void bindFile(const QString& yearFile);
    // One stamped information line with its line end.
    QByteArray line(const QString& text) const;

    Clock m_clock;
    QString m_folder;
    QString m_yearFile; // the name the year gives
    QString m_fileName; // the file in use: the year's, or the next free name when that one was passed over
};

// The program's one log.
ToolLog& toolLog();

// Writes one line to the program's log.
void WriteToolLog(int level, const QString& text);
