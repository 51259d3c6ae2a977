#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace platform {

// The proxy an HTTP fetch goes through. An empty server leaves the choice to the computer's own settings
// (the http_proxy and https_proxy variables of the environment).
struct HttpProxy
{
    QString server;
    QString userId;
    QString password;
};

// HTTP and HTTPS GET requests with libcurl, one at a time, blocking the calling thread.
// Failures are described without addresses or credentials, so their texts may be logged and shown.
class HttpFetch
{
public:
    // Told of each step of a transfer: bytes received so far and the total the server announced (0 when it
    // announced none). Returning false cancels the transfer.
    using Progress = std::function<bool(qint64 received, qint64 total)>;

    HttpFetch(QString userAgent, HttpProxy proxy);

    // The body of a successful answer; empty with error set when the request fails, the server answers
    // with an error status or sends more than maxBytes.
    std::optional<QByteArray> get(const QUrl& url, qint64 maxBytes, QString& error) const;
    // Writes the body of a successful answer to filePath (created or truncated, mode 0600); false with
    // error set on the failures of get() and when the file cannot be written.
    bool download(const QUrl& url, const QString& filePath, qint64 maxBytes, const Progress& progress,
                  QString& error) const;

private:
    // Runs one request; every chunk of the body goes to sink, which returns false to stop the transfer.
    bool perform(const QUrl& url, qint64 maxBytes, const std::function<bool(const char*, size_t)>& sink,
                 const Progress& progress, QString& error) const;

    QString m_userAgent;
    HttpProxy m_proxy;
};

} // namespace platform
