#pragma once

#include <juce_core/juce_core.h>

namespace tarnwick
{

/** libjack's error and info lines, held back while JUCE only looks for a JACK server.

    JUCE's device manager opens a JACK client at every start to list JACK's ports, and
    without a server libjack prints five lines of errors for each try. Between holdBack()
    and release() those lines are kept instead (the last few, in fixed storage: libjack
    may call from its own threads); release() hands them over and lets libjack print
    again. The library is opened by the name JUCE opens it by, so both reach the same
    copy. Call both on the message thread.
*/
namespace JackMessages
{
    void holdBack();
    juce::StringArray release();
}

} // namespace tarnwick
