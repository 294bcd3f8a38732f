#pragma once

#include <functional>

namespace tarnwick
{

/** On Linux the face's poll runs on a timerfd that the message loop waits on (see
    source/app/linux/FacePoll.h). Windows has no such descriptor for JUCE's message loop, so
    this never runs: the caller keeps the editor's own timer.
*/
class FacePoll final
{
public:
    FacePoll (int, std::function<void()>) {}

    bool isRunning() const noexcept   { return false; }

    FacePoll (const FacePoll&) = delete;
    FacePoll& operator= (const FacePoll&) = delete;
};

} // namespace tarnwick
