// The octave engine's speed against its peers, every goal as a ratio measured in one run: the
// jobs alternate, round after round, and each figure is the median and the minimum over the
// rounds. The peers: Rubber Band in real-time mode (R3 and R2) in this process, and SoundTouch's
// soundstretch as a whole process beside the whole renderer, each doing an octave down and up.
//
// Run it on two cores: taskset -c 2,3 tarnwick_bench. Its own timings run on the first of them;
// the renderer and soundstretch get both (the renderer runs the two channels of a stereo file on
// two threads, which the wall-time goal measures).
//
// Usage: tarnwick_bench [seconds of audio] [fallback binary] [editor bench binary]
//                       [--renderer PATH] [--soundstretch PATH] [--rounds N]
// The fallback binary is this bench built on JUCE's own FFT, without FFTW: it prints its figures
// on one line for this one's table. The editor bench prints the idle editor's CPU share. The
// renderer defaults to ../render/tarnwick-render beside this program, soundstretch to the one
// on PATH; a peer that is missing is reported as not measured.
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
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double pi = 3.14159265358979323846;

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
    bool empty() const              { return samples.empty(); }
    double min() const              { return empty() ? NAN : *std::min_element (samples.begin(), samples.end()); }
    double median() const
    {
        if (empty())
            return NAN;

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

#if TARNWICK_BENCH_RUBBERBAND
// The input as a 24-bit stereo WAV file, for the programs that read files.
bool writeWav (const std::string& path, const Input& in)
{
    FILE* f = std::fopen (path.c_str(), "wb");
    if (f == nullptr)
        return false;

    const auto frames = (uint32_t) in.left.size();
    const uint32_t dataBytes = frames * 6, rate = (uint32_t) sampleRate;
    const auto u32 = [f] (uint32_t v) { for (int b = 0; b < 4; ++b) std::fputc ((int) ((v >> (8 * b)) & 0xff), f); };
    const auto u16 = [f] (uint32_t v) { for (int b = 0; b < 2; ++b) std::fputc ((int) ((v >> (8 * b)) & 0xff), f); };

    std::fputs ("RIFF", f); u32 (36 + dataBytes); std::fputs ("WAVEfmt ", f);
    u32 (16); u16 (1); u16 (2); u32 (rate); u32 (rate * 6); u16 (6); u16 (24);
    std::fputs ("data", f); u32 (dataBytes);

    std::vector<unsigned char> bytes ((size_t) dataBytes);

    for (size_t i = 0; i < in.left.size(); ++i)
    {
        for (int c = 0; c < 2; ++c)
        {
            const double v = (c == 0 ? in.left : in.right)[i];
            const auto q = (int32_t) std::max (-8388608.0, std::min (8388607.0, std::round (v * 8388608.0)));
            for (int b = 0; b < 3; ++b)
                bytes[6 * i + 3 * (size_t) c + (size_t) b] = (unsigned char) (((uint32_t) q >> (8 * b)) & 0xff);
        }
    }

    const bool ok = std::fwrite (bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose (f) == 0 && ok;
}
#endif

#if TARNWICK_BENCH_RUBBERBAND
//==============================================================================
// A whole program, as a user runs it: its CPU time (user and system, all threads) and wall time.
struct ProcessCost
{
    double cpu = 0.0, wall = 0.0;
    bool ok = false;
};

ProcessCost runProgram (const std::vector<std::string>& args, const cpu_set_t& cpus)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);

    ProcessCost cost;
    const double start = wallSeconds();
    const pid_t child = fork();

    if (child == 0)
    {
        sched_setaffinity (0, sizeof cpus, &cpus);

        if (FILE* null = std::fopen ("/dev/null", "w"))
        {
            dup2 (fileno (null), STDOUT_FILENO);
            dup2 (fileno (null), STDERR_FILENO);
        }

        execv (argv[0], argv.data());
        _exit (127);
    }

    if (child < 0)
        return cost;

    int status = 0;
    rusage usage {};
    if (wait4 (child, &status, 0, &usage) != child)
        return cost;

    cost.wall = wallSeconds() - start;
    cost.cpu = (double) usage.ru_utime.tv_sec + 1e-6 * (double) usage.ru_utime.tv_usec
             + (double) usage.ru_stime.tv_sec + 1e-6 * (double) usage.ru_stime.tv_usec;
    cost.ok = WIFEXITED (status) && WEXITSTATUS (status) == 0;
    return cost;
}

std::string findOnPath (const char* name)
{
    const char* path = std::getenv ("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";

    for (size_t start = 0; start <= dirs.size();)
    {
        const auto end = std::min (dirs.find (':', start), dirs.size());
        const auto candidate = dirs.substr (start, end - start) + "/" + name;
        if (end > start && access (candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }

    return {};
}

std::string besideThisProgram (const char* relative)
{
    char self[4096] = {};
    const auto n = readlink ("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};

    std::string path (self, (size_t) n);
    path = path.substr (0, path.rfind ('/') + 1) + relative;
    return access (path.c_str(), X_OK) == 0 ? path : std::string();
}

#endif

//==============================================================================
// CPU seconds of the engine on the whole input, in 512-sample blocks with constant gains.
template <typename Engine>
double engineSeconds (const Input& in, bool mono, float& sink)
{
    auto engine = std::make_unique<Engine>();
    constexpr int block = 512;
    std::vector<float> left (block), right (block), dry (block, 1.0f), sub (block, 0.5f), up (block, 0.5f);
    const auto& rightIn = mono ? in.left : in.right;
    const double start = cpuSeconds();

    for (size_t i = 0; i + block <= in.left.size(); i += block)
    {
        std::copy_n (in.left.data() + i, block, left.data());
        std::copy_n (rightIn.data() + i, block, right.data());
        float* io[2] = { left.data(), right.data() };
        engine->process (io, 2, block, dry.data(), sub.data(), up.data());
        sink += left[block - 1] + right[0];
    }

    return cpuSeconds() - start;
}

#if TARNWICK_BENCH_RUBBERBAND
//==============================================================================
// Costs of one hop's parts, each alone on frames of the input, in microseconds per call: the
// data of a few frames, so that it stays in the caches as it does in the engine.
struct HopData
{
    static constexpr int frames = 16;
    const std::array<float, glimmerdun::frameSize>& window = glimmerdun::hannWindow();
    std::vector<std::vector<float>> windowed, spectra, re, im, phases, arguments;

    explicit HopData (const Input& in)
    {
        using namespace glimmerdun;
        glimmerdun::RealFFT fft;
        alignas (64) static float frame[frameSize], spectrum[2 * numBins];

        for (int f = 0; f < frames; ++f)
        {
            windowed.emplace_back (frameSize);
            for (int n = 0; n < frameSize; ++n)
                windowed.back()[(size_t) n] = in.left[(size_t) (1000 * f + n) % in.left.size()] * window[(size_t) n];

            std::copy (windowed.back().begin(), windowed.back().end(), frame);
            fft.forward (frame, spectrum);
            spectra.emplace_back (spectrum, spectrum + 2 * numBins);
            re.emplace_back (numBins);
            im.emplace_back (numBins);
            phases.emplace_back (numBins);
            arguments.emplace_back (numBins);

            for (int k = 0; k < numBins; ++k)
            {
                re.back()[(size_t) k] = spectrum[2 * k];
                im.back()[(size_t) k] = spectrum[2 * k + 1];
                phases.back()[(size_t) k] = std::remainder ((float) (k * 7 + f) * 1.37f, twoPi);
                // A synthesis phase step: the bin's frequency over a hop, plus the last phase.
                arguments.back()[(size_t) k] = ((float) k * twoPi) * inverseFrameSize * (float) hopSize + phases.back()[(size_t) k];
            }
        }
    }
};

double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

// CPU microseconds per call of `part (frame index)`, the least over `rounds` passes of `calls` calls.
template <typename Part>
double microseconds (int rounds, int calls, Part part)
{
    double best = 1e30;

    for (int r = 0; r < rounds; ++r)
    {
        const double start = threadSeconds();
        for (int i = 0; i < calls; ++i)
            part (i % HopData::frames);
        best = std::min (best, (threadSeconds() - start) / calls);
    }

    return 1e6 * best;
}

// The floor: the maths of one hop done once, with the routines the engine uses, and nothing
// around them. Per channel the forward transform and, over every bin, atan2, the magnitude and
// the analysis remainder; per voice, over every bin the synthesis remainder, over the bins that
// sound (513) the sine and cosine, and the inverse transform.
struct Floor
{
    double forward = 0, atan2 = 0, magnitude = 0, analysisRemainder = 0, synthesisRemainder = 0, sincos = 0, inverse = 0;

    double perVoice() const
    {
        return 0.5 * (forward + atan2 + magnitude + analysisRemainder) + synthesisRemainder + sincos + inverse;
    }
};

Floor measureFloor (const HopData& data, int rounds, int calls)
{
    using namespace glimmerdun;
    const auto& k = bins::kernelsFor (BinMaths::fast);
    RealFFT fft;
    alignas (64) static float frame[frameSize], spectrum[2 * numBins], out[numBins], out2[numBins], scratch[numBins];
    constexpr int heard = lastBin / 2 + 1;

    Floor f;
    f.forward = microseconds (rounds, calls, [&] (int i) { fft.forward (data.windowed[(size_t) i].data(), spectrum); });
    f.atan2 = microseconds (rounds, calls, [&] (int i) { k.atan2 (data.im[(size_t) i].data(), data.re[(size_t) i].data(), out, numBins); });
    f.magnitude = microseconds (rounds, calls, [&] (int i) { k.magnitude (data.re[(size_t) i].data(), data.im[(size_t) i].data(), out, numBins); });
    f.analysisRemainder = microseconds (rounds, calls, [&] (int i)
    {
        std::copy_n (data.phases[(size_t) i].data(), numBins, scratch);
        k.remainderTwoPi (scratch, numBins);
    });
    f.synthesisRemainder = microseconds (rounds, calls, [&] (int i)
    {
        std::copy_n (data.arguments[(size_t) i].data(), numBins, scratch);
        k.remainderTwoPi (scratch, numBins);
    });
    f.sincos = microseconds (rounds, calls, [&] (int i) { k.sincos (data.phases[(size_t) i].data(), out, out2, heard); });
    f.inverse = microseconds (rounds, calls, [&] (int i)
    {
        std::copy_n (data.spectra[(size_t) i].data(), 2 * numBins, spectrum);
        spectrum[1] = spectrum[2 * lastBin + 1] = 0.0f;
        fft.inverse (spectrum, frame);
    });

    // The copies into scratch are not the floor's: take them out again.
    const double copyBins = microseconds (rounds, calls, [&] (int i) { std::copy_n (data.phases[(size_t) i].data(), numBins, scratch); });
    const double copySpectrum = microseconds (rounds, calls, [&] (int i) { std::copy_n (data.spectra[(size_t) i].data(), 2 * numBins, spectrum); });
    f.analysisRemainder = std::max (0.0, f.analysisRemainder - copyBins);
    f.synthesisRemainder = std::max (0.0, f.synthesisRemainder - copyBins);
    f.inverse = std::max (0.0, f.inverse - copySpectrum);
    return f;
}

// The shipping stages of one channel's hop, each alone: windowing and the forward transform, the
// shared analysis, and per voice the bin move, the synthesis, the inverse and the overlap-add.
struct Stages
{
    double forward = 0, analyse = 0, move[2] = {}, synthesise[2] = {}, inverse = 0, overlapAdd = 0;

    double perVoice() const
    {
        return 0.5 * (forward + analyse) + 0.5 * (move[0] + move[1] + synthesise[0] + synthesise[1]) + inverse + overlapAdd;
    }
};

Stages measureStages (const HopData& data, int rounds, int calls)
{
    using namespace glimmerdun;
    const auto& k = bins::kernelsFor (BinMaths::fast);
    RealFFT fft;

    struct alignas (64) Buffers
    {
        float frame[frameSize], spectrum[2 * numBins], output[outputRingSize];
        float lastPhase[numBins], sumPhase[2][numBins], magnitude[numBins], weighted[numBins];
        float binMag[2][numBins], binFreq[2][numBins];
    };

    auto b = std::make_unique<Buffers>();
    std::memset (b.get(), 0, sizeof (Buffers));
    const float ratios[2] = { 0.5f, 2.0f };
    Stages s;

    s.forward = microseconds (rounds, calls, [&] (int i)
    {
        // Windowing again: these are windowed already.
        k.windowFrame (data.windowed[(size_t) i].data(), (i * hopSize) & (frameSize - 1), 0, data.window.data(), b->frame);
        fft.forward (b->frame, b->spectrum);
    });
    s.analyse = microseconds (rounds, calls, [&] (int i)
    {
        k.analyse (data.spectra[(size_t) i].data(), b->lastPhase, b->magnitude, b->weighted);
    });

    for (int v = 0; v < 2; ++v)
    {
        s.move[v] = microseconds (rounds, calls, [&] (int) { k.move (ratios[v], b->magnitude, b->weighted, b->binMag[v], b->binFreq[v]); });
        s.synthesise[v] = microseconds (rounds, calls, [&] (int) { k.synthesise (b->binMag[v], b->binFreq[v], b->sumPhase[v], b->spectrum); });
    }

    s.inverse = microseconds (rounds, calls, [&] (int i)
    {
        std::copy_n (data.spectra[(size_t) i].data(), 2 * numBins, b->spectrum);
        b->spectrum[1] = b->spectrum[2 * lastBin + 1] = 0.0f;
        fft.inverse (b->spectrum, b->frame);
    });
    s.inverse -= microseconds (rounds, calls, [&] (int i) { std::copy_n (data.spectra[(size_t) i].data(), 2 * numBins, b->spectrum); });
    s.overlapAdd = microseconds (rounds, calls, [&] (int i)
    {
        k.overlapAdd (data.windowed[(size_t) i].data(), RealFFT::inverseGain(), data.window.data(), b->output, (i * hopSize) & (outputRingSize - 1), false);
    });

    return s;
}
#endif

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
        roundTrip = std::max (roundTrip, std::abs ((double) back[j] * glimmerdun::RealFFT::inverseGain() - x[j]));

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

    // Runs the block of the input from start; returns a value that depends on the output.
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

// A figure's median and minimum over the rounds, and whether its median meets the goal.
void goal (const char* name, const Figure& f, const char* target, bool atMost, double limit)
{
    if (f.empty() || std::isnan (f.median()))
    {
        std::printf ("  %-50s %8s %8s   %-8s not measured\n", name, "-", "-", target);
        return;
    }

    const bool met = atMost ? f.median() <= limit : f.median() >= limit;
    std::printf ("  %-50s %8.3f %8.3f   %-8s %s\n", name, f.median(), f.min(), target, met ? "met" : "NOT MET");
}

Figure ratios (const Figure& a, const Figure& b)
{
    Figure r;
    for (size_t i = 0; i < std::min (a.samples.size(), b.samples.size()); ++i)
        r.add (a.samples[i] / b.samples[i]);
    return r;
}
} // namespace

int main (int argc, char** argv)
{
    double seconds = 60.0;
    int rounds = 5;
    std::string fallback, editorBench, renderer, soundstretch;
    std::vector<std::string> positional;

    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--renderer" && i + 1 < argc)              renderer = argv[++i];
        else if (a == "--soundstretch" && i + 1 < argc)     soundstretch = argv[++i];
        else if (a == "--rounds" && i + 1 < argc)           rounds = std::max (1, std::atoi (argv[++i]));
        else                                                positional.push_back (a);
    }

    if (positional.size() > 0) seconds = std::max (0.1, std::atof (positional[0].c_str()));
    if (positional.size() > 1) fallback = positional[1];
    if (positional.size() > 2) editorBench = positional[2];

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

    // This thread times on the first CPU it may use; the programs it starts get them all.
    cpu_set_t allowed, first;
    CPU_ZERO (&allowed);
    CPU_ZERO (&first);
    sched_getaffinity (0, sizeof allowed, &allowed);
    int cpus = 0;

    for (size_t c = 0; c < CPU_SETSIZE; ++c)
    {
        if (CPU_ISSET (c, &allowed))
        {
            if (cpus++ == 0)
                CPU_SET (c, &first);
        }
    }

    sched_setaffinity (0, sizeof first, &first);

    if (renderer.empty())
        renderer = besideThisProgram ("../render/tarnwick-render");
    if (soundstretch.empty())
        soundstretch = findOnPath ("soundstretch");

    char scratchTemplate[] = "/tmp/tarnwick-bench-XXXXXX";
    const std::string scratch = mkdtemp (scratchTemplate) != nullptr ? scratchTemplate : "";
    const std::string wav = scratch + "/chords.wav", out = scratch + "/out.wav";
    const bool haveFile = ! scratch.empty() && writeWav (wav, in);

    std::printf ("Tarnwick against Rubber Band (real-time, in this process) and SoundTouch (soundstretch);\n");
    std::printf ("%.1f s of stereo 48 kHz chords, octave down and up. %d rounds, the jobs in turn; median and min.\n", seconds, rounds);
    std::printf ("Bin loops: %s; transform: %s. CPUs: %d (the timings in this process on the first).\n",
                 glimmerdun::bins::kernelsFor (BinMaths::fast).name, glimmerdun::RealFFT::name(), cpus);
    if (cpus < 2)
        std::printf ("Only one CPU: the renderer's two channels share it, so its wall time says nothing.\n");
    std::printf ("Renderer: %s\nsoundstretch: %s\n\n", renderer.empty() ? "not found" : renderer.c_str(),
                 soundstretch.empty() ? "not found" : soundstretch.c_str());

    //==============================================================================
    Figure tarnwick, r3, r2, tarnwickMono, engineFast, engineExact, renderCpu, renderWall, stretchCpu, floorPerVoice;
    std::vector<Floor> floors;
    const HopData hopData (in);
    const int calls = std::max (200, (int) (seconds * 20));
    const double hops = (double) in.left.size() / glimmerdun::hopSize;
    Figure processorPerVoice;

    for (int round = 0; round < rounds; ++round)
    {
        if (haveFile && ! renderer.empty())
        {
            const auto r = runProgram ({ renderer, "-q", wav, out }, allowed);
            if (r.ok)
            {
                renderCpu.add (r.cpu);
                renderWall.add (r.wall);
            }
        }

        tarnwick.add (processorSeconds (in, 2, sink));

        // The floor right after the processor, in the same round.
        floors.push_back (measureFloor (hopData, 3, calls));
        floorPerVoice.add (floors.back().perVoice());
        processorPerVoice.add (1e6 * tarnwick.samples.back() / (4.0 * hops) / floors.back().perVoice());

        if (haveFile && ! soundstretch.empty())
        {
            const auto down = runProgram ({ soundstretch, wav, out, "-pitch=-12" }, allowed);
            const auto up = runProgram ({ soundstretch, wav, out, "-pitch=12" }, allowed);
            if (down.ok && up.ok)
                stretchCpu.add (down.cpu + up.cpu);
        }

        r3.add (rubberBandSeconds (in, RB::OptionEngineFiner, sink));
        tarnwickMono.add (processorSeconds (in, 1, sink));
        r2.add (rubberBandSeconds (in, RB::OptionEngineFaster, sink));
        engineFast.add (engineSeconds<glimmerdun::OctaveDSP> (in, false, sink));
        engineExact.add (engineSeconds<glimmerdun::ExactOctaveDSP> (in, false, sink));
    }

    std::printf ("Octave up and down of the whole file (CPU seconds)       min   median   x real time (median)\n");
    const auto row = [seconds] (const char* name, const Figure& f)
    {
        if (f.empty())
            std::printf ("  %-48s %8s\n", name, "not measured");
        else
            std::printf ("  %-48s %8.3f %8.3f %8.1f\n", name, f.min(), f.median(), seconds / f.median());
    };
    row ("tarnwick-render, stereo WAV (whole process)", renderCpu);
    row ("soundstretch, -pitch=-12 and +12 (two processes)", stretchCpu);
    row ("Tarnwick processor (the renderer's job), stereo", tarnwick);
    row ("Tarnwick processor, mono", tarnwickMono);
    row ("Tarnwick engine alone, fast loops", engineFast);
    row ("Tarnwick engine alone, exact loops", engineExact);
    row ("Rubber Band R3 (finer), real-time", r3);
    row ("Rubber Band R2 (faster), real-time", r2);
    if (! renderWall.empty())
        std::printf ("  %-48s %8.3f %8.3f   (wall seconds)\n", "tarnwick-render, stereo WAV", renderWall.min(), renderWall.median());

    //==============================================================================
    const auto stages = measureStages (hopData, rounds, calls);

    // The floor's parts, each the median over the rounds.
    Floor floor;
    for (auto part : { &Floor::forward, &Floor::atan2, &Floor::magnitude, &Floor::analysisRemainder,
                       &Floor::synthesisRemainder, &Floor::sincos, &Floor::inverse })
    {
        Figure f;
        for (const auto& fl : floors)
            f.add (fl.*part);
        floor.*part = f.median();
    }

    std::printf ("\nOne hop, CPU microseconds per call (each part alone)\n");
    std::printf ("  The floor: the maths once, with the engine's routines and nothing around them\n");
    std::printf ("  (in every round, each part the least of 3 passes; here the median over the rounds)\n");
    std::printf ("    per channel: forward transform %.2f, atan2 (1025 bins) %.2f, magnitude (1025) %.2f, remainder (1025) %.2f\n",
                 floor.forward, floor.atan2, floor.magnitude, floor.analysisRemainder);
    std::printf ("    per voice:   remainder (1025 bins) %.2f, sine and cosine (513) %.2f, inverse transform %.2f\n",
                 floor.synthesisRemainder, floor.sincos, floor.inverse);
    std::printf ("    per voice per hop (half a channel's, and a voice's): %.2f (median), %.2f (min)\n", floorPerVoice.median(), floorPerVoice.min());
    std::printf ("  The shipping stages, each alone (the least of %d passes)\n", rounds);
    std::printf ("    per channel: window and forward transform %.2f, analysis %.2f\n", stages.forward, stages.analyse);
    std::printf ("    per voice:   move %.2f (down) %.2f (up), synthesis %.2f (down) %.2f (up), inverse %.2f, overlap-add %.2f\n",
                 stages.move[0], stages.move[1], stages.synthesise[0], stages.synthesise[1], stages.inverse, stages.overlapAdd);
    std::printf ("    per voice per hop: %.2f\n", stages.perVoice());
    std::printf ("  The processor (stereo, in blocks of 512, everything around the voices included), per voice per hop: %.2f (median)\n",
                 1e6 * tarnwick.median() / (4.0 * hops));

    //==============================================================================
    std::printf ("\nHeaviest block, stereo (microseconds; per block the least of %d passes, then the largest)\n", rounds);
    std::printf ("  %-12s %10s %10s %8s %14s\n", "block", "Tarnwick", "R2", "ratio", "of the period");
    const auto shortInput = makeInput (std::min (seconds, 10.0));
    Figure heaviest64, heaviest64Ratio;

    for (size_t block : { 32u, 64u, 128u })
    {
        const double ours = heaviestBlock (shortInput, block, rounds,
                                           [block] { return std::make_unique<ProcessorRig> (2, (int) block); }, sink);
        const double theirs = heaviestBlock (shortInput, block, rounds,
                                             [block] { return std::make_unique<RubberBandRig> (RB::OptionEngineFaster, block); }, sink);
        const double period = (double) block / sampleRate;
        std::printf ("  %-12zu %10.1f %10.1f %8.3f %13.1f%%\n", block, 1e6 * ours, 1e6 * theirs, ours / theirs, 100.0 * ours / period);

        if (block == 64)
        {
            heaviest64.add (1e6 * ours);
            heaviest64Ratio.add (ours / theirs);
        }
    }

    //==============================================================================
    double fallbackFast = 0.0, fallbackExact = 0.0, fallbackForward = 1.0, fallbackRoundTrip = 1.0;

    if (! fallback.empty())
    {
        const std::string command = "\"" + fallback + "\" " + std::to_string (seconds);

        if (FILE* child = popen (command.c_str(), "r"))
        {
            if (std::fscanf (child, "fallback %lf %lf %lf %lf", &fallbackFast, &fallbackExact, &fallbackForward, &fallbackRoundTrip) != 4)
                std::fprintf (stderr, "the fallback build printed no figures\n");

            pclose (child);
        }
    }

    // The idle editor: its bench's own lines, and the median of the window-painted figure.
    std::string editorLines, editorShare = "not measured";

    if (! editorBench.empty())
    {
        if (FILE* child = popen (("\"" + editorBench + "\" 2 5").c_str(), "r"))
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
    std::printf ("\nGoals (per round, then the median and the minimum)         median      min   goal\n");
    goal ("tarnwick-render CPU / soundstretch CPU", ratios (renderCpu, stretchCpu), "<= 0.8", true, 0.8);
    goal ("Rubber Band R3 CPU / tarnwick-render CPU", ratios (r3, renderCpu), ">= 25", false, 25.0);
    goal ("processor per voice per hop / the floor", processorPerVoice, "<= 1.3", true, 1.3);
    goal ("heaviest 64-sample stereo block, microseconds", heaviest64, "<= 40", true, 40.0);
    goal ("heaviest 64-sample block / Rubber Band R2's", heaviest64Ratio, "<= 0.06", true, 0.06);
    goal ("tarnwick-render wall / CPU, stereo", cpus >= 2 ? ratios (renderWall, renderCpu) : Figure(), "<= 0.6", true, 0.6);
    goal ("Rubber Band R3 CPU / processor CPU", ratios (r3, tarnwick), ">= 20", false, 20.0);
    goal ("Rubber Band R2 CPU / processor CPU", ratios (r2, tarnwick), ">= 6", false, 6.0);
    goal ("processor mono CPU / stereo CPU", ratios (tarnwickMono, tarnwick), "<= 0.55", true, 0.55);
    std::printf ("  %-50s %8s            <= 1 %%\n", "idle editor, share of one core", editorShare.c_str());

    std::remove (wav.c_str());
    std::remove (out.c_str());
    if (! scratch.empty())
        rmdir (scratch.c_str());

    // Both transforms must agree within float rounding; the speed is only printed.
    const bool agree = forwardError < 1e-5 && fallbackForward < 1e-5 && roundTripError < 1e-5 && fallbackRoundTrip < 1e-5;
    return agree && sink != 12345.0f ? 0 : 1;
#endif
}
