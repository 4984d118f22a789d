// The id of a child process that has ended and been reaped, for tests of
// what a start removes of the files that ended processes left behind.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

namespace velmora::testing {

inline long ended_pid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

}  // namespace velmora::testing
