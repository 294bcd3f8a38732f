// JUCE's X11 classes, which the wrappers' message thread creates.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "PluginDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

namespace plugin_display
{
namespace
{
std::atomic<int> editorsShown { 0 };
} // namespace

bool editorShown() { return editorsShown.load() > 0; }

EditorShown::EditorShown()
{
    ++editorsShown;

    // The window system that the message thread made while no editor was open has no
    // display; the editor's window makes one that has.
    if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating())
        if (! windowSystem->isX11Available())
            juce::XWindowSystem::deleteInstance();
}

EditorShown::~EditorShown() { --editorsShown; }
} // namespace plugin_display
