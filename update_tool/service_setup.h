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

    // Turns "Patchwell.new" into "Patchwell", lets it register itself as the service, describes the
    // service and starts it.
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
    bool stopService(const QString& serviceName, const QString& programPath);

    ToolEnvironment& m_environment;
    const QString m_toolFolder;
    const QString m_computerName;
};
