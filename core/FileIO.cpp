/*
 * Reads files whole or in chunks and writes files atomically through POSIX calls, turning each
 * failure into Error with strerror's text as the reason. AtomicFile writes to a dot-named
 * temporary beside the target and renames it over the target in commit(); a failure, or
 * destruction before commit, closes and unlinks the temporary.
 */
#include "FileIO.h"

#include "DemoPage.h"
#include "Error.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenlow {

namespace {

std::string reasonOf(int error)
{
    return std::strerror(error);
}

[[noreturn]] void cannotOpen(const std::string& path, int error)
{
    throw Error("Cannot open file " + path, reasonOf(error));
}

mode_t newFileMode()
{
    // The umask can only be read by setting it, so the old mask is put back at once; with mask 022
    // the result is 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

FileReader::FileReader(const std::string& path) : path_(path)
{
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        cannotOpen(path_, errno);
    struct stat st {};
    // If fstat fails, the file is still read, only with a size hint of 0.
    if (::fstat(fd_, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            ::close(fd_);
            fd_ = -1;
            cannotOpen(path_, EISDIR);
        }
        if (S_ISREG(st.st_mode))
            size_ = static_cast<std::size_t>(st.st_size);
    }
}

FileReader::~FileReader()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::size_t FileReader::read(char* buffer, std::size_t capacity)
{
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, capacity);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            cannotOpen(path_, errno);
    }
}

std::string readFile(const std::string& path)
{
    FileReader reader(path);
    std::string data;
    // The extra byte lets the end-of-file read happen without growing: a 10-byte file fills 10 of
    // 11 bytes, and the next read, with room for 1, returns 0. With a hint of 0 the buffer grows
    // to 1*2+4096 = 4098 once full.
    data.resize(reader.sizeHint() + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == data.size())
            data.resize(data.size() * 2 + 4096);
        const std::size_t n = reader.read(data.data() + used, data.size() - used);
        if (n == 0)
            break;
        used += n;
    }
    data.resize(used);
    return data;
}

AtomicFile::AtomicFile(std::string path) : path_(std::move(path))
{
    const std::string folder = folderPart(path_);
    std::string name = path_.substr(folder.size());
    // mkostemp replaces the six X's; the temporary stays in the target's folder so that rename can
    // replace the target.
    temp_ = folder + "." + name + ".XXXXXX";
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        temp_.clear();
        fail(errno);
    }
    struct stat st {};
    // An existing regular file's mode bits, set-id and sticky included, carry over; otherwise the
    // umask-based default applies.
    const mode_t mode = ::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                            ? (st.st_mode & 07777)
                            : newFileMode();
    ::fchmod(fd_, mode);
}

AtomicFile::~AtomicFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!temp_.empty())
        ::unlink(temp_.c_str());
}

void AtomicFile::fail(int error)
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
    throw Error("Cannot create file " + path_, reasonOf(error));
}

void AtomicFile::write(std::string_view data)
{
    if (fd_ < 0)
        fail(EBADF);
    while (!data.empty()) {
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        // A write that accepts nothing would loop forever, so it is reported as a full disk.
        if (n == 0)
            fail(ENOSPC);
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void AtomicFile::commit()
{
    if (fd_ < 0)
        fail(EBADF);
    const int fd = fd_;
    // Cleared first so fail() and the destructor do not close it again; a close error stops the
    // rename, leaving the target as it was.
    fd_ = -1;
    if (::close(fd) != 0)
        fail(errno);
    if (::rename(temp_.c_str(), path_.c_str()) != 0)
        fail(errno);
    temp_.clear();
}

void writeFileAtomic(const std::string& path, std::string_view data)
{
    AtomicFile file(path);
    file.write(data);
    file.commit();
}

void reportFileSizeLimitAsError()
{
#ifdef SIGXFSZ
    // With SIGXFSZ ignored, a write over the limit fails with EFBIG instead.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

} // namespace quenlow
