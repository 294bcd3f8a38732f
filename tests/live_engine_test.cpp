/*
 * Tests the live octave engine through its public calls, and its real FFT on its own. Synthetic
 * notes go through a LiveOctaveDSP in blocks of chosen sizes; the output is then either compared
 * bit for bit with another rendering or measured for level, pitch and onset time. An engine must
 * be prepared before audio is run through it, and it keeps its history between runs, so
 * consecutive runs form one stream until a reset or a new prepare. Tests that need a clean start
 * use render, which makes a fresh engine each time.
 */
#include "engines/live/live_engine.h"
#include "engines/live/live_fft.h"
#include "engines/live/live_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{
using glimmerdun::LiveOctaveDSP;
constexpr double pi = 3.14159265358979323846;

// Linear gains, in the order in which process takes its three gain arrays.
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
    // The first channel sets the length, so all channels must be equally long. The output replaces
    // the input in place.
    const auto n = channels[0].size();
    // The engine takes one gain per sample. These constant arrays are reused for each block, so no
    // block size may exceed 4096.
    std::vector<float> gd (4096, g.dry), gs (4096, g.sub), gu (4096, g.up);
    size_t done = 0;
    for (size_t b = 0; done < n; ++b)
    {
        // The last block is cut to what is left: 1000 samples in blocks of { 64, 1, 300 } end with
        // one of 205. A size of 0 is passed on and advances nothing, so the list needs at least
        // one positive size.
        const int size = (int) std::min<size_t> ((size_t) blocks[b % blocks.size()], n - done);
        // With one channel, back() is also the front, so both pointers name the same buffer and
        // the channel count of 1 tells the engine to use one.
        float* io[2] = { channels[0].data() + done, channels.back().data() + done };
        e.process (io, (int) channels.size(), size, gd.data(), gs.data(), gu.data());
        done += (size_t) size;
    }
}

// Takes the channels by value, so the caller's input survives and can be rendered again for a
// comparison.
std::vector<std::vector<float>> render (double rate, std::vector<std::vector<float>> channels, Gains g,
                                        const std::vector<int>& blocks = { 64 },
                                        const glimmerdun::live::Kernels& kernels = glimmerdun::live::kernelsForThisProcessor())
{
    LiveOctaveDSP e (kernels);
    e.prepare (rate);
    run (e, channels, g, blocks);
    return channels;
}

// The loops of every instruction set this processor runs, the portable ones first.
std::vector<const glimmerdun::live::Kernels*> kernelTables()
{
    std::vector<const glimmerdun::live::Kernels*> tables { &glimmerdun::live::portableKernels };
    // Where the processor has no faster loops, both names refer to the same table. It is then
    // listed once, and the comparison of tables skips itself.
    if (&glimmerdun::live::kernelsForThisProcessor() != tables[0])
        tables.push_back (&glimmerdun::live::kernelsForThisProcessor());
    return tables;
}

// The amplitude holds for each frequency, so several of them add up to a higher peak. All start at
// phase zero.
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
    // The seed changes the noise alone; the notes are the same for each seed. Two channels made
    // with different seeds are therefore alike but never interchangeable in a bitwise comparison.
    std::vector<float> x ((size_t) (seconds * rate));
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> noise (-0.01, 0.01);
    const double notes[] = { 82.41, 110.0, 146.83, 196.0, 246.94, 329.63 };
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = (double) i / rate;
        // A new note starts every 0.3 s and the six repeat after 1.8 s. At t = 0.7 the note is
        // number 2, 146.83 Hz, struck 0.1 s earlier.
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
    // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 differ here.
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
            // The Hann window fades both ends, which keeps other partials from leaking into the
            // result.
            const double h = 0.5 - 0.5 * std::cos (2.0 * pi * (double) i / (double) len);
            // The phase counts from the start of x and not from a. A tone of exactly f therefore
            // gives the same angle in both halves, and any difference comes from a deviation in
            // frequency.
            s += h * (double) x[a + i] * std::polar (1.0, -2.0 * pi * f * (double) (a + i) / rate);
            w += h;
        }
        // Dividing by the window's sum makes this an average, and the factor 2 restores the half
        // of a real sine that lies at the negative frequency. A sine of amplitude 0.25 reads 0.25.
        return 2.0 * s / w;
    };
    const auto first = correlate (from, n / 2), second = correlate (from + n / 2, n / 2);
    // The angle gained between the halves, over the time between them, is the deviation in Hz.
    // With a window of 0.8 s the halves lie 0.4 s apart, so a quarter turn means 0.625 Hz. Beyond
    // half a turn, 1.25 Hz here, the angle wraps and the result is wrong, so f must be close.
    const double drift = std::arg (second / first) / (2.0 * pi * (double) (n / 2) / rate);
    return { std::abs (correlate (from, n)), f + drift };
}

double cents (double f, double expected) { return 1200.0 * std::log2 (f / expected); }

// Milliseconds from start until the partial near fp reaches half its level from 0.5 s to 1 s
// after start: its envelope through a zero-phase Gaussian band-pass (sigma 15 % of fp, at least
// 3 Hz), as bench/live_figures.py measures the onset.
double onsetMs (const std::vector<float>& y, double rate, size_t start, double fp)
{
    // Width of the Gaussian in time, the inverse of its width in frequency. For fp = 41.2 Hz,
    // sigma is 6.18 Hz and sigmaT about 26 ms. The 3 Hz floor takes over below 20 Hz.
    const double sigmaT = 1.0 / (2.0 * pi * std::max (0.15 * fp, 3.0));
    const auto reach = (ptrdiff_t) std::ceil (5.0 * sigmaT * rate);
    std::vector<double> kernel ((size_t) (2 * reach + 1));
    for (ptrdiff_t i = -reach; i <= reach; ++i)
        kernel[(size_t) (i + reach)] = std::exp (-0.5 * std::pow ((double) i / rate / sigmaT, 2.0));

    // The kernel is centred on the sample, so it adds no delay: a tone that starts at full level
    // reads about half of it right at its first sample. Samples outside y are left out of the
    // weight too, which keeps the level correct near the ends.
    const auto envelope = [&] (size_t at)
    {
        std::complex<double> sum = 0.0, weight = 0.0;
        for (ptrdiff_t i = -reach; i <= reach; ++i)
        {
            const auto n = (ptrdiff_t) at + i;
            if (n < 0 || n >= (ptrdiff_t) y.size())
                continue;
            sum += kernel[(size_t) (i + reach)] * (double) y[(size_t) n] * std::polar (1.0, -2.0 * pi * fp * (double) n / rate);
            weight += kernel[(size_t) (i + reach)];
        }
        return 2.0 * std::abs (sum) / std::abs (weight);
    };

    std::vector<double> held;
    // Every 97th sample is enough for a level that hardly changes and saves much time. The signal
    // must last at least 1 s after start.
    for (size_t at = start + (size_t) (0.5 * rate); at < start + (size_t) rate; at += 97)
        held.push_back (envelope (at));
    // The median, so that a few odd readings do not shift the reference level.
    std::nth_element (held.begin(), held.begin() + (ptrdiff_t) held.size() / 2, held.end());
    const double half = 0.5 * held[held.size() / 2];

    for (size_t at = start; at < start + (size_t) (0.05 * rate); ++at)
        if (envelope (at) >= half)
            return 1000.0 * (double) (at - start) / rate;
    // No onset within 50 ms: a value that fails any limit.
    return 1e9;
}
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
        // Empty blocks are among the sizes and must leave the stream unchanged. Every 50th block
        // is a full 4096, the longest that run allows.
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
        // Rounded up, so that the first sample checked is not still inside the promised tail.
        const auto tail = (size_t) std::ceil (e.tailSeconds() * rate);

        std::vector<std::vector<float>> silence { std::vector<float> ((size_t) rate / 2), std::vector<float> ((size_t) rate / 2) };
        run (e, silence, allVoices, { 64 });
        for (const auto& c : silence)
            for (float v : c)
                ASSERT_EQ (v, 0.0f);

        // Music, then silence: from tailSeconds after the last non-zero sample on, exact zeros.
        auto music = plucks (rate, 1.0, 3);
        const size_t last = music.size();
        // Room for the whole tail plus a quarter of a second, in which each sample must be exactly
        // zero.
        music.resize (last + tail + (size_t) rate / 4, 0.0f);
        std::vector<std::vector<float>> io { music, music };
        run (e, io, allVoices, { 333 });
        for (const auto& c : io)
            for (size_t i = last + tail; i < c.size(); ++i)
                ASSERT_EQ (c[i], 0.0f) << "at " << i - last << " samples after the last input";
    }
}

// After a burst of huge samples, both octaves of a tone are back at their level within 100 ms,
// whatever sample the burst ends on.
TEST (LiveEngine, ComesBackWithin100msAfterHugeInput)
{
    const double rate = 48000.0, f = 220.0;
    const auto after = tone (rate, 0.5, { f });
    // Measuring starts 100 ms after the burst, the time allowed for recovery.
    const auto from = (size_t) (0.1 * rate), to = (size_t) (0.3 * rate);

    // The largest values lie just under the float maximum of about 3.403e38, so sums or squares of
    // them overflow. The lengths end the burst on a full or a half sample and at different places
    // in a block of 64: after 32, 33, 35 and 42 samples.
    for (const auto& [huge, length] : { std::pair { 1e30f, 2400 }, std::pair { 3.4e38f, 2401 }, std::pair { -3.4e38f, 2403 },
                                        std::pair { 1e6f, 2410 } })
    {
        SCOPED_TRACE (testing::Message() << huge << ", " << length << " samples");
        for (const auto& [gains, ratio] : { std::pair { subAlone, 0.5 }, std::pair { upAlone, 2.0 } })
        {
            LiveOctaveDSP e;
            e.prepare (rate);
            std::vector<float> burst ((size_t) length);
            for (size_t i = 0; i < burst.size(); ++i)
                burst[i] = (i % 3 == 0) ? huge : -huge * 0.5f;
            std::vector<std::vector<float>> io { burst };
            run (e, io, gains, { 64 });

            std::vector<std::vector<float>> out { after };
            // The same engine without a reset: whatever the burst left in its state meets the
            // tone.
            run (e, out, gains, { 64 });
            for (float v : out[0])
                ASSERT_TRUE (std::isfinite (v));
            // The limit of 1 dB allows amplitudes from about 0.223 to 0.281.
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
    // The engine must treat a channel the same whether or not a second one is present.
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
    // The second prepare must leave nothing behind from the first rate, neither buffer sizes nor
    // coefficients.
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
        // Exact equality: a dry gain of 1 must not alter a sample, and the two silent octaves must
        // add nothing. Before the latency has passed the output is zero.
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
        // Starts after the onset has settled and ends before the signal does. The 0.8 s between
        // also make the frequency reading fine enough.
        const auto from = (size_t) (0.6 * c.rate), to = (size_t) (1.4 * c.rate);

        const auto sub = measure (render (c.rate, { x }, subAlone)[0], from, to, c.rate, c.f / 2);
        const auto up = measure (render (c.rate, { x }, upAlone)[0], from, to, c.rate, c.f * 2);
        // 3 cents are about 0.17 % of the frequency, or 0.19 Hz at 110 Hz.
        EXPECT_NEAR (cents (sub.frequency, c.f / 2), 0.0, 3.0);
        EXPECT_NEAR (cents (up.frequency, c.f * 2), 0.0, 3.0);
        EXPECT_NEAR (20.0 * std::log10 (sub.amplitude / 0.25), 0.0, 1.0);
        EXPECT_NEAR (20.0 * std::log10 (up.amplitude / 0.25), 0.0, 1.0);
    }
}

// The transform of every kernel table against the sum it stands for, at the sizes the
// engine uses between 1 kHz and 1 MHz.
TEST (LiveEngine, RealFFTIsTheDiscreteFourierTransform)
{
    for (const auto* kernels : kernelTables())
        for (const int n : { 256, 2048, 4096, 16384 })
        {
            SCOPED_TRACE (testing::Message() << kernels->name << ", " << n << " points");
            glimmerdun::live::RealFFT fft;
            fft.prepare (n);
            // Bins 0 to n/2 are n/2 + 1 values, one more than each input array holds, so the
            // output arrays are longer.
            std::vector<float> x ((size_t) n), re ((size_t) n / 2), im ((size_t) n / 2), outRe ((size_t) n / 2 + 8), outIm ((size_t) n / 2 + 8);
            std::mt19937 random (5);
            std::uniform_real_distribution<float> value (-1.0f, 1.0f);
            for (auto& v : x)
                v = value (random);
            for (int m = 0; m < n / 2; ++m)
            {
                // The transform takes the n real samples as n/2 complex ones: even samples as real
                // parts, odd ones as imaginary parts.
                re[(size_t) m] = x[(size_t) (2 * m)];
                im[(size_t) m] = x[(size_t) (2 * m + 1)];
            }
            kernels->realFFT (fft.arrays(), re.data(), im.data(), outRe.data(), outIm.data());

            // Both ends of the spectrum, its middle at n/4 and some bins beside them, where an
            // index mistake in a loop's start, end or mirrored half would show.
            for (const int k : { 0, 1, 2, 3, 7, 8, 9, n / 8 + 5, n / 4 - 1, n / 4, n / 2 - 9, n / 2 - 1, n / 2 })
            {
                std::complex<double> sum = 0.0;
                // Reducing k * i modulo n keeps the angle within one turn, so the reference sum
                // stays accurate for high bins.
                for (int i = 0; i < n; ++i)
                    sum += (double) x[(size_t) i] * std::polar (1.0, -2.0 * pi * (double) ((int64_t) k * i % n) / n);
                // The bins of random input grow with the square root of n, and so does the
                // tolerance: 0.0016 for 256 points, 0.0128 for 16384.
                EXPECT_NEAR (outRe[(size_t) k], sum.real(), 1e-4 * std::sqrt ((double) n)) << "bin " << k;
                EXPECT_NEAR (outIm[(size_t) k], sum.imag(), 1e-4 * std::sqrt ((double) n)) << "bin " << k;
            }
        }
}

// The portable loops and those of this processor's instruction set give the same bits.
TEST (LiveEngine, EveryKernelTableGivesTheSameBits)
{
    const auto tables = kernelTables();
    if (tables.size() < 2)
        GTEST_SKIP() << "this processor runs the portable loops only";

    const double rate = 44100.0;
    std::vector<std::vector<float>> input { plucks (rate, 1.5, 11), plucks (rate, 1.5, 12) };
    for (auto& c : input)
        for (size_t i = 0; i < c.size(); i += 7919)
            c[i] = 1.5f;     // and clicks, which hand the channel to the fast bank
    // Blocks of 1 and 300 next to 64 make the loops start and stop at uneven places, where vector
    // and portable code could part ways.
    const auto portable = render (rate, input, allVoices, { 64, 1, 300 }, *tables[0]);
    const auto native = render (rate, input, allVoices, { 64, 1, 300 }, *tables[1]);
    EXPECT_TRUE (sameBits (portable[0], native[0]) && sameBits (portable[1], native[1])) << tables[1]->name;
}

// A tone from silence: each octave reaches half its held level soon enough to play through.
TEST (LiveEngine, OctavesOfANoteStartWithinAFewMilliseconds)
{
    struct Case
    {
        double f;
        Gains gains;
        double ratio, goalMs;
    };
    const Case cases[] = { { 82.41, subAlone, 0.5, 12.0 }, { 82.41, upAlone, 2.0, 6.0 },
                           { 329.63, subAlone, 0.5, 6.0 }, { 329.63, upAlone, 2.0, 3.0 },
                           { 1318.51, subAlone, 0.5, 6.0 }, { 1318.51, upAlone, 2.0, 3.0 } };

    for (const double rate : { 44100.0, 48000.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, note " << c.f << ", octave x" << c.ratio);
            const auto start = (size_t) (0.2 * rate);
            auto x = tone (rate, 1.3, { c.f });
            std::fill (x.begin(), x.begin() + (ptrdiff_t) start, 0.0f);
            // The sine starts at phase zero at start, so the note begins without a jump. The call
            // to tone above serves only for the length.
            for (size_t i = start; i < x.size(); ++i)
                x[i] = (float) (0.25 * std::sin (2.0 * pi * c.f * (double) (i - start) / rate));
            const auto y = render (rate, { x }, c.gains)[0];
            // The engine's latency is not subtracted, so the goal covers the whole delay that a
            // player would notice.
            EXPECT_LE (onsetMs (y, rate, start, c.f * c.ratio), c.goalMs);
        }
}
