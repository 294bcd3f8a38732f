// The render loop, and the progress bar it shows on a terminal.

#include "render_loop.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace renderer
{
namespace
{
class ProgressBar
{
public:
    explicit ProgressBar (bool shown) : visible (shown) {}

    ~ProgressBar() { finish(); }

    void update (double fraction)
    {
        if (! visible)
            return;

        const auto percent = (int) (juce::jlimit (0.0, 1.0, fraction) * 100.0);
        if (percent == lastPercent)
            return;
        lastPercent = percent;

        constexpr int width = 40;
        char bar[width + 1];
        const auto filled = percent * width / 100;
        for (int i = 0; i < width; ++i)
            bar[i] = i < filled ? '#' : '-';
        bar[width] = '\0';

        std::fprintf (stderr, "\rrendering [%s] %3d%%", bar, percent);
        std::fflush (stderr);
        open = true;
    }

    // Ends the bar's line so that a following message starts on a line of its own.
    void finish()
    {
        if (open)
            std::fputc ('\n', stderr);
        open = false;
    }

private:
    bool visible;
    bool open = false;
    int lastPercent = -1;
};

// Converts floats to 32-bit ints whose top `bits` bits hold the sample, rounded to nearest;
// JUCE's own float-to-int path truncates, which biases every sample by half a step.
// Limiting before rounding gives the same: a sample beyond the range rounds onto its edge. Halves
// round away from zero: y + 0.5 (or - 0.5) is exact for a float times a power of two, so truncating
// it rounds as std::round does. Without branches, so that the loop runs as vectors.
void toInt (const float* source, int* destination, int numSamples, int bits)
{
    const double scale = (double) (1 << (bits - 1));
    const double step = (double) (1LL << (32 - bits));

    for (int i = 0; i < numSamples; ++i)
    {
        const double y = std::min (scale - 1.0, std::max (-scale, (double) source[i] * scale));
        destination[i] = (int) ((double) (int) (y + std::copysign (0.5, y)) * step);
    }
}
} // namespace

RenderResult render (ClassicProcessor& processor, AudioInput& input, juce::AudioFormatWriter& writer,
                     const Options& options, const volatile std::sig_atomic_t& interrupted,
                     juce::int64& framesWritten)
{
    framesWritten = 0;
    const auto numChannels = input.getNumChannels();
    const auto sampleRate = input.getSampleRate();

    const auto channelSet = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet);
    layout.outputBuses.add (channelSet);
    if (! processor.setBusesLayout (layout))
        return RenderResult::layoutRefused;

    const auto blockSize = options.blockSize;
    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    // After IN ends, silence is fed until its last sample has come out: the latency, and with
    // --tail or --keep-latency the rest of the decay. Without --keep-latency the first
    // `latency` output samples are dropped, so OUT lines up with IN.
    const juce::int64 latency = processor.getLatencySamples();
    const juce::int64 decay = options.tail || options.keepLatency ? processor.getReachSamples() - latency : 0;
    juce::int64 silenceLeft = latency + decay;
    juce::int64 toSkip = options.keepLatency ? 0 : latency;

    juce::AudioBuffer<float> block (numChannels, blockSize);
    std::vector<int> intSamples ((size_t) (numChannels * blockSize));
    const int* outChannels[3] = {};
    float* inChannels[2] = {};
    juce::MidiBuffer midi;

    ProgressBar progress (! options.quiet && isatty (STDERR_FILENO) == 1);
    auto inputEnded = false;

    for (;;)
    {
        if (interrupted != 0)
            return RenderResult::interrupted;

        int n = 0;
        while (! inputEnded && n < blockSize)
        {
            for (int c = 0; c < numChannels; ++c)
                inChannels[c] = block.getWritePointer (c) + n;

            const auto got = input.read (inChannels, blockSize - n);
            if (got < 0 || (got == 0 && ! input.finish()))
                return RenderResult::inputFailed;

            inputEnded = got == 0;
            n += got;
        }

        if (inputEnded)
        {
            const auto silence = (int) juce::jmin ((juce::int64) (blockSize - n), silenceLeft);
            for (int c = 0; c < numChannels; ++c)
                juce::FloatVectorOperations::clear (block.getWritePointer (c) + n, silence);
            n += silence;
            silenceLeft -= silence;
        }

        if (n == 0)
            break;

        for (int c = 0; c < numChannels; ++c)
            inChannels[c] = block.getWritePointer (c);

        juce::AudioBuffer<float> view (inChannels, numChannels, n);
        processor.processBlock (view, midi);

        const auto skipped = (int) juce::jmin (toSkip, (juce::int64) n);
        toSkip -= skipped;
        const auto count = n - skipped;

        if (count > 0)
        {
            if (options.bits == 32)
            {
                for (int c = 0; c < numChannels; ++c)
                    outChannels[c] = reinterpret_cast<const int*> (view.getReadPointer (c, skipped));
            }
            else
            {
                for (int c = 0; c < numChannels; ++c)
                {
                    auto* ints = intSamples.data() + c * blockSize;
                    toInt (view.getReadPointer (c, skipped), ints, count, options.bits);
                    outChannels[c] = ints;
                }
            }

            if (! writer.write (outChannels, count))
                return RenderResult::writeFailed;
            framesWritten += count;
        }

        progress.update (inputEnded ? 1.0 : input.getProgress());
    }

    processor.releaseResources();
    return RenderResult::done;
}
} // namespace renderer
