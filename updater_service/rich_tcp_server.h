#pragma once

#include "updater_service/refusal_trace.h"
#include "updater_service/server_context.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

class TcpListener;

// The server end of the tagged protocol: accepts any number of clients, reads tagged messages on one
// thread per connection and writes messages, files and streams back to chosen clients or to all.
// Clients are told apart by their peer key (remote address, ":", remote port).
class TRichTCPServer
{
public:
    using TIdServerProcessEvent =
        std::function<void(TServerContext& AContext, const QString& aMessage, TRichTCPServer& Sender)>;
    using TIdServerStateEvent = std::function<void(TServerContext& AContext, TRichTCPServer& Sender)>;
    using TRichTCPServerTrace =
        std::function<void(TRichTCPServer& Sender, int ErrorLevel, const QString& ErrorMessage)>;
    using TIdServerRecieveFileEvent = std::function<void(const QString& aFileName, TRichTCPServer& Sender)>;
    // The handler may take the stream over by moving it out of AStream, or replace it; whatever
    // AStream holds afterwards is released by the server.
    using TOnStreamRecievedEvent =
        std::function<void(TRichTCPServer& Sender, const QString& aTagName, const QString& aTagID,
                           std::unique_ptr<QByteArray>& AStream)>;
    // Told why the server ended or refused a connection to protect itself (too many connections, too
    // many of one user, no thread for a new one, a silent one, a message beyond the length limit).
    using TConnectionRefusedEvent = std::function<void(TRefusal aKind, const QString& aReason)>;
    // Whether a connection waits for an answer, and so is not idle however long it stays silent.
    using TBusyTest = std::function<bool(const TServerContext& AContext)>;
    using TIdServerExceptionEvent =
        std::function<void(TServerContext& AContext, const std::exception& AException)>;

    // An empty aFileRecieveDir makes the server read the bodies of received files and drop them.
    explicit TRichTCPServer(const QString& aFileRecieveDir);
    virtual ~TRichTCPServer();
    TRichTCPServer(const TRichTCPServer&) = delete;
    TRichTCPServer& operator=(const TRichTCPServer&) = delete;

    // Starts (or restarts) listening on Port on every local address family; throws
    // std::runtime_error when the port cannot be bound. Port 0 picks a free port (see BoundPort).
    void Listen(quint16 Port);
    quint16 BoundPort() const;

    bool UseEOL() const { return FUseEOL; }
    void SetUseEOL(bool aUseEOL);
    // How long one write may wait for a client that does not read; such a client is disconnected.
    void SetSendTimeout(std::chrono::milliseconds aTimeout) { fSendTimeout = aTimeout; }
    // The longest message taken from a client, in bytes without the end marker (0: no limit). A client
    // that sends more without an end marker is disconnected. Set before Listen.
    void SetMaxMessageLength(qsizetype aLength) { fMaxMessageLength = aLength; }
    // The most connections open at once (0: no limit); one more is closed as soon as it is accepted.
    // Set before Listen.
    void SetMaxConnections(int aCount) { fMaxConnections = aCount; }
    // The most connections open at once whose other ends belong to one user of this computer (0: no
    // limit); one more of that user is closed as soon as it is accepted. Other ends whose user cannot
    // be found count together as one user. While the bound is on, each connection keeps the user found
    // for it (TServerContext::PeerUser). Set before Listen.
    void SetMaxConnectionsPerUser(int aCount) { fMaxConnectionsPerUser = aCount; }
    // Closes a connection that sent nothing for aTimeout while aBusy says it waits for nothing
    // (0: never). Set before Listen.
    void SetIdleTimeout(std::chrono::milliseconds aTimeout, TBusyTest aBusy)
    {
        fIdleTimeout = aTimeout;
        fIsBusy = std::move(aBusy);
    }

    void SetOnTrace(TRichTCPServerTrace aHandler) { fOnTrace = std::move(aHandler); }
    void SetOnProcess(TIdServerProcessEvent aHandler) { fOnProcess = std::move(aHandler); }
    void SetOnConnect(TIdServerStateEvent aHandler) { fOnConnect = std::move(aHandler); }
    void SetOnDisconnect(TIdServerStateEvent aHandler) { fOnDisconnect = std::move(aHandler); }
    void SetOnFileRecieved(TIdServerRecieveFileEvent aHandler) { fOnFileRecieved = std::move(aHandler); }
    void SetOnStreamRecieved(TOnStreamRecievedEvent aHandler) { fOnStreamRecieved = std::move(aHandler); }
    void SetOnException(TIdServerExceptionEvent aHandler) { fOnException = std::move(aHandler); }
    void SetOnConnectionRefused(TConnectionRefusedEvent aHandler)
    {
        fOnConnectionRefused = std::move(aHandler);
    }

    // Sending. A host text names clients by peer key; several keys may stand in it side by side,
    // and a key counts only when it stands there whole.
    bool SendString(const QString& aHost, const QString& S);
    virtual bool BroadcastData(const QString& S, const QString& HostList = QString(), bool AddTrace = false);
    void BroadcastDataExcept(const QString& aHostList, const QString& S);
    bool SendFile(const QString& aHost, const QString& aFilename);
    bool SendStream(const QString& aHost, const QString& aTagName, const QString& aTagID,
                    const QByteArray& aStream);

    // Connection management. Here the host text must equal the peer key.
    void Disconnect(const QString& aHost);
    void DisconnectAll();
    int NumClients();
    QStringList GetConnectionList();
    bool WasClosedGracefully(const QString& aHost);

    static QString UTF8ToStr(const QString& S);

private:
    using TContextList = std::vector<std::shared_ptr<TServerContext>>;

    void SwitchOff();
    void ListenerLoop(TcpListener& aListener);
    void StartConnection(std::shared_ptr<TServerContext> aContext);
    // Lists the connection when the bounds leave room for it; otherwise says why not.
    std::optional<std::pair<TRefusal, QString>> Admit(const std::shared_ptr<TServerContext>& aContext);
    void ConnectionThread(const std::shared_ptr<TServerContext>& aContext);
    void ReapFinishedThreads();
    void RemoveContext(const TServerContext& aContext);
    void Refuse(TRefusal aKind, const QString& aReason);
    void IdleWatchLoop();
    void CloseIdleConnections();

    void DoConnect(TServerContext& AContext);
    void DoDisconnect(TServerContext& AContext);
    bool IsContextActive(TServerContext& AContext);
    void OnDefaultExecute(TServerContext& AContext);
    void InternCheckMessage(TServerContext& AContext, const QString& aText);
    void ReceiveFile(TServerContext& AContext);
    void ReceiveStream(TServerContext& AContext);
    void CheckClosedGracefully(TServerContext& AContext);
    void RaiseDisconnectOnce(TServerContext& AContext);

    // Copies of the addressed active connections, last connected first, taken under the list lock
    // so that the writes that follow hold up nobody else.
    TContextList ActiveContexts(const std::function<bool(const TServerContext&)>& aAddressed);
    TContextList ListedContexts();
    void WriteTo(TServerContext& AContext, const QByteArray& aBytes);
    QByteArray Framed(const QString& S) const;
    void Trace(int aErrorLevel, const QString& aMessage);

    TIdServerProcessEvent fOnProcess;
    TIdServerStateEvent fOnConnect;
    TIdServerStateEvent fOnDisconnect;
    TRichTCPServerTrace fOnTrace;
    TIdServerRecieveFileEvent fOnFileRecieved;
    TOnStreamRecievedEvent fOnStreamRecieved;
    TIdServerExceptionEvent fOnException;
    TConnectionRefusedEvent fOnConnectionRefused;
    qsizetype fMaxMessageLength = 0;
    int fMaxConnections = 0;
    int fMaxConnectionsPerUser = 0;
    std::chrono::milliseconds fIdleTimeout{0};
    TBusyTest fIsBusy;
    QByteArray FEndChars;
    QString FFileRecieveDir;
    std::atomic<bool> FStopping{false};
    bool FUseEOL = false;
    std::chrono::milliseconds fSendTimeout{5000};

    std::atomic<bool> fActive{false};
    std::atomic<quint16> fBoundPort{0};
    std::vector<std::unique_ptr<TcpListener>> fListeners;
    std::vector<std::thread> fListenerThreads;

    std::mutex fIdleWatchLock;
    std::condition_variable fIdleWatchWake;
    bool fIdleWatchStop = false;
    std::thread fIdleWatch;

    std::mutex fContextsLock;
    TContextList fContexts;

    std::mutex fThreadsLock;
    std::condition_variable fThreadsChanged;
    std::vector<std::pair<const TServerContext*, std::thread>> fConnectionThreads;
    std::vector<std::thread> fFinishedThreads;
};
