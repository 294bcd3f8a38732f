#include "octave_engine.h"

#include <cmath>

namespace glimmerdun
{

namespace
{
    // With libm's cosine at run time, as the window has always been made: a compiler that
    // evaluated it while compiling would round some samples otherwise.
    struct HannWindow
    {
        std::array<float, frameSize> samples;

        HannWindow() noexcept
        {
            for (int n = 0; n < frameSize; ++n)
            {
                const float x = (static_cast<float> (n) * twoPi) * inverseFrameSize;
                samples[(size_t) n] = std::fma (-0.5f, std::cos (x), 0.5f);
            }
        }
    };
}

const std::array<float, frameSize>& hannWindow() noexcept
{
    static const HannWindow window;
    return window.samples;
}

} // namespace glimmerdun
