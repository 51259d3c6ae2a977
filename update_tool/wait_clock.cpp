#include "update_tool/wait_clock.h"

#include <thread>

namespace {

class SystemWaitClock final : public WaitClock
{
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

} // namespace

WaitClock& systemWaitClock()
{
    static SystemWaitClock clock;
    return clock;
}
