#include "platform/main_thread_invoker.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

struct Call
{
    explicit Call(std::function<void()> function) : run(std::move(function)) {}

    const std::function<void()> run;
    bool finished = false;
};

void runWithoutThrowing(const std::function<void()>& function) noexcept
{
    function();
}

} // namespace

namespace platform {

// Shared with the receiver, so that a call still running when its invoker is freed (a message handler
// may end the program) completes safely.
struct MainThreadInvoker::Queue
{
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Call>> waiting;
    bool stopped = false;
    bool finished = false;
    int servingDepth = 0;

    void serve()
    {
        while (serveOne()) {
        }
    }

    // Runs the oldest waiting call; false when none waits.
    bool serveOne()
    {
        const std::shared_ptr<Call> call = takeNext();
        if (!call) {
            return false;
        }
        runWithoutThrowing(call->run);
        {
            const std::lock_guard guard(lock);
            call->finished = true;
            --servingDepth;
        }
        changed.notify_all();
        return true;
    }

    std::shared_ptr<Call> takeNext()
    {
        const std::lock_guard guard(lock);
        if (waiting.empty()) {
            return nullptr;
        }
        std::shared_ptr<Call> call = std::move(waiting.front());
        waiting.pop_front();
        ++servingDepth;
        return call;
    }

    bool serving()
    {
        const std::lock_guard guard(lock);
        return servingDepth > 0;
    }
};

// Lives on the main thread. Calls are announced to its slot by name rather than with a posted functor,
// so that only Qt itself touches the posted event and the hand-over stays visible to thread checkers.
class MainThreadReceiver : public QObject
{
    Q_OBJECT

public:
    explicit MainThreadReceiver(std::shared_ptr<MainThreadInvoker::Queue> queue) : m_queue(std::move(queue))
    {}

public slots:
    // One call for each announcement, as every call announces itself: the event loop takes its turn
    // between two calls, also when the next one was asked for before this one had returned.
    void serve() { m_queue->serveOne(); }

private:
    const std::shared_ptr<MainThreadInvoker::Queue> m_queue;
};

MainThreadInvoker::MainThreadInvoker(QObject* mainThreadObject)
    : m_queue(std::make_shared<Queue>()), m_mainThread(mainThreadObject->thread()),
      m_receiver(new MainThreadReceiver(m_queue))
{
    m_receiver->moveToThread(m_mainThread);
}

MainThreadInvoker::~MainThreadInvoker()
{
    stop();
    // A call of the receiver may be what is freeing this invoker; Qt must not find it gone on return.
    if (QThread::currentThread() == m_mainThread && !m_queue->serving()) {
        delete m_receiver;
    } else {
        m_receiver->deleteLater();
    }
}

bool MainThreadInvoker::invoke(const std::function<void()>& call)
{
    if (QThread::currentThread() == m_mainThread) {
        if (isStopped()) {
            return false;
        }
        runWithoutThrowing(call);
        return true;
    }

    const auto pending = std::make_shared<Call>(call);
    std::unique_lock guard(m_queue->lock);
    if (m_queue->stopped) {
        return false;
    }
    m_queue->waiting.push_back(pending);
    // Posted under the lock, so that the main thread takes the lock, and sees all of this, before it frees
    // the posted event.
    QMetaObject::invokeMethod(m_receiver, "serve", Qt::QueuedConnection);
    m_queue->changed.notify_all(); // wakes a main thread in serveUntilFinished
    m_queue->changed.wait(guard, [&] { return pending->finished || m_queue->stopped; });
    return pending->finished;
}

void MainThreadInvoker::servePending()
{
    m_queue->serve();
}

void MainThreadInvoker::serveUntilFinished()
{
    for (;;) {
        {
            std::unique_lock guard(m_queue->lock);
            m_queue->changed.wait(guard, [&] { return !m_queue->waiting.empty() || m_queue->finished; });
            if (m_queue->waiting.empty()) {
                return;
            }
        }
        m_queue->serve();
    }
}

void MainThreadInvoker::finish()
{
    {
        const std::lock_guard guard(m_queue->lock);
        m_queue->finished = true;
    }
    m_queue->changed.notify_all();
}

bool MainThreadInvoker::serving() const
{
    return m_queue->serving();
}

void MainThreadInvoker::stop()
{
    {
        const std::lock_guard guard(m_queue->lock);
        m_queue->stopped = true;
        m_queue->waiting.clear();
    }
    m_queue->changed.notify_all();
}

bool MainThreadInvoker::isStopped() const
{
    const std::lock_guard guard(m_queue->lock);
    return m_queue->stopped;
}

} // namespace platform

#include "main_thread_invoker.moc"
