#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace tarnwick
{

/** The app's settings file (~/.config/Tarnwick.settings), opened so that nothing in it
    is lost or can stop the app.

    A file that JUCE cannot read would be replaced by a default one at the next save: it
    is moved aside first, beside itself as "Tarnwick.settings.unreadable-<time>", and
    that is said once on stderr. A saved state ("filterState") that does not decode is
    dropped, saying so, and the app starts with its default state.

    It is the one file JUCE's default standalone app uses, without JUCE's fallback to a
    "common" settings file (on Linux that resolves to this same file again).
*/
namespace AppSettings
{
    std::unique_ptr<juce::PropertiesFile> open (const juce::String& applicationName);
}

} // namespace tarnwick
