// FileIo on Windows: the whole-file reads and writes of source/app/linux/FileIo.cpp with
// Windows calls. The temporary file is "<name>.saving-<process id>", as there.
#include "FileIo.h"

// Keeps windows.h from defining min as a macro, which would break std::min in writeWhole.
#define NOMINMAX 1
#include <windows.h>

namespace tarnwick
{
namespace
{
// The system allocates the text, so it is copied into the string before LocalFree. trim drops the
// line break that system messages end with. A code without a text, say 1234, gives "system error
// 1234".
juce::String errorText (DWORD error)
{
    wchar_t* text = nullptr;
    const auto length = ::FormatMessageW (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, error, 0, reinterpret_cast<wchar_t*> (&text), 0, nullptr);
    juce::String message = length > 0 ? juce::String (text, (size_t) length).trim() : "system error " + juce::String ((int) error);
    ::LocalFree (text);
    return message;
}

juce::String kindOfType (DWORD type)
{
    if (type == FILE_TYPE_PIPE) return "a pipe";
    if (type == FILE_TYPE_CHAR) return "a character device";
    return "not a regular file";
}

constexpr const char* savingMark = ".saving-";

// Empty is INVALID_HANDLE_VALUE, as CreateFileW returns on failure. A call that fails with null
// needs converting, as processRuns does.
struct Handle
{
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle() { if (h != INVALID_HANDLE_VALUE) ::CloseHandle (h); }
};

// Shares reading, writing and deleting, so that holding the file open here does not stop other
// programs from using, renaming or deleting it. An access of 0 is enough to query the file without
// reading it.
HANDLE openShared (const juce::File& file, DWORD access, DWORD creation, DWORD flags = 0)
{
    return ::CreateFileW (file.getFullPathName().toWideCharPointer(), access,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, creation, flags, nullptr);
}

bool processRuns (DWORD id)
{
    Handle process { ::OpenProcess (SYNCHRONIZE, FALSE, id) };
    if (process.h == nullptr)
    {
        // OpenProcess fails with null, which the destructor would otherwise try to close.
        process.h = INVALID_HANDLE_VALUE;
        return ::GetLastError() == ERROR_ACCESS_DENIED;   // it exists, but is not ours to ask
    }
    // A process handle becomes signalled when the process ends, so a zero wait that times out
    // means it still runs. Opening it is not proof enough: an ended process can be opened while
    // others hold handles to it.
    return ::WaitForSingleObject (process.h, 0) == WAIT_TIMEOUT;
}
} // namespace

// Only reparse points, such as symbolic links, are resolved. Whatever fails on the way, the given
// file is returned, so a link to a missing file yields the link's own path. The backup flag lets
// the open succeed on directories too.
juce::File FileIo::writeTarget (const juce::File& file)
{
    const auto attributes = ::GetFileAttributesW (file.getFullPathName().toWideCharPointer());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return file;

    // The end of the chain of links, as the system resolves it.
    Handle linked { openShared (file, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS) };
    if (linked.h == INVALID_HANDLE_VALUE)
        return file;

    wchar_t path[32768];
    const auto length = ::GetFinalPathNameByHandleW (linked.h, path, 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // When the buffer is too small, the call returns the size it needs, and path holds nothing
    // usable.
    if (length == 0 || length >= 32768)
        return file;

    auto resolved = juce::String (path, (size_t) length);
    // The UNC form is tested first because it also starts with the shorter prefix.
    // \\?\UNC\server\share\a.xml becomes \\server\share\a.xml, and \\?\C:\data\a.xml becomes
    // C:\data\a.xml.
    if (resolved.startsWith ("\\\\?\\UNC\\"))
        resolved = "\\\\" + resolved.substring (8);
    else if (resolved.startsWith ("\\\\?\\"))
        resolved = resolved.substring (4);
    return juce::File (resolved);
}

juce::String FileIo::whatIsNotRegular (const juce::File& file)
{
    // Directories are told by their attributes, since openShared without the backup flag cannot
    // open one and it would pass as missing.
    const auto attributes = ::GetFileAttributesW (file.getFullPathName().toWideCharPointer());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return "a directory";

    // Device names (NUL, CON, COM1...) are devices in every folder.
    Handle handle { openShared (file, 0, OPEN_EXISTING) };
    // Empty here means unknown, not regular; a missing file ends up here, and the caller's own
    // open reports the error.
    if (handle.h == INVALID_HANDLE_VALUE)
        return {};
    const auto type = ::GetFileType (handle.h);
    return type == FILE_TYPE_DISK ? juce::String() : kindOfType (type);
}

FileIo::ReadResult FileIo::readRegular (const juce::File& file, size_t maxBytes)
{
    ReadResult result;

    // Turns directories and devices away before opening them for reading. The type is checked
    // again on the handle below, because the name may lead elsewhere by then.
    if (const auto kind = whatIsNotRegular (file); kind.isNotEmpty())
    {
        result.error = "it is " + kind;
        return result;
    }

    Handle in { openShared (file, GENERIC_READ, OPEN_EXISTING) };
    if (in.h == INVALID_HANDLE_VALUE)
    {
        const auto error = ::GetLastError();
        result.missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        result.error = errorText (error);
        return result;
    }

    if (const auto type = ::GetFileType (in.h); type != FILE_TYPE_DISK)
    {
        result.error = "it is " + kindOfType (type);
        return result;
    }

    juce::MemoryOutputStream bytes (result.bytes, false);
    // Shared by all calls, so two reads must never overlap.
    static char buffer[65536];   // message thread

    for (;;)
    {
        DWORD got = 0;
        if (! ::ReadFile (in.h, buffer, sizeof (buffer), &got, nullptr))
        {
            result.error = errorText (::GetLastError());
            return result;
        }
        if (got == 0)
            break;
        // Tested before storing, so result.bytes never exceeds maxBytes. On this and other late
        // errors it can still hold the part read so far; look at error first.
        if (bytes.getDataSize() + (size_t) got > maxBytes)
        {
            result.tooLarge = true;
            result.error = "it is larger than " + juce::String ((juce::int64) maxBytes) + " bytes";
            return result;
        }
        bytes.write (buffer, (size_t) got);
    }

    bytes.flush();
    return result;
}

// Writes a sibling file, flushes it, checks its length and moves it over the target, so the
// target's name never shows a half-written file. Returns an empty string on success.
juce::String FileIo::writeWhole (const juce::File& file, const void* data, size_t size)
{
    const auto target = writeTarget (file);

    if (const auto kind = whatIsNotRegular (target); kind.isNotEmpty())
        return target.getFullPathName() + " is " + kind;

    const auto temporary = target.getSiblingFile (target.getFileName() + savingMark + juce::String ((juce::int64) ::GetCurrentProcessId()));

    const auto fail = [&] (const juce::String& what, DWORD error)
    {
        ::DeleteFileW (temporary.getFullPathName().toWideCharPointer());
        return what + ": " + errorText (error);
    };

    {
        // The inner block closes this handle before the move below; it shares nothing, and the
        // file could not be renamed while it is open.
        Handle out { ::CreateFileW (temporary.getFullPathName().toWideCharPointer(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr) };
        if (out.h == INVALID_HANDLE_VALUE)
            return "cannot write in " + target.getParentDirectory().getFullPathName() + ": " + errorText (::GetLastError());

        const auto* bytes = static_cast<const char*> (data);
        for (size_t done = 0; done < size;)
        {
            DWORD written = 0;
            // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB: 2.5
            // GiB takes writes of 1, 1 and 0.5.
            const auto chunk = (DWORD) std::min (size - done, (size_t) 1 << 30);
            if (! ::WriteFile (out.h, bytes + done, chunk, &written, nullptr))
                return fail ("writing failed", ::GetLastError());
            if (written == 0)
                return fail ("writing failed", ERROR_DISK_FULL);
            done += written;
        }

        if (! ::FlushFileBuffers (out.h))
            return fail ("writing failed", ::GetLastError());

        LARGE_INTEGER length {};
        if (! ::GetFileSizeEx (out.h, &length) || (size_t) length.QuadPart != size)
            return fail ("the written file is short", ERROR_WRITE_FAULT);
    }

    // Write-through makes the call return only once the move is on disk, the part that syncing the
    // folder plays on Linux.
    if (! ::MoveFileExW (temporary.getFullPathName().toWideCharPointer(), target.getFullPathName().toWideCharPointer(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail ("cannot replace " + target.getFullPathName(), ::GetLastError());

    return {};
}

int FileIo::removeLeftovers (const juce::File& file)
{
    const auto target = writeTarget (file);
    const auto folder = target.getParentDirectory();
    const auto ours = target.getFileName() + savingMark;
    const auto juceStem = target.getFileNameWithoutExtension() + "_temp";
    const auto extension = target.getFileExtension();
    int removed = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles | juce::File::ignoreHiddenFiles))
    {
        const auto name = entry.getFile().getFileName();
        auto leftover = false;

        if (name.startsWith (ours))
        {
            const auto id = name.substring (ours.length());
            // Process ids are unsigned 32-bit numbers, so the digits are read as 64 bits first;
            // 3000000000 would not fit an int. Our own id counts as running, and its file stays.
            leftover = id.containsOnly ("0123456789") && id.isNotEmpty() && ! processRuns ((DWORD) id.getLargeIntValue());
        }
        else if (name.startsWith (juceStem) && name.endsWith (extension))
        {
            // These names carry no process id, so the pattern alone decides: for a.xml,
            // a_temp9b.xml goes, and a_temp_old.xml stays because _old is not hexadecimal.
            const auto hex = name.substring (juceStem.length(), name.length() - extension.length());
            leftover = hex.isNotEmpty() && hex.containsOnly ("0123456789abcdefABCDEF");
        }

        // Counts only files really deleted; one that is still held open elsewhere may refuse and
        // is left for a later call.
        if (leftover && ::DeleteFileW (entry.getFile().getFullPathName().toWideCharPointer()))
            ++removed;
    }

    return removed;
}

} // namespace tarnwick
