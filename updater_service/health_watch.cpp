#include "updater_service/health_watch.h"

#include "platform/standard_folders.h"
#include "update_tool/process_control.h"
#include "update_tool/service_control.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>

using namespace std::chrono_literals;

namespace {

constexpr long readTimeoutSeconds = 10;
constexpr int secondsBetweenChecks = 30;
constexpr int secondsBeforeDoubleCheck = 30;
constexpr int secondsToSettle = 60;
constexpr std::chrono::milliseconds pauseAfterKill{4000};

size_t discardBody(char*, size_t size, size_t count, void*)
{
    return size * count;
}

struct MonitorAnswer
{
    bool ok = false;
    // The HTTP client's message when it reports the request as failed; empty for a completed request.
    QString failure;
};

// An HTTP GET of the monitor; only status 200 is an answer. Status 400 and above, like a connection that
// fails or a read that waits more than 10 s, is reported by the client as a failure.
MonitorAnswer getMonitor(const QString& url)
{
    CURL* curl = curl_easy_init();
    if (!curl)
        return {false, QStringLiteral("HTTP client not available")};
    char error[CURL_ERROR_SIZE] = {};
    const QByteArray address = url.toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, address.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Orvanta Vigilo");
    curl_slist* headers =
        curl_slist_append(nullptr, "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardBody);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, readTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, readTimeoutSeconds);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    if (code != CURLE_OK)
        return {false, QString::fromUtf8(error[0] ? error : curl_easy_strerror(code))};
    return {status == 200, {}};
}

} // namespace

HealthWatch::HealthWatch(HealthWatchService& service, WaitClock& clock, HealthWatchOptions options)
    : m_service(service), m_clock(clock), m_options(std::move(options)), m_host(GetLocalHostName())
{
    m_service.trace(0, QStringLiteral("Hostname : ") + m_host);
    m_present = ServiceExists(m_host, m_options.serviceName);
    if (!m_present)
        return;
    m_service.trace(0, QStringLiteral("Orvanta Server present!"));
    m_programPath = GetServiceBinaryPath(m_host, m_options.serviceName);
    m_service.trace(0, QStringLiteral("Service process : ") + m_programPath);
}

QString HealthWatch::monitorUrl() const
{
    const QString host = m_options.monitorHost.isEmpty() ? m_host : m_options.monitorHost;
    return QStringLiteral("http://%1:%2/monitor").arg(host).arg(m_options.monitorPort);
}

void HealthWatch::runCycle()
{
    if (m_service.doKillOnNoResponse() && !m_service.stopping() && m_present && checkDue())
        runCheck();
}

bool HealthWatch::checkDue() const
{
    if (!m_lastCheck)
        return true;
    const auto wholeSeconds = std::chrono::duration_cast<std::chrono::seconds>(m_clock.now() - *m_lastCheck);
    return wholeSeconds.count() > secondsBetweenChecks;
}

void HealthWatch::runCheck()
{
    m_lastCheck = m_clock.now();
    m_service.trace(0, QStringLiteral("Docheck ") + monitorUrl());
    if (requestMonitor())
        return;

    waitSeconds(secondsBeforeDoubleCheck);
    if (m_service.stopping())
        return;
    m_service.trace(0, QStringLiteral("Doublecheck ") + monitorUrl());
    if (requestMonitor() || m_service.stopping())
        return;

    restartQueueServer();
}

bool HealthWatch::requestMonitor()
{
    const MonitorAnswer answer = getMonitor(monitorUrl());
    if (answer.ok)
        m_service.trace(0, QStringLiteral("-> 200 OK"));
    else if (!answer.failure.isEmpty())
        m_service.trace(-1, answer.failure);
    return answer.ok;
}

void HealthWatch::waitSeconds(int seconds)
{
    for (int second = 0; second < seconds && !m_service.stopping(); ++second) {
        m_clock.sleep(1s);
        m_service.processRequests();
    }
}

void HealthWatch::restartQueueServer()
{
    m_service.trace(-1,
                    QStringLiteral("Orvanta server does not respond within requested timeframe. Service will "
                                   "be killed a restarted."));
    KillProcess(m_programPath, [this](int level, const QString& text) { m_service.trace(level, text); });
    m_clock.sleep(pauseAfterKill);
    m_service.trace(0, QStringLiteral("Start service"));
    StartServiceWait(m_host, m_options.serviceName);
    waitSeconds(secondsToSettle);
}

QString GetLocalHostName()
{
    const QString name = platform::computerName().trimmed();
    return name.isEmpty() ? ResolveAddressName(QStringLiteral("127.0.0.1")).trimmed() : name;
}

QString ResolveAddressName(const QString& address)
{
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    if (::inet_pton(AF_INET, address.toLatin1().constData(), &socketAddress.sin_addr) != 1)
        return {};
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress, host,
                      sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
        return {};
    return QString::fromLocal8Bit(host);
}
