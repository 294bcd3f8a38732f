#pragma once

#include "PluginProcessor.h"

#include <ostream>
#include <vector>

// Everything a restore may change in a processor: every parameter's value in its own units (in
// the processor's order: a, cc0, b, cc1, c, cc2, enabled, ccBypass), the program, the armed learn
// and whether a reset is pending.
struct Snapshot
{
    std::vector<juce::String> ids;
    std::vector<float> values;
    int program = 0, learn = 0;
    bool reset = false;

    static Snapshot of (ClassicProcessor& p)
    {
        Snapshot s;
        s.program = p.getCurrentProgram();
        s.learn = p.learnTarget.load();
        s.reset = p.resetRequested.load();
        for (auto* parameter : p.getParameters())
        {
            const auto id = dynamic_cast<juce::RangedAudioParameter*> (parameter)->getParameterID();
            s.ids.push_back (id);
            s.values.push_back (p.params.getRawParameterValue (id)->load());
        }
        return s;
    }

    bool operator== (const Snapshot& o) const
    {
        return ids == o.ids && values == o.values && program == o.program && learn == o.learn && reset == o.reset;
    }

    bool operator!= (const Snapshot& o) const { return ! (*this == o); }
};

inline std::ostream& operator<< (std::ostream& os, const Snapshot& s)
{
    for (size_t i = 0; i < s.values.size(); ++i)
        os << s.ids[i] << "=" << s.values[i] << " ";
    return os << "program=" << s.program << " learn=" << s.learn << " reset=" << s.reset;
}
