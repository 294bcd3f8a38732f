#pragma once

#include <functional>

namespace tarnwick
{

/** Turns a console's Ctrl+C, Ctrl+Break and close into a call on the message thread.

    The app is a Windows (GUI) program: started from a console it attaches to that console,
    so its messages show there and the console's control events reach it. The handler,
    which Windows runs on a thread of its own, posts onQuitRequest to the message thread, so
    the app quits the way a window close does, with everything saved. Windows ends the
    process as soon as the handler of a console close, log-off or shut-down returns: that
    handler waits, a few seconds at most, until this object is gone (the app has shut down).
    Create it on the message thread, once. A window close and WM_CLOSE (taskkill without /f)
    go through JUCE's own window close.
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
