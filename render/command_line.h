// tarnwick-render's command line: its options, the help that documents them, the exit codes.

#pragma once

#include "Controls.h"
#include "Edition.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace renderer
{
inline constexpr const char* programName = "tarnwick-render";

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
juce::String parseCommandLine (int argc, char** argv, Options& options);

// The text --help prints.
juce::String help();

// The programs as the help and the error messages list them: "Name" (index), ... or, with
// indexFirst, index "Name", ...
juce::String programList (bool indexFirst);

// A whole non-negative decimal number of up to 9 digits, or nothing.
std::optional<int> parseInteger (const juce::String& text);

juce::String quoted (const juce::String& s);

// Prints "tarnwick-render: message" on stderr and returns code.
int fail (int code, const juce::String& message);
} // namespace renderer
