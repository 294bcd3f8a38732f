// Windows: a plug-in's message thread makes no connection to a display server, so there is
// nothing to hold back; only the count of open editors is kept.
#include "PluginDisplay.h"

#include <atomic>

namespace plugin_display
{
namespace
{
std::atomic<int> editorsShown { 0 };
} // namespace

bool editorShown() { return editorsShown.load() > 0; }

EditorShown::EditorShown()  { ++editorsShown; }
EditorShown::~EditorShown() { --editorsShown; }
} // namespace plugin_display
