#pragma once

#include <QDateTime>
#include <QString>
#include <mutex>

// The administrator's log "Tapeward.log": one line per call, appended to a file shared by every user of
// the computer. Each line is opened, written and closed on its own, so other programs may read or move
// the file at any time; a line that cannot be written is lost without a word.
class AdminLog
{
public:
    static constexpr int LevelInfo = 0;
    static constexpr int LevelInfo2 = 1;
    static constexpr int LevelInfo3 = 3;
    static constexpr int LevelSetup = -9;
    static constexpr int LevelError = -1;

    // Binds the log to its file and creates the file empty when it does not exist; failures are ignored.
    void prepare(const QString& filePath);

    // Appends "<date-time>\t<level word>\t<text>" with CR LF to the bound file, when the level has a word
    // and the file exists. Safe to call from any thread.
    void WriteLog(int aLevel, const QString& aText);

    // The five-character word of a level; empty for a level that is not logged.
    static QString levelWord(int aLevel);
    // The line for one call, without its line end: the moment in the user's short date and long time
    // format (no time at exactly midnight), a tab, the level word, a tab, the text.
    static QString formatLine(const QDateTime& moment, int aLevel, const QString& aText);

private:
    std::mutex m_mutex;
    QString m_filePath;
};
