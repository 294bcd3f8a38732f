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
    target.path = juce::String (resolved).trimCharactersAtEnd ("/") + "/" + juce::String (name);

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

void takeOverPermissions (const juce::String& temporary, const OutputTarget& target)
{
    const auto path = temporary.toRawUTF8();
    if (target.exists)
    {
        // Only root can give a file away; anyone else makes it their own, as an editor does.
        if (chown (path, target.owner, target.group) != 0 && chown (path, (uid_t) -1, target.group) != 0) {}
        if (chmod (path, target.mode) != 0) {}
    }
    else if (chmod (path, 0666 & ~creationMask) != 0) {}
}

juce::String renameFile (const juce::String& from, const juce::String& to)
{
    return std::rename (from.toRawUTF8(), to.toRawUTF8()) == 0 ? juce::String() : juce::String (std::strerror (errno));
}
} // namespace renderer
