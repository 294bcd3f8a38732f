// tarnwick-render's command line and its help.

#include "command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace renderer
{
namespace
{
// Turns the command line into an Options value and builds the help text from the template below.
// The parser walks the arguments once, checks each value through the small number parsers and
// hands problems back as text, printing nothing itself; fail() is what writes a message to stderr
// and passes an exit code on. Settings are only recorded here, not applied to an effect. The names
// between @ signs are placeholders that help() fills from the program table and a live engine,
// while the exact engine's figures are typed into the text and must be kept in step by hand.
const char* const helpText = R"(Usage: tarnwick-render [options] IN OUT

Runs the audio file IN through the Tarnwick octave effect and writes the result to OUT.
IN may be WAV (8, 16, 24 or 32-bit integer, 32 or 64-bit float), AIFF or AIFF-C (8 to
32-bit integer, 32 or 64-bit float) or FLAC, mono or stereo, at 1000 to 1000000 Hz, and must
be a regular file. OUT is always a WAV file with the sample rate and channel count of IN.
OUT is written to a temporary file beside it and renamed into place only when the whole
render has succeeded and all of it is on disk. OUT must be a new path or a regular file
that may be written (not a link, device or FIFO, not read-only, not IN itself); an
existing OUT keeps its permissions.

By default OUT lines up with IN sample for sample and is exactly as long: the effect's
2048-sample latency is removed, and the decay after IN's end (2047 samples) is cut off, as
is the octaves' onset before IN's start. --tail keeps the decay; --keep-latency keeps all.
These figures are the exact engine's; Tarnwick Live's (--engine live) are its own: at 48 kHz
a latency of @LIVE_LATENCY@ samples and a decay of up to @LIVE_DECAY@ samples.

IN is read as far as its audio really goes: a file that is shorter than its header says, or
that is corrupt, is refused. What a program writes when it streams and cannot go back to fill
the sizes in is read to the end of the file: a WAV data size of 0xFFFFFFFF or 0x7FFFF000, or
of 0 with a RIFF size of 0 or 0xFFFFFFFF; an RF64 data size of 0xFFFFFFFF with no size in its
ds64 chunk; an AIFF SSND size of 0 with a frame count of 0, or a frame count of as many frames
as 0x7F000000 bytes hold (sox). ID3v1 and APEv2 tags at the end of IN are not audio.

Settings are applied in this order: --state, then --program, then the knobs and the
footswitch, so a knob option overrides the program or state file that came before it.
Anything not given keeps the effect's default (program "@DEFAULT_PROGRAM@").

Options:
  --engine exact|live   the octave engine: "exact", Tarnwick's phase vocoder (the default),
                        or "live", the low-latency engine of Tarnwick Live
  --dry VALUE           Dry knob, 0 to 1
  --sub VALUE           Sub Octave knob, 0 to 1
  --up VALUE            Octave Up knob, 0 to 1
  --footswitch on|off   Pedal engaged (on) or bypassed to the dry signal (off); default on
  --program NAME|INDEX  factory program: @PROGRAMS@; names ignore case
  --state FILE          restore a state file, as written by the app's "Save current state..."
  --block-size N        samples per processing block, 1 to 65536; default 512
  --tail                keep the whole decay: OUT lines up with IN sample for sample and
                        goes on for 2047 samples after IN ends, the last samples that IN's
                        end is heard in
  --keep-latency        keep all the effect puts out: its 2048-sample latency and the whole
                        decay. OUT is 4095 samples longer than IN, and the dry signal in it
                        comes 2048 samples late; the octave voices of a sample start to sound
                        up to 2047 samples before its delayed dry sample
  --bits 16|24|32       OUT sample format: 16-bit or 24-bit integer, or 32-bit float;
                        default 24. Samples are rounded to the nearest step, no dither
  -q, --quiet           no progress bar (it is only shown when stderr is a terminal)
  -h, --help            show this help and exit
  --version             print the version and exit
  --                    end of options (for file names that start with '-')

The effect limits its output to -1.0 to +1.0, also in 32-bit float files.

Exit status:
  0    success
  2    bad command line, or IN and OUT are the same file
  3    IN is missing, not a regular file, unreadable, not WAV/AIFF/FLAC, in a sample
       format that is not supported, has more than two channels, is shorter than its
       header says or is corrupt
  4    the state file cannot be read or was refused by the effect
  5    OUT cannot be written (also when it does not fit on its disk), or is a link,
       directory, device, FIFO or read-only file
  130  interrupted (no OUT is left behind)
)";

// The whole text has to be a number: "0.5" gives 0.5, while "0.5x" gives nothing because strtod
// stops at the x.
std::optional<double> parseNumber (const juce::String& text)
{
    const auto s = text.trim();
    if (s.isEmpty())
        return std::nullopt;

    // strtod sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would make a good number look bad.
    char* end = nullptr;
    errno = 0;
    // end points into the text of s, which is why the trimmed string is kept in a local until the
    // check below has read it.
    const auto value = std::strtod (s.toRawUTF8(), &end);
    // strtod accepts "nan" and "inf" as numbers; isfinite turns them away, so callers need only
    // test the range.
    if (errno != 0 || end == nullptr || *end != '\0' || ! std::isfinite (value))
        return std::nullopt;

    return value;
}
} // namespace

juce::String programList (bool indexFirst)
{
    juce::StringArray items;
    for (int i = 0; i < tarnwick::controls::numPrograms; ++i)
    {
        const auto name = juce::String ("\"") + tarnwick::controls::programs[i].name + "\"";
        items.add (indexFirst ? juce::String (i) + " " + name : name + " (" + juce::String (i) + ")");
    }

    return items.joinIntoString (", ");
}

// Asks a freshly made live engine for its figures, fills the placeholders, then wraps the one line
// that the program list can make too long.
juce::String help()
{
    // The live engine's figures depend on the rate: those of 48 kHz.
    auto live = tarnwick::liveEdition().makeEngine();
    // Has to come before the two queries below, as they answer for the rate prepared here.
    live->prepare (48000.0);

    // The decay is the reach less the latency, as render() works it out too: a reach of 3000 with
    // a latency of 1000 would print 2000.
    auto text = juce::String (helpText)
                    .replace ("@PROGRAMS@", programList (false))
                    .replace ("@DEFAULT_PROGRAM@", tarnwick::controls::programs[0].name)
                    .replace ("@LIVE_LATENCY@", juce::String (live->latencySamples()))
                    .replace ("@LIVE_DECAY@", juce::String (live->reachSamples() - live->latencySamples()));

    // Wrapped like the rest: a continuation line after 90 characters.
    juce::StringArray lines;
    for (const auto& line : juce::StringArray::fromLines (text))
    {
        // The wrapped line is recognised by how it starts, so a change to the --program entry in
        // the template must keep its two leading spaces.
        if (line.length() <= 90 || ! line.startsWith ("  --program"))
        {
            lines.add (line);
            continue;
        }

        // The 91 characters searched leave room for a comma at index 89 and its space at 90. The
        // cut then falls at 90, so the first part keeps its comma and is at most 90 characters
        // long.
        auto cut = line.substring (0, 91).lastIndexOf (", ") + 1;
        lines.add (line.substring (0, cut));
        // 24 spaces is the column where the descriptions start in the template; trimStart drops
        // the space that followed the comma.
        lines.add (juce::String::repeatedString (" ", 24) + line.substring (cut).trimStart());
    }

    return lines.joinIntoString ("\n");
}

// Handing the code back lets a caller report an error and leave in a single return statement.
int fail (int code, const juce::String& message)
{
    std::fprintf (stderr, "%s: %s\n", programName, message.toRawUTF8());
    return code;
}

juce::String quoted (const juce::String& s) { return "'" + s + "'"; }

// Signs are refused along with other non-digits, so "-5" and "+5" give nothing. Nine digits reach
// 999999999, which fits an int; ten could overflow it. Leading zeros count towards the nine.
std::optional<int> parseInteger (const juce::String& text)
{
    const auto s = text.trim();
    if (s.isEmpty() || ! s.containsOnly ("0123456789") || s.length() > 9)
        return std::nullopt;
    return s.getIntValue();
}

// Stops at the first error, so options may be partly filled when a message comes back and should
// not be used then. File names and options may be mixed in any order, and a repeated option
// replaces the earlier value.
juce::String parseCommandLine (int argc, char** argv, Options& options)
{
    juce::StringArray positional;
    auto endOfOptions = false;

    for (int i = 1; i < argc; ++i)
    {
        // File names may hold more than ASCII, so the bytes are marked as UTF-8 rather than passed
        // as a plain char pointer.
        const juce::String arg = juce::CharPointer_UTF8 (argv[i]);

        // A lone "-" counts as a file name. Testing endOfOptions first makes everything after "--"
        // a file name too, even a second "--".
        if (endOfOptions || ! arg.startsWith ("-") || arg == "-")
        {
            positional.add (arg);
            continue;
        }

        if (arg == "--")
        {
            endOfOptions = true;
            continue;
        }

        auto name = arg;
        juce::String value;
        auto hasValue = false;

        // Splits at the first "=", so "--state=a=b" gives the value "a=b". "--dry=" counts as
        // having an empty value and does not reach for the next argument. Short options are not
        // split: "-q=1" ends up as unknown.
        if (arg.startsWith ("--") && arg.containsChar ('='))
        {
            name = arg.upToFirstOccurrenceOf ("=", false, false);
            value = arg.fromFirstOccurrenceOf ("=", false, false);
            hasValue = true;
        }

        // Moves i past the argument it takes, so the loop does not see it again. That argument is
        // taken whatever it looks like: "--dry -1" fails on its range, not as an unknown option.
        // False means the command line ended too soon.
        const auto takeValue = [&]() -> bool
        {
            if (hasValue)
                return true;
            if (i + 1 >= argc)
                return false;
            value = juce::CharPointer_UTF8 (argv[++i]);
            hasValue = true;
            return true;
        };

        const auto noValue = [&]() { return hasValue ? "option " + name + " takes no value" : juce::String(); };

        // Flags do not call takeValue, so hasValue is true here only for the "=" form:
        // "--quiet=yes" is an error, whereas in "--quiet yes" the second word is a file name.
        if (name == "-h" || name == "--help")         { options.help = true; if (hasValue) return noValue(); }
        else if (name == "--version")                 { options.version = true; if (hasValue) return noValue(); }
        else if (name == "-q" || name == "--quiet")   { options.quiet = true; if (hasValue) return noValue(); }
        else if (name == "--keep-latency")            { options.keepLatency = true; if (hasValue) return noValue(); }
        else if (name == "--tail")                    { options.tail = true; if (hasValue) return noValue(); }
        else if (name == "--dry" || name == "--sub" || name == "--up")
        {
            if (! takeValue())
                return "option " + name + " needs a value from 0 to 1";
            const auto number = parseNumber (value);
            // The optional is tested before it is read. Both ends of the range are allowed.
            if (! number || *number < 0.0 || *number > 1.0)
                return "option " + name + " needs a value from 0 to 1, not " + quoted (value);
            // The index into options.knobs. An entry left empty means the knob was not given,
            // which differs from a given 0.
            const auto knob = name == "--dry" ? 0 : (name == "--sub" ? 1 : 2);
            options.knobs[knob] = (float) *number;
        }
        else if (name == "--engine")
        {
            if (! takeValue())
                return "option --engine needs exact or live";
            // An unknown name leaves edition null, replacing the default, before the error is
            // returned.
            options.edition = tarnwick::findEdition (value.trim().toLowerCase().toRawUTF8());
            if (options.edition == nullptr)
                return "option --engine needs exact or live, not " + quoted (value);
        }
        else if (name == "--footswitch")
        {
            if (! takeValue())
                return "option --footswitch needs on or off";
            const auto v = value.trim().toLowerCase();
            if (v == "on" || v == "1" || v == "true")
                options.footswitch = true;
            else if (v == "off" || v == "0" || v == "false")
                options.footswitch = false;
            else
                return "option --footswitch needs on or off, not " + quoted (value);
        }
        else if (name == "--program")
        {
            if (! takeValue() || value.trim().isEmpty())
                return "option --program needs a program name or index";
            // Kept as text, whether name or index; it is not looked up here.
            options.program = value.trim();
        }
        else if (name == "--state")
        {
            // Unlike the other values, the path is not trimmed, since spaces can belong to a file
            // name.
            if (! takeValue() || value.isEmpty())
                return "option --state needs a file";
            options.stateFile = value;
        }
        else if (name == "--block-size")
        {
            if (! takeValue())
                return "option --block-size needs a number from 1 to 65536";
            const auto n = parseInteger (value);
            // "0" parses and fails the range, "-1" does not parse at all; both get the same
            // message.
            if (! n || *n < 1 || *n > 65536)
                return "option --block-size needs a number from 1 to 65536, not " + quoted (value);
            options.blockSize = *n;
        }
        else if (name == "--bits")
        {
            if (! takeValue())
                return "option --bits needs 16, 24 or 32";
            const auto n = parseInteger (value);
            if (! n || (*n != 16 && *n != 24 && *n != 32))
                return "option --bits needs 16, 24 or 32, not " + quoted (value);
            options.bits = *n;
        }
        else
        {
            // Quotes the argument as typed, with any "=value" part, rather than the split name.
            return "unknown option " + quoted (arg) + " (see --help)";
        }
    }

    // Help and version need no file names, so they skip the count below. This waits until the loop
    // is over, so a bad option beside --help is still reported.
    if (options.help || options.version)
        return {};

    // With three or more names the third is quoted, as the first one too many.
    if (positional.size() != 2)
        return positional.size() < 2 ? "needs an input and an output file (see --help)"
                                     : "too many file names: " + quoted (positional[2]) + " (see --help)";

    options.input = positional[0];
    options.output = positional[1];
    return {};
}
} // namespace renderer
