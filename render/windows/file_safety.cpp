// IN, OUT and the state file on Windows: the checks of render/file_safety.cpp with their
// Windows meanings. A file is who it is by its volume's serial number and its file index;
// a symbolic link or junction (a reparse point) named as OUT is refused, as a link is on Linux;
// a device (NUL, CON, COM1...) or a pipe is not a regular file; a read-only file (the read-only
// attribute) may not be written, and neither may a file whose ACL refuses this user. Windows
// has no umask, and no owner and mode to carry over: the new OUT, also one that replaces a
// file, gets the permissions its folder hands down.

#include "file_safety.h"

#define NOMINMAX 1
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace renderer
{
namespace
{
juce::String describe (int error) { return std::strerror (error); }

juce::String describeSystemError (DWORD error)
{
    wchar_t* text = nullptr;
    const auto length = ::FormatMessageW (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, error, 0, reinterpret_cast<wchar_t*> (&text), 0, nullptr);
    juce::String message = length > 0 ? juce::String (text, (size_t) length).trim() : "system error " + juce::String ((int) error);
    ::LocalFree (text);
    return message;
}

juce::String quoted (const juce::String& s) { return "'" + s + "'"; }

FileId idOf (HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info {};
    if (handle == INVALID_HANDLE_VALUE || ! ::GetFileInformationByHandle (handle, &info))
        return {};
    return { (std::uint64_t) info.dwVolumeSerialNumber,
             ((std::uint64_t) info.nFileIndexHigh << 32) | info.nFileIndexLow, true };
}

// What a handle opened on a name is, when it is not a file on a disk.
juce::String kindOf (DWORD type)
{
    if (type == FILE_TYPE_PIPE) return "a pipe";
    if (type == FILE_TYPE_CHAR) return "a device";
    return "a special file";
}

HANDLE openExisting (const juce::String& path, DWORD access, DWORD flags = 0)
{
    return ::CreateFileW (path.toWideCharPointer(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, flags, nullptr);
}

// OUT as it is: absent, or a regular file that may be replaced.
struct OutputTarget
{
    juce::String path;       // made absolute
    bool exists = false;
    FileId id;
};

// Returns why OUT must not be written, or an empty string.
juce::String checkOutput (const juce::String& given, OutputTarget& target)
{
    target = {};
    if (given.isEmpty())
        return "no file name";

    wchar_t full[32768];
    wchar_t* namePart = nullptr;
    const auto length = ::GetFullPathNameW (given.toWideCharPointer(), 32768, full, &namePart);
    if (length == 0 || length >= 32768)
        return describeSystemError (::GetLastError());
    target.path = juce::String (full);

    // A device name (NUL, CON, COM1...) is a device in every folder.
    if (const auto device = openExisting (given, 0); device != INVALID_HANDLE_VALUE)
    {
        const auto type = ::GetFileType (device);
        ::CloseHandle (device);
        if (type != FILE_TYPE_DISK)
            return "it is " + kindOf (type) + ", not a regular file";
    }

    const auto attributes = ::GetFileAttributesW (given.toWideCharPointer());
    const auto folder = juce::File (target.path).getParentDirectory();

    if (attributes == INVALID_FILE_ATTRIBUTES)
    {
        const auto error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            return describeSystemError (error);
        if (namePart == nullptr || ! folder.isDirectory())
            return "no folder " + quoted (folder.getFullPathName());
        return {};
    }

    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return "it is a symbolic link; name the file it points to, or remove the link";
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return "it is a directory";
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return "it is read-only";

    // Whether this user may write it (its ACL), asked without changing a byte of it.
    const auto handle = openExisting (given, GENERIC_WRITE);
    if (handle == INVALID_HANDLE_VALUE)
        return "it may not be written: " + describeSystemError (::GetLastError());
    target.id = idOf (handle);
    ::CloseHandle (handle);

    target.exists = true;
    return {};
}
} // namespace

void rememberCreationMask() {}

FileId idOf (const juce::String& path)
{
    const auto handle = openExisting (path, 0, FILE_FLAG_BACKUP_SEMANTICS);
    const auto id = idOf (handle);
    if (handle != INVALID_HANDLE_VALUE)
        ::CloseHandle (handle);
    return id;
}

FileId idOf (std::FILE* file)
{
    return idOf (reinterpret_cast<HANDLE> (::_get_osfhandle (::_fileno (file))));
}

std::FILE* openRegularFile (const char* path, juce::String& error)
{
    const auto name = juce::String::fromUTF8 (path);
    const auto attributes = ::GetFileAttributesW (name.toWideCharPointer());

    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    {
        error = "it is a directory";
        return nullptr;
    }

    const auto handle = openExisting (name, GENERIC_READ);
    if (handle == INVALID_HANDLE_VALUE)
    {
        const auto code = ::GetLastError();
        error = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? juce::String ("no such file")
                                                                             : describeSystemError (code);
        return nullptr;
    }

    if (const auto type = ::GetFileType (handle); type != FILE_TYPE_DISK)
    {
        error = "it is " + kindOf (type) + ", not a regular file";
        ::CloseHandle (handle);
        return nullptr;
    }

    const auto fd = ::_open_osfhandle (reinterpret_cast<intptr_t> (handle), _O_RDONLY | _O_BINARY);
    if (fd < 0)
    {
        error = describe (errno);
        ::CloseHandle (handle);
        return nullptr;
    }

    auto* file = ::_fdopen (fd, "rb");
    if (file == nullptr)
    {
        error = describe (errno);
        ::_close (fd);
    }
    return file;
}

//==============================================================================
class OutputFile::Stream final : public juce::OutputStream
{
public:
    explicit Stream (OutputFile& f) : file (f), buffer (bufferSize) {}

    ~Stream() override { flush(); }

    void flush() override
    {
        if (buffered > 0)
            file.writeAll (buffer.data(), buffered, position - (juce::int64) buffered);
        buffered = 0;
    }

    bool setPosition (juce::int64 newPosition) override
    {
        flush();
        position = newPosition;
        return true;
    }

    juce::int64 getPosition() override { return position; }

    bool write (const void* data, size_t count) override
    {
        if (buffered + count > buffer.size())
        {
            flush();
            if (count > buffer.size())
            {
                const auto ok = file.writeAll (static_cast<const char*> (data), count, position);
                position += (juce::int64) count;
                return ok;
            }
        }

        std::memcpy (buffer.data() + buffered, data, count);
        buffered += count;
        position += (juce::int64) count;
        return file.firstError == 0;
    }

private:
    static constexpr size_t bufferSize = 1 << 16;

    OutputFile& file;
    std::vector<char> buffer;
    size_t buffered = 0;
    juce::int64 position = 0;
};

std::unique_ptr<OutputFile> OutputFile::create (const juce::String& out, juce::String& error)
{
    OutputTarget target;
    if (error = checkOutput (out, target); error.isNotEmpty())
        return nullptr;

    // A new name beside OUT, made afresh: CREATE_NEW never opens what is already there.
    const juce::File outFile (target.path);
    std::random_device seed;
    std::mt19937 random (seed());
    HANDLE handle = INVALID_HANDLE_VALUE;
    juce::String path;

    for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt)
    {
        path = outFile.getSiblingFile ("." + outFile.getFileName().substring (0, 200) + "-"
                                       + juce::String::toHexString ((int) (random() & 0xffffff)).paddedLeft ('0', 6))
                   .getFullPathName();
        handle = ::CreateFileW (path.toWideCharPointer(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS)
            break;
    }

    if (handle == INVALID_HANDLE_VALUE)
    {
        error = describeSystemError (::GetLastError());
        return nullptr;
    }

    std::unique_ptr<OutputFile> file (new OutputFile());
    file->fd = ::_open_osfhandle (reinterpret_cast<intptr_t> (handle), _O_RDWR | _O_BINARY);
    if (file->fd < 0)
    {
        error = describe (errno);
        ::CloseHandle (handle);
        ::DeleteFileW (path.toWideCharPointer());
        return nullptr;
    }

    file->outPath = out;
    file->temporaryPath = path;
    return file;
}

OutputFile::~OutputFile()
{
    if (fd >= 0)
        ::_close (fd);
    if (! committed && temporaryPath.isNotEmpty())
        ::DeleteFileW (temporaryPath.toWideCharPointer());
}

std::unique_ptr<juce::OutputStream> OutputFile::createStream() { return std::make_unique<Stream> (*this); }

juce::String OutputFile::getError() const { return firstError != 0 ? describe (firstError) : juce::String(); }

// What is left after a short write is written again; the write that cannot go on says why.
bool OutputFile::writeAll (const char* data, size_t count, juce::int64 position)
{
    if (firstError == 0 && count > 0 && ::_lseeki64 (fd, position, SEEK_SET) < 0)
        firstError = errno;

    while (firstError == 0 && count > 0)
    {
        const auto n = ::_write (fd, data, (unsigned int) std::min (count, (size_t) 1 << 30));
        if (n <= 0)
        {
            firstError = n == 0 ? ENOSPC : errno;
            break;
        }

        data += n;
        count -= (size_t) n;
        position += n;
        end = juce::jmax (end, position);
    }

    return firstError == 0;
}

juce::String OutputFile::commit (juce::int64 expectedBytes, const FileId& input, bool& isInput)
{
    isInput = false;
    if (firstError != 0)
        return describe (firstError);

    // Written is not yet stored: FlushFileBuffers may report a lost write only here.
    if (::_commit (fd) != 0)
        return describe (errno);

    const auto size = ::_filelengthi64 (fd);
    if (size != expectedBytes || end != expectedBytes)
        return "only " + juce::String ((juce::int64) juce::jmax ((juce::int64) 0, (juce::int64) size)) + " of its "
             + juce::String (expectedBytes) + " bytes reached the file";

    // OUT may have changed while rendering: the same checks again, just before it is replaced.
    OutputTarget now;
    if (const auto error = checkOutput (outPath, now); error.isNotEmpty())
        return error;
    if (now.exists && now.id == input)
    {
        isInput = true;
        return "it is the input file";
    }

    const auto closed = ::_close (fd);
    fd = -1;
    if (closed != 0)
        return describe (errno);

    // Renamed into place as rename(2) does on Linux: over an existing OUT, never over a file that
    // appeared meanwhile where there was none. (ReplaceFileW would keep OUT's ACL, but under Wine
    // it removed the file that a Unix symbolic link named as OUT pointed to.)
    const auto moved = ::MoveFileExW (temporaryPath.toWideCharPointer(), now.path.toWideCharPointer(),
                                      MOVEFILE_WRITE_THROUGH | (now.exists ? MOVEFILE_REPLACE_EXISTING : 0));
    if (! moved)
        return describeSystemError (::GetLastError());

    committed = true;
    return {};
}
} // namespace renderer
