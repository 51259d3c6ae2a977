#pragma once

#include <functional>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs aWork in a child process as another user of the computer ("nobody"), as a second user's program
// would; true when the child got there and ended normally. Needs a test run as root.
inline bool RunAsOtherUser(const std::function<void()>& aWork)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const gid_t group = 65534;
        if (::setgroups(1, &group) != 0 || ::setgid(group) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        aWork();
        ::_exit(0);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}
