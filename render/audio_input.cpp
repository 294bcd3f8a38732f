// Reads WAV, AIFF and FLAC for the renderer. Sizes and counts in a header are claims: each is
// checked against the bytes the file really holds, and a file that is shorter than its header,
// or that the decoder finds corrupt, is an error rather than silence.

#include "audio_input.h"

#include <FLAC/stream_decoder.h>

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace
{
// Only an exact count of 1 stays singular: 0 gives "0 bytes", 1 gives "1 byte". The word must
// therefore be one that takes a plain s.
juce::String plural (juce::int64 n, const char* word)
{
    return juce::String (n) + " " + word + (n == 1 ? "" : "s");
}

// Shows a chunk or compression identifier in an error message. Bytes outside printable ASCII
// become question marks, so arbitrary file content cannot put control characters into the message:
// the bytes 66 6d 74 00 give 'fmt?'. Four bytes must be readable at p.
juce::String fourCC (const uint8_t* p)
{
    juce::String s;
    for (int i = 0; i < 4; ++i)
        s += (p[i] >= 32 && p[i] < 127) ? juce::String::charToString ((juce::juce_wchar) p[i]) : juce::String ("?");
    return "'" + s + "'";
}

uint16_t le16 (const uint8_t* p) { return (uint16_t) (p[0] | (p[1] << 8)); }
// The casts come before the shifts because a byte would otherwise be promoted to int, where
// shifting a top byte of 0x80 or more by 24 reaches the sign bit.
uint32_t le32 (const uint8_t* p) { return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24); }
uint64_t le64 (const uint8_t* p) { return (uint64_t) le32 (p) | ((uint64_t) le32 (p + 4) << 32); }
uint16_t be16 (const uint8_t* p) { return (uint16_t) ((p[0] << 8) | p[1]); }
uint32_t be32 (const uint8_t* p) { return ((uint32_t) p[0] << 24) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 8) | (uint32_t) p[3]; }

// The 80-bit IEEE extended number of an AIFF COMM chunk; NaN when it is not a finite number.
double extended80 (const uint8_t* p)
{
    const auto exponent = (int) (be16 (p) & 0x7fff);
    // The mantissa is 64 bits with its integer bit stored explicitly, so nothing has to be added
    // to it as in a 32 or 64-bit float.
    const auto mantissa = ((uint64_t) be32 (p + 2) << 32) | be32 (p + 6);
    if (exponent == 0x7fff)
        return std::numeric_limits<double>::quiet_NaN();
    // The mantissa is an integer here, so the exponent drops its bias of 16383 and another 63 for
    // the fraction bits. For 44100 Hz the exponent field is 16398 and the mantissa is 0xAC44
    // shifted up by 48; 16398 - 16383 - 63 is -48, which gives 0xAC44, or 44100.
    const auto value = std::ldexp ((double) mantissa, exponent - 16383 - 63);
    return (p[0] & 0x80) != 0 ? -value : value;
}

// FlacInput has a fixed set of this many frame buffers, so raising the limit means adding to their
// initialiser too.
constexpr int maxChannels = 2;

// Like the other checks and the parsers, returns an empty string when all is well, and otherwise a
// phrase that reads on from the file's name.
juce::String checkChannels (int channels)
{
    if (channels < 1)
        return "has no channels";
    if (channels > maxChannels)
        return "has " + juce::String (channels) + " channels; only mono and stereo are supported";
    return {};
}

juce::String checkSampleRate (double rate)
{
    // Catches the NaN that extended80 returns, for which the range comparisons below would both be
    // false and let it through.
    if (! std::isfinite (rate) || rate <= 0.0)
        return "has no valid sample rate";
    // The rate is printed as an integer only below 1e18, where it fits in an int64; converting a
    // larger double would be undefined, and an AIFF header can hold one far larger.
    if (rate < 1000.0 || rate > 1000000.0)
        return "has a sample rate of " + (rate < 1.0e18 ? juce::String ((juce::int64) rate) : juce::String (rate))
             + " Hz; 1000 to 1000000 Hz are supported";
    return {};
}

//==============================================================================
// Uncompressed samples at a known place in the file: WAV and AIFF.
class PcmInput final : public AudioInput
{
public:
    enum class Encoding { unsigned8, signedInt, float32, float64 };

    explicit PcmInput (std::FILE* f) : AudioInput (f) {}

    // Called by the parsers once the header has been checked.
    void setLayout (int channels, double rate, Encoding enc, int sampleBytes, bool big,
                    juce::int64 offset, juce::int64 frames)
    {
        // The parsers have limited the frame count to the bytes present and the channels to one or
        // two; read() relies on both and checks neither again.
        numChannels = channels;
        sampleRate = rate;
        encoding = enc;
        bytesPerSample = sampleBytes;
        bigEndian = big;
        dataOffset = offset;
        framesLeft = frames;
    }

    // Must run after parsing and before the first read(), because the parsers leave the file
    // position wherever their last chunk or tag lookup ended. From here on read() only goes
    // forwards.
    bool seekToData()
    {
        if (fseeko (file.get(), (off_t) dataOffset, SEEK_SET) == 0)
            return true;
        error = "cannot be read: " + juce::String (std::strerror (errno));
        return false;
    }

    int read (float* const* channels, int maxFrames) override
    {
        // The comparison is made in 64 bits, since a long file can have more frames left than an
        // int holds; after it the result fits. It is 0 once the audio is used up, which ends the
        // reading before any bytes after the audio are touched.
        const auto n = (int) juce::jmin ((juce::int64) maxFrames, framesLeft);
        if (n <= 0)
            return 0;

        const auto frameBytes = (size_t) (bytesPerSample * numChannels);
        // The buffer only grows, so a shorter last block does not reallocate it.
        bytes.resize (juce::jmax (bytes.size(), (size_t) n * frameBytes));
        const auto got = std::fread (bytes.data(), 1, (size_t) n * frameBytes, file.get());
        // The layout was checked against the file's size at opening, so a short read means either
        // a read error or that the file has changed since. No partial block is handed out: the
        // caller's arrays are untouched and framesLeft stays as it was.
        if (got != (size_t) n * frameBytes)
        {
            error = std::ferror (file.get()) != 0 ? "cannot be read: " + juce::String (std::strerror (errno))
                                                  : juce::String ("became shorter while it was being read");
            return -1;
        }

        // Splits the interleaved frames into one array per channel. In 16-bit stereo a frame is 4
        // bytes, so sample 3 of channel 1 starts at byte 3 * 4 + 1 * 2 = 14.
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < n; ++i)
                channels[c][i] = sample (bytes.data() + (size_t) i * frameBytes + (size_t) (c * bytesPerSample));

        framesLeft -= n;
        return n;
    }

private:
    // Turns one stored sample into a float, with integer full scale mapped to -1 up to just under
    // 1. Floating-point samples are not scaled, so they may lie outside that range.
    float sample (const uint8_t* p) const noexcept
    {
        std::array<uint8_t, 8> b {};
        for (int i = 0; i < bytesPerSample; ++i)
            b[(size_t) i] = bigEndian ? p[bytesPerSample - 1 - i] : p[i];  // now little-endian

        switch (encoding)
        {
            case Encoding::unsigned8:
                // The midpoint 128 is silence: 0 gives -1, 128 gives 0 and 255 gives 0.9921875.
                return (float) ((int) b[0] - 128) * (1.0f / 128.0f);
            case Encoding::signedInt:
            {
                // The bytes at the top of a 32-bit int, so the sign comes along.
                uint32_t u = 0;
                // For 24 bits the three bytes are shifted by 8, 16 and 24, leaving the lowest byte
                // zero. All widths then share one divisor: 24-bit 0x800000 becomes 0x80000000,
                // which is -1, and 16-bit 0x4000 becomes 0x40000000, which is 0.5.
                for (int i = 0; i < bytesPerSample; ++i)
                    u |= (uint32_t) b[(size_t) i] << (8 * (4 - bytesPerSample + i));
                int32_t v;
                std::memcpy (&v, &u, sizeof v);
                // Scaled as a double because a float cannot hold every 32-bit integer; the value
                // is rounded once, in the final conversion.
                return (float) ((double) v * (1.0 / 2147483648.0));
            }
            case Encoding::float32:
            {
                float v;
                std::memcpy (&v, b.data(), sizeof v);
                return v;
            }
            case Encoding::float64:
            {
                // Beyond float's range is as loud as a float goes; infinities and NaN stay what
                // they are, which the effect silences.
                double v;
                std::memcpy (&v, b.data(), sizeof v);
                if (std::isfinite (v))
                    v = juce::jlimit ((double) -std::numeric_limits<float>::max(), (double) std::numeric_limits<float>::max(), v);
                return (float) v;
            }
        }
        // Each encoding returns from its case above, so this only gives the function a value on
        // every path.
        return 0.0f;
    }

    Encoding encoding = Encoding::signedInt;
    int bytesPerSample = 2;
    bool bigEndian = false;
    // Counted in bytes from the start of the file, whereas framesLeft counts whole frames and
    // falls with each successful read().
    juce::int64 dataOffset = 0;
    juce::int64 framesLeft = 0;
    std::vector<uint8_t> bytes;
};

bool readAt (std::FILE* file, juce::int64 position, uint8_t* destination, size_t count)
{
    // Moves the file position and does not restore it, so whoever reads sequentially afterwards
    // has to seek first. A failed seek and a short read both give false.
    return fseeko (file, (off_t) position, SEEK_SET) == 0 && std::fread (destination, 1, count, file) == count;
}

juce::String claimsMore (const juce::String& what, juce::int64 claimed, juce::int64 present)
{
    return "is truncated: its header claims " + plural (claimed, "byte") + " of " + what + " but only "
         + juce::String (present) + " follow";
}

// Where the file's audio can end at the latest: before the tags that taggers append to a file
// (APEv2, then ID3v1, in that order), which are not audio.
juce::int64 endBeforeTags (std::FILE* file, juce::int64 fileSize)
{
    // Each tag found moves the end back, and the next one is looked for there. In a file of 10000
    // bytes an ID3v1 tag moves it to 9872; an APE footer just before that with a size of 200 and
    // the header flag set takes off 232 more, leaving 9640. A failed read leaves the end where it
    // was.
    auto end = fileSize;
    uint8_t tail[32];

    if (end >= 128 && readAt (file, end - 128, tail, 3) && std::memcmp (tail, "TAG", 3) == 0)
        end -= 128;

    if (end >= 32 && readAt (file, end - 32, tail, 32) && std::memcmp (tail, "APETAGEX", 8) == 0)
    {
        // The size counts the items and this footer; a header of 32 bytes may stand before them.
        const auto size = (juce::int64) le32 (tail + 12) + ((le32 (tail + 20) & 0x80000000u) != 0 ? 32 : 0);
        // The tag's size is a claim as well. One smaller than its own footer or larger than what
        // precedes it is ignored, so the result cannot become negative.
        if (size >= 32 && size <= end)
            end -= size;
    }

    return end;
}

//==============================================================================
// RIFF WAVE and RF64. A data size of 0xFFFFFFFF, sox's 0x7FFFF000, or 0 together with a RIFF
// size of 0 or 0xFFFFFFFF, is what a program writes when it streams and cannot go back to fill
// the sizes in, and so is an RF64 data size of 0xFFFFFFFF whose ds64 chunk gives none (0, or no
// ds64): such data runs to the end of the file, before any tags there. Any other size that is
// larger than the rest of the file is a truncated file.
juce::String parseWav (PcmInput& input, std::FILE* file, juce::int64 fileSize, const uint8_t* head)
{
    // Only an RF64 file may take its data size from a ds64 chunk; in a RIFF file such a chunk is
    // skipped like any unknown one.
    const auto rf64 = std::memcmp (head, "RF64", 4) == 0;
    const auto riffSize = le32 (head + 4);
    std::optional<uint64_t> ds64DataSize;
    // Starts as zeros so that fields beyond a short fmt chunk read as 0. A 16-byte chunk that
    // claims the extensible format thus has an extension size of 0 and is refused below.
    std::array<uint8_t, 40> fmt {};
    auto haveFmt = false;
    // Empty means not found, which differs from a data chunk that is present but holds 0 bytes:
    // that one is a valid file without audio.
    std::optional<juce::int64> dataStart, dataBytes;

    juce::int64 pos = 12;
    // Chunks may come in either order, so the walk goes on until both are known, or until fewer
    // than the 8 bytes of a chunk header remain. What follows the second one is not examined.
    while (pos + 8 <= fileSize && ! (haveFmt && dataStart))
    {
        uint8_t header[8];
        if (! readAt (file, pos, header, 8))
            return "cannot be read";
        const auto size = le32 (header + 4);
        const auto body = pos + 8;
        // The loop condition guarantees at least 0 here. Claimed sizes are compared with this
        // remainder rather than added to a position first.
        const auto rest = fileSize - body;

        if (std::memcmp (header, "data", 4) == 0)
        {
            juce::int64 claimed = size;
            const auto sized64 = rf64 && size == 0xffffffffu && ds64DataSize.value_or (0) != 0;
            // The 64-bit size is unsigned; capping it keeps a value above the int64 range from
            // turning negative and slipping past the comparison with the rest of the file.
            if (sized64)
                claimed = (juce::int64) juce::jmin (*ds64DataSize, (uint64_t) std::numeric_limits<juce::int64>::max());

            const auto streamed = rf64 ? size == 0xffffffffu && ! sized64
                                       : size == 0xffffffffu || size == 0x7ffff000u
                                             || (size == 0 && (riffSize == 0 || riffSize == 0xffffffffu));
            // The tags can begin before the data does when a tag size reaches back over the chunk
            // header, hence the floor of 0.
            if (streamed)
                claimed = juce::jmax ((juce::int64) 0, endBeforeTags (file, fileSize) - body);
            if (claimed > rest)
                return claimsMore ("audio", claimed, rest);

            dataStart = body;
            dataBytes = claimed;
            // The placeholder size says nothing about where a next chunk would be, and the data
            // runs to the end anyway. A fmt chunk must therefore come before streamed data.
            if (streamed)
                break;
        }
        else
        {
            if ((juce::int64) size > rest)
                return "is truncated: its " + fourCC (header) + " chunk claims " + plural (size, "byte")
                     + " but only " + juce::String (rest) + " follow";

            if (std::memcmp (header, "fmt ", 4) == 0)
            {
                if (size < 16)
                    return "has a fmt chunk of " + plural (size, "byte") + ", too short for a WAV format";
                // Reads at most the 40 bytes that the extensible format needs; a longer chunk is
                // accepted and its remainder skipped.
                if (! readAt (file, body, fmt.data(), juce::jmin ((size_t) size, fmt.size())))
                    return "cannot be read";
                haveFmt = true;
            }
            else if (rf64 && std::memcmp (header, "ds64", 4) == 0 && size >= 16)
            {
                uint8_t ds64[16];
                if (! readAt (file, body, ds64, 16))
                    return "cannot be read";
                // The first 8 bytes are the 64-bit RIFF size, which is not used. The data size
                // counts only for a data chunk that comes later, since the walk does not go back.
                ds64DataSize = le64 (ds64 + 8);
            }
        }

        pos = body + size + (size & 1);
    }

    if (! haveFmt)
        return "has no fmt chunk";
    if (! dataStart)
        return "has no data chunk";

    // Not const, because the extensible format below replaces it with the code from its
    // sub-format, after which both kinds of header take the same path.
    auto code = le16 (fmt.data());
    const auto channels = (int) le16 (fmt.data() + 2);
    const auto rate = (double) le32 (fmt.data() + 4);
    const auto blockAlign = (int) le16 (fmt.data() + 12);
    const auto bits = (int) le16 (fmt.data() + 14);

    if (code == 0xfffe)
    {
        // WAVE_FORMAT_EXTENSIBLE: the format is the sub-format GUID, which must be the standard one.
        static constexpr uint8_t guidTail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                  0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        if (le16 (fmt.data() + 16) < 22)
            return "has an extensible WAV format without its sub-format";
        if (std::memcmp (fmt.data() + 26, guidTail, sizeof guidTail) != 0)
            return "has an extensible WAV format with an unknown sub-format";
        // The sub-format's first two bytes are the format code; the other 14 were compared just
        // above.
        code = le16 (fmt.data() + 24);
        // Only checked, not passed on: samples are decoded at their full container width, so 24
        // valid bits held in the upper part of 32 still come out at the right level.
        const auto validBits = (int) le16 (fmt.data() + 18);
        if (validBits > bits)
            return "claims " + juce::String (validBits) + " valid bits in " + juce::String (bits) + "-bit samples";
    }

    // Left without a value because each branch below either sets it or returns an error.
    PcmInput::Encoding encoding;
    if (code == 1)
    {
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
            return "claims " + juce::String (bits) + " bits per sample; only 8, 16, 24 and 32-bit integer "
                   "and 32 and 64-bit floating-point WAV files are supported";
        // WAV stores 8-bit samples unsigned around 128 and wider ones signed, whereas AIFF's 8-bit
        // samples are signed.
        encoding = bits == 8 ? PcmInput::Encoding::unsigned8 : PcmInput::Encoding::signedInt;
    }
    else if (code == 3)
    {
        if (bits != 32 && bits != 64)
            return "claims " + juce::String (bits) + "-bit floating-point samples; only 32 and 64-bit are supported";
        encoding = bits == 32 ? PcmInput::Encoding::float32 : PcmInput::Encoding::float64;
    }
    else
    {
        return "uses WAV format code " + juce::String ((int) code)
             + " (a compressed format); only integer PCM and floating-point WAV files are supported";
    }

    if (const auto e = checkChannels (channels); e.isNotEmpty())
        return e;
    if (const auto e = checkSampleRate (rate); e.isNotEmpty())
        return e;
    // read() works out the frame size from channels and sample width, so a header that disagrees
    // would put its samples in the wrong places. For 24-bit stereo, 2 * 24 / 8 = 6 bytes. Since
    // channels and bits are already checked, a match also means blockAlign is not 0 when it
    // divides the data size below.
    if (blockAlign != channels * bits / 8)
        return "claims frames of " + plural (blockAlign, "byte") + ", but " + plural (channels, "channel") + " of "
             + juce::String (bits) + "-bit samples need " + juce::String (channels * bits / 8);

    // A partial frame at the end is not audio.
    input.setLayout (channels, rate, encoding, bits / 8, false, *dataStart, *dataBytes / blockAlign);
    return {};
}

//==============================================================================
// AIFF and AIFF-C: the COMM chunk's frame count must be held by the SSND chunk and the file.
// What a program writes when it streams and cannot go back to fill the sizes in is read to the
// end of the file, before any tags there: an SSND size of 0 (ffmpeg: no SSND is shorter than
// its 8-byte header) with a frame count of 0, and sox's frame count of as many whole frames as
// 0x7F000000 bytes hold.
juce::String parseAiff (PcmInput& input, std::FILE* file, juce::int64 fileSize, const uint8_t* head)
{
    // In 16-bit stereo, with 4 bytes to a frame, this makes the streaming frame count 532676608.
    constexpr juce::int64 soxStreamBytes = 0x7f000000;
    auto streamedSound = false;
    const auto aifc = std::memcmp (head + 8, "AIFC", 4) == 0;
    // A plain AIFF needs the first 18 bytes; AIFF-C follows them with the 4-byte compression type.
    std::array<uint8_t, 22> comm {};
    auto haveComm = false;
    std::optional<juce::int64> soundStart, soundBytes;

    juce::int64 pos = 12;
    while (pos + 8 <= fileSize && ! (haveComm && soundStart))
    {
        uint8_t header[8];
        if (! readAt (file, pos, header, 8))
            return "cannot be read";
        const auto size = be32 (header + 4);
        const auto body = pos + 8;
        const auto rest = fileSize - body;

        if (std::memcmp (header, "SSND", 4) == 0)
        {
            uint8_t offsets[8];
            // Set before the size check, which would otherwise reject the size of 0 as too short.
            streamedSound = size == 0;
            if ((size < 8 && ! streamedSound) || rest < 8 || ! readAt (file, body, offsets, 8))
                return "has an SSND chunk too short for its header";
            // The first of the two header fields is the number of bytes to skip before the first
            // sample; the second, the block size, is not needed.
            const auto start = body + 8 + (juce::int64) be32 (offsets);
            if (start > fileSize)
                return "has an SSND chunk whose data starts past the end of the file";
            // From here soundBytes may be negative: a chunk size of 10 with an offset of 4 gives
            // 10 - 8 - 4 = -2. That counts as no sound when it is compared with the frame count.
            soundStart = start;
            // The chunk's own size is a claim too: the sound is what both it and the file hold.
            soundBytes = streamedSound ? juce::jmax ((juce::int64) 0, endBeforeTags (file, fileSize) - start)
                                       : juce::jmin ((juce::int64) size - 8 - (juce::int64) be32 (offsets), fileSize - start);
            // Nothing can follow sound that runs to the end of the file.
            if (streamedSound)
                break;
        }
        else
        {
            if ((juce::int64) size > rest)
                return "is truncated: its " + fourCC (header) + " chunk claims " + plural (size, "byte")
                     + " but only " + juce::String (rest) + " follow";
            if (std::memcmp (header, "COMM", 4) == 0)
            {
                const auto needed = aifc ? (size_t) 22 : (size_t) 18;
                if (size < needed)
                    return "has a COMM chunk of " + plural (size, "byte") + ", too short";
                if (! readAt (file, body, comm.data(), needed))
                    return "cannot be read";
                haveComm = true;
            }
        }

        // Chunks start at even positions, so an odd size is followed by one padding byte that the
        // size leaves out: a size of 5 advances by 6. An SSND size beyond the file is not refused
        // above; it ends the loop here.
        pos = body + size + (size & 1);
    }

    if (! haveComm)
        return "has no COMM chunk";

    // The field is signed, so 0xffff is -1 and is reported as having no channels.
    const auto channels = (int) (int16_t) be16 (comm.data());
    auto frames = (juce::int64) be32 (comm.data() + 2);
    const auto bits = (int) (int16_t) be16 (comm.data() + 6);
    // OUT's WAV header holds a whole number of Hz: the nearest one, for the effect too.
    const auto rate = std::round (extended80 (comm.data() + 8));

    auto encoding = PcmInput::Encoding::signedInt;
    auto bigEndian = true;
    // AIFF-C's floating-point types fix the width themselves; the header's own bit count is kept
    // apart so that the two can be compared below.
    auto sampleBits = bits;

    if (aifc)
    {
        const auto* type = comm.data() + 18;
        // Both names mean signed big-endian integers, which the defaults above already describe. A
        // sowt file differs only in its byte order.
        if (std::memcmp (type, "NONE", 4) == 0 || std::memcmp (type, "twos", 4) == 0) {}
        else if (std::memcmp (type, "sowt", 4) == 0) bigEndian = false;
        else if (std::memcmp (type, "fl32", 4) == 0 || std::memcmp (type, "FL32", 4) == 0) { encoding = PcmInput::Encoding::float32; sampleBits = 32; }
        else if (std::memcmp (type, "fl64", 4) == 0 || std::memcmp (type, "FL64", 4) == 0) { encoding = PcmInput::Encoding::float64; sampleBits = 64; }
        else
            return "is AIFF-C compressed as " + fourCC (type) + "; only uncompressed and floating-point AIFF files are supported";
    }

    if (encoding == PcmInput::Encoding::signedInt && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return "claims " + juce::String (bits) + " bits per sample; only 8, 16, 24 and 32-bit integer "
               "and 32 and 64-bit floating-point AIFF files are supported";
    if (encoding != PcmInput::Encoding::signedInt && bits != sampleBits)
        return "claims " + juce::String (bits) + " bits per sample for " + juce::String (sampleBits) + "-bit floating-point samples";
    if (const auto e = checkChannels (channels); e.isNotEmpty())
        return e;
    if (const auto e = checkSampleRate (rate); e.isNotEmpty())
        return e;

    // At least 1, because channels and sample width have been checked by now; the divisions below
    // depend on that.
    const auto frameBytes = (juce::int64) channels * sampleBits / 8;
    // A file with 0 frames may leave out the SSND chunk altogether, and then opens as empty audio.
    if (frames > 0 && ! soundStart)
        return "has no SSND chunk, but its header claims " + plural (frames, "frame");
    auto present = soundStart ? *soundBytes : 0;

    if (soundStart && streamedSound && frames == 0)
    {
        frames = present / frameBytes;
    }
    else if (soundStart && frames == soxStreamBytes / frameBytes)
    {
        // For an SSND chunk with a size of its own, soundBytes was limited only by the end of the
        // file and may include tags; here they are taken off.
        present = juce::jmin (present, juce::jmax ((juce::int64) 0, endBeforeTags (file, fileSize) - *soundStart));
        // The count can only go down, to the whole frames that are there, so the truncation check
        // below does not reject a streamed file.
        frames = juce::jmin (frames, present / frameBytes);
    }

    if (frames > 0 && frames * frameBytes > present)
        return "is truncated: its header claims " + plural (frames, "frame") + " (" + plural (frames * frameBytes, "byte")
             + ") but only " + juce::String (juce::jmax ((juce::int64) 0, present)) + " bytes of sound follow";

    // Without an SSND chunk the frame count is 0 here, so the offset of 0 is never read from as
    // sound.
    input.setLayout (channels, rate, encoding, sampleBits / 8, bigEndian, soundStart.value_or (0), frames);
    return {};
}

//==============================================================================
// FLAC through libFLAC's own decoder. Frames are decoded one at a time into a buffer that
// read() hands out.
class FlacInput final : public AudioInput
{
public:
    // The decoder may be null when memory runs out. A constructor cannot return that, so start()
    // reports it, and nothing else may be called before start() has succeeded.
    explicit FlacInput (std::FILE* f) : AudioInput (f), decoder (FLAC__stream_decoder_new()) {}

    // Runs before the base class closes the file, so the decoder is gone before the handle its
    // callbacks use.
    ~FlacInput() override
    {
        if (decoder != nullptr)
        {
            FLAC__stream_decoder_finish (decoder);
            FLAC__stream_decoder_delete (decoder);
        }
    }

    juce::String start()
    {
        // Has to come before the seek to 0, because looking for tags moves the file position and
        // the decoder reads from wherever the file stands.
        audioEnd = endBeforeTags (file.get(), fileSize);
        if (fseeko (file.get(), 0, SEEK_SET) != 0)
            return "cannot be read: " + juce::String (std::strerror (errno));
        if (decoder == nullptr)
            return "cannot be decoded: out of memory";
        // The decoder accepts this setting only before it is initialised. Without it finish()
        // could not tell that the audio differs from the signature.
        FLAC__stream_decoder_set_md5_checking (decoder, true);
        // There is no seek callback, as the stream is only read forwards; the tell callback is
        // what lets read() ask for the decode position. Passing this is how the static callbacks
        // find their object, which must therefore stay at the same address.
        if (FLAC__stream_decoder_init_stream (decoder, readBytes, nullptr, tellBytes, fileLength, atEnd,
                                              writeFrame, metadata, decodeError, this)
            != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return "cannot be decoded";

        // Stops before the first audio frame, so the channel count is checked before writeFrame
        // uses it to index the buffers. Callbacks record their own, more precise message in error,
        // which is preferred here.
        if (! FLAC__stream_decoder_process_until_end_of_metadata (decoder) || ! haveInfo)
            return error.isNotEmpty() ? error : juce::String ("is not a valid FLAC file");
        if (error.isNotEmpty())
            return error;
        if (const auto e = checkChannels (numChannels); e.isNotEmpty())
            return e;
        return checkSampleRate (sampleRate);
    }

    int read (float* const* channels, int maxFrames) override
    {
        // One decoding step may deliver no samples, for instance when it passes over damaged data,
        // so it repeats until there are some, the stream ends or an error is set.
        while (position == buffered)
        {
            if (ended)
                return 0;
            const auto before = decoded;
            // A callback that aborted has already said why; the general message is only for
            // failures without one.
            if (! FLAC__stream_decoder_process_single (decoder) && error.isEmpty())
                error = "cannot be decoded";
            if (error.isNotEmpty())
                return -1;
            FLAC__uint64 at = 0;
            // Updated only when a frame was delivered. decodeError compares it with the start of
            // the tags to tell them from damage.
            if (decoded != before && FLAC__stream_decoder_get_decode_position (decoder, &at))
                frameEnd = (juce::int64) at;
            if (FLAC__stream_decoder_get_state (decoder) == FLAC__STREAM_DECODER_END_OF_STREAM)
            {
                // A fault with nothing decodable after it is where the file was cut off.
                if (firstFault)
                {
                    error = "is truncated: the stream breaks off after sample " + juce::String ((juce::int64) decoded);
                    if (totalSamples != 0)
                        error << " of the " << juce::String ((juce::int64) totalSamples) << " its header claims";
                    return -1;
                }
                // The end may be reported in the same step that delivered the last frame. Those
                // samples are handed out first; the next call finds the buffer used up, gets the
                // end state again and only then returns 0.
                ended = position == buffered;
            }
        }

        // A decoded block often exceeds what the caller takes: 4096 samples with maxFrames at 1024
        // are handed out over four calls without further decoding.
        const auto n = juce::jmin (maxFrames, buffered - position);
        for (int c = 0; c < numChannels; ++c)
            std::memcpy (channels[c], frame[(size_t) c].data() + position, (size_t) n * sizeof (float));
        position += n;
        return n;
    }

    bool finish() override
    {
        // Only meaningful once read() has returned 0, since decoded counts what has been decoded
        // so far. A header total of 0 means the length is unknown, and then only the signature is
        // checked.
        if (totalSamples != 0 && decoded != totalSamples)
        {
            error = decoded < totalSamples
                      ? "is truncated: its header claims " + plural ((juce::int64) totalSamples, "sample")
                            + " but the stream ends after " + juce::String ((juce::int64) decoded)
                      : "holds " + plural ((juce::int64) decoded, "sample") + ", more than the "
                            + juce::String ((juce::int64) totalSamples) + " its header claims";
            return false;
        }
        // With MD5 checking on, false here means that the signature did not match. The decoder is
        // closed by this call, so no read() may follow it.
        if (! FLAC__stream_decoder_finish (decoder))
        {
            error = "is corrupt: its audio does not match the MD5 signature in its header";
            return false;
        }
        return true;
    }

private:
    static FlacInput& self (void* data) { return *static_cast<FlacInput*> (data); }

    static FLAC__StreamDecoderReadStatus readBytes (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data)
    {
        auto* f = self (data).file.get();
        *bytes = std::fread (buffer, 1, *bytes, f);
        // Checked before the byte count, so that a failing disk is not mistaken for the normal end
        // of the stream.
        if (std::ferror (f) != 0)
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderTellStatus tellBytes (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data)
    {
        // The decoder reads ahead in blocks, so this is past the frame being decoded; libFLAC
        // subtracts its unused bytes when it works out the decode position.
        const auto at = ftello (self (data).file.get());
        if (at < 0)
            return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
        *offset = (FLAC__uint64) at;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus fileLength (const FLAC__StreamDecoder*, FLAC__uint64* length, void* data)
    {
        *length = (FLAC__uint64) self (data).fileSize;
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool atEnd (const FLAC__StreamDecoder*, void* data)
    {
        return std::feof (self (data).file.get()) != 0;
    }

    static void metadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* data)
    {
        auto& input = self (data);
        if (block->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        const auto& info = block->data.stream_info;
        input.haveInfo = true;
        input.numChannels = (int) info.channels;
        input.sampleRate = (double) info.sample_rate;
        input.bitsPerSample = (int) info.bits_per_sample;
        // Stays 0 when the encoder did not know the length, and the length checks elsewhere then
        // do not apply.
        input.totalSamples = info.total_samples;
    }

    static FLAC__StreamDecoderWriteStatus writeFrame (const FLAC__StreamDecoder*, const FLAC__Frame* f,
                                                      const FLAC__int32* const samples[], void* data)
    {
        auto& input = self (data);
        // decodeError only notes a fault; a frame arriving after it proves that the stream
        // continues. Aborting makes the decoding step fail, and read() then returns -1 with this
        // message.
        if (input.firstFault)
        {
            // The stream goes on after the fault: the fault was in the middle of it.
            input.error = "is corrupt: " + describe (*input.firstFault) + " after sample " + juce::String ((juce::int64) input.decoded);
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }

        const auto n = (int) f->header.blocksize;
        // STREAMINFO fixed the number of channels, the scale and the buffers, so a frame that
        // differs must be stopped before the copy below indexes anything with them.
        if ((int) f->header.channels != input.numChannels || (int) f->header.bits_per_sample != input.bitsPerSample
            || n > maxBlockSize)
        {
            input.error = "is corrupt: a frame at sample " + juce::String ((juce::int64) input.decoded)
                        + " does not match the stream's channels or sample size";
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }

        // Maps full scale to 1: at 16 bits the factor is 2 to the power -15, so -32768 becomes -1
        // and 16384 becomes 0.5.
        const auto scale = std::ldexp (1.0, 1 - input.bitsPerSample);
        for (int c = 0; c < input.numChannels; ++c)
            for (int i = 0; i < n; ++i)
                input.frame[(size_t) c][(size_t) i] = (float) ((double) samples[c][i] * scale);

        // Replaces the previous block, which is already used up, since read() decodes more only
        // when position has reached buffered.
        input.buffered = n;
        input.position = 0;
        input.decoded += (FLAC__uint64) n;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void decodeError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data)
    {
        auto& input = self (data);

        // Bytes after the last sample of a stream of known length (a tag, say) are not audio, and
        // neither are tags that begin where the last frame ended, in a stream of any length.
        if (input.totalSamples != 0 && input.decoded >= input.totalSamples)
            return;
        if (input.audioEnd < input.fileSize && input.frameEnd == input.audioEnd)
            return;

        // Whether the file is corrupt or cut off shows in what follows (see writeFrame and read).
        if (! input.firstFault)
            input.firstFault = status;
        // Before STREAMINFO has arrived there is no audio to wait for, so the fault is reported
        // straight away through start().
        if (! input.haveInfo && input.error.isEmpty())
            input.error = "is not a valid FLAC file: " + describe (status);
    }

    static juce::String describe (FLAC__StreamDecoderErrorStatus status)
    {
        switch (status)
        {
            case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:           return "bytes that are not FLAC frames";
            case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:          return "a bad frame header";
            case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:  return "a frame that fails its checksum";
            case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM:  return "data this decoder cannot parse";
            case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA:        return "a bad metadata block";
            default:                                                    return "undecodable data";
        }
    }

    // The largest block a FLAC frame can declare; each channel buffer is allocated at this size
    // once, so writeFrame never resizes.
    static constexpr int maxBlockSize = 65535;

    FLAC__StreamDecoder* decoder;
    juce::int64 audioEnd = 0;     // where tags at the end of the file begin, or its end
    juce::int64 frameEnd = -1;    // one past the last frame decoded
    bool haveInfo = false;
    bool ended = false;
    // The first fault is kept and later ones are dropped, as it marks where the trouble began.
    // Whether it means corruption or truncation is settled afterwards.
    std::optional<FLAC__StreamDecoderErrorStatus> firstFault;
    int bitsPerSample = 16;
    FLAC__uint64 totalSamples = 0;
    // Samples per channel decoded so far, including those still waiting in the buffer, not those
    // handed out.
    FLAC__uint64 decoded = 0;
    std::array<std::vector<float>, maxChannels> frame { std::vector<float> (maxBlockSize), std::vector<float> (maxBlockSize) };
    int buffered = 0, position = 0;
};
} // namespace

//==============================================================================
std::unique_ptr<AudioInput> AudioInput::open (std::FILE* fileToRead, juce::String& error)
{
    // Takes the file at once, so that each early return closes it; release() below passes it to
    // the input object.
    std::unique_ptr<std::FILE, CloseFile> owner (fileToRead);

    struct stat info {};
    if (fstat (fileno (fileToRead), &info) != 0)
    {
        error = "cannot be read: " + juce::String (std::strerror (errno));
        return nullptr;
    }

    uint8_t head[12] = {};
    // Twelve bytes cover the RIFF or FORM identifier, the size and the form type. A shorter file
    // leaves zeros in head and can be neither WAV nor AIFF.
    const auto headBytes = std::fread (head, 1, sizeof head, fileToRead);
    const auto isWav = headBytes == 12 && (std::memcmp (head, "RIFF", 4) == 0 || std::memcmp (head, "RF64", 4) == 0)
                    && std::memcmp (head + 8, "WAVE", 4) == 0;
    const auto isAiff = headBytes == 12 && std::memcmp (head, "FORM", 4) == 0
                     && (std::memcmp (head + 8, "AIFF", 4) == 0 || std::memcmp (head + 8, "AIFC", 4) == 0);
    // An ID3v2 tag may stand before a FLAC stream, and libFLAC skips it, so such a file is tried
    // as FLAC.
    const auto isFlac = headBytes >= 4 && (std::memcmp (head, "fLaC", 4) == 0 || std::memcmp (head, "ID3", 3) == 0);

    if (isWav || isAiff)
    {
        auto input = std::make_unique<PcmInput> (owner.release());
        // Set before parsing because the inputs measure the header's claims against it; for FLAC,
        // start() needs it to find the tags.
        input->fileSize = (juce::int64) info.st_size;
        error = isWav ? parseWav (*input, input->file.get(), input->fileSize, head)
                      : parseAiff (*input, input->file.get(), input->fileSize, head);
        // Seeks only after a successful parse, as the data offset is not set before that.
        if (error.isEmpty() && ! input->seekToData())
            error = input->getError();
        return error.isEmpty() ? std::move (input) : nullptr;
    }

    if (isFlac)
    {
        auto input = std::make_unique<FlacInput> (owner.release());
        input->fileSize = (juce::int64) info.st_size;
        error = input->start();
        // "ID3" also starts MP3 files.
        if (error.isNotEmpty() && std::memcmp (head, "fLaC", 4) != 0)
            error = "is not a WAV, AIFF or FLAC file";
        return error.isEmpty() ? std::move (input) : nullptr;
    }

    error = "is not a WAV, AIFF or FLAC file";
    return nullptr;
}

double AudioInput::getProgress() const
{
    // Measures the file position rather than the audio delivered, so it includes read-ahead and
    // headers: position 2500 of 10000 gives 0.25. A failed ftello gives -1 and an empty file has
    // size 0; both report 0.
    const auto at = ftello (file.get());
    return fileSize > 0 && at > 0 ? juce::jlimit (0.0, 1.0, (double) at / (double) fileSize) : 0.0;
}
