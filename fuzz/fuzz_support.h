#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

// What the fuzz targets share: turning the input into text, checking properties, a private folder
// and a loopback listener for the readers that only take bytes from a socket.
namespace fuzz {

QByteArray bytesOf(const uint8_t* data, size_t size);
// The input read as UTF-8, as the readers decode the wire.
QString utf8Text(const uint8_t* data, size_t size);

// Ends the run when a property that must hold does not; libFuzzer keeps the input as a crash.
void require(bool holds, const char* property);

// A folder of this process's own under the temp folder, removed at a normal exit.
QString privateFolder();

// Points the product's system and program folders at folders that do not exist, so that no path a
// fuzz input names is taken for a program file the service may replace.
void isolateProductFolders();

// Empties folder, keeping the folder itself.
void emptyFolder(const QString& folder);

// A listening TCP socket on 127.0.0.1 with a port picked by the system.
class LoopbackListener
{
public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    quint16 port() const { return m_port; }
    // The next client's socket, owned by the caller.
    int accept();

private:
    int m_socket = -1;
    quint16 m_port = 0;
};

// Connects to 127.0.0.1:port; the socket, owned by the caller.
int connectToLoopback(quint16 port);
// Writes all bytes; false when the peer is gone.
bool writeAll(int socket, const QByteArray& bytes);
// Reads until the peer closes the connection, dropping what arrives.
void drainUntilClosed(int socket);

} // namespace fuzz
