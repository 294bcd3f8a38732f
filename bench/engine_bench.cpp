// The octave engine's speed, with Rubber Band in real-time mode (R3 and R2) as the peer, in
// one run: the jobs alternate, round after round, and each figure is the minimum and the
// median over the rounds. Run it pinned to one core: taskset -c 2 tarnwick_bench.
//
// Usage: tarnwick_bench [seconds of audio] [fallback binary] [editor bench binary]
// The fallback binary is this bench built on JUCE's own FFT, without FFTW: it prints its
// figures on one line for this one's table. The editor bench prints the idle editor's CPU share.
#include "octave_engine.h"

#if TARNWICK_BENCH_RUBBERBAND
 #include "PluginProcessor.h"
 #include <rubberband/RubberBandStretcher.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double pi = 3.14159265358979323846;
constexpr int rounds = 5;

double cpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

double wallSeconds()
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Figure
{
    std::vector<double> samples;

    void add (double x)             { samples.push_back (x); }
    double min() const              { return *std::min_element (samples.begin(), samples.end()); }
    double median() const
    {
        auto s = samples;
        std::sort (s.begin(), s.end());
        return s[s.size() / 2];
    }
};

struct Input
{
    std::vector<float> left, right;
};

// Chords in both channels, the right a little quieter, with a little noise on each side.
Input makeInput (double seconds)
{
    const auto n = (size_t) (seconds * sampleRate);
    Input in { std::vector<float> (n), std::vector<float> (n) };
    uint32_t seed = 99u;

    for (size_t i = 0; i < n; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const double t = (double) i / sampleRate;
        const double noise = 0.05 * ((double) (seed >> 8) / 8388608.0 - 1.0);
        double chord = 0.0;

        for (double f : { 110.0, 164.8, 220.0, 277.2 })
            chord += 0.15 * std::sin (2.0 * pi * f * t);

        in.left[i] = (float) (chord + noise);
        in.right[i] = (float) (0.8 * chord - noise);
    }

    return in;
}

// CPU seconds of the engine on the whole input.
template <typename Engine>
double engineSeconds (const Input& in, bool mono, float& sink)
{
    auto engine = std::make_unique<Engine>();
    const auto& right = mono ? in.left : in.right;
    const double start = cpuSeconds();

    for (size_t i = 0; i < in.left.size(); ++i)
    {
        const auto [l, r] = engine->tick (in.left[i], right[i], 1.0f, 0.5f, 0.5f);
        sink += l + r;
    }

    return cpuSeconds() - start;
}

//==============================================================================
// The stages of one voice transform, each alone, in microseconds per transform.
struct Stages
{
    Figure forward, analysis, synthesis, inverse, overlapAdd;
};

Stages stageCosts (const Input& in, glimmerdun::BinMaths maths, float ratio)
{
    using namespace glimmerdun;
    const int frames = std::max (8, std::min (400, (int) (in.left.size() / hopSize) - 8));
    const auto& kernels = bins::kernelsFor (maths);
    RealFFT fft;

    struct alignas (64) Buffers
    {
        float frame[frameSize], window[frameSize], output[outputRingSize];
        float spectrum[2 * numBins], lastPhase[numBins], sumPhase[numBins], mag[numBins], freq[numBins];
    };

    auto b = std::make_unique<Buffers>();
    std::vector<std::vector<float>> frameData ((size_t) frames, std::vector<float> (frameSize));
    std::vector<std::vector<float>> spectra ((size_t) frames, std::vector<float> (2 * numBins));

    for (int n = 0; n < frameSize; ++n)
        b->window[n] = 0.5f - 0.5f * std::cos (twoPi * (float) n / (float) frameSize);

    for (int f = 0; f < frames; ++f)
        for (int n = 0; n < frameSize; ++n)
            frameData[(size_t) f][(size_t) n] = in.left[(size_t) (f * hopSize + n) % in.left.size()] * b->window[n];

    std::fill (std::begin (b->lastPhase), std::end (b->lastPhase), 0.0f);
    std::fill (std::begin (b->sumPhase), std::end (b->sumPhase), 0.0f);
    std::fill (std::begin (b->output), std::end (b->output), 0.0f);

    Stages s;

    for (int round = 0; round < rounds; ++round)
    {
        double t[5] = {};

        for (int f = 0; f < frames; ++f)
        {
            std::copy (frameData[(size_t) f].begin(), frameData[(size_t) f].end(), b->frame);
            const double t0 = wallSeconds();
            fft.forward (b->frame, b->spectrum);
            const double t1 = wallSeconds();
            std::copy (b->spectrum, b->spectrum + 2 * numBins, spectra[(size_t) f].begin());
            std::fill (std::begin (b->mag), std::end (b->mag), 0.0f);
            std::fill (std::begin (b->freq), std::end (b->freq), 0.0f);
            const double t2 = wallSeconds();
            const bool phasesFinite = kernels.analyse (ratio, b->spectrum, b->lastPhase, b->mag, b->freq);
            const double t3 = wallSeconds();
            const bool sumsFinite = kernels.synthesise (b->mag, b->freq, b->sumPhase, b->spectrum);
            b->spectrum[1] = b->spectrum[2 * lastBin + 1] = 0.0f;
            const double t4 = wallSeconds();
            const bool frameFinite = fft.inverse (b->spectrum, b->frame);
            const double t5 = wallSeconds();
            if (phasesFinite && sumsFinite && frameFinite)
                kernels.overlapAdd (b->frame, b->window, b->output, (f * hopSize) & (outputRingSize - 1));
            const double t6 = wallSeconds();

            t[0] += t1 - t0; t[1] += t3 - t2; t[2] += t4 - t3; t[3] += t5 - t4; t[4] += t6 - t5;
        }

        const double perFrame = 1e6 / frames;
        s.forward.add (t[0] * perFrame);
        s.analysis.add (t[1] * perFrame);
        s.synthesis.add (t[2] * perFrame);
        s.inverse.add (t[3] * perFrame);
        s.overlapAdd.add (t[4] * perFrame);
    }

    return s;
}

// The largest error of the voices' forward transform and of a forward-inverse pair against
// double precision, relative to the largest bin.
std::pair<double, double> fftErrors()
{
    const int n = glimmerdun::frameSize;
    alignas (64) static float x[glimmerdun::frameSize], back[glimmerdun::frameSize];
    alignas (64) static float spectrum[2 * glimmerdun::numBins];
    uint32_t seed = 7u;

    for (auto& v : x)
    {
        seed = seed * 1664525u + 1013904223u;
        v = (float) ((double) (seed >> 8) / 8388608.0 - 1.0);
    }

    glimmerdun::RealFFT fft;
    fft.forward (x, spectrum);

    double forward = 0.0, largest = 0.0, roundTrip = 0.0;

    for (int k = 0; k < glimmerdun::numBins; ++k)
    {
        std::complex<double> sum;

        for (int j = 0; j < n; ++j)
            sum += (double) x[j] * std::polar (1.0, -2.0 * pi * (double) ((long) k * j % n) / n);

        largest = std::max (largest, std::abs (sum));
        forward = std::max (forward, std::abs (std::complex<double> (spectrum[2 * k], spectrum[2 * k + 1]) - sum));
    }

    spectrum[1] = 0.0f;
    spectrum[2 * glimmerdun::lastBin + 1] = 0.0f;
    fft.inverse (spectrum, back);

    for (int j = 0; j < n; ++j)
        roundTrip = std::max (roundTrip, std::abs ((double) back[j] - x[j]));

    return { forward / largest, roundTrip };
}

#if TARNWICK_BENCH_RUBBERBAND
//==============================================================================
// The renderer's job: the shipping processor on the whole input in 512-sample blocks,
// as tarnwick-render runs it (without the file reading and writing).
struct ProcessorRig
{
    std::unique_ptr<ClassicProcessor> processor { dynamic_cast<ClassicProcessor*> (createPluginFilter()) };
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    int channels = 2, block = 512;

    ProcessorRig (int numChannels, int blockSize) : channels (numChannels), block (blockSize)
    {
        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        processor->setBusesLayout (layout);
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
        buffer.setSize (numChannels, blockSize);
    }

    // Runs block number b of the input; returns a value that depends on the output.
    float runBlock (const Input& in, size_t start)
    {
        for (int c = 0; c < channels; ++c)
            std::copy_n ((c == 0 ? in.left : in.right).data() + start, block, buffer.getWritePointer (c));

        processor->processBlock (buffer, midi);
        return buffer.getSample (0, block - 1);
    }
};

double processorSeconds (const Input& in, int channels, float& sink)
{
    ProcessorRig rig (channels, 512);
    const double start = cpuSeconds();

    for (size_t i = 0; i + 512 <= in.left.size(); i += 512)
        sink += rig.runBlock (in, i);

    return cpuSeconds() - start;
}

using RB = RubberBand::RubberBandStretcher;

// Rubber Band doing the same job: an octave up and an octave down of both channels, in
// real-time mode, fed in blocks and drained as it goes.
struct RubberBandRig
{
    RB up, down;
    size_t block;
    std::vector<float> outL, outR;

    RubberBandRig (RB::Options engine, size_t blockSize)
        : up ((size_t) sampleRate, 2, RB::OptionProcessRealTime | engine, 1.0, 2.0),
          down ((size_t) sampleRate, 2, RB::OptionProcessRealTime | engine, 1.0, 0.5),
          block (blockSize), outL (8192), outR (8192)
    {
    }

    float runBlock (const Input& in, size_t start)
    {
        const float* ins[] = { in.left.data() + start, in.right.data() + start };
        float* outs[] = { outL.data(), outR.data() };
        float result = 0.0f;

        for (RB* s : { &up, &down })
        {
            s->process (ins, block, false);

            for (int available = s->available(); available > 0; available = s->available())
            {
                const auto got = s->retrieve (outs, std::min ((size_t) available, outL.size()));
                result += outL[0] + outR[got - 1];
            }
        }

        return result;
    }
};

double rubberBandSeconds (const Input& in, RB::Options engine, float& sink)
{
    RubberBandRig rig (engine, 512);
    const double start = cpuSeconds();

    for (size_t i = 0; i + 512 <= in.left.size(); i += 512)
        sink += rig.runBlock (in, i);

    return cpuSeconds() - start;
}

// The heaviest block: for each block the least time over the passes, then the largest of those.
template <typename MakeRig>
double heaviestBlock (const Input& in, size_t block, int passes, MakeRig makeRig, float& sink)
{
    const size_t blocks = in.left.size() / block;
    std::vector<double> least (blocks, 1e30);

    for (int pass = 0; pass < passes; ++pass)
    {
        auto rig = makeRig();

        for (size_t b = 0; b < blocks; ++b)
        {
            const double start = wallSeconds();
            sink += rig->runBlock (in, b * block);
            least[b] = std::min (least[b], wallSeconds() - start);
        }
    }

    // The first 2048 samples of Rubber Band fill its buffers; both skip the first 8192.
    const size_t skip = std::min (blocks / 2, (size_t) 8192 / block);
    return *std::max_element (least.begin() + (std::ptrdiff_t) skip, least.end());
}
#endif

void printStages (const char* title, const Stages& s)
{
    const double total = s.forward.median() + s.analysis.median() + s.synthesis.median() + s.inverse.median() + s.overlapAdd.median();
    std::printf ("  %-28s %7.2f %7.2f %7.2f %7.2f %7.2f   %7.2f\n", title, s.forward.median(), s.analysis.median(),
                 s.synthesis.median(), s.inverse.median(), s.overlapAdd.median(), total);
}
} // namespace

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof (argv[1]) : 60.0;
    const auto in = makeInput (seconds);
    float sink = 0.0f;
    using glimmerdun::BinMaths;

    const auto [forwardError, roundTripError] = fftErrors();

#if ! TARNWICK_BENCH_RUBBERBAND
    // The fallback build reports to the FFTW build on one line: real-time factors of the
    // engine (fast, exact) and the transform's errors.
    Figure fast, exact;

    for (int round = 0; round < rounds; ++round)
    {
        fast.add (seconds / engineSeconds<glimmerdun::OctaveDSP> (in, false, sink));
        exact.add (seconds / engineSeconds<glimmerdun::ExactOctaveDSP> (in, false, sink));
    }

    std::printf ("fallback %.6g %.6g %.3g %.3g\n", fast.median(), exact.median(), forwardError, roundTripError);
    return sink == 12345.0f ? 2 : 0;
#else
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    std::printf ("Tarnwick against Rubber Band, real-time mode, one thread; %.1f s of stereo 48 kHz chords.\n", seconds);
    std::printf ("Every job runs %d times, the jobs in turn; min and median over the rounds.\n", rounds);
    std::printf ("Bin loops: %s; transform: %s.\n\n", glimmerdun::bins::kernelsFor (BinMaths::fast).name, glimmerdun::RealFFT::name());

    //==============================================================================
    Figure tarnwick, r3, r2, tarnwickMono, engineFast, engineExact;

    for (int round = 0; round < rounds; ++round)
    {
        tarnwick.add (processorSeconds (in, 2, sink));
        r3.add (rubberBandSeconds (in, RB::OptionEngineFiner, sink));
        tarnwickMono.add (processorSeconds (in, 1, sink));
        r2.add (rubberBandSeconds (in, RB::OptionEngineFaster, sink));
        engineFast.add (engineSeconds<glimmerdun::OctaveDSP> (in, false, sink));
        engineExact.add (engineSeconds<glimmerdun::ExactOctaveDSP> (in, false, sink));
    }

    std::printf ("Octave up and down of the whole file (CPU seconds)      min   median   x real time (median)\n");
    const auto row = [seconds] (const char* name, const Figure& f)
    {
        std::printf ("  %-48s %8.3f %8.3f %8.1f\n", name, f.min(), f.median(), seconds / f.median());
    };
    row ("Tarnwick processor (the renderer's job), stereo", tarnwick);
    row ("Tarnwick processor, mono", tarnwickMono);
    row ("Tarnwick engine alone, fast loops", engineFast);
    row ("Tarnwick engine alone, exact loops", engineExact);
    row ("Rubber Band R3 (finer), real-time", r3);
    row ("Rubber Band R2 (faster), real-time", r2);

    //==============================================================================
    std::printf ("\nStage costs of one voice transform (microseconds, median)\n");
    std::printf ("  %-28s %7s %7s %7s %7s %7s   %7s\n", "", "forward", "analyse", "synth", "inverse", "ola", "total");
    printStages ("fast loops, octave down", stageCosts (in, BinMaths::fast, 0.5f));
    printStages ("fast loops, octave up", stageCosts (in, BinMaths::fast, 2.0f));
    printStages ("exact loops, octave down", stageCosts (in, BinMaths::exact, 0.5f));
    printStages ("exact loops, octave up", stageCosts (in, BinMaths::exact, 2.0f));

    //==============================================================================
    std::printf ("\nHeaviest block, stereo (microseconds; per block the least of %d passes, then the largest)\n", rounds);
    std::printf ("  %-12s %10s %10s %8s %14s\n", "block", "Tarnwick", "R2", "ratio", "of the period");
    const auto shortInput = makeInput (std::min (seconds, 10.0));
    double heaviest64Ratio = 0.0;

    for (size_t block : { 32u, 64u, 128u })
    {
        const double ours = heaviestBlock (shortInput, block, rounds,
                                           [block] { return std::make_unique<ProcessorRig> (2, (int) block); }, sink);
        const double theirs = heaviestBlock (shortInput, block, rounds,
                                             [block] { return std::make_unique<RubberBandRig> (RB::OptionEngineFaster, block); }, sink);
        const double period = (double) block / sampleRate;
        std::printf ("  %-12zu %10.1f %10.1f %8.3f %13.1f%%\n", block, 1e6 * ours, 1e6 * theirs, ours / theirs, 100.0 * ours / period);

        if (block == 64)
            heaviest64Ratio = ours / theirs;
    }

    //==============================================================================
    double fallbackFast = 0.0, fallbackExact = 0.0, fallbackForward = 1.0, fallbackRoundTrip = 1.0;

    if (argc > 2 && *argv[2] != '\0')
    {
        const std::string command = std::string ("\"") + argv[2] + "\" " + std::to_string (seconds);

        if (FILE* child = popen (command.c_str(), "r"))
        {
            if (std::fscanf (child, "fallback %lf %lf %lf %lf", &fallbackFast, &fallbackExact, &fallbackForward, &fallbackRoundTrip) != 4)
                std::fprintf (stderr, "the fallback build printed no figures\n");

            pclose (child);
        }
    }

    // The idle editor: its bench's own lines, and the median of the window-painted figure.
    std::string editorLines, editorShare = "not measured";

    if (argc > 3 && *argv[3] != '\0')
    {
        if (FILE* child = popen ((std::string ("\"") + argv[3] + "\" 2 5").c_str(), "r"))
        {
            char line[512] = {};

            while (std::fgets (line, sizeof line, child) != nullptr)
            {
                const std::string text (line);
                editorLines += "  " + text;
                const auto at = text.find ("median");

                if (text.find ("painted as a window paints it") != std::string::npos && at != std::string::npos)
                    editorShare = text.substr (at + 6, text.find ('%', at) - at - 6) + " %";
            }

            pclose (child);
        }
    }

    if (! editorLines.empty())
        std::printf ("\nIdle editor (its own bench)\n%s", editorLines.c_str());

    std::printf ("\nWithout FFTW (JUCE's own FFT), engine alone, x real time (median): fast loops %.1f, exact loops %.1f\n",
                 fallbackFast, fallbackExact);
    std::printf ("Transform against double precision (largest error / largest bin; forward-inverse error)\n");
    std::printf ("  FFTW      %.3g  %.3g\n", forwardError, roundTripError);
    std::printf ("  fallback  %.3g  %.3g\n", fallbackForward, fallbackRoundTrip);

    //==============================================================================
    std::printf ("\nGoals                                              median     min   goal\n");
    const auto goal = [] (const char* name, double median, double min, const char* target, bool met)
    {
        std::printf ("  %-46s %8.3f %8.3f   %-8s %s\n", name, median, min, target, met ? "met" : "NOT MET");
    };
    goal ("Rubber Band R3 CPU / Tarnwick CPU", r3.median() / tarnwick.median(), r3.min() / tarnwick.min(), ">= 20", r3.median() / tarnwick.median() >= 20.0);
    goal ("Rubber Band R2 CPU / Tarnwick CPU", r2.median() / tarnwick.median(), r2.min() / tarnwick.min(), ">= 6", r2.median() / tarnwick.median() >= 6.0);
    goal ("mono CPU / stereo CPU", tarnwickMono.median() / tarnwick.median(), tarnwickMono.min() / tarnwick.min(), "<= 0.55", tarnwickMono.median() / tarnwick.median() <= 0.55);
    std::printf ("  %-46s %8.3f %8s   %-8s %s\n", "heaviest 64-sample block / R2's", heaviest64Ratio, "", "<= 0.1", heaviest64Ratio <= 0.1 ? "met" : "NOT MET");
    std::printf ("  %-46s %8s            <= 1 %%\n", "idle editor, share of one core", editorShare.c_str());

    // Both transforms must agree within float rounding; the speed is only printed.
    const bool agree = forwardError < 1e-5 && fallbackForward < 1e-5 && roundTripError < 1e-5 && fallbackRoundTrip < 1e-5;
    return agree && sink != 12345.0f ? 0 : 1;
#endif
}
