#include "QuitSignals.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick
{
namespace
{

constexpr int quitSignals[] = { SIGINT, SIGTERM, SIGHUP };

// Open for the life of the process: a handler may run until exit.
int signalPipe[2] = { -1, -1 };

void writeSignalNumber (int signalNumber)
{
    const auto savedErrno = errno;
    const auto byte = (unsigned char) signalNumber;
    [[maybe_unused]] const auto written = ::write (signalPipe[1], &byte, 1);
    errno = savedErrno;
}

bool openSignalPipe()
{
    if (signalPipe[0] >= 0)
        return true;

    if (::pipe2 (signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;

    return true;
}

void installHandlers()
{
    if (! openSignalPipe())
        return;

    struct sigaction action {};
    action.sa_handler = writeSignalNumber;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;

    for (auto signalNumber : quitSignals)
        ::sigaction (signalNumber, &action, nullptr);
}

// Before every other constructor of the program and before main: from here on a quit signal
// waits in the pipe for the message loop. Only the dynamic loader runs before this.
[[gnu::constructor (101)]] void installHandlersFirst()
{
    installHandlers();
}

} // namespace

QuitSignals::QuitSignals (std::function<void()> onQuit)
    : onQuitRequest (std::move (onQuit))
{
    installHandlers();
    if (signalPipe[0] < 0)
        return;

    juce::LinuxEventLoop::registerFdCallback (signalPipe[0], [this] (int fd)
    {
        unsigned char bytes[64];
        auto received = false;

        while (::read (fd, bytes, sizeof (bytes)) > 0)
            received = true;

        if (received)
            onQuitRequest();
    });
}

QuitSignals::~QuitSignals()
{
    if (signalPipe[0] >= 0)
        juce::LinuxEventLoop::unregisterFdCallback (signalPipe[0]);
}

} // namespace tarnwick
