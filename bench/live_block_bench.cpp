// The heaviest 64-sample stereo block of the Live octave engine against the exact engine, in
// one run. Each round renders the same input through both, pass after pass, alternating; per
// block the least time of the passes counts, then the largest of those; the figures are the
// median and the minimum of that over the rounds. Run it pinned: taskset -c 3 live_block_bench.
//
// Usage: live_block_bench [sample rate] [seconds of audio] [rounds] [passes]
#include "engines/live/live_engine.h"
#include "octave_engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr int block = 64;

double now()
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Input
{
    std::vector<float> left, right;
};

// Chords in both channels, the right a little quieter, a new chord every half second, and noise.
Input makeInput (double rate, double seconds)
{
    const auto n = (size_t) (seconds * rate) / block * block;
    Input in { std::vector<float> (n), std::vector<float> (n) };
    uint32_t seed = 99u;
    const double roots[] = { 82.41, 110.0, 146.83, 98.0 };

    for (size_t i = 0; i < n; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const double t = (double) i / rate;
        const double noise = 0.05 * ((double) (seed >> 8) / 8388608.0 - 1.0);
        const double root = roots[(int) (t / 0.5) % 4];
        double chord = 0.0;
        for (double ratio : { 1.0, 1.5, 2.0, 2.52 })
            chord += 0.15 * std::sin (2.0 * pi * root * ratio * t);
        in.left[i] = (float) (chord + noise);
        in.right[i] = (float) (0.8 * chord - noise);
    }
    return in;
}

// Per block the seconds of one pass.
template <typename Run>
void pass (size_t blocks, std::vector<double>& least, Run&& runBlock)
{
    for (size_t b = 0; b < blocks; ++b)
    {
        const double t0 = now();
        runBlock (b);
        least[b] = std::min (least[b], now() - t0);
    }
}

double heaviest (const std::vector<double>& least)
{
    return *std::max_element (least.begin() + (ptrdiff_t) (least.size() / 8), least.end());
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}
} // namespace

int main (int argc, char** argv)
{
    const double rate = argc > 1 ? std::atof (argv[1]) : 48000.0;
    const double seconds = argc > 2 ? std::atof (argv[2]) : 4.0;
    const int rounds = argc > 3 ? std::atoi (argv[3]) : 5;
    const int passes = argc > 4 ? std::atoi (argv[4]) : 5;

    const auto in = makeInput (rate, seconds);
    const size_t blocks = in.left.size() / block;
    std::vector<float> left (block), right (block), gd (block, 1.0f), gs (block, 0.5f), gu (block, 0.5f);
    float sink = 0.0f;
    std::vector<double> exactFig, liveFig, monoFig;

    for (int round = 0; round < rounds; ++round)
    {
        std::vector<double> exactLeast (blocks, 1e30), liveLeast (blocks, 1e30), monoLeast (blocks, 1e30);

        for (int p = 0; p < passes; ++p)
        {
            auto exact = std::make_unique<glimmerdun::OctaveDSP>();
            exact->reset();
            pass (blocks, exactLeast, [&] (size_t b)
            {
                for (int j = 0; j < block; ++j)
                {
                    const auto [l, r] = exact->tick (in.left[b * block + (size_t) j], in.right[b * block + (size_t) j], 1.0f, 0.5f, 0.5f);
                    sink += l + r;
                }
            });

            auto live = std::make_unique<glimmerdun::LiveOctaveDSP>();
            live->prepare (rate);
            pass (blocks, liveLeast, [&] (size_t b)
            {
                std::copy_n (in.left.data() + b * block, block, left.data());
                std::copy_n (in.right.data() + b * block, block, right.data());
                float* io[2] = { left.data(), right.data() };
                live->process (io, 2, block, gd.data(), gs.data(), gu.data());
                sink += left[block - 1] + right[block - 1];
            });

            live->prepare (rate);
            pass (blocks, monoLeast, [&] (size_t b)
            {
                std::copy_n (in.left.data() + b * block, block, left.data());
                float* io[1] = { left.data() };
                live->process (io, 1, block, gd.data(), gs.data(), gu.data());
                sink += left[block - 1];
            });
        }

        exactFig.push_back (heaviest (exactLeast));
        liveFig.push_back (heaviest (liveLeast));
        monoFig.push_back (heaviest (monoLeast));
    }

    const double e = median (exactFig), l = median (liveFig), m = median (monoFig);
    const double period = block / rate;
    std::printf ("Heaviest 64-sample block at %g Hz (microseconds; per block the least of %d passes, then the largest;"
                 " median / minimum of %d rounds)\n", rate, passes, rounds);
    std::printf ("  %-22s %8.1f / %8.1f   %5.1f%% of the period\n", "exact engine, stereo", 1e6 * e,
                 1e6 * *std::min_element (exactFig.begin(), exactFig.end()), 100.0 * e / period);
    std::printf ("  %-22s %8.1f / %8.1f   %5.1f%% of the period\n", "Live engine, stereo", 1e6 * l,
                 1e6 * *std::min_element (liveFig.begin(), liveFig.end()), 100.0 * l / period);
    std::printf ("  %-22s %8.1f / %8.1f\n", "Live engine, mono", 1e6 * m, 1e6 * *std::min_element (monoFig.begin(), monoFig.end()));
    std::printf ("  Live / exact, stereo: %.3f (goal <= 1.5: %s)   Live mono / stereo: %.3f\n", l / e,
                 l / e <= 1.5 ? "met" : "NOT MET", m / l);
    return sink == 12345.0f ? 1 : 0;
}
