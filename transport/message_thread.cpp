#include "transport/message_thread.h"

#include <QObject>
#include <QThread>
#include <atomic>
#include <cstring>
#include <exception>
#include <new>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <utility>

namespace {

// From this size on, a waiting message has pages of its own (see WaitingBytes); a short one would waste
// most of its page.
constexpr qsizetype PagedMessageSize = 16 * 1024;

// The pause sets the queue's pace: the system's usual slack on timed waits (50 us) would lengthen every
// cycle of a long download.
void WakeOnTime()
{
    prctl(PR_SET_TIMERSLACK, 1UL);
}

} // namespace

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

struct TMessageThread::WaitingBytes::Pages
{
    explicit Pages(const QByteArray& bytes)
        : size(bytes.size()), mapped(static_cast<size_t>(bytes.size())),
          data(static_cast<char*>(
              ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)))
    {
        if (data == MAP_FAILED) {
            throw std::bad_alloc();
        }
        std::memcpy(data, bytes.constData(), mapped);
    }
    ~Pages() { ::munmap(data, mapped); }
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;

    const qsizetype size;
    const size_t mapped;
    char* const data;
};

TMessageThread::WaitingBytes::WaitingBytes(const QString& message)
{
    QByteArray bytes = message.toUtf8();
    if (bytes.size() < PagedMessageSize) {
        m_bytes = std::move(bytes);
    } else {
        m_pages = std::make_shared<const Pages>(bytes);
    }
}

QString TMessageThread::WaitingBytes::text() const
{
    return m_pages ? QString::fromUtf8(m_pages->data, m_pages->size) : QString::fromUtf8(m_bytes);
}

TMessageThread::TMessageThread(QObject* mainThreadObject, MessageHandler processMessage,
                               MessageThreadOptions options)
    : m_cyclePause(options.cyclePause), m_pauseOnlyWhenEmpty(options.pauseOnlyWhenEmpty),
      m_pauseCycle(std::move(options.pauseCycle)),
      m_handler(std::make_shared<const Handler>(
          Handler{std::move(processMessage), std::move(options.onHandlerFailure)})),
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
    WaitingBytes bytes(message);
    {
        const std::lock_guard guard(m_lock);
        FMessageList.append(std::move(bytes));
    }
    if (m_pauseOnlyWhenEmpty) {
        m_wake.notify_all(); // ends the pause of an empty queue
    }
}

void TMessageThread::ClearMessages()
{
    const std::lock_guard guard(m_lock);
    FMessageList.clear();
    m_oldestText.reset();
    ++m_clears;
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
    WakeOnTime();
    auto cycleStart = std::chrono::steady_clock::now();
    for (;;) {
        try {
            DecodeOldestAhead();
        } catch (const std::exception&) {
            // Decoded when taken instead.
        }
        if (!WaitForNextTake(cycleStart + m_cyclePause)) {
            break;
        }
        cycleStart = RunCycle();
    }
    m_invoker.finish();
}

// Hands the oldest message, if any, to the handler and waits until it has returned. The result is when
// the cycle's work ended, from which the next pause counts: the handler's return on the main thread, so
// that the time this thread takes to wake up after it does not lengthen the cycle, or else now.
std::chrono::steady_clock::time_point TMessageThread::RunCycle()
{
    try {
        if (std::optional<QString> message = TakeMessage()) {
            // Shared with the call, which a stop lets finish on its own after this thread has gone on.
            const auto returned = std::make_shared<std::atomic<std::chrono::steady_clock::time_point>>();
            const bool handled =
                m_invoker.invoke([handler = m_handler, message = std::move(*message), returned] {
                    handler->run(message);
                    returned->store(std::chrono::steady_clock::now());
                });
            if (handled) {
                return returned->load();
            }
        }
    } catch (const std::exception&) {
        // Running out of memory while handing a message over loses that message, not the queue.
    }
    return std::chrono::steady_clock::now();
}

// Only this thread takes messages out, so the oldest one stays the same until a ClearMessages.
void TMessageThread::DecodeOldestAhead()
{
    std::optional<WaitingBytes> bytes;
    quint64 clears = 0;
    {
        const std::lock_guard guard(m_lock);
        if (FMessageList.isEmpty() || m_oldestText) {
            return;
        }
        bytes = FMessageList.first(); // shares the bytes, copies nothing
        clears = m_clears;
    }
    QString text = bytes->text();
    const std::lock_guard guard(m_lock);
    if (m_clears == clears) {
        m_oldestText = std::move(text);
    }
}

bool TMessageThread::PauseUnlessTerminated(std::chrono::steady_clock::time_point cycleEnd)
{
    if (m_pauseCycle) {
        m_pauseCycle();
        const std::lock_guard guard(m_lock);
        return !m_terminated;
    }
    std::unique_lock guard(m_lock);
    m_wake.wait_until(guard, cycleEnd,
                      [this] { return m_terminated || (m_pauseOnlyWhenEmpty && !FMessageList.isEmpty()); });
    return !m_terminated;
}

// Pauses before the next take unless a message waits for a queue that pauses only when empty, whose
// pause a message arriving also ends. False once terminated.
bool TMessageThread::WaitForNextTake(std::chrono::steady_clock::time_point cycleEnd)
{
    if (m_pauseOnlyWhenEmpty) {
        const std::lock_guard guard(m_lock);
        if (!m_terminated && !FMessageList.isEmpty()) {
            return true;
        }
    }
    return PauseUnlessTerminated(cycleEnd);
}

std::optional<QString> TMessageThread::TakeMessage()
{
    std::optional<WaitingBytes> bytes; // freed outside the lock
    {
        const std::lock_guard guard(m_lock);
        if (FMessageList.isEmpty()) {
            return std::nullopt;
        }
        bytes = FMessageList.takeFirst();
        if (m_oldestText) {
            return std::exchange(m_oldestText, std::nullopt);
        }
    }
    return bytes->text();
}
