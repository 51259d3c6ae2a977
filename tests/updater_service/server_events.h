#pragma once

#include "updater_service/rich_tcp_server.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

// Records what a TRichTCPServer reports, from whatever thread, and lets a test wait for it.
class ServerEvents
{
public:
    struct Message
    {
        QString peerKey;
        QString text;
    };
    struct Stream
    {
        QString tagName;
        QString tagID;
        QByteArray bytes;
    };
    struct Trace
    {
        int level;
        QString text;
    };

    // Binds every event of aServer to this recorder.
    void attach(TRichTCPServer& aServer);

    // Waits until aCondition holds (checked under the recorder's lock); false when the time ran out.
    bool waitFor(const std::function<bool()>& aCondition,
                 std::chrono::milliseconds aTimeout = std::chrono::seconds(20));
    bool waitForMessage(const QString& aText, std::chrono::milliseconds aTimeout = std::chrono::seconds(20));

    // Copies taken under the lock.
    std::vector<Message> messages();
    QStringList texts();
    QStringList files();
    std::vector<Stream> streams();
    QStringList connects();
    QStringList disconnects();
    std::vector<Trace> traces();
    bool hasTraceStartingWith(const QString& aPrefix);

    // Unguarded views for use inside waitFor conditions only.
    const std::vector<Message>& messagesLocked() const { return m_messages; }
    const QStringList& filesLocked() const { return m_files; }
    const std::vector<Stream>& streamsLocked() const { return m_streams; }
    const QStringList& connectsLocked() const { return m_connects; }
    const QStringList& disconnectsLocked() const { return m_disconnects; }
    const std::vector<Trace>& tracesLocked() const { return m_traces; }

private:
    void record(const std::function<void()>& aChange);

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Message> m_messages;
    QStringList m_files;
    std::vector<Stream> m_streams;
    QStringList m_connects;
    QStringList m_disconnects;
    std::vector<Trace> m_traces;
};
