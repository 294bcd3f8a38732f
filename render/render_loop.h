// The render itself: IN, block by block, through the processor and into OUT's writer.

#pragma once

#include "PluginProcessor.h"
#include "audio_input.h"
#include "command_line.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <csignal>

namespace renderer
{
enum class RenderResult
{
    done,
    layoutRefused,   // the processor does not take IN's channels
    inputFailed,     // IN turned out broken: see its getError()
    writeFailed,     // the writer refused a block
    interrupted      // `interrupted` became non-zero
};

// Sets the processor up for IN as a host would, then feeds it IN and the silence after it, and
// writes what it puts out: by default aligned with IN and as long, with --tail and
// --keep-latency longer (see --help). Each channel runs on a thread of its own, through a mono
// processor with the given one's settings; the output is the same as the given one's would be.
// Counts the frames handed to the writer in framesWritten.
RenderResult render (ClassicProcessor& processor, AudioInput& input, juce::AudioFormatWriter& writer,
                     const Options& options, const volatile std::sig_atomic_t& interrupted,
                     juce::int64& framesWritten);
} // namespace renderer
