#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quenlow {

/**
 * The whole content of a file, as bytes.
 * Throws Error("Cannot open file PATH", reason) when it cannot be read,
 * a folder included.
 */
std::string readFile(const std::string& path);

/** Reads a file in chunks, for sources too big to hold twice. */
class FileReader {
public:
    /** Opens `path`; throws Error("Cannot open file PATH", reason). */
    explicit FileReader(const std::string& path);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    /** Fills `buffer` with up to `capacity` bytes; returns 0 at the end. Throws on error. */
    std::size_t read(char* buffer, std::size_t capacity);

    /** Size of the file when it is a regular file, else 0. */
    std::size_t sizeHint() const noexcept { return size_; }

private:
    std::string path_;
    int fd_ = -1;
    std::size_t size_ = 0;
};

/**
 * Writes a file so that it is either whole or not there: the bytes go to a
 * temporary file in the target's folder, which replaces the target only once
 * every byte is written and the file is closed. An existing file keeps its
 * permissions; on any failure it stays as it was and the temporary file is
 * removed. Errors are Error("Cannot create file PATH", reason).
 *
 *     AtomicFile f(path);
 *     f.write(part1);
 *     f.write(part2);
 *     f.commit();            // or let it go out of scope to abandon it
 */
class AtomicFile {
public:
    explicit AtomicFile(std::string path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(std::string_view data);
    void commit();

private:
    [[noreturn]] void fail(int error);

    std::string path_;
    std::string temp_;
    int fd_ = -1;
};

/** One-call form of AtomicFile. */
void writeFileAtomic(const std::string& path, std::string_view data);

/**
 * Makes a write past the process's file-size limit fail with an error
 * instead of killing the program, so that the limit is reported like a
 * full disk.
 */
void reportFileSizeLimitAsError();

} // namespace quenlow
