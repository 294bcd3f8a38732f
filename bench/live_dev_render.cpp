// live_dev_render: renders a WAV file through the exact or the Live octave engine, with the
// subset of tarnwick-render's options the figure script uses. For development, until the
// renderer itself has --engine.
//
// Usage: live_dev_render --engine exact|live|live-fast [--dry G] [--sub G] [--up G]
//                        [--keep-latency] [--tail] [--block-size N] [--bits 32] IN OUT
// live-fast is the Live engine with its fast bank alone. Gains are applied as given and the
// output is limited to +-1, as the processor does. OUT is 32-bit float.
#include "engines/live/live_engine.h"
#include "octave_engine.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Samples are kept planar, one equally long vector per channel; the WAV functions interleave and
// de-interleave at the file boundary.
struct Audio
{
    int channels = 0;
    int rate = 0;
    std::vector<std::vector<float>> data;
};

// Assembling from single bytes works at any alignment and host byte order. The top byte is widened
// to unsigned first, since shifting a value such as 0x80 left by 24 does not fit a signed int.
uint32_t le32 (const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t) p[3] << 24); }
uint16_t le16 (const unsigned char* p) { return (uint16_t) (p[0] | (p[1] << 8)); }

// Loads the whole file, then walks its chunks until the first data chunk, converting samples to
// float with full scale at 1. Returns false when the file can't be opened, lacks the RIFF/WAVE
// header or has no data chunk.
bool readWav (const char* path, Audio& a)
{
    FILE* f = std::fopen (path, "rb");
    if (f == nullptr)
        return false;
    std::vector<unsigned char> b;
    unsigned char buf[65536];
    for (size_t n; (n = std::fread (buf, 1, sizeof buf, f)) > 0;)
        b.insert (b.end(), buf, buf + n);
    std::fclose (f);
    if (b.size() < 12 || std::memcmp (b.data(), "RIFF", 4) != 0 || std::memcmp (b.data() + 8, "WAVE", 4) != 0)
        return false;

    int format = 0, bits = 0;
    for (size_t pos = 12; pos + 8 <= b.size();)
    {
        const uint32_t size = le32 (&b[pos + 4]);
        const unsigned char* body = &b[pos + 8];
        if (std::memcmp (&b[pos], "fmt ", 4) == 0)
        {
            format = le16 (body);
            a.channels = le16 (body + 2);
            a.rate = (int) le32 (body + 4);
            bits = le16 (body + 14);
            // 0xFFFE marks the extensible layout, where the real format code is the first two
            // bytes of the sub-format field at offset 24.
            if (format == 0xFFFE)
                format = le16 (body + 24);
        }
        else if (std::memcmp (&b[pos], "data", 4) == 0)
        {
            const int bytes = bits / 8;
            // The stated chunk size is capped at what the file holds, so a truncated file gives
            // the frames present. The division drops a partial frame: 10 bytes of 16-bit stereo
            // make 2 frames.
            const size_t frames = std::min<size_t> (size, b.size() - pos - 8) / (size_t) (bytes * a.channels);
            a.data.assign ((size_t) a.channels, std::vector<float> (frames));
            for (size_t i = 0; i < frames; ++i)
                for (int c = 0; c < a.channels; ++c)
                {
                    const unsigned char* s = body + (i * (size_t) a.channels + (size_t) c) * (size_t) bytes;
                    float v = 0.0f;
                    // Integers are divided by 2 to the power of bits - 1. For 24 bits the bytes
                    // fill the top of a 32-bit word, so shifting back by 8 extends the sign: 00 00
                    // 80 becomes -8388608, hence -1.0.
                    if (format == 3 && bits == 32) { std::memcpy (&v, s, 4); }
                    else if (format == 3 && bits == 64) { double d; std::memcpy (&d, s, 8); v = (float) d; }
                    else if (bits == 16) v = (float) (int16_t) le16 (s) / 32768.0f;
                    else if (bits == 24) v = (float) ((int32_t) ((uint32_t) s[0] << 8 | (uint32_t) s[1] << 16 | (uint32_t) s[2] << 24) >> 8) / 8388608.0f;
                    else if (bits == 32) v = (float) ((double) (int32_t) le32 (s) / 2147483648.0);
                    a.data[(size_t) c][i] = v;
                }
            return a.channels > 0;
        }
        // Chunks are padded to an even length that the size field leaves out: a size of 5 advances
        // 8 + 5 + 1 = 14 bytes.
        pos += 8 + size + (size & 1);
    }
    return false;
}

bool writeWav (const char* path, const Audio& a)
{
    FILE* f = std::fopen (path, "wb");
    if (f == nullptr)
        return false;
    const size_t frames = a.data.empty() ? 0 : a.data[0].size();
    const uint32_t bytes = (uint32_t) (frames * (size_t) a.channels * 4);
    const auto put32 = [f] (uint32_t v) { unsigned char p[4] = { (unsigned char) v, (unsigned char) (v >> 8), (unsigned char) (v >> 16), (unsigned char) (v >> 24) }; std::fwrite (p, 1, 4, f); };
    const auto put16 = [f] (uint16_t v) { unsigned char p[2] = { (unsigned char) v, (unsigned char) (v >> 8) }; std::fwrite (p, 1, 2, f); };
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for
    // the data header make 36.
    std::fwrite ("RIFF", 1, 4, f); put32 (36 + bytes); std::fwrite ("WAVEfmt ", 1, 8, f);
    // Format 3 is IEEE float. At 48000 Hz stereo the byte rate comes to 384000 and the frame size
    // to 8.
    put32 (16); put16 (3); put16 ((uint16_t) a.channels); put32 ((uint32_t) a.rate);
    put32 ((uint32_t) a.rate * 4u * (uint32_t) a.channels); put16 ((uint16_t) (4 * a.channels)); put16 (32);
    std::fwrite ("data", 1, 4, f); put32 (bytes);
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < a.channels; ++c)
            std::fwrite (&a.data[(size_t) c][i], 4, 1, f);
    // Closing flushes what is still buffered, so a full disk can first show up here.
    return std::fclose (f) == 0;
}
} // namespace

int main (int argc, char** argv)
{
    std::string engine = "live";
    float dry = 1.0f, sub = 0.5f, up = 0.5f;
    bool keepLatency = false, tail = false;
    int block = 512;
    std::vector<const char*> files;

    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        // Advances i past the value, so the loop doesn't take it for an option or a path.
        const auto next = [&] { if (i + 1 >= argc) { std::fprintf (stderr, "%s needs a value\n", a.c_str()); std::exit (2); } return argv[++i]; };
        // The value of --bits is consumed and ignored, as the output is always 32-bit float. An
        // unknown option lands in files, so beside two paths it ends in the usage message.
        if (a == "--engine") engine = next();
        else if (a == "--dry") dry = std::strtof (next(), nullptr);
        else if (a == "--sub") sub = std::strtof (next(), nullptr);
        else if (a == "--up") up = std::strtof (next(), nullptr);
        else if (a == "--block-size") block = std::max (1, std::atoi (next()));
        else if (a == "--bits") next();
        else if (a == "--keep-latency") keepLatency = true;
        else if (a == "--tail") tail = true;
        else files.push_back (argv[i]);
    }

    Audio in;
    if (files.size() != 2 || ! readWav (files[0], in) || in.channels > 2)
    {
        std::fprintf (stderr, "usage: live_dev_render --engine exact|live|live-fast [options] IN OUT (mono or stereo WAV)\n");
        return 2;
    }

    const size_t frames = in.data[0].size();
    std::unique_ptr<glimmerdun::LiveOctaveDSP> live;
    std::unique_ptr<glimmerdun::OctaveDSP> exact;
    size_t latency = 0, decay = 0;

    if (engine == "exact")
    {
        exact = std::make_unique<glimmerdun::OctaveDSP>();
        exact->reset();
        latency = (size_t) glimmerdun::latency;
        // Latency and decay together add up to reach.
        decay = (size_t) (glimmerdun::reach - glimmerdun::latency);
    }
    else if (engine == "live" || engine == "live-fast")
    {
        live = std::make_unique<glimmerdun::LiveOctaveDSP> (engine == "live");
        live->prepare ((double) in.rate);
        latency = (size_t) live->latencySamples();
        decay = (size_t) std::ceil (live->tailSeconds() * in.rate);
    }
    else
    {
        std::fprintf (stderr, "unknown engine %s\n", engine.c_str());
        return 2;
    }

    // Zeros after the input push its delayed end and the decay out of the engine.
    const size_t total = frames + latency + decay;
    Audio out { in.channels, in.rate, std::vector<std::vector<float>> ((size_t) in.channels, std::vector<float> (total)) };
    for (int c = 0; c < in.channels; ++c)
        std::copy (in.data[(size_t) c].begin(), in.data[(size_t) c].end(), out.data[(size_t) c].begin());

    // process takes a gain per sample; these stay constant, and a shorter last block uses only
    // their first n values.
    std::vector<float> gd ((size_t) block, dry), gs ((size_t) block, sub), gu ((size_t) block, up);
    for (size_t start = 0; start < total; start += (size_t) block)
    {
        const int n = (int) std::min<size_t> ((size_t) block, total - start);
        // With mono input both pointers address the same channel, so the exact engine hears it on
        // both sides. Only l is then stored, because writing r would overwrite it.
        float* ch[2] = { out.data[0].data() + start, out.data[(size_t) in.channels - 1].data() + start };
        if (live)
            live->process (ch, in.channels, n, gd.data(), gs.data(), gu.data());
        else
            for (int j = 0; j < n; ++j)
            {
                const auto [l, r] = exact->tick (ch[0][j], ch[1][j], dry, sub, up);
                ch[0][j] = l;
                if (in.channels == 2)
                    ch[1][j] = r;
            }
    }

    for (auto& d : out.data)
    {
        for (auto& v : d)
            v = std::min (1.0f, std::max (-1.0f, v));
        // Dropping the latency lines the output up with the input. What remains is frames + decay
        // long, so the resize cuts only without --tail. With --keep-latency nothing is trimmed,
        // decay included.
        if (! keepLatency)
        {
            d.erase (d.begin(), d.begin() + (ptrdiff_t) latency);
            d.resize (tail ? frames + decay : frames);
        }
    }

    return writeWav (files[1], out) ? 0 : 5;
}
