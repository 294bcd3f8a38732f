#pragma once

#include <juce_core/juce_core.h>

namespace tarnwick
{

/** Whole-file reads and writes that never block on a FIFO, never leave a partial file in
    place of a good one, and say what went wrong.

    JUCE's File::replaceWithData and XmlElement::writeTo write through a FileOutputStream
    whose flush drops the result of its last write, so a full disk leaves a truncated file
    that counts as written. Here every write is checked, the data reaches the disk
    (FlushFileBuffers) before MoveFileEx puts it in place, and the file's size is checked
    against what was meant. A path that is a symbolic link (a reparse point) is written
    through to its target, as editors do; anything but a file on a disk (a directory, a
    device such as NUL or CON, a pipe) is refused. (Windows: source/app/windows/FileIo.cpp;
    the same interface as source/app/linux/FileIo.h.)
*/
namespace FileIo
{
    struct ReadResult
    {
        juce::MemoryBlock bytes;
        juce::String error;       // empty when the whole file was read
        bool missing = false;     // nothing at the path
        bool tooLarge = false;
    };

    /** The whole of a regular file (following links), at most maxBytes. */
    ReadResult readRegular (const juce::File& file, size_t maxBytes);

    /** What kind of thing is at the path (after links), when it is not a regular file or
        missing: "a directory", "a FIFO", ...; empty otherwise. */
    juce::String whatIsNotRegular (const juce::File& file);

    /** The file a write to this path lands in: the end of its chain of links, or itself. */
    juce::File writeTarget (const juce::File& file);

    /** Replaces the file (the target of a link) with these bytes; the old file stays whole
        on any failure. Returns an empty string, or why it failed. */
    juce::String writeWhole (const juce::File& file, const void* data, size_t size);

    /** Removes temporary files that an interrupted write left beside the file: this code's
        own (of processes no longer running) and JUCE's "<name>_temp<hex><extension>".
        Returns how many it removed. */
    int removeLeftovers (const juce::File& file);
}

} // namespace tarnwick
