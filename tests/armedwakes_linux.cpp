#include "armedwakes.h"

#include <dirent.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

std::optional<std::vector<std::chrono::steady_clock::time_point>> armedTimerfdExpiries()
{
    std::vector<std::chrono::steady_clock::time_point> expiries;
    DIR *fds = ::opendir("/proc/self/fd");
    if (!fds)
        return expiries;
    while (const dirent *entry = ::readdir(fds)) {
        char target[64] = {};
        if (::readlinkat(::dirfd(fds), entry->d_name, target, sizeof target - 1) < 0 ||
            std::strcmp(target, "anon_inode:[timerfd]") != 0)
            continue;
        itimerspec left{};
        if (::timerfd_gettime(std::atoi(entry->d_name), &left) != 0)
            continue;
        const auto now = std::chrono::steady_clock::now();
        // All zero is a timerfd at rest.
        if (left.it_value.tv_sec == 0 && left.it_value.tv_nsec == 0)
            continue;
        expiries.push_back(now + std::chrono::seconds(left.it_value.tv_sec) +
                           std::chrono::nanoseconds(left.it_value.tv_nsec));
    }
    ::closedir(fds);
    return expiries;
}
