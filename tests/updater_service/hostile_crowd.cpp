#include "hostile_crowd.h"

#include "raw_client.h"

#include <QFile>

using namespace std::chrono_literals;

HostileCrowd::HostileCrowd(quint16 aPort, const std::vector<Kind>& aKinds, std::optional<uid_t> aUser)
{
    for (const Kind& kind : aKinds) {
        for (int i = 0; i < kind.connections; ++i)
            fThreads.emplace_back([this, aPort, kind, aUser] { Run(aPort, kind, aUser); });
    }
}

HostileCrowd::~HostileCrowd()
{
    Stop();
}

void HostileCrowd::Stop()
{
    fStop = true;
    for (auto& thread : fThreads) {
        if (thread.joinable())
            thread.join();
    }
}

void HostileCrowd::Run(quint16 aPort, const Kind& aKind, std::optional<uid_t> aUser)
{
    // A crowd that cannot be the user it should be makes no connection, which its count shows.
    if (aUser && !ActAsUser(*aUser))
        return;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!fStop && std::chrono::steady_clock::now() < deadline) {
        RawClient client(aPort);
        ++fConnections;
        bool open = client.send(aKind.inFlight > 0 ? Repeated(aKind.bytes, aKind.inFlight) : aKind.bytes);
        while (open && !fStop && std::chrono::steady_clock::now() < deadline) {
            if (aKind.inFlight > 0) {
                open = KeepInFlight(client, aKind.bytes);
            } else if (aKind.repeat) {
                open = client.send(aKind.bytes);
                ++fSent;
            } else {
                open = !client.waitForClose(100ms);
            }
        }
        std::this_thread::sleep_for(10ms);
    }
}

bool HostileCrowd::KeepInFlight(RawClient& aClient, const QByteArray& aRequest)
{
    const RawRead answer = aClient.readUntil("<DONE>^^", 100ms);
    if (answer.end == RawRead::End::Closed)
        return false;
    if (answer.end == RawRead::End::TimedOut)
        return true;
    ++fSent;
    return aClient.send(aRequest);
}

QByteArray Repeated(const QByteArray& aBytes, int aTimes)
{
    QByteArray bytes;
    for (int i = 0; i < aTimes; ++i)
        bytes += aBytes;
    return bytes;
}

std::vector<HostileCrowd::Kind> PatchwellAttack(const QByteArray& aUnsignedRequest,
                                                const QByteArray& aReplayedRequest)
{
    return {{Repeated(aUnsignedRequest, 8), true, 24},
            {Repeated(aReplayedRequest, 8), true, 24},
            {QByteArray(), false, 8},
            {"<FILE>^^\r\nx.bin\r\n100000\r\n", false, 8}};
}

std::vector<HostileCrowd::Kind> PatchwellAttackOnEveryPlace(const QByteArray& aUnsignedRequest,
                                                            const QByteArray& aReplayedRequest)
{
    constexpr int kPatchwellPlaces = 128;
    std::vector<HostileCrowd::Kind> kinds = PatchwellAttack(aUnsignedRequest, aReplayedRequest);
    kinds.push_back({QByteArray(), false, kPatchwellPlaces});
    return kinds;
}

long MemoryKiB(qint64 aProcessId, const QByteArray& aFigure)
{
    QFile status("/proc/" + QString::number(aProcessId) + "/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(aFigure + ':'))
            return line.mid(aFigure.size() + 1).trimmed().split(' ').first().toLong();
    }
    return -1;
}
