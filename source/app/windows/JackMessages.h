#pragma once

#include <juce_core/juce_core.h>

namespace tarnwick
{

/** On Windows the app has no JACK device type (its audio is WASAPI or DirectSound), so no
    libjack lines are ever held back: both calls do nothing.
*/
namespace JackMessages
{
    inline void holdBack() {}
    inline juce::StringArray release() { return {}; }
}

} // namespace tarnwick
