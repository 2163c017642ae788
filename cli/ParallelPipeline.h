#pragma once

// The parallel pipeline: the product made a part at a time on worker
// threads, written on a thread of its own, the page scanned beside.

#include "Pipeline.h"
#include "Product.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace quenlow::cli {

/**
 * The thread that feeds it cuts the text into parts where lines begin
 * (Product::partStart()); workers make the parts side by side, each into
 * buffers of its own; the buffers are written in the order of the parts,
 * on a thread of its own or by a worker between its parts; the page is
 * scanned on a thread of its own or on the one that feeds. A piece is handed back once the parts that read it and the scanner
 * are done with it. A product that is not cut is one part, made on one
 * worker while the feeding thread reads. On two cores one worker that
 * also writes, beside the thread that reads and scans, keeps both busy.
 */
class ParallelPipeline final : public Pipeline {
public:
    struct Layout {
        unsigned workers = 1;
        bool scanApart = false; ///< the scanner gets a thread of its own
        bool writeApart = false; ///< the writer gets a thread of its own; else the workers write when they can
        bool scanning = false;  ///< scanWith() will be called
    };

    /** Every thread starts here, so that a failure to start one (std::system_error) comes before any text is taken. */
    ParallelPipeline(Product& product, Output& out, const Layout& layout);
    ~ParallelPipeline() override;

    ParallelPipeline(const ParallelPipeline&) = delete;
    ParallelPipeline& operator=(const ParallelPipeline&) = delete;

    void scanWith(PageScanner& scanner) override;
    void feed(std::string_view piece) override;
    void finish() override;
    std::uint64_t fed() const noexcept override;
    void awaitReturned(std::uint64_t pieces) override;
    unsigned holds() const noexcept override;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace quenlow::cli
