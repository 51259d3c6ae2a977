#pragma once

#include <functional>
#include <grp.h>
#include <sys/fsuid.h>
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

// Makes the sockets the calling thread makes from now on aUser's, as the kernel's socket table sees
// them: the kernel takes the owner of a socket from the file-system user of the thread that makes it,
// and only that thread's is changed, so the test process stays root. Needs root; false when it failed.
inline bool ActAsUser(uid_t aUser)
{
    ::setfsuid(aUser);
    // setfsuid reports the user before the call, also when the change failed: ask again to know.
    return ::setfsuid(uid_t(-1)) == int(aUser);
}
