/*
 * Reads and writes whole files so that a save leaves either the old content or the complete new
 * content under the name. A write follows symbolic links to the real file, refuses anything that
 * is not regular, fills a temporary file beside it, flushes that, and only then renames it over
 * the target. A read judges the file by its open descriptor and stops at a size limit. A separate
 * sweep deletes temporary files that interrupted saves left beside the same target. Failures come
 * back as text, and an empty string means success.
 */
#include "FileIo.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick
{
namespace
{

juce::String errorText (int error)
{
    return juce::String (std::strerror (error));
}

juce::String kindOf (mode_t mode)
{
    if (S_ISDIR (mode))  return "a directory";
    if (S_ISFIFO (mode)) return "a FIFO";
    if (S_ISSOCK (mode)) return "a socket";
    if (S_ISCHR (mode))  return "a character device";
    if (S_ISBLK (mode))  return "a block device";
    return "not a regular file";
}

// Our temporary file: "<name>.saving-<pid>", so that a later run can tell a live writer's.
constexpr const char* savingMark = ".saving-";

// Owns one descriptor and closes it on every return path; -1 means it holds none. Don't copy it,
// as both copies would close the same number.
struct Fd
{
    int fd = -1;
    ~Fd() { if (fd >= 0) ::close (fd); }
};

} // namespace

// Follows links one at a time with lstat, so a link whose end does not exist yet still gives the
// path to create. Without this, the rename in writeWhole would replace the link itself. The 40
// hops end a circle of links.
juce::File FileIo::writeTarget (const juce::File& file)
{
    auto path = file.getFullPathName();

    for (int hops = 0; hops < 40; ++hops)
    {
        struct stat st {};
        if (::lstat (path.toRawUTF8(), &st) != 0 || ! S_ISLNK (st.st_mode))
            return juce::File (path);

        char buffer[PATH_MAX];
        const auto length = ::readlink (path.toRawUTF8(), buffer, sizeof (buffer) - 1);
        if (length < 0)
            return juce::File (path);

        // readlink adds no terminator, which is why one byte of the buffer was held back.
        buffer[length] = 0;
        const auto target = juce::String::fromUTF8 (buffer);
        path = juce::File::isAbsolutePath (target) ? target
                                                   : juce::File (path).getParentDirectory().getChildFile (target).getFullPathName();
    }

    return juce::File (path);
}

// An empty result means regular or not to be examined, so a missing file passes and writeWhole can
// create it.
juce::String FileIo::whatIsNotRegular (const juce::File& file)
{
    struct stat st {};
    if (::stat (file.getFullPathName().toRawUTF8(), &st) != 0)
        return {};

    return S_ISREG (st.st_mode) ? juce::String() : kindOf (st.st_mode);
}

FileIo::ReadResult FileIo::readRegular (const juce::File& file, size_t maxBytes)
{
    ReadResult result;

    // O_NONBLOCK: a FIFO opens at once, and is refused below.
    Fd in { ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) };
    if (in.fd < 0)
    {
        result.missing = errno == ENOENT;
        result.error = errorText (errno);
        return result;
    }

    struct stat st {};
    // Asks about the open descriptor, not the path, so the answer holds for the very file that is
    // read below.
    if (::fstat (in.fd, &st) != 0)
    {
        result.error = errorText (errno);
        return result;
    }

    if (! S_ISREG (st.st_mode))
    {
        result.error = "it is " + kindOf (st.st_mode);
        return result;
    }

    juce::MemoryOutputStream bytes (result.bytes, false);
    char buffer[65536];

    for (;;)
    {
        const auto got = ::read (in.fd, buffer, sizeof (buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            result.error = errorText (errno);
            return result;
        }
        if (got == 0)
            break;
        // Checked before the bytes are stored. With a limit of 100000, a first full read of 65536
        // fits, and a second would make 131072 and is refused. A file of exactly maxBytes passes.
        if (bytes.getDataSize() + (size_t) got > maxBytes)
        {
            result.tooLarge = true;
            result.error = "it is larger than " + juce::String ((juce::int64) maxBytes) + " bytes";
            return result;
        }
        bytes.write (buffer, (size_t) got);
    }

    // Trims result.bytes to the length really written, since the stream grows the block ahead of
    // need.
    bytes.flush();
    return result;
}

juce::String FileIo::writeWhole (const juce::File& file, const void* data, size_t size)
{
    const auto target = writeTarget (file);

    if (const auto kind = whatIsNotRegular (target); kind.isNotEmpty())
        return target.getFullPathName() + " is " + kind;

    // A sibling of the target is on the same file system, which rename needs to replace it in one
    // step.
    const auto temporary = target.getSiblingFile (target.getFileName() + savingMark + juce::String (::getpid()));
    const auto temporaryPath = temporary.getFullPathName().toStdString();

    // The new file keeps the old one's permissions.
    struct stat old {};
    const mode_t mode = ::stat (target.getFullPathName().toRawUTF8(), &old) == 0 ? (old.st_mode & 07777) : 0644;

    // For failures once the temporary file is open. The error arrives by value, because unlink can
    // change errno.
    const auto fail = [&] (const juce::String& what, int error)
    {
        ::unlink (temporaryPath.c_str());
        return what + ": " + errorText (error);
    };

    // The umask can cut the mode given here, and a file that already exists ignores it, so fchmod
    // sets it again below. O_NOFOLLOW makes the open fail if the temporary name is a link.
    Fd out { ::open (temporaryPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode) };
    if (out.fd < 0)
        return "cannot write in " + target.getParentDirectory().getFullPathName() + ": " + errorText (errno);

    ::fchmod (out.fd, mode);

    const auto* bytes = static_cast<const char*> (data);
    for (size_t done = 0; done < size;)
    {
        const auto written = ::write (out.fd, bytes + done, size - done);
        if (written < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno and would loop forever, so it is reported as a full
        // disk.
        if (written <= 0)
            return fail ("writing failed", written < 0 ? errno : ENOSPC);
        done += (size_t) written;
    }

    // The data must be on disk before the rename, or a power cut could leave the name on an
    // incomplete file.
    if (::fsync (out.fd) != 0)
        return fail ("writing failed", errno);

    struct stat st {};
    if (::fstat (out.fd, &st) != 0 || (size_t) st.st_size != size)
        return fail ("the written file is short", EIO);

    // Closed by hand because close can report a late write error; the -1 then keeps the destructor
    // from closing the number again.
    const auto closed = ::close (out.fd);
    out.fd = -1;
    if (closed != 0)
        return fail ("writing failed", errno);

    if (::rename (temporaryPath.c_str(), target.getFullPathName().toRawUTF8()) != 0)
        return fail ("cannot replace " + target.getFullPathName(), errno);

    // The rename itself reaches the disk with its folder.
    Fd folder { ::open (target.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) };
    // A failure here is not reported, as the new file is already in place.
    if (folder.fd >= 0)
        ::fsync (folder.fd);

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
            const auto pid = name.substring (ours.length());
            // Signal 0 only tests whether the process exists. ESRCH alone marks a leftover; a
            // process we may not signal gives EPERM, and its file stays.
            leftover = pid.containsOnly ("0123456789") && pid.isNotEmpty()
                    && ::kill ((pid_t) pid.getIntValue(), 0) != 0 && errno == ESRCH;
        }
        else if (name.startsWith (juceStem) && name.endsWith (extension))
        {
            // For a.xml, a_temp1f3c.xml leaves 1f3c and counts as a leftover; a_temp.xml leaves
            // nothing and is kept.
            const auto hex = name.substring (juceStem.length(), name.length() - extension.length());
            leftover = hex.isNotEmpty() && hex.containsOnly ("0123456789abcdefABCDEF");
        }

        if (leftover && ::unlink (entry.getFile().getFullPathName().toRawUTF8()) == 0)
            ++removed;
    }

    return removed;
}

} // namespace tarnwick
