// The heaviest 64-sample stereo block of the Live octave engine against the exact engine, in
// one run, and their mean block. Each round renders the same input through both, pass after
// pass, alternating; per block the least time of the passes counts, then the largest (or the
// mean) of those; the figures are the median and the minimum of that over the rounds. Run it
// pinned: taskset -c 3 live_block_bench. The Live engine runs with the fastest loops this
// processor has, and in a last line with the portable ones.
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
#include <string>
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

double mean (const std::vector<double>& least)
{
    double sum = 0.0;
    for (auto v : least)
        sum += v;
    return sum / (double) least.size();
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
    struct Figures
    {
        std::vector<double> heaviest, mean;
        void add (const std::vector<double>& least)
        {
            heaviest.push_back (::heaviest (least));
            mean.push_back (::mean (least));
        }
    } exactFig, liveFig, monoFig, portableFig;

    const auto runLive = [&] (glimmerdun::LiveOctaveDSP& live, std::vector<double>& least, int channels)
    {
        live.prepare (rate);
        pass (blocks, least, [&] (size_t b)
        {
            std::copy_n (in.left.data() + b * block, block, left.data());
            std::copy_n (in.right.data() + b * block, block, right.data());
            float* io[2] = { left.data(), right.data() };
            live.process (io, channels, block, gd.data(), gs.data(), gu.data());
            sink += left[block - 1] + right[block - 1];
        });
    };

    auto live = std::make_unique<glimmerdun::LiveOctaveDSP>();
    auto portable = std::make_unique<glimmerdun::LiveOctaveDSP> (glimmerdun::live::portableKernels);

    for (int round = 0; round < rounds; ++round)
    {
        std::vector<double> exactLeast (blocks, 1e30), liveLeast (blocks, 1e30), monoLeast (blocks, 1e30), portableLeast (blocks, 1e30);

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

            runLive (*live, liveLeast, 2);
            runLive (*live, monoLeast, 1);
            runLive (*portable, portableLeast, 2);
        }

        exactFig.add (exactLeast);
        liveFig.add (liveLeast);
        monoFig.add (monoLeast);
        portableFig.add (portableLeast);
    }

    const auto least = [] (const std::vector<double>& v) { return *std::min_element (v.begin(), v.end()); };
    const double period = block / rate;
    std::printf ("64-sample blocks at %g Hz, %g s of chords and noise (microseconds; per block the least of %d passes;"
                 " median / minimum of %d rounds)\n", rate, seconds, passes, rounds);
    std::printf ("  %-32s %19s %19s\n", "", "heaviest block", "mean block");
    const auto line = [&] (const char* name, const Figures& f)
    {
        std::printf ("  %-32s %8.1f / %8.1f %8.2f / %8.2f   heaviest: %5.1f%% of the period\n", name,
                     1e6 * median (f.heaviest), 1e6 * least (f.heaviest), 1e6 * median (f.mean), 1e6 * least (f.mean),
                     100.0 * median (f.heaviest) / period);
    };
    line ("exact engine, stereo", exactFig);
    line ((std::string ("Live engine, stereo (") + glimmerdun::live::kernelsForThisProcessor().name + ")").c_str(), liveFig);
    line ("Live engine, mono", monoFig);
    line ("Live engine, stereo (portable)", portableFig);

    const double heavy = median (liveFig.heaviest) / median (exactFig.heaviest);
    const double average = median (liveFig.mean) / median (exactFig.mean);
    std::printf ("  Live / exact, stereo: heaviest block %.3f (goal <= 1.5: %s), mean block %.3f\n", heavy,
                 heavy <= 1.5 ? "met" : "NOT MET", average);
    std::printf ("  Live mono / stereo: heaviest block %.3f, mean block %.3f\n",
                 median (monoFig.heaviest) / median (liveFig.heaviest), median (monoFig.mean) / median (liveFig.mean));
    return sink == 12345.0f ? 1 : 0;
}
