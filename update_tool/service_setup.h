#pragma once

#include "update_tool/tool_environment.h"

#include <QString>

// The update tool's two service modes: install and start the updater service from the program shipped
// beside the tool, or stop and remove it.
class UpdateServiceSetup
{
public:
    // toolFolder: the folder of the tool's program, ending in "/"; computerName: this computer.
    UpdateServiceSetup(ToolEnvironment& environment, const QString& toolFolder, const QString& computerName);

    // Prepares the shared "Tracing" folder (PrepareTracingFolder), turns "Patchwell.new" into "Patchwell",
    // lets it register itself as the service, describes the service and starts it.
    void InstallUpdateService();
    // Ends the product's client programs, removes the service and deletes "Patchwell".
    void RemoveUpdateService();
    // Stops the service, ending its program while it does not stop, and lets the program unregister
    // itself.
    void DoRemoveService(const QString& Servicename);

    static constexpr int stopAttempts = 10;

private:
    void startAndWait(const QString& serviceName);
    void reportNoService(bool shippedFound);
    void tellFailure(const QString& text);
    bool stopService(const QString& serviceName, const QString& programPath);

    ToolEnvironment& m_environment;
    const QString m_toolFolder;
    const QString m_computerName;
};

// Makes "Orvanta/Tracing" below the common data folder ready for the logs of every user and of the
// service: "Orvanta" root's and 0755, so no one else can rename or replace what lies in it; "Tracing"
// root's and 1777 like /tmp, so every user can add a log of their own but no one can remove or rename
// another's. Folders already there are given to root with these modes; a link is never followed.
// Returns whether both stand so afterwards.
bool PrepareTracingFolder(const QString& commonDataFolder);
