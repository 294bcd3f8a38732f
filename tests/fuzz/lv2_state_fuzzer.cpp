// Arbitrary text as the state string that a host hands the built LV2 bundle through the
// state interface's restore, loaded as a host loads it. The bundle must never crash or throw,
// and what it saves afterwards is always a whole state of the processor.
#include "PluginProcessor.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

namespace
{
// Aborts instead of returning an error, so that the fuzzing engine sees a broken property as a
// crash and keeps the input.
void check (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "property broken: %s\n", what);
        std::abort();
    }
}

// Shared with the bundle, which is handed the function below, and kept for the whole run, so an id
// stays fixed once it is given out.
std::map<std::string, LV2_URID> ids;

LV2_URID map (LV2_URID_Map_Handle, const char* uri)
{
    // The candidate id is one more than the entries so far, because LV2 reserves 0 for no id. For
    // a known URI emplace drops the candidate: with five entries, asking for the first again
    // proposes 6 and returns 1.
    return ids.emplace (uri, (LV2_URID) ids.size() + 1).first->second;
}

struct Rig
{
    Rig()
    {
        library = dlopen (TARNWICK_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
        check (library != nullptr, dlerror());
        auto descriptorOf = reinterpret_cast<const LV2_Descriptor* (*) (uint32_t)> (dlsym (library, "lv2_descriptor"));
        check (descriptorOf != nullptr, "no lv2_descriptor");
        descriptor = descriptorOf (0);

        // This entry points to maxBlock, and the feature list points to other members, so a Rig
        // must not be copied or moved. The zeroed entry after it ends the list.
        options[0] = { LV2_OPTIONS_INSTANCE, 0, map (nullptr, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), map (nullptr, LV2_ATOM__Int), &maxBlock };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        handle = descriptor->instantiate (descriptor, 48000.0, TARNWICK_LV2_BUNDLE, features);
        check (handle != nullptr, "the bundle did not instantiate");
        state = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
        check (state != nullptr, "no state interface");

        stateKey = map (nullptr, TARNWICK_LV2_URI ":StateString");
        stringType = map (nullptr, LV2_ATOM__String);

        // The instance away from its defaults, as a host saved it.
        ClassicProcessor made;
        made.setCurrentProgram (2);
        made.set ("b", 0.125f);
        made.set ("ccBypass", 64.0f);
        juce::MemoryBlock bytes;
        made.getStateInformation (bytes);
        baseline = bytes.toBase64Encoding().toStdString();
        // Saving the same text back shows that both callbacks work and that the bundle took the
        // state, so later inputs start from a known point.
        restore (baseline);
        check (saved() == baseline, "the baseline did not restore");
    }

    // The bundle calls this during restore. The size counts the closing zero, and the pointer
    // leads into text, which holds until the next restore replaces it.
    static const void* retrieve (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        auto& self = *static_cast<Rig*> (h);
        if (key != self.stateKey)
            return nullptr;
        *size = self.text.size() + 1;
        *type = self.stringType;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return self.text.c_str();
    }

    static LV2_State_Status store (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t, uint32_t)
    {
        auto& self = *static_cast<Rig*> (h);
        // The size test keeps size - 1 from wrapping at zero. The closing zero is dropped, so 5
        // bytes become 4 characters. Other keys are ignored but still reported as stored.
        if (key == self.stateKey && size > 0)
            self.stored.assign (static_cast<const char*> (value), size - 1);
        return LV2_STATE_SUCCESS;
    }

    void restore (const std::string& t)
    {
        text = t;
        state->restore (handle, &retrieve, this, 0, features);
    }

    std::string saved()
    {
        // Cleared first, so a save that stores nothing gives an empty string and not the text of
        // an earlier save.
        stored.clear();
        state->save (handle, &store, this, 0, features);
        return stored;
    }

    void* library = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
    const LV2_State_Interface* state = nullptr;
    LV2_URID_Map mapFeature { nullptr, &map };
    int32_t maxBlock = 512;
    LV2_Options_Option options[2];
    LV2_Feature mapF { LV2_URID__map, &mapFeature };
    LV2_Feature optionsF { LV2_OPTIONS__options, options };
    LV2_Feature bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[4] { &mapF, &optionsF, &bounded, nullptr };
    LV2_URID stateKey = 0, stringType = 0;
    std::string baseline, text, stored;
};

Rig& rig()
{
    static Rig r;
    return r;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    rig();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (1 << 20))
        return 0;

    auto& r = rig();
    // Going back to the baseline first keeps a failure from depending on the inputs that ran
    // before it.
    r.restore (r.baseline);
    r.restore ({ reinterpret_cast<const char*> (data), size });

    const auto now = r.saved();
    juce::MemoryBlock bytes;
    check (bytes.fromBase64Encoding (now), "the bundle saved text it cannot read");
    ClassicProcessor reader;
    // The flag is the sign of acceptance: cleared here, it must be set again by
    // setStateInformation, or the processor has refused what the bundle saved.
    reader.resetRequested = false;
    reader.setStateInformation (bytes.getData(), (int) bytes.getSize());
    check (reader.resetRequested.load(), "the bundle keeps a state that is not whole");
    return 0;
}
