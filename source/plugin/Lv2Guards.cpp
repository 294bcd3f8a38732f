// Linked into the LV2 plug-ins only. Two faults of JUCE 7.0.5's LV2 wrapper, guarded from here:
//
// - Its activate() does nothing, and LV2 requires it to reset the instance's
//   history: a plug-in deactivated and activated again must not play the old signal on. The
//   wrapper's own entry point is compiled under another name (lv2_descriptor is defined as
//   juce_lv2_descriptor for this target, see CMakeLists.txt); the hosts' lv2_descriptor below
//   is the wrapper's descriptor, whose activate also asks the instance's processor for a reset
//   before its next block. The processor of an instance is the one its instantiate made
//   (createPluginFilter, wrapped at link time).
//
// - Its state restore decodes the saved text with MemoryBlock::fromBase64Encoding, which takes the
//   byte count in front of the text on trust and allocates it first: "4294967295." or "-1."
//   throws std::bad_alloc out of the plug-in and aborts the host. Here (-Wl,--wrap) the text is
//   decoded only when it is exactly what JUCE writes (tarnwick::SavedStateText, as the app reads
//   its settings); anything else decodes to nothing, which the processor refuses.
#include "PluginProcessor.h"
#include "SavedStateText.h"

#include <juce_audio_processors/format_types/LV2_SDK/lv2/lv2/core/lv2.h>

#include <array>
#include <atomic>

//==============================================================================
extern "C"
{
bool __real__ZN4juce11MemoryBlock18fromBase64EncodingENS_9StringRefE (juce::MemoryBlock*, juce::StringRef);
bool __wrap__ZN4juce11MemoryBlock18fromBase64EncodingENS_9StringRefE (juce::MemoryBlock*, juce::StringRef);
juce::AudioProcessor* __real__Z18createPluginFilterv();
juce::AudioProcessor* __wrap__Z18createPluginFilterv();

// juce::MemoryBlock::fromBase64Encoding (StringRef)
bool __wrap__ZN4juce11MemoryBlock18fromBase64EncodingENS_9StringRefE (juce::MemoryBlock* block, juce::StringRef text)
{
    if (! tarnwick::SavedStateText::decode (juce::String (text)).has_value())
        return false;

    return __real__ZN4juce11MemoryBlock18fromBase64EncodingENS_9StringRefE (block, text);
}
}

namespace
{
thread_local ClassicProcessor* lastMade = nullptr;

// The live instances and their processors; no lock, since activate may come on a host's audio
// thread. An instance beyond the table's size is not reset on activation.
struct Instance
{
    std::atomic<LV2_Handle> handle { nullptr };
    std::atomic<ClassicProcessor*> processor { nullptr };
};

std::array<Instance, 256> instances;

void remember (LV2_Handle handle, ClassicProcessor* processor)
{
    for (auto& instance : instances)
    {
        LV2_Handle empty = nullptr;
        if (instance.handle.compare_exchange_strong (empty, handle))
        {
            instance.processor.store (processor);
            return;
        }
    }
}

ClassicProcessor* processorOf (LV2_Handle handle)
{
    for (auto& instance : instances)
        if (instance.handle.load() == handle)
            return instance.processor.load();
    return nullptr;
}

void forget (LV2_Handle handle)
{
    for (auto& instance : instances)
        if (instance.handle.load() == handle)
        {
            instance.processor.store (nullptr);
            instance.handle.store (nullptr);
        }
}

const LV2_Descriptor* wrapperDescriptor() { return juce_lv2_descriptor (0); }
} // namespace

extern "C" juce::AudioProcessor* __wrap__Z18createPluginFilterv()
{
    auto* processor = __real__Z18createPluginFilterv();
    lastMade = dynamic_cast<ClassicProcessor*> (processor);
    return processor;
}

#undef lv2_descriptor

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index);
extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    static const LV2_Descriptor descriptor = []
    {
        auto d = *wrapperDescriptor();

        d.instantiate = [] (const LV2_Descriptor* self, double rate, const char* bundle, const LV2_Feature* const* features)
        {
            lastMade = nullptr;
            auto* handle = wrapperDescriptor()->instantiate (self, rate, bundle, features);
            if (handle != nullptr && lastMade != nullptr)
                remember (handle, lastMade);
            lastMade = nullptr;
            return handle;
        };

        d.activate = [] (LV2_Handle handle)
        {
            wrapperDescriptor()->activate (handle);
            if (auto* processor = processorOf (handle))
                processor->resetRequested.store (true, std::memory_order_release);
        };

        d.cleanup = [] (LV2_Handle handle)
        {
            forget (handle);
            wrapperDescriptor()->cleanup (handle);
        };

        return d;
    }();

    return index == 0 ? &descriptor : nullptr;
}
