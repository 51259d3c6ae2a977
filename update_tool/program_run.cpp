#include "update_tool/program_run.h"

#include <QFile>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// The spawn attributes and file actions of one start, released at the end of the scope.
class SpawnSetup
{
public:
    SpawnSetup(int aOutput, bool aMergeErrors)
    {
        posix_spawn_file_actions_init(&fActions);
        posix_spawn_file_actions_addopen(&fActions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fActions, aOutput, STDOUT_FILENO);
        if (aMergeErrors)
            posix_spawn_file_actions_adddup2(&fActions, aOutput, STDERR_FILENO);
        else
            posix_spawn_file_actions_addopen(&fActions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // The service blocks its stop signals in every thread; the program starts without that mask.
        posix_spawnattr_init(&fAttributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&fAttributes, &none);
        posix_spawnattr_setflags(&fAttributes, POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&fActions);
        posix_spawnattr_destroy(&fAttributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    const posix_spawn_file_actions_t* actions() const { return &fActions; }
    const posix_spawnattr_t* attributes() const { return &fAttributes; }

private:
    posix_spawn_file_actions_t fActions{};
    posix_spawnattr_t fAttributes{};
};

// Takes what aInput holds now; false once its writers have all closed it.
bool TakeAvailable(int aInput, QByteArray& aOutput)
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(aInput, buffer, sizeof buffer);
        if (got > 0)
            aOutput.append(buffer, got);
        else if (got == 0)
            return false;
        else if (errno != EINTR)
            return true;
    }
}

// Waits for the child's end while collecting its output. The end of the program counts, not the end of
// its output: a program it started may keep the output open.
std::optional<int> WaitForEnd(pid_t aChild, int aInput, QByteArray& aOutput,
                              std::chrono::steady_clock::time_point aDeadline)
{
    bool open = true;
    for (;;) {
        if (open)
            open = TakeAvailable(aInput, aOutput);
        int status = 0;
        if (::waitpid(aChild, &status, WNOHANG) == aChild) {
            if (open)
                TakeAvailable(aInput, aOutput);
            return status;
        }
        if (std::chrono::steady_clock::now() >= aDeadline) {
            ::kill(aChild, SIGKILL);
            while (::waitpid(aChild, &status, 0) < 0 && errno == EINTR) {
            }
            return std::nullopt;
        }
        pollfd input{aInput, POLLIN, 0};
        ::poll(&input, open ? 1 : 0, 20);
    }
}

} // namespace

std::optional<ProgramResult> RunProgram(const QString& aProgram, const QStringList& aArguments,
                                        std::chrono::milliseconds aTimeout, bool aMergeErrors)
{
    std::vector<QByteArray> words{QFile::encodeName(aProgram)};
    for (const QString& argument : aArguments)
        words.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return std::nullopt;
    pid_t child = 0;
    int spawned = 0;
    {
        const SpawnSetup setup(pipe[1], aMergeErrors);
        spawned =
            ::posix_spawnp(&child, argv.front(), setup.actions(), setup.attributes(), argv.data(), environ);
    }
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    ::close(pipe[1]);
    if (spawned != 0) {
        ::close(pipe[0]);
        return std::nullopt;
    }
    ProgramResult result;
    ::fcntl(pipe[0], F_SETFL, O_NONBLOCK);
    const std::optional<int> status = WaitForEnd(child, pipe[0], result.output, deadline);
    ::close(pipe[0]);
    if (!status || !WIFEXITED(*status))
        return std::nullopt;
    result.exitCode = WEXITSTATUS(*status);
    return result;
}
