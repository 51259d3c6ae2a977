#include "platform/http_fetch.h"

#include <QFile>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace platform {
namespace {

// What the libcurl callbacks of one transfer work with.
struct Transfer
{
    const std::function<bool(const char*, size_t)>& sink;
    const HttpFetch::Progress& progress;
    qint64 maxBytes;
    qint64 received = 0;
    bool tooLarge = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* context)
{
    auto* transfer = static_cast<Transfer*>(context);
    const size_t length = size * count;
    transfer->received += static_cast<qint64>(length);
    if (transfer->received > transfer->maxBytes) {
        transfer->tooLarge = true;
        return 0;
    }
    return transfer->sink(data, length) ? length : 0;
}

int reportProgress(void* context, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t)
{
    auto* transfer = static_cast<Transfer*>(context);
    if (!transfer->progress)
        return 0;
    return transfer->progress(static_cast<qint64>(received), static_cast<qint64>(total)) ? 0 : 1;
}

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlCleanup
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

QString failureText(CURL* handle, CURLcode code, const Transfer& transfer)
{
    if (transfer.tooLarge)
        return QStringLiteral("The server sent more data than expected.");
    if (code == CURLE_HTTP_RETURNED_ERROR) {
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        return QStringLiteral("The server answered with status %1.").arg(status);
    }
    // The library's fixed text for the code: unlike its detailed message it names no host or address.
    return QString::fromUtf8(curl_easy_strerror(code));
}

} // namespace

HttpFetch::HttpFetch(QString userAgent, HttpProxy proxy)
    : m_userAgent(std::move(userAgent)), m_proxy(std::move(proxy))
{}

std::optional<QByteArray> HttpFetch::get(const QUrl& url, qint64 maxBytes, QString& error) const
{
    QByteArray body;
    const auto append = [&body](const char* data, size_t length) {
        body.append(data, static_cast<qsizetype>(length));
        return true;
    };
    if (!perform(url, maxBytes, append, {}, error))
        return std::nullopt;
    return body;
}

bool HttpFetch::download(const QUrl& url, const QString& filePath, qint64 maxBytes, const Progress& progress,
                         QString& error) const
{
    QFile file(filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        error = QStringLiteral("The download file could not be created: ") + file.errorString();
        return false;
    }
    const auto write = [&file](const char* data, size_t length) {
        return file.write(data, static_cast<qint64>(length)) == static_cast<qint64>(length);
    };
    if (!perform(url, maxBytes, write, progress, error))
        return false;
    if (!file.flush()) {
        error = QStringLiteral("The download file could not be written: ") + file.errorString();
        return false;
    }
    return true;
}

bool HttpFetch::perform(const QUrl& url, qint64 maxBytes,
                        const std::function<bool(const char*, size_t)>& sink, const Progress& progress,
                        QString& error) const
{
    initialiseCurlOnce();
    const std::unique_ptr<CURL, CurlCleanup> handle(curl_easy_init());
    if (!handle) {
        error = QStringLiteral("The HTTP client could not be started.");
        return false;
    }
    Transfer transfer{sink, progress, maxBytes};
    const QByteArray address = url.toEncoded();
    const QByteArray agent = m_userAgent.toUtf8();
    const QByteArray proxy = m_proxy.server.toUtf8();
    const QByteArray proxyUser = m_proxy.userId.toUtf8();
    const QByteArray proxyPassword = m_proxy.password.toUtf8();

    CURL* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, address.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.constData());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // A transfer that stalls for a minute is given up.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, reportProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    if (!proxy.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy.constData());
        // Given apart from the proxy address, the credentials never become part of a text the library shows.
        if (!proxyUser.isEmpty()) {
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxyUser.constData());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxyPassword.constData());
        }
    }
    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
        error = failureText(curl, code, transfer);
        return false;
    }
    return true;
}

} // namespace platform
