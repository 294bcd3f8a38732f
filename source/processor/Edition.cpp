/*
 * Builds each edition once, on first use, as a function-local constant whose captureless lambda
 * makes a new engine per call.
 */
#include "Edition.h"

#include "live_engine.h"
#include "octave_engine.h"

#include <cstring>

namespace tarnwick
{

const Edition& classicEdition()
{
    static const Edition edition {
        "Tarnwick", "exact", "",
        [] () -> std::unique_ptr<glimmerdun::Engine> { return std::make_unique<glimmerdun::FixedEngine<glimmerdun::OctaveDSP>>(); }
    };
    return edition;
}

const Edition& liveEdition()
{
    static const Edition edition {
        "Tarnwick Live", "live", "LIVE",
        [] () -> std::unique_ptr<glimmerdun::Engine> { return std::make_unique<glimmerdun::BlockEngine<glimmerdun::LiveOctaveDSP>>(); }
    };
    return edition;
}

const Edition& builtEdition()
{
   #if TARNWICK_LIVE_EDITION
    return liveEdition();
   #else
    // An undefined TARNWICK_LIVE_EDITION counts as 0 in the #if, so it also lands here.
    return classicEdition();
   #endif
}

const Edition* findEdition (const char* engineName)
{
    // strcmp needs a non-null name and matches case: "live" finds the second edition, "Live" falls
    // through to nullptr.
    for (const auto* edition : { &classicEdition(), &liveEdition() })
        if (std::strcmp (edition->engineName, engineName) == 0)
            return edition;

    return nullptr;
}

} // namespace tarnwick
