// The render loop, the threads that run the channels, and the progress bar it shows on a terminal.

#include "render_loop.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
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
// One channel of the file on a thread of its own: runs a chunk through its processor in the
// render's blocks, in place, while the main thread reads and writes.
class ChannelThread
{
public:
    ChannelThread (ClassicProcessor& channelProcessor, int blockSize)
        : processor (channelProcessor), block (blockSize), thread ([this] { work(); })
    {
    }

    ~ChannelThread()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            quit = true;
        }
        changed.notify_all();
        thread.join();
    }

    void start (float* samples, int count)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            job = samples;
            jobLength = count;
        }
        changed.notify_all();
    }

    // Waits until the chunk given last is done.
    void finish()
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [this] { return job == nullptr; });
    }

private:
    void work()
    {
        juce::MidiBuffer midi;

        for (;;)
        {
            std::unique_lock<std::mutex> lock (mutex);
            changed.wait (lock, [this] { return job != nullptr || quit; });
            if (job == nullptr)
                return;

            auto* samples = job;
            const auto length = jobLength;
            lock.unlock();

            for (int i = 0; i < length; i += block)
            {
                float* channel[1] = { samples + i };
                juce::AudioBuffer<float> view (channel, 1, std::min (block, length - i));
                processor.processBlock (view, midi);
            }

            lock.lock();
            job = nullptr;
            lock.unlock();
            changed.notify_all();
        }
    }

    ClassicProcessor& processor;
    const int block;
    std::mutex mutex;
    std::condition_variable changed;
    float* job = nullptr;
    int jobLength = 0;
    bool quit = false;
    std::thread thread;     // last: it starts once the rest is made
};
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

    // The channels of a file never mix in the effect: each runs through a mono processor of its
    // own, with the settings of the one given, on a thread of its own, to the same bits.
    juce::MemoryBlock settings;
    processor.getStateInformation (settings);
    std::vector<std::unique_ptr<ClassicProcessor>> channelProcessors;
    const auto blockSize = options.blockSize;

    for (int c = 0; c < numChannels; ++c)
    {
        auto p = std::make_unique<ClassicProcessor> (processor.edition);
        p->setStateInformation (settings.getData(), (int) settings.getSize());

        juce::AudioProcessor::BusesLayout mono;
        mono.inputBuses.add (juce::AudioChannelSet::mono());
        mono.outputBuses.add (juce::AudioChannelSet::mono());
        if (! p->setBusesLayout (mono))
            return RenderResult::layoutRefused;

        p->setNonRealtime (true);
        p->setRateAndBufferSizeDetails (sampleRate, blockSize);
        p->prepareToPlay (sampleRate, blockSize);
        channelProcessors.push_back (std::move (p));
    }

    // After IN ends, silence is fed until its last sample has come out: the latency, and with
    // --tail or --keep-latency the rest of the decay. Without --keep-latency the first
    // `latency` output samples are dropped, so OUT lines up with IN.
    const auto& first = *channelProcessors.front();
    const juce::int64 latency = first.getLatencySamples();
    const juce::int64 decay = options.tail || options.keepLatency ? first.getReachSamples() - latency : 0;
    juce::int64 silenceLeft = latency + decay;
    juce::int64 toSkip = options.keepLatency ? 0 : latency;

    // In chunks of whole blocks: while the channels' threads run one chunk, the next is read and
    // the one before is written.
    const int chunkSize = std::max (1, 32768 / blockSize) * blockSize;
    juce::AudioBuffer<float> chunks[2] = { juce::AudioBuffer<float> (numChannels, chunkSize),
                                           juce::AudioBuffer<float> (numChannels, chunkSize) };
    std::vector<int> intSamples ((size_t) (numChannels * chunkSize));
    const int* outChannels[3] = {};
    float* inChannels[2] = {};

    std::vector<std::unique_ptr<ChannelThread>> threads;
    for (auto& p : channelProcessors)
        threads.push_back (std::make_unique<ChannelThread> (*p, blockSize));

    ProgressBar progress (! options.quiet && isatty (STDERR_FILENO) == 1);
    auto inputEnded = false;

    // Fills a chunk with blocks as the processor takes them: whole blocks of IN, then silence
    // until its last sample is out. Returns the samples in it, or -1 if IN broke.
    const auto readChunk = [&] (juce::AudioBuffer<float>& chunk)
    {
        int filled = 0;

        while (filled < chunkSize)
        {
            int n = 0;
            while (! inputEnded && n < blockSize)
            {
                for (int c = 0; c < numChannels; ++c)
                    inChannels[c] = chunk.getWritePointer (c) + filled + n;

                const auto got = input.read (inChannels, blockSize - n);
                if (got < 0 || (got == 0 && ! input.finish()))
                    return -1;

                inputEnded = got == 0;
                n += got;
            }

            if (inputEnded)
            {
                const auto silence = (int) juce::jmin ((juce::int64) (blockSize - n), silenceLeft);
                for (int c = 0; c < numChannels; ++c)
                    juce::FloatVectorOperations::clear (chunk.getWritePointer (c) + filled + n, silence);
                n += silence;
                silenceLeft -= silence;
            }

            filled += n;
            if (n < blockSize)
                break;
        }

        return filled;
    };

    // Writes a chunk that the threads have run, without the first `latency` samples of the file.
    const auto writeChunk = [&] (juce::AudioBuffer<float>& chunk, int n)
    {
        const auto skipped = (int) juce::jmin (toSkip, (juce::int64) n);
        toSkip -= skipped;
        const auto count = n - skipped;

        if (count <= 0)
            return true;

        for (int c = 0; c < numChannels; ++c)
        {
            if (options.bits == 32)
            {
                outChannels[c] = reinterpret_cast<const int*> (chunk.getReadPointer (c, skipped));
            }
            else
            {
                auto* ints = intSamples.data() + c * chunkSize;
                toInt (chunk.getReadPointer (c, skipped), ints, count, options.bits);
                outChannels[c] = ints;
            }
        }

        if (! writer.write (outChannels, count))
            return false;

        framesWritten += count;
        return true;
    };

    int running = 0;    // samples of the chunk the threads have
    int next = 0;

    for (;;)
    {
        if (interrupted != 0)
            return RenderResult::interrupted;

        const auto n = readChunk (chunks[next]);
        if (n < 0)
            return RenderResult::inputFailed;

        for (auto& t : threads)
            t->finish();

        for (int c = 0; c < numChannels && n > 0; ++c)
            threads[(size_t) c]->start (chunks[next].getWritePointer (c), n);

        if (running > 0 && ! writeChunk (chunks[1 - next], running))
            return RenderResult::writeFailed;

        progress.update (inputEnded ? 1.0 : input.getProgress());

        if (n == 0)
            break;

        running = n;
        next = 1 - next;
    }

    threads.clear();
    for (auto& p : channelProcessors)
        p->releaseResources();

    return RenderResult::done;
}
} // namespace renderer
