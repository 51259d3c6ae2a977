#include "admin/app/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {

constexpr int AnswerTimeoutMs = 2000;

} // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

QString SingleInstance::ServerName()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
        .filePath(QStringLiteral("TZZ_Main_Form"));
}

bool SingleInstance::RaiseRunningInstance()
{
    QLocalSocket socket;
    socket.connectToServer(ServerName());
    if (!socket.waitForConnected(AnswerTimeoutMs))
        return false;
    socket.write("raise\n");
    socket.waitForBytesWritten(AnswerTimeoutMs);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::Listen()
{
    FServer = new QLocalServer(this);
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    // Nobody answered on the name, so a socket file left there belongs to an instance that has died.
    QLocalServer::removeServer(ServerName());
    if (!FServer->listen(ServerName()))
        return false;
    connect(FServer, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = FServer->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            emit RaiseRequested();
        }
    });
    return true;
}
