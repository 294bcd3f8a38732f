// What the standalone app's MIDI queue takes: whole short messages only, as JACK's raw events
// may be anything.

#include "ShortMidiQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
// One message and the name that a failed check prints for it.
struct Bytes
{
    const char* what;
    std::vector<std::uint8_t> bytes;
};

// Covers lengths of one, two and three bytes: 0xf6 stands alone, 0xc1 takes one data byte and 0x90
// two. The order matters, as the test expects popAll to hand them back in it.
const Bytes whole[] = {
    { "note on", { 0x90, 60, 100 } },
    { "note off", { 0x8f, 60, 0 } },
    { "poly aftertouch", { 0xa0, 60, 10 } },
    { "control change", { 0xb3, 7, 127 } },
    { "program change", { 0xc1, 5 } },
    { "channel pressure", { 0xd0, 64 } },
    { "pitch bend", { 0xe0, 0, 0x40 } },
    { "time code quarter frame", { 0xf1, 0x12 } },
    { "song position", { 0xf2, 1, 2 } },
    { "song select", { 0xf3, 3 } },
    { "tune request", { 0xf6 } },
    { "clock", { 0xf8 } },
    { "start", { 0xfa } },
    { "reset", { 0xff } },
};

// Entries have the wrong length for their status, carry a data byte of 0x80 or more, lack a status
// or belong to SysEx. 0xc1 takes one data byte, for example, so 5 and 6 are one too many.
const Bytes broken[] = {
    { "nothing", {} },
    { "both data bytes with the top bit set", { 0xb0, 0x90, 0xc8 } },
    { "a value of 0x80", { 0xb0, 7, 0x80 } },
    { "a clock byte inside a control change", { 0xb0, 0xf8, 7 } },
    { "a program number with the top bit set", { 0xc0, 0x85 } },
    { "a status byte as the time code", { 0xf1, 0x90 } },
    { "a control change without its value", { 0xb0, 7 } },
    { "a note on's status alone", { 0x90 } },
    { "a program change with a byte too many", { 0xc1, 5, 6 } },
    { "a control change with a byte too many", { 0xb0, 7, 100, 0 } },
    { "a clock with a data byte", { 0xf8, 7 } },
    { "a song position without its second byte", { 0xf2, 1 } },
    { "data bytes with no status (running status)", { 7, 100 } },
    { "a lone data byte", { 0x40 } },
    { "SysEx", { 0xf0, 0x7e, 0xf7 } },
    { "a SysEx start alone", { 0xf0 } },
    { "a SysEx end alone", { 0xf7 } },
};
} // namespace

TEST (ShortMidiQueue, TakesWholeShortMessagesAndRefusesTheRest)
{
    auto queue = std::make_unique<tarnwick::ShortMidiQueue>();

    // Pushed first, so a broken message that was stored anyway would come out ahead of the note on
    // and upset the comparison below.
    for (const auto& c : broken)
        EXPECT_FALSE (queue->push (c.bytes.data(), c.bytes.size())) << c.what;

    for (const auto& c : whole)
        EXPECT_TRUE (queue->push (c.bytes.data(), c.bytes.size())) << c.what;

    size_t index = 0;
    queue->popAll ([&] (const tarnwick::ShortMidiQueue::Message& m)
    {
        // A failure leaves only this lambda, not the test, and keeps an extra message from being
        // looked up past the end of whole.
        ASSERT_LT (index, std::size (whole));
        const auto& expected = whole[index++].bytes;
        EXPECT_EQ (std::vector<std::uint8_t> (m.bytes, m.bytes + m.size), expected) << whole[index - 1].what;
    });
    // Catches messages that went missing, since the lambda checks only those it is given.
    EXPECT_EQ (index, std::size (whole));
    EXPECT_EQ (queue->droppedCount(), 0u) << "a refused message is not a dropped one";
}
