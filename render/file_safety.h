// What the files tarnwick-render touches may be: IN and the state file must be regular files,
// OUT a new path or a regular file that may be replaced, and never IN itself. All of the
// renderer's POSIX file handling lives here.

#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstdio>

namespace renderer
{
// Remembers the umask, which new files follow; called once at start.
void rememberCreationMask();

// Which file a name or an open file is, as the system knows it.
struct FileId
{
    std::uint64_t device = 0, inode = 0;
    bool valid = false;

    bool operator== (const FileId& other) const { return valid && other.valid && device == other.device && inode == other.inode; }
};

FileId idOf (const juce::String& path);
FileId idOf (std::FILE* file);

// Opens a regular file for reading; on failure returns nullptr and sets error to why.
std::FILE* openRegularFile (const char* path, juce::String& error);

// OUT as it is before the render: absent, or a regular file that may be replaced.
struct OutputTarget
{
    juce::String path;       // the folder resolved, the name as given
    bool exists = false;
    FileId id;
    unsigned int owner = 0, group = 0, mode = 0;
};

// Returns why OUT must not be written, or an empty string.
juce::String checkOutput (const juce::String& given, OutputTarget& target);

// Gives the finished file OUT's owner and permissions, or those of a new file.
void takeOverPermissions (const juce::String& temporary, const OutputTarget& target);

// Renames from to to; returns the error, or an empty string.
juce::String renameFile (const juce::String& from, const juce::String& to);
} // namespace renderer
