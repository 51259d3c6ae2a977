#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// A named pipe planted where a program writes its log, as a hostile user of a shared folder would. A
// writer that opens it without O_NONBLOCK and no reader waits in open() for good; with a reader present
// the line goes to the planter. The pipe can be read by the test to see whether a line went there, and
// it frees a writer caught in open() so that a test fails instead of hanging.
class PlantedPipe
{
public:
    explicit PlantedPipe(const QString& aPath) : fPath(QFile::encodeName(aPath))
    {
        fPlanted = ::mkfifo(fPath.constData(), 0666) == 0;
    }
    ~PlantedPipe()
    {
        if (fReader >= 0)
            ::close(fReader);
    }
    PlantedPipe(const PlantedPipe&) = delete;
    PlantedPipe& operator=(const PlantedPipe&) = delete;

    bool planted() const { return fPlanted; }

    // Holds the pipe open for reading, as a planter that listens does.
    bool Listen()
    {
        if (fReader < 0)
            fReader = ::open(fPath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        return fReader >= 0;
    }

    // What writers have put into the pipe so far.
    QByteArray Drain()
    {
        QByteArray taken;
        char buffer[4096];
        ssize_t got = 0;
        while (fReader >= 0 && (got = ::read(fReader, buffer, sizeof buffer)) > 0)
            taken.append(buffer, got);
        return taken;
    }

    // Runs aWrite on a thread of its own; true when it returned within aWait. Otherwise the writer is
    // freed from the pipe (the test then fails instead of hanging) and false is returned.
    bool ReturnsWithin(const std::function<void()>& aWrite, std::chrono::milliseconds aWait)
    {
        std::atomic<bool> done{false};
        std::thread writer([&] {
            aWrite();
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + aWait;
        while (!done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool returned = done;
        while (!done) {
            Listen();
            Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        writer.join();
        return returned;
    }

private:
    QByteArray fPath;
    bool fPlanted = false;
    int fReader = -1;
};
