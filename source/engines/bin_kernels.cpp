// Picks the bin loops for this processor, once, at load time.
#include "bin_kernels.h"

namespace glimmerdun::bins
{

namespace
{
    const Kernels& fastestForThisProcessor() noexcept
    {
       #if TARNWICK_AVX2_KERNELS
        __builtin_cpu_init();   // this runs during static initialisation
        if (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
            return avx2Kernels;
       #endif

       #if TARNWICK_NEON_KERNELS
        return neonKernels;
       #endif

        return exactKernels;
    }
}

// Voices ask once, when they are made; the audio thread only calls through the table.
const Kernels& kernelsFor (BinMaths maths) noexcept
{
    static const Kernels& fastKernels = fastestForThisProcessor();
    return maths == BinMaths::fast ? fastKernels : exactKernels;
}

namespace
{
    // Decides at load time rather than in the first voice.
    [[maybe_unused]] const Kernels& decidedAtLoad = kernelsFor (BinMaths::fast);
}

} // namespace glimmerdun::bins
