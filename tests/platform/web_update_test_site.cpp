#include "web_update_test_site.h"

#include <QUrl>
#include <atomic>
#include <chrono>
#include <memory>
#include <sodium.h>
#include <stdexcept>

namespace web_update_test {
namespace {

// Starts the server's loop on its own thread and returns once it runs: a stop() that came earlier
// would be lost, and the loop would never end.
std::thread startListening(httplib::Server& server)
{
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([&server, ended] {
        server.listen_after_bind();
        *ended = true;
    });
    while (!server.is_running() && !*ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!server.is_running()) {
        thread.join();
        throw std::runtime_error("the loopback HTTP server does not start");
    }
    return thread;
}

} // namespace

SigningKey::SigningKey()
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    publicKey = QByteArray(reinterpret_cast<const char*>(pk), sizeof pk);
    secretKey = QByteArray(reinterpret_cast<const char*>(sk), sizeof sk);
}

QByteArray sha256Hex(const QByteArray& content)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(content.constData()),
                       static_cast<unsigned long long>(content.size()));
    return QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex();
}

QByteArray fileSection(int number, const QString& name, const QString& url, const QString& target,
                       const QString& version, const QByteArray& content, bool isSelf)
{
    return QStringLiteral("[File%1]\nName=%2\nURL=%3\nTarget=%4\nVersion=%5\nSize=%6\nSHA256=%7\nSelf=%8\n")
        .arg(number)
        .arg(name, url, target, version)
        .arg(content.size())
        .arg(QString::fromLatin1(sha256Hex(content)), isSelf ? QStringLiteral("1") : QStringLiteral("0"))
        .toUtf8();
}

UpdateSite::UpdateSite()
{
    m_server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(m_lock);
        m_requested.append(QString::fromStdString(request.path));
        m_userAgents.append(QString::fromStdString(request.get_header_value("User-Agent")));
        const auto file = m_files.find(request.path);
        if (file == m_files.end()) {
            response.status = 404;
            return;
        }
        response.set_content(file->second.toStdString(), "application/octet-stream");
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = startListening(m_server);
}

UpdateSite::~UpdateSite()
{
    m_server.stop();
    m_thread.join();
}

void UpdateSite::serve(const std::string& path, const QByteArray& content)
{
    std::lock_guard lock(m_lock);
    m_files[path] = content;
}

QString UpdateSite::baseAddress() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QStringList UpdateSite::requestedPaths() const
{
    std::lock_guard lock(m_lock);
    return m_requested;
}

QStringList UpdateSite::userAgents() const
{
    std::lock_guard lock(m_lock);
    return m_userAgents;
}

UpdateProxy::UpdateProxy(const QString& userId, const QString& password)
    : m_expectedAuthorization("Basic " + (userId + u':' + password).toUtf8().toBase64().toStdString())
{
    m_server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        if (request.get_header_value("Proxy-Authorization") != m_expectedAuthorization) {
            std::lock_guard lock(m_lock);
            ++m_refused;
            response.status = 407;
            response.set_header("Proxy-Authenticate", "Basic realm=\"updates\"");
            return;
        }
        const QUrl target(QString::fromStdString(request.target));
        {
            std::lock_guard lock(m_lock);
            m_forwarded.append(target.toString());
        }
        httplib::Client origin(target.host().toStdString(), target.port());
        httplib::Headers headers{{"User-Agent", request.get_header_value("User-Agent")}};
        const httplib::Result answer = origin.Get(target.path(QUrl::FullyEncoded).toStdString(), headers);
        if (!answer) {
            response.status = 502;
            return;
        }
        response.status = answer->status;
        response.set_content(answer->body, "application/octet-stream");
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = startListening(m_server);
}

UpdateProxy::~UpdateProxy()
{
    m_server.stop();
    m_thread.join();
}

QString UpdateProxy::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QStringList UpdateProxy::forwardedTargets() const
{
    std::lock_guard lock(m_lock);
    return m_forwarded;
}

int UpdateProxy::refusedRequests() const
{
    std::lock_guard lock(m_lock);
    return m_refused;
}

} // namespace web_update_test
