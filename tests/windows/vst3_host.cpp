// A small VST3 host, built for Linux and for Windows from the same source, so that the
// Windows bundle (in Wine) and the Linux bundle can be run on the same input and compared.
//
//   vst3_host devices
//       prints the audio device types and devices JUCE finds: "type NAME", "output NAME", "input NAME"
//   vst3_host render PLUGIN IN.wav OUT.f32 [ROUNDS] [NAME=VALUE...]
//       runs IN (16-bit stereo) through the plug-in in 512-sample blocks at IN's rate, with the
//       latency and the tail (latency + 2048 samples of silence) after it, and writes the output
//       as interleaved 32-bit floats. NAME=VALUE sets the parameter of that name to a normalised
//       value first. Prints "latency N", and "seconds S" for each round.
//   vst3_host state PLUGIN SEED...
//       hands each VST3 fuzz seed (tests/fuzz/seeds-vst3: a byte for the fuzzer, then the stream),
//       as a host hands a saved session's component state (IComponent::setState
//       with a stream that tells its size), to a fresh instance, then renders a block and saves
//       the state again; prints "survived FILE" for each.
//   vst3_host editor PLUGIN
//       shows the plug-in's editor in a window, prints "shown X Y W H" (the editor's place on
//       the screen), then "parameter NAME VALUE" whenever the footswitch's parameter changes;
//       quits on a line "quit" or the end of standard input.
//
// PLUGIN is the bundle's binary (Windows: Tarnwick.vst3/Contents/x86_64-win/Tarnwick.vst3, as
// JUCE 7.0.5's hosting finds nothing given the bundle folder there) or the bundle (Linux).
// Exit status: 0 done, 1 failure (said on stderr), 2 usage.
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace
{
constexpr int blockSize = 512;

int fail (const juce::String& message)
{
    std::cerr << "vst3_host: " << message << std::endl;
    return 1;
}

std::unique_ptr<juce::AudioPluginInstance> load (const juce::String& path, double sampleRate, juce::String& error)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, path);

    if (types.isEmpty())
    {
        error = "no VST3 plug-in found in " + path;
        return nullptr;
    }

    auto instance = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);

    if (instance == nullptr && error.isEmpty())
        error = "could not make an instance of " + path;

    return instance;
}

int listDevices()
{
    juce::AudioDeviceManager manager;
    juce::OwnedArray<juce::AudioIODeviceType> types;
    manager.createAudioDeviceTypes (types);

    for (auto* type : types)
    {
        type->scanForDevices();
        std::cout << "type " << type->getTypeName() << "\n";

        for (const auto& name : type->getDeviceNames (false))
            std::cout << "output " << name << "\n";

        for (const auto& name : type->getDeviceNames (true))
            std::cout << "input " << name << "\n";
    }

    std::cout << std::flush;
    return 0;
}

int render (const juce::String& pluginPath, const juce::File& inputFile, const juce::File& outputFile, int rounds,
            const juce::StringArray& settings)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (inputFile.createInputStream().release(), true));

    if (reader == nullptr || reader->numChannels != 2)
        return fail ("cannot read " + inputFile.getFullPathName() + " as a stereo WAV file");

    const auto length = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> input (2, length);
    reader->read (&input, 0, length, 0, true, true);

    juce::String error;
    auto plugin = load (pluginPath, reader->sampleRate, error);

    if (plugin == nullptr)
        return fail (error);

    for (const auto& setting : settings)
    {
        const auto name = setting.upToFirstOccurrenceOf ("=", false, false);
        juce::AudioProcessorParameter* found = nullptr;

        for (auto* parameter : plugin->getParameters())
            if (parameter->getName (100) == name)
                found = parameter;

        if (found == nullptr)
            return fail ("the plug-in has no parameter \"" + name + "\"");

        found->setValueNotifyingHost (setting.fromFirstOccurrenceOf ("=", false, false).getFloatValue());
    }

    // The latency is known once the plug-in is prepared; a VST3 may tell it through the
    // message thread.
    plugin->setPlayConfigDetails (2, 2, reader->sampleRate, blockSize);
    plugin->prepareToPlay (reader->sampleRate, blockSize);

    for (int waited = 0; plugin->getLatencySamples() == 0 && waited < 2000; waited += 10)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    const auto latency = plugin->getLatencySamples();
    const auto total = length + latency + 2048;
    juce::AudioBuffer<float> output (2, total);
    std::cout << "latency " << latency << std::endl;

    for (int round = 0; round < rounds; ++round)
    {
        if (round > 0)
            plugin->prepareToPlay (reader->sampleRate, blockSize);
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        const auto start = juce::Time::getMillisecondCounterHiRes();

        for (int pos = 0; pos < total; pos += blockSize)
        {
            const auto n = std::min (blockSize, total - pos);
            block.setSize (2, n, false, false, true);
            block.clear();

            for (int ch = 0; ch < 2; ++ch)
                if (pos < length)
                    block.copyFrom (ch, 0, input, ch, pos, std::min (n, length - pos));

            midi.clear();
            plugin->processBlock (block, midi);

            for (int ch = 0; ch < 2; ++ch)
                output.copyFrom (ch, pos, block, ch, 0, n);
        }

        std::cout << "seconds " << (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0 << std::endl;
        plugin->releaseResources();
    }

    juce::MemoryBlock bytes;

    for (int i = 0; i < total; ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto sample = juce::ByteOrder::swapIfBigEndian (output.getSample (ch, i));
            bytes.append (&sample, sizeof sample);
        }

    if (! outputFile.replaceWithData (bytes.getData(), bytes.getSize()))
        return fail ("cannot write " + outputFile.getFullPathName());

    return 0;
}

int restoreStates (const juce::String& pluginPath, const juce::StringArray& files)
{
    for (const auto& name : files)
    {
        juce::MemoryBlock stream;

        // The files are the VST3 fuzzer's inputs: their first byte is the fuzzer's, not the stream's.
        if (! juce::File::getCurrentWorkingDirectory().getChildFile (name).loadFileAsData (stream) || stream.getSize() < 1)
            return fail ("cannot read " + name);

        stream.removeSection (0, 1);

        juce::String error;
        auto plugin = load (pluginPath, 48000.0, error);

        if (plugin == nullptr)
            return fail (error);

        plugin->setPlayConfigDetails (2, 2, 48000.0, blockSize);
        plugin->prepareToPlay (48000.0, blockSize);

        // JUCE's hosting keeps a VST3's state as this XML, the component's stream in base64.
        juce::XmlElement state ("VST3PluginState");
        state.createNewChildElement ("IComponent")->addTextElement (stream.toBase64Encoding());
        juce::MemoryBlock hosted;
        juce::AudioProcessor::copyXmlToBinary (state, hosted);
        plugin->setStateInformation (hosted.getData(), (int) hosted.getSize());

        juce::AudioBuffer<float> block (2, blockSize);
        block.clear();
        juce::MidiBuffer midi;
        plugin->processBlock (block, midi);
        juce::MemoryBlock saved;
        plugin->getStateInformation (saved);
        plugin->releaseResources();
        std::cout << "survived " << name << std::endl;
    }

    return 0;
}

struct EditorWindow final : juce::DocumentWindow
{
    explicit EditorWindow (juce::AudioProcessorEditor* editor)
        : DocumentWindow ("vst3_host", juce::Colours::black, 0, true)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (editor, true);
        setTopLeftPosition (40, 40);
        setVisible (true);
    }
};

int showEditor (const juce::String& pluginPath)
{
    juce::String error;
    auto plugin = load (pluginPath, 48000.0, error);

    if (plugin == nullptr)
        return fail (error);

    plugin->setPlayConfigDetails (2, 2, 48000.0, blockSize);
    plugin->prepareToPlay (48000.0, blockSize);

    juce::AudioProcessorParameter* footswitch = nullptr;

    for (auto* parameter : plugin->getParameters())
        if (parameter->getName (100) == "Pedal engaged")
            footswitch = parameter;

    if (footswitch == nullptr)
        return fail ("the plug-in has no parameter \"Pedal engaged\"");

    auto* editor = plugin->createEditorIfNeeded();

    if (editor == nullptr)
        return fail ("the plug-in made no editor");

    auto window = std::make_unique<EditorWindow> (editor);

    std::atomic<bool> quit { false };
    std::thread reader ([&quit]
    {
        std::string line;
        while (std::getline (std::cin, line) && line != "quit") {}
        quit = true;
    });

    auto* mm = juce::MessageManager::getInstance();
    juce::Rectangle<int> shownAt;
    auto value = footswitch->getValue();

    while (! quit)
    {
        mm->runDispatchLoopUntil (20);

        if (editor->isShowing() && editor->getScreenBounds() != shownAt)
        {
            shownAt = editor->getScreenBounds();
            std::cout << "shown " << shownAt.getX() << " " << shownAt.getY() << " "
                      << shownAt.getWidth() << " " << shownAt.getHeight() << std::endl;
        }

        if (const auto now = footswitch->getValue(); now != value)
        {
            value = now;
            std::cout << "parameter " << footswitch->getName (100) << " " << value << std::endl;
        }
    }

    reader.join();
    window = nullptr;
    plugin->releaseResources();
    plugin = nullptr;
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const juce::String command = argc > 1 ? argv[1] : "";

    if (command == "devices" && argc == 2)
        return listDevices();

    if (command == "render" && argc >= 5)
    {
        int rounds = 1;
        juce::StringArray settings;

        for (int i = 5; i < argc; ++i)
        {
            const juce::String word (argv[i]);

            if (word.containsChar ('='))
                settings.add (word);
            else if ((rounds = word.getIntValue()) < 1)
                break;
        }

        if (rounds >= 1)
            return render (argv[2], juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]),
                           juce::File::getCurrentWorkingDirectory().getChildFile (argv[4]), rounds, settings);
    }

    if (command == "state" && argc >= 4)
    {
        juce::StringArray files;

        for (int i = 3; i < argc; ++i)
            files.add (argv[i]);

        return restoreStates (argv[2], files);
    }

    if (command == "editor" && argc == 3)
        return showEditor (argv[2]);

    std::cerr << "usage: vst3_host devices | render PLUGIN IN.wav OUT.f32 [ROUNDS] [NAME=VALUE...] | state PLUGIN STREAM... | editor PLUGIN" << std::endl;
    return 2;
}
