#pragma once

#include <functional>
#include <memory>

class QObject;
class QThread;

namespace platform {

class MainThreadReceiver;

// Runs calls on the program's main thread on behalf of other threads and lets the caller wait until the
// call has returned. The call is queued to the main thread's Qt event loop, which runs one call a turn;
// a main thread without an event loop serves the queue itself with servePending(). stop() releases every
// waiting caller, so a thread blocked in invoke() can always be joined.
class MainThreadInvoker
{
public:
    // Calls run on the thread that mainThreadObject lives on.
    explicit MainThreadInvoker(QObject* mainThreadObject);
    ~MainThreadInvoker();

    MainThreadInvoker(const MainThreadInvoker&) = delete;
    MainThreadInvoker& operator=(const MainThreadInvoker&) = delete;

    // Runs call on the main thread and waits until it has returned; on the main thread itself it runs at
    // once. Returns false, without running the call, when stop() came first or comes while the call is
    // still waiting for its turn. When stop() comes while the call runs, the caller is released at once
    // and the call finishes on its own. The call must not throw.
    bool invoke(const std::function<void()>& call);

    // Runs every call that is waiting for the main thread. Call it on the main thread only.
    void servePending();

    // Runs the calls waiting for the main thread, and those asked for meanwhile, until finish() has come
    // and none waits. Call it on the main thread only, outside a call of this invoker.
    void serveUntilFinished();
    // Tells serveUntilFinished that the calling threads will ask for nothing more. Any thread may call it.
    void finish();
    // Whether the main thread is running a call of this invoker right now.
    bool serving() const;

    // Drops the calls that have not started, releases every waiting caller and refuses further calls.
    // Any thread may call it.
    void stop();

private:
    friend class MainThreadReceiver;
    struct Queue;

    bool isStopped() const;

    const std::shared_ptr<Queue> m_queue;
    QThread* const m_mainThread;
    MainThreadReceiver* const m_receiver;
};

} // namespace platform
