// Linked into the Linux app only, in place of juce::Thread::wait for the code that calls it from
// another part of JUCE (-Wl,--wrap=_ZNK4juce6Thread4waitEi), which is JUCE's timer thread.
//
// That thread wakes at least every 100 ms, timers or not, to keep Time's approximate counter
// fresh (juce_Timer.cpp: wait (jlimit (1, 100, timeUntilFirstTimer))), and a machine otherwise
// idle wakes a core for each. A wait of that full 100 ms (no timer is due sooner) is given a
// timer slack of the face's poll period, so that the kernel ends it with the poll's own wake-up;
// a shorter wait (a timer due sooner: repaints while the face moves) keeps the thread's slack.
#include "PluginEditor.h"

#include <juce_core/juce_core.h>

#include <sys/prctl.h>

extern "C" bool __real__ZNK4juce6Thread4waitEi (const juce::Thread* thread, int milliseconds);

extern "C" bool __wrap__ZNK4juce6Thread4waitEi (const juce::Thread* thread, int milliseconds)
{
    constexpr int longestTimerWaitMs = 100;
    constexpr long idleSlackNs = 1000000000L / ClassicEditor::pollHz;

    // Asked once per thread: whether this is JUCE's timer thread waiting for itself, and the
    // slack that it started with.
    thread_local const bool isTimerThread = thread == juce::Thread::getCurrentThread()
                                            && thread->getThreadName() == "JUCE Timer";
    thread_local const long ownSlackNs = isTimerThread ? (long) ::prctl (PR_GET_TIMERSLACK, 0, 0, 0, 0) : 0;
    thread_local long slackNs = ownSlackNs;

    if (isTimerThread && ownSlackNs > 0)
    {
        const auto wanted = milliseconds >= longestTimerWaitMs ? idleSlackNs : ownSlackNs;
        if (wanted != slackNs && ::prctl (PR_SET_TIMERSLACK, wanted, 0, 0, 0) == 0)
            slackNs = wanted;
    }

    return __real__ZNK4juce6Thread4waitEi (thread, milliseconds);
}
