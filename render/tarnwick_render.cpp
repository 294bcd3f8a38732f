// tarnwick-render: runs an audio file through the shipping ClassicProcessor, offline.

#include "PluginProcessor.h"
#include "audio_input.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace
{
const char* const programName = "tarnwick-render";

// Exit codes, documented in --help.
enum Exit
{
    exitOk = 0,
    exitUsage = 2,
    exitInput = 3,
    exitState = 4,
    exitOutput = 5,
    exitInterrupted = 130
};

volatile std::sig_atomic_t interrupted = 0;

// The permissions a new file gets are 0666 less these.
mode_t fileCreationMask = 022;

extern "C" void onSignal (int) { interrupted = 1; }

const char* const helpText = R"(Usage: tarnwick-render [options] IN OUT

Runs the audio file IN through the Tarnwick octave effect and writes the result to OUT.
IN may be WAV (8, 16, 24 or 32-bit integer, 32 or 64-bit float), AIFF or AIFF-C (8 to
32-bit integer, 32 or 64-bit float) or FLAC, mono or stereo, at 1000 to 1000000 Hz, and must
be a regular file. OUT is always a WAV file with the sample rate and channel count of IN.
OUT is written to a temporary file beside it and renamed into place only when the whole
render has succeeded. OUT must be a new path or a regular file that may be written (not a
link, device or FIFO, not read-only, not IN itself); an existing OUT keeps its permissions.

By default OUT lines up with IN sample for sample and is exactly as long: the effect's
2048-sample latency is removed, and the decay after IN's end (2047 samples) is cut off, as
is the octaves' onset before IN's start. --tail keeps the decay; --keep-latency keeps all.
These figures are the exact engine's; Tarnwick Live's (--engine live) are its own: at 48 kHz
a latency of @LIVE_LATENCY@ samples and a decay of up to @LIVE_DECAY@ samples.

IN is read as far as its audio really goes: a file that is shorter than its header says, or
that is corrupt, is refused. A WAV data size of 0xFFFFFFFF or 0x7FFFF000, or of 0 with a RIFF
size of 0 or 0xFFFFFFFF, is what a streaming program writes when it cannot go back to fill
the size in: that data is read to the end of the file.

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
  5    OUT cannot be written, or is a link, directory, device, FIFO or read-only file
  130  interrupted (no OUT is left behind)
)";

// The programs as the help and the error messages list them: "Name" (index), ...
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

juce::String help()
{
    // The live engine's figures depend on the rate: those of 48 kHz.
    auto live = tarnwick::liveEdition().makeEngine();
    live->prepare (48000.0);

    auto text = juce::String (helpText)
                    .replace ("@PROGRAMS@", programList (false))
                    .replace ("@DEFAULT_PROGRAM@", tarnwick::controls::programs[0].name)
                    .replace ("@LIVE_LATENCY@", juce::String (live->latencySamples()))
                    .replace ("@LIVE_DECAY@", juce::String (live->reachSamples() - live->latencySamples()));

    // Wrapped like the rest: a continuation line after 90 characters.
    juce::StringArray lines;
    for (const auto& line : juce::StringArray::fromLines (text))
    {
        if (line.length() <= 90 || ! line.startsWith ("  --program"))
        {
            lines.add (line);
            continue;
        }

        auto cut = line.substring (0, 91).lastIndexOf (", ") + 1;
        lines.add (line.substring (0, cut));
        lines.add (juce::String::repeatedString (" ", 24) + line.substring (cut).trimStart());
    }

    return lines.joinIntoString ("\n");
}

void printError (const juce::String& message)
{
    std::fprintf (stderr, "%s: %s\n", programName, message.toRawUTF8());
}

int fail (int code, const juce::String& message)
{
    printError (message);
    return code;
}

juce::String quoted (const juce::String& s) { return "'" + s + "'"; }

std::optional<double> parseNumber (const juce::String& text)
{
    const auto s = text.trim();
    if (s.isEmpty())
        return std::nullopt;

    char* end = nullptr;
    errno = 0;
    const auto value = std::strtod (s.toRawUTF8(), &end);
    if (errno != 0 || end == nullptr || *end != '\0' || ! std::isfinite (value))
        return std::nullopt;

    return value;
}

std::optional<int> parseInteger (const juce::String& text)
{
    const auto s = text.trim();
    if (s.isEmpty() || ! s.containsOnly ("0123456789") || s.length() > 9)
        return std::nullopt;
    return s.getIntValue();
}

struct Options
{
    const tarnwick::Edition* edition = &tarnwick::classicEdition();
    std::optional<float> knobs[tarnwick::controls::numKnobs];
    std::optional<bool> footswitch;
    juce::String program;
    juce::String stateFile;
    int blockSize = 512;
    bool keepLatency = false;
    bool tail = false;
    int bits = 24;
    bool quiet = false;
    bool help = false;
    bool version = false;
    juce::String input, output;
};

// Returns an empty string when the command line is valid, else the error.
juce::String parseCommandLine (int argc, char** argv, Options& options)
{
    juce::StringArray positional;
    auto endOfOptions = false;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg = juce::CharPointer_UTF8 (argv[i]);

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

        if (arg.startsWith ("--") && arg.containsChar ('='))
        {
            name = arg.upToFirstOccurrenceOf ("=", false, false);
            value = arg.fromFirstOccurrenceOf ("=", false, false);
            hasValue = true;
        }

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
            if (! number || *number < 0.0 || *number > 1.0)
                return "option " + name + " needs a value from 0 to 1, not " + quoted (value);
            const auto knob = name == "--dry" ? 0 : (name == "--sub" ? 1 : 2);
            options.knobs[knob] = (float) *number;
        }
        else if (name == "--engine")
        {
            if (! takeValue())
                return "option --engine needs exact or live";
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
            options.program = value.trim();
        }
        else if (name == "--state")
        {
            if (! takeValue() || value.isEmpty())
                return "option --state needs a file";
            options.stateFile = value;
        }
        else if (name == "--block-size")
        {
            if (! takeValue())
                return "option --block-size needs a number from 1 to 65536";
            const auto n = parseInteger (value);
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
            return "unknown option " + quoted (arg) + " (see --help)";
        }
    }

    if (options.help || options.version)
        return {};

    if (positional.size() != 2)
        return positional.size() < 2 ? "needs an input and an output file (see --help)"
                                     : "too many file names: " + quoted (positional[2]) + " (see --help)";

    options.input = positional[0];
    options.output = positional[1];
    return {};
}

// Index 0 to 3 or a name (any case); -1 when there is no such program.
int findProgram (juce::AudioProcessor& processor, const juce::String& text)
{
    if (const auto index = parseInteger (text))
        return *index < processor.getNumPrograms() ? *index : -1;

    for (int i = 0; i < processor.getNumPrograms(); ++i)
        if (processor.getProgramName (i).equalsIgnoreCase (text))
            return i;

    return -1;
}

class ProgressBar
{
public:
    explicit ProgressBar (bool shown) : visible (shown) {}

    void update (double fraction)
    {
        if (! visible)
            return;

        const auto percent = (int) (juce::jlimit (0.0, 1.0, fraction) * 100.0);
        if (percent == lastPercent)
            return;
        lastPercent = percent;

        constexpr int width = 40;
        char bar[width + 1];
        const auto filled = percent * width / 100;
        for (int i = 0; i < width; ++i)
            bar[i] = i < filled ? '#' : '-';
        bar[width] = '\0';

        std::fprintf (stderr, "\rrendering [%s] %3d%%", bar, percent);
        std::fflush (stderr);
        open = true;
    }

    // Ends the bar's line so that a following message starts on a line of its own.
    void finish()
    {
        if (open)
            std::fputc ('\n', stderr);
        open = false;
    }

private:
    bool visible;
    bool open = false;
    int lastPercent = -1;
};

// Converts floats to 32-bit ints whose top `bits` bits hold the sample, rounded to nearest;
// JUCE's own float-to-int path truncates, which biases every sample by half a step.
void toInt (const float* source, int* destination, int numSamples, int bits)
{
    const double scale = (double) (1 << (bits - 1));
    const double step = (double) (1LL << (32 - bits));

    for (int i = 0; i < numSamples; ++i)
    {
        const auto v = juce::jlimit (-scale, scale - 1.0, std::round ((double) source[i] * scale));
        destination[i] = (int) (v * step);
    }
}

//==============================================================================
// What IN and OUT may be. Paths go to the system as given, so ".." and links mean what they
// mean to the kernel.

bool sameFile (const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

juce::String kindOf (mode_t mode)
{
    if (S_ISFIFO (mode)) return "a FIFO";
    if (S_ISSOCK (mode)) return "a socket";
    if (S_ISCHR (mode) || S_ISBLK (mode)) return "a device";
    return "a special file";
}

// True when IN and OUT are one file, under any names.
bool sameFiles (const char* input, const char* output)
{
    struct stat a {}, b {};
    return stat (input, &a) == 0 && stat (output, &b) == 0 && sameFile (a, b);
}

juce::String sameFileMessage (const Options& options)
{
    return "IN and OUT are the same file (" + quoted (options.input) + " and " + quoted (options.output)
         + "); refusing to overwrite the input";
}

// Opens a file for reading; it must be a regular file. It is opened without blocking, so a FIFO
// that slipped in after the check is seen for what it is instead of waiting for a writer.
std::FILE* openRegularFile (const char* path, juce::String& error)
{
    struct stat info {};
    if (stat (path, &info) != 0)
    {
        error = errno == ENOENT ? juce::String ("no such file") : juce::String (std::strerror (errno));
        return nullptr;
    }

    const auto regular = [&error] (const struct stat& s)
    {
        if (S_ISDIR (s.st_mode))
            error = "it is a directory";
        else if (! S_ISREG (s.st_mode))
            error = "it is " + kindOf (s.st_mode) + ", not a regular file";
        return error.isEmpty();
    };

    if (! regular (info))
        return nullptr;

    const auto fd = ::open (path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        error = std::strerror (errno);
        return nullptr;
    }

    const auto flags = fcntl (fd, F_GETFL);
    if (fstat (fd, &info) != 0 || ! regular (info) || flags < 0 || fcntl (fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    {
        if (error.isEmpty())
            error = std::strerror (errno);
        ::close (fd);
        return nullptr;
    }

    auto* file = fdopen (fd, "rb");
    if (file == nullptr)
    {
        error = std::strerror (errno);
        ::close (fd);
    }
    return file;
}

// OUT as it is before the render: absent, or a regular file that may be replaced.
struct OutputTarget
{
    juce::String path;       // the folder resolved, the name as given
    bool exists = false;
    struct stat info {};
};

// Returns why OUT must not be written, or an empty string.
juce::String checkOutput (const juce::String& given, OutputTarget& target)
{
    const auto text = given.toStdString();
    const auto slash = text.rfind ('/');
    const auto folder = slash == std::string::npos ? std::string (".") : (slash == 0 ? std::string ("/") : text.substr (0, slash));
    const auto name = slash == std::string::npos ? text : text.substr (slash + 1);

    struct stat info {};
    const auto found = lstat (text.c_str(), &info) == 0;
    if (found && S_ISDIR (info.st_mode))
        return "it is a directory";
    if (! found && errno != ENOENT)
        return std::strerror (errno);

    char resolved[PATH_MAX];
    struct stat folderInfo {};
    if (name.empty() || realpath (folder.c_str(), resolved) == nullptr || stat (resolved, &folderInfo) != 0
        || ! S_ISDIR (folderInfo.st_mode))
        return "no folder " + quoted (juce::String (folder));

    target = {};
    target.path = juce::String (resolved).trimCharactersAtEnd ("/") + "/" + juce::String (name);

    if (! found)
        return {};
    if (S_ISLNK (info.st_mode))
        return "it is a symbolic link; name the file it points to, or remove the link";
    if (! S_ISREG (info.st_mode))
        return "it is " + kindOf (info.st_mode) + ", not a regular file";
    // No write permission for anyone is read-only, also for root, who could write it anyway.
    if ((info.st_mode & 0222) == 0)
        return "it is read-only";
    if (faccessat (AT_FDCWD, text.c_str(), W_OK, AT_EACCESS) != 0)
        return "it may not be written: " + juce::String (std::strerror (errno));

    target.exists = true;
    target.info = info;
    return {};
}

// Gives the finished file OUT's owner and permissions, or those of a new file.
void takeOverPermissions (const juce::String& temporary, const OutputTarget& target, mode_t umaskBits)
{
    const auto path = temporary.toRawUTF8();
    if (target.exists)
    {
        // Only root can give a file away; anyone else makes it their own, as an editor does.
        if (chown (path, target.info.st_uid, target.info.st_gid) != 0 && chown (path, (uid_t) -1, target.info.st_gid) != 0) {}
        if (chmod (path, target.info.st_mode & 07777) != 0) {}
    }
    else if (chmod (path, 0666 & ~umaskBits) != 0) {}
}

int run (int argc, char** argv)
{
    Options options;

    if (const auto error = parseCommandLine (argc, argv, options); error.isNotEmpty())
        return fail (exitUsage, error);

    if (options.help)
    {
        std::fputs (help().toRawUTF8(), stdout);
        return exitOk;
    }

    if (options.version)
    {
        std::printf ("%s %s\n", programName, JucePlugin_VersionString);
        return exitOk;
    }

    // Before anything is read: rendering a file onto itself would destroy it.
    if (sameFiles (options.input.toRawUTF8(), options.output.toRawUTF8()))
        return fail (exitUsage, sameFileMessage (options));

    auto owner = std::make_unique<ClassicProcessor> (*options.edition);
    auto* processor = owner.get();

    // Settings: state file, then program, then knobs and footswitch.
    if (options.stateFile.isNotEmpty())
    {
        juce::String why;
        std::unique_ptr<std::FILE, int (*) (std::FILE*)> file (openRegularFile (options.stateFile.toRawUTF8(), why), std::fclose);
        if (file == nullptr)
            return fail (exitState, "cannot read state file " + quoted (options.stateFile) + ": " + why);

        // More than any state holds is enough for the processor to refuse it.
        juce::MemoryBlock bytes;
        char buffer[65536];
        while (bytes.getSize() <= (1 << 20))
        {
            const auto n = std::fread (buffer, 1, sizeof buffer, file.get());
            if (n == 0)
                break;
            bytes.append (buffer, n);
        }
        if (std::ferror (file.get()) != 0)
            return fail (exitState, "cannot read state file " + quoted (options.stateFile) + ": " + juce::String (std::strerror (errno)));

        // The processor signals an accepted state by asking for an audio reset.
        processor->resetRequested.store (false);
        if (bytes.getSize() <= (size_t) std::numeric_limits<int>::max())
            processor->setStateInformation (bytes.getData(), (int) bytes.getSize());
        if (! processor->resetRequested.load())
            return fail (exitState, "state file " + quoted (options.stateFile) + " was refused: not a valid Tarnwick state");
    }

    if (options.program.isNotEmpty())
    {
        const auto index = findProgram (*processor, options.program);
        if (index < 0)
            return fail (exitUsage, "no program " + quoted (options.program) + "; the programs are " + programList (true));
        processor->setCurrentProgram (index);
    }

    for (int k = 0; k < tarnwick::controls::numKnobs; ++k)
        if (options.knobs[k])
            processor->set (ClassicProcessor::knobId (k), *options.knobs[k]);

    if (options.footswitch)
        processor->set (tarnwick::controls::footswitchId, *options.footswitch ? 1.0f : 0.0f);

    // Input: read from the file that was checked, through the descriptor that was opened.
    juce::String why;
    auto* inputFile = openRegularFile (options.input.toRawUTF8(), why);
    if (inputFile == nullptr)
        return fail (exitInput, "cannot read input " + quoted (options.input) + ": " + why);

    struct stat inputInfo {}, outputInfo {};
    if (fstat (fileno (inputFile), &inputInfo) == 0 && stat (options.output.toRawUTF8(), &outputInfo) == 0
        && sameFile (inputInfo, outputInfo))
    {
        std::fclose (inputFile);
        return fail (exitUsage, sameFileMessage (options));
    }

    auto input = AudioInput::open (inputFile, why);
    if (input == nullptr)
        return fail (exitInput, "input " + quoted (options.input) + " " + why);

    const auto numChannels = input->getNumChannels();
    const auto sampleRate = input->getSampleRate();

    // Output: a temporary file beside OUT, renamed into place at the end.
    OutputTarget target;
    if (const auto error = checkOutput (options.output, target); error.isNotEmpty())
        return fail (exitOutput, "cannot write output " + quoted (options.output) + ": " + error);

    const juce::File outputFile (target.path);
    juce::TemporaryFile temporary (outputFile, juce::TemporaryFile::useHiddenFile);
    auto fileStream = std::make_unique<juce::FileOutputStream> (temporary.getFile());
    if (! fileStream->openedOk())
        return fail (exitOutput, "cannot write output " + quoted (options.output) + ": "
                                     + fileStream->getStatus().getErrorMessage());

    auto* outputStream = fileStream.get();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (outputStream, sampleRate, (unsigned int) numChannels,
                                                                          options.bits, {}, 0));
    if (writer == nullptr)
        return fail (exitOutput, "cannot write output " + quoted (options.output) + ": unsupported WAV format");
    fileStream.release(); // the writer owns it now

    // The processor, set up as a host would for this file.
    const auto channelSet = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet);
    layout.outputBuses.add (channelSet);
    if (! processor->setBusesLayout (layout))
        return fail (exitInput, "the effect does not accept " + juce::String (numChannels) + " channels");

    const auto blockSize = options.blockSize;
    processor->setNonRealtime (true);
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);

    // After IN ends, silence is fed until its last sample has come out: the latency, and with
    // --tail or --keep-latency the rest of the decay. Without --keep-latency the first
    // `latency` output samples are dropped, so OUT lines up with IN.
    const juce::int64 latency = processor->getLatencySamples();
    const juce::int64 decay = options.tail || options.keepLatency ? processor->getReachSamples() - latency : 0;
    juce::int64 silenceLeft = latency + decay;
    juce::int64 toSkip = options.keepLatency ? 0 : latency;

    juce::AudioBuffer<float> block (numChannels, blockSize);
    std::vector<int> intSamples ((size_t) (numChannels * blockSize));
    const int* outChannels[3] = {};
    float* inChannels[2] = {};
    juce::MidiBuffer midi;

    ProgressBar progress (! options.quiet && isatty (STDERR_FILENO) == 1);
    auto inputEnded = false;

    for (;;)
    {
        if (interrupted != 0)
        {
            progress.finish();
            return fail (exitInterrupted, "interrupted; no output written");
        }

        int n = 0;
        while (! inputEnded && n < blockSize)
        {
            for (int c = 0; c < numChannels; ++c)
                inChannels[c] = block.getWritePointer (c) + n;

            const auto got = input->read (inChannels, blockSize - n);
            if (got < 0 || (got == 0 && ! input->finish()))
            {
                progress.finish();
                return fail (exitInput, "input " + quoted (options.input) + " " + input->getError());
            }

            inputEnded = got == 0;
            n += got;
        }

        if (inputEnded)
        {
            const auto silence = (int) juce::jmin ((juce::int64) (blockSize - n), silenceLeft);
            for (int c = 0; c < numChannels; ++c)
                juce::FloatVectorOperations::clear (block.getWritePointer (c) + n, silence);
            n += silence;
            silenceLeft -= silence;
        }

        if (n == 0)
            break;

        for (int c = 0; c < numChannels; ++c)
            inChannels[c] = block.getWritePointer (c);

        juce::AudioBuffer<float> view (inChannels, numChannels, n);
        processor->processBlock (view, midi);

        const auto skipped = (int) juce::jmin (toSkip, (juce::int64) n);
        toSkip -= skipped;
        const auto count = n - skipped;

        if (count > 0)
        {
            if (options.bits == 32)
            {
                for (int c = 0; c < numChannels; ++c)
                    outChannels[c] = reinterpret_cast<const int*> (view.getReadPointer (c, skipped));
            }
            else
            {
                for (int c = 0; c < numChannels; ++c)
                {
                    auto* ints = intSamples.data() + c * blockSize;
                    toInt (view.getReadPointer (c, skipped), ints, count, options.bits);
                    outChannels[c] = ints;
                }
            }

            if (! writer->write (outChannels, count))
            {
                progress.finish();
                return fail (exitOutput, "cannot write output " + quoted (options.output) + ": "
                                             + (outputStream->getStatus().failed() ? outputStream->getStatus().getErrorMessage()
                                                                                   : juce::String ("write error")));
            }
        }

        progress.update (inputEnded ? 1.0 : input->getProgress());
    }

    progress.finish();
    processor->releaseResources();

    writer->flush();
    outputStream->flush();
    const auto status = outputStream->getStatus();
    writer.reset();

    if (status.failed())
        return fail (exitOutput, "cannot write output " + quoted (options.output) + ": " + status.getErrorMessage());

    // OUT may have changed while rendering: the same checks again, just before it is replaced.
    OutputTarget now;
    if (const auto error = checkOutput (options.output, now); error.isNotEmpty())
        return fail (exitOutput, "cannot write output " + quoted (options.output) + ": " + error);
    if (now.exists && sameFile (now.info, inputInfo))
        return fail (exitUsage, sameFileMessage (options));

    takeOverPermissions (temporary.getFile().getFullPathName(), now, fileCreationMask);

    if (std::rename (temporary.getFile().getFullPathName().toRawUTF8(), now.path.toRawUTF8()) != 0)
        return fail (exitOutput, "cannot write output " + quoted (options.output) + ": " + juce::String (std::strerror (errno)));

    return exitOk;
}
} // namespace

int main (int argc, char** argv)
{
    fileCreationMask = umask (022);
    umask (fileCreationMask);

    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);
    std::signal (SIGHUP, onSignal);

    // The parameter tree's listeners expect JUCE's message manager, as in a host.
    juce::ScopedJuceInitialiser_GUI juce;
    return run (argc, argv);
}
