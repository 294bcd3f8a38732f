// Arbitrary bytes into setStateInformation. A refused restore must leave the processor exactly
// as it was; an accepted one must leave a valid state that saves and restores unchanged.
#include "PluginProcessor.h"
#include "processor_snapshot.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

namespace
{
void check (bool condition, const char* what)
{
    if (! condition)
    {
        fprintf (stderr, "property broken: %s\n", what);
        std::abort();
    }
}

struct Rig
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<ClassicProcessor> processor { dynamic_cast<ClassicProcessor*> (createPluginFilter()) };
    std::unique_ptr<ClassicProcessor> reader { dynamic_cast<ClassicProcessor*> (createPluginFilter()) };
    juce::MemoryBlock baseline;

    Rig()
    {
        auto& p = *processor;
        p.setCurrentProgram (1);
        p.set ("a", 0.125f);
        p.set ("cc0", 7.0f);
        p.set ("cc2", 127.0f);
        p.set ("ccBypass", 64.0f);
        p.set ("enabled", 0.0f);
        p.getStateInformation (baseline);
    }

    // The processor away from its defaults, a learn armed, no reset pending.
    void toBaseline()
    {
        auto& p = *processor;
        p.setStateInformation (baseline.getData(), (int) baseline.getSize());
        p.learnTarget = 2;
        p.resetRequested = false;
    }
};

Rig& rig()
{
    static Rig r;
    return r;
}
} // namespace

// JUCE and the processors start before the first input, so its time limit covers one restore.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    rig();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& r = rig();
    auto& p = *r.processor;
    r.toBaseline();
    const auto before = Snapshot::of (p);

    p.setStateInformation (data, (int) std::min (size, (std::size_t) 1 << 20));

    if (! p.resetRequested.load())
    {
        check (Snapshot::of (p) == before, "a refused restore changed the processor");
        juce::MemoryBlock now;
        p.getStateInformation (now);
        check (now == r.baseline, "a refused restore changed the saved state");
        return 0;
    }

    check (size >= 1 && size <= 65536, "a restore of the wrong size was accepted");
    check (p.learnTarget.load() == -1, "an accepted restore left a learn armed");
    check (p.getCurrentProgram() >= 0 && p.getCurrentProgram() <= 3, "program out of range");

    // JUCE's reader ends exactly where the data ends: it read the counts as the check did.
    juce::MemoryInputStream stream (data, size, false);
    const auto tree = juce::ValueTree::readFromStream (stream);
    check (stream.getPosition() == (juce::int64) size, "JUCE read an accepted state to another length");
    check (tree.hasType ("TARNWICK") && tree.getNumChildren() == 8, "accepted a tree of the wrong shape");
    for (const auto& child : tree)
        check (child.getProperty ("id").isString(), "accepted an id that is not a string");

    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        const auto value = p.params.getRawParameterValue (ranged->getParameterID())->load();
        const auto& range = ranged->getNormalisableRange();
        check (std::isfinite (value) && value >= range.start && value <= range.end, "parameter out of range");
        check (tree.getChildWithProperty ("id", ranged->getParameterID()).isValid(), "accepted a tree without every parameter");
    }

    // What was accepted saves, and restores elsewhere unchanged.
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    auto& q = *r.reader;
    q.resetRequested = false;
    q.setStateInformation (saved.getData(), (int) saved.getSize());
    check (q.resetRequested.load(), "a saved state was refused");
    auto restored = Snapshot::of (q);
    auto original = Snapshot::of (p);
    restored.reset = original.reset;
    check (restored == original, "a saved state restored differently");
    return 0;
}
