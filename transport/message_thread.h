#pragma once

#include "platform/main_thread_invoker.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class QObject;
class QThread;

// What a program does with a message handler that fails: the recording administrator logs the failure's
// text, the update tool and the updater service leave onHandlerFailure unset and drop it.
struct MessageThreadOptions
{
    // The pause before each take; after a handler call it counts from the handler's return.
    std::chrono::milliseconds cyclePause{5};
    // Whether a waiting message is handed over as soon as the handler has returned, pausing only while
    // the queue is empty and until a message arrives: the recording administrator's downloads go at the
    // server's pace rather than one message a cycle. The update tool and the updater service keep the
    // pause before every take.
    bool pauseOnlyWhenEmpty = false;
    std::function<void(const QString& failureText)> onHandlerFailure;
    // Waits out each cycle's pause in place of the clock, so that tests can let the cycles go one by one.
    // It runs on the queue thread and must return for the queue to end.
    std::function<void()> pauseCycle;
};

// The queue of received protocol messages. Any thread appends; the queue thread takes the oldest message
// once per cycle and runs the program's ProcessMessage with it on the main thread, waiting until it has
// returned before it takes the next one. The main thread's event loop takes its turn between two handler
// calls.
class TMessageThread
{
public:
    using MessageHandler = std::function<void(const QString& message)>;

    // Starts the queue thread at once. ProcessMessage runs on the thread mainThreadObject lives on.
    TMessageThread(QObject* mainThreadObject, MessageHandler processMessage,
                   MessageThreadOptions options = {});
    // Terminates and joins the queue thread. Freed on the main thread, it runs the handler call that the
    // queue thread has asked for while it waits; freed by the handler itself or on another thread, it
    // drops a call that has not started.
    ~TMessageThread();

    TMessageThread(const TMessageThread&) = delete;
    TMessageThread& operator=(const TMessageThread&) = delete;

    void AddMessage(const QString& message);
    // Removes every message not yet taken; a message already handed to the handler is not affected.
    void ClearMessages();
    // The thread ends after its current cycle; messages still queued are never handled.
    void Terminate();

private:
    struct Handler;

    // The UTF-8 bytes of one waiting message, shared by its copies. A long one waits in pages of its own,
    // handed back to the system as soon as the message has been taken: a download's backlog is made on
    // the reader thread and freed on the queue thread, and in the reader's heap its memory would stay
    // with the program, unused by the other threads, after the backlog has gone.
    class WaitingBytes
    {
    public:
        explicit WaitingBytes(const QString& message);
        QString text() const;

    private:
        struct Pages;

        QByteArray m_bytes;                   // a short message
        std::shared_ptr<const Pages> m_pages; // a long one
    };

    void Execute();
    std::chrono::steady_clock::time_point RunCycle();
    void DecodeOldestAhead();
    bool WaitForNextTake(std::chrono::steady_clock::time_point cycleEnd);
    bool PauseUnlessTerminated(std::chrono::steady_clock::time_point cycleEnd);
    std::optional<QString> TakeMessage();

    std::mutex m_lock;
    std::condition_variable m_wake;
    // In UTF-8, as the messages arrived: a long download may queue hundreds of large payloads, and each
    // takes half the memory it would as text.
    QList<WaitingBytes> FMessageList;
    // The oldest message's text once decoded while the cycle pauses, so that the decoding does not lengthen
    // the cycle.
    std::optional<QString> m_oldestText;
    // Counts ClearMessages: a decoding that began before one is of a message that is gone.
    quint64 m_clears = 0;
    bool m_terminated = false;
    const std::chrono::milliseconds m_cyclePause;
    const bool m_pauseOnlyWhenEmpty;
    const std::function<void()> m_pauseCycle;
    const std::shared_ptr<const Handler> m_handler;
    QThread* const m_mainThread;
    platform::MainThreadInvoker m_invoker;
    std::thread m_thread;
};
