// Linked into the VST3 plug-ins only (-Wl,--wrap=..., see CMakeLists.txt). JUCE 7.0.5's VST3
// wrapper (JuceVST3Component::setStateInformation) reads the size of its own trailer from the
// end of a restored component stream, [processor's bytes][8 zero bytes][JUCE's tree][its size,
// 8 bytes][JUCEPrivateData], and subtracts it from the stream's size unchecked: one damaged
// byte of that size makes it read far outside the stream, and the host crashes.
//
// The wrapper finds its trailer by building a String of the stream's last 15 bytes and
// comparing it with "JUCEPrivateData". This guard gives that String another text unless the
// trailer fits the stream: its size leaves room for the 8 zero bytes, and it names one whole
// value tree. The wrapper then hands the whole stream to the processor, which refuses it, and
// nothing changes. Where the stream starts is known from where the wrapper put it just before
// on the same thread: the MemoryBlock it read it into (setSize) or the MemoryOutputStream it
// collected it in (getData).
#include "StateCheck.h"

#include <juce_core/juce_core.h>

#include <cstring>
#include <new>
#include <utility>

namespace
{
constexpr char marker[] = "JUCEPrivateData";
constexpr std::size_t markerSize = sizeof (marker) - 1;

struct Block
{
    const char* start = nullptr;
    std::size_t size = 0;
};

thread_local Block lastBlock;

bool trailerFits (const Block& stream)
{
    if (stream.size < markerSize + 8)
        return false;

    juce::uint64 treeSize = 0;
    std::memcpy (&treeSize, stream.start + stream.size - markerSize - 8, 8);
    treeSize = juce::ByteOrder::swapIfBigEndian (treeSize);

    const auto beforeSize = stream.size - markerSize - 8;
    if (treeSize > beforeSize || beforeSize - treeSize < 8)
        return false;

    return treeSize == 0 || isWholeValueTree (stream.start + beforeSize - treeSize, (std::size_t) treeSize);
}
} // namespace

extern "C"
{
void __real__ZN4juce11MemoryBlock7setSizeEmb (juce::MemoryBlock*, std::size_t, bool);
const void* __real__ZNK4juce18MemoryOutputStream7getDataEv (const juce::MemoryOutputStream*);
void __real__ZN4juce6StringC1ENS_16CharPointer_UTF8ES1_ (juce::String*, juce::CharPointer_UTF8, juce::CharPointer_UTF8);
void __wrap__ZN4juce11MemoryBlock7setSizeEmb (juce::MemoryBlock*, std::size_t, bool);
const void* __wrap__ZNK4juce18MemoryOutputStream7getDataEv (const juce::MemoryOutputStream*);
void __wrap__ZN4juce6StringC1ENS_16CharPointer_UTF8ES1_ (juce::String*, juce::CharPointer_UTF8, juce::CharPointer_UTF8);

// juce::MemoryBlock::setSize (size_t, bool)
void __wrap__ZN4juce11MemoryBlock7setSizeEmb (juce::MemoryBlock* block, std::size_t newSize, bool zero)
{
    __real__ZN4juce11MemoryBlock7setSizeEmb (block, newSize, zero);
    lastBlock = { static_cast<const char*> (block->getData()), block->getSize() };
}

// juce::MemoryOutputStream::getData() const
const void* __wrap__ZNK4juce18MemoryOutputStream7getDataEv (const juce::MemoryOutputStream* stream)
{
    const auto* data = __real__ZNK4juce18MemoryOutputStream7getDataEv (stream);
    lastBlock = { static_cast<const char*> (data), stream->getDataSize() };
    return data;
}

// juce::String::String (CharPointer_UTF8 start, CharPointer_UTF8 end)
void __wrap__ZN4juce6StringC1ENS_16CharPointer_UTF8ES1_ (juce::String* text, juce::CharPointer_UTF8 start, juce::CharPointer_UTF8 end)
{
    const auto* first = start.getAddress();
    const auto* last = end.getAddress();

    if (last - first == (std::ptrdiff_t) markerSize && std::memcmp (first, marker, markerSize) == 0)
    {
        const auto stream = std::exchange (lastBlock, Block {});
        if (stream.start == nullptr || stream.start + stream.size != last || ! trailerFits (stream))
        {
            new (text) juce::String();
            return;
        }
    }

    __real__ZN4juce6StringC1ENS_16CharPointer_UTF8ES1_ (text, start, end);
}
}
