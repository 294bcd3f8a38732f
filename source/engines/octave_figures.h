#pragma once

// Figures of the octave voices, in samples and bins.
namespace glimmerdun
{
constexpr int frameSize = 2048;                 // FFT order 11
constexpr int fftOrder = 11;
constexpr int hopSize = 256;
constexpr int numBins = frameSize / 2 + 1;      // 1025
constexpr int lastBin = numBins - 1;            // Nyquist
constexpr int outputRingSize = 2 * frameSize;   // 4096: a frame's output and the hop being read
constexpr int latency = frameSize;              // of a voice, and so of the engine
constexpr int reach = latency + frameSize - 1;  // 4095: the last output sample an input sample is heard in, counted from it

constexpr float twoPi = 6.2831855f;
constexpr float inverseFrameSize = 0.00048828125f;  // 2^-11
constexpr float inverseHop = 0.00390625f;           // 2^-8
constexpr float magnitudeFloor = 1e-12f;
constexpr float overlapAddGain = 0.33333334f;       // the squared windows of 8 overlapping frames sum to 3

static_assert ((hopSize & (hopSize - 1)) == 0 && frameSize % hopSize == 0 && outputRingSize % frameSize == 0,
               "the rings wrap at whole hops");
static_assert (outputRingSize >= frameSize + hopSize, "a frame's output never reaches the slots still to be read");
static_assert (inverseFrameSize * frameSize == 1.0f && inverseHop * hopSize == 1.0f, "exact powers of two");
} // namespace glimmerdun
