#pragma once

#include <functional>
#include <mutex>

// An event of the transport client: the owner assigns or clears its handler on its own thread while the
// reader thread may be raising it, so the handler is guarded and called outside the guard. Raising an
// event without a handler does nothing.
template <typename... Args> class ClientEvent
{
public:
    using Handler = std::function<void(Args...)>;

    ClientEvent() = default;
    ClientEvent(const ClientEvent&) = delete;
    ClientEvent& operator=(const ClientEvent&) = delete;

    ClientEvent& operator=(Handler handler)
    {
        std::lock_guard lock(m_mutex);
        m_handler = std::move(handler);
        return *this;
    }

    explicit operator bool() const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<bool>(m_handler);
    }

    void operator()(Args... args) const
    {
        Handler handler;
        {
            std::lock_guard lock(m_mutex);
            handler = m_handler;
        }
        if (handler)
            handler(args...);
    }

private:
    mutable std::mutex m_mutex;
    Handler m_handler;
};
