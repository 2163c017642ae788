#pragma once

// The few file-system operations the writing layer needs, one implementation
// per platform (FileSystemPosix.cpp, FileSystemWindows.cpp); memory,
// processors, signals and the standard streams are System.h's. Nothing here
// throws: failures come back as std::error_code, whose message() is the
// system's own wording ("Permission denied").

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quenlow::fsys {

/** Failures that are the program's rules rather than the system's. */
enum class Refusal {
    NotRegularFile = 1,  ///< a pipe or device where only a file will do
    SourceItself,        ///< the target is the file being converted
    ScriptIsPage,        ///< a script saved under its own demo page's name
    NotOurs,             ///< an existing file Quenlow did not write
};
std::error_code make_error_code(Refusal refusal) noexcept;

/** Which file a name stands for, so that two names of one file can be told apart. */
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

enum class Type { Missing, Regular, Directory, Other };

struct Status {
    Type type = Type::Missing;
    FileId id;
    std::uint64_t size = 0;
};

/** What `path` names, links followed; Missing (and no error) when nothing is there. */
Status status(const std::string& path, std::error_code& error);

/**
 * The file a chain of links at the end of `path` leads to: `path` itself when
 * it is no link; for a dangling link, the name the last link points to.
 * Relative link text is taken from the link's own folder. Only a name to
 * show: reading links by hand skips the system's rules for them, so writes
 * go through WriteTarget.
 */
std::string followLinks(const std::string& path, std::error_code& error);

/**
 * True for a name that stands for a descriptor the program was handed
 * (/dev/stdout, /dev/fd/N, /proc/PID/fd/N): what it names must be written
 * into, not replaced, or a pipe gets nothing and an appended file is cut.
 */
bool namesOpenDescriptor(const std::string& path);

/**
 * The number of this process's own descriptor that `path` names (/dev/stdout
 * is 1, /dev/stderr 2, /dev/fd/N and /proc/self/fd/N are N); -1 for any
 * other name. Links are not followed.
 */
int descriptorNamed(const std::string& path);

/**
 * What descriptor `fd` is open on (0 to 2 on Windows, its standard handles),
 * so that a stream can be told apart from a file or matched with one.
 */
Status descriptorStatus(int fd, std::error_code& error);

/** Nothing when the running user may write `path` (a file or a folder); else the reason. */
std::error_code writeAccess(const std::string& path);

/** The names in a folder, "." and ".." left out, as the file system holds them. */
std::vector<std::string> namesIn(const std::string& folder, std::error_code& error);

/** `path` made absolute against the current folder, with "." and ".." parts taken out. */
std::string absolutePath(const std::string& path);

/** Whether two absolute paths name the same place as the file system compares names (Windows ignores case). */
bool sameName(const std::string& a, const std::string& b);

/** Folder part of `path` ("/" or, on Windows, "\" and a drive's ":"), or "." when it has none. */
std::string folderOf(const std::string& path);

/**
 * Where a write to a path lands, found the way opening the path finds it for
 * this user: the system follows the links (so its protections apply, such as
 * Linux's fs.protected_symlinks in a shared sticky folder), and what it
 * reaches is held open: the folder the file is or will be in, and the file
 * when it exists. Every later step works on these, not on the name, so a
 * folder renamed meanwhile changes nothing.
 */
class WriteTarget {
public:
    WriteTarget() = default;
    ~WriteTarget();
    WriteTarget(WriteTarget&& other) noexcept;
    WriteTarget& operator=(WriteTarget&& other) noexcept;
    WriteTarget(const WriteTarget&) = delete;
    WriteTarget& operator=(const WriteTarget&) = delete;

    /** Resolves `path`; the system's reason when it refuses ("Permission denied"). */
    static WriteTarget open(const std::string& path, std::error_code& error);

    /** What is there: Missing for a file still to be made (a dangling link's too). */
    const Status& existing() const noexcept { return existing_; }
    /** The folder the file is or will be in. */
    const FileId& folder() const noexcept { return folderId_; }
    /** The file's name in that folder. */
    const std::string& name() const noexcept { return name_; }
    /** A name of a descriptor the program was handed (namesOpenDescriptor), or on Windows a device: written into, never replaced. */
    bool writtenInto() const noexcept { return !directPath_.empty(); }
    /** The file as a path, as far as the system tells; for messages and for what only takes a path. */
    const std::string& path() const noexcept { return path_; }
    /** One file under both: the same existing file, or the same name in the same folder. */
    bool sameFile(const WriteTarget& other) const;

private:
    friend class OutputFile;
    friend std::error_code writeAccess(const WriteTarget& target);
    friend std::error_code syncFolder(const WriteTarget& target);
    void release() noexcept;

    std::intptr_t folderHandle_ = -1;
    std::intptr_t fileHandle_ = -1;
    Status existing_;
    FileId folderId_;
    std::string name_;
    std::string path_;
    std::string directPath_;
};

/** Nothing when the running user may write the existing file `target` holds; else the reason. */
std::error_code writeAccess(const WriteTarget& target);

/** Flushes the list of names of the folder `target` is in. */
std::error_code syncFolder(const WriteTarget& target);

/**
 * Tests only: every temporary gets a name from the start, as on file systems
 * that cannot make one without (FUSE, vfat, some network file systems).
 */
void forceNamedTemporaries(bool on) noexcept;

/** A file or standard input, open for reading. */
class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    /**
     * Opens `path`. A folder fails with "Is a directory"; with `regularOnly`,
     * so does anything but a plain file (Refusal::NotRegularFile), before it
     * could block (a pipe with no writer) or never end (/dev/zero).
     */
    static InputFile open(const std::string& path, bool regularOnly, std::error_code& error);
    /** Standard input, which the caller does not own. */
    static InputFile standardInput();

    /** Up to `capacity` bytes; 0 at the end. */
    std::size_t read(char* buffer, std::size_t capacity, std::error_code& error);
    /** What was opened: its size when it is a regular file. */
    const Status& status() const noexcept { return status_; }

private:
    void release() noexcept;

    std::intptr_t handle_ = -1;
    bool owned_ = false;
    Status status_;
};

/** Writes all of `data` to standard output. */
std::error_code writeStandardOutput(std::string_view data);

/**
 * A file open for writing: either a fresh temporary in a folder, to be put in
 * place later, or an existing non-regular file (a device, a pipe) written
 * straight into. The destructor closes it and removes a temporary that was
 * not put in place.
 */
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    /** A new, empty temporary file in `folder`, readable as a new file would be. */
    static OutputFile temporaryIn(const std::string& folder, std::error_code& error);
    /**
     * A new, empty temporary in the folder `target` is in. For a new file it
     * is made as open(2) makes one, so the umask or the folder's default
     * access list gives its mode; one that replaces a file starts private
     * and takes the old file's attributes (copyAttributesFrom).
     */
    static OutputFile temporaryFor(const WriteTarget& target, std::error_code& error);
    /** `path` itself, opened for writing; for targets that cannot be replaced. */
    static OutputFile direct(const std::string& path, std::error_code& error);
    /** The file `target` holds, opened for writing. */
    static OutputFile direct(const WriteTarget& target, std::error_code& error);

    bool isOpen() const noexcept;
    bool isTemporary() const noexcept { return temporary_; }

    std::error_code write(std::string_view data);
    /**
     * Starts the bytes written so far on their way to the disk without
     * waiting for them, so that a later flush has little left to wait for.
     */
    void startWriteback() noexcept;
    /** Gives `existing`'s owner, group, mode, access lists and extended attributes to this temporary. */
    std::error_code copyAttributesFrom(const std::string& existing);
    std::error_code copyAttributesFrom(const WriteTarget& existing);
    /** Flushes the data to the disk: a save that reports success survives a power cut. */
    std::error_code sync();
    /** Closes the file; for a temporary, the data is then in it but not yet in place. */
    std::error_code close();
    /** Puts a closed temporary in the place of `target`, replacing it in one step. */
    std::error_code replace(const std::string& target);
    /** The same into the folder `target` holds, under its name. */
    std::error_code replace(const WriteTarget& target);
    /**
     * A temporary with a name while it waits (where the system cannot make
     * one without): a signal can remove only so many of those at once.
     */
    bool named() const noexcept { return temporary_ && !name_.empty(); }

private:
    friend std::vector<std::error_code> syncTogether(std::span<OutputFile* const> files);
    void discard() noexcept;
#ifndef _WIN32
    std::error_code readyToMove();
#endif

    std::intptr_t handle_ = -1;
    bool temporary_ = false;
    std::string folder_;
    std::intptr_t folderHandle_ = -1; // where the system has one: the folder, held open
    std::string name_;   // empty while the temporary has no name of its own
    int slot_ = -1;      // in the list a signal handler cleans up
    std::uint64_t written_ = 0;
    std::uint64_t flushedTo_ = 0;
};

/** Flushes a folder's list of names, so a rename in it survives a power cut. */
std::error_code syncFolder(const std::string& folder);

/**
 * Flushes several files to the disk, as sync() flushes each, with as few
 * waits as the system allows: on Linux, one for each file system they are
 * on. What sync() would have said of each, in order.
 */
std::vector<std::error_code> syncTogether(std::span<OutputFile* const> files);

/** How many files this process may hold open at once, as far as the system tells. */
std::size_t openFilesAllowed() noexcept;

} // namespace quenlow::fsys

template <>
struct std::is_error_code_enum<quenlow::fsys::Refusal> : std::true_type {};
