// Windows: a plug-in's message thread makes no connection to a display server, so nothing is
// held back here. What is here is a repaint pump for systems whose vertical blank never comes.
//
// JUCE 7.0.5's Windows windows only collect repaint requests; a thread per monitor waits for
// the vertical blank (IDXGIOutput::WaitForVBlank) and only then invalidates the collected
// areas (HWNDComponentPeer::onVBlank, juce_win32_Windowing.cpp). Where that wait fails (Wine 8
// without a GPU: its WaitForVBlank is a stub that returns E_NOTIMPL), the thread sleeps and
// tries again for ever, and no window of the module repaints after its first paint. While an
// editor is open, the pump watches every window of this module for vertical blanks; when none
// has come for a quarter of a second, it hands each window's pending repaints to Windows
// itself, about 60 times a second. Where the blanks come (Windows with a display driver) it
// does nothing.
#include "PluginDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <set>

namespace plugin_display
{
namespace
{
std::atomic<int> editorsShown { 0 };

class RepaintPump final : private juce::Timer,
                          private juce::ComponentPeer::VBlankListener
{
public:
    RepaintPump()           { startTimer (15); }

    ~RepaintPump() override
    {
        stopTimer();

        for (auto* peer : watched)
            if (juce::ComponentPeer::isValidPeer (peer))
                peer->removeVBlankListener (this);
    }

    static constexpr juce::uint32 blankTimeoutMs = 250;

private:
    void onVBlank() override { lastBlank = juce::Time::getMillisecondCounter(); }

    void timerCallback() override
    {
        watchNewWindows();

        if (juce::Time::getMillisecondCounter() - lastBlank < blankTimeoutMs)
            return;

        for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
            if (auto* peer = juce::ComponentPeer::getPeer (i))
                peer->performAnyPendingRepaintsNow();
    }

    void watchNewWindows()
    {
        for (auto it = watched.begin(); it != watched.end();)
            it = juce::ComponentPeer::isValidPeer (*it) ? std::next (it) : watched.erase (it);

        for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
            if (auto* peer = juce::ComponentPeer::getPeer (i); watched.insert (peer).second)
                peer->addVBlankListener (this);
    }

    std::set<juce::ComponentPeer*> watched;
    juce::uint32 lastBlank = juce::Time::getMillisecondCounter() - blankTimeoutMs;
};

std::unique_ptr<RepaintPump> pump;   // message thread only
} // namespace

bool editorShown() { return editorsShown.load() > 0; }

EditorShown::EditorShown()
{
    if (editorsShown++ == 0)
        pump = std::make_unique<RepaintPump>();
}

EditorShown::~EditorShown()
{
    if (--editorsShown == 0)
        pump = nullptr;
}
} // namespace plugin_display
