#include "engines/live/live_engine.h"
#include "thread_watch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

// The Live engine on its own: neither process (any block size, a huge sample on the way) nor
// reset allocates, releases or locks. The processor's render path is watched for both
// editions in render_allocation_test.cpp; this one allocator replacement cannot share a
// program with the sanitizers, so it is not among the unit tests.
TEST (LiveEngineRealtime, ProcessAndResetNeitherAllocateNorLock)
{
    const double rate = 48000.0;
    glimmerdun::LiveOctaveDSP e;
    e.prepare (rate);

    std::vector<std::vector<float>> io (2, std::vector<float> ((size_t) (2.0 * rate)));
    std::mt19937 random (9);
    std::uniform_real_distribution<float> noise (-0.01f, 0.01f);
    for (size_t i = 0; i < io[0].size(); ++i)
    {
        const double t = (double) i / rate, since = std::fmod (t, 0.3);
        const double f = 82.41 * std::pow (1.3348, (int) (t / 0.3) % 6);
        io[0][i] = (float) (0.3 * std::sin (2.0 * 3.14159265358979 * f * since) * std::exp (-4.0 * since)) + noise (random);
        io[1][i] = 0.7f * io[0][i] - noise (random);
    }
    io[0][1000] = 3.4e38f;      // and a huge sample on the way
    std::vector<float> gd (4096, 0.5f), gs (4096, 0.5f), gu (4096, 0.5f);

    long allocations = 0, locks = 0;
    {
        Window window;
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
        allocations = watch.allocations + watch.releases;
        locks = watch.locks;
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (locks, 0);

    // The window does see them.
    {
        Window window;
        auto p = std::make_unique<int> (3);
        EXPECT_GT (watch.allocations, 0);
    }
}
