#pragma once

#include "update_tool/wait_clock.h"

#include <chrono>

// A clock that tests step by hand: sleeping advances it at once and adds up the time slept.
class FakeWaitClock final : public WaitClock
{
public:
    std::chrono::steady_clock::time_point now() override { return m_now; }
    void sleep(std::chrono::milliseconds duration) override
    {
        m_now += duration;
        slept += duration;
    }

    std::chrono::milliseconds slept{0};

private:
    std::chrono::steady_clock::time_point m_now;
};
