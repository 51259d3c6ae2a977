#include "updater_service/rich_tcp_server.h"

#include "platform/peer_user.h"
#include "platform/tcp_listener.h"
#include "transport/char_codes.h"
#include "transport/trace_text.h"
#include "updater_service/peer_key.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace {

const QByteArray kEndMarker = QByteArrayLiteral("^^");
constexpr std::chrono::milliseconds kReadTimeout{750};
constexpr std::chrono::milliseconds kFailurePause{20};
constexpr std::chrono::milliseconds kStopGrace{10};
constexpr qsizetype kMaxLineLength = 16384;
constexpr qint64 kFileChunk = 64 * 1024;
constexpr std::chrono::milliseconds kShortestIdleLook{10};
constexpr std::chrono::milliseconds kLongestIdleLook{1000};

QString MessageOf(const std::exception& aException)
{
    return QString::fromLocal8Bit(aException.what());
}

// Removes every character up to and including the blank from both ends.
QString TrimmedMessage(const QString& aText)
{
    qsizetype first = 0;
    qsizetype last = aText.size();
    while (first < last && aText.at(first).unicode() <= 32)
        ++first;
    while (last > first && aText.at(last - 1).unicode() <= 32)
        --last;
    return aText.mid(first, last - first);
}

// The last component of a name a client sent, whatever folder or drive part it carries.
QString BareFileName(const QString& aName)
{
    const qsizetype cut = std::max({aName.lastIndexOf(QLatin1Char('\\')), aName.lastIndexOf(QLatin1Char('/')),
                                    aName.lastIndexOf(QLatin1Char(':'))});
    return aName.mid(cut + 1);
}

// Creates a received file. A path with a NUL fails: the system would take it as the shorter path
// before the NUL, another file than the one named.
int CreateReceivedFile(const QString& aPath)
{
    if (aPath.contains(QChar(0))) {
        errno = EINVAL;
        return -1;
    }
    return ::open(QFile::encodeName(aPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                  0644);
}

// Writes a received file as its bytes arrive. After a failed write the rest is still taken from the
// connection, so that the client's bytes are never read as messages.
class TReceivedFile
{
public:
    explicit TReceivedFile(const QString& aPath)
        : fDescriptor(CreateReceivedFile(aPath)), fError(fDescriptor < 0 ? errno : 0)
    {}
    ~TReceivedFile() { Close(); }
    TReceivedFile(const TReceivedFile&) = delete;
    TReceivedFile& operator=(const TReceivedFile&) = delete;

    void Append(const char* aData, qsizetype aSize)
    {
        while (fError == 0 && aSize > 0) {
            const ssize_t written = ::write(fDescriptor, aData, size_t(aSize));
            if (written < 0 && errno != EINTR)
                fError = errno;
            if (written > 0) {
                aData += written;
                aSize -= written;
            }
        }
    }
    // Closes the file; throws when it could not be created or written.
    void Finish()
    {
        Close();
        if (fError != 0)
            throw std::system_error(fError, std::generic_category());
    }

private:
    void Close()
    {
        if (fDescriptor >= 0)
            ::close(fDescriptor);
        fDescriptor = -1;
    }

    int fDescriptor;
    int fError;
};

} // namespace

TRichTCPServer::TRichTCPServer(const QString& aFileRecieveDir)
    : FEndChars(kEndMarker), FFileRecieveDir(aFileRecieveDir)
{}

TRichTCPServer::~TRichTCPServer()
{
    FStopping = true;
    std::this_thread::sleep_for(kStopGrace);
    SwitchOff();
}

void TRichTCPServer::SetUseEOL(bool aUseEOL)
{
    FUseEOL = aUseEOL;
    FEndChars = aUseEOL ? kEndMarker + "\r\n" : kEndMarker;
}

quint16 TRichTCPServer::BoundPort() const
{
    return fBoundPort;
}

// ---------------------------------------------------------------------------------------------------
// Listening and the connection threads

void TRichTCPServer::Listen(quint16 Port)
{
    FStopping = false;
    if (fActive)
        SwitchOff();
    try {
        fListeners.push_back(std::make_unique<TcpListener>(AF_INET, Port));
    } catch (const std::system_error& error) {
        throw std::runtime_error("Could not bind socket on port " + std::to_string(Port) + ": " +
                                 error.code().message());
    }
    const quint16 boundPort = fListeners.front()->port();
    try {
        fListeners.push_back(std::make_unique<TcpListener>(AF_INET6, boundPort));
    } catch (const std::system_error& error) {
        // IPv6 is served where the system offers it; a port taken there is taken.
        if (error.code().value() == EADDRINUSE && Port != 0) {
            fListeners.clear();
            throw std::runtime_error("Could not bind socket on port " + std::to_string(Port) + ": " +
                                     error.code().message());
        }
    }
    fBoundPort = boundPort;
    fActive = true;
    for (const auto& listener : fListeners)
        fListenerThreads.emplace_back(&TRichTCPServer::ListenerLoop, this, std::ref(*listener));
    if (fIdleTimeout.count() > 0) {
        fIdleWatchStop = false;
        fIdleWatch = std::thread(&TRichTCPServer::IdleWatchLoop, this);
    }
}

void TRichTCPServer::SwitchOff()
{
    fActive = false;
    for (const auto& listener : fListeners)
        listener->stop();
    for (auto& thread : fListenerThreads)
        thread.join();
    fListenerThreads.clear();
    fListeners.clear();
    if (fIdleWatch.joinable()) {
        {
            std::lock_guard lock(fIdleWatchLock);
            fIdleWatchStop = true;
        }
        fIdleWatchWake.notify_all();
        fIdleWatch.join();
    }

    for (const auto& context : ListedContexts())
        context->Close();
    {
        std::unique_lock lock(fThreadsLock);
        fThreadsChanged.wait(lock, [this] { return fConnectionThreads.empty(); });
    }
    ReapFinishedThreads();
}

void TRichTCPServer::ListenerLoop(TcpListener& aListener)
{
    while (const std::optional<TcpPeer> peer = aListener.accept()) {
        // The other end's user is looked up once, for the bound per user; the connection keeps it.
        const std::optional<uid_t> user =
            fMaxConnectionsPerUser > 0 ? LocalPeerUser(peer->socket) : std::nullopt;
        StartConnection(std::make_shared<TServerContext>(peer->socket, peer->address, peer->port, user));
        ReapFinishedThreads();
    }
}

std::optional<std::pair<TRefusal, QString>>
TRichTCPServer::Admit(const std::shared_ptr<TServerContext>& aContext)
{
    int open = 0;
    int openOfUser = 0;
    std::lock_guard lock(fContextsLock);
    for (const auto& listed : fContexts) {
        // Connections already closed are on their way out and no longer count.
        if (!listed->Connected())
            continue;
        ++open;
        if (listed->PeerUser() == aContext->PeerUser())
            ++openOfUser;
    }
    // One user of the computer may not take every place: the others' update tools must still get in.
    if (fMaxConnectionsPerUser > 0 && openOfUser >= fMaxConnectionsPerUser) {
        const QString user = aContext->PeerUser() ? "user " + QString::number(*aContext->PeerUser())
                                                  : QStringLiteral("unknown users");
        return std::pair(TRefusal::TooManyConnectionsOfUser,
                         QString::number(openOfUser) + " connections of " + user + " open");
    }
    if (fMaxConnections > 0 && open >= fMaxConnections)
        return std::pair(TRefusal::TooManyConnections, QString::number(open) + " connections open");
    fContexts.push_back(aContext);
    return std::nullopt;
}

void TRichTCPServer::StartConnection(std::shared_ptr<TServerContext> aContext)
{
    if (const auto refusal = Admit(aContext)) {
        aContext->Close();
        Refuse(refusal->first, "Connection of " + aContext->PeerKey() + " refused: " + refusal->second);
        return;
    }
    try {
        // The thread files itself away under this lock when it ends, so it must find its entry there.
        std::lock_guard lock(fThreadsLock);
        std::thread thread(&TRichTCPServer::ConnectionThread, this, aContext);
        fConnectionThreads.emplace_back(aContext.get(), std::move(thread));
    } catch (const std::system_error& error) {
        // Out of threads (or of memory for one): this client is turned away, the others are served on.
        aContext->Close();
        RemoveContext(*aContext);
        Refuse(TRefusal::NoThread,
               "Connection of " + aContext->PeerKey() + " refused, no thread for it: " + MessageOf(error));
    }
}

void TRichTCPServer::Refuse(TRefusal aKind, const QString& aReason)
{
    if (fOnConnectionRefused)
        fOnConnectionRefused(aKind, TraceSafeText(aReason));
    Trace(-1, aReason);
}

void TRichTCPServer::IdleWatchLoop()
{
    const auto lookEvery = std::clamp(fIdleTimeout / 4, kShortestIdleLook, kLongestIdleLook);
    std::unique_lock lock(fIdleWatchLock);
    while (!fIdleWatchWake.wait_for(lock, lookEvery, [this] { return fIdleWatchStop; })) {
        lock.unlock();
        CloseIdleConnections();
        lock.lock();
    }
}

// Every silent connection holds a thread and a descriptor; one that waits for nothing is let go, also
// one that stalls inside a transfer.
void TRichTCPServer::CloseIdleConnections()
{
    const auto now = std::chrono::steady_clock::now();
    for (const auto& context : ListedContexts()) {
        if (fIsBusy && fIsBusy(*context)) {
            // Silence counts from the answer on, not from the request.
            context->MarkActive(now);
            continue;
        }
        if (!context->Connected() || now - context->LastActive() < fIdleTimeout)
            continue;
        context->Close();
        Refuse(TRefusal::Idle, "Connection of " + context->PeerKey() + " closed: silent for " +
                                   QString::number(fIdleTimeout.count()) + " ms with no request waiting");
    }
}

void TRichTCPServer::ConnectionThread(const std::shared_ptr<TServerContext>& aContext)
{
    DoConnect(*aContext);
    while (aContext->Connected() && !FStopping)
        OnDefaultExecute(*aContext);
    DoDisconnect(*aContext);
    aContext->Close();
    RemoveContext(*aContext);

    // Joins the threads that ended before this one, so that at most one ended thread waits to be
    // joined however long the listener waits for the next client.
    std::vector<std::thread> endedBefore;
    {
        std::lock_guard lock(fThreadsLock);
        endedBefore.swap(fFinishedThreads);
        const auto own = std::find_if(fConnectionThreads.begin(), fConnectionThreads.end(),
                                      [&](const auto& entry) { return entry.first == aContext.get(); });
        fFinishedThreads.push_back(std::move(own->second));
        fConnectionThreads.erase(own);
        fThreadsChanged.notify_all();
    }
    for (auto& thread : endedBefore)
        thread.join();
}

void TRichTCPServer::ReapFinishedThreads()
{
    std::vector<std::thread> finished;
    {
        std::lock_guard lock(fThreadsLock);
        finished.swap(fFinishedThreads);
    }
    for (auto& thread : finished)
        thread.join();
}

void TRichTCPServer::RemoveContext(const TServerContext& aContext)
{
    std::lock_guard lock(fContextsLock);
    std::erase_if(fContexts, [&](const auto& listed) { return listed.get() == &aContext; });
}

// ---------------------------------------------------------------------------------------------------
// Reading

void TRichTCPServer::DoConnect(TServerContext& AContext)
{
    if (!fOnConnect)
        return;
    try {
        fOnConnect(AContext, *this);
    } catch (const std::exception&) {
        // A failing connect handler must not end the connection's thread.
    }
}

void TRichTCPServer::DoDisconnect(TServerContext& AContext)
{
    try {
        RaiseDisconnectOnce(AContext);
    } catch (const std::exception&) {
        // The connection's thread is ending anyway; a failing handler must not take the program with it.
    }
}

void TRichTCPServer::RaiseDisconnectOnce(TServerContext& AContext)
{
    if (AContext.ClaimDisconnectEvent() && fOnDisconnect)
        fOnDisconnect(AContext, *this);
}

bool TRichTCPServer::IsContextActive(TServerContext& AContext)
{
    return AContext.Connected() && !AContext.ClosedGracefully();
}

void TRichTCPServer::OnDefaultExecute(TServerContext& AContext)
{
    if (FStopping)
        return;
    try {
        if (!IsContextActive(AContext)) {
            Trace(0, "Context not Active on " + AContext.PeerKey());
            CheckClosedGracefully(AContext);
            return;
        }
        try {
            const std::optional<QByteArray> received =
                AContext.ReadUpTo(kEndMarker, kReadTimeout, fMaxMessageLength);
            const QString text = received ? TrimmedMessage(QString::fromUtf8(*received)) : QString();
            if (!text.isEmpty())
                InternCheckMessage(AContext, text);
        } catch (const TMessageTooLong&) {
            AContext.Close();
            Refuse(TRefusal::MessageTooLong, "Connection of " + AContext.PeerKey() +
                                                 " closed: a message longer than " +
                                                 QString::number(fMaxMessageLength) + " bytes");
        } catch (const std::exception& error) {
            if (!IsContextActive(AContext)) {
                CheckClosedGracefully(AContext);
                return;
            }
            std::this_thread::sleep_for(kFailurePause);
            if (!FStopping)
                Trace(-2, "Error in OnDefaultExecute1 " + MessageOf(error));
        }
    } catch (const std::exception& error) {
        if (fOnException)
            fOnException(AContext, error);
        CheckClosedGracefully(AContext);
        Trace(-1, "Exception in OnDefaultExecute0 (" + MessageOf(error) + ")");
    }
}

void TRichTCPServer::InternCheckMessage(TServerContext& AContext, const QString& aText)
{
    try {
        if (aText == QLatin1String("<FILE>"))
            ReceiveFile(AContext);
        else if (aText == QLatin1String("<STREAM>"))
            ReceiveStream(AContext);
        else if (fOnProcess)
            fOnProcess(AContext, aText, *this);
    } catch (const std::exception& error) {
        if (!FStopping)
            Trace(-2, "Error in InternCheckMessage : " + MessageOf(error));
    }
}

void TRichTCPServer::ReceiveFile(TServerContext& AContext)
{
    QByteArray nameLine = AContext.ReadLn(kMaxLineLength);
    if (nameLine.isEmpty())
        nameLine = AContext.ReadLn(kMaxLineLength);
    const QString path = FFileRecieveDir + QLatin1Char('/') + BareFileName(QString::fromUtf8(nameLine));

    int size = 0;
    try {
        QByteArray sizeLine = AContext.ReadLn(kMaxLineLength);
        if (sizeLine.isEmpty())
            sizeLine = AContext.ReadLn(kMaxLineLength);
        size = std::max(0, sizeLine.trimmed().toInt());
    } catch (const TConnectionError&) {
        size = 0;
    }

    if (FFileRecieveDir.isEmpty()) {
        AContext.ReadBytes(size, [](const char*, qsizetype) {});
        return;
    }
    if (QFileInfo(path).isSymLink() || QFileInfo::exists(path))
        QFile::remove(path);
    try {
        TReceivedFile file(path);
        AContext.ReadBytes(size, [&file](const char* aData, qsizetype aSize) { file.Append(aData, aSize); });
        file.Finish();
        if (fOnFileRecieved)
            fOnFileRecieved(path, *this);
    } catch (const std::exception& error) {
        Trace(-1, "Error recieving file " + path + " from stream : " + MessageOf(error));
    }
}

void TRichTCPServer::ReceiveStream(TServerContext& AContext)
{
    const QString tagName = QString::fromUtf8(AContext.ReadLn(kMaxLineLength));
    const QString tagID = QString::fromUtf8(AContext.ReadLn(kMaxLineLength));
    const QByteArray sizeLine = AContext.ReadLn(kMaxLineLength);
    bool isNumber = false;
    const int size = std::max(0, sizeLine.trimmed().toInt(&isNumber));
    if (!isNumber)
        throw std::runtime_error("'" + sizeLine.toStdString() + "' is not a valid integer value");

    try {
        // Without a handler nobody wants the bytes: they are passed over instead of held in memory.
        if (!fOnStreamRecieved) {
            AContext.ReadBytes(size, [](const char*, qsizetype) {});
            return;
        }
        auto stream = std::make_unique<QByteArray>();
        stream->reserve(size);
        AContext.ReadBytes(size,
                           [&stream](const char* aData, qsizetype aSize) { stream->append(aData, aSize); });
        fOnStreamRecieved(*this, tagName, tagID, stream);
    } catch (const std::exception& error) {
        Trace(-1, "Error recieving stream " + tagName + " : " + MessageOf(error));
    }
}

void TRichTCPServer::CheckClosedGracefully(TServerContext& AContext)
{
    if (!AContext.ClosedGracefully())
        return;
    try {
        Trace(0, "Connection ClosedGracefully!");
        AContext.Close();
        RaiseDisconnectOnce(AContext);
    } catch (const std::exception& error) {
        Trace(-1, "Error Connection ClosedGracefully. " + MessageOf(error));
    }
}

// ---------------------------------------------------------------------------------------------------
// Sending and connection management

TRichTCPServer::TContextList
TRichTCPServer::ActiveContexts(const std::function<bool(const TServerContext&)>& aAddressed)
{
    TContextList addressed;
    std::lock_guard lock(fContextsLock);
    for (auto it = fContexts.rbegin(); it != fContexts.rend(); ++it) {
        if (aAddressed(**it) && IsContextActive(**it))
            addressed.push_back(*it);
    }
    return addressed;
}

TRichTCPServer::TContextList TRichTCPServer::ListedContexts()
{
    std::lock_guard lock(fContextsLock);
    return TContextList(fContexts.rbegin(), fContexts.rend());
}

void TRichTCPServer::WriteTo(TServerContext& AContext, const QByteArray& aBytes)
{
    try {
        AContext.Write(aBytes, fSendTimeout);
    } catch (const TConnectionError&) {
        // Part of a message may have gone out: the connection is out of step and must end.
        AContext.Close();
        throw;
    }
}

QByteArray TRichTCPServer::Framed(const QString& S) const
{
    return S.toUtf8() + FEndChars;
}

bool TRichTCPServer::BroadcastData(const QString& S, const QString& HostList, bool AddTrace)
{
    if (FStopping)
        return false;
    if (AddTrace)
        Trace(0, "** Start lock **");
    TContextList addressed;
    {
        std::lock_guard lock(fContextsLock);
        if (AddTrace)
            Trace(0, "  -> Locked. Content=[" + S + "]");
        for (qsizetype i = qsizetype(fContexts.size()) - 1; i >= 0; --i) {
            if (AddTrace)
                Trace(0, "    I=" + QString::number(i));
            TServerContext& context = *fContexts[size_t(i)];
            if (!HostList.isEmpty() && !HostTextNamesPeer(HostList, context.PeerKey()))
                continue;
            if (IsContextActive(context))
                addressed.push_back(fContexts[size_t(i)]);
        }
        if (AddTrace)
            Trace(0, "  <- Unlock");
    }
    const QByteArray bytes = Framed(S);
    bool written = false;
    for (const auto& context : addressed) {
        try {
            if (AddTrace)
                Trace(0, "      Write to " + context->PeerKey());
            WriteTo(*context, bytes);
            if (AddTrace)
                Trace(0, "      Write done");
            written = true;
        } catch (const std::exception& error) {
            Trace(-1, "Error in TCP Socket:" + MessageOf(error));
        }
    }
    if (AddTrace)
        Trace(0, "  <OK>");
    return written;
}

bool TRichTCPServer::SendString(const QString& aHost, const QString& S)
{
    if (FStopping)
        return false;
    if (aHost.isEmpty())
        return BroadcastData(S);
    const QByteArray bytes = Framed(S);
    bool written = false;
    for (const auto& context : ActiveContexts(
             [&](const TServerContext& aContext) { return HostTextNamesPeer(aHost, aContext.PeerKey()); })) {
        try {
            WriteTo(*context, bytes);
            written = true;
        } catch (const std::exception& error) {
            Trace(-1, "Error in TCP Socket (" + context->PeerKey() + ") " + MessageOf(error));
        }
    }
    return written;
}

void TRichTCPServer::BroadcastDataExcept(const QString& aHostList, const QString& S)
{
    if (FStopping)
        return;
    const QByteArray bytes = Framed(S);
    for (const auto& context : ActiveContexts([&](const TServerContext& aContext) {
             return aHostList.isEmpty() || !HostTextNamesPeer(aHostList, aContext.PeerKey());
         })) {
        try {
            WriteTo(*context, bytes);
        } catch (const std::exception& error) {
            Trace(-1, "Error in TCP socket:" + MessageOf(error));
        }
    }
}

bool TRichTCPServer::SendFile(const QString& aHost, const QString& aFilename)
{
    if (FStopping || aHost.isEmpty())
        return false;
    for (const auto& context : ActiveContexts(
             [&](const TServerContext& aContext) { return HostTextNamesPeer(aHost, aContext.PeerKey()); })) {
        try {
            QFile file(aFilename);
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error(file.errorString().toStdString());
            const QByteArray header = "<FILE>" + BareFileName(aFilename).toUtf8() + ',' +
                                      QByteArray::number(file.size()) + FEndChars;
            auto lock = context->LockWrites();
            try {
                context->WriteLocked(header, fSendTimeout);
                while (!file.atEnd())
                    context->WriteLocked(file.read(kFileChunk), fSendTimeout);
            } catch (const TConnectionError&) {
                context->Close();
                throw;
            }
            return true;
        } catch (const std::exception& error) {
            Trace(-1, "Error in SendFile " + MessageOf(error));
        }
    }
    return false;
}

bool TRichTCPServer::SendStream(const QString& aHost, const QString& aTagName, const QString& aTagID,
                                const QByteArray& aStream)
{
    if (FStopping)
        return false;
    const QByteArray header = "<STREAM>" + aTagName.toUtf8() + ',' + aTagID.toUtf8() + ',' +
                              QByteArray::number(aStream.size()) + kEndMarker;
    bool sent = false;
    for (const auto& context : ActiveContexts([&](const TServerContext& aContext) {
             return aHost.isEmpty() || HostTextNamesPeer(aHost, aContext.PeerKey());
         })) {
        try {
            auto lock = context->LockWrites();
            try {
                context->WriteLocked(header, fSendTimeout);
                context->WriteLocked(aStream, fSendTimeout);
            } catch (const TConnectionError&) {
                context->Close();
                throw;
            }
            sent = true;
            if (!aHost.isEmpty())
                break;
        } catch (const std::exception& error) {
            Trace(-1, "Error in SendStream " + MessageOf(error));
        }
    }
    return sent;
}

void TRichTCPServer::Disconnect(const QString& aHost)
{
    for (const auto& context : ListedContexts()) {
        if (!aHost.isEmpty() && context->PeerKey() != aHost)
            continue;
        Trace(0, "TRichTCPServer.Disconnect(" + context->PeerKey() + ")");
        context->Close();
        if (!aHost.isEmpty())
            break;
    }
}

void TRichTCPServer::DisconnectAll()
{
    Disconnect(QString());
}

int TRichTCPServer::NumClients()
{
    return int(ActiveContexts([](const TServerContext&) { return true; }).size());
}

QStringList TRichTCPServer::GetConnectionList()
{
    QStringList keys;
    for (const auto& context : ActiveContexts([](const TServerContext&) { return true; }))
        keys.append(context->PeerKey());
    return keys;
}

bool TRichTCPServer::WasClosedGracefully(const QString& aHost)
{
    for (const auto& context : ListedContexts()) {
        if (context->PeerKey() != aHost)
            continue;
        const bool closedGracefully = context->ClosedGracefully();
        if (closedGracefully)
            context->Close();
        return closedGracefully;
    }
    return false;
}

QString TRichTCPServer::UTF8ToStr(const QString& S)
{
    return S.contains(QLatin1Char('<')) ? S : CharCodesToStr(S);
}

void TRichTCPServer::Trace(int aErrorLevel, const QString& aMessage)
{
    if (fOnTrace)
        fOnTrace(*this, aErrorLevel, TraceSafeText(aMessage));
}
