#pragma once

#include "updater_service/stop_request.h"

#include <csignal>

// Stop requests as systemd and a terminal send them: SIGTERM and SIGINT. Construct it before any other
// thread starts, so that every thread inherits the blocked signals and only this source takes them.
class TSignalStopRequests : public TStopRequestSource
{
public:
    TSignalStopRequests();
    bool WaitForStopRequest(std::chrono::milliseconds aWait) override;

private:
    sigset_t fSignals{};
    bool fRequested = false;
};
