#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// The single-instance test: a running instance listens on a local socket named after its main window's
// class, per user; a second start that reaches it asks it to come to the front and ends.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(QObject* parent = nullptr);

    // The socket's full name: in the user's runtime folder.
    static QString ServerName();

    // True when a running instance answered; it has been asked to come to the front.
    bool RaiseRunningInstance();
    // Starts listening for later starts; false when the socket cannot be set up.
    bool Listen();

signals:
    // A later start asked this instance to come to the front.
    void RaiseRequested();

private:
    QLocalServer* FServer = nullptr;
};
