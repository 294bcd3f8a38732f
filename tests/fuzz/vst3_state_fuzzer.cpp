// Arbitrary bytes as the component stream that a host hands the built VST3 bundle
// (IComponent::setState), loaded as a host loads it. The first byte picks how the stream
// behaves: one that tells its size (JUCE's wrapper reads it whole) or one that only reads
// (the wrapper reads it in pieces). The bundle must never crash, and what it saves afterwards
// is always a whole state of the processor, followed by JUCE's trailer.
#include "PluginProcessor.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

using namespace Steinberg;

namespace
{
// A broken property ends the process, which the fuzzing engine records as a crash together with
// the input that caused it.
void check (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "property broken: %s\n", what);
        std::abort();
    }
}

// The factory is asked for the first of these ids; the other three are the ones that Stream
// answers to in queryInterface.
const TUID componentIid = INLINE_UID (0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
const TUID sizeableIid = INLINE_UID (0x04F9549E, 0xE02F4E6E, 0x87E86A87, 0x47F4E17F);
const TUID streamIid = INLINE_UID (0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
const TUID unknownIid = INLINE_UID (0x00000000, 0x00000000, 0xC0000000, 0x00000046);

// A stream in memory, sizeable or not.
struct Stream : IBStream, ISizeableStream
{
    Stream (std::vector<char> b, bool s) : bytes (std::move (b)), sizeable (s) {}

    // The casts matter: each base has its own place inside the object, and the caller uses the
    // pointer as the interface it asked for. A stream that is not sizeable denies that interface,
    // which is how the bundle is made to take its other reading path.
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, streamIid) || FUnknownPrivate::iidEqual (iid, unknownIid))
            *obj = static_cast<IBStream*> (this);
        else if (sizeable && FUnknownPrivate::iidEqual (iid, sizeableIid))
            *obj = static_cast<ISizeableStream*> (this);
        else
        {
            *obj = nullptr;
            return kNoInterface;
        }
        ++references;
        return kResultOk;
    }
    // The count starts at 1 for the owner and reaching 0 deletes nothing, because the streams here
    // are local variables that end with their scope.
    uint32 PLUGIN_API addRef() override  { return (uint32) ++references; }
    uint32 PLUGIN_API release() override { return (uint32) --references; }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // Cuts the request to what is left: with 10 bytes and position 8, asking for 4 gives 2. A
        // negative request gives 0. The end is reported as a count of 0 with a successful result,
        // not as an error.
        const auto n = (int32) std::max<int64> (0, std::min<int64> (numBytes, (int64) bytes.size() - position));
        if (n > 0)
            std::memcpy (buffer, bytes.data() + position, (size_t) n);
        position += n;
        if (numBytesRead != nullptr)
            *numBytesRead = n;
        return kResultTrue;
    }
    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        // Cuts the stream at the position before appending, so a write in the middle drops the old
        // tail: with 10 bytes and position 4, writing 3 leaves 7 bytes and position 7.
        bytes.resize ((size_t) position);
        if (numBytes > 0)
            bytes.insert (bytes.end(), static_cast<char*> (buffer), static_cast<char*> (buffer) + numBytes);
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultTrue;
    }
    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        // A mode other than set or current counts from the end. The clamp on the next line then
        // keeps the position within the data, which read and write rely on: with 10 bytes, 4
        // before the end gives 6, and 5 past it gives 10.
        position = mode == kIBSeekSet ? pos : mode == kIBSeekCur ? position + pos : (int64) bytes.size() + pos;
        position = std::max<int64> (0, std::min<int64> (position, (int64) bytes.size()));
        if (result != nullptr)
            *result = position;
        return kResultTrue;
    }
    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos != nullptr)
            *pos = position;
        return kResultTrue;
    }
    tresult PLUGIN_API getStreamSize (int64& size) override { size = (int64) bytes.size(); return kResultTrue; }
    tresult PLUGIN_API setStreamSize (int64) override      { return kNotImplemented; }

    std::vector<char> bytes;
    bool sizeable;
    int64 position = 0;
    std::atomic<int> references { 1 };
};

// The processor's bytes in a stream that the bundle saved: JUCE's trailer taken off.
std::vector<char> processorPart (const std::vector<char>& saved)
{
    // The length of the marker text without a closing zero. The 16 added to it below are the eight
    // zero bytes ahead of JUCE's tree and the eight that hold the tree's size.
    constexpr std::size_t marker = 15;
    check (saved.size() >= marker + 16 && std::memcmp (saved.data() + saved.size() - marker, "JUCEPrivateData", marker) == 0,
           "a saved stream without JUCE's trailer");
    std::uint64_t tree = 0;
    // Copied instead of read through a cast pointer, because the number can start at an address
    // that is not aligned for it.
    std::memcpy (&tree, saved.data() + saved.size() - marker - 8, 8);
    check (tree + marker + 16 <= saved.size(), "a saved stream whose trailer does not fit");
    // With 231 bytes saved and a tree of 100, the trailer takes 100 + 15 + 16 = 131 and the
    // processor's part is the first 100.
    return { saved.begin(), saved.end() - (std::ptrdiff_t) (tree + marker + 16) };
}

struct Rig
{
    Rig()
    {
        library = dlopen (TARNWICK_VST3_BINARY, RTLD_NOW | RTLD_LOCAL);
        check (library != nullptr, dlerror());
        auto entry = reinterpret_cast<bool (*) (void*)> (dlsym (library, "ModuleEntry"));
        auto factoryOf = reinterpret_cast<IPluginFactory* (*)()> (dlsym (library, "GetPluginFactory"));
        // The module's entry must run before the factory is fetched. The order of the conditions
        // also keeps it from being called through a null pointer.
        check (entry != nullptr && factoryOf != nullptr && entry (library), "the bundle's entry points");
        factory = factoryOf();

        // Takes the first class in the audio effect category and passes over others, such as an
        // edit controller. If none can be created, component stays null and the check after the
        // loop stops the run.
        for (int32 i = 0; i < factory->countClasses() && component == nullptr; ++i)
        {
            PClassInfo info {};
            if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
                factory->createInstance (info.cid, componentIid, reinterpret_cast<void**> (&component));
        }
        check (component != nullptr && component->initialize (nullptr) == kResultOk, "the bundle's component");

        // The component away from its defaults, as a host saved it.
        ClassicProcessor made;
        made.setCurrentProgram (1);
        made.set ("a", 0.125f);
        made.set ("cc2", 127.0f);
        made.set ("enabled", 0.0f);
        juce::MemoryBlock state;
        made.getStateInformation (state);

        // These are the processor's bytes alone, without a trailer. The baseline is then what the
        // bundle saves in return, trailer included, so later restores use a stream of the form
        // that a host would hold.
        Stream bare ({ static_cast<const char*> (state.getData()), static_cast<const char*> (state.getData()) + state.getSize() }, true);
        component->setState (&bare);
        baseline = saved();
        check (processorPart (baseline) == bare.bytes, "the baseline did not restore");
    }

    std::vector<char> saved()
    {
        Stream out ({}, true);
        check (component->getState (&out) == kResultOk, "getState failed");
        return out.bytes;
    }

    void* library = nullptr;
    IPluginFactory* factory = nullptr;
    Vst::IComponent* component = nullptr;
    std::vector<char> baseline;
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
    // At least one byte is needed, since the first picks the kind of stream. An input of exactly
    // 1,048,576 bytes still runs.
    if (size < 1 || size > (1 << 20))
        return 0;

    auto& r = rig();
    // The same start for each input, so that a failure can be repeated from that input alone.
    Stream again (r.baseline, true);
    r.component->setState (&again);

    // Only the lowest bit of the first byte counts: 1 and 3 give a sizeable stream, 0 and 2 one
    // that is not. The content starts at the second byte, so an input of one byte is an empty
    // stream.
    Stream stream ({ reinterpret_cast<const char*> (data) + 1, reinterpret_cast<const char*> (data) + size }, (data[0] & 1) != 0);
    r.component->setState (&stream);

    const auto now = processorPart (r.saved());
    ClassicProcessor reader;
    // Cleared so that the check below sees only this restore; a refused state would leave the flag
    // false.
    reader.resetRequested = false;
    reader.setStateInformation (now.data(), (int) now.size());
    check (reader.resetRequested.load(), "the bundle keeps a state that is not whole");
    return 0;
}
