#pragma once

#include "platform/tcp_socket.h"
#include "transport/client_event.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <thread>

class QIODevice;

// The client end of the tagged protocol: one TCP connection to a server, messages, files and streams sent
// over it by the owner's thread, and a reader thread of its own that cuts the incoming bytes into
// messages, stores incoming files in the receive folder, hands streams and messages to the events and
// drops the keep-alive "<NULL>".
//
// Every event runs on the thread noted at it; handlers raised on the reader thread must not block on the
// owner's thread, and must not destroy the client.
class TRichTCPClient
{
public:
    // The recording administrator and the update tool use the same client with small differences: the
    // update tool takes host texts whole (no "host:port"), waits 3 s instead of 10 s for a connection,
    // decodes received text as 7-bit ASCII until its first SendString, and reports every failed write
    // instead of disconnecting when the peer has closed.
    enum class Variant
    {
        Administrator,
        UpdateTool,
    };

    // Sender.
    using TNotifyEvent = ClientEvent<TRichTCPClient*>;
    // Sender, aErrorMessage: a fixed prefix followed by the failure's message.
    using TRichTCPClientError = ClientEvent<TRichTCPClient*, const QString&>;
    // aMessage: the trimmed message text.
    using TIdClientProcessEvent = ClientEvent<const QString&>;
    // aFileName: full path of the stored file; Sender.
    using TOnFileRecievedEvent = ClientEvent<const QString&, TRichTCPClient*>;
    // Sender, aTagName, aTagID, AStream: the received bytes. The handler may take them over by moving
    // them out of AStream; whatever AStream holds when the handler returns is released by the client.
    using TOnStreamRecievedEvent =
        ClientEvent<TRichTCPClient*, const QString&, const QString&, std::unique_ptr<QByteArray>&>;

    // Creates the receive folder with its missing parents (a failure is ignored) and starts the reader
    // thread paused until the first successful Connect. Without a receive folder the bodies of received
    // files and streams are read and dropped.
    explicit TRichTCPClient(const QString& FileRecieveFolder, Variant variant = Variant::Administrator);

    // The longest message, and stream held in memory, accepted from the server unless the owner sets
    // another limit: far above any real answer, yet a server that sends without an end marker cannot
    // fill the memory.
    static constexpr qint64 DefaultMaxMessageBytes = qint64(1) << 30;
    // Ends the reader thread, also in the middle of a transfer, and closes the connection. From its
    // start no event is raised.
    ~TRichTCPClient();

    TRichTCPClient(const TRichTCPClient&) = delete;
    TRichTCPClient& operator=(const TRichTCPClient&) = delete;

    // Connects to aHost or, failing that, to aHost2; an open connection is closed first (without
    // OnDisconnect). A host text "name:port" carries its own port (administrator only). True when a
    // connection is open afterwards; OnConnect is raised before it returns.
    bool Connect(const QString& aHost, const QString& aHost2, quint16 aDefaultPort);
    // Whether the connection is open. A connection the peer has closed counts as open while received
    // bytes remain unread.
    bool Connected() const;
    // Closes the connection (notifying the peer), then raises OnDisconnect, also when nothing was open.
    void Disconnect();

    // Sends S + "^^" + CR LF. False when not connected, when the text holds the end marker or
    // would form it with the marker, or when the write failed.
    bool SendString(const QString& S);
    // Sends a file: "<FILE>^^", the file's name and its size on CR LF lines, then its bytes. False when
    // the file does not exist or sending failed; reports nothing.
    bool SendFile(const QString& aFileName);
    // Sends a stream: "<STREAM>^^", tag name, tag ID and size on CR LF lines, then all bytes of aStream
    // from its start. False when sending failed; reports nothing.
    bool SendStream(const QString& aTagName, const QString& aTagID, QIODevice& aStream);

    // Ends the reader thread for good after its current cycle.
    void Terminate();
    // Discards all received bytes not yet read, between two reader cycles.
    void EmpyBuffer();
    // True when the connection is open and the peer has not closed it.
    bool IsClientActive() const;
    // True when a connection exists and the peer has closed it.
    bool ClosedGracefully() const;
    // The user of this computer whose program took the connection, from the kernel's socket table;
    // nothing without a connection or when the server is no program of this computer.
    std::optional<uid_t> ServerUser() const { return m_socket.serverUser(); }

    QString FileRecieveFolder() const;
    void setFileRecieveFolder(const QString& folder);
    // A longer message, or a longer stream while streams are taken, drops the connection: OnError
    // with "Read-error:" (or "Error reading from stream: ") and the limit, then OnDisconnect as for a lost
    // connection. Messages complete before it are delivered. At least 1.
    void setMaxMessageBytes(qint64 limit) { m_maxMessageBytes = std::max<qint64>(1, limit); }
    qint64 MaxMessageBytes() const { return m_maxMessageBytes; }
    // For the owner's free use; 0 after creation.
    qint32 Tag() const { return m_tag; }
    void setTag(qint32 tag) { m_tag = tag; }

    // Owner's thread: a successful Connect.
    TNotifyEvent OnConnect;
    // Owner's thread: Disconnect; reader thread: the connection was lost.
    TNotifyEvent OnDisconnect;
    // The thread where the failure happened.
    TRichTCPClientError OnError;
    // Reader thread: every message that is no transfer and no keep-alive.
    TIdClientProcessEvent OnArrive;
    // Reader thread: a file received completely and stored under its final name.
    TOnFileRecievedEvent OnFileRecieved;
    // Reader thread: a stream received completely, while there is a receive folder.
    TOnStreamRecievedEvent OnStreamRecieved;

private:
    class InputBuffer;
    enum class ReadOutcome;
    struct MessageRead;
    struct HostAndPort
    {
        QString host;
        quint16 port;
    };

    HostAndPort SplitHost(const QString& text, quint16 defaultPort) const;
    bool ConnectTo(const HostAndPort& target);
    bool SendBytes(QByteArrayView bytes);
    bool SendContent(QIODevice& source, qint64 size);

    bool OnReaderThread() const;
    void PauseReader();
    void ReleaseReader();
    void StopReaderAndClose();
    bool StopRequested() const;
    bool Ending() const { return m_terminated; }
    template <typename Event, typename... Args> void Raise(const Event& event, Args&&... args) const
    {
        if (!Ending())
            event(std::forward<Args>(args)...);
    }
    void RaiseError(const QString& message);

    void Execute();
    bool WaitForNextCycle(bool afterMessage);
    bool RunCycle();
    bool CheckConnection();
    void LoseConnection();
    MessageRead ReadMessage();
    QString DecodeMessage(const QByteArray& bytes) const;
    void HandleIncoming(const QString& message);
    void RejectHeader(const QString& error);
    void DropConnection(const QString& report);
    void ReceiveFile(const QStringList& fields);
    void ReceiveStream(const QStringList& fields);
    void DiscardBody(qint64 count);
    void ReportTransferFailure(const QString& error);
    static QString ReceivePath(const QString& folder, const QString& sentName);
    bool ReadExactly(qint64 count, const std::function<void(QByteArrayView)>& consume, QString& error);

    const Variant m_variant;
    std::atomic<qint32> m_tag{0};
    std::atomic<qint64> m_maxMessageBytes{DefaultMaxMessageBytes};
    mutable std::mutex m_folderMutex;
    QString m_fileRecieveFolder;

    platform::TcpSocket m_socket;
    std::unique_ptr<InputBuffer> m_input;
    std::atomic<bool> m_utf8Selected;

    // Reader state: paused or running, terminated, and whether a cycle is in progress; guarded by
    // m_stateMutex and signalled through m_stateChanged.
    mutable std::mutex m_stateMutex;
    std::condition_variable m_stateChanged;
    bool m_paused = true;
    bool m_inCycle = false;
    std::atomic<bool> m_terminated{false};
    bool m_wasOpen = false; // reader thread only
    std::thread m_reader;
};
