#include "transport/rich_tcp_client.h"

#include "transport/unique_file_name.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>
#include <utility>

using namespace std::chrono_literals;

namespace {

constexpr QByteArrayView EndMarker = "^^";
constexpr std::chrono::milliseconds CyclePause = 3ms;
constexpr std::chrono::milliseconds ReadTimeout = 600ms;
constexpr qsizetype MessageChunk = 64 * 1024;
constexpr qsizetype TransferChunk = 256 * 1024;
constexpr QStringView FileTag = u"<FILE>";
constexpr QStringView StreamTag = u"<STREAM>";
constexpr QStringView KeepAlive = u"<NULL>";
// The message by which a read reports that the peer closed the connection.
const QString ClosedGracefullyText = QStringLiteral("Connection Closed Gracefully.");

QString systemMessage(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Removes the characters with codes 0 to 32 from both ends.
QString trimmedMessage(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first].unicode() <= 32)
        ++first;
    while (last > first && text[last - 1].unicode() <= 32)
        --last;
    return text.mid(first, last - first);
}

// The fields of a transfer header, separated by ","; a field that begins with a double quote may hold
// "," and stands for one double quote with a doubled one.
QStringList headerFields(QStringView text)
{
    QStringList fields;
    qsizetype position = 0;
    for (;;) {
        QString field;
        if (position < text.size() && text[position] == u'"') {
            for (++position; position < text.size(); ++position) {
                if (text[position] != u'"') {
                    field += text[position];
                } else if (position + 1 < text.size() && text[position + 1] == u'"') {
                    field += u'"';
                    ++position;
                } else {
                    ++position;
                    break;
                }
            }
        }
        const qsizetype comma = text.indexOf(u',', position);
        field += text.mid(position, comma < 0 ? text.size() - position : comma - position);
        fields.append(field);
        if (comma < 0)
            return fields;
        position = comma + 1;
    }
}

// The byte count of a transfer header: a decimal number from 0 to 2147483647.
std::optional<qint64> byteCount(const QStringList& fields, qsizetype index, QString& error)
{
    const QString text = fields.value(index);
    bool ok = false;
    const int count = text.toInt(&ok);
    if (ok && count >= 0)
        return count;
    error = QStringLiteral("'%1' is not a valid byte count").arg(text);
    return std::nullopt;
}

// A received name without its folder parts: everything up to the last "\", "/" or ":" is dropped.
QString bareName(const QString& sentName)
{
    const qsizetype cut =
        std::max({sentName.lastIndexOf(u'\\'), sentName.lastIndexOf(u'/'), sentName.lastIndexOf(u':')});
    return sentName.mid(cut + 1);
}

// The extension of name with its dot, or nothing.
QString extensionOf(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot);
}

QString pathIn(const QString& folder, const QString& name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

bool nameTaken(const QString& path)
{
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

// A received file while its bytes arrive: written under a temporary name in the receive folder and
// given its own name only when it is complete, so that no reader ever sees a partial file under it.
class IncomingFile
{
public:
    explicit IncomingFile(const QString& folder)
    {
        QByteArray pattern = QFile::encodeName(pathIn(folder, QStringLiteral(".incoming_XXXXXX")));
        m_fd = ::mkostemp(pattern.data(), O_CLOEXEC | O_NOFOLLOW);
        if (m_fd < 0)
            m_error = systemMessage(errno);
        else
            m_temporaryPath = pattern;
    }
    ~IncomingFile() { discard(); }
    IncomingFile(const IncomingFile&) = delete;
    IncomingFile& operator=(const IncomingFile&) = delete;

    // Once a write has failed, the rest of the bytes is dropped.
    void write(QByteArrayView bytes)
    {
        while (m_fd >= 0 && !bytes.isEmpty()) {
            const ssize_t written = ::write(m_fd, bytes.data(), static_cast<size_t>(bytes.size()));
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0) {
                m_error = systemMessage(errno);
                closeFile();
                return;
            }
            bytes = bytes.sliced(written);
        }
    }

    // Closes the file and moves it to path. When that or a write failed, the file is discarded and
    // error() tells why.
    bool complete(const QString& path)
    {
        if (m_fd >= 0 && (::close(std::exchange(m_fd, -1)) != 0 ||
                          ::rename(m_temporaryPath.constData(), QFile::encodeName(path).constData()) != 0))
            m_error = systemMessage(errno);
        if (!m_error.isEmpty()) {
            discard();
            return false;
        }
        m_temporaryPath.clear();
        return true;
    }

    // Closes and deletes the partial file.
    void discard()
    {
        closeFile();
        if (!m_temporaryPath.isEmpty())
            ::unlink(std::exchange(m_temporaryPath, QByteArray()).constData());
    }

    QString error() const { return m_error; }

private:
    void closeFile()
    {
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
    }

    int m_fd = -1;
    QByteArray m_temporaryPath;
    QString m_error;
};

} // namespace

// The bytes received and not yet taken, read by the reader thread; the size is also read by the owner's
// thread for Connected().
class TRichTCPClient::InputBuffer
{
public:
    // The bytes before the first end marker, taken out with the marker; nothing while no marker arrived.
    std::optional<QByteArray> takeMessage()
    {
        const qsizetype from = m_start + std::max<qsizetype>(0, m_searched - 1);
        const qsizetype marker = m_bytes.indexOf(EndMarker, from);
        if (marker < 0) {
            m_searched = m_bytes.size() - m_start;
            return std::nullopt;
        }
        QByteArray message = m_bytes.mid(m_start, marker - m_start);
        consume(marker + EndMarker.size() - m_start);
        return message;
    }

    // Takes up to count of the buffered bytes out.
    QByteArray take(qint64 count)
    {
        const qsizetype taken = std::min<qint64>(count, m_bytes.size() - m_start);
        QByteArray bytes = m_bytes.mid(m_start, taken);
        consume(taken);
        return bytes;
    }

    // Appends up to MessageChunk bytes received from socket within timeout.
    platform::TcpSocket::ReadResult receiveFrom(platform::TcpSocket& socket,
                                                std::chrono::milliseconds timeout)
    {
        const qsizetype used = m_bytes.size();
        m_bytes.resize(used + MessageChunk);
        const platform::TcpSocket::ReadResult result =
            socket.receive(m_bytes.data() + used, MessageChunk, timeout);
        m_bytes.resize(used + result.count);
        m_size = m_bytes.size() - m_start;
        return result;
    }

    qsizetype size() const { return m_size; }

    void clear()
    {
        m_bytes.clear();
        m_start = 0;
        m_searched = 0;
        m_size = 0;
    }

private:
    void consume(qsizetype count)
    {
        m_start += count;
        m_searched = 0;
        if (m_start == m_bytes.size()) {
            m_bytes.resize(0);
            m_start = 0;
        } else if (m_start > m_bytes.size() / 2) {
            m_bytes.remove(0, m_start);
            m_start = 0;
        }
        m_size = m_bytes.size() - m_start;
    }

    QByteArray m_bytes;
    qsizetype m_start = 0;    // first byte not taken yet
    qsizetype m_searched = 0; // bytes from m_start already searched for the end marker
    std::atomic<qsizetype> m_size{0};
};

enum class TRichTCPClient::ReadOutcome
{
    Message,
    Pending, // no end marker within the read time-out; the bytes so far stay buffered
    TooLong, // the message passes the limit
    Closed,
    Failed,
};

struct TRichTCPClient::MessageRead
{
    ReadOutcome outcome;
    QByteArray bytes = {};
    QString error = {};
};

TRichTCPClient::TRichTCPClient(const QString& FileRecieveFolder, Variant variant)
    : m_variant(variant), m_fileRecieveFolder(FileRecieveFolder), m_input(std::make_unique<InputBuffer>()),
      m_utf8Selected(variant == Variant::Administrator)
{
    if (!FileRecieveFolder.isEmpty())
        QDir().mkpath(FileRecieveFolder);
    m_reader = std::thread([this] { Execute(); });
}

TRichTCPClient::~TRichTCPClient()
{
    Terminate();
    m_socket.close();
    m_reader.join();
}

// ---- owner's operations ----

bool TRichTCPClient::Connect(const QString& aHost, const QString& aHost2, quint16 aDefaultPort)
{
    StopReaderAndClose();
    const HostAndPort first = SplitHost(aHost, aDefaultPort);
    const HostAndPort second = SplitHost(aHost2, aDefaultPort);
    try {
        if (!first.host.isEmpty() && ConnectTo(first))
            return true;
        return !second.host.isEmpty() && ConnectTo(second);
    } catch (const std::exception& failure) {
        RaiseError(QStringLiteral("Could not connect to %1 on port %2 : %3")
                       .arg(first.host)
                       .arg(aDefaultPort)
                       .arg(QString::fromLocal8Bit(failure.what())));
        return false;
    }
}

TRichTCPClient::HostAndPort TRichTCPClient::SplitHost(const QString& text, quint16 defaultPort) const
{
    const qsizetype colon = text.indexOf(u':');
    if (m_variant == Variant::UpdateTool || colon < 0)
        return {text, defaultPort};
    bool ok = false;
    const qint64 port = text.mid(colon + 1).toLongLong(&ok);
    if (!ok)
        return {text, defaultPort};
    return {text.left(colon), static_cast<quint16>(((port % 65536) + 65536) % 65536)};
}

bool TRichTCPClient::ConnectTo(const HostAndPort& target)
{
    const bool administrator = m_variant == Variant::Administrator;
    QString error;
    if (!m_socket.connectTo(target.host, target.port, administrator ? 10000ms : 3000ms, error)) {
        RaiseError(administrator ? QStringLiteral("Connection error on %1:%2. Error=[%3]")
                                       .arg(target.host)
                                       .arg(target.port)
                                       .arg(error)
                                 : QStringLiteral("Connection error on %1: %2").arg(target.host, error));
        return false;
    }
    ReleaseReader();
    Raise(OnConnect, this);
    return true;
}

bool TRichTCPClient::Connected() const
{
    return m_socket.isOpen() && !m_socket.hasFailed() &&
           (!m_socket.peerHasClosed() || m_input->size() > 0 || m_socket.pendingBytes() > 0);
}

void TRichTCPClient::Disconnect()
{
    if (m_socket.isOpen())
        StopReaderAndClose();
    Raise(OnDisconnect, this);
}

bool TRichTCPClient::SendString(const QString& S)
{
    if (!Connected())
        return false;
    // The peer ends the message at the first "^^", so such a text would arrive cut and its rest would
    // be taken for the next message.
    if (S.contains(u"^^") || S.endsWith(u'^')) {
        RaiseError(QStringLiteral("Sendstring-error:the text holds the end marker \"^^\""));
        return false;
    }
    m_utf8Selected = true;
    QString error;
    if (m_socket.sendAll(S.toUtf8() + "^^\r\n", error))
        return true;
    if (m_variant == Variant::Administrator && ClosedGracefully())
        Disconnect();
    else
        RaiseError(QStringLiteral("Sendstring-error:") + error);
    return false;
}

bool TRichTCPClient::SendFile(const QString& aFileName)
{
    QFile file(aFileName);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    return SendBytes("<FILE>^^" + QFileInfo(aFileName).fileName().toUtf8() + "\r\n" +
                     QByteArray::number(size) + "\r\n") &&
           SendContent(file, size);
}

bool TRichTCPClient::SendStream(const QString& aTagName, const QString& aTagID, QIODevice& aStream)
{
    if (!aStream.seek(0))
        return false;
    const qint64 size = aStream.size();
    return SendBytes("<STREAM>^^" + aTagName.toUtf8() + "\r\n" + aTagID.toUtf8() + "\r\n" +
                     QByteArray::number(size) + "\r\n") &&
           SendContent(aStream, size);
}

bool TRichTCPClient::SendBytes(QByteArrayView bytes)
{
    QString error;
    return m_socket.sendAll(bytes, error);
}

// Sends exactly size bytes of source; false when it holds fewer.
bool TRichTCPClient::SendContent(QIODevice& source, qint64 size)
{
    QByteArray chunk(std::min<qint64>(size, TransferChunk), Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        const qint64 read = source.read(chunk.data(), std::min<qint64>(left, chunk.size()));
        if (read <= 0 || !SendBytes(QByteArrayView(chunk.constData(), read)))
            return false;
        left -= read;
    }
    return true;
}

void TRichTCPClient::Terminate()
{
    std::lock_guard lock(m_stateMutex);
    m_terminated = true;
    m_stateChanged.notify_all();
}

void TRichTCPClient::EmpyBuffer()
{
    if (!Connected())
        return;
    PauseReader();
    m_input->clear();
    m_socket.discardPending();
    ReleaseReader();
}

bool TRichTCPClient::IsClientActive() const
{
    return m_socket.isOpen() && !m_socket.hasFailed() && !m_socket.peerHasClosed();
}

bool TRichTCPClient::ClosedGracefully() const
{
    return m_socket.isOpen() && m_socket.peerHasClosed();
}

QString TRichTCPClient::FileRecieveFolder() const
{
    std::lock_guard lock(m_folderMutex);
    return m_fileRecieveFolder;
}

void TRichTCPClient::setFileRecieveFolder(const QString& folder)
{
    std::lock_guard lock(m_folderMutex);
    m_fileRecieveFolder = folder;
}

// ---- pausing the reader ----

bool TRichTCPClient::OnReaderThread() const
{
    return std::this_thread::get_id() == m_reader.get_id();
}

// Pauses the reader between two cycles: waits until its current cycle, which reads for at most the read
// time-out unless a transfer or a handler runs, has finished.
void TRichTCPClient::PauseReader()
{
    std::unique_lock lock(m_stateMutex);
    m_paused = true;
    if (!OnReaderThread())
        m_stateChanged.wait(lock, [this] { return !m_inCycle; });
}

void TRichTCPClient::ReleaseReader()
{
    std::lock_guard lock(m_stateMutex);
    m_paused = false;
    m_stateChanged.notify_all();
}

// Pauses the reader and closes the connection. Closing first ends a read or transfer in progress at
// once; the reader takes that for the pause and reports nothing.
void TRichTCPClient::StopReaderAndClose()
{
    std::unique_lock lock(m_stateMutex);
    m_paused = true;
    m_socket.close();
    if (!OnReaderThread())
        m_stateChanged.wait(lock, [this] { return !m_inCycle; });
    m_input->clear();
}

bool TRichTCPClient::StopRequested() const
{
    std::lock_guard lock(m_stateMutex);
    return m_paused || m_terminated;
}

void TRichTCPClient::RaiseError(const QString& message)
{
    Raise(OnError, this, message);
}

// ---- reader thread ----

void TRichTCPClient::Execute()
{
    bool delivered = false;
    while (WaitForNextCycle(delivered))
        delivered = RunCycle();
}

// Ends the current cycle, sleeps the cycle pause and waits while paused. False once terminated. The
// administrator's reader goes on without the pause after a message, so that a long download arrives at the
// server's pace; it cannot spin, as a cycle that finds no message has waited in its read.
bool TRichTCPClient::WaitForNextCycle(bool afterMessage)
{
    std::unique_lock lock(m_stateMutex);
    m_inCycle = false;
    m_stateChanged.notify_all();
    if (!afterMessage || m_variant != Variant::Administrator)
        m_stateChanged.wait_for(lock, CyclePause, [this] { return m_terminated.load(); });
    m_stateChanged.wait(lock, [this] { return m_terminated || !m_paused; });
    m_inCycle = !m_terminated;
    return m_inCycle;
}

// Whether the cycle read a message.
bool TRichTCPClient::RunCycle()
{
    if (!CheckConnection())
        return false;
    try {
        const MessageRead read = ReadMessage();
        switch (read.outcome) {
        case ReadOutcome::Message:
            HandleIncoming(DecodeMessage(read.bytes));
            return true;
        case ReadOutcome::Pending:
            break;
        case ReadOutcome::TooLong:
            DropConnection(
                QStringLiteral("Read-error:a message is longer than %1 bytes").arg(MaxMessageBytes()));
            break;
        case ReadOutcome::Closed:
            if (StopRequested())
                break;
            RaiseError(QStringLiteral("Read-error:") + ClosedGracefullyText);
            Disconnect();
            break;
        case ReadOutcome::Failed:
            if (!StopRequested())
                RaiseError(QStringLiteral("Read-error:") + read.error);
            break;
        }
    } catch (const std::exception& failure) {
        RaiseError(QStringLiteral("Execute-error:") + QString::fromLocal8Bit(failure.what()));
    }
    return false;
}

// Whether the connection is open for this cycle. A connection whose receive failed is dropped and
// reported once. One the peer has closed is still read: the read delivers the messages that arrived
// before the close and then meets the end of the stream, which reports the close.
bool TRichTCPClient::CheckConnection()
{
    if (m_socket.hasFailed()) {
        if (m_wasOpen) {
            m_wasOpen = false;
            LoseConnection();
        }
        return false;
    }
    if (!m_socket.isOpen())
        return false;
    m_wasOpen = true;
    return true;
}

// Drops the connection with its buffered input, without waiting for the peer, and reports the loss.
void TRichTCPClient::LoseConnection()
{
    m_socket.close();
    m_input->clear();
    Raise(OnDisconnect, this);
}

TRichTCPClient::MessageRead TRichTCPClient::ReadMessage()
{
    const auto deadline = std::chrono::steady_clock::now() + ReadTimeout;
    const qint64 limit = MaxMessageBytes();
    for (;;) {
        if (std::optional<QByteArray> message = m_input->takeMessage()) {
            if (message->size() > limit)
                return {ReadOutcome::TooLong};
            return {ReadOutcome::Message, *message};
        }
        // The last byte may be the first of the end marker; every byte before it belongs to the message.
        if (m_input->size() - 1 > limit)
            return {ReadOutcome::TooLong};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms)
            return {ReadOutcome::Pending};
        const platform::TcpSocket::ReadResult result = m_input->receiveFrom(m_socket, left);
        switch (result.status) {
        case platform::TcpSocket::ReadStatus::Data:
            break;
        case platform::TcpSocket::ReadStatus::TimedOut:
            return {ReadOutcome::Pending};
        case platform::TcpSocket::ReadStatus::PeerClosed:
            return {ReadOutcome::Closed};
        case platform::TcpSocket::ReadStatus::Failed:
            return {ReadOutcome::Failed, {}, result.error};
        }
    }
}

// UTF-8; the update tool decodes 7-bit ASCII until its first SendString has selected UTF-8.
QString TRichTCPClient::DecodeMessage(const QByteArray& bytes) const
{
    if (m_utf8Selected)
        return trimmedMessage(QString::fromUtf8(bytes));
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        text[i] = static_cast<unsigned char>(bytes[i]) < 128 ? QChar(bytes[i]) : QChar(u'?');
    return trimmedMessage(text);
}

void TRichTCPClient::HandleIncoming(const QString& message)
{
    if (message.isEmpty() || message == KeepAlive)
        return;
    if (message.startsWith(FileTag))
        ReceiveFile(headerFields(QStringView(message).sliced(FileTag.size())));
    else if (message.startsWith(StreamTag))
        ReceiveStream(headerFields(QStringView(message).sliced(StreamTag.size())));
    else
        Raise(OnArrive, message);
}

// A header without a usable byte count leaves the bytes behind it without a length: nothing that
// follows on the connection can be told apart, so it is dropped.
void TRichTCPClient::RejectHeader(const QString& error)
{
    DropConnection(QStringLiteral("Execute-error:") + error);
}

// Reports the failure and drops the connection as a lost one: what follows on it cannot be read.
void TRichTCPClient::DropConnection(const QString& report)
{
    RaiseError(report);
    m_wasOpen = false;
    LoseConnection();
}

void TRichTCPClient::ReceiveFile(const QStringList& fields)
{
    QString error;
    const std::optional<qint64> count = byteCount(fields, 1, error);
    if (!count) {
        RejectHeader(error);
        return;
    }
    const QString folder = FileRecieveFolder();
    // Without a receive folder the owner takes no files; storing them in the working folder would let
    // any peer replace what is there.
    if (folder.isEmpty()) {
        DiscardBody(*count);
        return;
    }
    const QString path = ReceivePath(folder, fields.value(0));
    IncomingFile file(folder);
    const bool received = ReadExactly(
        *count, [&file](QByteArrayView bytes) { file.write(bytes); }, error);
    if (!received) {
        file.discard();
        ReportTransferFailure(error);
        return;
    }
    if (!file.complete(path)) {
        RaiseError(QStringLiteral("Error reading from stream: ") + file.error());
        return;
    }
    Raise(OnFileRecieved, path, this);
}

// Reads a transfer's bytes past without keeping them, so that they are never taken for messages.
void TRichTCPClient::DiscardBody(qint64 count)
{
    QString error;
    if (!ReadExactly(
            count, [](QByteArrayView) {}, error))
        ReportTransferFailure(error);
}

// A transfer that the owner's Disconnect, Connect or the end cut short is no failure to report.
void TRichTCPClient::ReportTransferFailure(const QString& error)
{
    if (!StopRequested())
        RaiseError(QStringLiteral("Error reading from stream: ") + error);
}

// Where a received file is stored: under its bare name in the receive folder, or under a numbered
// "file_" name when that name is unusable or its file there cannot be deleted. A name with a NUL is
// unusable: the system would take it as the shorter name before the NUL.
QString TRichTCPClient::ReceivePath(const QString& folder, const QString& sentName)
{
    const QString name = bareName(sentName);
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(QChar(0)))
        return UniqueFileName(pathIn(folder, QStringLiteral("file_")), QString(), true);
    const QString path = pathIn(folder, name);
    if (nameTaken(path) && !QFile::remove(path))
        return UniqueFileName(pathIn(folder, QStringLiteral("file_")), extensionOf(name), true);
    return path;
}

void TRichTCPClient::ReceiveStream(const QStringList& fields)
{
    QString error;
    const std::optional<qint64> count = byteCount(fields, 2, error);
    if (!count) {
        RejectHeader(error);
        return;
    }
    // Nobody would take the bytes, so they are not held in memory.
    if (FileRecieveFolder().isEmpty() || !OnStreamRecieved) {
        DiscardBody(*count);
        return;
    }
    if (*count > MaxMessageBytes()) {
        DropConnection(QStringLiteral("Error reading from stream: the stream is longer than %1 bytes")
                           .arg(MaxMessageBytes()));
        return;
    }
    auto stream = std::make_unique<QByteArray>();
    const bool received = ReadExactly(
        *count, [&stream](QByteArrayView bytes) { stream->append(bytes); }, error);
    if (!received) {
        ReportTransferFailure(error);
        return;
    }
    Raise(OnStreamRecieved, this, fields.value(0), fields.value(1), stream);
}

// Reads exactly count bytes, the buffered ones first, without a time-out, and hands them on in pieces.
bool TRichTCPClient::ReadExactly(qint64 count, const std::function<void(QByteArrayView)>& consume,
                                 QString& error)
{
    const QByteArray buffered = m_input->take(count);
    consume(buffered);
    qint64 left = count - buffered.size();
    QByteArray chunk(std::min<qint64>(left, TransferChunk), Qt::Uninitialized);
    while (left > 0) {
        const platform::TcpSocket::ReadResult result = m_socket.receive(
            chunk.data(), std::min<qint64>(left, chunk.size()), platform::TcpSocket::NoTimeout);
        if (result.status == platform::TcpSocket::ReadStatus::PeerClosed) {
            error = ClosedGracefullyText;
            return false;
        }
        if (result.status == platform::TcpSocket::ReadStatus::Failed) {
            error = result.error;
            return false;
        }
        consume(QByteArrayView(chunk.constData(), result.count));
        left -= result.count;
    }
    return true;
}
