#pragma once

#include <functional>

namespace tarnwick
{

/** Turns SIGINT, SIGTERM and SIGHUP into a call on the message thread.

    The handler only writes the signal's number to a pipe; the message loop reads it and
    calls onQuitRequest, so the app quits the way a window close does, with everything
    saved. A signal that arrives before the loop runs waits in the pipe. The handlers stay
    in place until the process ends, so a late signal cannot kill it half-way through
    writing its settings. Create it on the message thread, once.
*/
class QuitSignals final
{
public:
    explicit QuitSignals (std::function<void()> onQuitRequest);
    ~QuitSignals();

    QuitSignals (const QuitSignals&) = delete;
    QuitSignals& operator= (const QuitSignals&) = delete;

private:
    std::function<void()> onQuitRequest;
};

} // namespace tarnwick
