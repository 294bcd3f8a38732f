#pragma once

// JUCE's plug-in wrappers make an X connection as they start their message thread, whether
// or not an editor is ever shown; with DISPLAY unset they reach for ":0", whatever server is
// there, and Xlib ends the host when that server goes away. A plug-in loaded without a
// display makes no connection until an editor needs one (see DisplayGetenvWrap.cpp).
namespace plugin_display
{
// Whether an editor is open in this plug-in.
bool editorShown();

// Held by every open editor, so that the connection is made while one is shown.
struct EditorShown
{
    EditorShown();
    ~EditorShown();
};
} // namespace plugin_display
