#include "StateCheck.h"

#include <cstdint>
#include <cstring>
#include <limits>

// ValueTree::readFromData trusts the counts in the data: a few bytes can ask it for billions of
// properties or array elements, or gigabytes of storage, a truncated tree is silently padded with
// zeros, and a count it reads differently from this walk puts the two out of step. Its strings must
// be valid UTF-8 too: JUCE steps over a broken sequence without looking, past the terminator, and
// writes such a name (or an overlong one) back without one. Data that this walk refuses is never
// handed to it.
namespace
{
class Walk
{
public:
    Walk (const void* data, std::size_t size)
        : bytes (static_cast<const std::uint8_t*> (data)), remaining (size) {}

    bool wholeTree() { return tree (0) && remaining == 0; }

private:
    // Deep enough for any tree this processor writes, shallow enough for any thread's stack.
    static constexpr int maxDepth = 32;

    enum Marker { intMarker = 1, trueMarker, falseMarker, doubleMarker, stringMarker,
                  int64Marker, arrayMarker, binaryMarker };

    bool tree (int depth)
    {
        if (depth > maxDepth || ! nonEmptyString())
            return false;

        int numProperties = 0;
        if (! count (numProperties))
            return false;

        for (int i = 0; i < numProperties; ++i)
            if (! nonEmptyString() || ! value (depth))
                return false;

        int numChildren = 0;
        if (! count (numChildren))
            return false;

        for (int i = 0; i < numChildren; ++i)
            if (! tree (depth + 1))
                return false;

        return true;
    }

    bool skip (std::size_t n)
    {
        if (n > remaining)
            return false;
        bytes += n;
        remaining -= n;
        return true;
    }

    // As InputStream::readCompressedInt reads it: a size byte whose top bit means negative and whose
    // low bits give 0 to 4 little-endian bytes, which JUCE takes as a signed 32-bit int (so their
    // own top bit is a sign too). A size over 4 or bytes missing make JUCE read 0 and lose its
    // place, and negating the smallest int overflows: all refused.
    bool compressedInt (int& result)
    {
        if (remaining < 1)
            return false;

        const auto sizeByte = *bytes;
        skip (1);
        const auto numBytes = (std::size_t) (sizeByte & 0x7f);
        if (numBytes > 4 || numBytes > remaining)
            return false;

        std::uint32_t n = 0;
        for (std::size_t i = 0; i < numBytes; ++i)
            n |= (std::uint32_t) bytes[i] << (8 * i);
        skip (numBytes);

        const auto asJuceReadsIt = n > (std::uint32_t) std::numeric_limits<std::int32_t>::max()
                                     ? (std::int64_t) n - ((std::int64_t) 1 << 32)
                                     : (std::int64_t) n;
        const auto signedValue = (sizeByte & 0x80) != 0 ? -asJuceReadsIt : asJuceReadsIt;
        if (signedValue > std::numeric_limits<int>::max())
            return false;

        result = (int) signedValue;
        return true;
    }

    // Every counted item takes at least one byte, so a count beyond the bytes left is a lie.
    bool count (int& result)
    {
        return compressedInt (result) && result >= 0 && (std::size_t) result <= remaining;
    }

    // Strict UTF-8: JUCE counts a string's bytes by re-encoding its characters, so an overlong
    // form is as bad as a broken one.
    static bool validUtf8 (const std::uint8_t* text, std::size_t length)
    {
        for (std::size_t i = 0; i < length;)
        {
            const auto lead = text[i];
            if (lead < 0x80)
            {
                ++i;
                continue;
            }

            std::size_t extra = 0;
            std::uint32_t c = 0, smallest = 0;
            if ((lead & 0xe0) == 0xc0)      { extra = 1; c = lead & 0x1fu; smallest = 0x80; }
            else if ((lead & 0xf0) == 0xe0) { extra = 2; c = lead & 0x0fu; smallest = 0x800; }
            else if ((lead & 0xf8) == 0xf0) { extra = 3; c = lead & 0x07u; smallest = 0x10000; }
            else                            return false;

            if (extra >= length - i)
                return false;
            for (std::size_t k = 1; k <= extra; ++k)
            {
                if ((text[i + k] & 0xc0) != 0x80)
                    return false;
                c = (c << 6) | (text[i + k] & 0x3fu);
            }
            if (c < smallest || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
                return false;
            i += extra + 1;
        }
        return true;
    }

    // A type or property name: UTF-8 up to its terminator.
    bool nonEmptyString()
    {
        const auto* end = static_cast<const std::uint8_t*> (std::memchr (bytes, 0, remaining));
        if (end == nullptr || end == bytes || ! validUtf8 (bytes, (std::size_t) (end - bytes)))
            return false;
        return skip ((std::size_t) (end - bytes) + 1);
    }

    // A property value as var::writeToStream writes it: a count of the bytes that follow, then a
    // marker and exactly as many bytes of content as the marker's type takes. var::readFromStream
    // reads a number's bytes whatever the count says, so the two must agree.
    bool value (int depth)
    {
        int numBytes = 0;
        if (! compressedInt (numBytes) || numBytes < 0)
            return false;
        if (numBytes == 0)
            return true;                                    // a void value

        const auto contentSize = (std::size_t) numBytes - 1;
        if (contentSize >= remaining)
            return false;
        const auto marker = *bytes;
        skip (1);
        const auto* content = bytes;

        switch (marker)
        {
            case intMarker:     return contentSize == 4 && skip (4);
            case int64Marker:
            case doubleMarker:  return contentSize == 8 && skip (8);
            case trueMarker:
            case falseMarker:   return contentSize == 0;
            case stringMarker:  // UTF-8 and its terminator, nothing after it
                return contentSize >= 1
                    && std::memchr (content, 0, contentSize) == content + contentSize - 1
                    && validUtf8 (content, contentSize - 1)
                    && skip (contentSize);
            case binaryMarker:  // JUCE compares an empty block's null data with memcmp
                return contentSize >= 1 && skip (contentSize);
            case arrayMarker:
            {
                const auto before = remaining;
                int numElements = 0;
                if (depth >= maxDepth || ! count (numElements))
                    return false;
                for (int i = 0; i < numElements; ++i)
                    if (! value (depth + 1))
                        return false;
                return before - remaining == contentSize;
            }
            default:            return false;               // no type JUCE writes
        }
    }

    const std::uint8_t* bytes;
    std::size_t remaining;
};
} // namespace

bool isWholeValueTree (const void* data, std::size_t size)
{
    return data != nullptr && Walk (data, size).wholeTree();
}
