#pragma once

#include <QDateTime>
#include <QString>
#include <mutex>

// The administrator's log "Tapeward.log": one line per call, appended to a file shared by every user of
// the computer. Each line is opened, written and closed on its own, so other programs may read or move
// the file at any time. When the shared file cannot be written (another user made it and keeps it to
// themselves, or something else lies under its name), this user's lines go to a file of their own beside
// it ("Tapeward_<user>.log"), or else in their own folder, and its first line says why.
class AdminLog
{
public:
    static constexpr int LevelInfo = 0;
    static constexpr int LevelInfo2 = 1;
    static constexpr int LevelInfo3 = 3;
    static constexpr int LevelSetup = -9;
    static constexpr int LevelError = -1;

    // Binds the log to its shared file and creates the file empty, writable by every user, when it does not
    // exist; ownFolder is the last resort for this user's own file (no folder: none). Failures are ignored.
    void prepare(const QString& filePath, const QString& ownFolder = QString());

    // Appends "<date-time>\t<level word>\t<text>" with CR LF to the bound file, when the level has a word.
    // A shared file that can no longer be written gives way to this user's own file. Safe to call from any
    // thread.
    void WriteLog(int aLevel, const QString& aText);

    // The five-character word of a level; empty for a level that is not logged.
    static QString levelWord(int aLevel);
    // The line for one call, without its line end: the moment in the user's short date and long time
    // format (no time at exactly midnight), a tab, the level word, a tab, the text.
    static QString formatLine(const QDateTime& moment, int aLevel, const QString& aText);

private:
    int openBoundFile() const;
    // Binds this user's own file, beside the shared one or in the own folder; false when there is none.
    bool bindOwnFile(int sharedError);

    std::mutex m_mutex;
    QString m_filePath; // the shared file
    QString m_ownFolder;
    QString m_boundPath; // where the lines go
    bool m_ownFile = false;
};
