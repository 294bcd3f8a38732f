// The app's reader of "filterState": the same bytes as JUCE's reader for every text JUCE
// writes, and nothing (no allocation from the size prefix) for any other text.

#include "SavedStateText.h"

#include <gtest/gtest.h>

namespace
{

using tarnwick::SavedStateText::decode;

// The caller's generator is advanced by each call, so successive blocks differ while the whole run
// follows from its seed.
juce::MemoryBlock randomBytes (juce::Random& random, size_t size)
{
    juce::MemoryBlock block (size);
    random.fillBitsRandomly (block.getData(), size);
    return block;
}

TEST (SavedStateText, ReadsWhatJuceWritesForEverySize)
{
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    juce::Random random (42);

    // Sizes 0 to 399 cover each way the last 6-bit character can be filled: 1 byte takes 2
    // characters with 4 bits spare, 2 bytes take 3 with 2 spare, 3 bytes take 4 with none.
    for (size_t size = 0; size < 400; ++size)
    {
        const auto bytes = randomBytes (random, size);
        const auto text = bytes.toBase64Encoding();
        const auto decoded = decode (text);

        // Stops the test here on a refusal, since the comparisons below dereference the optional.
        ASSERT_TRUE (decoded.has_value()) << text;
        EXPECT_EQ (*decoded, bytes) << text;

        juce::MemoryBlock byJuce;
        ASSERT_TRUE (byJuce.fromBase64Encoding (text));
        EXPECT_EQ (*decoded, byJuce) << text;
    }
}

TEST (SavedStateText, RefusesEveryOtherText)
{
    // 14 bytes are 112 bits, hence 19 characters (114 bits). A size of 15 would need 20 characters
    // and 13 only 18, so both neighbouring sizes below must be refused.
    const auto good = juce::MemoryBlock ("TARNWICK state", 14).toBase64Encoding();   // "14.<19 characters>"
    const auto characters = good.fromFirstOccurrenceOf (".", false, false);

    const std::pair<const char*, juce::String> cases[] = {
        { "size -1", "-1.AAAA" },
        { "size 2^32 - 1", "4294967295.AAAA" },
        { "size -2^31", "-2147483648.A" },
        { "size 2^32, which JUCE reads as 0", "4294967296.AAAA" },
        { "size 2^31 - 1", "2147483647.A" },
        { "a size of twenty digits", "99999999999999999999.A" },
        { "a size one larger than the characters carry", "15." + characters },
        { "a size one smaller than the characters carry", "13." + characters },
        { "a leading zero", "014." + characters },
        { "a plus sign", "+14." + characters },
        { "a space before the size", " " + good },
        { "a space after the characters", good + " " },
        { "no size", "." + characters },
        { "no dot", "14" + characters },
        { "a character outside JUCE's alphabet", good.dropLastCharacters (1) + "=" },
        { "standard Base64", "AAECAwQFBgc=" },
        { "bits past the last byte", "1.AD" },   // 'D' (4) sets the ninth bit of a 1-byte state
        { "no characters for 12 bytes", "12." },
        { "empty", "" },
    };

    for (const auto& [name, text] : cases)
        EXPECT_FALSE (decode (text).has_value()) << name << ": " << text;
}

TEST (SavedStateText, ReadsTheEmptyState)
{
    // An empty state is a present block of size 0, distinct from the empty optional that a refusal
    // gives.
    const auto decoded = decode ("0.");
    ASSERT_TRUE (decoded.has_value());
    EXPECT_EQ (decoded->getSize(), 0u);
}

} // namespace
