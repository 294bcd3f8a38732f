#pragma once

// The pedal's controls and factory programs: the one table that the processor, the editor,
// the renderer and the tests read. Parameter IDs and names are what hosts and saved states
// see, so they never change.
namespace tarnwick::controls
{

// The three knobs, by knob index: 0 Dry, 1 Sub Octave, 2 Octave Up.
struct Knob
{
    const char* id;               // its gain parameter, 0 to 1
    const char* name;
    float defaultValue;
    const char* assignmentId;     // its MIDI controller number, -1 for none
};

inline constexpr int numKnobs = 3;
inline constexpr Knob knobs[numKnobs] = {
    { "a", "Dry", 1.0f, "cc0" },
    { "b", "Sub Octave", 0.35f, "cc1" },
    { "c", "Octave Up", 0.35f, "cc2" },
};

// The footswitch: a bool parameter, on (engaged) by default, with a controller of its own.
inline constexpr const char* footswitchId = "enabled";
inline constexpr const char* footswitchName = "Pedal engaged";
inline constexpr const char* footswitchAssignmentId = "ccBypass";
inline constexpr const char* footswitchAssignmentName = "Bypass MIDI CC";

// What MIDI learn can be armed for: the knobs by index, then the footswitch.
inline constexpr int numTargets = numKnobs + 1;
inline constexpr int footswitchTarget = numKnobs;
inline constexpr int noTarget = -1;

// Controller assignments range from noController to the highest MIDI controller number.
inline constexpr int noController = -1;
inline constexpr int highestController = 127;

inline constexpr const char* assignmentIdOf (int target)
{
    return target == footswitchTarget ? footswitchAssignmentId : knobs[target].assignmentId;
}

inline constexpr const char* drivenIdOf (int target)
{
    return target == footswitchTarget ? footswitchId : knobs[target].id;
}

// The factory programs set the three knobs only.
struct Program
{
    const char* name;
    float knobValues[numKnobs];
};

inline constexpr int numPrograms = 4;
inline constexpr Program programs[numPrograms] = {
    { "Tarnwick", { 1.0f, 0.35f, 0.35f } },
    { "Deep Tentacle", { 0.65f, 0.8f, 0.0f } },
    { "Upper Current", { 0.8f, 0.0f, 0.6f } },
    { "Eight Arms", { 0.65f, 0.65f, 0.65f } },
};

// A fresh processor stands on program 0: its knob values are the defaults.
static_assert (programs[0].knobValues[0] == knobs[0].defaultValue
               && programs[0].knobValues[1] == knobs[1].defaultValue
               && programs[0].knobValues[2] == knobs[2].defaultValue);

// The saved state's value tree type, the same for every edition.
inline constexpr const char* stateType = "TARNWICK";

} // namespace tarnwick::controls
