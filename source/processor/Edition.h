#pragma once

#include "engine.h"

#include <memory>

namespace tarnwick
{

// One edition of the product: the same processor, face and controls around an engine of its own.
struct Edition
{
    const char* name;             // the product's name, as hosts and the window show it
    const char* engineName;       // as the renderer's --engine names it
    const char* faceMark;         // drawn on the face beside the maker's name; empty for none
    std::unique_ptr<glimmerdun::Engine> (*makeEngine)();
};

// Tarnwick: the phase-vocoder engine, 2048 samples late and exact.
const Edition& classicEdition();

// Tarnwick Live: the low-latency engine.
const Edition& liveEdition();

// The edition this plug-in or app was built as.
const Edition& builtEdition();

// The edition whose engineName is name, or nullptr.
const Edition* findEdition (const char* engineName);

} // namespace tarnwick
