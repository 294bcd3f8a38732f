#include "engines/live/live_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <vector>

// Counts every allocation of this program, so a test can see that process() makes none.
namespace
{
std::atomic<long> allocations { 0 };
}

void* operator new (std::size_t size)
{
    ++allocations;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size) { return operator new (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

namespace
{
using glimmerdun::LiveOctaveDSP;
constexpr double pi = 3.14159265358979323846;

struct Gains
{
    float dry, sub, up;
};

constexpr Gains allVoices { 0.7f, 0.6f, 0.5f };
constexpr Gains subAlone { 0.0f, 1.0f, 0.0f };
constexpr Gains upAlone { 0.0f, 0.0f, 1.0f };
constexpr Gains dryAlone { 1.0f, 0.0f, 0.0f };

// Runs channels through a prepared engine in blocks of the given sizes, cycled.
void run (LiveOctaveDSP& e, std::vector<std::vector<float>>& channels, Gains g, const std::vector<int>& blocks)
{
    const auto n = channels[0].size();
    std::vector<float> gd (4096, g.dry), gs (4096, g.sub), gu (4096, g.up);
    size_t done = 0;
    for (size_t b = 0; done < n; ++b)
    {
        const int size = (int) std::min<size_t> ((size_t) blocks[b % blocks.size()], n - done);
        float* io[2] = { channels[0].data() + done, channels.back().data() + done };
        e.process (io, (int) channels.size(), size, gd.data(), gs.data(), gu.data());
        done += (size_t) size;
    }
}

std::vector<std::vector<float>> render (double rate, std::vector<std::vector<float>> channels, Gains g,
                                        const std::vector<int>& blocks = { 64 })
{
    LiveOctaveDSP e;
    e.prepare (rate);
    run (e, channels, g, blocks);
    return channels;
}

std::vector<float> tone (double rate, double seconds, std::initializer_list<double> freqs, double amp = 0.25)
{
    std::vector<float> x ((size_t) (seconds * rate));
    for (size_t i = 0; i < x.size(); ++i)
        for (double f : freqs)
            x[i] += (float) (amp * std::sin (2.0 * pi * f * (double) i / rate));
    return x;
}

// A guitar-like signal: plucked harmonic notes one after another, with a little noise.
std::vector<float> plucks (double rate, double seconds, uint32_t seed)
{
    std::vector<float> x ((size_t) (seconds * rate));
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> noise (-0.01, 0.01);
    const double notes[] = { 82.41, 110.0, 146.83, 196.0, 246.94, 329.63 };
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = (double) i / rate;
        const int note = (int) (t / 0.3);
        const double since = t - 0.3 * note;
        const double f = notes[note % 6];
        double v = 0.0;
        for (int k = 1; k <= 8; ++k)
            v += std::sin (2.0 * pi * f * k * since) / k;
        x[i] = (float) (0.2 * v * std::exp (-4.0 * since) + noise (random));
    }
    return x;
}

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

// Amplitude and frequency of the strongest partial near f over x[from, to), by a Hann-windowed
// correlation refined with the phase slope.
struct Partial
{
    double amplitude, frequency;
};

Partial measure (const std::vector<float>& x, size_t from, size_t to, double rate, double f)
{
    const auto n = to - from;
    const auto correlate = [&] (size_t a, size_t len)
    {
        std::complex<double> s = 0.0, w = 0.0;
        for (size_t i = 0; i < len; ++i)
        {
            const double h = 0.5 - 0.5 * std::cos (2.0 * pi * (double) i / (double) len);
            s += h * (double) x[a + i] * std::polar (1.0, -2.0 * pi * f * (double) (a + i) / rate);
            w += h;
        }
        return 2.0 * s / w;
    };
    const auto first = correlate (from, n / 2), second = correlate (from + n / 2, n / 2);
    const double drift = std::arg (second / first) / (2.0 * pi * (double) (n / 2) / rate);
    return { std::abs (correlate (from, n)), f + drift };
}

double cents (double f, double expected) { return 1200.0 * std::log2 (f / expected); }
} // namespace

//==============================================================================
TEST (LiveEngine, AnyBlockPartitionGivesTheSameBits)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        const std::vector<std::vector<float>> input { plucks (rate, 1.5, 1), plucks (rate, 1.5, 2) };
        const auto reference = render (rate, input, allVoices, { 64 });

        std::mt19937 random (7);
        std::uniform_int_distribution<int> size (0, 700);
        std::vector<int> randomBlocks;
        for (int i = 0; i < 400; ++i)
            randomBlocks.push_back (i % 50 == 0 ? 4096 : size (random));

        for (const auto& blocks : { std::vector<int> { 1 }, std::vector<int> { 4096 }, randomBlocks })
        {
            const auto out = render (rate, input, allVoices, blocks);
            EXPECT_TRUE (sameBits (out[0], reference[0]) && sameBits (out[1], reference[1]))
                << "blocks of " << blocks[0] << (blocks.size() > 1 ? " and others" : "");
        }
    }
}

TEST (LiveEngine, SilenceGivesExactZerosFromResetAndAfterTheTail)
{
    for (const double rate : { 1000.0, 44100.0, 48000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        LiveOctaveDSP e;
        e.prepare (rate);
        const auto tail = (size_t) std::ceil (e.tailSeconds() * rate);

        std::vector<std::vector<float>> silence { std::vector<float> ((size_t) rate / 2), std::vector<float> ((size_t) rate / 2) };
        run (e, silence, allVoices, { 64 });
        for (const auto& c : silence)
            for (float v : c)
                ASSERT_EQ (v, 0.0f);

        // Music, then silence: from tailSeconds after the last non-zero sample on, exact zeros.
        auto music = plucks (rate, 1.0, 3);
        const size_t last = music.size();
        music.resize (last + tail + (size_t) rate / 4, 0.0f);
        std::vector<std::vector<float>> io { music, music };
        run (e, io, allVoices, { 333 });
        for (const auto& c : io)
            for (size_t i = last + tail; i < c.size(); ++i)
                ASSERT_EQ (c[i], 0.0f) << "at " << i - last << " samples after the last input";
    }
}

// After a burst of huge samples, both octaves of a tone are back at their level within 100 ms.
TEST (LiveEngine, ComesBackWithin100msAfterHugeInput)
{
    const double rate = 48000.0, f = 220.0;
    const auto after = tone (rate, 0.5, { f });
    const auto from = (size_t) (0.1 * rate), to = (size_t) (0.3 * rate);

    for (const float huge : { 1e30f, 3.4e38f, -3.4e38f, 1e6f })
    {
        SCOPED_TRACE (huge);
        for (const auto& [gains, ratio] : { std::pair { subAlone, 0.5 }, std::pair { upAlone, 2.0 } })
        {
            LiveOctaveDSP e;
            e.prepare (rate);
            std::vector<float> burst ((size_t) (0.05 * rate));
            for (size_t i = 0; i < burst.size(); ++i)
                burst[i] = (i % 3 == 0) ? huge : -huge * 0.5f;
            std::vector<std::vector<float>> io { burst };
            run (e, io, gains, { 64 });

            std::vector<std::vector<float>> out { after };
            run (e, out, gains, { 64 });
            for (float v : out[0])
                ASSERT_TRUE (std::isfinite (v));
            const auto octave = measure (out[0], from, to, rate, f * ratio);
            EXPECT_NEAR (20.0 * std::log10 (octave.amplitude / 0.25), 0.0, 1.0) << "ratio " << ratio;
        }
    }
}

TEST (LiveEngine, MonoIsTheFirstChannelOfEqualStereoAndResetIsAFreshEngine)
{
    const double rate = 44100.0;
    const auto x = plucks (rate, 1.0, 4);
    const auto stereo = render (rate, { x, x }, allVoices, { 100 });
    const auto mono = render (rate, { x }, allVoices, { 100 });
    EXPECT_TRUE (sameBits (mono[0], stereo[0]));
    EXPECT_TRUE (sameBits (stereo[1], stereo[0]));

    // An engine that has played something, then reset, and one prepared at another rate first.
    LiveOctaveDSP used;
    used.prepare (rate);
    std::vector<std::vector<float>> before { plucks (rate, 0.7, 5), plucks (rate, 0.7, 6) };
    run (used, before, allVoices, { 64 });
    used.reset();
    std::vector<std::vector<float>> again { x, x };
    run (used, again, allVoices, { 100 });
    EXPECT_TRUE (sameBits (again[0], stereo[0]));

    LiveOctaveDSP moved;
    moved.prepare (96000.0);
    moved.prepare (rate);
    std::vector<std::vector<float>> third { x, x };
    run (moved, third, allVoices, { 100 });
    EXPECT_TRUE (sameBits (third[0], stereo[0]));
}

TEST (LiveEngine, DryPathIsTheInputDelayedByTheLatency)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        LiveOctaveDSP e;
        e.prepare (rate);
        const auto latency = (size_t) e.latencySamples();
        EXPECT_LE (latency, 64u);
        const auto x = plucks (rate, 0.5, 8);
        auto io = std::vector<std::vector<float>> { x };
        run (e, io, dryAlone, { 64 });
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ (io[0][i], i >= latency ? x[i - latency] : 0.0f) << i;
    }
}

// A sine's octaves: each at the sine's level, in tune, at the rates of a studio and an odd one.
TEST (LiveEngine, OctavesOfASineAreInTuneAndAtItsLevel)
{
    struct Case
    {
        double rate, f;
    };
    const Case cases[] = { { 48000.0, 41.2 }, { 48000.0, 220.0 }, { 48000.0, 1318.5 },
                           { 44100.0, 82.4 }, { 44100.0, 659.3 }, { 96000.0, 164.8 }, { 8000.0, 440.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, note " << c.f);
        const auto x = tone (c.rate, 1.5, { c.f }, 0.25);
        const auto from = (size_t) (0.6 * c.rate), to = (size_t) (1.4 * c.rate);

        const auto sub = measure (render (c.rate, { x }, subAlone)[0], from, to, c.rate, c.f / 2);
        const auto up = measure (render (c.rate, { x }, upAlone)[0], from, to, c.rate, c.f * 2);
        EXPECT_NEAR (cents (sub.frequency, c.f / 2), 0.0, 3.0);
        EXPECT_NEAR (cents (up.frequency, c.f * 2), 0.0, 3.0);
        EXPECT_NEAR (20.0 * std::log10 (sub.amplitude / 0.25), 0.0, 1.0);
        EXPECT_NEAR (20.0 * std::log10 (up.amplitude / 0.25), 0.0, 1.0);
    }
}

TEST (LiveEngine, ProcessAndResetNeverAllocate)
{
    const double rate = 48000.0;
    LiveOctaveDSP e;
    e.prepare (rate);
    std::vector<std::vector<float>> io { plucks (rate, 2.0, 9), plucks (rate, 2.0, 10) };
    io[0][1000] = 3.4e38f;      // and a huge sample on the way
    std::vector<float> gd (4096, 0.5f), gs (4096, 0.5f), gu (4096, 0.5f);

    const long before = allocations.load();
    size_t done = 0;
    for (int size : { 1, 64, 4096, 0, 513 })
        for (int i = 0; i < 20 && done + (size_t) size <= io[0].size(); ++i)
        {
            float* ch[2] = { io[0].data() + done, io[1].data() + done };
            e.process (ch, 2, size, gd.data(), gs.data(), gu.data());
            e.process (ch, 1, 0, gd.data(), gs.data(), gu.data());
            done += (size_t) size;
        }
    e.reset();
    EXPECT_EQ (allocations.load() - before, 0);

    // The counter does see allocations.
    auto p = std::make_unique<int> (3);
    EXPECT_GT (allocations.load() - before, 0);
}
