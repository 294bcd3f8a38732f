// IN, OUT and the state file, checked through POSIX calls. Paths go to the system as given,
// so ".." and links mean what they mean to the kernel.

#include "file_safety.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace renderer
{
namespace
{
// The permissions a new file gets are 0666 less these.
mode_t creationMask = 022;

FileId idOf (const struct stat& info) { return { (std::uint64_t) info.st_dev, (std::uint64_t) info.st_ino, true }; }

juce::String kindOf (mode_t mode)
{
    if (S_ISFIFO (mode)) return "a FIFO";
    if (S_ISSOCK (mode)) return "a socket";
    if (S_ISCHR (mode) || S_ISBLK (mode)) return "a device";
    return "a special file";
}

juce::String quoted (const std::string& s) { return "'" + juce::String (s) + "'"; }

juce::String describe (int error) { return std::strerror (error); }

// OUT as it is: absent, or a regular file that may be replaced.
struct OutputTarget
{
    std::string path;       // the folder resolved, the name as given
    bool exists = false;
    FileId id;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
};

// Returns why OUT must not be written, or an empty string.
juce::String checkOutput (const juce::String& given, OutputTarget& target)
{
    const auto text = given.toStdString();
    const auto slash = text.rfind ('/');
    const auto folder = slash == std::string::npos ? std::string (".") : (slash == 0 ? std::string ("/") : text.substr (0, slash));
    const auto name = slash == std::string::npos ? text : text.substr (slash + 1);

    struct stat info {};
    const auto found = lstat (text.c_str(), &info) == 0;
    if (found && S_ISDIR (info.st_mode))
        return "it is a directory";
    if (! found && errno != ENOENT)
        return std::strerror (errno);

    char resolved[PATH_MAX];
    struct stat folderInfo {};
    if (name.empty() || realpath (folder.c_str(), resolved) == nullptr || stat (resolved, &folderInfo) != 0
        || ! S_ISDIR (folderInfo.st_mode))
        return "no folder " + quoted (folder);

    target = {};
    target.path = std::string (resolved) + (std::string (resolved) == "/" ? "" : "/") + name;

    if (! found)
        return {};
    if (S_ISLNK (info.st_mode))
        return "it is a symbolic link; name the file it points to, or remove the link";
    if (! S_ISREG (info.st_mode))
        return "it is " + kindOf (info.st_mode) + ", not a regular file";
    // No write permission for anyone is read-only, also for root, who could write it anyway.
    if ((info.st_mode & 0222) == 0)
        return "it is read-only";
    if (faccessat (AT_FDCWD, text.c_str(), W_OK, AT_EACCESS) != 0)
        return "it may not be written: " + juce::String (std::strerror (errno));

    target.exists = true;
    target.id = idOf (info);
    target.owner = info.st_uid;
    target.group = info.st_gid;
    target.mode = info.st_mode & 07777;
    return {};
}

// Gives the new file OUT's owner and permissions, or those of a new file.
void takeOverPermissions (int fd, const OutputTarget& target)
{
    if (target.exists)
    {
        // Only root can give a file away; anyone else makes it their own, as an editor does.
        if (fchown (fd, target.owner, target.group) != 0 && fchown (fd, (uid_t) -1, target.group) != 0) {}
        if (fchmod (fd, target.mode) != 0) {}
    }
    else if (fchmod (fd, 0666 & ~creationMask) != 0) {}
}
} // namespace

void rememberCreationMask()
{
    creationMask = umask (022);
    umask (creationMask);
}

FileId idOf (const juce::String& path)
{
    struct stat info {};
    return stat (path.toRawUTF8(), &info) == 0 ? idOf (info) : FileId {};
}

FileId idOf (std::FILE* file)
{
    struct stat info {};
    return fstat (fileno (file), &info) == 0 ? idOf (info) : FileId {};
}

// It is opened without blocking, so a FIFO that slipped in after the check is seen for what it
// is instead of waiting for a writer.
std::FILE* openRegularFile (const char* path, juce::String& error)
{
    struct stat info {};
    if (stat (path, &info) != 0)
    {
        error = errno == ENOENT ? juce::String ("no such file") : juce::String (std::strerror (errno));
        return nullptr;
    }

    const auto regular = [&error] (const struct stat& s)
    {
        if (S_ISDIR (s.st_mode))
            error = "it is a directory";
        else if (! S_ISREG (s.st_mode))
            error = "it is " + kindOf (s.st_mode) + ", not a regular file";
        return error.isEmpty();
    };

    if (! regular (info))
        return nullptr;

    const auto fd = ::open (path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        error = std::strerror (errno);
        return nullptr;
    }

    const auto flags = fcntl (fd, F_GETFL);
    if (fstat (fd, &info) != 0 || ! regular (info) || flags < 0 || fcntl (fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    {
        if (error.isEmpty())
            error = std::strerror (errno);
        ::close (fd);
        return nullptr;
    }

    auto* file = fdopen (fd, "rb");
    if (file == nullptr)
    {
        error = std::strerror (errno);
        ::close (fd);
    }
    return file;
}

//==============================================================================
class OutputFile::Stream final : public juce::OutputStream
{
public:
    explicit Stream (OutputFile& f) : file (f), buffer (bufferSize) {}

    ~Stream() override { flush(); }

    // A failure stays with the file, for the writes after it and for commit().
    void flush() override
    {
        if (buffered > 0)
            file.writeAll (buffer.data(), buffered, position - (juce::int64) buffered);
        buffered = 0;
    }

    bool setPosition (juce::int64 newPosition) override
    {
        // Also after a failed write, which commit() reports: the WAV writer asserts on a false.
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
    size_t buffered = 0;          // the bytes before position
    juce::int64 position = 0;
};

std::unique_ptr<OutputFile> OutputFile::create (const juce::String& out, juce::String& error)
{
    OutputTarget target;
    if (error = checkOutput (out, target); error.isNotEmpty())
        return nullptr;

    // A hidden name beside OUT, made afresh: mkostemp never opens what is already there.
    const auto slash = target.path.rfind ('/');
    auto name = "." + target.path.substr (slash + 1, 200) + "-XXXXXX";
    auto path = target.path.substr (0, slash + 1) + name;
    std::vector<char> pattern (path.begin(), path.end());
    pattern.push_back ('\0');

    std::unique_ptr<OutputFile> file (new OutputFile());
    file->fd = mkostemp (pattern.data(), O_CLOEXEC);
    if (file->fd < 0)
    {
        error = describe (errno);
        return nullptr;
    }

    file->outPath = out;
    file->temporaryPath = juce::String (pattern.data());
    return file;
}

OutputFile::~OutputFile()
{
    if (fd >= 0)
        ::close (fd);
    if (! committed && temporaryPath.isNotEmpty())
        ::unlink (temporaryPath.toRawUTF8());
}

std::unique_ptr<juce::OutputStream> OutputFile::createStream() { return std::make_unique<Stream> (*this); }

juce::String OutputFile::getError() const { return firstError != 0 ? describe (firstError) : juce::String(); }

// A short write is not an error to the system: what is left is written again, and the write
// that cannot go on says why (ENOSPC, EIO, ...).
bool OutputFile::writeAll (const char* data, size_t count, juce::int64 position)
{
    while (firstError == 0 && count > 0)
    {
        const auto n = ::pwrite (fd, data, count, (off_t) position);
        if (n < 0 && errno == EINTR)
            continue;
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

    // Written is not yet stored: a filesystem may report a lost write only here.
    if (fsync (fd) != 0)
        return describe (errno);

    struct stat info {};
    if (fstat (fd, &info) != 0)
        return describe (errno);
    if (info.st_size != expectedBytes || end != expectedBytes)
        return "only " + juce::String ((juce::int64) info.st_size) + " of its " + juce::String (expectedBytes)
             + " bytes reached the file";

    // OUT may have changed while rendering: the same checks again, just before it is replaced.
    OutputTarget now;
    if (const auto error = checkOutput (outPath, now); error.isNotEmpty())
        return error;
    if (now.exists && now.id == input)
    {
        isInput = true;
        return "it is the input file";
    }

    takeOverPermissions (fd, now);

    const auto closed = ::close (fd);
    fd = -1;
    if (closed != 0)
        return describe (errno);

    if (std::rename (temporaryPath.toRawUTF8(), now.path.c_str()) != 0)
        return describe (errno);

    committed = true;
    return {};
}
} // namespace renderer
