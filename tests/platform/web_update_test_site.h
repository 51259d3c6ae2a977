#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <httplib.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>

// Stand-ins for the publisher of web updates: a signing key, an update site and a proxy on loopback ports.
namespace web_update_test {

// A fresh Ed25519 key pair.
struct SigningKey
{
    SigningKey();

    QByteArray publicKey; // 32 bytes
    QByteArray secretKey; // 64 bytes
};

QByteArray sha256Hex(const QByteArray& content);

// One file section of a control file, with the size and checksum of the content given.
QByteArray fileSection(int number, const QString& name, const QString& url, const QString& target,
                       const QString& version, const QByteArray& content, bool isSelf);

// The update site: answers GET requests for the paths it was given, 404 for any other.
class UpdateSite
{
public:
    UpdateSite();
    ~UpdateSite();

    void serve(const std::string& path, const QByteArray& content);
    QString baseAddress() const;
    QStringList requestedPaths() const;
    QStringList userAgents() const;

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_lock;
    std::map<std::string, QByteArray> m_files;
    QStringList m_requested;
    QStringList m_userAgents;
};

// An HTTP proxy that forwards GET requests in absolute form when they carry its Basic credentials and
// answers 407 otherwise.
class UpdateProxy
{
public:
    UpdateProxy(const QString& userId, const QString& password);
    ~UpdateProxy();

    QString address() const; // host:port
    QStringList forwardedTargets() const;
    int refusedRequests() const;

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::string m_expectedAuthorization;
    mutable std::mutex m_lock;
    QStringList m_forwarded;
    int m_refused = 0;
};

} // namespace web_update_test
