// The renderer's input: WAV, AIFF or FLAC read as the data really is, whatever the header claims.

#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>
#include <memory>

class AudioInput
{
public:
    virtual ~AudioInput() = default;

    // Reads the header of the regular file open on `file`, which the input then owns (also on
    // failure). On failure returns nullptr and sets `error` to what is wrong, phrased to follow
    // the file's name ("is truncated: ...").
    static std::unique_ptr<AudioInput> open (std::FILE* file, juce::String& error);

    int getNumChannels() const noexcept { return numChannels; }
    double getSampleRate() const noexcept { return sampleRate; }

    // Reads up to maxFrames frames, one array per channel. Returns the number of frames read,
    // 0 once the audio has ended, or -1 when the file turns out broken (see getError).
    virtual int read (float* const* channels, int maxFrames) = 0;

    // After read() has returned 0: false when the audio did not end as the header said.
    virtual bool finish() { return true; }

    // How far into the file reading has got, 0 to 1.
    double getProgress() const;

    const juce::String& getError() const noexcept { return error; }

protected:
    explicit AudioInput (std::FILE* f) : file (f) {}

    struct CloseFile { void operator() (std::FILE* f) const { if (f != nullptr) std::fclose (f); } };

    std::unique_ptr<std::FILE, CloseFile> file;
    juce::int64 fileSize = 0;
    int numChannels = 0;
    double sampleRate = 0.0;
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE (AudioInput)
};
