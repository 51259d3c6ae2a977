#pragma once

#include <chrono>

// Where the service hears that it must stop.
class TStopRequestSource
{
public:
    virtual ~TStopRequestSource() = default;
    // Waits up to aWait for a stop request; true once one has come, and from then on always.
    virtual bool WaitForStopRequest(std::chrono::milliseconds aWait) = 0;
};
