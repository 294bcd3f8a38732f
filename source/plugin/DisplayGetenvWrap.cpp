// Linked into the VST3 and LV2 plug-ins only, in place of getenv for the code inside them
// (-Wl,--wrap=getenv): while no editor is open, an unset DISPLAY reads as ":", a name that
// Xlib refuses without connecting anywhere, so that JUCE's message thread does not fall back
// to ":0". Every other variable, and DISPLAY once an editor is open, reads as it is.
#include "PluginDisplay.h"

#include <cstring>

extern "C" char* __real_getenv (const char* name);

extern "C" char* __wrap_getenv (const char* name)
{
    auto* value = __real_getenv (name);

    if ((value == nullptr || *value == '\0') && std::strcmp (name, "DISPLAY") == 0 && ! plugin_display::editorShown())
    {
        static char noDisplay[] = ":";
        return noDisplay;
    }

    return value;
}
