#include "transport/message_thread.h"

#include <QObject>
#include <QThread>
#include <exception>
#include <utility>

// Shared with each handler call on the main thread, so that a call still running when the queue is freed
// (the handler itself may end the program) keeps its handler alive.
struct TMessageThread::Handler
{
    MessageHandler processMessage;
    std::function<void(const QString& failureText)> onFailure;

    void run(const QString& message) const
    {
        try {
            processMessage(message);
        } catch (const std::exception& failure) {
            reportFailure(QString::fromUtf8(failure.what()));
        } catch (...) {
            reportFailure(QStringLiteral("Unknown exception"));
        }
    }

    void reportFailure(const QString& failureText) const
    {
        if (onFailure) {
            onFailure(failureText);
        }
    }
};

TMessageThread::TMessageThread(QObject* mainThreadObject, MessageHandler processMessage,
                               MessageThreadOptions options)
    : m_cyclePause(options.cyclePause), m_handler(std::make_shared<const Handler>(Handler{
                                            std::move(processMessage), std::move(options.onHandlerFailure)})),
      m_mainThread(mainThreadObject->thread()), m_invoker(mainThreadObject), m_thread([this] { Execute(); })
{}

TMessageThread::~TMessageThread()
{
    Terminate();
    if (QThread::currentThread() == m_mainThread && !m_invoker.serving()) {
        // The queue thread may already wait for a handler call, or ask for one in its last cycle: the
        // main thread runs it here, as nobody else will while it waits.
        m_invoker.serveUntilFinished();
    } else {
        // Either the handler running on the main thread is freeing its own queue, so the queue thread
        // waits for this very call, or the waiting thread cannot run calls on the main thread at all.
        m_invoker.stop();
    }
    m_thread.join();
}

void TMessageThread::AddMessage(const QString& message)
{
    QByteArray bytes = message.toUtf8();
    const std::lock_guard guard(m_lock);
    FMessageList.append(std::move(bytes));
}

void TMessageThread::ClearMessages()
{
    const std::lock_guard guard(m_lock);
    FMessageList.clear();
}

void TMessageThread::Terminate()
{
    {
        const std::lock_guard guard(m_lock);
        m_terminated = true;
    }
    m_wake.notify_all();
}

void TMessageThread::Execute()
{
    while (PauseUnlessTerminated()) {
        try {
            if (std::optional<QString> message = TakeMessage()) {
                m_invoker.invoke(
                    [handler = m_handler, message = std::move(*message)] { handler->run(message); });
            }
        } catch (const std::exception&) {
            // Running out of memory while handing a message over loses that message, not the queue.
        }
    }
    m_invoker.finish();
}

bool TMessageThread::PauseUnlessTerminated()
{
    std::unique_lock guard(m_lock);
    return !m_wake.wait_for(guard, m_cyclePause, [this] { return m_terminated; });
}

std::optional<QString> TMessageThread::TakeMessage()
{
    QByteArray bytes;
    {
        const std::lock_guard guard(m_lock);
        if (FMessageList.isEmpty()) {
            return std::nullopt;
        }
        bytes = FMessageList.takeFirst();
    }
    return QString::fromUtf8(bytes);
}
