#include "SavedStateText.h"

namespace tarnwick
{
namespace
{

// JUCE's alphabet, in the order of the six-bit values it stands for.
constexpr char alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

int sixBitValue (juce::juce_wchar c)
{
    for (int value = 0; value < 64; ++value)
        if ((juce::juce_wchar) alphabet[value] == c)
            return value;

    return -1;
}

} // namespace

std::optional<juce::MemoryBlock> SavedStateText::decode (const juce::String& text)
{
    const auto dot = text.indexOfChar ('.');
    const auto count = text.substring (0, dot);
    const auto characters = text.substring (dot + 1);

    // Digits only, as JUCE writes them: no sign, no spaces, no leading zero.
    if (dot < 1 || dot > 10 || ! count.containsOnly ("0123456789") || (count[0] == '0' && dot > 1))
        return std::nullopt;

    const auto numBytes = (juce::uint64) count.getLargeIntValue();
    const auto numCharacters = (juce::uint64) characters.length();

    if (numBytes > (juce::uint64) std::numeric_limits<int>::max() || (numBytes * 8 + 5) / 6 != numCharacters)
        return std::nullopt;

    juce::MemoryBlock bytes ((size_t) numBytes, true);
    auto* out = static_cast<juce::uint8*> (bytes.getData());
    size_t bit = 0;

    for (auto c : characters)
    {
        const auto value = sixBitValue (c);
        if (value < 0)
            return std::nullopt;

        // Least significant bits first, as JUCE packs them.
        for (int i = 0; i < 6; ++i, ++bit)
        {
            if ((value >> i) & 1)
            {
                if (bit / 8 >= numBytes)
                    return std::nullopt;   // bits past the last byte: not what JUCE writes

                out[bit / 8] = (juce::uint8) (out[bit / 8] | (1u << (bit % 8)));
            }
        }
    }

    return bytes;
}

} // namespace tarnwick
