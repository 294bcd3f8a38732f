// What the files tarnwick-render touches may be: IN and the state file must be regular files,
// OUT a new path or a regular file that may be replaced, and never IN itself. All of the
// renderer's POSIX file handling lives here.

#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstdio>
#include <memory>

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

// OUT written whole or not at all: the audio goes to a new file beside OUT, which replaces OUT
// only once every byte of it is known to be in that file and on disk. Until then OUT is left
// as it was, and the new file is removed on every way out but a kill.
class OutputFile
{
public:
    // Checks that OUT may be written and makes the new file; on failure returns nullptr and
    // sets error to why.
    static std::unique_ptr<OutputFile> create (const juce::String& out, juce::String& error);

    ~OutputFile();

    // A seekable, buffered stream into the new file, to be destroyed before commit(). A write
    // that does not reach the file whole fails, and so does every write after it.
    std::unique_ptr<juce::OutputStream> createStream();

    // Why a write failed, or an empty string.
    juce::String getError() const;

    // Replaces OUT with the new file, which must hold exactly expectedBytes; checks OUT again
    // first, as it may have changed meanwhile. Returns an empty string, or why OUT was left as
    // it was; sets isInput when OUT has become the input file.
    juce::String commit (juce::int64 expectedBytes, const FileId& input, bool& isInput);

private:
    OutputFile() = default;

    class Stream;
    bool writeAll (const char* data, size_t count, juce::int64 position);

    juce::String outPath, temporaryPath;
    int fd = -1;
    int firstError = 0;
    juce::int64 end = 0;          // one past the last byte written
    bool committed = false;

    JUCE_DECLARE_NON_COPYABLE (OutputFile)
};
} // namespace renderer
