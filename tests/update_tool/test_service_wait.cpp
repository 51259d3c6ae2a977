#include "fake_wait_clock.h"
#include "update_tool/service_control.h"

#include <deque>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A service manager that answers the request as told and then gives the scripted status reads in turn;
// an empty entry is a failed read. The last entry repeats once the script has run out.
class ScriptedManager final : public ServiceManager
{
public:
    ScriptedManager(RequestAnswer answer, std::deque<std::optional<ServiceStatus>> reads)
        : m_answer(answer), m_reads(std::move(reads))
    {}

    bool serviceExists(const QString&) override { return true; }
    std::optional<QString> binaryPath(const QString&) override { return QString(); }
    RequestAnswer sendRequest(const QString&, ServiceRequest request,
                              std::chrono::milliseconds timeout) override
    {
        requests.push_back(request);
        requestTimeout = timeout;
        return m_answer;
    }
    std::optional<ServiceStatus> queryStatus(const QString&) override
    {
        ++readCount;
        const std::optional<ServiceStatus> status = m_reads.front();
        if (m_reads.size() > 1)
            m_reads.pop_front();
        return status;
    }

    std::vector<ServiceRequest> requests;
    std::chrono::milliseconds requestTimeout{0};
    int readCount = 0;

private:
    RequestAnswer m_answer;
    std::deque<std::optional<ServiceStatus>> m_reads;
};

constexpr RequestAnswer accepted{true, {}};
constexpr RequestAnswer refused{false, {}};
constexpr RequestAnswer refusedAsStopped{false, {ServiceStopped, 0, 0}};

ServiceStatus pending(quint32 state, quint32 checkPoint, quint32 waitHint)
{
    return {state, checkPoint, waitHint};
}

struct WaitCase
{
    const char* name;
    ServiceRequest request;
    RequestAnswer answer;
    std::deque<std::optional<ServiceStatus>> reads;
    bool result;
    int readCount;
    std::chrono::milliseconds slept;
};

void PrintTo(const WaitCase& c, std::ostream* out)
{
    *out << c.name;
}

class ServiceWait : public testing::TestWithParam<WaitCase>
{
};

TEST_P(ServiceWait, FollowsTheStatusSequence)
{
    const WaitCase& c = GetParam();
    ScriptedManager manager(c.answer, c.reads);
    FakeWaitClock clock;

    EXPECT_EQ(WaitForServiceState(manager, clock, QStringLiteral("Mistralsvc"), c.request), c.result);
    EXPECT_EQ(manager.requests, std::vector<ServiceRequest>{c.request});
    EXPECT_EQ(manager.readCount, c.readCount);
    EXPECT_EQ(clock.slept, c.slept);
}

const ServiceStatus running{ServiceRunning, 0, 0};
const ServiceStatus stopped{ServiceStopped, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Sequences, ServiceWait,
    testing::Values(
        WaitCase{"StartRunsAtOnce", ServiceRequest::Start, accepted, {running}, true, 1, 0ms},
        WaitCase{"StartInThreePendingSteps",
                 ServiceRequest::Start,
                 accepted,
                 {pending(ServiceStartPending, 1, 2000), pending(ServiceStartPending, 2, 2000),
                  pending(ServiceStartPending, 3, 2000), running},
                 true,
                 4,
                 6000ms},
        WaitCase{"UnchangedCheckpointKeepsWaiting",
                 ServiceRequest::Start,
                 accepted,
                 {pending(ServiceStartPending, 1, 300), pending(ServiceStartPending, 1, 300), running},
                 true,
                 3,
                 600ms},
        WaitCase{"StartOfRunningServiceIsRefused", ServiceRequest::Start, refused, {running}, false, 0, 0ms},
        WaitCase{"StopOfStoppedServiceIsTrueAtOnce",
                 ServiceRequest::Stop,
                 refusedAsStopped,
                 {running},
                 true,
                 0,
                 0ms},
        WaitCase{"StopRefusedForLackOfRights", ServiceRequest::Stop, refused, {running}, false, 0, 0ms},
        WaitCase{"CheckpointFallsBackWhileStarting",
                 ServiceRequest::Start,
                 accepted,
                 {pending(ServiceStartPending, 3, 100), pending(ServiceStartPending, 2, 100), running},
                 false,
                 2,
                 100ms},
        WaitCase{"CheckpointFallsBackOnRunning",
                 ServiceRequest::Start,
                 accepted,
                 {pending(ServiceStartPending, 5, 100), running},
                 true,
                 2,
                 100ms},
        WaitCase{"FirstReadFails", ServiceRequest::Start, accepted, {std::nullopt}, false, 1, 0ms},
        WaitCase{"ReadFailsWhilePending",
                 ServiceRequest::Stop,
                 accepted,
                 {pending(ServiceStopPending, 1, 500), std::nullopt, stopped},
                 false,
                 2,
                 500ms},
        WaitCase{"StoppedWhileStarting",
                 ServiceRequest::Start,
                 accepted,
                 {pending(ServiceStartPending, 1, 100), pending(ServiceStopped, 1, 0), running},
                 false,
                 2,
                 100ms},
        WaitCase{
            "FailedBeforeTheFirstRead", ServiceRequest::Start, accepted, {stopped, running}, false, 1, 0ms},
        WaitCase{"StopInTwoPendingSteps",
                 ServiceRequest::Stop,
                 accepted,
                 {pending(ServiceStopPending, 1, 500), pending(ServiceStopPending, 2, 500), stopped},
                 true,
                 3,
                 1000ms},
        WaitCase{"RunsAgainWhileStopping",
                 ServiceRequest::Stop,
                 accepted,
                 {pending(ServiceStopPending, 1, 500), pending(ServiceRunning, 1, 0), stopped},
                 false,
                 2,
                 500ms},
        WaitCase{"HangingStartEndsAtTheLimit",
                 ServiceRequest::Start,
                 accepted,
                 {pending(ServiceStartPending, 7, 1000)},
                 false,
                 61,
                 60000ms},
        WaitCase{"LongWaitHintIsCutAtTheLimit",
                 ServiceRequest::Stop,
                 accepted,
                 {pending(ServiceStopPending, 1, 100000)},
                 false,
                 2,
                 60000ms}),
    [](const testing::TestParamInfo<WaitCase>& param) { return std::string(param.param.name); });

TEST(ServiceWaitLimit, RequestMayTakeTheWholeLimit)
{
    ScriptedManager manager(accepted, {running});
    FakeWaitClock clock;
    WaitForServiceState(manager, clock, QStringLiteral("x"), ServiceRequest::Start, 5000ms);
    EXPECT_EQ(manager.requestTimeout, 5000ms);
}

} // namespace
