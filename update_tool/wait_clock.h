#pragma once

#include <chrono>

// The clock the routines that wait read and sleep on; tests give their own so no test waits for real.
class WaitClock
{
public:
    virtual ~WaitClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleep(std::chrono::milliseconds duration) = 0;
};

// The real clock: steady time and std::this_thread::sleep_for.
WaitClock& systemWaitClock();
