#include "server_events.h"

void ServerEvents::attach(TRichTCPServer& aServer)
{
    aServer.SetOnProcess([this](TServerContext& aContext, const QString& aMessage, TRichTCPServer&) {
        record([&] { m_messages.push_back({aContext.PeerKey(), aMessage}); });
    });
    aServer.SetOnConnect([this](TServerContext& aContext, TRichTCPServer&) {
        record([&] { m_connects.append(aContext.PeerKey()); });
    });
    aServer.SetOnDisconnect([this](TServerContext& aContext, TRichTCPServer&) {
        record([&] { m_disconnects.append(aContext.PeerKey()); });
    });
    aServer.SetOnFileRecieved(
        [this](const QString& aFileName, TRichTCPServer&) { record([&] { m_files.append(aFileName); }); });
    aServer.SetOnStreamRecieved([this](TRichTCPServer&, const QString& aTagName, const QString& aTagID,
                                       std::unique_ptr<QByteArray>& aStream) {
        record([&] { m_streams.push_back({aTagName, aTagID, *aStream}); });
    });
    aServer.SetOnTrace([this](TRichTCPServer&, int aLevel, const QString& aText) {
        record([&] { m_traces.push_back({aLevel, aText}); });
    });
}

void ServerEvents::record(const std::function<void()>& aChange)
{
    std::lock_guard lock(m_lock);
    aChange();
    m_changed.notify_all();
}

bool ServerEvents::waitFor(const std::function<bool()>& aCondition, std::chrono::milliseconds aTimeout)
{
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, aTimeout, aCondition);
}

bool ServerEvents::waitForMessage(const QString& aText, std::chrono::milliseconds aTimeout)
{
    return waitFor(
        [&] {
            return std::any_of(m_messages.begin(), m_messages.end(),
                               [&](const Message& m) { return m.text == aText; });
        },
        aTimeout);
}

std::vector<ServerEvents::Message> ServerEvents::messages()
{
    std::lock_guard lock(m_lock);
    return m_messages;
}

QStringList ServerEvents::texts()
{
    std::lock_guard lock(m_lock);
    QStringList texts;
    for (const Message& message : m_messages)
        texts.append(message.text);
    return texts;
}

QStringList ServerEvents::files()
{
    std::lock_guard lock(m_lock);
    return m_files;
}

std::vector<ServerEvents::Stream> ServerEvents::streams()
{
    std::lock_guard lock(m_lock);
    return m_streams;
}

QStringList ServerEvents::connects()
{
    std::lock_guard lock(m_lock);
    return m_connects;
}

QStringList ServerEvents::disconnects()
{
    std::lock_guard lock(m_lock);
    return m_disconnects;
}

std::vector<ServerEvents::Trace> ServerEvents::traces()
{
    std::lock_guard lock(m_lock);
    return m_traces;
}

bool ServerEvents::hasTraceStartingWith(const QString& aPrefix)
{
    std::lock_guard lock(m_lock);
    return std::any_of(m_traces.begin(), m_traces.end(),
                       [&](const Trace& t) { return t.text.startsWith(aPrefix); });
}
