#pragma once

#include <functional>

namespace tarnwick
{

/** Calls a function on the message thread at a fixed rate, woken by a timerfd that the
    message loop waits on: one wake-up of the message thread per call. A juce::Timer costs
    two threads several wake-ups each time (JUCE's timer thread posts a message and waits
    for it to be handled), which is most of what an idle app does. Create and destroy it on
    the message thread.
*/
class FacePoll final
{
public:
    FacePoll (int hz, std::function<void()> callback);
    ~FacePoll();

    /** False when no timerfd could be made: the caller keeps its own timer. */
    bool isRunning() const noexcept   { return fd >= 0; }

    FacePoll (const FacePoll&) = delete;
    FacePoll& operator= (const FacePoll&) = delete;

private:
    int fd = -1;
    std::function<void()> callback;
};

} // namespace tarnwick
