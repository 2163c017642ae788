#pragma once

// What the converter's ways of making a script share: the text they are
// handed, where the script goes, and the bookkeeping their threads need.

#include "quenlow/Conversion.h"
#include "Convert.h"
#include "quenlow/FileIO.h"
#include "quenlow/PageWarnings.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quenlow::cli::detail {

// Big enough that system calls cost little, small enough that a chunk and
// its script stay in the processor's cache.
constexpr std::size_t kChunk = 1 << 18;
constexpr std::size_t kFlushAt = 1 << 18;

/**
 * What reads the text of Input::next() on another thread, pieces given in
 * order: Input waits on it before it reads over a buffer it handed out.
 */
class PieceReader {
public:
    /** How many pieces it was given so far; asked on the thread that gives them. */
    virtual std::uint64_t given() const noexcept = 0;
    /** Returns once it is done with the first `pieces` pieces, or has failed. */
    virtual void awaitDone(std::uint64_t pieces) = 0;

protected:
    ~PieceReader() = default;
};

/**
 * Where a script goes: standard output, or a file that appears only when
 * whole; and, when the script has a demo page, past `probe` on its way.
 * One writer at a time.
 */
class Output {
public:
    explicit Output(SafeFile* file, ScriptProbe* probe = nullptr) : file_(file), probe_(probe) {}

    void write(std::string_view data)
    {
        if (probe_)
            probe_->feed(data);
        if (file_)
            file_->write(data);
        else
            writeStdout(data);
    }

private:
    SafeFile* file_;
    ScriptProbe* probe_;
};

/** Where the text goes to become script, and on to its file; and to the page scanner, when there is one. */
class ScriptSink {
public:
    /** `lasting`: `text` stays valid as Input::next() says of a lasting text. */
    virtual void feed(std::string_view text, bool lasting) = 0;
    /** After the last feed(): returns once every byte of the script is written, and all of it scanned. */
    virtual void finish() = 0;
    /** From now on every text fed is scanned with `scanner` too; once, before those texts. */
    virtual void scanWith(PageScanner& scanner) { scanner_ = &scanner; }

protected:
    ~ScriptSink() = default;

    void scan(std::string_view text)
    {
        if (scanner_)
            scanner_->feed(text);
    }

private:
    PageScanner* scanner_ = nullptr;
};

/** Text handed to another thread: the caller's own when it lasts long enough, else a copy. */
struct HeldText {
    std::string_view text;
    std::string copy;

    void hold(std::string_view given, bool lasting)
    {
        if (lasting) {
            text = given;
        } else {
            copy.assign(given);
            text = copy;
        }
    }
};

/** Numbers of buffers in the order they go out: at most N, in a ring, so that queueing one never allocates. */
template <unsigned N>
struct BufferRing {
    unsigned slot[N] = {};
    unsigned head = 0;
    unsigned size = 0;
    bool empty() const noexcept { return size == 0; }
    unsigned front() const noexcept { return slot[head]; }
    void push_back(unsigned b) noexcept { slot[(head + size++) % N] = b; }
    void pop_front() noexcept
    {
        head = (head + 1) % N;
        --size;
    }
};

} // namespace quenlow::cli::detail
