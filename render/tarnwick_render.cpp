// tarnwick-render: runs an audio file through the shipping ClassicProcessor, offline.

#include "PluginProcessor.h"
#include "audio_input.h"
#include "command_line.h"
#include "file_safety.h"
#include "render_loop.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace renderer
{
namespace
{
volatile std::sig_atomic_t interrupted = 0;

extern "C" void onSignal (int) { interrupted = 1; }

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

juce::String sameFileMessage (const Options& options)
{
    return "IN and OUT are the same file (" + quoted (options.input) + " and " + quoted (options.output)
         + "); refusing to overwrite the input";
}

// The state file, then the program, then the knobs and the footswitch. Returns 0 or the exit code.
int applySettings (ClassicProcessor& processor, const Options& options)
{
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
        processor.resetRequested.store (false);
        if (bytes.getSize() <= (size_t) std::numeric_limits<int>::max())
            processor.setStateInformation (bytes.getData(), (int) bytes.getSize());
        if (! processor.resetRequested.load())
            return fail (exitState, "state file " + quoted (options.stateFile) + " was refused: not a valid Tarnwick state");
    }

    if (options.program.isNotEmpty())
    {
        const auto index = findProgram (processor, options.program);
        if (index < 0)
            return fail (exitUsage, "no program " + quoted (options.program) + "; the programs are " + programList (true));
        processor.setCurrentProgram (index);
    }

    for (int k = 0; k < tarnwick::controls::numKnobs; ++k)
        if (options.knobs[k])
            processor.set (ClassicProcessor::knobId (k), *options.knobs[k]);

    if (options.footswitch)
        processor.set (tarnwick::controls::footswitchId, *options.footswitch ? 1.0f : 0.0f);

    return exitOk;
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
    if (idOf (options.input) == idOf (options.output))
        return fail (exitUsage, sameFileMessage (options));

    auto processor = std::make_unique<ClassicProcessor> (*options.edition);
    if (const auto code = applySettings (*processor, options); code != exitOk)
        return code;

    // Input: read from the file that was checked, through the descriptor that was opened.
    juce::String why;
    auto* inputFile = openRegularFile (options.input.toRawUTF8(), why);
    if (inputFile == nullptr)
        return fail (exitInput, "cannot read input " + quoted (options.input) + ": " + why);

    const auto inputId = idOf (inputFile);
    if (inputId == idOf (options.output))
    {
        std::fclose (inputFile);
        return fail (exitUsage, sameFileMessage (options));
    }

    auto input = AudioInput::open (inputFile, why);
    if (input == nullptr)
        return fail (exitInput, "input " + quoted (options.input) + " " + why);

    const auto cannotWrite = "cannot write output " + quoted (options.output) + ": ";
    auto output = OutputFile::create (options.output, why);
    if (output == nullptr)
        return fail (exitOutput, cannotWrite + why);

    auto stream = output->createStream();
    auto* outputStream = stream.get();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (outputStream, input->getSampleRate(),
                                                                          (unsigned int) input->getNumChannels(),
                                                                          options.bits, {}, 0));
    if (writer == nullptr)
        return fail (exitOutput, cannotWrite + "unsupported WAV format");
    stream.release(); // the writer owns it now

    // The header is as long whatever follows it: RIFF or RF64.
    const auto headerBytes = outputStream->getPosition();

    juce::int64 frames = 0;
    switch (render (*processor, *input, *writer, options, interrupted, frames))
    {
        case RenderResult::done:
            break;
        case RenderResult::layoutRefused:
            return fail (exitInput, "the effect does not accept " + juce::String (input->getNumChannels()) + " channels");
        case RenderResult::inputFailed:
            return fail (exitInput, "input " + quoted (options.input) + " " + input->getError());
        case RenderResult::writeFailed:
            return fail (exitOutput, cannotWrite + (output->getError().isNotEmpty() ? output->getError() : juce::String ("write error")));
        case RenderResult::interrupted:
            return fail (exitInterrupted, "interrupted; no output written");
    }

    // The writer puts the header's sizes in as it closes, and a pad byte after odd data.
    writer.reset();
    const auto dataBytes = frames * input->getNumChannels() * (options.bits / 8);
    auto isInput = false;
    if (const auto error = output->commit (headerBytes + dataBytes + (dataBytes & 1), inputId, isInput); error.isNotEmpty())
        return isInput ? fail (exitUsage, sameFileMessage (options)) : fail (exitOutput, cannotWrite + error);

    return exitOk;
}
} // namespace
} // namespace renderer

int main (int argc, char** argv)
{
    renderer::rememberCreationMask();

    std::signal (SIGINT, renderer::onSignal);
    std::signal (SIGTERM, renderer::onSignal);
   #ifdef SIGHUP    // Windows has neither
    std::signal (SIGHUP, renderer::onSignal);
    // Past a file size limit a write fails with EFBIG, as on a full disk, instead of killing.
    std::signal (SIGXFSZ, SIG_IGN);
   #endif

    // The parameter tree's listeners expect JUCE's message manager, as in a host.
    juce::ScopedJuceInitialiser_GUI juce;
    return renderer::run (argc, argv);
}
