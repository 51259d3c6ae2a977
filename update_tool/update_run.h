#pragma once

#include "update_tool/tool_environment.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>
#include <sys/types.h>

class TMessageThread;
class TRichTCPClient;

// The update tool's run, behind its window: reads the settings and the command line, connects to the
// updater service on this computer, asks it to replace the old program file with the new one, and starts
// the old program again when the service reports "<DONE>", telling the user when the old file does not hold
// the new one then. "INSTALL" and "REMOVE" run the service modes.
class UpdateRun : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultUpdatePort = 60132;
    static constexpr int defaultDoneWaitSeconds = 120;

    // toolFolder: the folder of the tool's own program, ending in "/".
    UpdateRun(ToolEnvironment& environment, const QString& toolFolder);
    ~UpdateRun() override;

    // The whole start of the run; arguments from index 0 (the tool's own path) on.
    void FormCreate(const QStringList& arguments);
    // One message from the updater service, on the user-interface thread.
    void ProcessMessage(const QString& message);
    // The window closes: the queue thread ends and no further message is handled.
    void FormClose();

    int updatePort() const { return FUpdatePort; }

private:
    enum class Mode
    {
        Replace,
        Install,
        Remove,
    };

    void LoadSettings();
    void startClient();
    static std::optional<Mode> serviceModeOf(const QString& argument);
    // The mode the arguments choose, as checkParams finds it.
    static Mode modeOf(const QStringList& arguments);
    Mode checkParams(const QStringList& arguments, QString& newPath);
    void requestReplace(const QString& newPath);
    // The program that took the connection is not root's, as the updater service is: it is not asked,
    // and the old program starts again.
    void refuseService(std::optional<uid_t> user);
    void giveUp();
    void ClientArrive(const QString& message);
    // After "<DONE>": removes the download once the old file holds the new one, else tells the user, and
    // then restarts the old program.
    void finishReplacement();
    // Starts the old program again, says goodbye to the service and ends the tool.
    void restartAndEnd(const QString& reason);
    void doneWaitExpired();

    ToolEnvironment& m_environment;
    const QString fExeDir;
    QString aApplicationName;
    QString aCompName;
    QString m_traceFolder;
    QString m_newPath;
    QByteArray m_newFileHash; // SHA-256 of the new file as it was asked for
    int FUpdatePort = defaultUpdatePort;
    std::chrono::seconds m_doneWait{defaultDoneWaitSeconds};
    std::unique_ptr<TRichTCPClient> aClient;
    std::unique_ptr<TMessageThread> FMessageThread;
    // Set while the tool's own replace request waits for its "<DONE>"; only that one answer is acted on.
    bool m_awaitingDone = false;
    QTimer m_doneTimer;
};

// This computer's name, trimmed of blanks; empty when it cannot be read.
QString GetComputerNameStr();
