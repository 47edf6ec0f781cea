#include "armedwakes.h"

#include <dirent.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

using std::chrono::steady_clock;

// Calls `armed` with each timerfd of this process that is armed, and when it expires.
template <typename Armed> void forEachArmedTimerfd(Armed armed)
{
    DIR *fds = ::opendir("/proc/self/fd");
    if (!fds)
        return;
    while (const dirent *entry = ::readdir(fds)) {
        char target[64] = {};
        if (::readlinkat(::dirfd(fds), entry->d_name, target, sizeof target - 1) < 0 ||
            std::strcmp(target, "anon_inode:[timerfd]") != 0)
            continue;
        const int fd = std::atoi(entry->d_name);
        // The kernel gives the time left, which becomes an expiry against the clock read
        // next to it; a reading the test was preempted in the middle of is taken again.
        itimerspec left{};
        steady_clock::time_point before, after;
        bool read = false;
        for (int tries = 0; tries < 10; ++tries) {
            before = steady_clock::now();
            read = ::timerfd_gettime(fd, &left) == 0;
            after = steady_clock::now();
            if (!read || after - before < std::chrono::microseconds(20))
                break;
        }
        // All zero is a timerfd at rest.
        if (!read || (left.it_value.tv_sec == 0 && left.it_value.tv_nsec == 0))
            continue;
        armed(fd, before + (after - before) / 2 + std::chrono::seconds(left.it_value.tv_sec) +
                      std::chrono::nanoseconds(left.it_value.tv_nsec));
    }
    ::closedir(fds);
}

} // namespace

std::optional<std::vector<steady_clock::time_point>> armedTimerfdExpiries()
{
    std::vector<steady_clock::time_point> expiries;
    forEachArmedTimerfd([&](int, steady_clock::time_point expiry) { expiries.push_back(expiry); });
    return expiries;
}

void expireArmedTimerfds()
{
    forEachArmedTimerfd([](int fd, steady_clock::time_point) {
        // A nanosecond from now: the soonest a timerfd takes, as all zero disarms it.
        itimerspec soon{};
        soon.it_value.tv_nsec = 1;
        ::timerfd_settime(fd, 0, &soon, nullptr);
    });
}
