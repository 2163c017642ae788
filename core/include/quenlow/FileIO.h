#pragma once

// Reading sources and writing scripts and pages, for the window and the
// converter alike. What every write promises:
//
// Checked before anything is written: the target's folder exists and may be
// written; an existing target may be written by this user (a read-only file
// is refused, as cp refuses it); it is not a folder; it is not one of the
// files being converted, under any name; a script is not its own demo page.
// Links are followed: the link stays and the file it names gets the bytes.
// The system follows them, as it does for open(2), never this code by
// reading them, so the system's refusals hold (a link another user planted
// in a shared sticky folder, under fs.protected_symlinks, is "Permission
// denied" as it is to cp); what it reaches is then held open, and the checks,
// the temporary and the rename all work through those descriptors.
//
// Written when: the bytes go to a temporary beside the file that is finally
// written (a link's target, not the link), flushed to the disk, and only
// then renamed over it, so a reader sees the old file or the new one, never a
// part. Other hard links of a replaced file keep the old text: the rename
// gives the saved name a new file. The new file keeps the old one's owner, group, mode, access lists and
// extended attributes (as far as the user may set them). A target that exists
// and is not a regular file (a device, a pipe) is written straight into.
//
// Left on failure: every file as it was, and no temporary. Temporaries have
// no name while they fill where the system allows it; named ones are removed
// through their folder's descriptor, also when a signal ends the program
// (sys::removeTemporariesOnSignal). A new file gets the mode open(2) would
// give it (the umask, or the folder's default access list).

#include "quenlow/Error.h"
#include "quenlow/FileSystem.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenlow {

/**
 * The whole content of a regular file, as bytes. Throws
 * Error("Cannot open file PATH", reason) when it cannot be read: a folder,
 * a pipe or a device included ("Not a regular file").
 */
std::string readFile(const std::string& path);

/** Reads a file in chunks, for sources too big to hold twice. */
class FileReader {
public:
    /**
     * Opens `path`; throws Error("Cannot open file PATH", reason). Pipes and
     * devices are read too unless `regularOnly`.
     */
    explicit FileReader(const std::string& path, bool regularOnly = false);

    /** Fills `buffer` with up to `capacity` bytes; returns 0 at the end. Throws on error. */
    std::size_t read(char* buffer, std::size_t capacity);

    /** Size of the file when it is a regular file, else 0. */
    std::size_t sizeHint() const noexcept { return static_cast<std::size_t>(file_.status().size); }

private:
    std::string path_;
    fsys::InputFile file_;
};

/** How an existing file must look before a write may replace it without asking. */
enum class Replace {
    Any,       ///< a file the user named: replaced whatever it holds
    DemoPage,  ///< only a page Quenlow wrote (it starts with Quenlow's header line)
    Script,    ///< only a script of Quenlow's statements
};

/**
 * True when `path` is missing, empty, or holds what `kind` says Quenlow
 * writes: for DemoPage, a first line that starts with Quenlow's header; for
 * Script, nothing but lines of document.write('…'); or document.writeln('…');
 */
bool mayReplace(const std::string& path, Replace kind);

/**
 * One file being written under the rules above. Construction checks the
 * target and opens where the bytes go; nothing is visible until commit().
 * Errors are Error("Cannot create file PATH", reason), PATH as given.
 *
 *     SafeFile f(path, {source});   // refuses to write over the source
 *     f.write(part1);
 *     f.write(part2);
 *     f.commit();                   // or let it go out of scope to abandon it
 */
class SafeFile {
public:
    explicit SafeFile(std::string path, std::span<const std::string> sources = {});
    SafeFile(SafeFile&&) noexcept = default;
    SafeFile& operator=(SafeFile&&) noexcept = default;

    void write(std::string_view data);
    /** Flushes the bytes to the disk; commit() does it too. */
    void sync();
    /** Puts the file in place. */
    void commit();

    /** The path as given, for messages. */
    const std::string& path() const noexcept { return path_; }
    /** The file that is finally written: the path with its links followed. */
    const std::string& target() const noexcept { return target_; }
    /** Which file is replaced, when one exists; for telling two targets apart. */
    const fsys::Status& existing() const noexcept { return existing_; }
    /** Where the bytes land, as the system resolved the path: compare with sameFile(). */
    const fsys::WriteTarget& destination() const noexcept { return destination_; }

    [[noreturn]] void fail(std::error_code error) const;

private:
    friend class SafeBatch;
    void putInPlace();

    std::string path_;
    std::string target_;
    fsys::Status existing_;
    fsys::WriteTarget destination_;
    fsys::OutputFile file_;
    std::uint64_t written_ = 0;
    bool synced_ = false;
};

/**
 * Files written as SafeFile writes them and put in place together, so that
 * many small ones cost one wait for the disk, not two each. Each is handed
 * over once filled, and its bytes start on their way to the disk; commit()
 * flushes them all, then puts each in place in the order handed over, then
 * flushes each folder once. As with SafeFile::commit(), each file is on the
 * disk before its name replaces an old one. A file that fails leaves its
 * target as it was, and the others are put in place all the same. Nothing is
 * visible before commit(); what is abandoned leaves nothing.
 *
 *     SafeBatch batch;
 *     for (const std::string& path : paths) {
 *         SafeFile f(path);
 *         f.write(textFor(path));
 *         if (batch.add(std::move(f)) && batch.full())
 *             tell(batch.commit());
 *     }
 *     tell(batch.commit());
 */
class SafeBatch {
public:
    SafeBatch();

    /**
     * Takes a filled file to wait for commit(), and says so. One that is
     * written into rather than replaced (a device, a pipe) does not wait: it
     * is committed here and now, and throws as commit() does.
     */
    bool add(SafeFile&& file);
    /** Whether as many files wait as should at once (they hold descriptors, and disk space twice): commit them. */
    bool full() const noexcept;
    bool empty() const noexcept { return files_.empty(); }
    /**
     * Puts every waiting file in place. For each, in the order added:
     * nothing, or the error its own commit() would have thrown.
     */
    std::vector<std::optional<Error>> commit();

private:
    std::vector<SafeFile> files_;
    std::size_t room_; // files that may wait at once
    std::uint64_t bytes_ = 0;
    std::size_t named_ = 0;
};

/** One-call form of SafeFile. */
void writeFileSafely(const std::string& path, std::string_view data, std::span<const std::string> sources = {});

/** What "Save .js file", "Test .js file" and the converter's --demo ask for. */
struct ScriptSaveRequest {
    std::string scriptPath;
    /** The files being converted: neither target may be one of them. */
    std::vector<std::string> sources;
    /** Replace::Any for a name the user chose; Replace::Script for temp.js, which Quenlow names itself. */
    Replace script = Replace::Any;
    /** Replace files that mayReplace() would keep (the user said yes, or --force). */
    bool replaceOthers = false;
};

/**
 * A script and its demo page, saved together: both are checked and opened
 * before the caller converts anything, both are filled and flushed, then the
 * script is put in place and the page last. A failure before that leaves
 * both files as they were. Should the page's rename fail after the script's,
 * the error says that the script was saved.
 *
 *     ScriptSave save(request);     // throws if either file cannot be written
 *     save.script().write(...);
 *     save.page().write(...);
 *     save.commit();
 */
class ScriptSave {
public:
    explicit ScriptSave(const ScriptSaveRequest& request);

    /** Existing files the request would replace that mayReplace() keeps: ask the user about these first. */
    static std::vector<std::string> filesToConfirm(const ScriptSaveRequest& request);

    SafeFile& script() noexcept { return script_; }
    SafeFile& page() noexcept { return page_; }
    void commit();

private:
    // The script first: when both are in a folder that cannot be written, the
    // error names the file the user chose, not the page Quenlow adds.
    SafeFile script_;
    SafeFile page_;
};

/**
 * Makes a write past the process's file-size limit fail with an error
 * instead of killing the program, so that the limit is reported like a
 * full disk.
 */
void reportFileSizeLimitAsError();

} // namespace quenlow
