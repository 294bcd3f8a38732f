// JUCE's X11 classes, which the wrappers' message thread creates.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "PluginDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdlib>

namespace plugin_display
{
namespace
{
std::atomic<int> editorsShown { 0 };

bool displayNamed()
{
    const auto* name = std::getenv ("DISPLAY");
    return name != nullptr && *name != '\0';
}
} // namespace

void releaseIfHeadless()
{
    if (displayNamed())
        return;

    // On the message thread, where JUCE uses the connection and where editors are made.
    juce::MessageManager::callAsync ([]
    {
        if (editorsShown.load() == 0 && juce::XWindowSystem::getInstanceWithoutCreating() != nullptr)
            juce::XWindowSystem::deleteInstance();
    });
}

EditorShown::EditorShown()  { ++editorsShown; }
EditorShown::~EditorShown() { --editorsShown; }
} // namespace plugin_display
