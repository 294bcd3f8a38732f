// The Live engine's loops for any processor, and the pick of the fastest table at load time.
#define LIVE_KERNELS_TABLE portableKernels
#define LIVE_KERNELS_NAME "portable"
#include "live_kernels.inl"

namespace glimmerdun::live
{

namespace
{
    const Kernels& fastestForThisProcessor() noexcept
    {
       #if TARNWICK_LIVE_AVX2_KERNELS
        __builtin_cpu_init();   // this runs during static initialisation
        if (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
            return avx2Kernels;
       #endif
        return portableKernels;
    }
}

const Kernels& kernelsForThisProcessor() noexcept
{
    static const Kernels& kernels = fastestForThisProcessor();
    return kernels;
}

namespace
{
    // Decides at load time rather than in the first engine.
    [[maybe_unused]] const Kernels& decidedAtLoad = kernelsForThisProcessor();
}

} // namespace glimmerdun::live
