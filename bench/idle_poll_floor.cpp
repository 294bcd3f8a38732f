// The least that a poll at the face's rate costs this machine: a timerfd that one thread reads
// 20 times a second, and nothing else. app_idle_bench.py measures it beside the app, as its peer.
#include <cstdint>
#include <cstdlib>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

int main (int argc, char** argv)
{
    const long hz = argc > 1 ? std::atol (argv[1]) : 20;
    if (hz <= 0)
        return 2;

    const int fd = ::timerfd_create (CLOCK_MONOTONIC, TFD_CLOEXEC);
    itimerspec period {};
    period.it_interval.tv_sec = 1 / hz;
    period.it_interval.tv_nsec = (1000000000L / hz) % 1000000000L;
    period.it_value = period.it_interval;
    if (fd < 0 || ::timerfd_settime (fd, 0, &period, nullptr) != 0)
        return 1;

    pollfd ready { fd, POLLIN, 0 };
    for (;;)
    {
        std::uint64_t expirations = 0;
        if (::poll (&ready, 1, 2000) > 0 && ::read (fd, &expirations, sizeof (expirations)) < 0)
            return 1;
    }
}
