#include "fuzz/fuzz_support.h"

#include <QDir>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace fuzz {

QByteArray bytesOf(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

QString utf8Text(const uint8_t* data, size_t size)
{
    return QString::fromUtf8(bytesOf(data, size));
}

void require(bool holds, const char* property)
{
    if (holds)
        return;
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
}

QString privateFolder()
{
    static const QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/ovt-fuzz-XXXXXX"));
    require(folder.isValid(), "the private folder can be created");
    return folder.path();
}

void isolateProductFolders()
{
    const QByteArray missing = QFile::encodeName(privateFolder() + QStringLiteral("/missing"));
    ::setenv("ORVANTA_SYSTEM_DIR", missing.constData(), 1);
    ::setenv("ORVANTA_PROGRAM_FILES_DIR", (missing + "/").constData(), 1);
    ::setenv("ORVANTA_COMMON_DATA_DIR", (missing + "/").constData(), 1);
}

void emptyFolder(const QString& folder)
{
    QDir dir(folder);
    for (const QString& entry :
         dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        require(QFile::remove(dir.filePath(entry)) || QDir(dir.filePath(entry)).removeRecursively(),
                "a received file can be removed");
}

LoopbackListener::LoopbackListener() : m_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    require(m_socket >= 0 && ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                ::listen(m_socket, 16) == 0 &&
                ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0,
            "a loopback listener can be opened");
    m_port = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener()
{
    ::close(m_socket);
}

int LoopbackListener::accept()
{
    int client = -1;
    do
        client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
    while (client < 0 && errno == EINTR);
    require(client >= 0, "the loopback listener accepts");
    return client;
}

namespace {

// A signal (libFuzzer's timeout alarm) can cut a connect short while the connection goes on being
// made; it is then awaited, not started again.
bool finishInterruptedConnect(int socket)
{
    pollfd writable{socket, POLLOUT, 0};
    int ready = 0;
    do
        ready = ::poll(&writable, 1, -1);
    while (ready < 0 && errno == EINTR);
    int error = 0;
    socklen_t length = sizeof error;
    return ready == 1 && ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

} // namespace

int connectToLoopback(quint16 port)
{
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    require(client >= 0, "a socket can be opened");
    const bool connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
                           (errno == EINTR && finishInterruptedConnect(client));
    require(connected, "a loopback connection can be made");
    return client;
}

bool writeAll(int socket, const QByteArray& bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t sent = ::send(socket, bytes.constData() + written,
                                    static_cast<size_t>(bytes.size() - written), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        written += sent;
    }
    return true;
}

void drainUntilClosed(int socket)
{
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::recv(socket, chunk, sizeof chunk, 0);
        if (got == 0 || (got < 0 && errno != EINTR))
            return;
    }
}

} // namespace fuzz
