#include "updater_service/signal_stop_request.h"

#include <cerrno>
#include <ctime>

TSignalStopRequests::TSignalStopRequests()
{
    sigemptyset(&fSignals);
    sigaddset(&fSignals, SIGTERM);
    sigaddset(&fSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &fSignals, nullptr);
}

bool TSignalStopRequests::WaitForStopRequest(std::chrono::milliseconds aWait)
{
    if (fRequested)
        return true;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(aWait);
    const timespec timeout{time_t(seconds.count()), long((aWait - seconds).count()) * 1000000L};
    int signal = -1;
    do
        signal = sigtimedwait(&fSignals, nullptr, &timeout);
    while (signal < 0 && errno == EINTR);
    fRequested = signal > 0;
    return fRequested;
}
