#pragma once

// JUCE's plug-in wrappers open an X connection as they start their message thread, whether
// or not an editor is ever shown; with DISPLAY unset they reach for ":0", whatever server is
// there, and Xlib ends the host when that server goes away. A plug-in loaded without a
// display gives that connection back until an editor needs one.
namespace plugin_display
{
// From the processor's construction in a plug-in: closes the X connection on the message
// thread when DISPLAY is unset and no editor is open. A named display is left alone.
void releaseIfHeadless();

// Held by every open editor, so that the connection stays while one is shown; the editor's
// window opens a new one as it appears.
struct EditorShown
{
    EditorShown();
    ~EditorShown();
};
} // namespace plugin_display
