#pragma once

#include <cstddef>

// Whether outside bytes (from a host, a settings file or a state file) hold exactly one value tree
// in JUCE's binary format, written as JUCE writes one, that juce::ValueTree::readFromData reads
// as it was written. Walks the bytes without building anything.
bool isWholeValueTree (const void* data, std::size_t size);
