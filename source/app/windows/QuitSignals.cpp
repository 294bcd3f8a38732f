#include "QuitSignals.h"

#include <juce_events/juce_events.h>

#include <windows.h>

#include <atomic>
#include <cstdio>

namespace tarnwick
{
namespace
{

std::atomic<QuitSignals*> current { nullptr };
std::function<void()>* currentRequest = nullptr;   // message thread only

// Set once the app has shut down; never closed, since a handler may wait on it until exit.
HANDLE shutDown = nullptr;

BOOL WINAPI onConsoleControl (DWORD event)
{
    switch (event)
    {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            break;
        default:
            return FALSE;
    }

    juce::MessageManager::callAsync ([]
    {
        if (current.load() != nullptr && currentRequest != nullptr)
            (*currentRequest)();
    });

    // Windows ends the process when this returns from these three (after about 5 s anyway).
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        ::WaitForSingleObject (shutDown, 4500);

    return TRUE;
}

bool hasHandle (DWORD which)
{
    const auto handle = ::GetStdHandle (which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// A program of the Windows subsystem gets no console of its own: it takes the one of the
// console that started it, if any, and writes there unless its output goes elsewhere.
void attachToParentConsole()
{
    const auto hadOutput = hasHandle (STD_OUTPUT_HANDLE);
    const auto hadErrors = hasHandle (STD_ERROR_HANDLE);

    if (::GetConsoleWindow() == nullptr && ! ::AttachConsole (ATTACH_PARENT_PROCESS))
        return;

    if (! hadOutput)
        std::freopen ("CONOUT$", "w", stdout);

    if (! hadErrors)
        std::freopen ("CONOUT$", "w", stderr);
}

} // namespace

QuitSignals::QuitSignals (std::function<void()> onQuit)
    : onQuitRequest (std::move (onQuit))
{
    if (shutDown == nullptr)
        shutDown = ::CreateEventW (nullptr, TRUE, FALSE, nullptr);

    currentRequest = &onQuitRequest;
    current = this;

    attachToParentConsole();

    // Ctrl+C reaches the handlers even where the process was started with it ignored (Wine
    // starts a program that has no console so).
    ::SetConsoleCtrlHandler (nullptr, FALSE);
    ::SetConsoleCtrlHandler (onConsoleControl, TRUE);
}

QuitSignals::~QuitSignals()
{
    current = nullptr;
    currentRequest = nullptr;

    if (shutDown != nullptr)
        ::SetEvent (shutDown);
}

} // namespace tarnwick
