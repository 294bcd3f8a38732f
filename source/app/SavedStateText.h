#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace tarnwick
{

/** The processor's state as JUCE's standalone app keeps it in its settings file: JUCE's
    own Base64 form, "<byte count>.<characters>" (MemoryBlock::toBase64Encoding).

    JUCE's reader takes the byte count on trust and allocates it first, so a count of -1
    or 4294967295 aborts the app. This reads the text in our own code: the count must be
    the one the characters carry, so nothing larger than the text is ever allocated.
*/
namespace SavedStateText
{
    /** The bytes, or nothing when the text is not exactly what JUCE writes for them. */
    std::optional<juce::MemoryBlock> decode (const juce::String& text);
}

} // namespace tarnwick
