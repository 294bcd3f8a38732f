// Real-time factor of the octave engine (seconds of stereo 48 kHz audio per CPU second,
// one thread), fast and exact bin loops, with the FFT this build links; beside it Rubber
// Band in real-time mode (R3 and R2) doing the same job. The FFTW build runs the fallback
// build as a child and prints both. Usage: tarnwick_bench [seconds of audio] [fallback binary]
#include "octave_engine.h"

#if TARNWICK_BENCH_RUBBERBAND
 #include <rubberband/RubberBandStretcher.h>
#endif

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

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

struct Input
{
    std::vector<float> left, right;
};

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

template <typename Engine>
double engineFactor (const Input& in, float& sink)
{
    auto engine = std::make_unique<Engine>();
    const double start = cpuSeconds();

    for (size_t i = 0; i < in.left.size(); ++i)
    {
        const auto [l, r] = engine->tick (in.left[i], in.right[i], 1.0f, 0.5f, 0.5f);
        sink += l + r;
    }

    return (double) in.left.size() / sampleRate / (cpuSeconds() - start);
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
double rubberBandFactor (const Input& in, RubberBand::RubberBandStretcher::Options engineOption, float& sink)
{
    using RB = RubberBand::RubberBandStretcher;
    const auto options = RB::OptionProcessRealTime | engineOption;
    RB up ((size_t) sampleRate, 2, options, 1.0, 2.0);
    RB down ((size_t) sampleRate, 2, options, 1.0, 0.5);

    const size_t block = 256;
    std::vector<float> outL (4096), outR (4096);
    float* outs[] = { outL.data(), outR.data() };
    const double start = cpuSeconds();

    for (size_t i = 0; i + block <= in.left.size(); i += block)
    {
        const float* ins[] = { in.left.data() + i, in.right.data() + i };

        for (RB* s : { &up, &down })
        {
            s->process (ins, block, false);

            for (int available = s->available(); available > 0; available = s->available())
            {
                const auto got = s->retrieve (outs, std::min ((size_t) available, outL.size()));
                sink += outL[0] + outR[got - 1];
            }
        }
    }

    return (double) in.left.size() / sampleRate / (cpuSeconds() - start);
}
#endif
} // namespace

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof (argv[1]) : 20.0;
    const auto in = makeInput (seconds);
    float sink = 0.0f;

    const double fast = engineFactor<glimmerdun::OctaveDSP> (in, sink);
    const double exact = engineFactor<glimmerdun::ExactOctaveDSP> (in, sink);
    const auto [forwardError, roundTripError] = fftErrors();

#if ! TARNWICK_BENCH_RUBBERBAND
    // The fallback build reports to the FFTW build on one line.
    std::printf ("fallback %.6g %.6g %.3g %.3g\n", fast, exact, forwardError, roundTripError);
    return sink == 12345.0f ? 2 : 0;
#else
    double fallbackFast = 0.0, fallbackExact = 0.0, fallbackForward = 1.0, fallbackRoundTrip = 1.0;

    if (argc > 2)
    {
        const std::string command = std::string ("\"") + argv[2] + "\" " + std::to_string (seconds);

        if (FILE* child = popen (command.c_str(), "r"))
        {
            if (std::fscanf (child, "fallback %lf %lf %lf %lf", &fallbackFast, &fallbackExact, &fallbackForward, &fallbackRoundTrip) != 4)
                std::fprintf (stderr, "the fallback build printed no figures\n");

            pclose (child);
        }
    }

    const double r3 = rubberBandFactor (in, RubberBand::RubberBandStretcher::OptionEngineFiner, sink);
    const double r2 = rubberBandFactor (in, RubberBand::RubberBandStretcher::OptionEngineFaster, sink);

    std::printf ("Octave up and octave down of %.1f s of stereo 48 kHz audio, one thread.\n", seconds);
    std::printf ("Real-time factor = seconds of audio per CPU second.\n\n");
    std::printf ("  %-34s %10s\n", "", "x real time");
    std::printf ("  %-34s %10.1f\n", "Tarnwick, fast loops, FFTW", fast);
    std::printf ("  %-34s %10.1f\n", "Tarnwick, exact loops, FFTW", exact);
    std::printf ("  %-34s %10.1f\n", "Tarnwick, fast loops, JUCE fallback", fallbackFast);
    std::printf ("  %-34s %10.1f\n", "Tarnwick, exact loops, JUCE fallback", fallbackExact);
    std::printf ("  %-34s %10.1f\n", "Rubber Band R3 (finer), real-time", r3);
    std::printf ("  %-34s %10.1f\n", "Rubber Band R2 (faster), real-time", r2);
    std::printf ("\nRatios\n");
    std::printf ("  fast / exact (FFTW)          %6.2f\n", fast / exact);
    std::printf ("  fast / exact (fallback)      %6.2f\n", fallbackFast / fallbackExact);
    std::printf ("  FFTW / fallback (fast)       %6.2f\n", fast / fallbackFast);
    std::printf ("  FFTW / fallback (exact)      %6.2f\n", exact / fallbackExact);
    std::printf ("  fast / Rubber Band R3        %6.2f\n", fast / r3);
    std::printf ("  fast / Rubber Band R2        %6.2f\n", fast / r2);
    std::printf ("\nFFT against double precision (largest error / largest bin; forward-inverse error)\n");
    std::printf ("  FFTW      %.3g  %.3g\n", forwardError, roundTripError);
    std::printf ("  fallback  %.3g  %.3g\n", fallbackForward, fallbackRoundTrip);
    std::printf ("  fast loops in use: %s\n", glimmerdun::bins::fastLoopsAvailable() ? "yes (AVX2 and FMA)" : "no");

    // Both transforms must agree within float rounding; the speed is only printed.
    const bool agree = forwardError < 1e-5 && fallbackForward < 1e-5 && roundTripError < 1e-5 && fallbackRoundTrip < 1e-5;
    return agree && sink != 12345.0f ? 0 : 1;
#endif
}
