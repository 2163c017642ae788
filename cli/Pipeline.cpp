// The serial pipeline, the definition every layout equals, and the one
// function that chooses the layout for a source.

#include "Pipeline.h"
#include "ParallelPipeline.h"
#include "Product.h"

#include <cstdlib>
#include <optional>
#include <system_error>

namespace quenlow::cli {

namespace {

/**
 * The pipeline on the thread that feeds it, and the definition the parallel
 * one must equal: the product of each piece as it comes, written as it
 * fills a buffer, the piece scanned; a piece is handed back when feed()
 * returns.
 */
class SerialPipeline final : public Pipeline {
public:
    SerialPipeline(Product& product, Output& out) : product_(product), out_(out) {}

    void scanWith(PageScanner& scanner) override { scanner_ = &scanner; }

    void feed(std::string_view piece) override
    {
        product_.feed(piece, buffer_);
        if (scanner_)
            scanner_->feed(piece);
        ++fed_;
        if (buffer_.size() >= kFlushAt)
            flush();
    }

    void finish() override
    {
        product_.finish(buffer_);
        flush();
    }

    std::uint64_t fed() const noexcept override { return fed_; }
    void awaitReturned(std::uint64_t) override {}
    unsigned holds() const noexcept override { return 0; }

private:
    void flush()
    {
        if (!buffer_.empty())
            out_.write(buffer_);
        buffer_.clear();
    }

    Product& product_;
    Output& out_;
    PageScanner* scanner_ = nullptr;
    sys::BigString buffer_;
    std::uint64_t fed_ = 0;
};

// From this many threads on, the parts are made on two workers and the page
// scanned on a thread of its own: two keep up with the scanner and the
// writer, more only compete with those for the memory and the cores.
constexpr unsigned kSpreadFrom = 4;
// A smaller file is done on one worker before more would have started.
constexpr std::size_t kSpreadSize = std::size_t {4} << 20;

/** QUENLOW_THREADS, for tests and measurements: the layout for that many threads, whatever the source's size. */
std::optional<unsigned> forcedThreads()
{
    if (const char* forced = std::getenv("QUENLOW_THREADS")) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(forced, &end, 10);
        if (end != forced && *end == '\0' && n >= 1 && n <= 64)
            return static_cast<unsigned>(n);
    }
    return {};
}

} // namespace

void writeStdout(std::string_view data, bool closed)
{
    const std::error_code error =
        closed ? std::make_error_code(std::errc::bad_file_descriptor) : fsys::writeStandardOutput(data);
    if (error)
        throw StdoutFailure("Cannot write standard output", error);
}

std::unique_ptr<Pipeline> startPipeline(Product& product, Output& out, const Work& work)
{
    const std::optional<unsigned> forced = forcedThreads();
    const unsigned threads = forced.value_or(sys::processorsToUse());
    // One piece leaves nothing to overlap: it is done before a thread would have started.
    const bool onePiece = !forced && work.sizeHint != 0 && work.sizeHint <= kChunk;
    if (threads > 1 && !onePiece) {
        // A product in one part keeps one worker busy, which writes too, as on two cores.
        const bool spread = threads >= kSpreadFrom && product.cuts()
                            && (forced || work.sizeHint == 0 || work.sizeHint >= kSpreadSize);
        try {
            return std::make_unique<ParallelPipeline>(
                product, out,
                ParallelPipeline::Layout {.workers = spread ? 2u : 1u,
                                          .scanApart = spread,
                                          .writeApart = spread,
                                          .scanning = work.scanning});
        } catch (const std::system_error&) {
            // No thread to be had: the serial pipeline needs none.
        }
    }
    return std::make_unique<SerialPipeline>(product, out);
}

} // namespace quenlow::cli
