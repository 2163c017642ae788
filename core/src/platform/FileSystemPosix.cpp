#include "quenlow/FileSystem.h"

#include "platform/Temporaries.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <utility>
#include <filesystem>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/statfs.h>
#endif
#include <sys/xattr.h>
#include <unistd.h>

namespace quenlow::fsys {

namespace {

std::error_code lastError(int fallback = EIO)
{
    return {errno != 0 ? errno : fallback, std::generic_category()};
}

int fdOf(std::intptr_t handle) { return static_cast<int>(handle); }

// Opens a name without reading or writing it, only to learn what the system reaches.
#ifdef O_PATH
constexpr int kLookOnly = O_PATH;
#else
constexpr int kLookOnly = O_RDONLY | O_NONBLOCK;
#endif

std::atomic<bool> namedOnly {false};

// Temporaries with a name, for the signal handler to remove. Fixed storage:
// the handler may touch nothing that allocates or locks.
struct Slot {
    std::atomic<int> state {0}; // 0 free, 1 being filled, 2 holds a temporary
    int folder = -1;
    char name[32] = {};
};
constexpr int kSlots = 16;
Slot slots[kSlots];

// Takes ownership of `folder`, an open descriptor of the temporary's folder.
int claimSlot(int folder, const std::string& name)
{
    if (folder < 0)
        return -1;
    if (name.size() < sizeof Slot::name) {
        for (int i = 0; i < kSlots; ++i) {
            int expected = 0;
            if (slots[i].state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
                slots[i].folder = folder;
                std::memcpy(slots[i].name, name.c_str(), name.size() + 1);
                slots[i].state.store(2, std::memory_order_release);
                return i;
            }
        }
    }
    ::close(folder);
    return -1;
}

void releaseSlot(int slot)
{
    if (slot < 0)
        return;
    const int folder = slots[slot].folder;
    slots[slot].state.store(1, std::memory_order_release);
    slots[slot].folder = -1;
    slots[slot].state.store(0, std::memory_order_release);
    ::close(folder);
}

} // namespace

void detail::removeListedTemporaries() noexcept
{
    for (Slot& slot : slots)
        if (slot.state.load(std::memory_order_acquire) == 2)
            ::unlinkat(slot.folder, slot.name, 0);
}

namespace {

// Short, so that a target name as long as the file system allows still works.
std::string temporaryName()
{
    static std::atomic<unsigned> counter {0};
    const unsigned long seed = static_cast<unsigned long>(::getpid()) * 2654435761UL
                               ^ static_cast<unsigned long>(std::time(nullptr))
                               ^ (counter.fetch_add(1) * 40503UL)
                               ^ static_cast<unsigned long>(std::clock());
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = ".quenlow-";
    unsigned long v = seed;
    for (int i = 0; i < 6; ++i) {
        name += digits[v % 36];
        v = v / 36 + static_cast<unsigned long>(i) * 7919UL;
    }
    return name;
}

// The size only of a regular file: for anything else st_size means something else, or nothing.
Status statusOf(const struct stat& st)
{
    Status s;
    s.type = S_ISREG(st.st_mode) ? Type::Regular : S_ISDIR(st.st_mode) ? Type::Directory : Type::Other;
    s.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    s.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    return s;
}

bool procFdWorks()
{
    static const bool works = ::access("/proc/self/fd", X_OK) == 0;
    return works;
}

int duplicate(std::intptr_t handle) { return handle >= 0 ? ::fcntl(fdOf(handle), F_DUPFD_CLOEXEC, 3) : -1; }

FileId idOf(const struct stat& st) { return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}; }

// Where the last part of `path` is, its folder opened by the system. A link
// there is read and its text opened from the link's own folder, again by the
// system, as open(2) would go on; the caller checks that this ends where
// open(2) itself ended.
struct Place {
    int folder = -1;
    std::string name;
    bool exists = false;
    struct stat st {};
    std::string descriptor; // a link to a name of a descriptor we were handed
};

std::error_code locate(const std::string& path, Place& place)
{
    int at = AT_FDCWD;
    std::string text = path;
    const auto closeAt = [&] {
        if (at != AT_FDCWD)
            ::close(at);
    };
    for (int hops = 0;; ++hops) {
        if (hops > 40) {
            closeAt();
            return {ELOOP, std::generic_category()};
        }
        if (text.empty()) {
            closeAt();
            return {ENOENT, std::generic_category()};
        }
        const auto slash = text.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : text.substr(0, slash);
        const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
        // A trailing slash, "." or "..": only a folder answers to that, and a folder is never written.
        if (name.empty() || name == "." || name == "..") {
            closeAt();
            return {EISDIR, std::generic_category()};
        }
        const int dir = ::openat(at, folder.c_str(), kLookOnly | O_DIRECTORY | O_CLOEXEC);
        const std::error_code opened = dir < 0 ? lastError() : std::error_code();
        closeAt();
        if (opened)
            return opened;
        at = dir;
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                const std::error_code e = lastError();
                ::close(dir);
                return e;
            }
            place = {dir, name, false, {}, {}};
            return {};
        }
        if (!S_ISLNK(st.st_mode)) {
            place = {dir, name, true, st, {}};
            return {};
        }
        std::vector<char> buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlinkat(dir, name.c_str(), buffer.data(), buffer.size());
        if (n < 0) {
            const std::error_code e = lastError();
            ::close(dir);
            return e;
        }
        text.assign(buffer.data(), static_cast<std::size_t>(n));
        // Its text ("pipe:[123]") is no path; the name itself reaches the descriptor.
        if (namesOpenDescriptor(text)) {
            place = {dir, name, false, {}, text};
            return {};
        }
    }
}

// The path of what a descriptor holds, as the system names it; `fallback` where it cannot.
std::string pathOf(int fd, const std::string& fallback)
{
    if (!procFdWorks())
        return fallback;
    char buffer[4096];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(self.c_str(), buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer || buffer[0] != '/')
        return fallback;
    return std::string(buffer, static_cast<std::size_t>(n));
}

} // namespace

void WriteTarget::release() noexcept
{
    if (folderHandle_ >= 0)
        ::close(fdOf(folderHandle_));
    if (fileHandle_ >= 0)
        ::close(fdOf(fileHandle_));
    folderHandle_ = fileHandle_ = -1;
}

WriteTarget WriteTarget::open(const std::string& path, std::error_code& error)
{
    error.clear();
    if (namesOpenDescriptor(path)) {
        WriteTarget target;
        target.existing_ = status(path, error);
        if (error)
            return {};
        if (target.existing_.type != Type::Missing) {
            target.directPath_ = target.path_ = path;
            return target;
        }
    }
    // A link replaced between the two looks below is looked at again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        WriteTarget target;
        // As open(2) resolves it: the system follows the links and may refuse one
        // (fs.protected_symlinks: another user's link in a shared sticky folder).
        const int fd = ::open(path.c_str(), kLookOnly | O_CLOEXEC | O_NOCTTY);
        if (fd < 0 && errno != ENOENT) {
            error = lastError();
            return {};
        }
        target.fileHandle_ = fd;
        struct stat st {};
        if (fd >= 0) {
            if (::fstat(fd, &st) != 0) {
                error = lastError();
                return {};
            }
            target.existing_ = statusOf(st);
            if (target.existing_.type == Type::Directory) {
                target.path_ = path;
                return target;
            }
        }
        Place place;
        if ((error = locate(path, place)))
            return {};
        target.folderHandle_ = place.folder;
        target.name_ = place.name;
        struct stat folder {};
        if (::fstat(place.folder, &folder) != 0) {
            error = lastError();
            return {};
        }
        target.folderId_ = idOf(folder);
        if (!place.descriptor.empty()) {
            if (fd < 0) {
                error = {ENOENT, std::generic_category()};
                return {};
            }
            target.directPath_ = target.path_ = place.descriptor;
            return target;
        }
        const bool same = fd >= 0 ? place.exists && idOf(place.st) == idOf(st) : !place.exists;
        if (!same)
            continue;
        const std::string folderPath = pathOf(place.folder, {});
        target.path_ = folderPath.empty() ? path : (folderPath == "/" ? "" : folderPath) + "/" + place.name;
        return target;
    }
    error = {EAGAIN, std::generic_category()};
    return {};
}

std::error_code writeAccess(const WriteTarget& target)
{
    if (target.writtenInto())
        return writeAccess(target.path());
    if (::faccessat(fdOf(target.folderHandle_), target.name_.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
        return lastError();
    return {};
}

namespace {

// A folder opened to be flushed: some file systems cannot flush one (EINVAL), which is no failure.
std::error_code syncAndClose(int fd)
{
    if (fd < 0)
        return lastError();
    std::error_code error;
    if (::fsync(fd) != 0 && errno != EINVAL)
        error = lastError();
    ::close(fd);
    return error;
}

} // namespace

std::error_code syncFolder(const WriteTarget& target)
{
    return syncAndClose(::openat(fdOf(target.folderHandle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

void forceNamedTemporaries(bool on) noexcept { namedOnly.store(on); }

Status status(const std::string& path, std::error_code& error)
{
    error.clear();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            error = lastError();
        return {};
    }
    return statusOf(st);
}

std::string followLinks(const std::string& path, std::error_code& error)
{
    error.clear();
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        // Its text ("pipe:[123]") is no path; opening the name itself reaches the descriptor.
        if (namesOpenDescriptor(current))
            return current;
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT)
                error = lastError();
            return current;
        }
        if (!S_ISLNK(st.st_mode))
            return current;
        std::vector<char> text(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(current.c_str(), text.data(), text.size());
        if (n < 0) {
            error = lastError();
            return current;
        }
        const std::string target(text.data(), static_cast<std::size_t>(n));
        if (target.starts_with('/')) {
            current = target;
        } else {
            const auto slash = current.find_last_of('/');
            current = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + target;
        }
    }
    error = {ELOOP, std::generic_category()};
    return current;
}

bool namesOpenDescriptor(const std::string& path)
{
    if (path == "/dev/stdout" || path == "/dev/stderr" || path.starts_with("/dev/fd/"))
        return true;
    if (!path.starts_with("/proc/"))
        return false;
    const auto fd = path.find("/fd/");
    return fd != std::string::npos && path.find('/', fd + 4) == std::string::npos;
}

std::error_code writeAccess(const std::string& path)
{
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        return lastError();
    return {};
}

std::vector<std::string> namesIn(const std::string& folder, std::error_code& error)
{
    error.clear();
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        error = lastError();
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

std::string absolutePath(const std::string& path)
{
    namespace fs = std::filesystem;
    fs::path p(path);
    if (!p.is_absolute()) {
        std::error_code ignored;
        p = fs::current_path(ignored) / p;
    }
    return p.lexically_normal().string();
}

bool sameName(const std::string& a, const std::string& b)
{
    return a == b;
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void InputFile::release() noexcept
{
    if (owned_ && handle_ >= 0)
        ::close(fdOf(handle_));
    handle_ = -1;
}

InputFile InputFile::open(const std::string& path, bool regularOnly, std::error_code& error)
{
    error.clear();
    // Not blocking while we look: opening a pipe with no writer would wait for one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (regularOnly ? O_NONBLOCK : 0));
    if (fd < 0) {
        error = lastError();
        return {};
    }
    InputFile file;
    file.handle_ = fd;
    file.owned_ = true;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = lastError();
        return {};
    }
    file.status_ = statusOf(st);
    if (file.status_.type == Type::Directory) {
        error = {EISDIR, std::generic_category()};
        return {};
    }
    if (regularOnly) {
        if (file.status_.type != Type::Regular) {
            error = Refusal::NotRegularFile;
            return {};
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    return file;
}

InputFile InputFile::standardInput()
{
    InputFile file;
    file.handle_ = STDIN_FILENO;
    return file;
}

std::size_t InputFile::read(char* buffer, std::size_t capacity, std::error_code& error)
{
    error.clear();
    for (;;) {
        const ssize_t n = ::read(fdOf(handle_), buffer, capacity);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR) {
            error = lastError();
            return 0;
        }
    }
}

std::error_code writeStandardOutput(std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return lastError();
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() noexcept
{
    if (handle_ >= 0)
        ::close(fdOf(handle_));
    handle_ = -1;
    // Through the folder's descriptor: the folder may have been renamed meanwhile.
    if (temporary_ && !name_.empty() && folderHandle_ >= 0)
        ::unlinkat(fdOf(folderHandle_), name_.c_str(), 0);
    releaseSlot(slot_);
    slot_ = -1;
    if (folderHandle_ >= 0)
        ::close(fdOf(folderHandle_));
    folderHandle_ = -1;
    name_.clear();
}

bool OutputFile::isOpen() const noexcept { return handle_ >= 0; }

OutputFile OutputFile::temporaryIn(const std::string& folder, std::error_code& error)
{
    error.clear();
    WriteTarget place;
    place.folderHandle_ = ::open(folder.c_str(), kLookOnly | O_DIRECTORY | O_CLOEXEC);
    if (place.folderHandle_ < 0) {
        error = lastError();
        return {};
    }
    place.path_ = folder + "/";
    return temporaryFor(place, error);
}

OutputFile OutputFile::temporaryFor(const WriteTarget& target, std::error_code& error)
{
    error.clear();
    OutputFile file;
    file.temporary_ = true;
    file.folder_ = folderOf(target.path_);
    file.folderHandle_ = duplicate(target.folderHandle_);
    if (file.folderHandle_ < 0) {
        error = lastError(EBADF);
        return {};
    }
    const int folder = fdOf(file.folderHandle_);
#ifdef O_TMPFILE
    // A file with no name until it is complete leaves nothing behind, even after kill -9.
    if (procFdWorks() && !namedOnly.load()) {
        const int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            file.handle_ = fd;
            return file;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            error = lastError();
            return {};
        }
    }
#endif
    // A new file is made as open(2) makes one: the umask, or the folder's
    // default access list in its place, is the system's to apply. One that
    // replaces a file is ours alone until it takes that file's attributes.
    const mode_t mode = target.existing_.type == Type::Regular ? 0600 : 0666;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporaryName();
        const int fd = ::openat(folder, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            error = lastError();
            return {};
        }
        file.handle_ = fd;
        file.name_ = std::move(name);
        file.slot_ = claimSlot(duplicate(file.folderHandle_), file.name_);
        return file;
    }
    error = {EEXIST, std::generic_category()};
    return {};
}

namespace {

// The descriptor number a name of one of our own descriptors stands for, or -1.
int ownDescriptor(const std::string& path)
{
    if (path == "/dev/stdout")
        return 1;
    if (path == "/dev/stderr")
        return 2;
    std::string_view rest = path;
    const std::string ownProc = "/proc/" + std::to_string(::getpid()) + "/fd/";
    for (const std::string_view lead : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
                                        std::string_view(ownProc)}) {
        if (!rest.starts_with(lead))
            continue;
        rest.remove_prefix(lead.size());
        int fd = 0;
        for (const char c : rest) {
            if (c < '0' || c > '9' || fd > 1000000)
                return -1;
            fd = fd * 10 + (c - '0');
        }
        return rest.empty() ? -1 : fd;
    }
    return -1;
}

} // namespace

OutputFile OutputFile::direct(const std::string& path, std::error_code& error)
{
    error.clear();
    OutputFile file;
    // Sharing the descriptor keeps its offset and its append mode (`>> log`); opening the name anew would not.
    const int own = ownDescriptor(path);
    const int fd = own >= 0 ? ::fcntl(own, F_DUPFD_CLOEXEC, 3) : ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = lastError();
        return {};
    }
    file.handle_ = fd;
    return file;
}

OutputFile OutputFile::direct(const WriteTarget& target, std::error_code& error)
{
    error.clear();
    if (target.writtenInto())
        return direct(target.directPath_, error);
    OutputFile file;
    const int fd = ::openat(fdOf(target.folderHandle_), target.name_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) {
        error = lastError();
        return {};
    }
    file.handle_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || idOf(st) != target.existing_.id) {
        error = lastError(EAGAIN);
        return {};
    }
    return file;
}

std::error_code OutputFile::write(std::string_view data)
{
#ifdef SYNC_FILE_RANGE_WRITE
    // Start writing back what has piled up, so that the flush before the
    // rename has little left to wait for: durability at about the cost of a copy.
    constexpr std::uint64_t kWriteBackEvery = 8 << 20;
    if (temporary_ && written_ - flushedTo_ >= kWriteBackEvery) {
        ::sync_file_range(fdOf(handle_), static_cast<off_t>(flushedTo_), static_cast<off_t>(written_ - flushedTo_),
                          SYNC_FILE_RANGE_WRITE);
        flushedTo_ = written_;
    }
    written_ += data.size();
#endif
    while (!data.empty()) {
        const ssize_t n = ::write(fdOf(handle_), data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return lastError();
        }
        if (n == 0)
            return {ENOSPC, std::generic_category()};
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void OutputFile::startWriteback() noexcept
{
#ifdef SYNC_FILE_RANGE_WRITE
    if (temporary_ && written_ > flushedTo_) {
        ::sync_file_range(fdOf(handle_), static_cast<off_t>(flushedTo_), 0, SYNC_FILE_RANGE_WRITE);
        flushedTo_ = written_;
    }
#endif
}

namespace {

// Owner, group and mode from `st`, then the extended attributes of the file at
// `source`, onto `fd`.
std::error_code copyAttributes(int fd, const struct stat& st, const char* source)
{
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
        // Only root may give a file away; anyone may keep its group if they belong to it.
        // Neither failing stops the save: the new file is then the writer's, as any editor's save makes it.
        if (::fchown(fd, st.st_uid, st.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
        }
    }
    // After the owner: a change of owner clears the set-id bits.
    if (::fchmod(fd, st.st_mode & 07777) != 0)
        return lastError();

    // Access lists live among the extended attributes; set after the mode, so
    // that the mode's group bits do not overwrite the list's mask.
    ssize_t size = ::listxattr(source, nullptr, 0);
    if (size < 0)
        return errno == ENOTSUP ? std::error_code() : lastError();
    std::vector<char> names(static_cast<std::size_t>(size));
    size = ::listxattr(source, names.data(), names.size());
    if (size < 0)
        return lastError();
    static constexpr char kAccessList[] = "system.posix_acl_access";
    bool hadList = false;
    std::vector<char> value;
    for (std::size_t at = 0; at < static_cast<std::size_t>(size);) {
        const char* name = names.data() + at;
        at += std::strlen(name) + 1;
        hadList = hadList || std::strcmp(name, kAccessList) == 0;
        const ssize_t length = ::getxattr(source, name, nullptr, 0);
        if (length < 0)
            continue;
        value.resize(static_cast<std::size_t>(length));
        const ssize_t got = ::getxattr(source, name, value.data(), value.size());
        if (got < 0)
            continue;
        if (::fsetxattr(fd, name, value.data(), static_cast<std::size_t>(got), 0) != 0) {
            // Security labels and trusted attributes are the system's to set, not ours.
            const bool systemOwned = std::strncmp(name, "security.", 9) == 0 || std::strncmp(name, "trusted.", 8) == 0;
            if (!systemOwned)
                return lastError();
        }
    }
    // A list the folder's default gave the new file, where the old one had none, would widen who may read it.
    if (!hadList)
        (void)::fremovexattr(fd, kAccessList);
    return {};
}

} // namespace

std::error_code OutputFile::copyAttributesFrom(const std::string& existing)
{
    struct stat st {};
    if (::stat(existing.c_str(), &st) != 0)
        return lastError();
    return copyAttributes(fdOf(handle_), st, existing.c_str());
}

std::error_code OutputFile::copyAttributesFrom(const WriteTarget& existing)
{
    if (existing.fileHandle_ < 0)
        return copyAttributesFrom(existing.path_);
    struct stat st {};
    if (::fstat(fdOf(existing.fileHandle_), &st) != 0)
        return lastError();
    // The attributes of the very file the system reached, through its descriptor.
    const std::string source = procFdWorks() ? "/proc/self/fd/" + std::to_string(fdOf(existing.fileHandle_)) : existing.path_;
    return copyAttributes(fdOf(handle_), st, source.c_str());
}

std::error_code OutputFile::sync()
{
    if (::fsync(fdOf(handle_)) != 0) {
        // Pipes and terminals have nothing to flush.
        if (!temporary_ && (errno == EINVAL || errno == EROFS || errno == ENOTSUP))
            return {};
        return lastError();
    }
    return {};
}

std::error_code OutputFile::close()
{
    const int fd = fdOf(std::exchange(handle_, -1));
    if (::close(fd) != 0 && errno != EINTR)
        return lastError();
    return {};
}

namespace {

// Gives an anonymous temporary a name in its folder, so that it can be renamed.
std::error_code nameTemporary(int fd, int folder, std::string& name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = temporaryName();
        if (::linkat(AT_FDCWD, self.c_str(), folder, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            name = std::move(candidate);
            return {};
        }
        if (errno != EEXIST)
            return lastError();
    }
    return {EEXIST, std::generic_category()};
}

} // namespace

// A temporary without a name gets one to be moved by, and is closed.
std::error_code OutputFile::readyToMove()
{
    if (name_.empty()) {
        if (std::error_code e = nameTemporary(fdOf(handle_), fdOf(folderHandle_), name_))
            return e;
        slot_ = claimSlot(duplicate(folderHandle_), name_);
    }
    if (handle_ >= 0) {
        if (std::error_code e = close())
            return e;
    }
    return {};
}

std::error_code OutputFile::replace(const std::string& target)
{
    if (std::error_code e = readyToMove())
        return e;
    if (::renameat(fdOf(folderHandle_), name_.c_str(), AT_FDCWD, target.c_str()) != 0)
        return lastError();
    name_.clear();
    releaseSlot(std::exchange(slot_, -1));
    return {};
}

std::error_code OutputFile::replace(const WriteTarget& target)
{
    // A file still to be made takes its name in one step, with no temporary's name before it. Should
    // one have appeared meanwhile, the rename replaces it as it would have. Closing after the flush
    // has nothing left to tell.
    if (name_.empty() && handle_ >= 0 && target.existing_.type == Type::Missing && procFdWorks()) {
        const std::string self = "/proc/self/fd/" + std::to_string(fdOf(handle_));
        if (::linkat(AT_FDCWD, self.c_str(), fdOf(target.folderHandle_), target.name_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            (void)close();
            return {};
        }
    }
    if (std::error_code e = readyToMove())
        return e;
    if (::renameat(fdOf(folderHandle_), name_.c_str(), fdOf(target.folderHandle_), target.name_.c_str()) != 0)
        return lastError();
    name_.clear();
    releaseSlot(std::exchange(slot_, -1));
    return {};
}

std::error_code syncFolder(const std::string& folder)
{
    return syncAndClose(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

namespace {

#ifdef __linux__
// Where a flush of the whole file system (syncfs) reaches the disk as surely
// as a flush of each file: local disks, whose flush ends with the disk's own.
// Elsewhere (a network, FUSE) only a file's own flush is known to.
bool flushedWhole(int fd)
{
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return false;
    constexpr unsigned long kLocal[] = {0xEF53 /* ext2, ext3, ext4 */, 0x58465342 /* XFS */, 0x9123683E /* Btrfs */,
                                        0xF2F52010 /* F2FS */, 0x01021994 /* tmpfs */};
    return std::ranges::find(kLocal, static_cast<unsigned long>(fs.f_type)) != std::end(kLocal);
}
#endif

} // namespace

std::vector<std::error_code> syncTogether(std::span<OutputFile* const> files)
{
    std::vector<std::error_code> errors(files.size());
    std::vector<bool> flushed(files.size());
#ifdef __linux__
    // Each file's flush waits for the disk, once a file; a whole file system's, once for them all.
    if (files.size() >= 3) {
        struct Group {
            dev_t device;
            bool flushed;
        };
        std::vector<Group> groups;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const int fd = fdOf(files[i]->handle_);
            struct stat st {};
            if (!files[i]->temporary_ || fd < 0 || ::fstat(fd, &st) != 0)
                continue;
            auto group = std::ranges::find(groups, st.st_dev, &Group::device);
            if (group == groups.end())
                group = groups.insert(groups.end(), {st.st_dev, flushedWhole(fd) && ::syncfs(fd) == 0});
            if (!group->flushed)
                continue;
            // Flushed with the rest; an error in writing this one back is still told by its own descriptor.
            if (::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE) != 0)
                errors[i] = lastError();
            flushed[i] = true;
        }
    }
#endif
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!flushed[i])
            errors[i] = files[i]->sync();
    return errors;
}

std::size_t openFilesAllowed() noexcept
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 256;
    return limit.rlim_cur == RLIM_INFINITY ? std::size_t {1} << 20 : static_cast<std::size_t>(limit.rlim_cur);
}

int descriptorNamed(const std::string& path)
{
    return ownDescriptor(path);
}

Status descriptorStatus(int fd, std::error_code& error)
{
    error.clear();
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = lastError();
        return {};
    }
    return statusOf(st);
}

} // namespace quenlow::fsys
