#pragma once

// The pipeline contract: what every way of turning a source's text into its
// output promises, the product it makes (Product.h) and where that output
// goes (Output). The serial pipeline, the readable definition, is in
// Pipeline.cpp with the one function that chooses a layout; the parallel one
// is in ParallelPipeline.cpp.

#include "quenlow/Conversion.h"
#include "quenlow/Error.h"
#include "quenlow/FileIO.h"
#include "quenlow/FileSystem.h"
#include "quenlow/System.h"
#include "quenlow/PageWarnings.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace quenlow::cli {

class Product;

// Big enough that system calls cost little, small enough that a piece and
// its output stay in the processor's cache.
constexpr std::size_t kChunk = 1 << 18;
constexpr std::size_t kFlushAt = 1 << 18;

/** Writes to standard output, all of it, or throws StdoutFailure; `closed`: it was closed at start-up. */
void writeStdout(std::string_view data, bool closed);

/** Standard output has failed: no later source can reach it either. */
class StdoutFailure : public Error {
public:
    using Error::Error;
};

/**
 * Where the output goes: standard output, or a file that appears only when
 * whole; and, when the script has a demo page, past `probe` on its way.
 * One writer at a time.
 */
class Output {
public:
    Output(SafeFile* file, ScriptProbe* probe, const sys::StandardStreams& streams)
        : file_(file), probe_(probe), stdoutClosed_(streams.outputClosed)
    {
    }

    void write(std::string_view data)
    {
        if (probe_)
            probe_->feed(data);
        if (file_)
            file_->write(data);
        else
            writeStdout(data, stdoutClosed_);
    }

private:
    SafeFile* file_;
    ScriptProbe* probe_;
    bool stdoutClosed_;
};

/**
 * Text pieces in, in order; the product of the whole text out to its
 * Output, in order, and each piece to the page scanner, when there is one.
 *
 * One rule for the pieces: a piece given to feed() stays readable, and
 * unchanged, until the pipeline hands it back, that is until returned()
 * counts it. A failure (of a write, say) comes out of feed() or finish() as
 * the exception it was; after it nothing more is written.
 *
 *     auto pipeline = startPipeline(product, out, {.scanning = false, .sizeHint = 0});
 *     pipeline->feed(piece);          // piece kept as it is...
 *     pipeline->awaitReturned(1);     // ...until here
 *     pipeline->finish();             // all of the output written
 */
class Pipeline {
public:
    virtual ~Pipeline() = default;

    /** From the next piece on, every piece is scanned with `scanner` too; once, before finish(). */
    virtual void scanWith(PageScanner& scanner) = 0;
    virtual void feed(std::string_view piece) = 0;
    /** After the last feed(): returns once all of the output is written, and every piece scanned. */
    virtual void finish() = 0;

    /** How many pieces were fed so far. */
    virtual std::uint64_t fed() const noexcept = 0;
    /** Returns once the first `pieces` pieces are handed back (or, after a failure, once nothing reads them). */
    virtual void awaitReturned(std::uint64_t pieces) = 0;
    /** The most pieces it may hold at once past their feed(): a reader needs that many buffers and one more. */
    virtual unsigned holds() const noexcept = 0;
};

/** What the layout is chosen by. */
struct Work {
    bool scanning = false;     ///< scanWith() will be called
    std::size_t sizeHint = 0;  ///< the source's size; 0 when unknown (a pipe or device may bring any amount)
};

/**
 * The pipeline for `work`, writing `product`'s output to `out`: the serial
 * one for one thread (QUENLOW_THREADS=1, one processor, a source of a
 * piece), else the parallel one with as many workers as the processors
 * keep busy; the serial one too when the system gives no thread.
 */
std::unique_ptr<Pipeline> startPipeline(Product& product, Output& out, const Work& work);

} // namespace quenlow::cli
