/*
 * Runs a callback on JUCE's message loop from a periodic timerfd; a negative fd marks a failed
 * set-up, with nothing left to undo.
 */
#include "FacePoll.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

namespace tarnwick
{

FacePoll::FacePoll (int hz, std::function<void()> cb)
    : callback (std::move (cb))
{
    fd = ::timerfd_create (CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0)
        return;

    const long intervalNs = 1000000000L / hz;
    itimerspec period {};
    period.it_interval.tv_sec = intervalNs / 1000000000L;
    period.it_interval.tv_nsec = intervalNs % 1000000000L;
    // A zero first expiry would leave the timer disarmed.
    period.it_value = period.it_interval;

    if (::timerfd_settime (fd, 0, &period, nullptr) != 0)
    {
        ::close (fd);
        fd = -1;
        return;
    }

    juce::LinuxEventLoop::registerFdCallback (fd, [this] (int readyFd)
    {
        // Reading resets the count, so expirations missed meanwhile merge into one call.
        std::uint64_t expirations = 0;
        if (::read (readyFd, &expirations, sizeof (expirations)) == (ssize_t) sizeof (expirations) && expirations > 0)
            callback();
    });
}

FacePoll::~FacePoll()
{
    if (fd < 0)
        return;

    // Unregistered first, so the loop is not left polling a closed descriptor.
    juce::LinuxEventLoop::unregisterFdCallback (fd);
    ::close (fd);
}

} // namespace tarnwick
